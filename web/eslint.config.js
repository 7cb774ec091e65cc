// Expo's rules, and the one rule of the layout: the shared layers below every feature never
// reach up into a feature folder.
const { defineConfig } = require('eslint/config');
const expoConfig = require('eslint-config-expo/flat');
const globals = require('globals');

const SHARED_LAYERS = ['desktop', 'api', 'query', 'storage', 'theme', 'ui'];

module.exports = defineConfig([
  expoConfig,
  { ignores: ['dist/**', '.expo/**'] },
  {
    files: ['src/**'],
    rules: {
      'import/no-restricted-paths': [
        'error',
        {
          zones: [
            {
              target: SHARED_LAYERS.map((layer) => `./src/${layer}`),
              from: './src',
              except: SHARED_LAYERS.map((layer) => `./${layer}`),
              message: `The shared layers (${SHARED_LAYERS.join(', ')}) import only from one another, never from a feature folder.`,
            },
          ],
        },
      ],
    },
  },
  {
    // The build's own configuration runs in Node.
    files: ['*.config.js', 'metro.transformer.js'],
    languageOptions: { globals: globals.node },
  },
  {
    // A test loads a module afresh inside jest.isolateModules, which takes only a synchronous require.
    files: ['test/**'],
    rules: { '@typescript-eslint/no-require-imports': 'off' },
  },
]);
