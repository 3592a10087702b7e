#!/usr/bin/env bash
# Windows build and test: cross-builds the libraries and the test suite with
# MinGW-w64 (posix threads) and runs the suite under Wine, all from Debian's
# packages. oneTBB and GoogleTest have no MinGW packages: scripts/windows-deps.sh
# builds them once from Debian's sources and caches them outside the tree
# (under ORVVL_CACHE_DIR, default ~/.cache/orvvl). Extra arguments go to
# ctest, e.g. scripts/windows.sh -R VLCSVParser.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup windows

# oneTBB and GoogleTest for MinGW-w64, cached (scripts/windows-deps.sh).
ORVVL_WINDOWS_DEPS="$(bash scripts/windows-deps.sh | tail -n 1)"
export ORVVL_WINDOWS_DEPS
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver)"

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
