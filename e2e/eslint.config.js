// The browser tests' lint rules: ESLint's and typescript-eslint's recommended sets for the
// tests and their support (Node), the stand-in library's scripts as the browser runs them, and
// nothing that only formatting decides (Prettier owns that).

import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['node_modules/', 'artifacts/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.ts'],
    languageOptions: { globals: { ...globals.node } },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_' }],
    },
  },
  {
    // The stand-in BI library: browser scripts, some of them AMD modules.
    files: ['fixtures/**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.browser, define: 'readonly', require: 'readonly' } },
  },
  {
    files: ['*.config.{js,ts}'],
    languageOptions: { globals: { ...globals.node } },
  },
  prettier,
);
