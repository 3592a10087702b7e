#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite in the
# dev configuration and under the sanitizers, then runs every fuzz target for
# a bounded time, then cross-builds for Windows and runs the suite under Wine,
# then cross-builds for Linux on 64-bit ARM and runs the suite under qemu-user.
# Pass step names to run only those (e.g. scripts/test.sh dev).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup

presets=("$@")
if ((${#presets[@]} == 0)); then
  presets=(dev asan tsan fuzz windows aarch64)
fi
for preset in "${presets[@]}"; do
  echo "=== workflow: $preset ==="
  if [[ "$preset" == fuzz ]]; then
    bash scripts/fuzz.sh
  elif [[ "$preset" == windows ]]; then
    bash scripts/windows.sh
  elif [[ "$preset" == aarch64 ]]; then
    bash scripts/aarch64.sh
  elif [[ "$preset" == tsan ]]; then
    # oneTBB built with ThreadSanitizer (fetched and built once, cached outside
    # the tree); the preset's configure takes it from ORVVL_TSAN_TBB.
    ORVVL_TSAN_TBB="$(bash scripts/onetbb-tsan.sh | tail -n 1)"
    export ORVVL_TSAN_TBB
    cmake --workflow --preset tsan
  elif [[ "$preset" == dev ]]; then
    cmake --workflow --preset dev
    # The racy scenarios once more, three times each, all on one CPU: there
    # preemption, not parallelism, makes the interleavings.
    command -v taskset >/dev/null || {
      echo "taskset (util-linux) is missing" >&2
      exit 1
    }
    # The first CPU this process may use (0 unless a cpuset says otherwise).
    cpu="$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')"
    echo "=== stress: label stress on CPU $cpu, until-fail:3 ==="
    taskset -c "$cpu" ctest --preset stress
  else
    cmake --workflow --preset "$preset"
  fi
done
echo "=== all workflows passed: ${presets[*]} ==="
