// VLParallelWorker: runs a function over a range of indices in parallel on
// the task library's worker threads. Reach for parallelFor() and
// parallelReduce(): the body is inlined into the loop over each chunk, so a
// trivial body runs as fast as a hand-written oneTBB loop. paralell_for()
// calls a std::function for every index.
#ifndef ORVVL_UTILITY_THREADING_VLPARALLELWORKER_H
#define ORVVL_UTILITY_THREADING_VLPARALLELWORKER_H

#include <Utility/UtilityExport.h>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvane::Vistrel::Utility::Threading {

// A holder of the parallel loop; it has no state.
class ORVVL_UTILITY_EXPORT VLParallelWorker {
 public:
  // Calls `function` once for every index i with first <= i < end, in
  // parallel, and returns when every call has returned. The calling thread
  // takes part in the work. An empty range (first >= end) calls nothing and
  // returns at once; end may be the largest unsigned value, the loop never
  // wraps.
  //
  // Every task calls its own copy of `function`, with increasing indices
  // within the subrange it was given; the order across tasks is not fixed.
  // State the callable holds by value is therefore per task, state it refers
  // to is shared by all of them. The object the caller passed in is never
  // called.
  //
  // Thread safety: the callable must be safe to call concurrently with itself
  // for different indices. paralell_for may be called from several threads
  // at once; each call runs in a task-group context of its own, so a failure
  // in one loop cancels no other. The scheduler's defaults (number of worker
  // threads and so on) are left as they are.
  // Unload: oneTBB's worker threads outlive a loop, so once this library is
  // loaded it keeps oneTBB loaded for the rest of the process; unloading the
  // library never unmaps oneTBB under its threads. A loop run by a worker that
  // the unload drains needs nothing from the dynamic loader.
  // fork(): oneTBB does not support a child of a process whose loops started
  // its worker threads; run loops in such a child only after an exec.
  // Failure: an exception raised by the callable abandons the rest of its
  // subrange, cancels the subranges not yet begun (those already begun run to
  // their end) and is raised again here; no index is called twice. An empty
  // callable raises std::bad_function_call the same way, unless the range is
  // empty.
  static void paralell_for(unsigned int first, unsigned int end, std::function<void(unsigned int)> function);

  // Calls body(i) once for every index i with first <= i < end, in parallel
  // on the task library's threads and the calling one, and returns when all
  // calls have returned; increasing indices within each chunk. The library
  // is entered once per chunk, so the call of `body` is inlined. An empty or
  // reversed range (first >= end) calls nothing.
  //
  // Lifetime and thread safety: `body` is not copied; all threads call the
  // caller's object through a reference, at the same time, for different
  // indices. Several loops may run at once; each has a task-group context of
  // its own, so a failure in one cancels no other.
  // Failure: as paralell_for(): an exception from `body` abandons the rest
  // of its chunk, cancels the chunks not yet begun and is raised again here;
  // no index is called twice.
  template <class F, std::enable_if_t<std::is_invocable_v<F&, std::size_t>, int> = 0>
  static void parallelFor(std::size_t first, std::size_t end, F&& body) {
    parallelFor(first, end, 0, std::forward<F>(body));
  }

  // As above, but the partitioner splits no chunk of `grain` indices or
  // fewer, so chunks hold at least about grain / 2 indices (unless the range
  // is smaller); a grain of 0 or 1 lets it split down to single indices.
  template <class F, std::enable_if_t<std::is_invocable_v<F&, std::size_t>, int> = 0>
  static void parallelFor(std::size_t first, std::size_t end, std::size_t grain, F&& body) {
    if (first >= end) {
      return;
    }
    auto chunk = [&body](std::size_t chunkBegin, std::size_t chunkEnd) {
      for (std::size_t i = chunkBegin; i < chunkEnd; ++i) {
        body(i);
      }
    };
    forEachChunk(first, end, grain, ChunkFunction(chunk));
  }

