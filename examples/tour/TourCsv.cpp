#include "Tour.h"

namespace tour {

void csv() {
  printSection("CSV tables");
  std::printf("(coming soon)\n");
}

}  // namespace tour
