#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite in the
# dev configuration and under the sanitizers, then runs every fuzz target for
# a bounded time, then cross-builds for Windows and runs the suite under Wine.
# Pass step names to run only those (e.g. scripts/test.sh dev).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup

presets=("$@")
if ((${#presets[@]} == 0)); then
  presets=(dev asan tsan fuzz windows)
fi
for preset in "${presets[@]}"; do
  echo "=== workflow: $preset ==="
  if [[ "$preset" == fuzz ]]; then
    bash scripts/fuzz.sh
  elif [[ "$preset" == windows ]]; then
    bash scripts/windows.sh
  else
    cmake --workflow --preset "$preset"
  fi
done
echo "=== all workflows passed: ${presets[*]} ==="
