// Numbers in text without the locale: VLNumberParser reads a double with '.'
// (or a decimal character the caller names) whatever the process's locale,
// on std::from_chars, and says where the number stopped. For CSV fields read
// by VLCSVReader; VLCSVImportHelper::getDouble keeps its locale-dependent
// wcstod behaviour.
#ifndef ORVVL_UTILITY_VLNUMBERPARSER_H
#define ORVVL_UTILITY_VLNUMBERPARSER_H

#include <Utility/UtilityExport.h>

#include <cstddef>
#include <string_view>
#include <system_error>

namespace Orvane::Vistrel::Utility {

// The syntax: an optional '+' or '-', then digits with at most one decimal
// character (digits on at least one side of it), then an optional exponent
// 'e' or 'E' with an optional sign and digits. No white space (unless
// trimSpaces), no digit grouping. Hexadecimal ("0x1.8p3", with the same
// decimal character) and "inf", "infinity" and "nan" (any case) only when
// asked.
struct VLNumberFormat {
  // Any character but a digit, a sign, 'e' or 'E'; ',' for the files of
  // locales that write 2,5. A '.' is then no part of a number.
  char decimalPoint = '.';
  bool allowHex = false;
  bool allowInfinityAndNaN = false;
  // ASCII spaces and tabs before the number and after it belong to it, as in
  // fields written " 2.5" or "2.5\t". None may stand between the sign and
  // the digits.
  bool trimSpaces = false;
};

// Where reading a number from the start of a text stopped.
struct VLNumberParseResult {
  // The characters that make up the number (with trimSpaces, the spaces and
  // tabs around it too), 0 when the text does not begin with one.
  std::size_t length = 0;
  // std::errc() when a number was read; std::errc::invalid_argument when the
  // text does not begin with one; std::errc::result_out_of_range when the
  // number's magnitude is too large for a double (length then covers it).
  // A number too small for a double is no error: it reads as the double
  // nearest to it, a subnormal or a zero of the number's sign (1e-400 is 0,
  // -1e-400 is -0), as strtod reads it.
  std::errc error = std::errc::invalid_argument;
};

// Thread safety: the functions keep no state and read no locale; any number
// of threads may call them at once.
class ORVVL_UTILITY_EXPORT VLNumberParser {
 public:
  // Reads the number at the start of `text`. Stores it in `value` only when
  // error is std::errc(); the value is the double nearest to the text.
  // Failure: never throws; see VLNumberParseResult.
  [[nodiscard]] static VLNumberParseResult parseDouble(std::string_view text, double& value,
                                                       const VLNumberFormat& format = {}) noexcept;
  // The same for wide text; a character outside ASCII ends the number.
  [[nodiscard]] static VLNumberParseResult parseDouble(std::wstring_view text, double& value,
                                                       const VLNumberFormat& format = {});

  // True when the whole of `text` is one number that parseDouble() reads
  // without an error (an overflow fails, an underflow reads as 0 or a
  // subnormal); stores it in `value` then, and leaves `value` unchanged
  // otherwise.
  [[nodiscard]] static bool getDouble(std::string_view text, double& value, const VLNumberFormat& format = {}) noexcept;
};

}  // namespace Orvane::Vistrel::Utility

#endif  // ORVVL_UTILITY_VLNUMBERPARSER_H
