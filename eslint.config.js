// Lint for the page, its tests and the build scripts. Formatting is Prettier's
// job (.prettierrc.json); these rules hold what a formatter cannot: the page's
// layering and one way of writing a relative import.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import globals from "globals";

// The page's layers, lowest first: each may import only from those before it.
// model → device and files → firmware → screens; nothing in page/ reaches tests/.
const layering = [
  {
    target: "./page/model",
    from: ["./page/device", "./page/files", "./page/firmware", "./page/screens"],
    message: "page/model is the bottom layer: it imports nothing above it.",
  },
  {
    target: ["./page/device", "./page/files"],
    from: ["./page/firmware", "./page/screens"],
    message: "page/device and page/files sit below firmware and screens.",
  },
  {
    target: "./page/firmware",
    from: "./page/screens",
    message: "page/firmware sits below page/screens.",
  },
];
// The product does not reach into test support; the unit tests beside it may.
const productOnly = [
  {
    target: "./page",
    from: "./tests",
    message: "The product does not import test support: move the fixture under tests/.",
  },
];
const testFiles = ["**/*.test.ts", "**/*.test.tsx"];

export default tseslint.config(
  { ignores: ["build/", "dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    plugins: { "import-x": importX },
    settings: {
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] })],
    },
    rules: {
      // Relative imports name the file with its extension, as Node and Vite
      // resolve it; packages are imported by their name.
      "import-x/extensions": ["error", "always", { ignorePackages: true, checkTypeImports: true }],
    },
  },
  {
    files: ["page/**"],
    ignores: testFiles,
    rules: { "import-x/no-restricted-paths": ["error", { zones: [...layering, ...productOnly] }] },
  },
  {
    files: testFiles.map((pattern) => `page/${pattern}`),
    rules: { "import-x/no-restricted-paths": ["error", { zones: layering }] },
  },
  {
    // Build and benchmark scripts run in Node.
    files: ["**/*.mjs"],
    languageOptions: { globals: globals.node },
    rules: { "no-empty": ["error", { allowEmptyCatch: true }] },
  },
);
