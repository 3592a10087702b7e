#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan + UBSan) and
# fuzzes them, starting from the seed corpora in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [targets...]         bounded run, as in CI: each target for
#                                        ORVVL_FUZZ_SECONDS (default 60), one job
#   scripts/fuzz.sh long [targets...]    long run: each target in turn for
#                                        ORVVL_FUZZ_SECONDS (default 600) with
#                                        ORVVL_FUZZ_JOBS parallel jobs (default 3)
#                                        sharing one corpus; prints executions,
#                                        coverage and findings per target
#   scripts/fuzz.sh merge [targets...]   adds to fuzz/corpus/<target>/ the
#                                        smallest set of inputs found by earlier
#                                        runs that reaches coverage the seeds
#                                        do not (libFuzzer -merge=1)
#
# Targets: csv version trailing_zeros solid_body vlstring csv_reader
# csv_reader_compat (default: all).
# A crash or a broken property fails the run; libFuzzer leaves the input as
# crash-<hash> in build/fuzz/findings/<target>/ (bounded run) or
# build/fuzz/long/<target>/ (long run). Each finding becomes a file in the
# target's seed corpus, which the replay test fuzz.<target>.corpus of every
# gcc build runs, together with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
orvvl_setup fuzz

all_targets=(csv version trailing_zeros solid_body vlstring csv_reader csv_reader_compat csv_reader_tolerant)
mode=ci
if [[ "${1:-}" == long || "${1:-}" == merge ]]; then
  mode="$1"
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=("${all_targets[@]}")
fi
for target in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $target "* ]] || {
    echo "fuzz: unknown target $target (known: ${all_targets[*]})" >&2
    exit 2
  }
done

root="$PWD"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
fuzzer() { echo "$root/build/fuzz/fuzz/fuzz_$1"; }

# Executions and coverage of a finished long run, from the jobs' logs and
# one pass over the corpus they grew.
summarise_long() {
  local target="$1" work="$2"
  local executions coverage findings
  executions="$(cat "$work"/fuzz-*.log 2>/dev/null |
    sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')"
  coverage="$(cd "$work" && "$(fuzzer "$target")" -runs=0 -max_len=4096 corpus 2>&1 |
    sed -n 's/.*DONE *\(cov: [0-9]* ft: [0-9]* corp: [^ ]*\).*/\1/p' | tail -n 1)"
  findings="$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
  echo "fuzz long: $target: $executions executions, $coverage, $findings findings"
  ((findings == 0))
}

case "$mode" in
  ci)
    seconds="${ORVVL_FUZZ_SECONDS:-60}"
    echo "fuzz: ${#targets[@]} targets, ${seconds} s each: ${targets[*]}"
    for target in "${targets[@]}"; do
      work="build/fuzz/findings/$target"
      mkdir -p "$work/corpus"
      status=0
      (cd "$work" && "$(fuzzer "$target")" -max_total_time="$seconds" -print_final_stats=1 \
        -max_len=4096 corpus "$root/fuzz/corpus/$target") >"$work/log.txt" 2>&1 || status=$?
      # One line a target: its executions and the coverage it reached.
      executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -n 1)"
      coverage="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log.txt" | tail -n 1 || true)"
      echo "fuzz: $target: ${executions:-?} executions in $seconds s${coverage:+ ($coverage)}"
      if ((status != 0)); then
        grep -E '^(SUMMARY|property violated|==[0-9]+==ERROR)' "$work/log.txt" >&2 || true
        tail -n 40 "$work/log.txt" >&2
        echo "fuzz: $target failed (exit $status); the input is in $work" >&2
        exit 1
      fi
    done
    ;;
  long)
    seconds="${ORVVL_FUZZ_SECONDS:-600}"
    jobs="${ORVVL_FUZZ_JOBS:-3}"
    failed=0
    for target in "${targets[@]}"; do
      work="build/fuzz/long/$target"
      mkdir -p "$work/corpus"
      rm -f "$work"/fuzz-*.log
      echo "=== fuzz long: $target (${seconds} s, $jobs jobs) ==="
      # Each job runs for the whole time; they share (and reload) the corpus.
      (cd "$work" && "$(fuzzer "$target")" -max_total_time="$seconds" -print_final_stats=1 \
        -max_len=4096 -jobs="$jobs" -workers="$jobs" -reload=30 \
        corpus "$root/fuzz/corpus/$target") >"$work/log.txt" 2>&1 || true
      summarise_long "$target" "$work" || failed=1
    done
    if ((failed != 0)); then
      echo "fuzz long: findings are in build/fuzz/long/<target>/ (crash-*, leak-*, timeout-*)" >&2
      exit 1
    fi
    ;;
  merge)
    for target in "${targets[@]}"; do
      found=()
      for dir in "build/fuzz/long/$target/corpus" "build/fuzz/findings/$target/corpus"; do
        if [[ -d "$dir" ]]; then
          found+=("$dir")
        fi
      done
      if ((${#found[@]} == 0)); then
        echo "fuzz merge: $target: nothing found yet"
        continue
      fi
      before="$(find "fuzz/corpus/$target" -type f | wc -l)"
      "$(fuzzer "$target")" -merge=1 -max_len=4096 "fuzz/corpus/$target" "${found[@]}" \
        >"build/fuzz/merge-$target.log" 2>&1 || {
        tail -n 20 "build/fuzz/merge-$target.log" >&2
        exit 1
      }
      after="$(find "fuzz/corpus/$target" -type f | wc -l)"
      echo "fuzz merge: $target: $((after - before)) inputs added to fuzz/corpus/$target ($after in all)"
    done
    ;;
esac
