#!/usr/bin/env bash
# Runs every harness of a fuzz build from its seed corpus for the given number of seconds, all
# at once. What a fuzzer learns goes to <build>/fuzz/corpus/<name>, which later runs start
# from too; the seeds in tests/fuzz/corpus are only read. A failing input is saved as
# <build>/fuzz/crashes/<name>-crash-…: reproduce it with `<build>/tests/fuzz/fuzz_<name> <file>`
# and add it to the seeds with its fix.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz
mkdir -p "$out/crashes" "$out/tmp"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TMPDIR=$out/tmp

names=()
pids=()
for harness in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$harness" ] || continue
  name=${harness##*/fuzz_}
  mkdir -p "$out/corpus/$name"
  dict=()
  [ -f "$harness.dict" ] && dict=(-dict="$harness.dict")
  "$harness" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$name-" "$out/corpus/$name" "$here/corpus/$name" >"$out/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done
[ ${#names[@]} -gt 0 ] || { echo "no harnesses in $build/tests/fuzz" >&2; exit 1; }

failed=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/${names[$i]}.log" | grep -o '[0-9]*$')
    echo "fuzz ${names[$i]}: ok, ${runs:-?} inputs in ${seconds}s"
  else
    failed=1
    echo "fuzz ${names[$i]}: FAILED (log: $out/${names[$i]}.log)"
    tail -n 40 "$out/${names[$i]}.log"
  fi
done
exit $failed
