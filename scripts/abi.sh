#!/usr/bin/env bash
# ABI baseline of the three shared libraries, with libabigail.
#
#   scripts/abi.sh check <library.so>...   compare built libraries with abi/<name>.abi
#   scripts/abi.sh baseline [git-ref]      rewrite abi/*.abi from a build of git-ref
#                                          (default HEAD), e.g. after a major version bump
#
# Only the public headers count: each library is read with its header folder,
# so the types behind the owning pointers (and the standard library's) are
# private and may change freely. `check` fails on any change other than added
# functions or variables (a removed or changed symbol, a changed layout or
# vtable of an exported type, a new SONAME) and prints the additions it accepts.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

headers_of() {
  case "$1" in
    OrvVlUtility) echo "$root/include/Utility" ;;
    OrvVlCommon) echo "$root/companion/include/Common" ;;
    OrvVlDevTools) echo "$root/companion/include/DevTools" ;;
    *) echo "abi.sh: no baseline for library '$1'" >&2; return 1 ;;
  esac
}

# libOrvVlUtility.so.1.0.0 -> OrvVlUtility
library_name() {
  local file
  file="$(basename "$1")"
  file="${file#lib}"
  echo "${file%%.so*}"
}

check() {
  local failed=0 library name headers baseline status current scratch report
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' RETURN
  for library in "$@"; do
    name="$(library_name "$library")"
    headers="$(headers_of "$name")"
    baseline="$root/abi/$name.abi"
    echo "--- $name: $library against abi/$name.abi"
    if [[ ! -f "$baseline" ]]; then
      echo "FAIL: missing baseline abi/$name.abi (scripts/abi.sh baseline)"
      failed=1
      continue
    fi
    # Both sides as abidw writes them: libabigail 2.2 mis-reports fully
    # filtered changes behind a private type when an abixml file is compared
    # with an ELF file directly.
    current="$scratch/$name.abi"
    abidw --no-corpus-path --short-locs --headers-dir "$headers" --out-file "$current" "$library"
    # Pass 1, additions left out: any report at all is an incompatible change.
    status=0
    report="$(abidiff --no-added-syms --hd1 "$headers" --hd2 "$headers" "$baseline" "$current")" || status=$?
    if ((status != 0)); then
      echo "$report"
      echo "FAIL: $name changed its ABI (abidiff status $status)"
      failed=1
      continue
    fi
    # Pass 2: what was added since the baseline (compatible, shown for the record).
    status=0
    abidiff --hd1 "$headers" --hd2 "$headers" "$baseline" "$current" || status=$?
    if ((status == 0)); then
      echo "ok: $name is identical to its baseline"
    elif ((status == 4)); then
      echo "ok: $name only adds to its baseline (compatible)"
    else
      echo "FAIL: abidiff status $status"
      failed=1
    fi
  done
  return "$failed"
}

baseline() {
  local ref="${1:-HEAD}" work
  work="$root/build/abi-baseline"
  rm -rf "$work"
  mkdir -p "$work/source"
  git -C "$root" archive "$ref" | tar -x -C "$work/source"
  cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DORVVL_BUILD_TESTS=OFF -DORVVL_BUILD_BENCHMARKS=OFF -DORVVL_BUILD_EXAMPLES=OFF \
    -DORVVL_INSTALL=OFF >/dev/null
  cmake --build "$work/build" --target OrvVlUtility OrvVlCommon OrvVlDevTools >/dev/null
  local library name headers
  for library in "$work/build/src/libOrvVlUtility.so" \
    "$work/build/companion/libOrvVlCommon.so" "$work/build/companion/libOrvVlDevTools.so"; do
    name="$(library_name "$library")"
    # The headers of the built tree, so that the recorded locations match them.
    headers="$(headers_of "$name")"
    headers="$work/source/${headers#"$root"/}"
    abidw --no-corpus-path --short-locs --headers-dir "$headers" --out-file "$root/abi/$name.abi" "$library"
    echo "wrote abi/$name.abi from $ref"
  done
  rm -rf "$work"
}

command="${1:-}"
shift || true
case "$command" in
  check) check "$@" ;;
  baseline) baseline "$@" ;;
  *) echo "usage: scripts/abi.sh check <library.so>... | baseline [git-ref]" >&2; exit 2 ;;
esac
