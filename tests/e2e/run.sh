#!/usr/bin/env bash
# Runs the end-to-end suites against the real program: a virtual display, a private session
# bus, and WebKitWebDriver driving the program's web view.
set -euo pipefail
# The program's update check (ten seconds after the start) goes to a closed port on this machine,
# never to the real feed; a test that checks updates gives the program its own feed.
export QUILLMAR_UPDATER_ENDPOINT="${QUILLMAR_UPDATER_ENDPOINT:-http://127.0.0.1:9/latest.json}"
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "${1:?usage: run.sh <path to quillmar-desktop> [test files]}")"
shift
# Without test files named, every suite runs.
[ $# -gt 0 ] || set -- "$here"/*.test.mjs
export QUILLMAR_BINARY="$binary"
export QUILLMAR_E2E_SCREENSHOTS="${QUILLMAR_E2E_SCREENSHOTS:-$(mktemp -d)}"
# The files run in shards side by side (QM_TEST_SHARDS of them, by default one a core). Each
# shard has a network namespace of its own with only the loopback up, so the sign-in screen's
# search for servers on the local network (a broadcast and a subnet scan) never reaches the
# machine's own networks, and so that fixed ports do not clash between shards. Each also has its
# own display and session bus: the program is one instance a bus, and the suites find its window
# by name on the display. Within a shard the files run one at a time for the same reasons. The
# bus comes with an unlocked keyring of its own, as a desktop session has one: a keyring started
# on demand would ask for a new keyring's password, and one prompt that a program ends before it
# is answered holds up every later one of the shard's files.
exec node "$here/../shards.mjs" "$here/weights.json" "$@" -- \
  "$here/../sandbox.sh" "$here/../unit/secrets/with_keyring.sh" "$here/../display.sh" node --test --test-concurrency=1
