const { getDefaultConfig } = require('expo/metro-config');

const config = getDefaultConfig(__dirname);

// Expo's own transform worker, wrapped so that CSS modules transform the same way every run.
config.transformerPath = require.resolve('./metro.transformer.js');

module.exports = config;
