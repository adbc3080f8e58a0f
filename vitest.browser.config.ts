import { defineConfig } from "vitest/config";

// The page in real Chromium: the page and the test harness are built and
// served once (tests/browser/globalSetup.ts); at most two test files run at a
// time, each with its own browser.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/globalSetup.ts"],
    maxWorkers: 2,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
