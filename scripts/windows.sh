#!/usr/bin/env bash
# Windows build and test: cross-builds the libraries and the test suite with
# MinGW-w64 (posix threads) and runs the suite under Wine, all from Debian's
# packages. oneTBB and GoogleTest have no MinGW packages: they are built once
# from Debian's sources and cached outside the tree, in ORVVL_WINDOWS_DEPS
# (default ~/.cache/orvvl/mingw-w64/prefix). Extra arguments go to ctest,
# e.g. scripts/windows.sh -R VLCSVParser.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest dpkg-dev)
orvvl_setup

toolchain="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
deps="${ORVVL_WINDOWS_DEPS:-$HOME/.cache/orvvl/mingw-w64/prefix}"
export ORVVL_WINDOWS_DEPS="$deps"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver)"

# --- oneTBB and GoogleTest for MinGW, cached by the versions they come from.
compiler_version="$("$triplet-g++-posix" -dumpfullversion)"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
stamp_text="onetbb 2021.8 (Debian $(dpkg-query -W -f='${Version}' libtbb-dev)); googletest $gtest_version; g++ $compiler_version posix"
mkdir -p "$(dirname "$deps")"
exec 8>"$deps.lock"
flock 8
if [[ "$(cat "$deps/.stamp" 2>/dev/null)" != "$stamp_text" ]]; then
  echo "=== windows: building oneTBB and GoogleTest for MinGW-w64 into $deps ==="
  work="$(dirname "$deps")/work"
  rm -rf "$deps" "$work"
  onetbb_source="$(bash scripts/fetch-onetbb.sh | tail -n 1)"
  # Strict mode fails on -Werror=unused-value in dynamic_link.cpp under MinGW.
  cmake -S "$onetbb_source" -B "$work/onetbb" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DBUILD_SHARED_LIBS=ON -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF >"$work.onetbb.log"
  cmake --build "$work/onetbb" >>"$work.onetbb.log"
  cmake --install "$work/onetbb" >>"$work.onetbb.log"
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    >"$work.googletest.log"
  cmake --build "$work/googletest" >>"$work.googletest.log"
  cmake --install "$work/googletest" >>"$work.googletest.log"
  # The MinGW runtime DLLs beside TBB's, so that one folder on WINEPATH holds
  # every DLL that is not ours.
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$triplet-g++-posix" -print-file-name="$dll")" "$deps/bin/"
  done
  rm -rf "$work" "$work".*.log
  echo "$stamp_text" >"$deps/.stamp"
fi
flock -u 8

# --- Wine: a prefix of this build tree, started before ctest. The first Wine
# process of a prefix starts helper processes that inherit its output pipe and
# would keep ctest waiting; started here, they hold /dev/null instead.
export WINEPREFIX="$PWD/build/windows/wine"
export WINEDEBUG=fixme-all
mkdir -p "$WINEPREFIX"
quiet() { "$@" </dev/null >/dev/null 2>&1; }
stop_wine() { quiet "$wineserver" -k || true; }
trap stop_wine EXIT
quiet "$wineserver" -k || true  # a server left by an interrupted run would keep -w waiting
quiet "$wine" wineboot --init
quiet timeout 120 "$wineserver" -w
quiet "$wineserver" -p
quiet "$wine" cmd /c exit

cmake --preset windows
cmake --build --preset windows
ctest --preset windows "$@"
