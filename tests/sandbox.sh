#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback up, so that nothing
# it starts (the program's search for servers, a browser) reaches the machine's own networks.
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
exec "$@"
