#include <Utility/VLNumberParser.h>

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__GNUC__)
#define ORVVL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ORVVL_ALWAYS_INLINE inline
#endif

namespace Orvane::Vistrel::Utility {

namespace {

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isSpace(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `word` must already be in lower case.
bool startsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != word[i]) {
      return false;
    }
  }
  return true;
}

// The length of the number's syntax at the start of `text` (after the sign),
// 0 if there is none: digits, a decimal character, digits, and an exponent
// marker with its digits (kept only when digits follow).
template <bool hex>
std::size_t syntaxLength(std::string_view text, char decimalPoint) {
  const auto digit = [](char c) { return hex ? isHexDigit(c) : isDigit(c); };
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) {
    ++i;
    ++digits;
  }
  if (i < text.size() && text[i] == decimalPoint) {
    std::size_t j = i + 1;
    while (j < text.size() && digit(text[j])) {
      ++j;
      ++digits;
    }
    if (digits == 0) {
      return 0;
    }
    i = j;
  }
  if (digits == 0) {
    return 0;
  }
  if (i < text.size() && lower(text[i]) == (hex ? 'p' : 'e')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      ++j;
    }
    const std::size_t first = j;
    while (j < text.size() && isDigit(text[j])) {
      ++j;
    }
    if (j != first) {
      i = j;
    }
  }
  return i;
}

// Whether a number that std::from_chars found out of range is tiny (it
// rounds to zero) rather than huge. from_chars gives subnormals themselves,
// so an out-of-range number is at least about 300 decimal orders of magnitude
// away from 1: the sign of its order of magnitude, counted from the position
// of the first non-zero digit plus the exponent, tells the two apart.
// `number` is the number's syntax without its sign, '.' as the decimal
// character.
[[gnu::cold]] bool underflows(std::string_view number, bool hex) {
  const char exponentMarker = hex ? 'p' : 'e';
  const int digitScale = hex ? 4 : 1;  // a hex digit is 2^4, the exponent counts powers of 2
  std::int64_t magnitude = 0;
  bool seenNonZero = false;
  bool afterPoint = false;
  std::size_t i = 0;
  for (; i < number.size() && lower(number[i]) != exponentMarker; ++i) {
    const char c = number[i];
    if (c == '.') {
      afterPoint = true;
    } else if (!seenNonZero && c == '0') {
      if (afterPoint) {
        magnitude -= digitScale;
      }
    } else {
      seenNonZero = true;
      if (!afterPoint && magnitude < (std::int64_t{1} << 40)) {
        magnitude += digitScale;
      }
    }
  }
  std::int64_t exponent = 0;
  bool negative = false;
  if (i < number.size()) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      negative = number[i] == '-';
      ++i;
    }
    for (; i < number.size() && exponent < (std::int64_t{1} << 40); ++i) {
      exponent = exponent * 10 + (number[i] - '0');
    }
  }
  return magnitude + (negative ? -exponent : exponent) < 0;
}

// The outcome of std::from_chars over [first, last) of which the number
// begins `before` characters into the caller's text. An underflow becomes the
// correctly rounded result, a zero of the number's sign.
VLNumberParseResult finish(const char* first, const char* last, std::from_chars_result result, double converted,
                           bool negative, std::chars_format format, std::size_t before, double& value) {
  VLNumberParseResult outcome;
  outcome.error = result.ec;
  if (result.ec == std::errc::invalid_argument) {
    outcome.length = 0;
    return outcome;
  }
  outcome.length = before + static_cast<std::size_t>(result.ptr - first);
  if (result.ec == std::errc()) {
    value = converted;
  } else if (result.ec == std::errc::result_out_of_range) {
    const char* digits = first + (first != last && *first == '-' ? 1 : 0);
    if (underflows(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)),
                   format == std::chars_format::hex)) {
      value = negative ? -0.0 : 0.0;
      outcome.error = std::errc();
    }
  }
  return outcome;
}

// from_chars over a copy of the number's characters, with the decimal
// character made a '.' and a '-' put before it for a negative number. For
// the forms from_chars cannot read in place.
VLNumberParseResult convertCopy(std::string_view number, bool negative, char decimalPoint, std::chars_format format,
                                std::size_t before, double& value) {
  char local[128];
  std::string heap;
  char* copy = local;
  const std::size_t size = number.size() + (negative ? 1 : 0);
  if (size > sizeof local) {
    heap.resize(size);
    copy = heap.data();
  }
  std::size_t n = 0;
  if (negative) {
    copy[n++] = '-';
  }
  for (const char c : number) {
    copy[n++] = c == decimalPoint ? '.' : c;
  }
  double converted = 0;
  const std::from_chars_result result = std::from_chars(copy, copy + n, converted, format);
  // Positions in the copy map one to one onto the text after the sign.
  VLNumberParseResult outcome =
      finish(copy + (negative ? 1 : 0), copy + n, result, converted, negative, format, before, value);
  return outcome;
}

