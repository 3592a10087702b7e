#!/usr/bin/env bash
# check-debian.sh <destdir|debs> <package-build> <work-dir> <consumer-source> <source-dir> <cmake> <c++>
#                 [<toolchain> <emulator...>]
#
# The Debian layout of a tree that scripts/package.sh configured with the
# prefix /usr (library directory lib/<multiarch>):
#   destdir  installs it with DESTDIR into <work-dir>/root, which must hold
#            none of the files that only the packages carry;
#   debs     extracts its two .deb packages there, and checks their file
#            lists and control fields.
# Then the pkg-config file must resolve to that root, and the outside consumer
# must build and run against it through CMake and through pkg-config. With a
# toolchain file (the arm64 packages of a cross build) the consumer is
# cross-built through CMake and runs under the emulator, with the root's
# library directory and oneTBB's (ORVVL_AARCH64_DEPS, standing in for the
# libtbb12 package) on its library path.
set -euo pipefail
mode=$1 build=$2 work=$3 consumer=$4 source=$5 cmake=$6 cxx=$7
toolchain=${8:-}
emulator=("${@:9}")
here="$(cd "$(dirname "$0")" && pwd)"
root="$work/root"
rm -rf "$work"
mkdir -p "$root"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cache_value CMAKE_INSTALL_PREFIX)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
version=$(sed -n 's/^#define ORVVL_UTILITY_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/include/Utility/VLVersion.h")
major=${version%%.*}
if [[ "$prefix" != /usr || "$libdir" != lib/*-* ]]; then
  echo "expected the prefix /usr and a multiarch library directory, got $prefix and $libdir" >&2
  exit 1
fi

fail() {
  echo "$*" >&2
  exit 1
}

# The files and links (not directories) below `dir`, relative to it, sorted.
list_files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

# Compares the actual list with the expected one, printing the difference.
expect_list() {
  local what=$1 actual=$2 expected=$3
  if ! diff -u <(echo "$expected" | LC_ALL=C sort) <(echo "$actual") >"$work/$what.diff"; then
    echo "$what: unexpected file list (- expected, + packaged):" >&2
    cat "$work/$what.diff" >&2
    exit 1
  fi
}

case "$mode" in
  destdir)
    DESTDIR="$root" "$cmake" --install "$build" >"$work/install.log"
    bash "$here/check-install.sh" "$root/usr"
    ;;
  debs)
    runtime_deb=$(find "$build/packages" -maxdepth 1 -name "liborvvlutility${major}_*.deb")
    dev_deb=$(find "$build/packages" -maxdepth 1 -name 'liborvvlutility-dev_*.deb')
    [[ -f "$runtime_deb" && -f "$dev_deb" ]] || fail "missing packages in $build/packages"

    # Control fields: Debian names, the run-time dependency on oneTBB from
    # the libraries themselves, the development package tied to its run-time.
    [[ $(dpkg-deb -f "$runtime_deb" Package) == "liborvvlutility$major" ]] || fail "run-time package name"
    [[ $(dpkg-deb -f "$dev_deb" Package) == liborvvlutility-dev ]] || fail "development package name"
    [[ $(dpkg-deb -f "$runtime_deb" Section) == libs ]] || fail "run-time package section"
    [[ $(dpkg-deb -f "$dev_deb" Section) == libdevel ]] || fail "development package section"
    if [[ -n "$toolchain" ]]; then
      for deb in "$runtime_deb" "$dev_deb"; do
        [[ $(dpkg-deb -f "$deb" Architecture) == arm64 ]] || fail "$(basename "$deb"): not an arm64 package"
      done
    fi
    depends=$(dpkg-deb -f "$runtime_deb" Depends)
    [[ "$depends" =~ (^|, )libtbb[0-9]+\ \( ]] || fail "run-time package does not depend on oneTBB's run-time package: $depends"
    [[ "$depends" != *-dev* ]] || fail "run-time package depends on development packages: $depends"
    # The run-time package first, then what orvvl-csv needs (the C++ run time).
    dev_depends=$(dpkg-deb -f "$dev_deb" Depends)
    [[ "$dev_depends" == "liborvvlutility$major (= $version)"* && "$dev_depends" != *-dev* ]] ||
      fail "development package dependency: $dev_depends"
    # Listed first: grep -q would end the pipe early, and pipefail take tar's SIGPIPE for a failure.
    control=$(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -t)
    grep -qx './shlibs' <<<"$control" || fail "run-time package has no shlibs file"

    mkdir -p "$work/runtime" "$work/dev"
    dpkg-deb -x "$runtime_deb" "$work/runtime"
    dpkg-deb -x "$dev_deb" "$work/dev"
    libs=(OrvVlCommon OrvVlDevTools OrvVlUtility)
    expected_runtime=$(
      for lib in "${libs[@]}"; do
        echo "usr/$libdir/lib$lib.so.$major"
        echo "usr/$libdir/lib$lib.so.$version"
      done
      echo "usr/share/doc/liborvvlutility$major/changelog.gz"
      echo "usr/share/doc/liborvvlutility$major/copyright"
      echo "usr/share/lintian/overrides/liborvvlutility$major"
    )
    expected_dev=$(
      (cd "$source/include" && find . -name '*.h' | sed 's|^\./|usr/include/|')
      (cd "$source/companion/include" && find . -name '*.h' | sed 's|^\./|usr/include/|')
      echo "usr/include/Utility/VLVersion.h"
      for lib in "${libs[@]}"; do
        echo "usr/$libdir/lib$lib.so"
      done
      for file in OrvVlUtilityConfig.cmake OrvVlUtilityConfigVersion.cmake OrvVlUtilityTargets.cmake \
        OrvVlUtilityTargets-release.cmake; do
        echo "usr/$libdir/cmake/OrvVlUtility/$file"
      done
      echo "usr/$libdir/pkgconfig/OrvVlUtility.pc"
      echo "usr/bin/orvvl-csv"
      echo "usr/share/man/man1/orvvl-csv.1.gz"
      echo "usr/share/doc/liborvvlutility-dev/changelog.gz"
      echo "usr/share/doc/liborvvlutility-dev/copyright"
    )
    expect_list "liborvvlutility$major" "$(list_files "$work/runtime")" "$expected_runtime"
    expect_list liborvvlutility-dev "$(list_files "$work/dev")" "$expected_dev"
    grep -q '^License: Apache-2.0$' "$work/dev/usr/share/doc/liborvvlutility-dev/copyright" ||
      fail "the copyright file does not name the licence"
    for lib in "${libs[@]}"; do
      [[ $(readlink "$work/dev/usr/$libdir/lib$lib.so") == "lib$lib.so.$major" ]] || fail "lib$lib.so link"
    done

    dpkg-deb -x "$runtime_deb" "$root"
    dpkg-deb -x "$dev_deb" "$root"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

# The relocatable pkg-config file finds the root it was unpacked into.
pc_dir="$root/usr/$libdir/pkgconfig"
[[ -f "$pc_dir/OrvVlUtility.pc" ]] || fail "no OrvVlUtility.pc in $pc_dir"
pc_variable() { PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --variable="$1" OrvVlUtility; }
[[ $(realpath -m "$(pc_variable libdir)") == $(realpath -m "$root/usr/$libdir") ]] || fail "pkg-config libdir: $(pc_variable libdir)"
[[ $(realpath -m "$(pc_variable includedir)") == $(realpath -m "$root/usr/include") ]] || fail "pkg-config includedir: $(pc_variable includedir)"

if [[ -n "$toolchain" ]]; then
  "$cmake" -S "$consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DOrvVlUtility_DIR="$root/usr/$libdir/cmake/OrvVlUtility" -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
  "$cmake" --build "$work/cmake-consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
  "${emulator[@]}" -E LD_LIBRARY_PATH="$root/usr/$libdir:${ORVVL_AARCH64_DEPS:?}/lib" "$work/cmake-consumer/consumer"
  exit 0
fi
bash "$here/run-consumer.sh" cmake "$root/usr" "$consumer" "$work/cmake-consumer" "$cmake" "$cxx"
bash "$here/run-consumer.sh" pkg-config "$root/usr" "$consumer" "$work/pkg-config-consumer" "$cmake" "$cxx"
