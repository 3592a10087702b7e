#include "Tour.h"

namespace tour {

void parallel() {
  printSection("Parallel loop");
  std::printf("(coming soon)\n");
}

}  // namespace tour
