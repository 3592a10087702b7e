#!/usr/bin/env bash
# Linux on 64-bit ARM: cross-builds the libraries and the test suite with
# Debian's g++-aarch64-linux-gnu and runs the suite under qemu-user, the
# release archive's tests (package.aarch64.*) included. oneTBB and GoogleTest
# are built once for aarch64 by scripts/aarch64-deps.sh and cached outside the
# tree, in ORVVL_AARCH64_DEPS (default
# ${ORVVL_CACHE_DIR:-~/.cache/orvvl}/aarch64/prefix). Extra arguments go to
# ctest, e.g. scripts/aarch64.sh -R VLCSVParser.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup aarch64

start=$SECONDS
# oneTBB and GoogleTest for aarch64, cached (scripts/aarch64-deps.sh).
ORVVL_AARCH64_DEPS="$(bash scripts/aarch64-deps.sh | tail -n 1)"
export ORVVL_AARCH64_DEPS

cmake --preset aarch64
cmake --build --preset aarch64
suite_start=$SECONDS
ctest --preset aarch64 "$@"
echo "aarch64: suite passed under qemu in $((SECONDS - suite_start)) s (step $((SECONDS - start)) s)"
