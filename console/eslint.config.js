import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // The page builds no markup from text: these would parse it.
      'no-restricted-properties': ['error',
        { property: 'innerHTML', message: 'Build elements with createElement and textContent.' },
        { property: 'outerHTML', message: 'Build elements with createElement and textContent.' },
        { property: 'insertAdjacentHTML', message: 'Build elements with createElement and textContent.' },
        { object: 'document', property: 'write', message: 'Build elements with createElement and textContent.' },
      ],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
    },
  },
  { files: ['src/**/*.js'], languageOptions: { globals: { ...globals.browser } } },
  { files: ['test/**/*.js', 'bench/**/*.js', 'eslint.config.js'], languageOptions: { globals: { ...globals.node } } },
  // These hand functions to the browser to run there.
  { files: ['test/e2e/**/*.js', 'bench/**/*.js'], languageOptions: { globals: { ...globals.browser, ...globals.node } } },
];
