#!/usr/bin/env bash
# check-debug-symbols.sh <package> <debug-package> <work-dir> <nm> <addr2line>
#
# A crash report read with the separate debug symbols: the release package
# (a .tar.gz or a Windows .zip) is unpacked into an empty folder; each of its
# own binaries is stripped and its debug file is in the debug package (for
# ELF files with the same build ID). An address inside one of
# libOrvVlUtility's internal functions (a local symbol, which the stripped
# library's export table does not name) resolves neither to its name nor to a
# source line from the stripped library alone; with the debug package unpacked over the folder,
# addr2line and gdb (when installed) find the function's name through the
# library's .gnu_debuglink, and addr2line its source line.
set -euo pipefail
package=$(realpath "$1") debug_package=$(realpath "$2") work=$3 nm=$4 addr2line=$5

fail() {
  echo "$*" >&2
  exit 1
}

unpack() { (cd "$work/unpacked" && cmake -E tar xf "$1"); }
rm -rf "$work"
mkdir -p "$work/unpacked"
unpack "$package"
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[[ -d "$top" ]] || fail "no top folder in $package"

version=$(sed -n 's/^#define ORVVL_UTILITY_VERSION_STRING "\(.*\)"$/\1/p' "$top/include/Utility/VLVersion.h")
if [[ "$package" == *.zip ]]; then
  binaries=(bin/libOrvVlUtility.dll bin/libOrvVlCommon.dll bin/libOrvVlDevTools.dll bin/orvvl-csv.exe)
else
  binaries=(lib/libOrvVlUtility.so."$version" lib/libOrvVlCommon.so."$version"
    lib/libOrvVlDevTools.so."$version" bin/orvvl-csv)
fi
library="$top/${binaries[0]}"

# An internal function of the library, from the debug file's symbol table:
# a local text symbol in the library's namespace. The address is one byte in
# when the symbol's size says the function is longer (a PE symbol table
# gives no sizes).
resolve() { "$addr2line" -f -C -e "$library" "$1"; }
pick_function() {
  local address size symbol
  while read -r address size symbol; do
    # A clone (".part", ".cold", ".constprop") carries the name of the
    # function it was split from in the debug information, not its own.
    if [[ "$(c++filt "$symbol")" == Orvane::* && "$symbol" != *.* ]]; then
      if [[ "$size" != - ]] && ((16#$size > 1)); then
        printf '0x%x %s\n' $((16#$address + 1)) "$(c++filt "$symbol")"
      else
        echo "0x$address $(c++filt "$symbol")"
      fi
      return
    fi
  done < <("$nm" -S --defined-only "$1" | awk '$(NF - 1) == "t" { print $1, (NF == 4 ? $2 : "-"), $NF }')
}

# Stripped: no symbol table.
[[ -z "$("$nm" "$library" 2>/dev/null)" ]] || fail "${binaries[0]} is not stripped"

unpack "$debug_package"
for binary in "${binaries[@]}"; do
  debug="$top/$(dirname "$binary")/.debug/$(basename "$binary").debug"
  [[ -f "$debug" ]] || fail "the debug package lacks $(dirname "$binary")/.debug/$(basename "$binary").debug"
  if [[ "$package" != *.zip ]]; then
    id_of() { readelf -n "$1" 2>/dev/null | sed -n 's/.*Build ID: //p'; }
    [[ -n "$(id_of "$top/$binary")" && "$(id_of "$top/$binary")" == "$(id_of "$debug")" ]] ||
      fail "$binary and its debug file have different build IDs"
  fi
done

read -r address expected < <(pick_function "$top/$(dirname "${binaries[0]}")/.debug/$(basename "${binaries[0]}").debug")
[[ -n "${address:-}" ]] || fail "no internal function of the library in its debug file"
echo "address $address: $expected"

# Without the debug files the address has no source line, and at most the
# name of an exported function before it.
mv "$top/$(dirname "${binaries[0]}")/.debug" "$work/debug-aside"
mapfile -t stripped < <(resolve "$address")
mv "$work/debug-aside" "$top/$(dirname "${binaries[0]}")/.debug"
echo "without the debug files: ${stripped[*]}"
[[ "${stripped[0]}" != "$expected" && "${stripped[1]}" == '??:'* ]] ||
  fail "the stripped library alone resolves $address to '${stripped[*]}'"

mapfile -t found < <(resolve "$address")
echo "addr2line: ${found[*]}"
# (addr2line may give the name that the debug information records, without
# its scope and parameters, where the symbol table has no size for it.)
[[ "${found[0]}" == "$expected" || "$expected" == *"::${found[0]}("* ]] || fail "addr2line resolves $address to '${found[0]}', expected '$expected'"
[[ "${found[1]}" != '??:'* && "${found[1]}" == *:[0-9]* ]] || fail "addr2line finds no source line: ${found[1]}"

if command -v gdb >/dev/null; then
  info=$(gdb -nx -batch -ex "info symbol $address" "$library" 2>&1 | tail -n 1)
  echo "gdb: $info"
  [[ "$info" == "$expected in section .text"* || "$info" == "$expected + "[0-9]*" in section .text"* ]] || fail "gdb resolves $address to '$info'"
fi
echo "debug symbols: ok ($(basename "$debug_package"))"
