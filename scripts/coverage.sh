#!/usr/bin/env bash
# Builds the coverage configuration (GCC --coverage, Debug), runs the whole
# suite and writes an HTML report with line and branch coverage per file to
# build/coverage/report/index.html, then prints the totals per folder.
# A report, not a gate: no threshold, and a failing test still gets its report
# (the script then exits with the test run's status).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup coverage

build=build/coverage
report="$build/report"

cmake --preset coverage
cmake --build --preset coverage
# Counters of an earlier run would add up with this one.
find "$build" -name '*.gcda' -delete
status=0
ctest --preset coverage || status=$?

rm -rf "$report"
mkdir -p "$report"
# Branches that only exist for exception unwinding and those GCC proves
# unreachable are left out: they are compiler artefacts, not decisions of the code.
gcovr --root . --object-directory "$build" --exclude-directories "$build/CMakeFiles" \
  --filter 'src/' --filter 'companion/src/' --filter 'include/' --filter 'companion/include/' \
  --exclude-unreachable-branches --exclude-throw-branches \
  -j "$(nproc)" \
  --html-details "$report/index.html" \
  --json-summary-pretty --json-summary "$report/summary.json" \
  --print-summary

python3 - "$report/summary.json" <<'PY'
import json, os, sys
folders = {}
for f in json.load(open(sys.argv[1]))["files"]:
    total = folders.setdefault(os.path.dirname(f["filename"]), [0, 0, 0, 0])
    total[0] += f["line_covered"]; total[1] += f["line_total"]
    total[2] += f["branch_covered"]; total[3] += f["branch_total"]
def pct(covered, count):
    return f"{100.0 * covered / count:5.1f}%" if count else "    -"
print(f"{'folder':<36} {'lines':>16} {'branches':>16}")
for name in sorted(folders):
    lc, lt, bc, bt = folders[name]
    print(f"{name:<36} {pct(lc, lt)} {lc:4}/{lt:<4} {pct(bc, bt)} {bc:4}/{bt:<4}")
PY
echo "HTML report: $report/index.html"
exit "$status"
