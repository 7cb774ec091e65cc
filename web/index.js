// The desktop shell opens the page as "/index.html"; the router knows that page as "/".
// The address is set right before the router starts, so it reads the route it should show.
if (typeof window !== 'undefined' && window.location && window.location.pathname === '/index.html') {
  window.history.replaceState(window.history.state, '', '/' + window.location.search + window.location.hash);
}

require('expo-router/entry');
