import { defineConfig } from "vitest/config";

// The desktop program under Xvfb: one X server for the whole layer, one host
// process per test, the files one after another (their windows share the
// screen and the timing matters).
export default defineConfig({
  test: {
    include: ["tests/desktop/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/desktop/xvfb.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
