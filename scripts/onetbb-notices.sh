#!/usr/bin/env bash
# Completes a oneTBB prefix built from source with the licence and the
# third-party notices, which oneTBB's install rules leave out and the
# packages ship: copies them from the tree that scripts/fetch-onetbb.sh
# unpacks into PREFIX/share/doc/TBB when either is missing. Prints nothing
# on stdout.
#
#   bash scripts/onetbb-notices.sh PREFIX
set -euo pipefail
prefix="$1"
if [[ ! -f "$prefix/share/doc/TBB/LICENSE.txt" || ! -f "$prefix/share/doc/TBB/third-party-programs.txt" ]]; then
  onetbb_source="$(bash scripts/fetch-onetbb.sh | tail -n 1)"
  for file in LICENSE.txt third-party-programs.txt; do
    install -D -m 644 "$onetbb_source/$file" "$prefix/share/doc/TBB/$file"
  done
fi
