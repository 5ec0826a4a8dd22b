// The page's layers: src/lib (bridge adapter, commands, pure helpers) → src/stores → src/screens.
// Imports go one way only: lib imports neither stores nor screens, stores never import screens.
// Test files follow the same rule as the code beside them.
//
// src/ is also linted with its types, for what the compiler lets through: a promise nobody
// awaits or handles (its failure would vanish), a promise where a plain value is expected, an
// await of something that is not a promise, and hooks called out of order or with missing
// dependencies.
import tsParser from "@typescript-eslint/parser";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

const layer = (name) => ({
  regex: `(^|/)${name}(/|$)`,
  message: `this layer may not import from src/${name} (imports go lib → stores → screens)`,
});

export default [
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: { parser: tsParser, ecmaVersion: "latest", sourceType: "module" },
    linterOptions: { reportUnusedDisableDirectives: "error" },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "@typescript-eslint": tseslint.plugin, "react-hooks": reactHooks },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["src/lib/**/*.{ts,tsx}"],
    rules: { "no-restricted-imports": ["error", { patterns: [layer("stores"), layer("screens")] }] },
  },
  {
    files: ["src/stores/**/*.{ts,tsx}"],
    rules: { "no-restricted-imports": ["error", { patterns: [layer("screens")] }] },
  },
  {
    // The end-to-end suites and bench scripts are plain JavaScript, which the type check does not
    // see: nothing in them is left unused.
    files: ["e2e/**/*.mjs"],
    rules: { "no-unused-vars": "error" },
  },
];
