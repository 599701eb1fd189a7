import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Browser tests: Chromium against the test host, one file at a time.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
