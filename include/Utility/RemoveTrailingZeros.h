// Fixed-notation number output without trailing zeros: write
// RemoveTrailingZeros(x) to a std::ostream instead of x.
#ifndef ORVVL_UTILITY_REMOVETRAILINGZEROS_H
#define ORVVL_UTILITY_REMOVETRAILINGZEROS_H

#include <Utility/UtilityExport.h>

#include <iosfwd>

namespace Orvane::Vistrel::Utility {

// A copy of a double that prints in fixed notation at the target stream's
// precision, without the zeros at the end of the fraction and without the
// decimal point when the fraction vanishes: 1.5 prints as 1.5, 2 as 2, 100 as
// 100, -1e-7 as -0.
class ORVVL_UTILITY_EXPORT RemoveTrailingZeros {
 public:
  // Implicit, so that a double can be passed wherever a wrapper is expected.
  RemoveTrailingZeros(const double& number) noexcept : value(number) {}

  RemoveTrailingZeros(const RemoveTrailingZeros&) = default;
  RemoveTrailingZeros(RemoveTrailingZeros&&) = default;
  RemoveTrailingZeros& operator=(const RemoveTrailingZeros&) = default;
  RemoveTrailingZeros& operator=(RemoveTrailingZeros&&) = default;

  double value;
};

// Writes `number.value` as a std::ostringstream in the classic locale formats
// it in fixed notation at `os.precision()` (taken as a 32-bit signed integer;
// a negative one means 6), then cuts the trailing '0' characters when the
// text holds a '.', and the '.' too when nothing is left after it. Text
// without a '.' (inf, nan, precision 0) is written as formatted. The text then
// goes to `os` as a string: the target's width, fill and adjustment apply to
// the whole shortened text and the width is reset.
//
// Locale: the decimal point is always '.', and digits are never grouped,
// whatever the global C++ or C locale and whatever locale `os` is imbued
// with, so the text reads back with VLNumberParser or std::from_chars on any
// machine. No other state of `os` plays a part either: its flags are ignored.
//
// Failure: a stream that has failed writes nothing, as with any insertion.
// Thread safety: the operator shares no state between calls.
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& os, const RemoveTrailingZeros& number);

}  // namespace Orvane::Vistrel::Utility

#endif  // ORVVL_UTILITY_REMOVETRAILINGZEROS_H
