#!/usr/bin/env bash
# clang-tidy (the root .clang-tidy) over the C++ sources changed since the merge base with
# origin/main, committed or not; with no such change (a fresh clone of main) or no such base,
# over a fixed set that is quick to check: src/common and the parsers of outside input.
# A changed header is checked through the source file of the same name next to it.
# Usage: scripts/tidy.sh <build tree with compile_commands.json>
set -euo pipefail
cd "$(dirname "$0")/.."
db=$1/compile_commands.json
[ -f "$db" ] || { echo "no $db: configure the build tree first" >&2; exit 1; }

fixed=(src/common/*.cpp src/bridge/args.cpp src/local_media/local_files.cpp nearby/src/frames.cpp
  nearby/src/shared_files.cpp)

changed=()
if base=$(git merge-base HEAD origin/main 2>/dev/null); then
  while IFS= read -r f; do changed+=("$f"); done < <(
    { git diff --name-only --diff-filter=d "$base" -- src nearby tools tests bench
      git ls-files --others --exclude-standard -- src nearby tools tests bench; } |
      grep -E '\.(cpp|hpp|h)$' | sed -E 's/\.(hpp|h)$/.cpp/' | sort -u)
fi
if [ ${#changed[@]} -gt 0 ]; then
  files=("${changed[@]}")
  echo "clang-tidy: the files changed since $(git rev-parse --short "$base")"
else
  files=("${fixed[@]}")
  echo "clang-tidy: no change against origin/main; the fixed set"
fi

# Only what the build tree compiles: a header without a source file, or a file added since the
# tree was configured, has no command line to check it with.
mapfile -t listed < <(python3 - "$db" "$PWD" "${files[@]}" <<'PY'
import json, os, sys
db, root, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
known = {os.path.realpath(e["file"]) for e in json.load(open(db))}
for f in wanted:
    if os.path.realpath(os.path.join(root, f)) in known:
        print(f)
PY
)
if [ ${#listed[@]} -eq 0 ]; then
  echo "clang-tidy: nothing to check"
  exit 0
fi
# The tree's precompiled header is GCC's (or not built yet): clang-tidy reads the headers
# themselves, from a copy of the command lines without it.
mkdir -p "$1/tidy"
python3 - "$db" "$1/tidy/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
pch = re.compile(r"(-Xclang -include-pch -Xclang \S+|-Xclang -include -Xclang \S+|-include \S+cmake_pch\.hxx|-Winvalid-pch)")
for e in entries:
    e["command"] = pch.sub("", e["command"])
json.dump(entries, open(sys.argv[2], "w"))
PY
run-clang-tidy -quiet -p "$1/tidy" -j "$(nproc)" -extra-arg=-fno-color-diagnostics "${listed[@]/#/$PWD/}" >"$1/clang-tidy.log" 2>&1 || {
  grep -E -A4 '(warning|error):' "$1/clang-tidy.log" | grep -v '^--$' | head -n 200
  echo "clang-tidy found problems (all of it: $1/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: ${#listed[@]} files clean"
