#!/usr/bin/env bash
# check-lintian.sh <package-dir>: lintian finds no error and no warning in
# the .deb packages there (informational tags are printed, not counted).
# Exits with 77 (skipped) when lintian is not installed.
set -euo pipefail
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed"
  exit 77
fi
report=$(lintian --display-info "$1"/*.deb 2>&1 | grep -v '^running with root privileges' || true)
echo "$report"
if grep -q -E '^[EW]: ' <<<"$report"; then
  echo "lintian reports errors or warnings" >&2
  exit 1
fi
echo "lintian: no errors or warnings"
