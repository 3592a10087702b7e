// A short tour of OrvVlUtility: one titled section per family.
#include "Tour.h"

#include <Utility/VLVersion.h>

int main() {
  std::printf("OrvVlUtility %s - a tour\n", ORVVL_UTILITY_VERSION_STRING);
  tour::threads();
  tour::tasks();
  tour::queue();
  tour::parallel();
  tour::memory();
  tour::csv();
  tour::text();
  tour::output();
  std::printf("\nDone.\n");
  return 0;
}
