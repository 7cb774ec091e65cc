#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when all are there.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libmpv-dev libcurl4-openssl-dev libasio-dev
  nlohmann-json3-dev libbrotli-dev libsodium-dev libarchive-dev libavahi-client-dev libsecret-1-dev
  libayatana-appindicator3-dev libepoxy-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # lint, and the fuzzers: clang with its sanitizer and libFuzzer runtimes, llvm-symbolizer for
  # file and line in their reports
  clang-format clang-tidy clang libclang-rt-14-dev llvm
  # web client
  nodejs npm
  # running and testing under a virtual display
  xvfb xauth dbus webkit2gtk-driver ffmpeg imagemagick x11-utils xdotool
  gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-plugins-good
  chromium minisign ca-certificates curl gnome-keyring iproute2 python3 python3-gi
  avahi-daemon avahi-utils
  # what the program is heard to play: a PulseAudio daemon of the test's own with a null sink
  # and its monitor recorded (parec); playerctl presses the desktop's media keys
  pulseaudio pulseaudio-utils playerctl
  # the outside server the shared-file benchmark measures against
  nginx
  # the guest of tests/vm: a kernel and qemu to boot it, a static busybox for its initramfs, and
  # the Bluetooth and Wi-Fi stacks it runs from the shared root
  qemu-system-x86 linux-image-amd64 busybox-static kmod cpio
  bluez bluez-test-tools hostapd network-manager wpasupplicant iw
)

missing=()
for p in "${packages[@]}"; do
  # node and npm may come from outside Debian; a working command is enough
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
