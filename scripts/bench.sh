#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark binary; each one
# ends with the side-by-side ratios of its pairs. Extra arguments go to every
# binary (e.g. --benchmark_filter=Mutex).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup release
cmake --preset release >/dev/null
cmake --build --preset release
for binary in build/release/bench/bench_*; do
  echo "=== $(basename "$binary") ==="
  "$binary" "$@"
done
