// For any double and precision 0-40 the shortened text reads back as the same
// value as the plain fixed-notation text.
#include "FuzzInput.h"

#include <Utility/RemoveTrailingZeros.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace {

bool sameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b);
  }
  // == treats 0.0 and -0.0 as equal, so the signs are compared too: -0.4 at precision 0 prints as
  // "-0", and losing the minus would count as a change.
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double) + 1) {
    return 0;
  }
  double value;
  // Copying the bytes makes every bit pattern reachable, including NaNs, infinities and
  // subnormals, without needing data to be aligned for a double.
  std::memcpy(&value, data, sizeof value);
  const int precision = data[sizeof value] % 41;

  std::ostringstream plain;
  plain << std::fixed << std::setprecision(precision) << value;
  std::ostringstream shortened;
  shortened << std::setprecision(precision) << Orvane::Vistrel::Utility::RemoveTrailingZeros(value);

  const std::string plainText = plain.str();
  const std::string shortText = shortened.str();
  if (shortText.size() > plainText.size() || plainText.compare(0, shortText.size(), shortText) != 0) {
    fuzzing::fail("the shortened text is not a prefix of the fixed text");
  }
  // The prefix test alone is not enough: "1" is a prefix of "100" but reads back as another value.
  if (!sameValue(std::strtod(shortText.c_str(), nullptr), std::strtod(plainText.c_str(), nullptr))) {
    fuzzing::fail("the shortened text reads back as another value");
  }
  return 0;
}
