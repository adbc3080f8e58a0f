import { defineConfig } from "vite";

// The page is built into dist/page; the desktop host embeds that folder.
export default defineConfig({
  root: "page",
  base: "./",
  build: {
    outDir: "../dist/page",
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
});
