#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing (apt-get, with
# sudo when not root). Sourced by the other scripts; safe to run on its own.
set -euo pipefail

orvvl_packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libbenchmark-dev libtbb-dev
  libcsv-dev libfccp-dev libboost-dev
  clang libclang-rt-14-dev locales
  dpkg-dev lintian abigail-tools clang-tidy gcovr
)

# Installs the named Debian packages that are missing. Waits (bounded) for
# another apt or dpkg to release its lock instead of failing at once.
orvvl_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} > 0)) || return 0
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
  fi
  echo "Installing missing packages: ${missing[*]}"
  local wait=(-o DPkg::Lock::Timeout=600)
  "${sudo[@]}" apt-get "${wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

orvvl_setup() {
  orvvl_install_packages "${orvvl_packages[@]}"
  # A locale whose decimal point is not "." for the number-formatting tests.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
      sudo=(sudo)
    fi
    if [[ -f /etc/locale.gen ]]; then
      "${sudo[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
      "${sudo[@]}" locale-gen >/dev/null || echo "warning: could not generate de_DE.UTF-8" >&2
    fi
  fi
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  orvvl_setup
fi
