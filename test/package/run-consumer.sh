#!/usr/bin/env bash
# run-consumer.sh <cmake|pkg-config> <stage> <consumer-source> <work-dir> <cmake> <c++>
set -euo pipefail
mode=$1 stage=$2 source=$3 work=$4 cmake=$5 cxx=$6
rm -rf "$work"
mkdir -p "$work"
case "$mode" in
  cmake)
    "$cmake" -S "$source" -B "$work" -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log"
    "$cmake" --build "$work" >"$work/build.log"
    "$work/consumer"
    ;;
  pkg-config)
    pc=$(dirname "$(find "$stage" -name OrvVlUtility.pc | head -n 1)")
    libdir=$(PKG_CONFIG_PATH="$pc" pkg-config --variable=libdir OrvVlUtility)
    # shellcheck disable=SC2046
    "$cxx" -std=c++17 "$source/main.cpp" -o "$work/consumer" \
      $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs OrvVlUtility) -Wl,-rpath,"$libdir"
    "$work/consumer"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
