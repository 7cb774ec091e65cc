#!/usr/bin/env bash
# The Bluetooth rendezvous between this computer and an Android phone on two controllers of one
# bluetoothd (tests/vm/rendezvous_device.mjs), both ways: this computer hosting on hci0 with the
# phone joining from hci1, then the phone hosting on hci0 with this computer joining from hci1.
# Meant to run inside the guest of tests/vm/run.sh:
#
#   tests/vm/run.sh tests/vm/ble_rendezvous.sh <path of ble_peer>
#
# Exits 0 when every device reaches its end state, 77 when there is no Bluetooth, otherwise 1.
set -uo pipefail

peer=${1:?usage: $0 <ble_peer>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
logs=$(mktemp -d /tmp/ble-rendezvous.XXXXXX)
# The shared root is read-only: whatever Node keeps goes to the guest's tmpfs.
export HOME=$logs XDG_CACHE_HOME=$logs/cache RDV_LOG_DIR=$logs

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

pair desk-host phone-guest || exit
pair phone-host desk-guest
