#!/usr/bin/env bash
# Soak test (not part of scripts/test.sh): producers on 8 threads hand 10^7
# workers and delayed deletions to the background queue for at most 120 s
# while readers and writers hammer a VLReadWriteMutex with upgrades; then
# checks that everything ran exactly once and the lock's counters are exact.
#   scripts/soak.sh [items] [seconds] [producers]
# ORVVL_SOAK_PRESET=tsan (or asan) runs it under a sanitizer instead of release.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
preset="${ORVVL_SOAK_PRESET:-release}"
orvvl_setup "$preset"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target orvvl_soak
"build/$preset/test/Reliability/orvvl_soak" "$@"
