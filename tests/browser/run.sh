#!/usr/bin/env bash
# Runs the browser tests against the built client in Debian's Chromium. Build first with
# `npm --prefix web run export`; QUILLMAR_DIST points elsewhere when the build lives elsewhere.
# Given the desktop program (`run.sh build/quillmar-desktop [test files]`), the client is also
# checked inside it, under a virtual display and a private session bus with a keyring of its own;
# `run.sh "" [test files]` runs only the tests in Chromium.
set -euo pipefail
# The program's update check (ten seconds after the start) goes to a closed port on this machine,
# never to the real feed; a test that checks updates gives the program its own feed.
export QUILLMAR_UPDATER_ENDPOINT="${QUILLMAR_UPDATER_ENDPOINT:-http://127.0.0.1:9/latest.json}"
here="$(cd "$(dirname "$0")" && pwd)"
dist="${QUILLMAR_DIST:-$here/../../dist}"
if [ ! -f "$dist/index.html" ]; then
  echo "no built client in $dist: run 'npm --prefix web run export' first" >&2
  exit 1
fi
export QUILLMAR_DIST="$(realpath "$dist")"
runner=(node --test --test-concurrency=1)
# An empty first argument stands for no program, so that test files can be named without one.
binary="${1:-}"
[ $# -eq 0 ] || shift
if [ -n "$binary" ]; then
  export QUILLMAR_BINARY="$(realpath "$binary")"
  # The program is one instance a session bus and keyring, so each shard has its own, on a
  # display of its own.
  runner=("$here/../unit/secrets/with_keyring.sh" "$here/../display.sh" "${runner[@]}")
fi
[ $# -gt 0 ] || set -- "$here"/*.test.mjs
# The files run in shards side by side (QM_TEST_SHARDS of them, by default one a core), each in
# a network namespace of its own with only the loopback up: the program's sign-in screen
# searches the local network for servers, and neither it nor the browser may reach the machine's
# own networks.
exec node "$here/../shards.mjs" "$here/weights.json" "$@" -- "$here/../sandbox.sh" "${runner[@]}"
