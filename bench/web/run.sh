#!/usr/bin/env bash
# Compressed size of the built web client and its time to the first screen in Chromium.
# Build first with `npm --prefix web run export`; QUILLMAR_DIST points at another build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dist="${QUILLMAR_DIST:-$here/../../dist}"
if [ ! -f "$dist/index.html" ]; then
  echo "no built client in $dist: run 'npm --prefix web run export' first" >&2
  exit 1
fi
export QUILLMAR_DIST="$(realpath "$dist")"
echo "== web client"
exec node "$here/web.mjs"
