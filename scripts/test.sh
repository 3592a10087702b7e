#!/usr/bin/env bash
# Builds and runs the whole test suite in the dev configuration and under the
# sanitizers, then runs every fuzz target for a bounded time, then
# cross-builds for Windows and runs the suite under Wine, then for Linux on
# 64-bit ARM and runs the suite under qemu-user, then breaks the library on
# purpose, one change at a time, and checks that the tests notice (mutate).
# Each step first installs the Debian packages it needs and is missing
# (scripts/setup.sh).
# Pass step names to run only those (e.g. scripts/test.sh dev). A step
# without a branch below is scripts/<step>.sh.
#
# Ends with a table of the steps, their results and times; the first step
# that fails ends the run (the table says which steps did not run) with a
# non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

steps=("$@")
if ((${#steps[@]} == 0)); then
  steps=(dev asan tsan fuzz windows aarch64 mutate)
fi
for step in "${steps[@]}"; do
  case "$step" in
    dev | asan | tsan) ;;
    *) [[ -f "scripts/$step.sh" ]] || {
      echo "test.sh: unknown step $step" >&2
      exit 2
    } ;;
  esac
done

run_step() {
  case "$1" in
    dev)
      echo "dev: configure, build and ctest with warnings as errors, the ABI and clang-tidy gates and the package tests; then the stress label on one CPU"
      orvvl_setup dev
      cmake --workflow --preset dev
      # The racy scenarios once more, three times each, all on one CPU: there
      # preemption, not parallelism, makes the interleavings.
      command -v taskset >/dev/null || {
        echo "taskset (util-linux) is missing" >&2
        exit 1
      }
      # The first CPU this process may use (0 unless a cpuset says otherwise).
      local cpu
      cpu="$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')"
      echo "=== stress: label stress on CPU $cpu, until-fail:3 ==="
      taskset -c "$cpu" ctest --preset stress
      ;;
    asan)
      echo "asan: configure, build and ctest under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer"
      orvvl_setup asan
      cmake --workflow --preset asan
      ;;
    tsan)
      echo "tsan: oneTBB built with ThreadSanitizer (cached), then configure, build and ctest under ThreadSanitizer"
      orvvl_setup tsan
      # The preset's configure takes the instrumented oneTBB from ORVVL_TSAN_TBB.
      ORVVL_TSAN_TBB="$(bash scripts/onetbb-tsan.sh | tail -n 1)"
      export ORVVL_TSAN_TBB
      cmake --workflow --preset tsan
      ;;
    *)
      bash "scripts/$1.sh"
      ;;
  esac
}

results=()
failed=""
for step in "${steps[@]}"; do
  if [[ -n "$failed" ]]; then
    results+=("$step|not run|")
    continue
  fi
  echo "=== workflow: $step ==="
  start=$SECONDS
  set +e
  (
    set -e
    run_step "$step"
  )
  status=$?
  set -e
  took=$((SECONDS - start))
  if ((status == 0)); then
    results+=("$step|passed|$took")
  else
    results+=("$step|FAILED (exit $status)|$took")
    failed="$step"
  fi
done

echo "=== steps ==="
total=0
printf '%-10s %-18s %8s\n' step result time
for entry in "${results[@]}"; do
  IFS='|' read -r step result took <<<"$entry"
  time_text=""
  if [[ -n "$took" ]]; then
    total=$((total + took))
    time_text="$(printf '%d:%02d' $((took / 60)) $((took % 60)))"
  fi
  printf '%-10s %-18s %8s\n' "$step" "$result" "$time_text"
done
printf '%-10s %-18s %8s\n' total "" "$(printf '%d:%02d' $((total / 60)) $((total % 60)))"
if [[ -n "$failed" ]]; then
  echo "=== workflow failed: $failed ===" >&2
  exit 1
fi
echo "=== all workflows passed: ${steps[*]} ==="
