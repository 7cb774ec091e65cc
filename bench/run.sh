#!/usr/bin/env bash
# Runs every benchmark and prints its figures.
set -euo pipefail
# The program's update check (ten seconds after the start) goes to a closed port on this machine,
# never to the real feed; a test that checks updates gives the program its own feed.
export QUILLMAR_UPDATER_ENDPOINT="${QUILLMAR_UPDATER_ENDPOINT:-http://127.0.0.1:9/latest.json}"
build="$(realpath "${1:-build}")"
here="$(cd "$(dirname "$0")" && pwd)"
for b in "$build"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  # Debian's Google Benchmark (1.7) takes the minimum time as plain seconds; the other
  # benchmarks take no flags. A failing benchmark fails the run, with its own message.
  if ldd "$b" | grep -q libbenchmark; then
    "$b" --benchmark_min_time=0.2
  else
    "$b"
  fi
done
# The benchmarks that drive the real program, under a virtual display and a private bus, in a
# network namespace of their own with only the loopback up (as the end-to-end suites run), so the
# program's search for servers on the local network stays on this machine.
if ! unshare -rn true 2>/dev/null; then
  echo "run.sh: cannot make a network namespace (unshare -rn); the program's benchmarks need one" >&2
  exit 1
fi
for script in "$here"/startup/startup.mjs "$here"/bridge/roundtrip.mjs "$here"/player/engine_load.mjs "$here"/player/audio_gap.mjs \
  "$here"/library/scroll.mjs "$here"/downloads/manager.mjs "$here"/together/video.mjs "$here"/together/audio_clock.mjs \
  "$here"/growth/home.mjs "$here"/growth/lists.mjs; do
  echo "== $(basename "$(dirname "$script")")"
  QUILLMAR_BINARY="$build/quillmar-desktop" unshare -rn -- bash -c 'ip link set lo up && exec "$@"' run.sh \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node "$script"
done
echo "== query cache restore"
node "$here/web/cache-restore.mjs"
"$here/web/run.sh"
echo "== syncplay start in step"
unshare -rn -- bash -c 'ip link set lo up && exec "$@"' run.sh node "$here/syncplay/start_in_step.mjs"
# Two programs on machines of their own (namespaces, buses, Avahi and displays each, made by the
# benchmark), inside a namespace with only the loopback like the suites.
echo "== together nearby join"
QUILLMAR_BINARY="$build/quillmar-desktop" "$here/../tests/sandbox.sh" node "$here/together/nearby_join.mjs"
