#!/usr/bin/env bash
# Builds the packages to ship with CPack.
#
#   scripts/package.sh [build-dir [cmake-options...]]           (default build/package)
#
# writes the Debian packages liborvvlutility1 (the shared libraries) and
# liborvvlutility-dev (headers, CMake package, pkg-config file), e.g.
# scripts/package.sh build/package -DORVVL_PACKAGE_MAINTAINER="Name <address>".
# The tree is configured with the prefix /usr in Release, without tests,
# benchmarks or examples; the packages land in <build-dir>/packages/. CXX
# chooses the compiler. With lintian installed it checks both packages and
# prints what it reports (ORVVL_LINTIAN=0 skips that).
#
#   scripts/package.sh windows [build-dir [cmake-options...]]   (default build/windows-release)
#
# writes the Windows package OrvVlUtility-<version>-win64.zip to
# <build-dir>/packages/: the `windows-release` preset (MinGW-w64, Release)
# against the oneTBB that scripts/windows-deps.sh builds and caches, with the
# DLLs it needs beside the library's.
#
# ORVVL_SKIP_SETUP=1 skips installing missing Debian packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ "${1:-}" == windows ]]; then
  shift
  build="${1:-$root/build/windows-release}"
  shift $(($# > 0 ? 1 : 0))
  if [[ "${ORVVL_SKIP_SETUP:-0}" != 1 ]]; then
    source "$root/scripts/setup.sh"
    orvvl_setup windows
  fi
  ORVVL_WINDOWS_DEPS="$(bash "$root/scripts/windows-deps.sh" | tail -n 1)"
  export ORVVL_WINDOWS_DEPS
  mkdir -p "$build"
  log="$build/package-configure.log"
  (cd "$root" && cmake --preset windows-release -B "$build" "$@") >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  cmake --build "$build"
  rm -rf "$build/packages"
  (cd "$build" && cpack -G ZIP)
  ls -1 "$build"/packages/*.zip
  exit 0
fi

build="${1:-$root/build/package}"
shift $(($# > 0 ? 1 : 0))
if [[ "${ORVVL_SKIP_SETUP:-0}" != 1 ]]; then
  source "$root/scripts/setup.sh"
  orvvl_setup package
fi

# Debian's build flags (optimisation, hardening, fortified functions), as
# dpkg-buildpackage would set them; CMake reads them at the first configure.
if command -v dpkg-buildflags >/dev/null && [[ ! -f "$build/CMakeCache.txt" ]]; then
  export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
  export CXXFLAGS LDFLAGS
fi
compiler=()
if [[ -n "${CXX:-}" ]]; then
  compiler=(-DCMAKE_CXX_COMPILER="$CXX")
fi
generator=()
if command -v ninja >/dev/null && [[ ! -f "$build/CMakeCache.txt" ]]; then
  generator=(-G Ninja)
fi
mkdir -p "$build"
log="$build/package-configure.log"
cmake -S "$root" -B "$build" "${generator[@]}" "${compiler[@]}" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DORVVL_BUILD_TESTS=OFF -DORVVL_BUILD_BENCHMARKS=OFF -DORVVL_BUILD_EXAMPLES=OFF \
  -DORVVL_INSTALL=ON "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB)
ls -1 "$build"/packages/*.deb

if [[ "${ORVVL_LINTIAN:-1}" != 0 ]] && command -v lintian >/dev/null; then
  echo "=== lintian ==="
  lintian --display-info "$build"/packages/*.deb || true
fi
