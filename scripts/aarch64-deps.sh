#!/usr/bin/env bash
# Builds oneTBB and GoogleTest for aarch64 with Debian's g++-aarch64-linux-gnu:
# oneTBB 2021.8 from the source package that scripts/fetch-onetbb.sh fetches
# (the same as the Windows and ThreadSanitizer builds), GoogleTest from
# /usr/src/googletest. Installs both, with oneTBB's licence and third-party
# notices in share/doc/TBB/, into one prefix and prints that prefix as the last
# line of stdout (progress goes to stderr). The build is cached by the versions
# it comes from; a second call is instant.
#   ORVVL_CACHE_DIR      cache root (default $HOME/.cache/orvvl); the prefix is
#                        $ORVVL_CACHE_DIR/aarch64/prefix
#   ORVVL_AARCH64_DEPS   the prefix itself, overriding the cache root
set -euo pipefail
cd "$(dirname "$0")/.."

toolchain="$PWD/cmake/toolchain-aarch64-linux-gnu.cmake"
triplet=aarch64-linux-gnu
deps="${ORVVL_AARCH64_DEPS:-${ORVVL_CACHE_DIR:-$HOME/.cache/orvvl}/aarch64/prefix}"
export ORVVL_AARCH64_DEPS="$deps"
start=$SECONDS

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
  echo "aarch64: building oneTBB for aarch64 into $deps" >&2
  logged "$work.onetbb.log" cmake -S "$onetbb_source" -B "$work/onetbb" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=ON -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF
  logged "$work.onetbb.log" cmake --build "$work/onetbb"
  logged "$work.onetbb.log" cmake --install "$work/onetbb"
  echo "aarch64: building GoogleTest for aarch64 into $deps" >&2
  logged "$work.googletest.log" cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_INSTALL_LIBDIR=lib
  logged "$work.googletest.log" cmake --build "$work/googletest"
  logged "$work.googletest.log" cmake --install "$work/googletest"
  rm -rf "$work" "$work".*.log
  echo "$stamp_text" >"$deps/.stamp"
  echo "aarch64: dependencies built in $((SECONDS - start)) s" >&2
fi
# oneTBB's licence and third-party notices, which the release archive
# ships. (Outside the stamp, so that a prefix cached before is completed, not
# rebuilt.)
bash scripts/onetbb-notices.sh "$deps"
flock -u 8
echo "$deps"
