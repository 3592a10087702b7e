#!/usr/bin/env bash
# check-exports.sh <library...>: each shared library exports only the SDK's own
# names (Orvane::..., their typeinfo and vtables). An ELF library must also
# hold no STB_GNU_UNIQUE symbol, which would keep glibc from unloading it. A
# DLL (PE file) is read through its export table, which nm cannot read.
set -euo pipefail

# The exported names of a DLL, one a line, as its export table lists them.
pe_exports() {
  local objdump
  objdump="$(command -v x86_64-w64-mingw32-objdump || command -v objdump)"
  "$objdump" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && NF == 0 { table = 0 }
    table { print $NF }'
}

status=0
for library in "$@"; do
  if [[ "$(head -c 2 "$library")" == MZ ]]; then
    names="$(pe_exports "$library")"
    foreign=$(c++filt <<<"$names" | grep -v 'Orvane::' || true)
    unique=""
  else
    names="$(nm -D --defined-only "$library")"
    foreign=$(nm -DC --defined-only "$library" | grep -v 'Orvane::' || true)
    unique=$(readelf -Ws "$library" | grep UNIQUE || true)
  fi
  count=$(grep -c . <<<"$names" || true)
  if ((count == 0)); then
    echo "$library: no exported symbol found; the check would prove nothing" >&2
    status=1
  fi
  if [[ -n "$foreign" ]]; then
    echo "$library exports names that are not the SDK's:" >&2
    echo "$foreign" >&2
    status=1
  fi
  if [[ -n "$unique" ]]; then
    echo "$library has STB_GNU_UNIQUE symbols" >&2
    status=1
  fi
  echo "$(basename "$library"): $count exported symbols, all the SDK's"
done
exit "$status"
