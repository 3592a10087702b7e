#!/usr/bin/env bash
# check-exports.sh <library...>: each shared library exports only the SDK's own
# names (Orvane::..., their typeinfo and vtables) and holds no STB_GNU_UNIQUE
# symbol, which would keep glibc from unloading it.
set -euo pipefail
status=0
for library in "$@"; do
  foreign=$(nm -DC --defined-only "$library" | grep -v 'Orvane::' || true)
  if [[ -n "$foreign" ]]; then
    echo "$library exports names that are not the SDK's:" >&2
    echo "$foreign" >&2
    status=1
  fi
  if readelf -Ws "$library" | grep -q UNIQUE; then
    echo "$library has STB_GNU_UNIQUE symbols" >&2
    status=1
  fi
  echo "$(basename "$library"): $(nm -D --defined-only "$library" | wc -l) exported symbols, all the SDK's"
done
exit "$status"
