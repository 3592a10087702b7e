// A short tour of OrvVlUtility: one titled section per family.
#include "Tour.h"

#include <Utility/VLVersion.h>

#include <chrono>

int main() {
  // steady_clock never goes backwards, so a change of the system time during the tour cannot
  // distort the elapsed seconds printed after the last section.
  const auto start = std::chrono::steady_clock::now();
  std::printf("OrvVlUtility %s - a tour\n", ORVVL_UTILITY_VERSION_STRING);
  tour::threads();
  tour::tasks();
  tour::queue();
  tour::parallel();
  tour::memory();
  tour::csv();
  tour::text();
  tour::output();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("\nDone in %.1f s.\n", elapsed.count());
  return 0;
}
