#!/usr/bin/env bash
# `make bench`: runs every benchmark program and prints its figures (never pass/fail).
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
for b in build/bin/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done
echo "== page timings"
NODE_PATH=client/frontend/node_modules node bench/page/render_bench.js
