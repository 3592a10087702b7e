#include "Tour.h"

namespace tour {

void memory() {
  printSection("Memory");
  std::printf("(coming soon)\n");
}

}  // namespace tour
