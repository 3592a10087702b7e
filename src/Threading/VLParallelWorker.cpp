#include <Utility/Threading/VLParallelWorker.h>

#include "Threading/detail/HandOver.h"
#include "Threading/detail/LibraryLifetime.h"
#include "Threading/detail/TaskLibrary.h"

#include <tbb/blocked_range.h>
#include <tbb/cache_aligned_allocator.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>

namespace Orvane::Vistrel::Utility::Threading {

namespace {

using IndexRange = tbb::blocked_range<unsigned int>;

// oneTBB's worker threads outlive a loop, and nothing can stop them under the
// dynamic loader's lock. Were oneTBB unloaded together with this library (a
// plug-in host that links neither closes the plug-in), they would go on in
// unmapped code. So from load on, oneTBB stays loaded for the rest of the
// process. This runs at load, with the loader's lock already held by this
// thread, and only marks a library that is loaded anyway.
struct KeepTaskLibraryLoaded {
  KeepTaskLibraryLoaded() noexcept {
#if defined(_WIN32)
    // By name: the address of an imported function is that of this library's
    // import thunk. The names of oneTBB's MinGW-w64 and MSVC builds.
    for (const wchar_t* name : {L"libtbb12.dll", L"libtbb12_debug.dll", L"tbb12.dll", L"tbb12_debug.dll"}) {
      if (detail::pinModuleForever(name)) {
        break;
      }
    }
#else
    Dl_info info{};
    void* const inTaskLibrary = reinterpret_cast<void*>(&tbb::detail::r1::cache_aligned_allocate);
    if (dladdr(inTaskLibrary, &info) != 0 && info.dli_fname != nullptr) {
      // Never closed: the handle is the reference that keeps it loaded.
      static_cast<void>(dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
    }
#endif
  }
} const g_keepTaskLibraryLoaded;

// The loop body. The task library copies it whenever it splits the range, so
// each task calls a copy of the callable of its own.
class LoopBody {
 public:
  explicit LoopBody(std::function<void(unsigned int)> function) : m_function(std::move(function)) {}

  void operator()(const IndexRange& range) const {
    // i < end before every call: with end == UINT_MAX the index stops at
    // UINT_MAX - 1 and never wraps.
    const unsigned int end = range.end();
    for (unsigned int i = range.begin(); i < end; ++i) {
      m_function(i);
    }
  }

 private:
  std::function<void(unsigned int)> m_function;
};

// Carries a queued worker's membership to a thread that runs a loop's body: a
// hand-over from the body joins the group of the worker that runs the loop
// and keeps that worker's pins.
class LoopMembershipScope {
 public:
  explicit LoopMembershipScope(detail::Membership membership) noexcept
      : m_previous(detail::exchangeLoopMembership(membership)) {}
  ~LoopMembershipScope() { detail::exchangeLoopMembership(m_previous); }
  LoopMembershipScope(const LoopMembershipScope&) = delete;
  LoopMembershipScope& operator=(const LoopMembershipScope&) = delete;

 private:
  detail::Membership m_previous;
};

}  // namespace

void detail::loadTaskLibraryFully() {
  // One attempt only: oneTBB's one-time set-up does not recover from an
  // exception (every later use would wait for it forever), so after a failed
  // attempt nothing here touches oneTBB again.
  static std::atomic<bool> attempted{false};
  if (attempted.load(std::memory_order_acquire) || attempted.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  // Initializing an arena runs oneTBB's one-time set-up; it starts no thread.
  tbb::task_arena arena;
  arena.initialize();
}

void VLParallelWorker::paralell_for(unsigned int first, unsigned int end, std::function<void(unsigned int)> function) {
  if (first >= end) {
    return;
  }
  const LoopBody body(std::move(function));
  tbb::task_group_context context;
  // Grain size 1: the partitioner may split down to single indices.
  if (detail::Membership membership = detail::currentMembership(); membership.fromWorker) {
    membership.carried = true;
    tbb::parallel_for(
        IndexRange(first, end, 1),
        [body, membership](const IndexRange& range) {
          const LoopMembershipScope member(membership);
          body(range);
        },
        tbb::auto_partitioner(), context);
    return;
  }
  tbb::parallel_for(IndexRange(first, end, 1), body, tbb::auto_partitioner(), context);
}

void VLParallelWorker::forEachChunk(std::size_t first, std::size_t end, std::size_t grain, ChunkFunction chunk) {
  if (first >= end) {
    return;
  }
  tbb::task_group_context context;
  // A loop of a thread that runs no worker carries nothing: oneTBB gives each
  // such thread an arena of its own, so no worker's thread takes its chunks.
  detail::Membership membership = detail::currentMembership();
  membership.carried = true;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(first, end, std::max<std::size_t>(grain, 1)),
      [chunk, membership](const tbb::blocked_range<std::size_t>& range) {
        if (!membership.fromWorker) {
          chunk(range.begin(), range.end());
          return;
        }
        const LoopMembershipScope member(membership);
        chunk(range.begin(), range.end());
      },
      tbb::auto_partitioner(), context);
}

std::size_t VLParallelWorker::defaultReduceGrain(std::size_t size) noexcept {
  const std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, size / (16 * threads));
}

}  // namespace Orvane::Vistrel::Utility::Threading
