#!/usr/bin/env bash
# run-consumer.sh <cmake|pkg-config> <prefix> <consumer-source> <work-dir> <cmake> <c++>
# run-consumer.sh <FetchContent|add_subdirectory> <source-tree> <consumer-source> <work-dir> <cmake> <c++>
#
# Builds the outside consumer against the package installed under <prefix>
# (or, in the last two modes, with the library's source tree in its build)
# and runs it; under add_subdirectory it also checks the parent's own package
# (check-cpack.sh). TBB's development files are hidden from the consumer: CMake may
# not find TBB's package and pkg-config sees no tbb.pc, and the consumer's
# compilation may include no TBB header. The CMake consumer names no C++
# standard: the package's targets must ask for C++17 themselves.
set -euo pipefail
mode=$1 prefix=$2 source=$3 work=$4 cmake=$5 cxx=$6
rm -rf "$work"
mkdir -p "$work"

# The headers the compiler actually read, from its -H listing in the given
# logs; none may be TBB's. (Dependency files would not do: clang lists there
# also what libstdc++ only tests for with __has_include.)
check_no_tbb_headers() {
  local found
  found=$(grep -h -E '^\.+ ' "$@" | grep -E '/(tbb|oneapi)/' | sort -u || true)
  if ! grep -q -E '^\.+ .*Utility/Threading/VLMutex\.h' "$@"; then
    echo "no header listing in $*" >&2
    exit 1
  fi
  if [[ -n "$found" ]]; then
    echo "the consumer includes TBB headers through the package's headers:" >&2
    echo "$found" >&2
    exit 1
  fi
}

case "$mode" in
  cmake)
    "$cmake" -S "$source" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON -DCMAKE_CXX_FLAGS=-H --no-warn-unused-cli >"$work/configure.log"
    "$cmake" --build "$work" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
    check_no_tbb_headers "$work/build.log"
    "$work/consumer"
    ;;
  pkg-config)
    pc=$(dirname "$(find "$prefix" -name OrvVlUtility.pc | head -n 1)")
    # Only the package's own directory: the system's tbb.pc is out of sight.
    unset PKG_CONFIG_PATH
    export PKG_CONFIG_LIBDIR="$pc"
    if pkg-config --exists tbb; then
      echo "tbb.pc is still visible to pkg-config" >&2
      exit 1
    fi
    libdir=$(pkg-config --variable=libdir OrvVlUtility)
    # The pkg-config file cannot carry a language level; the consumer names it.
    # shellcheck disable=SC2046
    "$cxx" -std=c++17 -H "$source/main.cpp" -o "$work/consumer" \
      $(pkg-config --cflags --libs OrvVlUtility) -Wl,-rpath,"$libdir" 2>"$work/headers.log" ||
      { cat "$work/headers.log" >&2; exit 1; }
    check_no_tbb_headers "$work/headers.log"
    "$work/consumer"
    ;;
  FetchContent | add_subdirectory)
    # The library builds inside the consumer's tree, so TBB must be there.
    "$cmake" -S "$source/../subproject" -B "$work" -DORVVL_SOURCE="$prefix" -DORVVL_VIA="$mode" \
      -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log"
    "$cmake" --build "$work" --target consumer >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
    if [[ -n "$(find "$work" -type d -path '*/test/Threading')" ]]; then
      echo "the library's tests are part of the consumer's build" >&2
      exit 1
    fi
    "$work/consumer"
    if [[ "$mode" == add_subdirectory ]]; then
      bash "$(dirname "$0")/check-cpack.sh" "$work" "$cmake"
    fi
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
