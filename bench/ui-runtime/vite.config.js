import { defineConfig } from "vite";

// One page, two runtimes: `vite build --mode react` and `--mode preact`
// (React's names resolved to preact/compat).
const preact = [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
];

export default defineConfig(({ mode }) => ({
  esbuild: { jsx: "automatic" },
  resolve: { alias: mode === "preact" ? preact : [] },
  build: {
    outDir: `dist-${mode}`,
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The libraries' "use client" lines mean nothing in a page bundle.
      onwarn(w, warn) {
        if (w.code !== "MODULE_LEVEL_DIRECTIVE") warn(w);
      },
    },
  },
}));
