#!/usr/bin/env bash
# check-archive.sh <tarball> <consumer-source> <work-dir> <cmake> <c++> [<toolchain> <emulator...>]
#
# The Linux release archive as a user meets it: unpacked into an empty folder,
# it holds the stripped libraries (each with a .gnu_debuglink), oneTBB's
# libtbb.so.12 beside them, the headers, the relocatable CMake package and
# pkg-config file, orvvl-csv, the licences and no Debian file. The outside
# consumer is built against that folder alone (through CMake, and through
# pkg-config with -std=c++17) and run, then orvvl-csv counts a small file;
# both must load every library from the folder. With a toolchain file (a
# cross build) the consumer is cross-built, with no oneTBB prefix in sight,
# and the programs run under the emulator.
set -euo pipefail
tarball=$1 consumer=$2 work=$3 cmake=$4 cxx=$5
toolchain=${6:-}
emulator=("${@:7}")
readelf=readelf  # reads the ELF files of every architecture

fail() {
  echo "$*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/unpacked" "$work/no-deps"
tar -xzf "$tarball" -C "$work/unpacked"
name=$(basename "$tarball" .tar.gz)
top="$work/unpacked/$name"
[[ -d "$top" ]] || fail "the archive has no top folder $name"
version=$(sed -n 's/^#define ORVVL_UTILITY_VERSION_STRING "\(.*\)"$/\1/p' "$top/include/Utility/VLVersion.h")
[[ -n "$version" && "$name" == OrvVlUtility-"$version"-linux-* ]] || fail "package version '$version' and name $name disagree"
major=${version%%.*}

own=(OrvVlUtility OrvVlCommon OrvVlDevTools)
expected=(
  LICENSE share/doc/OrvVlUtility/LICENSE licenses/README.txt licenses/oneTBB-LICENSE.txt
  licenses/oneTBB-third-party-programs.txt lib/libtbb.so.12 bin/orvvl-csv share/man/man1/orvvl-csv.1.gz
  include/Utility/VLVersion.h include/Utility/Threading/VLThread.h include/Common/VLString.h
  include/DevTools/VLLog.h include/SolidModeling/VLSolidBody.h lib/pkgconfig/OrvVlUtility.pc
  lib/cmake/OrvVlUtility/OrvVlUtilityConfig.cmake lib/cmake/OrvVlUtility/OrvVlUtilityConfigVersion.cmake
  lib/cmake/OrvVlUtility/OrvVlUtilityTargets.cmake lib/cmake/OrvVlUtility/OrvVlUtilityTargets-release.cmake
)
for lib in "${own[@]}"; do
  expected+=("lib/lib$lib.so.$version" "lib/lib$lib.so.$major" "lib/lib$lib.so")
done
for file in "${expected[@]}"; do
  [[ -e "$top/$file" ]] || fail "the package lacks $file"
done
debian=$(cd "$top" && find . -path '*/share/lintian*' -o -name 'changelog*' -o -name copyright)
[[ -z "$debian" ]] || fail "the package holds Debian files: $debian"
grep -q 'Instrumentation and Tracing Technology' "$top/licenses/oneTBB-third-party-programs.txt" ||
  fail "oneTBB's third-party notices lack ITT notify's terms"

# Stripped, each linked to its debug file, and each finding its libraries
# from where it lies.
for file in "${own[@]/#/lib/lib}" bin/orvvl-csv; do
  [[ "$file" == lib/* ]] && file="$file.so.$version"
  sections=$("$readelf" -S -W "$top/$file")
  ! grep -q -E ' \.(symtab|debug_info) ' <<<"$sections" || fail "$file is not stripped"
  grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$file has no .gnu_debuglink"
  runpath=$("$readelf" -d "$top/$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$file" in
    bin/*) [[ "$runpath" == '$ORIGIN/../lib' ]] || fail "$file: run path '$runpath'" ;;
    *) [[ "$runpath" == '$ORIGIN' ]] || fail "$file: run path '$runpath'" ;;
  esac
done

# Runs a program of the package or the consumer, natively or emulated.
run() {
  if ((${#emulator[@]} > 0)); then
    "${emulator[@]}" "$@"
  else
    "$@"
  fi
}

# The consumer through the CMake package, the folder alone: TBB's package
# is out of reach, and a cross build's oneTBB prefix is an empty folder.
configure=("$cmake" -S "$consumer" -B "$work/cmake-consumer" -G Ninja
  -DOrvVlUtility_DIR="$top/lib/cmake/OrvVlUtility" -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON)
if [[ -n "$toolchain" ]]; then
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVVL_AARCH64_DEPS="$work/no-deps")
else
  configure+=(-DCMAKE_CXX_COMPILER="$cxx")
fi
"${configure[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
"$cmake" --build "$work/cmake-consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
run "$work/cmake-consumer/consumer" | tee "$work/cmake-run.log"
grep -q 'consumer: ok' "$work/cmake-run.log" || fail "the CMake consumer did not report success"

# The consumer through the pkg-config file, which finds the unpacked folder.
export PKG_CONFIG_LIBDIR="$top/lib/pkgconfig"
unset PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir OrvVlUtility)
[[ $(realpath "$libdir") == $(realpath "$top/lib") ]] || fail "pkg-config libdir: $libdir"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$consumer/main.cpp" -o "$work/pkg-config-consumer" \
  $(pkg-config --cflags --libs OrvVlUtility) -Wl,-rpath,"$libdir" >"$work/pkg-config.log" 2>&1 ||
  { cat "$work/pkg-config.log" >&2; exit 1; }
run "$work/pkg-config-consumer" | tee "$work/pkg-config-run.log"
grep -q 'consumer: ok' "$work/pkg-config-run.log" || fail "the pkg-config consumer did not report success"

# The bundled oneTBB is the one loaded (natively the system has its own).
if ((${#emulator[@]} == 0)); then
  loaded=$(ldd "$work/cmake-consumer/consumer" | sed -n 's/^\s*libtbb\.so\.12 => \(\S*\).*/\1/p')
  [[ $(realpath "$loaded") == $(realpath "$top/lib/libtbb.so.12") ]] || fail "the consumer loads libtbb.so.12 from '$loaded'"
fi

printf 'a,b\n1,"x,y"\n2,z\n' >"$work/sample.csv"
counted=$(run "$top/bin/orvvl-csv" count "$work/sample.csv")
[[ "$counted" == "records 3 fields 6" ]] || fail "orvvl-csv count: '$counted'"
echo "archive: ok ($name)"
