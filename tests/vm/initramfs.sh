#!/usr/bin/env bash
# Makes the guest's initramfs: a static busybox, the modules that mount the shared root over 9p,
# and an init that mounts it and hands over to the guest script there.
#   initramfs.sh <busybox> <modules dir> <guest script> <output .cpio.gz>
set -euo pipefail
busybox=$1 modules=$2 guest=$3 out=$4
kver=${modules##*/}

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{bin,dev,proc,sys,newroot,mods}
cp "$busybox" "$tree/bin/busybox"

# The modules in load order, their dependencies first.
: >"$tree/mods/order"
for ko in $(for m in virtio_pci 9pnet_virtio 9p; do modprobe -S "$kver" --show-depends "$m"; done 2>/dev/null |
  awk '$1 == "insmod" { print $2 }'); do
  name=${ko##*/}
  [ -e "$tree/mods/$name" ] && continue
  cp "$ko" "$tree/mods/$name"
  echo "$name" >>"$tree/mods/order"
done
[ -s "$tree/mods/order" ] || {
  echo "initramfs: no 9p modules found in $modules" >&2
  exit 1
}

cat >"$tree/init" <<INIT
#!/bin/busybox sh
/bin/busybox mkdir -p /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in \$(cat /mods/order); do insmod /mods/\$m || echo "initramfs: insmod \$m failed"; done
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /newroot; then
  echo "initramfs: cannot mount the shared root"
  echo o >/proc/sysrq-trigger
fi
mount -t tmpfs -o mode=0755 tmpfs /newroot/run
mkdir -p /newroot/run/qm/share
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=512000 qmshare /newroot/run/qm/share
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
mount --move /dev /newroot/dev
exec switch_root /newroot /bin/bash $(printf '%q' "$guest")
INIT
chmod +x "$tree/init"
(cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$out"
