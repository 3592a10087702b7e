// README example: the parallel loop.
// [readme]
#include <Utility/Threading/VLParallelWorker.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace Threading = Orvane::Vistrel::Utility::Threading;

int main() {
  std::vector<double> roots(1'000'000);
  // Each index once, on the task library's threads and the calling one; the
  // call returns when all are done and rethrows the first exception raised.
  Threading::VLParallelWorker::paralell_for(0, static_cast<unsigned int>(roots.size()),
                                            [&roots](unsigned int i) { roots[i] = std::sqrt(i); });
  std::printf("sqrt(144) = %g\n", roots[144]);
}
// [readme end]
