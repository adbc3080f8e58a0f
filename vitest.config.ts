import { defineConfig } from "vitest/config";

// Page logic and the board simulator, in Node.
export default defineConfig({
  test: {
    include: ["page/**/*.test.ts", "page/**/*.test.tsx", "tests/sim/**/*.test.ts", "scripts/**/*.test.ts"],
    environment: "node",
  },
});
