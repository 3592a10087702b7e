#!/usr/bin/env bash
# Installs what the demo needs and is missing (a compiler, CMake, Ninja and
# oneTBB's development files), builds the demo tour in the release
# configuration, without the test suite and the benchmarks, and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup demo
cmake --preset release -B build/demo -DORVVL_BUILD_TESTS=OFF -DORVVL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/demo --target orvvl_tour
./build/demo/orvvl_tour
