#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback up, so that nothing
# it starts (the program's search for servers, a browser) reaches the machine's own networks,
# and with a runtime folder of its own: the session's services (the accessibility bus, the
# keyring's control socket) put their sockets there, and with the shared default under the home
# folder, runs side by side would reach each other's and lose them when the other run ends.
set -euo pipefail
if [[ "${QM_SANDBOX_INNER:-}" != 1 ]]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "sandbox.sh: cannot make a network namespace (unshare -rn); the suites need one" >&2
    exit 1
  fi
  QM_SANDBOX_INNER=1 exec unshare -rn -- "$0" "$@"
fi
unset QM_SANDBOX_INNER
ip link set lo up
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
status=0
"$@" || status=$?
exit "$status"
