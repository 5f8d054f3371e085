import { defineConfig } from "vitest/config";

export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    root: "web",
    environment: "happy-dom",
    globals: true,
    include: ["**/*.test.ts", "**/*.test.tsx"],
    // A loaded two-core machine runs the whole suite in parallel workers;
    // a budget only matters when something really hangs.
    testTimeout: 20000,
    setupFiles: ["foundation/testing/waits.ts"],
  },
});
