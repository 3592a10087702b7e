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
#   scripts/package.sh aarch64-deb [build-dir [cmake-options...]]   (default build/package-arm64)
#
# writes the same two packages for arm64 with the aarch64 cross toolchain,
# against the oneTBB that scripts/aarch64-deps.sh builds from Debian's source
# (the Depends fields then come from the binaries' needed libraries and symbol
# versions, as dpkg-shlibdeps has no arm64 packages to ask here).
#
#   scripts/package.sh windows [build-dir [cmake-options...]]   (default build/windows-release)
#
# writes the Windows package OrvVlUtility-<version>-win64.zip to
# <build-dir>/packages/: the `windows-release` preset (MinGW-w64, Release)
# against the oneTBB that scripts/windows-deps.sh builds and caches, with the
# DLLs it needs beside the library's; and beside it
# OrvVlUtility-<version>-win64-debug.zip, the DLLs' and orvvl-csv.exe's debug
# symbols (bin/.debug/*.debug, named by the stripped files' .gnu_debuglink).
#
#   scripts/package.sh linux|aarch64 [build-dir [cmake-options...]]
#                                              (default build/<platform>-release)
#
# writes the relocatable archive OrvVlUtility-<version>-linux-<processor>.tar.gz
# (x86_64 or aarch64) to <build-dir>/packages/: the `linux-release` or
# `aarch64-release` preset, stripped, with oneTBB's libtbb.so.12 in lib/ (the
# system's on x86-64, the one scripts/aarch64-deps.sh cross-builds on aarch64)
# and its licences; beside it OrvVlUtility-<version>-linux-<processor>-debug.tar.gz
# with the debug symbols (lib/.debug/, bin/.debug/). Unpack the debug archive
# over the release folder and gdb and addr2line find them.
#
# Every binary a package bundles that is not the library's own must have a
# line in its licenses/README.txt whose licence files the package holds
# (oneTBB's with its third-party notices); the script fails otherwise.
#
# ORVVL_SKIP_SETUP=1 skips installing missing Debian packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# check_notices <archive> <dir>: every binary in <dir>/ of the archive that is
# not the library's own has a line "<file>: ..." in licenses/README.txt, and
# each licence file that line names is in licenses/; oneTBB's line names its
# third-party notices, whose ITT notify terms the file holds.
check_notices() {
  local archive=$1 dir=$2 unpacked top file line named status=0
  unpacked=$(mktemp -d)
  (cd "$unpacked" && cmake -E tar xf "$archive")
  top="$unpacked/$(ls "$unpacked")"
  for file in "$top/$dir"/*; do
    [[ -f "$file" && ! -L "$file" ]] || continue
    case "$(basename "$file")" in
      libOrvVl* | orvvl-csv*) continue ;;
    esac
    # Binaries only: ELF or PE files, not the CMake package or the .pc file.
    [[ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" == 177ELF || "$(head -c 2 "$file")" == MZ ]] || continue
    file=$(basename "$file")
    line=$(grep -F "$file: " "$top/licenses/README.txt" | head -n 1 || true)
    if [[ -z "$line" ]]; then
      echo "package: $file is bundled without a line in licenses/README.txt" >&2
      status=1
      continue
    fi
    for named in $(grep -o -E '[A-Za-z0-9._+-]+\.(txt|copyright)' <<<"${line#*: }"); do
      [[ -f "$top/licenses/$named" ]] || {
        echo "package: $file: licenses/$named is missing" >&2
        status=1
      }
    done
    if [[ "$file" == libtbb* ]] && ! grep -qs 'Instrumentation and Tracing Technology' \
      "$top/licenses/$(grep -o -E '[A-Za-z0-9._+-]*third-party[A-Za-z0-9._+-]*\.txt' <<<"$line" | head -n 1)"; then
      echo "package: $file: no third-party notices with ITT notify's terms" >&2
      status=1
    fi
  done
  rm -rf "$unpacked"
  ((status == 0)) || exit 1
  echo "package: every bundled binary of $(basename "$archive") has its notices"
}

# deb_depends <oneTBB version> <ELF file...>: the Depends field of a package
# holding the files, from their DT_NEEDED entries and the newest symbol
# version each needs, mapped as the Debian packages' shlibs and symbols files
# map them: glibc's GLIBC_2.N (libc, libm, the loader) to libc6 (>= 2.N), libstdc++'s GLIBCXX_3.4.N
# to the GCC release that added it, libgcc_s's GCC_x.y to libgcc-s1 (>= x.y),
# and libtbb.so.12 to libtbb12 of the oneTBB version built against (the
# shlibs file of Debian's libtbb12 on arm64). The library's own libraries
# are left out; the package that holds them depends on them.
deb_depends() {
  local tbb=$1
  shift
  local needed versions fields=() newest gcc
  needed=$(readelf -d "$@" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
  versions=$(readelf -V -W "$@" | grep -o -E 'Name: (GLIBC|GLIBCXX|GCC)_[0-9.]+' | sed 's/^Name: //' | sort -u)
  newest() { grep "^$1_" <<<"$versions" | sed "s/^$1_//" | sort -V | tail -n 1; }
  if grep -q -x -E 'lib(c|m)\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9]+' <<<"$needed"; then
    fields+=("libc6 (>= $(newest GLIBC))")
  fi
  if grep -q -x 'libgcc_s\.so\.1' <<<"$needed"; then
    newest=$(newest GCC)
    fields+=("libgcc-s1 (>= $(cut -d. -f1-2 <<<"${newest:-3.0}"))")
  fi
  if grep -q -x 'libstdc++\.so\.6' <<<"$needed"; then
    # GLIBCXX_3.4.N first came with this GCC release.
    case "$(newest GLIBCXX)" in
      3.4.3[0-9]) gcc=12 ;;
      3.4.29) gcc=11 ;;
      3.4.28) gcc=10 ;;
      3.4.2[67]) gcc=9 ;;
      3.4.25) gcc=8 ;;
      3.4.2[34]) gcc=7 ;;
      3.4.22) gcc=6 ;;
      *) gcc=5 ;;
    esac
    fields+=("libstdc++6 (>= $gcc)")
  fi
  if grep -q -x 'libtbb\.so\.12' <<<"$needed"; then
    fields+=("libtbb12 (>= $tbb)")
  fi
  local unknown
  unknown=$(grep -v -x -E 'lib(c|m)\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9]+|libgcc_s\.so\.1|libstdc\+\+\.so\.6|libtbb\.so\.12|libOrvVl[A-Za-z]+\.so\.[0-9]+' <<<"$needed" || true)
  [[ -z "$unknown" ]] || { echo "package: no Debian package known for $unknown" >&2; exit 1; }
  local IFS=,
  sed 's/,/, /g' <<<"${fields[*]}"
}

# debug_archive <build-dir> <package-name> <zip|tar.gz>: the debug symbols
# that the stripping install left in <build-dir>/debug-symbols/, under the
# package's top folder, as <package-name>-debug.<format> in packages/.
debug_archive() {
  local build=$1 name=$2 format=$3 stage
  [[ -n "$(find "$build/debug-symbols" -name '*.debug' 2>/dev/null)" ]] ||
    { echo "package: no debug symbols in $build/debug-symbols" >&2; exit 1; }
  stage="$build/debug-package"
  rm -rf "$stage"
  mkdir -p "$stage"
  cp -a "$build/debug-symbols" "$stage/$name"
  if [[ "$format" == zip ]]; then
    (cd "$stage" && cmake -E tar cf "$build/packages/$name-debug.zip" --format=zip --mtime=2000-01-01 "$name")
  else
    (cd "$stage" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@946684800 \
      -czf "$build/packages/$name-debug.tar.gz" "$name")
  fi
  rm -rf "$stage"
}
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
  build="$(cd "$build" && pwd)"
  log="$build/package-configure.log"
  (cd "$root" && cmake --preset windows-release -B "$build" "$@") >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  cmake --build "$build"
  rm -rf "$build/packages" "$build/debug-symbols"
  (cd "$build" && cpack -G ZIP)
  zip=$(find "$build/packages" -maxdepth 1 -name "OrvVlUtility-*-win64.zip")
  check_notices "$zip" bin
  debug_archive "$build" "$(basename "$zip" .zip)" zip
  ls -1 "$build"/packages/*.zip
  exit 0
fi

if [[ "${1:-}" == linux || "${1:-}" == aarch64 ]]; then
  platform=$1
  shift
  build="${1:-$root/build/$platform-release}"
  shift $(($# > 0 ? 1 : 0))
  if [[ "${ORVVL_SKIP_SETUP:-0}" != 1 ]]; then
    source "$root/scripts/setup.sh"
    if [[ "$platform" == aarch64 ]]; then
      orvvl_setup aarch64
    else
      orvvl_setup package
    fi
  fi
  if [[ "$platform" == aarch64 ]]; then
    ORVVL_AARCH64_DEPS="$(bash "$root/scripts/aarch64-deps.sh" | tail -n 1)"
    export ORVVL_AARCH64_DEPS
    licences="$ORVVL_AARCH64_DEPS/share/doc/TBB"
  else
    # The system's oneTBB; its licence texts from its Debian source package.
    licences="$(bash "$root/scripts/fetch-onetbb.sh" | tail -n 1)"
  fi
  mkdir -p "$build"
  build="$(cd "$build" && pwd)"
  log="$build/package-configure.log"
  (cd "$root" && cmake --preset "$platform-release" -B "$build" -DORVVL_TBB_LICENSE_DIR="$licences" "$@") \
    >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  cmake --build "$build"
  rm -rf "$build/packages" "$build/debug-symbols"
  (cd "$build" && cpack -G TGZ)
  tarball=$(find "$build/packages" -maxdepth 1 -name "OrvVlUtility-*-linux-*.tar.gz")
  check_notices "$tarball" lib
  debug_archive "$build" "$(basename "$tarball" .tar.gz)" tar.gz
  ls -1 "$build"/packages/*.tar.gz
  exit 0
fi

# The Debian packages, for this machine or, with aarch64-deb, for arm64.
cross=0
if [[ "${1:-}" == aarch64-deb ]]; then
  cross=1
  shift
fi
if ((cross)); then
  build="${1:-$root/build/package-arm64}"
else
  build="${1:-$root/build/package}"
fi
shift $(($# > 0 ? 1 : 0))
if [[ "${ORVVL_SKIP_SETUP:-0}" != 1 ]]; then
  source "$root/scripts/setup.sh"
  orvvl_setup package
  if ((cross)); then
    orvvl_setup aarch64
  fi
fi
target=()
if ((cross)); then
  ORVVL_AARCH64_DEPS="$(bash "$root/scripts/aarch64-deps.sh" | tail -n 1)"
  export ORVVL_AARCH64_DEPS DEB_HOST_ARCH=arm64
  # Debian's multiarch library directory, which GNUInstallDirs does not
  # derive from a cross compiler.
  target=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake"
    -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu)
fi

# Debian's build flags (optimisation, hardening, fortified functions), as
# dpkg-buildpackage would set them (for DEB_HOST_ARCH); CMake reads them at
# the first configure.
if command -v dpkg-buildflags >/dev/null && [[ ! -f "$build/CMakeCache.txt" ]]; then
  export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
  export CXXFLAGS LDFLAGS
fi
compiler=()
if [[ -n "${CXX:-}" ]] && ((!cross)); then
  compiler=(-DCMAKE_CXX_COMPILER="$CXX")
fi
generator=()
if command -v ninja >/dev/null && [[ ! -f "$build/CMakeCache.txt" ]]; then
  generator=(-G Ninja)
fi
mkdir -p "$build"
log="$build/package-configure.log"
cmake -S "$root" -B "$build" "${generator[@]}" "${compiler[@]}" "${target[@]}" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DORVVL_BUILD_TESTS=OFF -DORVVL_BUILD_BENCHMARKS=OFF -DORVVL_BUILD_EXAMPLES=OFF \
  -DORVVL_INSTALL=ON "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$build"
rm -rf "$build/packages"
depends=()
if ((cross)); then
  # dpkg-shlibdeps maps libraries to packages of the target's architecture
  # through the dpkg database, which holds none for arm64 here (the cross
  # toolchain's libraries are amd64 packages): the Depends fields come from
  # the binaries' own needs instead.
  tbb_version="$(dpkg-query -W -f='${Version}' libtbb-dev)"
  runtime=$(deb_depends "${tbb_version%%-*}" "$build"/src/libOrvVlUtility.so.*.* \
    "$build"/companion/libOrvVlCommon.so.*.* "$build"/companion/libOrvVlDevTools.so.*.*)
  tool=$(deb_depends "${tbb_version%%-*}" "$build/tools/orvvl-csv")
  version=$(sed -n 's/^#define ORVVL_UTILITY_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/include/Utility/VLVersion.h")
  depends=(-D "CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS=$runtime"
    -D "CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS=liborvvlutility${version%%.*} (= $version), $tool")
fi
(cd "$build" && cpack -G DEB "${depends[@]}")
ls -1 "$build"/packages/*.deb

if [[ "${ORVVL_LINTIAN:-1}" != 0 ]] && command -v lintian >/dev/null; then
  echo "=== lintian ==="
  lintian --display-info "$build"/packages/*.deb || true
fi
