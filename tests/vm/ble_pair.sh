#!/usr/bin/env bash
# Both roles of the Bluetooth LE exchange between two controllers of one bluetoothd: the
# peripheral on hci0, the central on hci1. Meant to run inside the guest of tests/vm/run.sh:
#
#   tests/vm/run.sh tests/vm/ble_pair.sh <path of ble_peer>
#
# Exits 0 when both roles complete, 77 when there is no Bluetooth, otherwise 1.
set -uo pipefail

peer=${1:?usage: $0 <ble_peer>}
log=$(mktemp -d /tmp/ble-pair.XXXXXX)

"$peer" peripheral hci0 >"$log/peripheral" 2>&1 &
peripheral=$!
"$peer" central hci1 >"$log/central" 2>&1 &
central=$!
wait "$central"
central_status=$?
wait "$peripheral"
peripheral_status=$?

for role in peripheral central; do
  echo "--- $role"
  # The module's own lines are many; the exchange's steps and the BlueZ layer's say enough.
  grep -E '^ble_peer:|bluez:|failed|dropped|gap|max |link ready|info read|too long' "$log/$role" || true
done

if [ "$central_status" = 77 ] || [ "$peripheral_status" = 77 ]; then exit 77; fi
[ "$central_status" = 0 ] && [ "$peripheral_status" = 0 ]
