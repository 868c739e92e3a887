'use strict';
// ESLint over the project's JavaScript: the suites (tests/), the bench (bench/), the
// example app's logic (examples/) and what libkestrel runs inside the script engine
// (kestrel/). Its packages come with the suites' own
// (tests/js/package.json); tests/style/check_eslint runs it.

const { createRequire } = require('node:module');

const fromSuites = createRequire(require.resolve('./tests/js/package.json'));
const js = fromSuites('@eslint/js');
const globals = fromSuites('globals');

module.exports = [
  { ignores: ['**/node_modules/**', 'build*/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'commonjs',
      globals: { ...globals.node },
    },
    // Some files carry directives for rules beyond the recommended ones (no-eval, …).
    linterOptions: { reportUnusedDisableDirectives: 'off' },
  },
  {
    // Scripts the library runs in a script runtime: the language's own globals alone.
    files: ['kestrel/**/*.js'],
    languageOptions: { sourceType: 'script', globals: {} },
  },
  {
    // The value suites spell arrays with holes as they are: [1, , 3].
    files: ['tests/js/**/*.js'],
    rules: { 'no-sparse-arrays': 'off' },
  },
];
