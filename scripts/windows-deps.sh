#!/usr/bin/env bash
# Builds oneTBB and GoogleTest for MinGW-w64 (posix threads), which Debian
# does not package, from Debian's sources: oneTBB 2021.8 from the source
# package that scripts/fetch-onetbb.sh fetches, GoogleTest from
# /usr/src/googletest. Installs both, with the MinGW-w64 run-time DLLs and
# oneTBB's licence and third-party notices, into one prefix and prints that
# prefix as the last line of stdout (a line per dependency built goes to
# stderr). The build is cached by
# the versions it comes from; a second call is instant.
#   ORVVL_CACHE_DIR      cache root (default $HOME/.cache/orvvl); the prefix is
#                        $ORVVL_CACHE_DIR/mingw-w64/prefix
#   ORVVL_WINDOWS_DEPS   the prefix itself, overriding the cache root
set -euo pipefail
cd "$(dirname "$0")/.."

log() { echo "windows-deps: $*" >&2; }

toolchain="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
deps="${ORVVL_WINDOWS_DEPS:-${ORVVL_CACHE_DIR:-$HOME/.cache/orvvl}/mingw-w64/prefix}"

compiler_version="$("$triplet-g++-posix" -dumpfullversion)"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
stamp_text="onetbb 2021.8 (Debian $(dpkg-query -W -f='${Version}' libtbb-dev)); googletest $gtest_version; g++ $compiler_version posix"
mkdir -p "$(dirname "$deps")"
exec 8>"$deps.lock"
flock 8
if [[ "$(cat "$deps/.stamp" 2>/dev/null)" != "$stamp_text" ]]; then
  work="$(dirname "$deps")/work"
  rm -rf "$deps" "$work"
  onetbb_source="$(bash scripts/fetch-onetbb.sh | tail -n 1)"
  start=$SECONDS
  # Strict mode fails on -Werror=unused-value in dynamic_link.cpp under MinGW.
  {
    cmake -S "$onetbb_source" -B "$work/onetbb" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
      -DBUILD_SHARED_LIBS=ON -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF
    cmake --build "$work/onetbb"
    cmake --install "$work/onetbb"
  } >"$work.onetbb.log" 2>&1 || { tail -n 40 "$work.onetbb.log" >&2; exit 1; }
  log "oneTBB 2021.8 for MinGW-w64 built in $((SECONDS - start)) s"
  start=$SECONDS
  {
    cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps"
    cmake --build "$work/googletest"
    cmake --install "$work/googletest"
  } >"$work.googletest.log" 2>&1 || { tail -n 40 "$work.googletest.log" >&2; exit 1; }
  log "GoogleTest $gtest_version for MinGW-w64 built in $((SECONDS - start)) s"
  # The MinGW runtime DLLs beside TBB's, so that one folder on WINEPATH holds
  # every DLL that is not ours.
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$triplet-g++-posix" -print-file-name="$dll")" "$deps/bin/"
  done
  rm -rf "$work" "$work".*.log
  echo "$stamp_text" >"$deps/.stamp"
fi
# oneTBB's licence and third-party notices, which the Windows package
# ships. (Outside the stamp, so that a prefix cached before is completed, not
# rebuilt.)
bash scripts/onetbb-notices.sh "$deps"
flock -u 8
log "oneTBB and GoogleTest for MinGW-w64 in $deps"
echo "$deps"
