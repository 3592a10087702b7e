#include "Tour.h"

namespace tour {

void queue() {
  printSection("Background queue and delayed deletion");
  std::printf("(coming soon)\n");
}

}  // namespace tour
