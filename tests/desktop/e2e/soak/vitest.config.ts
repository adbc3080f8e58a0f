import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// The re-plug soak: a tool run by replug-soak.sh, not part of `make test`.
// One Xvfb server, one program, as in the desktop layer.
export default defineConfig({
  root: resolve(import.meta.dirname, "../../../.."),
  test: {
    include: ["tests/desktop/e2e/soak/*.soak.ts"],
    environment: "node",
    globalSetup: ["tests/desktop/xvfb.ts"],
    fileParallelism: false,
    testTimeout: 60 * 60_000,
    hookTimeout: 60_000,
  },
});
