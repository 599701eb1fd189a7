import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// The interface is written against React's API and runs on Preact through its
// compat layer: the same components, a fraction of the script and of the page's
// memory (measured in bench/ui-runtime and the shell's start-up benchmark).
const preact = [
  {
    find: /^react$/,
    replacement: decodeURIComponent(new URL("compat/react.ts", import.meta.url).pathname),
  },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom\/test-utils$/, replacement: "preact/test-utils" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
];

// The version is written once, in the project's CMakeLists.txt; the About box
// takes it from there when the page is built.
const version = /project\(ombrevia VERSION ([0-9.]+)/.exec(
  readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8"),
)?.[1];
if (!version) throw new Error("no project version in CMakeLists.txt");

// The build output is compiled into the executable; development builds are
// served from port 1420 instead.
export default defineConfig({
  // JSX compiles to react/jsx-runtime calls, which the aliases send to Preact.
  esbuild: { jsx: "automatic" },
  define: { __APP_VERSION__: JSON.stringify(version) },
  resolve: { alias: preact },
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
    rollupOptions: {
      // The libraries' "use client" lines mean nothing in a page bundle.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Libraries that import React are run through the aliases too, never
    // loaded beside Preact as a second runtime.
    server: { deps: { inline: [/@radix-ui/, /lucide-react/, /markdown-it/, /@testing-library/] } },
  },
});