// Everything but a plain decimal number with '.': hexadecimal, infinity and
// NaN, another decimal character. `start` is the position after the sign.
VLNumberParseResult parseOther(std::string_view text, std::size_t start, bool negative, double& value,
                               const VLNumberFormat& format) {
  const std::string_view rest = text.substr(start);
  if (format.allowInfinityAndNaN) {
    for (const std::string_view word :
         {std::string_view("infinity"), std::string_view("inf"), std::string_view("nan")}) {
      if (startsWithNoCase(rest, word)) {
        return convertCopy(rest.substr(0, word.size()), negative, '\0', std::chars_format::general, start, value);
      }
    }
  }
  if (format.allowHex && rest.size() > 2 && rest[0] == '0' && lower(rest[1]) == 'x') {
    const std::size_t length = syntaxLength<true>(rest.substr(2), format.decimalPoint);
    if (length != 0) {
      return convertCopy(rest.substr(2, length), negative, format.decimalPoint, std::chars_format::hex, start + 2,
                         value);
    }
  }
  const std::size_t length = syntaxLength<false>(rest, format.decimalPoint);
  if (length == 0) {
    return {};
  }
  const std::string_view number = rest.substr(0, length);
  if (number.find(format.decimalPoint) != std::string_view::npos) {
    return convertCopy(number, negative, format.decimalPoint, std::chars_format::general, start, value);
  }
  // No decimal character: the digits and exponent read as they are.
  const char* const first = text.data() + start - (negative ? 1 : 0);
  const char* const last = number.data() + number.size();
  double converted = 0;
  const std::from_chars_result result = std::from_chars(first, last, converted, std::chars_format::general);
  return finish(first, last, result, converted, negative, std::chars_format::general, start - (negative ? 1 : 0),
                value);
}

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether the 8 bytes of `word` (the first in its lowest byte) are all ASCII
// digits, and their value.
inline bool eightDigits(std::uint64_t word) {
  return (((word & 0xF0F0F0F0F0F0F0F0ULL) | (((word + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4U)) ==
          0x3333333333333333ULL);
}

inline std::uint64_t eightDigitsValue(std::uint64_t word) {
  word -= 0x3030303030303030ULL;
  word = (word * 10) + (word >> 8U);
  return (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32U))) +
          (((word >> 16U) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32U)))) >>
         32U;
}

// Appends the digits at p to `mantissa` (8 at a time where the machine is
// little-endian) and counts them in `count`; false when there are more than
// 19 in all.
ORVVL_ALWAYS_INLINE bool readDigits(const char*& p, const char* const end, std::uint64_t& mantissa, int& count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (end - p >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if (!eightDigits(word)) {
      break;
    }
    if (count > 11) {
      return false;
    }
    mantissa = mantissa * 100000000 + eightDigitsValue(word);
    count += 8;
    p += 8;
  }
#endif
  for (; p != end && isDigit(*p); ++p) {
    if (count == 19) {
      return false;
    }
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    ++count;
  }
  return true;
}

// The digits of a decimal number with at most one decimal character: their
// value without the decimal character as `mantissa`, the power of ten it
// takes back as `exponent`. False when there are no digits or more than 19
// significant ones.
ORVVL_ALWAYS_INLINE bool readMantissa(const char*& p, const char* const end, char decimalPoint, std::uint64_t& mantissa,
                                      int& exponent) {
  int count = 0;  // significant digits, from the first non-zero one on
  const char* const integerStart = p;
  while (p != end && *p == '0') {
    ++p;
  }
  if (!readDigits(p, end, mantissa, count)) {
    return false;
  }
  bool digits = p != integerStart;
  if (p != end && *p == decimalPoint) {
    ++p;
    const char* const fractionStart = p;
    while (count == 0 && p != end && *p == '0') {
      ++p;
    }
    if (!readDigits(p, end, mantissa, count)) {
      return false;
    }
    exponent -= static_cast<int>(p - fractionStart);
    digits = digits || p != fractionStart;
  }
  return digits;
}

// An exponent marker with its digits at p, added to `exponent`; p is left
// as it is when no digits follow the marker. False for an exponent above
// 1000, which only from_chars reads.
ORVVL_ALWAYS_INLINE bool readExponent(const char*& p, const char* const end, int& exponent) {
  if (p == end || (*p != 'e' && *p != 'E')) {
    return true;
  }
  const char* q = p + 1;
  const bool negative = q != end && *q == '-';
  q += q != end && (*q == '+' || *q == '-') ? 1 : 0;
  const char* const exponentStart = q;
  int written = 0;
  for (; q != end && isDigit(*q); ++q) {
    if (written > 1000) {
      return false;
    }
    written = written * 10 + (*q - '0');
  }
  if (q != exponentStart) {
    exponent += negative ? -written : written;
    p = q;
  }
  return true;
}

