#!/usr/bin/env bash
# Runs the browser tests against the built client in Debian's Chromium. Build first with
# `npm --prefix web run export`; QUILLMAR_DIST points elsewhere when the build lives elsewhere.
# Given the desktop program (`run.sh build/quillmar-desktop`), the client is also checked inside
# it, under a virtual display and a private session bus with a keyring of its own.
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
if [ -n "${1:-}" ]; then
  export QUILLMAR_BINARY="$(realpath "$1")"
  # In a network namespace with only the loopback up: the program's sign-in screen searches the
  # local network for servers, which must never reach the machine's own networks.
  exec unshare -rn -- bash -c 'ip link set lo up && exec "$@"' run.sh \
    "$here/../unit/secrets/with_keyring.sh" xvfb-run -a -s "-screen 0 1920x1080x24" \
    node --test --test-concurrency=1 "$here"/*.test.mjs
fi
exec node --test --test-concurrency=1 "$here"/*.test.mjs
