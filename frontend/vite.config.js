import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";

export default defineConfig({
  plugins: [vue()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // The document is served under default-src 'self': the font and the logo
    // must be files of their own, never data: addresses.
    assetsInlineLimit: 0,
    // The web view supports module preloading natively; the polyfill would
    // only add code that runs at load.
    modulePreload: { polyfill: false },
    // Keep oklch() colours and logical margins as written: an older target
    // lowers them to fallbacks, and the minifier turns an in-gamut oklch()
    // into a hex colour. The style sheet is small enough to ship as written.
    cssTarget: "safari16.4",
    cssMinify: false,
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.js"],
    restoreMocks: true,
  },
});
