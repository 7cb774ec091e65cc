// jsdom lacks these browser APIs; the client and its libraries reach for them at import
// or first render, so they are filled in before any test module loads.
const { TextDecoder, TextEncoder } = require('node:util');

if (globalThis.TextEncoder === undefined) globalThis.TextEncoder = TextEncoder;
if (globalThis.TextDecoder === undefined) globalThis.TextDecoder = TextDecoder;

if (typeof window.matchMedia !== 'function') {
  // A page that matches no media query at first: no dark-mode preference, no reduced motion.
  // Each query is one object for the page's life, as libraries keep the one they asked for;
  // a test flips it with `setMatches`, which tells its listeners as the browser would.
  const queries = new Map();
  window.matchMedia = (media) => {
    let query = queries.get(media);
    if (query === undefined) {
      const listeners = new Set();
      query = {
        matches: false,
        media,
        onchange: null,
        addListener: (listener) => listeners.add(listener),
        removeListener: (listener) => listeners.delete(listener),
        addEventListener: (_type, listener) => listeners.add(listener),
        removeEventListener: (_type, listener) => listeners.delete(listener),
        dispatchEvent: () => false,
        setMatches(matches) {
          query.matches = matches;
          for (const listener of [...listeners]) listener({ matches, media });
        },
      };
      queries.set(media, query);
    }
    return query;
  };
}

if (typeof window.ResizeObserver !== 'function') {
  // jsdom does no layout, so there is never a size change to report.
  window.ResizeObserver = class ResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

// Expo's web entry guards this global with a getter that throws, and reads it again when a test
// evaluates the router afresh (jest.isolateModules); a page loads it once. Present and empty, the
// guard leaves it alone.
if (!('__fbBatchedBridgeConfig' in globalThis)) {
  Object.defineProperty(globalThis, '__fbBatchedBridgeConfig', { value: undefined, configurable: true });
}
