#!/usr/bin/env bash
# check-cpack.sh <consumer-build> <cmake>: the parent project of
# test/package/subproject, which builds the library with add_subdirectory,
# packages with its own CPack set-up only its own files. When it asks for the
# library's install rules (ORVVL_INSTALL=ON), its package holds the library
# too, with its licence in share/doc/OrvVlUtility/, but still nothing that only
# a Debian package may carry.
set -euo pipefail
work=$1 cmake=$2
cpack="$(dirname "$cmake")/cpack"

fail() {
  echo "$*" >&2
  exit 1
}

# Builds the parent's package and prints its files (not directories),
# relative to the archive's top folder.
package_files() {
  rm -rf "$work/_CPack_Packages" "$work"/*.tar.gz
  (cd "$work" && "$cpack" -G TGZ) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
  local archive
  archive=$(find "$work" -maxdepth 1 -name 'OrvVlSubprojectConsumer-*.tar.gz')
  [[ -f "$archive" ]] || fail "cpack wrote no package of the parent project: $(ls "$work")"
  tar -tzf "$archive" | grep -v '/$' | sed 's|^[^/]*/||' | LC_ALL=C sort
}

files=$(package_files)
[[ "$files" == bin/consumer ]] || fail "the parent's package holds more than its own file:"$'\n'"$files"

"$cmake" "$work" -DORVVL_INSTALL=ON >"$work/configure-install.log"
files=$(package_files)
grep -qx bin/consumer <<<"$files" || fail "the parent's own file is missing: $files"
grep -qx include/Utility/VLVersion.h <<<"$files" || fail "ORVVL_INSTALL=ON installs no headers: $files"
grep -qx share/doc/OrvVlUtility/LICENSE <<<"$files" || fail "ORVVL_INSTALL=ON installs no licence: $files"
debian=$(grep -E '(^|/)(lintian|changelog[^/]*|copyright)$|^share/(lintian|doc)/' <<<"$files" |
  grep -vx share/doc/OrvVlUtility/LICENSE || true)
[[ -z "$debian" ]] || fail "Debian-only files in the parent's package: $debian"
"$cmake" "$work" -DORVVL_INSTALL=OFF >"$work/configure-install.log"
echo "cpack: the parent project packages its own files"
