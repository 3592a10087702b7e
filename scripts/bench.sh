#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark binary; each one
# ends with the side-by-side ratios of its pairs. Extra arguments go to every
# binary (e.g. --benchmark_filter=Mutex).
#   ORVVL_BENCH_CPUS=0-4     pin every binary to these CPUs (taskset)
#   ORVVL_BENCH_ROUNDS=5     that many repetitions, sides interleaved at random;
#                            the ratios pair the medians
#   ORVVL_BENCH_BINARIES="bench_locks bench_text"   only these binaries
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup release
cmake --preset release >/dev/null
cmake --build --preset release
pin=()
if [[ -n "${ORVVL_BENCH_CPUS:-}" ]]; then
  pin=(taskset -c "$ORVVL_BENCH_CPUS")
fi
rounds=()
if [[ -n "${ORVVL_BENCH_ROUNDS:-}" ]]; then
  rounds=(--benchmark_repetitions="$ORVVL_BENCH_ROUNDS" --benchmark_enable_random_interleaving=true)
fi
for binary in build/release/bench/bench_*; do
  if [[ -n "${ORVVL_BENCH_BINARIES:-}" && " $ORVVL_BENCH_BINARIES " != *" $(basename "$binary") "* ]]; then
    continue
  fi
  echo "=== $(basename "$binary") (CPUs ${ORVVL_BENCH_CPUS:-all}; load average $(cut -d' ' -f1-3 /proc/loadavg)) ==="
  "${pin[@]}" "$binary" "${rounds[@]}" "$@"
done