  // combine(...combine(combine(identity, map(first)), map(first + 1))...,
  // map(end - 1)) computed in parallel: the range is cut into fixed chunks
  // of `grain` indices (the last one may be shorter), each chunk is reduced
  // from `identity` in index order, and the chunk results are combined in
  // index order on the calling thread. For an associative `combine` the
  // result is therefore the same on every run and every machine, also for
  // floating-point sums. A grain of 0 picks the grain from the size of the
  // range, as the overload without a grain does. An empty or reversed range
  // returns `identity`.
  // `identity` is copied into every chunk and combined once more with the
  // first chunk's result, so it must leave a value unchanged (0 for a sum,
  // "" for a concatenation); a start value such as 10 is added to the result
  // of the call instead. T must be copyable.
  //
  // Thread safety: `map` and `combine` are called through references from
  // several threads at once. Failure: an exception from `map` or `combine`
  // passes as in parallelFor(); std::bad_alloc for the chunk results.
  template <class T, class Map, class Combine>
  [[nodiscard]] static T parallelReduce(std::size_t first, std::size_t end, std::size_t grain, T identity, Map&& map,
                                        Combine&& combine) {
    if (first >= end) {
      return identity;
    }
    const std::size_t size = grain == 0 ? defaultReduceGrain(end - first) : grain;
    const std::size_t chunks = (end - first - 1) / size + 1;
    // One slot per chunk, written by whichever thread reduces the chunk: a
    // plain std::vector<bool> would pack the results of neighbouring chunks
    // into one word.
    struct Slot {
      T value;
    };
    std::vector<Slot> results(chunks, Slot{identity});
    auto reduceChunks = [&](std::size_t chunkBegin, std::size_t chunkEnd) {
      for (std::size_t chunk = chunkBegin; chunk < chunkEnd; ++chunk) {
        const std::size_t begin = first + chunk * size;
        const std::size_t stop = end - begin > size ? begin + size : end;
        T value = identity;
        for (std::size_t i = begin; i < stop; ++i) {
          value = combine(std::move(value), map(i));
        }
        results[chunk].value = std::move(value);
      }
    };
    forEachChunk(0, chunks, 1, ChunkFunction(reduceChunks));
    T value = std::move(identity);
    for (Slot& result : results) {
      value = combine(std::move(value), std::move(result.value));
    }
    return value;
  }

  // As above, with a grain chosen from the size of the range, so that every
  // thread gets several chunks. The result is deterministic for a given range
  // on a given machine: the grain depends only on the range and the number
  // of hardware threads.
  template <class T, class Map, class Combine>
  [[nodiscard]] static T parallelReduce(std::size_t first, std::size_t end, T identity, Map&& map, Combine&& combine) {
    return parallelReduce(first, end, 0, std::move(identity), std::forward<Map>(map), std::forward<Combine>(combine));
  }

  // A non-owning reference to a callable taking (chunk begin, chunk end):
  // what the loops above hand to the library. The callable must outlive it.
  class ChunkFunction {
   public:
    // Not for a ChunkFunction: a copy refers to the callable itself, never to
    // the ChunkFunction it was copied from.
    template <class F, std::enable_if_t<!std::is_same_v<std::remove_const_t<F>, ChunkFunction>, int> = 0>
    explicit ChunkFunction(F& callable) noexcept
        : m_context(const_cast<void*>(static_cast<const void*>(
              &callable))),  // NOLINT(cppcoreguidelines-pro-type-const-cast): restored in callChunk
          m_call(&callChunk<F>) {}

    void operator()(std::size_t begin, std::size_t end) const { m_call(m_context, begin, end); }

   private:
    template <class F>
    static void callChunk(void* context, std::size_t begin, std::size_t end) {
      (*static_cast<F*>(context))(begin, end);
    }

    void* m_context;
    void (*m_call)(void*, std::size_t, std::size_t);
  };

  // Runs `chunk` over subranges that together cover [first, end) once, in
  // parallel (oneTBB's parallel_for over a blocked_range with `grain`, at
  // least 1, and its automatic partitioner, in a task-group context of its
  // own), and returns when all have returned. An empty range does nothing.
  // Failure: as parallelFor().
  static void forEachChunk(std::size_t first, std::size_t end, std::size_t grain, ChunkFunction chunk);

  // The grain of parallelReduce() without one: about 16 chunks per hardware
  // thread, at least 1.
  static std::size_t defaultReduceGrain(std::size_t size) noexcept;
};

}  // namespace Orvane::Vistrel::Utility::Threading

#endif  // ORVVL_UTILITY_THREADING_VLPARALLELWORKER_H
