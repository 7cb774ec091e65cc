// The client's own CSS files are text that its code injects itself (see metro.transformer.js),
// so under jest, too, importing one gives its text.
module.exports = {
  process(source) {
    return { code: `module.exports = ${JSON.stringify(source)};` };
  },
};
