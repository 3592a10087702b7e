// README example: the parallel loops.
// [readme]
#include <Utility/Threading/VLParallelWorker.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace Threading = Orvane::Vistrel::Utility::Threading;

int main() {
  std::vector<double> roots(1'000'000);
  // Each index once, on the task library's threads and the calling one; the
  // call returns when all are done and rethrows the first exception raised.
  Threading::VLParallelWorker::parallelFor(0, roots.size(),
                                           [&roots](std::size_t i) { roots[i] = std::sqrt(static_cast<double>(i)); });
  // Fixed chunks of 10000 indices, combined in index order: the same sum on
  // every run, whichever thread added up which chunk.
  const double sum = Threading::VLParallelWorker::parallelReduce(
      0, roots.size(), 10'000, 0.0, [&roots](std::size_t i) { return roots[i]; },
      [](double a, double b) { return a + b; });
  std::printf("sqrt(144) = %g, sum %.6e\n", roots[144], sum);
}
// [readme end]
