// Wraps Expo's transform worker for two things of this client's own.
//
// CSS modules: lightningcss hands back a CSS module's class names from a hash map whose order
// changes from one process to the next. Expo writes them into the module in that order, so a
// cold build (empty Metro cache) gave a different chunk hash each time. Sorting the names by key
// before Expo sees them makes two builds of the same source byte-identical.
//
// The client's own CSS (files under src/): the page glue injects it itself where it applies, so
// such a file is a module whose value is its text, not a style sheet that Expo adds to the page.
// The jest configuration gives it the same value under test.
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

const upstream = require(upstreamPath);

// Metro names the file relative to the project root.
const isOwnCss = (filename) => /^src\/.+\.css$/.test(filename.split(path.sep).join('/'));

module.exports = {
  ...upstream,
  transform(config, projectRoot, filename, data, options) {
    if (!isOwnCss(filename)) return upstream.transform(config, projectRoot, filename, data, options);
    const text = `module.exports = ${JSON.stringify(data.toString('utf8'))};`;
    // Named as a script, so Expo's worker takes it for one rather than for a style sheet.
    return upstream.transform(config, projectRoot, `${filename}.js`, Buffer.from(text), options);
  },
};
