#!/usr/bin/env bash
# Runs a command on a private session bus with a fresh, unlocked keyring daemon (empty
# password) in a throw-away home folder, so tests never touch the user's own keyring.
set -euo pipefail
if [[ "${QM_KEYRING_INNER:-}" != 1 ]]; then
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  QM_KEYRING_INNER=1 dbus-run-session -- "$0" "$@"
  exit $?
fi
# The daemon reads the password as one line (here an empty one). It runs in the foreground, as
# this script's child, so it ends with the test instead of outliving the private bus.
echo '' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true' EXIT
gdbus wait --session --timeout 20 org.freedesktop.secrets
"$@"
