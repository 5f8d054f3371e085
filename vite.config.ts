import { defineConfig } from "vite";

// The interface builds into one script and one style sheet with content
// hashes; the splash page, its script and the logo are copied as they are.
export default defineConfig({
  root: "web",
  publicDir: "static",
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: process.env.PELMORA_WEB_OUT ?? "../build/web-dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    rollupOptions: { output: { entryFileNames: "assets/index-[hash].js", assetFileNames: "assets/index-[hash][extname]" } },
  },
});
