// The scripts the shell injects into its pages: classic browser scripts, embedded into the
// program at build time. The web client has its own configuration in web/.
const path = require('node:path');

const fromWeb = (name) => require(require.resolve(name, { paths: [path.join(__dirname, 'web')] }));
const js = fromWeb('@eslint/js');
const globals = fromWeb('globals');

module.exports = [
  {
    files: ['src/**/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: globals.browser },
    rules: { ...js.configs.recommended.rules, 'no-var': 'error', 'prefer-const': 'error', strict: ['error', 'function'] },
  },
];
