#include "Tour.h"

namespace tour {

void text() {
  printSection("Versions and numbers");
  std::printf("(coming soon)\n");
}

}  // namespace tour
