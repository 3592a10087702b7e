#include "Tour.h"

namespace tour {

void output() {
  printSection("Diagnostic output");
  std::printf("(coming soon)\n");
}

}  // namespace tour
