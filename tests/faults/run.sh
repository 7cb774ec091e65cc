#!/usr/bin/env bash
# The fault suite: real processes (the program, the shell's download engine on its own) against
# servers on 127.0.0.1 that misbehave on purpose and files damaged on disk; it ends with a table
# of the faults tried, survived, files lost and wrong files.
#   run.sh <path to quillmar-desktop> <path to fault_host> [table name prefixes]
# It runs in a network namespace with only the loopback up, with a session bus and a virtual
# display of its own (as the end-to-end suites do), and in a mount namespace of its own, where it
# may mount the small disks that its full-disk cases fill.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUILLMAR_BINARY="$(realpath "${1:?usage: run.sh <quillmar-desktop> <fault_host> [tables]}")"
export QM_FAULT_HOST="$(realpath "${2:?usage: run.sh <quillmar-desktop> <fault_host> [tables]}")"
shift 2
# The program's own update check goes to a closed port; the update table gives it a feed.
export QUILLMAR_UPDATER_ENDPOINT="${QUILLMAR_UPDATER_ENDPOINT:-http://127.0.0.1:9/latest.json}"
exec "$here/../sandbox.sh" unshare -m --propagation private -- \
  "$here/../unit/secrets/with_keyring.sh" "$here/../display.sh" node "$here/run.mjs" "$@"
