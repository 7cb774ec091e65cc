#!/bin/bash
# The guest's init, run from the shared root (read-only) after the initramfs: brings up the
# Bluetooth and Wi-Fi stacks, runs the command that run.sh left in the share, records its
# output and status there and powers the guest off.
set -u
share=/run/qm/share
state=/run/qm
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR=/tmp LANG=C.UTF-8
exec >"$share/setup.log" 2>&1 </dev/null

poweroff_now() {
  sync
  echo 1 >/proc/sys/kernel/sysrq
  echo o >/proc/sysrq-trigger
  sleep 60
}
step() { echo "guest: $(cut -d' ' -f1 /proc/uptime)s: $*"; }
fail() {
  step "$*"
  poweroff_now
}
# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

mount -t devpts -o mode=0620,ptmxmode=0666 devpts /dev/pts 2>/dev/null || { mkdir -p /dev/pts && mount -t devpts devpts /dev/pts; }
mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm
# The host's /tmp is put aside first: the parts of it that run.sh lists stay at their own paths.
mkdir -p "$state/hosttmp" && mount --bind /tmp "$state/hosttmp"
mount -t tmpfs tmpfs /tmp
while read -r kept; do
  mkdir -p "$kept" && mount --bind "$state/hosttmp/${kept#/tmp/}" "$kept"
done <"$share/keep"
for dir in /var/lib/bluetooth /var/lib/NetworkManager /var/log /var/tmp /root; do
  [ -d "$dir" ] && mount -t tmpfs -o mode=0700 tmpfs "$dir"
done
ln -sf /proc/self/fd /dev/fd 2>/dev/null
hostname quillmar-vm 2>/dev/null
ip link set lo up

# NetworkManager manages only devices that udev has seen.
/lib/systemd/systemd-udevd --daemon || fail "udevd did not start"
step "loading modules"
modprobe -a bluetooth hci_vhci af_alg algif_hash algif_skcipher cmac ecb || fail "cannot load the Bluetooth modules"
modprobe mac80211_hwsim radios=3 || fail "cannot load mac80211_hwsim"
udevadm trigger --action=add

mkdir -p /run/dbus
dbus-daemon --system --fork || fail "cannot start the system bus"

# Wi-Fi: a WPA2 access point on wlan0 and an open one on wlan2, each with DHCP; NetworkManager
# manages wlan1 only.
export QM_VM_SSID=quillmar-vm QM_VM_PASSPHRASE=vm-only-passphrase-47 QM_VM_OPEN_SSID=quillmar-vm-open \
  QM_VM_WIFI_DEVICE=wlan1
access_point() { # interface, ssid, subnet, then hostapd lines
  local ifname=$1 ssid=$2 net=$3
  shift 3
  printf '%s\n' "interface=$ifname" driver=nl80211 "ssid=$ssid" hw_mode=g channel=6 "$@" >"$state/$ifname.conf"
  chmod 600 "$state/$ifname.conf"
  hostapd -B -P "$state/$ifname.pid" -f "$state/hostapd-$ifname.log" "$state/$ifname.conf" ||
    fail "hostapd did not start on $ifname: $(cat "$state/hostapd-$ifname.log")"
  ip addr add "$net.1/24" dev "$ifname"
  printf '%s\n' "start $net.10" "end $net.50" "interface $ifname" "lease_file $state/$ifname.leases" \
    "pidfile $state/udhcpd-$ifname.pid" "opt subnet 255.255.255.0" "opt lease 600" >"$state/udhcpd-$ifname.conf"
  touch "$state/$ifname.leases"
  busybox udhcpd -S "$state/udhcpd-$ifname.conf" || fail "udhcpd did not start on $ifname"
}
step "starting Wi-Fi"
access_point wlan0 "$QM_VM_SSID" 10.47.0 wpa=2 wpa_key_mgmt=WPA-PSK rsn_pairwise=CCMP "wpa_passphrase=$QM_VM_PASSPHRASE"
access_point wlan2 "$QM_VM_OPEN_SSID" 10.47.1

mkdir -p "$state/nm"
cat >"$state/nm/NetworkManager.conf" <<CONF
[main]
plugins=keyfile
dhcp=internal
dns=none
rc-manager=unmanaged
no-auto-default=*
[keyfile]
path=$state/nm/connections
unmanaged-devices=interface-name:wlan0;interface-name:wlan2
[device]
wifi.scan-rand-mac-address=no
[connectivity]
enabled=false
CONF
step "starting NetworkManager"
wpa_supplicant -u -s -O /run/wpa_supplicant -B -P "$state/wpa_supplicant.pid" || fail "wpa_supplicant did not start"
NetworkManager --debug --config="$state/nm/NetworkManager.conf" >"$state/nm.log" 2>&1 &

# Bluetooth, while NetworkManager starts: two virtual controllers on one simulated air, both
# powered.
step "starting Bluetooth"
# When the guest is slow (a busy host), the kernel can give up on a new controller before btvirt
# has answered its first command, which leaves that controller without its set-up; btvirt then
# starts again. A controller that is set up has its address.
gave_up() { dmesg | grep -q 'Bluetooth: hci[0-9]*: Opcode 0x0c03 failed'; }
set_up() { [ "$(hciconfig 2>/dev/null | grep 'BD Address' | grep -vc '00:00:00:00:00:00')" = 2 ]; }
settled() { gave_up || set_up; }
for attempt in 1 2 3; do
  dmesg -C
  btvirt -L -l2 >"$state/btvirt.log" 2>&1 &
  btvirt=$!
  wait_for 30 settled
  set_up && ! gave_up && break
  step "a virtual controller did not start; starting them again"
  kill "$btvirt"
  wait "$btvirt"
  wait_for 20 sh -c '! ls /sys/class/bluetooth/hci* >/dev/null 2>&1'
done
set_up || fail "btvirt's controllers did not start: $(cat "$state/btvirt.log"; hciconfig)"

/usr/libexec/bluetooth/bluetoothd -n >"$state/bluetoothd.log" 2>&1 &
two_controllers() { [ "$(timeout 10 bluetoothctl list | grep -c "^Controller")" = 2 ]; }
wait_for 60 two_controllers ||
  fail "bluetoothd shows no two controllers: $(timeout 10 bluetoothctl list; tail -n 20 "$state/bluetoothd.log")"
for dev in /sys/class/bluetooth/hci*; do
  timeout 20 gdbus call --system --dest org.bluez --object-path "/org/bluez/${dev##*/}" \
    --method org.freedesktop.DBus.Properties.Set org.bluez.Adapter1 Powered '<true>' >/dev/null ||
    fail "cannot power ${dev##*/}"
done

wait_for 60 sh -c "timeout 10 nmcli -t -f DEVICE,STATE device | grep -qx '$QM_VM_WIFI_DEVICE:disconnected'" ||
  fail "NetworkManager does not manage $QM_VM_WIFI_DEVICE: $(nmcli device 2>&1; tail -n 20 "$state/nm.log")"
step "both stacks are up"

bash "$share/command" >"$share/output" 2>&1
echo $? >"$share/status.tmp"
step "the command ended with status $(cat "$share/status.tmp")"
if [ "$(cat "$share/status.tmp")" != 0 ]; then
  for log in btvirt bluetoothd hostapd-wlan0 nm; do
    echo "--- $log.log" && tail -n 30 "$state/$log.log"
  done
fi
mv "$share/status.tmp" "$share/status"
poweroff_now
