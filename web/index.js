// The desktop shell opens the page as "/index.html"; the router knows that page as "/".
// The address is set right before the router starts, so it reads the route it should show.
if (typeof window !== 'undefined' && window.location && window.location.pathname === '/index.html') {
  window.history.replaceState(window.history.state, '', '/' + window.location.search + window.location.hash);
}

// The router reads each tab stack's anchor screen from its layout module when it builds the
// route tree, before any route chunk has arrived; a layout it cannot read synchronously has no
// anchor, and a deep link such as /settings would then open with nothing beneath it. These
// layouts are a few lines each, so they travel with the entry.
require('./app/(tabs)/(home)/_layout');
require('./app/(tabs)/(library)/_layout');
require('./app/(tabs)/(music)/_layout');
require('./app/(tabs)/(saved)/_layout');
require('./app/(tabs)/(search)/_layout');

// Tokens are read synchronously from the first render on; in the desktop program they come from
// the keyring, which the shell hands over once, so the router waits for that. A failed load
// leaves the secrets in page storage and still starts the client.
require('./src/accounts/pageStores')
  .loadSecrets()
  .finally(() => require('expo-router/entry'));
