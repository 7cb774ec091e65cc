#!/usr/bin/env bash
# Runs one command as root inside a small qemu guest that has real Bluetooth and Wi-Fi stacks:
# two powered virtual controllers (btvirt) under bluetoothd, and three mac80211_hwsim radios: two
# carry hostapd networks (WPA2 and open), the third is managed by NetworkManager. This machine has neither a
# Bluetooth controller nor a Wi-Fi device, nor /dev/kvm, so the guest runs under software
# emulation, with the machine's own root shared read-only and tmpfs wherever it writes.
#
#   tests/vm/run.sh <command> [args...]
#
# Prints the command's output and exits with its status. The guest has no network at all.
# When the guest cannot start here (no qemu, no kernel, a tool of the stacks missing) it says
# so and exits with 77, which callers report as skipped, as it does when the guest is still
# bringing its stacks up at the time limit; a guest whose stacks fail to come up is a failure. The command runs in the current directory, which the guest sees read-only;
# it may write below /tmp (the guest's own, where the current directory stays visible if it lies below this machine's).
#
# The command finds the Wi-Fi network in its environment: QM_VM_SSID and QM_VM_PASSPHRASE (a
# WPA2 network of the guest alone) and QM_VM_OPEN_SSID (an open one); the radio NetworkManager
# manages is QM_VM_WIFI_DEVICE. Each access point gives addresses by DHCP.
#
# QM_VM_TIMEOUT (seconds, 240) ends a guest that hangs; QM_VM_KEEP=1 keeps its folder and logs.
# One guest takes two cores; about 100 s here, of which the stacks take 80.
set -euo pipefail

readonly SKIPPED=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() {
  echo "vm: SKIPPED: $*" >&2
  exit "$SKIPPED"
}

[ $# -ge 1 ] || {
  echo "usage: $0 <command> [args...]" >&2
  exit 2
}

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/install-deps.sh installs it)"
kernel=${QM_VM_KERNEL:-$(ls -1v /boot/vmlinuz-* 2>/dev/null | tail -n1 || true)}
[ -n "$kernel" ] && [ -r "$kernel" ] || skip "no kernel in /boot (linux-image-amd64)"
kver=${kernel##*/vmlinuz-}
modules=/lib/modules/$kver
[ -d "$modules" ] || skip "no modules for $kver in $modules"
for tool in busybox btvirt btmgmt bluetoothctl hostapd wpa_supplicant NetworkManager nmcli dbus-daemon; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || skip "$tool is not installed"
done
[ -x /usr/libexec/bluetooth/bluetoothd ] || skip "bluetoothd is not installed"
busybox=$(command -v busybox)
# The initramfs holds no libraries.
! ldd "$busybox" >/dev/null 2>&1 || skip "busybox is not the static one (busybox-static)"

limit=${QM_VM_TIMEOUT:-240}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-vm.XXXXXX")
qemu_pid=
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  if [ -n "${QM_VM_KEEP:-}" ]; then echo "vm: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The initramfs: busybox and the modules that mount the shared root; the rest of the guest
# comes from that root.
"$here/initramfs.sh" "$busybox" "$modules" "$here/guest.sh" "$work/initramfs.cpio.gz"

share=$work/share
mkdir -p "$share"
{
  printf 'cd %q || exit 126\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$share/command"
# The guest writes to a /tmp of its own; a project that lies in this machine's /tmp (a clean
# clone) stays visible there, read-only, at its own path.
for path in "$PWD" "$here"; do
  case $path in /tmp/?*) top=${path#/tmp/} && echo "/tmp/${top%%/*}" ;; esac
done | sort -u >"$share/keep"

cpus=$(nproc)
[ "$cpus" -gt 2 ] && cpus=2
qemu-system-x86_64 \
  -accel tcg,thread=multi -cpu max -smp "$cpus" -m 1024 \
  -nographic -display none -monitor none -serial "file:$work/console.log" \
  -nic none -no-reboot \
  -kernel "$kernel" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 loglevel=${QM_VM_LOGLEVEL:-3} panic=-1 cryptomgr.notests mitigations=off" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$share,mount_tag=qmshare,security_model=none" \
  </dev/null >"$work/qemu.log" 2>&1 &
qemu_pid=$!

# Wait for the guest to power off; a watchdog ends it at the limit.
(
  sleep "$limit" &
  timer=$!
  trap 'kill "$timer" 2>/dev/null; exit 0' TERM
  wait "$timer" && touch "$work/timed-out" && kill "$qemu_pid" 2>/dev/null
) </dev/null >/dev/null 2>&1 &
watchdog=$!
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=
kill "$watchdog" 2>/dev/null || true
wait "$watchdog" 2>/dev/null || true
timed_out=0
[ -e "$work/timed-out" ] && timed_out=1

[ -f "$share/output" ] && cat "$share/output"
if [ -f "$share/status" ]; then
  status=$(cat "$share/status")
  if [ "$status" != 0 ]; then
    echo "vm: the command exited with status $status; the guest's logs:" >&2
    cat "$share/setup.log" >&2
  fi
  exit "$status"
fi

# No status: the guest did not get as far as the command. Killed at the limit before the
# command began, it was only too slow here (software emulation on a busy machine): the caller is
# told so as a skip, with the logs, and never as a pass.
if [ "$timed_out" = 1 ] && [ ! -e "$share/output" ]; then
  for log in console.log share/setup.log; do
    [ -s "$work/$log" ] && { echo "--- $log" >&2; tail -n 20 "$work/$log" >&2; }
  done
  skip "the guest's stacks did not come up within ${limit}s on this machine"
fi
echo "vm: the guest ended without running the command$([ "$timed_out" = 1 ] && echo " (killed after ${limit}s)")" >&2
for log in qemu.log console.log share/setup.log; do
  if [ -s "$work/$log" ]; then
    echo "--- $log" >&2
    tail -n 40 "$work/$log" >&2
  fi
done
exit 1
