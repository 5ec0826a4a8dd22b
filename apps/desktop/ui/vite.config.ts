/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The native binary embeds dist/ and looks the page's files up by these exact
// paths (and hashes the script for the page's security policy), so the build
// must give one script module and one style sheet under fixed names.
const scriptFile = "assets/index-DXeHZpzJ.js";
const styleFile = "assets/index-BvCnlaSH.css";

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    // The window shell serves only embedded files; no module-preload polyfill needed.
    modulePreload: false,
    // One script by design; its budget is 1.5 MB before compression.
    chunkSizeWarningLimit: 1536,
    rolldownOptions: {
      output: {
        // A dynamic import would otherwise become a second script file.
        codeSplitting: false,
        entryFileNames: scriptFile,
        chunkFileNames: scriptFile,
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? styleFile : "assets/[name]-[hash][extname]",
      },
    },
  },
  // The response body worker is a file of its own next to the page's script.
  worker: { format: "es" },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
