const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { getDefaultConfig } = require('expo/metro-config');
const { FileStore } = require('metro-cache');

const config = getDefaultConfig(__dirname);

// Expo's own transform worker, wrapped so that CSS modules transform the same way every run.
config.transformerPath = require.resolve('./metro.transformer.js');
// Expo runs that file under a worker of its own, and Metro keys its transform cache by that
// worker's file: a change to ours would be served the transforms it made before. Its text joins
// the cache's version.
config.cacheVersion = [config.cacheVersion ?? '', crypto.createHash('sha256').update(fs.readFileSync(config.transformerPath)).digest('hex')].join(':');

// Metro keeps every module a file names, used or not, and the page loads all of them before its
// first screen. Two optional pulls cost most of a megabyte there and do nothing in this client:
// the gesture library looks for Reanimated (no gesture here runs on its UI thread; each asks to
// run on JS) and carries on without it, and zod's core names every language's error messages
// (the client never chooses one).
const EMPTY_ON_WEB = [
  { request: /^react-native-reanimated$/, from: /[\\/]node_modules[\\/]react-native-gesture-handler[\\/]/ },
  { request: /^\.\.\/locales\/index\.c?js$/, from: /[\\/]node_modules[\\/]zod[\\/]v4[\\/](core|mini)[\\/]/ },
];
config.resolver.resolveRequest = (context, moduleName, platform) => {
  if (platform === 'web' && EMPTY_ON_WEB.some((e) => e.request.test(moduleName) && e.from.test(context.originModulePath))) {
    return { type: 'empty' };
  }
  return context.resolveRequest(context, moduleName, platform);
};

// Metro's transform cache lives in the checkout, not the shared temporary folder: a transform is
// keyed by the file's real path, and expo-router's route table is such a transform, so a second
// checkout whose packages resolve to the same real files would be handed the first one's routes
// (or none), and the page would open on "No routes found".
config.cacheStores = [new FileStore({ root: path.join(__dirname, '.expo', 'metro-cache') })];

module.exports = config;
