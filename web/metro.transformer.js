// Wraps Expo's transform worker to make CSS-module output reproducible.
//
// lightningcss hands back a CSS module's class names from a hash map whose order changes
// from one process to the next. Expo writes them into the module in that order, so a cold
// build (empty Metro cache) gave a different chunk hash each time. Sorting the names by key
// before Expo sees them makes two builds of the same source byte-identical.
const path = require('node:path');
const { unstable_transformerPath: upstreamPath } = require('expo/metro-config');

// The very lightningcss module instance that Expo's worker loads.
const lightningcss = require(require.resolve('lightningcss', { paths: [path.dirname(upstreamPath)] }));

const sortByKey = (object) =>
  Object.fromEntries(Object.keys(object).sort().map((key) => [key, object[key]]));

if (!lightningcss.transform.quillmarSortedExports) {
  const transform = lightningcss.transform;
  const sortedTransform = (options) => {
    const result = transform(options);
    if (result && result.exports) result.exports = sortByKey(result.exports);
    return result;
  };
  sortedTransform.quillmarSortedExports = true;
  lightningcss.transform = sortedTransform;
}

module.exports = require(upstreamPath);
