import { defineConfig } from "vitest/config";

// Page logic, the board simulator and the benchmarks' paced line, in Node.
export default defineConfig({
  test: {
    include: [
      "page/**/*.test.ts",
      "page/**/*.test.tsx",
      "tests/sim/**/*.test.ts",
      "tests/bench/**/*.test.ts",
      "scripts/**/*.test.ts",
    ],
    environment: "node",
  },
});
