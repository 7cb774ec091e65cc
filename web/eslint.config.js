// Expo's rules, and the rules of the layout: the shared layers import only one another, the
// domain (the playback core and the download records) only the shared layers and itself, the
// features anything below them; and no source file reaches into the route tree.
const { defineConfig } = require('eslint/config');
const expoConfig = require('eslint-config-expo/flat');
const globals = require('globals');

const SHARED_LAYERS = ['desktop', 'api', 'query', 'storage', 'theme', 'ui'];
const DOMAIN = ['playback', 'media'];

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
            {
              target: DOMAIN.map((layer) => `./src/${layer}`),
              from: './src',
              except: [...SHARED_LAYERS, ...DOMAIN].map((layer) => `./${layer}`),
              message: `The domain (${DOMAIN.join(', ')}) imports only from the shared layers and from itself, never from a feature folder.`,
            },
            {
              target: './src',
              from: './app',
              message: 'The sources never import the route tree; a route imports what it shows.',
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
