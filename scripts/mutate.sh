#!/usr/bin/env bash
# Breaks the library on purpose, one small change at a time, and checks that
# the tests meant to notice each change fail. Each mutation is applied to a
# scratch copy of the tree (build/mutate/src), only the named targets are
# rebuilt (build/mutate/build, through ccache when it is installed) and only
# the named tests run. Prints a line per mutation, `caught` or `SURVIVED`
# (or `ERROR` when its text no longer matches the source exactly once, or the
# mutant does not compile), then `mutations: N, caught M`; exits 1 unless
# every mutation was caught.
#
#   scripts/mutate.sh            every mutation
#   scripts/mutate.sh NAME...    only those
#
# Environment: ORVVL_MUTATE_DIR (default build/mutate), ORVVL_MUTATE_JOBS
# (build and test parallelism, default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source scripts/setup.sh
orvvl_setup mutate

# One mutation a line, fields separated by " @@ ":
#   name @@ file @@ exact text @@ replacement @@ build targets @@ ctest regex
# The text must occur exactly once in the file; "\n" in the text and the
# replacement stands for a line break. To follow a change of the source,
# edit the file, the text or the regex of the entry alone.
read -r -d '' table <<'EOF' || true
drain-one-short @@ src/Threading/VLTaskQueue.cpp @@ return queue->finished >= target; @@ return queue->finished + 1 >= target; @@ VLLifecycleTest VLTaskQueueTest @@ ^VLTaskQueueDrain\.|^VLTaskQueueFuture\.DrainWaitsForQueuedCallables$
done-before-deleted @@ src/Threading/VLTaskQueue.cpp @@   finishEntry(queue, lock, entry, generation);\n} @@   std::unique_ptr<VLIThreadWorker> late = std::move(entry.worker);\n  finishEntry(queue, lock, entry, generation);\n  lock.unlock();\n  late.reset();\n  lock.lock();\n} @@ VLLifecycleTest @@ ^VLTaskQueueDrain\.WaitEndsOnlyAfterTheLastWorkerIsDeleted$
closed-queue-accepts @@ src/Threading/VLTaskQueue.cpp @@ throw std::logic_error("executeTaskLater: the library is being unloaded"); @@ return; @@ VLTaskQueueClosedTest @@ ^VLTaskQueueClosedDeathTest\.
type-module-unpinned @@ src/Threading/VLTaskQueue.cpp @@ {detail::virtualFunction(object, detail::kFirstFunctionSlot),\n                                detail::virtualFunction(object, detail::kDeletingDestructorSlot), @@ {nullptr,\n                                nullptr, @@ VLTaskQueueTypePinTest @@ ^VLTaskQueueTypePin\.
reduce-ignores-grain @@ include/Utility/Threading/VLParallelWorker.h @@ const std::size_t size = grain == 0 ? defaultReduceGrain(end - first) : grain; @@ const std::size_t size = 1; @@ VLParallelWorkerTest @@ ^VLParallelWorkerParallelReduce\.
for-ignores-grain @@ src/Threading/VLParallelWorker.cpp @@ tbb::blocked_range<std::size_t>(first, end, std::max<std::size_t>(grain, 1)) @@ tbb::blocked_range<std::size_t>(first, end, 1) @@ VLParallelWorkerTest @@ ^VLParallelWorkerParallelFor\.RangeNoLongerThanTheGrainRunsAsOneChunk$
cancel-takes-no-lock @@ src/Threading/VLIncrementalTask.cpp @@ void VLIncrementalTask::cancel() {\n  WaitingCaller waiting(m_state->arrivals, m_state->admitted);\n  const State::Holding holding(*this); @@ void VLIncrementalTask::cancel() {\n  WaitingCaller waiting(m_state->arrivals, m_state->admitted);\n  const struct {\n    bool holds() const { return true; }\n  } holding{}; @@ VLIncrementalTaskTest @@ ^VLIncrementalTaskTest\.CancelWaitsForTheIncrementInProgress$
csv-delimiter-dropped-at-boundary @@ src/Text/VLCSVReader.cpp @@       if (!refill()) {\n        return finish(record);\n      }\n @@       if (!refill()) {\n        return finish(record);\n      }\n      if (size != 0 && buffer[0] == options.dialect.delimiter) {\n        runStart = ++pos;\n      }\n @@ VLCSVReaderTest @@ ^VLCSVReaderTest\.
csv-doubled-quote-split @@ src/Text/VLCSVReader.cpp @@ if (buffer[pos] == quote) {\n      ++pos;  // the second of a doubled quote is content @@ if (false) {\n      ++pos;  // the second of a doubled quote is content @@ VLCSVReaderTest @@ ^VLCSVReaderTest\.
downgrade-does-nothing @@ src/Threading/VLReadWriteMutex.cpp @@   downgrade(state.state);\n  state.writer = false;\n  return true; @@   return true; @@ VLReadWriteMutexTest @@ ^VLReadWriteMutexTest\.ScopeLockUpgradesDowngradesAndReleasesInItsCurrentMode$
rounding-mode-ignored @@ src/Text/RemoveTrailingZeros.cpp @@ { return std::fegetround() == FE_TONEAREST; } @@ { return true; } @@ RemoveTrailingZerosTest @@ ^RemoveTrailingZerosTest\.FollowsTheDirectedRoundingModes$
pins-released-before-deletion @@ src/Threading/VLTaskQueue.cpp @@   entry.worker.reset();  // its destructor may hand over, and inherits the group @@   if (entry.extra != nullptr) {\n    detail::ReleaseList early;\n    detail::releaseModulePins(entry.extra->pins, early);\n    entry.extra->pins = detail::ModulePins{};\n    lock.lock();\n    detail::appendReleases(queue.releases, early);\n    ensureReleaser(queue, lock);\n    lock.unlock();\n  }\n  entry.worker.reset(); @@ VLTaskQueueTypePinTest @@ ^VLTaskQueueTypePin\.
close-not-awaited @@ src/Threading/VLTaskQueue.cpp @@ if (close == 0 || !inClose()) { @@ if (close == 0 || inClose()) { @@ VLLifecycleCodeHostTest VLLifecycleCodePlugin VLLifecycleCodeFuturePlugin @@ ^VLLifecycleCodeHost\.ExitWhileAPluginIsBeingReleased$
releaser-wait-done-ignored @@ src/Threading/VLTaskQueue.cpp @@ (queue.releaserWait == nullptr || queue.releaserWait->done()) @@ queue.releaserWait == nullptr @@ VLTaskQueueEdgeCaseHostTest VLTaskQueueEdgeCasePlugin @@ ^VLTaskQueueEdgeCaseHost\.StaticDestructorWaitsForAGroupWithoutItsOtherWork$
csv-one-pass-lines @@ src/Text/VLCSVReader.cpp @@   line += 1 + lineBreaks; @@   line += 1; @@ VLCSVReaderTest @@ ^VLCSVReaderTest\.
csv-one-pass-unescape @@ src/Text/VLCSVReader.cpp @@ const std::size_t to = drop + 1 < lastDrop ? std::size_t{drops[drop + 1]} : field[1]; @@ const std::size_t to = field[1]; @@ VLCSVReaderTest @@ ^VLCSVReaderTest\.
csv-limit-after-quote @@ src/Text/VLCSVReader.cpp @@ just before it.\n  makeRoom(record, pos - runStart, 0); @@ just before it. @@ VLCSVReaderTest @@ ^VLCSVReaderTest\.RecordPastTheLimitEndsBeforeALaterQuote$
csv-copy-keeps-long-text @@ src/Text/VLCSVReader.cpp @@ if (textSize > text.size() || text.size() > 2 * textSize + 64) { @@ if (textSize > text.size()) { @@ VLCSVReaderMemoryTest @@ ^VLCSVReaderMemoryTest\.ACopyAfterALongRecordHoldsTheShortOne$
utf16-sniff-whole-read @@ src/Text/CSVDecoder.cpp @@ sniffUtf16(head, std::min(m_head.size(), kSniffBytes)); @@ sniffUtf16(head, m_head.size()); @@ VLCSVReaderHostileTest @@ ^VLCSVReaderHostileTest\.NamesTheEncodingProblem$
utf16-cut-surrogate-twice @@ src/Text/CSVDecoder.cpp @@ remaining == 3 ? 3 : 2; @@ remaining == 3 ? 2 : 2; @@ VLCSVReaderTest @@ ^VLCSVReaderTest\.ReplacesInvalidUtf16WhenAsked$
utf8-chunk-start-lost @@ src/Text/detail/Utf8Validate.h @@ good = _mm256_testz_si256(pending, pending) != 0 ? p : lastStart(p - 64); @@ good = p; @@ Utf8ValidateTest @@ ^Utf8Validate\.
EOF

scratch="${ORVVL_MUTATE_DIR:-$root/build/mutate}"
jobs="${ORVVL_MUTATE_JOBS:-$(nproc)}"
src="$scratch/src"
build="$scratch/build"

# The entries to run: all, or those named.
mapfile -t entries < <(printf '%s\n' "$table" | grep -v '^[[:space:]]*$')
if (($# > 0)); then
  selected=()
  for name in "$@"; do
    found=""
    for entry in "${entries[@]}"; do
      if [[ "${entry%% @@ *}" == "$name" ]]; then
        selected+=("$entry")
        found=1
      fi
    done
    [[ -n "$found" ]] || {
      echo "mutate.sh: no mutation named $name" >&2
      exit 2
    }
  done
  entries=("${selected[@]}")
fi

# field <entry> <index>: one field of an entry, 0-based.
field() {
  awk -v i="$(($2 + 1))" 'BEGIN { FS = " @@ " } { print $i }' <<<"$1"
}

# The scratch copy: the files git knows of, tracked or not ignored, as they
# are in the work tree now (files gone from it go from the copy too). Only
# files whose content differs are written, so the scratch build rebuilds
# what changed since the last run.
echo "=== mutate: updating the copy of the tree in $src ==="
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | python3 -c '
import os, sys
target = sys.argv[1]
names = {name for name in sys.stdin.buffer.read().decode().split("\0") if name and os.path.isfile(name)}
for folder, _, files in os.walk(target):
    for file in files:
        copy = os.path.join(folder, file)
        if os.path.relpath(copy, target) not in names:
            os.remove(copy)  # gone from the tree
for name in sorted(names):
    with open(name, "rb") as f:
        data = f.read()
    copy = os.path.join(target, name)
    try:
        with open(copy, "rb") as f:
            if f.read() == data:
                continue
    except FileNotFoundError:
        os.makedirs(os.path.dirname(copy), exist_ok=True)
    with open(copy, "wb") as f:
        f.write(data)
    os.chmod(copy, os.stat(name).st_mode)
' "$src"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# No -Werror: a mutant may leave a parameter unused. No gates, packages,
# benchmarks or examples: only test targets are built.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g0" \
  -DORVVL_QUALITY_GATES=OFF -DORVVL_PACKAGE_TESTS=OFF -DORVVL_BUILD_BENCHMARKS=OFF -DORVVL_BUILD_EXAMPLES=OFF \
  -DCMAKE_VERIFY_INTERFACE_HEADER_SETS=OFF "${launcher[@]}" >"$scratch/configure.log" 2>&1 || {
  cat "$scratch/configure.log" >&2
  exit 2
}

# An interrupted run may have left objects of a mutant behind, newer than
# the restored source: the mutated files are compiled again (from ccache).
for entry in "${entries[@]}"; do
  touch "$src/$(field "$entry" 1)"
done

# Every target and every test regex of the entries.
targets=()
regexes=()
for entry in "${entries[@]}"; do
  read -r -a entryTargets <<<"$(field "$entry" 4)"
  targets+=("${entryTargets[@]}")
  regexes+=("$(field "$entry" 5)")
done
mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)

# The unmutated tree must build and pass the tests, or a failure would say
# nothing about the mutation.
echo "=== mutate: baseline build and tests ==="
start=$SECONDS
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$scratch/baseline-build.log" 2>&1 || {
  tail -n 40 "$scratch/baseline-build.log" >&2
  echo "mutate.sh: the unmutated tree does not build" >&2
  exit 2
}
baselineRegex="$(
  IFS='|'
  echo "${regexes[*]}"
)"
(cd "$build" && ctest -j "$jobs" --timeout 120 -R "$baselineRegex" >"$scratch/baseline-test.log" 2>&1) || {
  tail -n 40 "$scratch/baseline-test.log" >&2
  echo "mutate.sh: the tests fail on the unmutated tree" >&2
  exit 2
}
echo "baseline: $((SECONDS - start)) s"

# apply <file> <text> <replacement>: replaces the one occurrence; fails when
# there is none or more than one.
apply() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, text, replacement = sys.argv[1], sys.argv[2].replace("\\n", "\n"), sys.argv[3].replace("\\n", "\n")
with open(path, encoding="utf-8") as f:
    source = f.read()
count = source.count(text)
if count != 1:
    print(f"the text occurs {count} times in {path}", file=sys.stderr)
    sys.exit(1)
with open(path, "w", encoding="utf-8") as f:
    f.write(source.replace(text, replacement))
PY
}

total=0
caught=0
for entry in "${entries[@]}"; do
  name="$(field "$entry" 0)"
  file="$(field "$entry" 1)"
  text="$(field "$entry" 2)"
  replacement="$(field "$entry" 3)"
  read -r -a entryTargets <<<"$(field "$entry" 4)"
  regex="$(field "$entry" 5)"
  total=$((total + 1))
  start=$SECONDS
  log="$scratch/$name.log"
  cp "$src/$file" "$scratch/original"
  result=""
  if ! apply "$src/$file" "$text" "$replacement" >"$log" 2>&1; then
    result="ERROR (text not found once in $file)"
  elif ! cmake --build "$build" -j "$jobs" --target "${entryTargets[@]}" >>"$log" 2>&1; then
    result="ERROR (the mutant does not compile)"
  # A mutant may hang a test whose own timeout is longer: it is caught then.
  elif (cd "$build" && timeout -k 5 "${ORVVL_MUTATE_TIMEOUT:-60}" ctest -j "$jobs" --timeout 60 --no-tests=error -R "$regex" >>"$log" 2>&1); then
    result="SURVIVED"
  elif grep -q "No tests were found" "$log"; then
    result="ERROR (no test matches $regex)"
  else
    result="caught"
    caught=$((caught + 1))
  fi
  # Back to the unmutated build before the next entry.
  cp "$scratch/original" "$src/$file"
  cmake --build "$build" -j "$jobs" --target "${entryTargets[@]}" >>"$log" 2>&1 || result="ERROR (no rebuild after restoring $file)"
  printf '%-36s %-10s %4d s  %s\n' "$name" "$result" $((SECONDS - start)) "$file"
done
echo "mutations: $total, caught $caught"
((caught == total))
