#!/usr/bin/env bash
# Installs the Debian packages a step needs that are missing (apt-get, with
# sudo when not root). Sourced by the other scripts, which name their steps:
# `orvvl_setup demo` installs what the demo needs, `orvvl_setup dev asan`
# what those two need, `orvvl_setup` alone what every step needs. Safe to run
# on its own, with step names or without.
# shellcheck disable=SC2034  # the orvvl_packages_<step> lists are read by name
set -euo pipefail

# The packages of each step: orvvl_packages_<step>, read by name. A step that
# runs the test suite also gets the de_DE.UTF-8 locale (orvvl_test_steps).
orvvl_packages_demo=(g++ cmake ninja-build libtbb-dev)
# libcsv-dev and libfccp-dev: the CSV benchmarks' outside baselines; python3: the
# CSV reader's differential test against Python's csv module; doxygen: the
# docs.reference test; gdb: the debug-symbol test of the release archive;
# relacy-dev: the relaxed-memory models under test/relacy.
orvvl_packages_dev=("${orvvl_packages_demo[@]}" pkg-config libgtest-dev libbenchmark-dev libcsv-dev libfccp-dev
  libboost-dev clang locales python3 dpkg-dev lintian abigail-tools clang-tidy doxygen gdb relacy-dev)
orvvl_packages_release=("${orvvl_packages_demo[@]}" libgtest-dev libbenchmark-dev libcsv-dev libfccp-dev
  libboost-dev locales python3)
orvvl_packages_asan=("${orvvl_packages_demo[@]}" libgtest-dev locales python3)
# dpkg-dev: dpkg-source unpacks the oneTBB source that the instrumented build uses.
orvvl_packages_tsan=("${orvvl_packages_asan[@]}" dpkg-dev)
orvvl_packages_fuzz=("${orvvl_packages_demo[@]}" clang libclang-rt-14-dev)
orvvl_packages_coverage=("${orvvl_packages_asan[@]}" gcovr)
orvvl_packages_package=("${orvvl_packages_demo[@]}" pkg-config dpkg-dev lintian)
orvvl_packages_windows=(cmake ninja-build libtbb-dev dpkg-dev googletest g++-mingw-w64-x86-64-posix
  mingw-w64-tools wine wine64 unzip)
# pkg-config, lintian: the release archive's and the arm64 Debian packages' tests.
orvvl_packages_aarch64=(cmake ninja-build dpkg-dev googletest g++-aarch64-linux-gnu qemu-user pkg-config lintian)
# ccache: each mutant rebuilds only what its change touches, the rest comes
# from the cache; python3 applies the mutations.
orvvl_packages_mutate=("${orvvl_packages_demo[@]}" libgtest-dev python3 ccache)
orvvl_test_steps=(dev release asan tsan coverage aarch64)
# The steps are the lists above, so a new step is one more list.
mapfile -t orvvl_steps < <(compgen -A variable orvvl_packages_ | sed 's/^orvvl_packages_//')

# Every step's packages; scripts may add to it before calling orvvl_setup.
orvvl_packages=()
for orvvl_step in "${orvvl_steps[@]}"; do
  orvvl_list="orvvl_packages_${orvvl_step}[@]"
  orvvl_packages+=("${!orvvl_list}")
done
unset orvvl_step orvvl_list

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

# A locale whose decimal point is not "." for the number-formatting tests.
orvvl_setup_locale() {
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
}

# orvvl_setup [step...]: the packages of the named steps (all of them when
# none is named), the locale if one of them runs the test suite, and the
# build and test parallelism.
orvvl_setup() {
  local packages=() locale=0 step list
  if (($# == 0)); then
    packages=("${orvvl_packages[@]}")
    locale=1
  fi
  for step in "$@"; do
    list="orvvl_packages_${step}[@]"
    if ! declare -p "orvvl_packages_${step}" >/dev/null 2>&1; then
      echo "orvvl_setup: unknown step $step (known: ${orvvl_steps[*]})" >&2
      return 2
    fi
    packages+=("${!list}")
    if [[ " ${orvvl_test_steps[*]} " == *" $step "* ]]; then
      locale=1
    fi
  done
  # Each package once, in order.
  mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
  orvvl_install_packages "${packages[@]}"
  if ((locale)); then
    orvvl_setup_locale
  fi
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  orvvl_setup "$@"
fi
