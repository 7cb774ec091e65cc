#!/usr/bin/env bash
# Runs the end-to-end suites against the real program: a virtual display, a private session
# bus, and WebKitWebDriver driving the program's web view.
set -euo pipefail
# The program's update check (ten seconds after the start) goes to a closed port on this machine,
# never to the real feed; a test that checks updates gives the program its own feed.
export QUILLMAR_UPDATER_ENDPOINT="${QUILLMAR_UPDATER_ENDPOINT:-http://127.0.0.1:9/latest.json}"
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "${1:?usage: run.sh <path to quillmar-desktop>}")"
export QUILLMAR_BINARY="$binary"
export QUILLMAR_E2E_SCREENSHOTS="${QUILLMAR_E2E_SCREENSHOTS:-$(mktemp -d)}"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  node --test --test-concurrency=1 "$here"/*.test.mjs
