#!/usr/bin/env bash
# The Bluetooth rendezvous between this computer and an Android phone on two controllers of one
# bluetoothd (tests/vm/rendezvous_device.mjs), both ways: this computer hosting on hci0 with the
# phone joining from hci1, then the phone hosting on hci0 with this computer joining from hci1.
#
#   tests/vm/ble_rendezvous.sh <path of ble_peer>
#
# strips the client's TypeScript modules here, into a folder beside ble_peer (TypeScript takes
# most of a minute to load in the emulated guest), and runs the pairs in the guest of
# tests/vm/run.sh, which calls this script again with --in-guest and that folder. Exits 0 when
# every device reaches its end state, 77 when there is no guest or no Bluetooth, otherwise 1.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "${1:-}" != --in-guest ]; then
  peer=$(realpath "${1:?usage: $0 <ble_peer>}")
  cache=$(dirname "$peer")/rendezvous-ts
  command -v node >/dev/null || { echo "ble_rendezvous: SKIPPED: node is not installed" >&2; exit 77; }
  QM_TS_CACHE=$cache node --no-warnings "$here/rendezvous_device.mjs" load - - >/dev/null 2>&1 ||
    echo "ble_rendezvous: the modules could not be stripped here; the guest strips them" >&2
  exec "$here/run.sh" "$here/ble_rendezvous.sh" --in-guest "$peer" "$cache"
fi

peer=$2
logs=$(mktemp -d /tmp/ble-rendezvous.XXXXXX)
# The shared root is read-only: whatever Node keeps goes to the guest's tmpfs, and the stripped
# modules are read from the host's folder.
export HOME=$logs XDG_CACHE_HOME=$logs/cache RDV_LOG_DIR=$logs QM_TS_CACHE=$3

# Runs one pair, the host on hci0 and the guest on hci1, and prints what each did.
pair() {
  local host=$1 guest=$2 host_pid guest_pid host_status guest_status
  node --no-warnings "$here/rendezvous_device.mjs" "$host" "$peer" hci0 >"$logs/$host" 2>&1 &
  host_pid=$!
  node --no-warnings "$here/rendezvous_device.mjs" "$guest" "$peer" hci1 >"$logs/$guest" 2>&1 &
  guest_pid=$!
  wait "$guest_pid"
  guest_status=$?
  wait "$host_pid"
  host_status=$?
  for role in "$host" "$guest"; do
    echo "--- $role"
    cat "$logs/$role"
  done
  if [ "$host_status" = 77 ] || [ "$guest_status" = 77 ]; then return 77; fi
  if [ "$host_status" != 0 ] || [ "$guest_status" != 0 ]; then
    for role in "$host" "$guest"; do
      echo "--- $role: its module"
      grep -E 'bluez:|nearby-ble|nearby-wifi|failed|dropped' "$logs/$role.module.log" | tail -n 40
    done
    return 1
  fi
}

echo "rdv: $(cut -d' ' -f1 /proc/uptime)s of the guest: this computer hosts"
pair desk-host phone-guest || exit
echo "rdv: $(cut -d' ' -f1 /proc/uptime)s of the guest: the phone hosts"
pair phone-host desk-guest || exit
echo "rdv: $(cut -d' ' -f1 /proc/uptime)s of the guest: both pairs are done"
