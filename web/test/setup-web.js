// jsdom lacks these browser APIs; the client and its libraries reach for them at import
// or first render, so they are filled in before any test module loads.
const { TextDecoder, TextEncoder } = require('node:util');

if (globalThis.TextEncoder === undefined) globalThis.TextEncoder = TextEncoder;
if (globalThis.TextDecoder === undefined) globalThis.TextDecoder = TextDecoder;

if (typeof window.matchMedia !== 'function') {
  // A page that matches no media query: no dark-mode preference, no reduced motion.
  window.matchMedia = (query) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
    dispatchEvent: () => false,
  });
}

if (typeof window.ResizeObserver !== 'function') {
  // jsdom does no layout, so there is never a size change to report.
  window.ResizeObserver = class ResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
