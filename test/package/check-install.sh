#!/usr/bin/env bash
# check-install.sh <prefix>: a plain `cmake --install` into <prefix> holds
# nothing that only a Debian package may carry: no lintian overrides, no
# Debian changelog and no copyright file that points to the licence texts of
# the system (/usr/share/common-licenses) instead of a file in the prefix; and
# it holds the licence, share/doc/OrvVlUtility/LICENSE.
set -euo pipefail
prefix=$1
[[ -d "$prefix/include/Utility" ]] || {
  echo "no installed headers in $prefix" >&2
  exit 1
}
# The licence, which every install carries.
[[ -f "$prefix/share/doc/OrvVlUtility/LICENSE" ]] || {
  echo "no licence in $prefix/share/doc/OrvVlUtility/" >&2
  exit 1
}
leftovers=$(
  cd "$prefix"
  find . -path '*/share/lintian*' -o -name 'changelog*' -o -name copyright
  grep -rl --binary-files=without-match /usr/share/common-licenses . || true
)
if [[ -n "$leftovers" ]]; then
  echo "Debian-only files in a plain install:" >&2
  echo "$leftovers" >&2
  exit 1
fi
echo "install: no Debian-only files in $prefix"
