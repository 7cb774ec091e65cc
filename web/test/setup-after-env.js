// Testing Library's waits (waitFor, findBy…) hold out as long as a slow machine needs.
const { configure } = require('@testing-library/react');
const { WAIT_TIMEOUT_MS } = require('./timeouts');

configure({ asyncUtilTimeout: WAIT_TIMEOUT_MS });
