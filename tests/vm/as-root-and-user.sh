#!/usr/bin/env bash
# Runs a test program in the guest twice: as root, and as the unprivileged user "nobody".
#   as-root-and-user.sh <program> [args...]
set -u
"$@" || exit
exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
