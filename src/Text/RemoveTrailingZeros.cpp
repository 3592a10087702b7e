#include <Utility/RemoveTrailingZeros.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace Orvane::Vistrel::Utility {

namespace {

// Every double has at most 1074 fraction digits (the smallest subnormal is
// 2^-1074), so at a higher precision its fixed text only gains zeros, which the
// shortening removes again.
constexpr int kExactPrecision = 1074;
// Sign, the 309 integer digits of DBL_MAX, the point, the fraction.
constexpr std::size_t kFixedTextCapacity = 1 + 309 + 1 + kExactPrecision;

// The length of `text` once the fraction has lost its trailing zeros, and the
// point too when nothing is left after it. Text without a '.' stays whole; any
// '.' counts, wherever it stands.
std::size_t shortenedLength(const char* text, std::size_t length) {
  if (std::memchr(text, '.', length) == nullptr) {
    return length;
  }
  while (text[length - 1] == '0') {
    --length;  // stops at the '.' at the latest
  }
  return text[length - 1] == '.' ? length - 1 : length;
}

// The precision a string stream uses for the target's precision: narrowed to
// 32 bits, and the default 6 when negative.
int streamPrecision(std::streamsize precision) {
  const auto narrowed = static_cast<std::int32_t>(precision);
  return narrowed < 0 ? 6 : narrowed;
}

// A string stream in the classic locale writes what printf("%.*f") writes in
// the "C" locale, and std::to_chars writes the same, except that it always
// rounds to nearest where printf follows the current rounding mode.
bool toCharsMatchesStringStream() { return std::fegetround() == FE_TONEAREST; }

// The classic locale whatever the global one: a '.' as the decimal point and
// no digit grouping, so the shortening finds the fraction.
std::ostream& writeThroughStringStream(std::ostream& os, double value) {
  std::ostringstream fixedText;
  fixedText.imbue(std::locale::classic());
  fixedText.precision(static_cast<std::int32_t>(os.precision()));
  fixedText.setf(std::ios_base::fixed, std::ios_base::floatfield);
  fixedText << value;
  const std::string text = fixedText.str();
  return os << std::string_view(text.data(), shortenedLength(text.data(), text.size()));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RemoveTrailingZeros& number) {
  // The platforms' streams disagree on the sign of a NaN: glibc writes "-nan"
  // as std::to_chars does, MinGW-w64's runtime writes "nan" for either sign.
  // A NaN therefore always takes the stream's own way.
  if (!toCharsMatchesStringStream() || std::isnan(number.value)) {
    return writeThroughStringStream(os, number.value);
  }
  int precision = streamPrecision(os.precision());
  if (precision > kExactPrecision) {
    precision = kExactPrecision;
  }
  char text[kFixedTextCapacity];
  const std::to_chars_result result =
      std::to_chars(text, text + kFixedTextCapacity, number.value, std::chars_format::fixed, precision);
  if (result.ec != std::errc()) {
    return writeThroughStringStream(os, number.value);  // not expected: the buffer fits every double
  }
  const auto length = static_cast<std::size_t>(result.ptr - text);
  return os << std::string_view(text, shortenedLength(text, length));
}

}  // namespace Orvane::Vistrel::Utility
