// How long a test may take, and how long a wait inside it holds out: a wait that gave up at
// Testing Library's default of one second would fail a test long before the test's own limit
// on a machine that builds while it tests.
const TEST_TIMEOUT_MS = 30_000;
const WAIT_TIMEOUT_MS = 20_000;

module.exports = { TEST_TIMEOUT_MS, WAIT_TIMEOUT_MS };
