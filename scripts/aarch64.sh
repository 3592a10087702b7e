#!/usr/bin/env bash
# Linux on 64-bit ARM: cross-builds the libraries and the test suite with
# Debian's g++-aarch64-linux-gnu and runs the suite under qemu-user. oneTBB
# (from the same fetched Debian source as the Windows and ThreadSanitizer
# builds) and GoogleTest (from /usr/src/googletest) are built once for aarch64
# and cached outside the tree, in ORVVL_AARCH64_DEPS (default
# ${ORVVL_CACHE_DIR:-~/.cache/orvvl}/aarch64/prefix). Extra arguments go to
# ctest, e.g. scripts/aarch64.sh -R VLCSVParser.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup aarch64

toolchain="$PWD/cmake/toolchain-aarch64-linux-gnu.cmake"
triplet=aarch64-linux-gnu
cache="${ORVVL_CACHE_DIR:-$HOME/.cache/orvvl}/aarch64"
deps="${ORVVL_AARCH64_DEPS:-$cache/prefix}"
export ORVVL_AARCH64_DEPS="$deps"
start=$SECONDS

# --- oneTBB and GoogleTest for aarch64, cached by the versions they come from.
compiler_version="$("$triplet-g++" -dumpfullversion)"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
stamp_text="onetbb 2021.8 (Debian $(dpkg-query -W -f='${Version}' libtbb-dev)); googletest $gtest_version; $triplet-g++ $compiler_version"
mkdir -p "$(dirname "$deps")"
exec 8>"$deps.lock"
flock 8
if [[ "$(cat "$deps/.stamp" 2>/dev/null)" != "$stamp_text" ]]; then
  work="$deps.build"  # beside the prefix, removed once it is installed
  rm -rf "$deps" "$work" "$work".*.log
  onetbb_source="$(bash scripts/fetch-onetbb.sh | tail -n 1)"
  # Runs a build command with its output in a log, shown in part if it fails.
  logged() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || {
      tail -n 40 "$log" >&2
      echo "aarch64: failed: $* (whole log: $log)" >&2
      exit 1
    }
  }
  echo "aarch64: building oneTBB for aarch64 into $deps"
  logged "$work.onetbb.log" cmake -S "$onetbb_source" -B "$work/onetbb" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=ON -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF
  logged "$work.onetbb.log" cmake --build "$work/onetbb"
  logged "$work.onetbb.log" cmake --install "$work/onetbb"
  echo "aarch64: building GoogleTest for aarch64 into $deps"
  logged "$work.googletest.log" cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_INSTALL_LIBDIR=lib
  logged "$work.googletest.log" cmake --build "$work/googletest"
  logged "$work.googletest.log" cmake --install "$work/googletest"
  rm -rf "$work" "$work".*.log
  echo "$stamp_text" >"$deps/.stamp"
  echo "aarch64: dependencies built in $((SECONDS - start)) s"
fi
flock -u 8

cmake --preset aarch64
cmake --build --preset aarch64
suite_start=$SECONDS
ctest --preset aarch64 "$@"
echo "aarch64: suite passed under qemu in $((SECONDS - suite_start)) s (step $((SECONDS - start)) s)"
