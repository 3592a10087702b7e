#!/usr/bin/env bash
# check-windows-zip.sh <zip> <consumer-source> <toolchain> <work-dir> <wine>
#
# The Windows package as a user meets it: unpacked into an empty folder, it
# holds the DLLs, each with its version resource, orvvl-csv.exe, the DLLs they
# load (on the C run-time msvcrt.dll, not the Universal CRT), the import
# libraries, the headers, the CMake package and the licences with oneTBB's
# third-party notices. The
# outside consumer is built against the unpacked folder alone (with the
# toolchain file, and no oneTBB or other dependency prefix in sight) and runs
# under Wine in a new Wine prefix with nothing but the package's bin/ on
# WINEPATH, so a DLL the package lacks fails the run.
set -euo pipefail
zip=$1 consumer=$2 toolchain=$3 work=$4 wine=$5
wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver)"
objdump="$(command -v x86_64-w64-mingw32-objdump)"

fail() {
  echo "$*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/unpacked" "$work/no-deps"
unzip -q "$zip" -d "$work/unpacked"
top="$work/unpacked/$(basename "$zip" .zip)"
[[ -d "$top" ]] || fail "the archive has no top folder $(basename "$zip" .zip)"
version=$(sed -n 's/^#define ORVVL_UTILITY_VERSION_STRING "\(.*\)"$/\1/p' "$top/include/Utility/VLVersion.h")
[[ -n "$version" && "$zip" == *"-$version-win64.zip" ]] || fail "package version '$version' and name $zip disagree"

own=(OrvVlUtility OrvVlCommon OrvVlDevTools)
expected=(
  LICENSE share/doc/OrvVlUtility/LICENSE licenses/README.txt licenses/oneTBB-LICENSE.txt
  licenses/oneTBB-third-party-programs.txt licenses/GPL-3.txt bin/orvvl-csv.exe bin/libtbb12.dll bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll
  include/Utility/VLVersion.h include/Utility/Threading/VLThread.h include/Common/VLString.h
  include/DevTools/VLLog.h include/SolidModeling/VLSolidBody.h
  lib/cmake/OrvVlUtility/OrvVlUtilityConfig.cmake lib/cmake/OrvVlUtility/OrvVlUtilityConfigVersion.cmake
  lib/cmake/OrvVlUtility/OrvVlUtilityTargets.cmake lib/cmake/OrvVlUtility/OrvVlUtilityTargets-release.cmake
)
for lib in "${own[@]}"; do
  expected+=("bin/lib$lib.dll" "lib/lib$lib.dll.a")
done
for file in "${expected[@]}"; do
  [[ -f "$top/$file" ]] || fail "the package lacks $file"
done
[[ ! -e "$top/share/lintian" && "$(cd "$top/share" && find . ! -type d)" == ./doc/OrvVlUtility/LICENSE ]] ||
  fail "the package holds Debian files"
grep -q 'Instrumentation and Tracing Technology' "$top/licenses/oneTBB-third-party-programs.txt" ||
  fail "oneTBB's third-party notices lack ITT notify's terms"
grep -qs 'GCC RUNTIME LIBRARY EXCEPTION' "$top"/licenses/*.copyright ||
  fail "no licence in licenses/ carries the GCC Runtime Library Exception"
grep -qs 'winpthreads' "$top"/licenses/*.copyright || fail "no licence in licenses/ covers winpthreads"

# Every DLL that a shipped DLL or program imports is shipped too, or is
# Windows' own. The C run-time is msvcrt.dll, which every Windows has: no
# file imports the Universal CRT (ucrtbase.dll, api-ms-win-crt-*).
for dll in "$top"/bin/*.dll "$top"/bin/*.exe; do
  imports=$("$objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p')
  grep -q -x -i msvcrt.dll <<<"$imports" || fail "$(basename "$dll") does not import msvcrt.dll"
  while read -r imported; do
    case "${imported,,}" in
      ucrtbase.dll | api-ms-win-crt-*) fail "$(basename "$dll") imports the Universal CRT ($imported)" ;;
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ws2_32.dll | ntdll.dll | api-ms-win-*) ;;
      *) [[ -f "$top/bin/$imported" ]] || fail "$(basename "$dll") imports $imported, which the package lacks" ;;
    esac
  done <<<"$imports"
done

# The version resource: a .rsrc section whose strings name the version.
for lib in "${own[@]}"; do
  dll="$top/bin/lib$lib.dll"
  sections=$("$objdump" -h "$dll")
  grep -q ' \.rsrc ' <<<"$sections" || fail "lib$lib.dll has no resource section"
  for key in FileVersion ProductVersion; do
    value=$(strings -el "$dll" | grep -A1 -x "$key" | sed -n 2p)
    [[ "$value" == "$version" ]] || fail "lib$lib.dll: $key is '$value', expected $version"
  done
done

# The consumer, built against the unpacked folder only.
"$(command -v cmake)" -S "$consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVVL_WINDOWS_DEPS="$work/no-deps" \
  -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON -DOrvVlUtility_DIR="$top/lib/cmake/OrvVlUtility" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

# A new Wine prefix; its helper processes get files, not this script's
# output, and are stopped at the end.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEPATH="$top/bin"
stop_wine() { "$wineserver" -k </dev/null >/dev/null 2>&1 || true; }
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
timeout 300 "$wine" wineboot --init </dev/null >"$work/wineboot.log" 2>&1 || fail "wineboot failed: $(cat "$work/wineboot.log")"
timeout 120 "$wineserver" -w </dev/null >/dev/null 2>&1 || true
status=0
timeout 120 "$wine" "$work/consumer/consumer.exe" </dev/null >"$work/run.log" 2>&1 || status=$?
cat "$work/run.log"
((status == 0)) || fail "the consumer exited with $status"
grep -q "consumer: ok" "$work/run.log" || fail "the consumer did not report success"
printf 'a,b\r\n1,"x,y"\r\n2,z\r\n' >"$work/sample.csv"
counted=$(timeout 120 "$wine" "$top/bin/orvvl-csv.exe" count "$work/sample.csv" </dev/null 2>"$work/csv.log" | tr -d '\r')
[[ "$counted" == "records 3 fields 6" ]] || fail "orvvl-csv.exe count: '$counted' $(cat "$work/csv.log")"
echo "windows package: ok ($(basename "$zip"))"
