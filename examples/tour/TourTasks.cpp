#include "Tour.h"

namespace tour {

void tasks() {
  printSection("Incremental tasks");
  std::printf("(coming soon)\n");
}

}  // namespace tour
