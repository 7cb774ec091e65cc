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
# Everything runs in a network namespace of its own with only the loopback up: the sign-in
# screen's search for servers on the local network (a broadcast and a subnet scan) never reaches
# the machine's own networks. Without such a namespace the suites do not run.
if ! unshare -rn true 2>/dev/null; then
  echo "run.sh: cannot make a network namespace (unshare -rn); the suites need one" >&2
  exit 1
fi
exec unshare -rn -- bash -c 'ip link set lo up && exec "$@"' run.sh \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  node --test --test-concurrency=1 "$@"
