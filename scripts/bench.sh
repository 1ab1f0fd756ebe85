#!/usr/bin/env bash
# Runs every benchmark of the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/release/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" "$@"
done
