#!/usr/bin/env bash
# Runs clang-tidy 14 with the root .clang-tidy over every translation unit of
# the source tree in a build's compile_commands.json (default build/dev) and
# the project headers they include; fails on any warning.
#
#   scripts/tidy.sh [build-dir] [file-regex]
#
# ORVVL_TIDY_JOBS sets the parallel clang-tidy processes (default: all cores).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
only="${2:-}"
jobs="${ORVVL_TIDY_JOBS:-$(nproc)}"
tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"

work="$build/tidy"
rm -rf "$work"
mkdir -p "$work/logs"

# The database is GCC's: drop the flags clang does not know and -Werror (clang's
# own warnings still count, as findings), and keep the tree's own sources only
# (not the generated header checks under the build directory).
python3 - "$root" "$build/compile_commands.json" "$work/compile_commands.json" "$only" >"$work/files" <<'PY'
import json, re, shlex, sys
root, source, target, only = sys.argv[1:]
gcc_only = {"-fno-gnu-unique", "-fno-tree-loop-vectorize", "-Werror"}
folders = tuple(f"{root}/{d}/" for d in ("src", "companion", "include", "test", "bench", "fuzz", "examples"))
kept, files = [], []
for entry in json.load(open(source)):
    path = entry["file"]
    if not path.startswith(folders) or (only and not re.search(only, path)):
        continue
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    entry.pop("command", None)
    entry["arguments"] = [a for a in arguments if a not in gcc_only]
    kept.append(entry)
    if path not in files:
        files.append(path)
json.dump(kept, open(target, "w"), indent=1)
print("\n".join(files))
PY
count=$(wc -l <"$work/files")
echo "clang-tidy: $count translation units, $jobs jobs ($("$tidy" --version | grep -o 'version [0-9.]*'))"

start=$SECONDS
# The tree's own headers, anchored at its root (the .clang-tidy pattern is for
# editors and would match any folder of those names).
header_filter="^$root/(src|companion|include|test|bench|fuzz|examples)/"
export tidy work root header_filter
# One log per translation unit, so parallel output does not interleave.
# -Wno-unknown-warning-option: GCC-only -W flags of the build; the gtest typed-test
# macros pass no variadic argument, which clang's -Wpedantic reports (valid C++20).
xargs -P "$jobs" -I{} bash -c '
  log="$work/logs/$(printf "%s" "$1" | md5sum | cut -c1-16).log"
  "$tidy" -p "$work" --quiet --header-filter="$header_filter" \
    --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-Wno-gnu-zero-variadic-macro-arguments \
    "$1" >"$log" 2>&1 || echo "$1" >>"$work/failed"
' _ {} <"$work/files"
elapsed=$((SECONDS - start))

# Findings of a header appear once per including unit: list each once. A
# finding placed in a file outside the tree (a system header whose declaration
# an interposer in a test redefines) cannot carry a NOLINT: shown, not counted.
grep -hE '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$work"/logs/*.log | sort -u >"$work/all" || true
grep -v "^$root/" "$work/all" | sed 's/^/outside the tree, not counted: /' || true
grep "^$root/" "$work/all" | sed "s|^$root/||" >"$work/findings" || true
findings=$(wc -l <"$work/findings")
if ((findings > 0)) || [[ -s "$work/failed" ]]; then
  cat "$work/findings"
  if [[ -s "$work/failed" ]]; then
    echo "clang-tidy failed on:"
    sed 's/^/  /' "$work/failed"
  fi
  echo "clang-tidy: $findings findings in ${elapsed}s (full output: $work/logs/)"
  exit 1
fi
echo "clang-tidy: clean, $count translation units in ${elapsed}s"
