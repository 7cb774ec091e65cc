// Expo's rules, and the rules of the layout: the shared layers import only one another, the
// domain (the playback core and the download records) only the shared layers and itself, the
// features anything below them; the composition module, at the top, may import any of them and
// none of them imports it; and no source file reaches into the route tree.
const fs = require('node:fs');
const path = require('node:path');
const { defineConfig } = require('eslint/config');
const expoConfig = require('eslint-config-expo/flat');
const globals = require('globals');

const SHARED_LAYERS = ['desktop', 'api', 'query', 'storage', 'theme', 'ui', 'services', 'navigation'];
const DOMAIN = ['playback', 'media'];
const COMPOSITION = 'composition';
const BELOW_COMPOSITION = fs
  .readdirSync(path.join(__dirname, 'src'), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && entry.name !== COMPOSITION)
  .map((entry) => `./src/${entry.name}`);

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
              target: BELOW_COMPOSITION,
              from: `./src/${COMPOSITION}`,
              message: 'The composition module is the top of the sources: only the route tree imports it.',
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