// Reads the usual decimal number at p (after its sign) without from_chars:
// at most 19 significant digits that make an integer m below 2^53, and a
// power of ten 10^e with |e| <= 22. m and 10^e are then exact doubles, and
// one multiplication or division rounds the quotient or product correctly,
// to the double from_chars would give. False for any other number (and for
// text that is no number), which from_chars then reads; `stop` is then
// undefined.
ORVVL_ALWAYS_INLINE bool readPlainDecimal(const char* p, const char* const end, char decimalPoint, bool negative,
                                          const char*& stop, double& value) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  std::uint64_t mantissa = 0;
  int exponent = 0;
  if (!readMantissa(p, end, decimalPoint, mantissa, exponent) || !readExponent(p, end, exponent)) {
    return false;
  }
  if (mantissa > (std::uint64_t{1} << 53U) || exponent < -22 || exponent > 22) {
    if (mantissa != 0) {
      return false;
    }
    exponent = 0;  // zero at any power of ten
  }
  auto magnitude = static_cast<double>(mantissa);
  magnitude = exponent < 0 ? magnitude / kExactPowersOfTen[-exponent] : magnitude * kExactPowersOfTen[exponent];
  value = negative ? -magnitude : magnitude;
  stop = p;
  return true;
#else
  // Extended precision in the arithmetic would round twice.
  static_cast<void>(p);
  static_cast<void>(end);
  static_cast<void>(decimalPoint);
  static_cast<void>(negative);
  static_cast<void>(stop);
  static_cast<void>(value);
  return false;
#endif
}

// A decimal number with '.' that readPlainDecimal() left to from_chars,
// read in place: its syntax is that of from_chars once the characters after
// the sign start it.
[[gnu::noinline]] VLNumberParseResult parseInPlace(const char* begin, const char* end, double& value) {
  // from_chars reads a '-' itself but no '+'.
  const char* const first = begin + (*begin == '+' ? 1 : 0);
  double converted = 0;
  const std::from_chars_result result = std::from_chars(first, end, converted, std::chars_format::general);
  return finish(first, end, result, converted, *begin == '-', std::chars_format::general,
                static_cast<std::size_t>(first - begin), value);
}

[[gnu::noinline]] VLNumberParseResult parseOtherQuietly(std::string_view text, std::size_t start, bool negative,
                                                        double& value, const VLNumberFormat& format) noexcept {
  try {
    return parseOther(text, start, negative, value, format);
  } catch (...) {
    return {};  // no memory for the copy of a very long number
  }
}

ORVVL_ALWAYS_INLINE VLNumberParseResult parseUntrimmed(std::string_view text, double& value,
                                                       const VLNumberFormat& format) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  if (begin == end) {
    return {};
  }
  const bool negative = *begin == '-';
  const char* const afterSign = begin + (negative || *begin == '+' ? 1 : 0);
  const bool decimal = afterSign != end && (isDigit(*afterSign) || *afterSign == format.decimalPoint) &&
                       !(format.allowHex && *afterSign == '0' && end - afterSign > 2 && lower(afterSign[1]) == 'x');
  if (decimal) {
    const char* stop = nullptr;
    if (readPlainDecimal(afterSign, end, format.decimalPoint, negative, stop, value)) {
      return {static_cast<std::size_t>(stop - begin), std::errc()};
    }
    if (format.decimalPoint == '.') {
      return parseInPlace(begin, end, value);
    }
  }
  return parseOtherQuietly(text, static_cast<std::size_t>(afterSign - begin), negative, value, format);
}

}  // namespace

VLNumberParseResult VLNumberParser::parseDouble(std::string_view text, double& value,
                                                const VLNumberFormat& format) noexcept {
  if (!format.trimSpaces) {
    return parseUntrimmed(text, value, format);
  }
  std::size_t leading = 0;
  while (leading < text.size() && isSpace(text[leading])) {
    ++leading;
  }
  VLNumberParseResult result = parseUntrimmed(text.substr(leading), value, format);
  if (result.length == 0) {
    return result;
  }
  result.length += leading;
  while (result.length < text.size() && isSpace(text[result.length])) {
    ++result.length;
  }
  return result;
}

VLNumberParseResult VLNumberParser::parseDouble(std::wstring_view text, double& value, const VLNumberFormat& format) {
  // The ASCII prefix, narrowed; on the stack for any number of usual length.
  std::size_t size = 0;
  while (size < text.size() && text[size] > 0 && text[size] < 0x80) {
    ++size;
  }
  char local[128];
  std::string heap;
  char* narrow = local;
  if (size > sizeof local) {
    heap.resize(size);
    narrow = heap.data();
  }
  for (std::size_t i = 0; i < size; ++i) {
    narrow[i] = static_cast<char>(text[i]);
  }
  return parseDouble(std::string_view(narrow, size), value, format);
}

bool VLNumberParser::getDouble(std::string_view text, double& value, const VLNumberFormat& format) noexcept {
  double converted = 0;
  const VLNumberParseResult result = parseDouble(text, converted, format);
  // Trailing characters make it fail: "1.5x" uses 3 of 4. `value` is left untouched on failure,
  // since the result goes to a local first.
  if (result.error != std::errc() || result.length != text.size()) {
    return false;
  }
  value = converted;
  return true;
}

}  // namespace Orvane::Vistrel::Utility
