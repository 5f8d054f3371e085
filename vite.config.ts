import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";

const staticDir = resolve(import.meta.dirname, "web/static");

// The splash page, its script and the logo go to the output root byte for
// byte (their policy hashes and nonce placeholder depend on it); their tests
// stay behind.
function staticPages(): Plugin {
  return {
    name: "pelmora-static-pages",
    apply: "build",
    generateBundle() {
      for (const name of readdirSync(staticDir)) {
        if (/\.test\.[cm]?[jt]sx?$/.test(name)) continue;
        this.emitFile({ type: "asset", fileName: name, source: readFileSync(join(staticDir, name)) });
      }
    },
  };
}

// The interface builds into one script and one style sheet with content
// hashes in their names.
export default defineConfig({
  root: "web",
  publicDir: false,
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  plugins: [staticPages()],
  build: {
    outDir: process.env.PELMORA_WEB_OUT ?? "../build/web-dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: { output: { entryFileNames: "assets/index-[hash].js", assetFileNames: "assets/index-[hash][extname]" } },
  },
});
