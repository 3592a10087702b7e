#include <Utility/Threading/VLParallelWorker.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <utility>

namespace Orvane::Vistrel::Utility::Threading {

namespace {

using IndexRange = tbb::blocked_range<unsigned int>;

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

}  // namespace

void VLParallelWorker::paralell_for(unsigned int first, unsigned int end, std::function<void(unsigned int)> function) {
  if (first >= end) {
    return;
  }
  const LoopBody body(std::move(function));
  tbb::task_group_context context;
  // Grain size 1: the partitioner may split down to single indices.
  tbb::parallel_for(IndexRange(first, end, 1), body, tbb::auto_partitioner(), context);
}

}  // namespace Orvane::Vistrel::Utility::Threading
