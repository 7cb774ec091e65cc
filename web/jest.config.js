const path = require('node:path');

// jest-expo's own list of packages that ship untranspiled code, plus the ESM-only
// @noble and @jellyfin packages.
const transformIgnorePatterns = [
  '/node_modules/(?!(\\.pnpm|react-native|@react-native|@react-native-community|expo|@expo|@expo-google-fonts|react-navigation|@react-navigation|@sentry/react-native|native-base|standard-navigation|@noble|@jellyfin))',
  '/node_modules/react-native-reanimated/plugin/',
  '/node_modules/@react-native/babel-preset/',
];

// Icons are imported one file each; jest resolves them to the CommonJS build. The two path
// aliases are tsconfig's, which Metro reads by itself.
const moduleNameMapper = {
  '^lucide-react-native/icons/(.*)$': '<rootDir>/node_modules/lucide-react-native/dist/cjs/icons/$1.js',
  '^@/(.*)$': '<rootDir>/src/$1',
  '^@app/(.*)$': '<rootDir>/app/$1',
  '^@assets/(.*)$': '<rootDir>/assets/$1',
};

// Shared with the setup, which gives Testing Library's waits the same patience.
const { TEST_TIMEOUT_MS } = require('./test/timeouts');

// The client's own CSS under src/ is imported as text, as the Metro build does.
const ownCss = `^${path.join(__dirname, 'src').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/.+\\.css$`;
const transform = { [ownCss]: '<rootDir>/test/support/css-text.js' };

module.exports = {
  // What ships is the page in a web view, so every test runs where it does: jsdom, with React
  // Native resolved to React Native for Web.
  preset: 'jest-expo/web',
  rootDir: __dirname,
  testEnvironment: 'jsdom',
  // The page's origin is a port of this machine where nothing listens (the discard port):
  // Expo's development socket, which opens to the page's own host, then fails at once
  // instead of resolving "localhost".
  testEnvironmentOptions: { url: 'http://127.0.0.1:9/' },
  testMatch: ['<rootDir>/test/**/*.test.ts?(x)'],
  setupFiles: ['<rootDir>/test/setup-web.js'],
  setupFilesAfterEnv: ['<rootDir>/test/setup-after-env.js'],
  // Screens rendered through the router take seconds on a machine that builds and tests at
  // once; a test that is wrong still fails on its assertion, only later.
  testTimeout: TEST_TIMEOUT_MS,
  transformIgnorePatterns,
  moduleNameMapper,
  transform,
};
