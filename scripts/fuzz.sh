#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan + UBSan) and
# runs each for a bounded time, starting from its seed corpus. A crash or a
# broken property fails the run; libFuzzer then leaves the input as
# crash-<hash> in build/fuzz/findings/<target>/ (turn it into a regular test).
#   ORVVL_FUZZ_SECONDS  time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup

seconds="${ORVVL_FUZZ_SECONDS:-60}"
root="$PWD"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for target in csv version trailing_zeros; do
  work="build/fuzz/findings/$target"
  mkdir -p "$work/corpus"
  echo "=== fuzz: $target (${seconds} s) ==="
  status=0
  (cd "$work" && "$root/build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len=4096 corpus "$root/fuzz/corpus/$target") >"$work/log.txt" 2>&1 || status=$?
  grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|SUMMARY|property violated|==[0-9]+==ERROR)' "$work/log.txt" || true
  if ((status != 0)); then
    tail -n 40 "$work/log.txt" >&2
    echo "fuzz: $target failed (exit $status); the input is in $work" >&2
    exit 1
  fi
done
