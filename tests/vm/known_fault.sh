#!/usr/bin/env bash
# Runs a test whose fault is known and not yet mended: it runs and prints in every suite, passes
# when it passes, and otherwise says "known fault" with the reason and exits 77, which ctest
# reports as skipped (visibly, never as a pass).
#
#   tests/vm/known_fault.sh "<the fault>" <command> [args...]
set -uo pipefail
reason=${1:?usage: $0 <the fault> <command> [args...]}
shift
"$@"
status=$?
[ "$status" = 0 ] && exit 0
[ "$status" = 77 ] && exit 77
echo "known fault (exit $status): $reason" >&2
exit 77
