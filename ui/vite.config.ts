import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build output is compiled into the executable; development builds are
// served from port 1420 instead.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every file must stay a file of its own: the logo is imported, never inlined.
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
