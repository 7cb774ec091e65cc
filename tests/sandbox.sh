#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback up, so that nothing
# it starts (the program's search for servers, a browser) reaches the machine's own networks.
# It also gets runtime and data folders of its own: the session's services put their sockets in
# the one (the accessibility bus, the keyring's control socket) and the keyring its files in the
# other, and with the shared defaults under the home folder, runs side by side would reach each
# other's services, lose them when the other run ends, and share one keyring's files.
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
own="$(mktemp -d)"
trap 'rm -rf "$own"' EXIT
export XDG_RUNTIME_DIR="$own/run" XDG_DATA_HOME="$own/data"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
status=0
"$@" || status=$?
exit "$status"
