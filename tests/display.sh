#!/usr/bin/env bash
# Runs a command on a virtual display of its own. A display number is taken the X way, by the
# server's lock file in /tmp: the lock is seen from every network namespace, where the server's
# abstract socket is not (so a server picking its own number with -displayfd takes a number
# that a server in another namespace already has). When another run takes the same number at
# the same moment, one of the two servers fails at once and that run tries the next number.
set -euo pipefail
work="$(mktemp -d)"
xvfb=""
cleanup() {
  if [[ -n "$xvfb" ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export XAUTHORITY="$work/auth"
: >"$XAUTHORITY"
cookie="$(mcookie)"
# Above the numbers `xvfb-run -a` starts from, so that runs of the two kinds seldom meet.
display=200
while :; do
  if [[ -e "/tmp/.X$display-lock" ]]; then
    display=$((display + 1))
    continue
  fi
  xauth -q add ":$display" . "$cookie"
  # Started with the signal ignored, the server sends it to its parent once it takes clients
  # (a probing client instead would set off the server's reset as it leaves, which a client
  # coming at that moment may not get through). It is gone at once when another server holds
  # the number. It never resets: a suite that ends its program and starts the next one leaves
  # the display without clients for a moment, and a program connecting during a reset is told
  # that the display cannot be opened.
  ready=""
  trap 'ready=1' USR1
  (
    trap '' USR1
    exec Xvfb ":$display" -auth "$XAUTHORITY" -nolisten tcp -noreset -screen 0 1920x1080x24 2>"$work/xvfb.log"
  ) &
  xvfb=$!
  while [[ -z "$ready" ]] && kill -0 "$xvfb" 2>/dev/null; do sleep 0.05; done
  # The server signals again after each of its resets; the signal must not end this script.
  trap : USR1
  kill -0 "$xvfb" 2>/dev/null && break
  wait "$xvfb" || true
  xvfb=""
  if ! grep -q "already active" "$work/xvfb.log" || ((display >= 400)); then
    echo "display.sh: the virtual display did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  xauth -q remove ":$display"
  display=$((display + 1))
done
export DISPLAY=":$display"
# Not exec'd: the server is ended once the command is done.
status=0
"$@" || status=$?
exit "$status"
