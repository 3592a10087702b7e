/*
 * Reads a double from the start of a text and reports how many characters it used, regardless of
 * the locale. parseDouble takes the sign, then tries the infinity and NaN words, hexadecimal and
 * decimal, in that order. For digits, syntaxLength finds how far the number reaches, and convert
 * runs from_chars on a copy with sign and decimal character normalised. getDouble builds on this
 * and accepts only a text that is used up whole.
 */
#include <Utility/VLNumberParser.h>

#include <charconv>
#include <cstring>
#include <string>

namespace Orvane::Vistrel::Utility {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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
std::size_t syntaxLength(std::string_view text, char decimalPoint, bool hex) {
  const auto digit = hex ? isHexDigit : isDigit;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) {
    ++i;
    ++digits;
  }
  // Digits are needed on one side only: "5." has length 2 and ".5" too, while "." alone gives 0.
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
  // Hexadecimal numbers mark the exponent with 'p' because 'e' is one of their digits. The
  // exponent's own digits are decimal in both cases.
  if (i < text.size() && lower(text[i]) == (hex ? 'p' : 'e')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      ++j;
    }
    const std::size_t first = j;
    while (j < text.size() && isDigit(text[j])) {
      ++j;
    }
    // Without digits the marker is not part of the number: "1e+" has length 1, "1e+5" has length
    // 4.
    if (j != first) {
      i = j;
    }
  }
  return i;
}

// from_chars over the number's characters, with the decimal character made
// a '.' and a leading '-' kept.
VLNumberParseResult convert(std::string_view number, bool negative, char decimalPoint, std::chars_format format,
                            std::size_t before, double& value) {
  char local[128];
  std::string heap;
  char* copy = local;
  const std::size_t size = number.size() + (negative ? 1 : 0);
  // Only numbers longer than 128 characters, sign included, allocate; that is the one step here
  // that can throw.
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
  VLNumberParseResult outcome;
  // `before` already counts the sign, so the '-' added to the copy is taken off again. For "-1,5"
  // with ',' as decimal character: 1 + 4 - 1 = 4.
  outcome.length = before + static_cast<std::size_t>(result.ptr - copy) - (negative ? 1 : 0);
  outcome.error = result.ec;
  // `value` is set only on success. A number out of range keeps its length, so the caller can
  // still step over it.
  if (result.ec == std::errc()) {
    value = converted;
  } else if (result.ec == std::errc::invalid_argument) {
    outcome.length = 0;
  }
  return outcome;
}

}  // namespace

VLNumberParseResult VLNumberParser::parseDouble(std::string_view text, double& value,
                                                const VLNumberFormat& format) noexcept {
  std::size_t start = 0;
  bool negative = false;
  // from_chars does not accept a leading '+', so the sign is taken off here and only a '-' is
  // passed on. White space is not skipped.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  const std::string_view rest = text.substr(start);
  if (format.allowInfinityAndNaN) {
    // "infinity" must come before "inf", or only its first three letters would be used.
    for (const std::string_view word :
         {std::string_view("infinity"), std::string_view("inf"), std::string_view("nan")}) {
      if (startsWithNoCase(rest, word)) {
        try {
          return convert(rest.substr(0, word.size()), negative, '\0', std::chars_format::general, start, value);
        } catch (...) {  // NOLINT(bugprone-empty-catch): not reached, the copy fits the local buffer
          return {};
        }
      }
    }
  }
  // from_chars expects hexadecimal digits without the "0x", so the prefix is cut off and counted
  // through `start + 2`. If no hexadecimal number follows, the decimal branch below reads just the
  // "0".
  if (format.allowHex && rest.size() > 2 && rest[0] == '0' && lower(rest[1]) == 'x') {
    const std::size_t length = syntaxLength(rest.substr(2), format.decimalPoint, true);
    if (length != 0) {
      try {
        return convert(rest.substr(2, length), negative, format.decimalPoint, std::chars_format::hex, start + 2, value);
      } catch (...) {
        return {};  // no memory for a very long number
      }
    }
  }
  const std::size_t length = syntaxLength(rest, format.decimalPoint, false);
  if (length == 0) {
    return {};
  }
  try {
    return convert(rest.substr(0, length), negative, format.decimalPoint, std::chars_format::general, start, value);
  } catch (...) {
    return {};  // no memory for a very long number
  }
}

VLNumberParseResult VLNumberParser::parseDouble(std::wstring_view text, double& value, const VLNumberFormat& format) {
  std::string narrow;
  for (const wchar_t c : text) {
    // Copying stops at the first NUL or non-ASCII character. One wide character gives one narrow
    // one, so the resulting length also holds for the wide text.
    if (c <= 0 || c >= 0x80) {
      break;
    }
    narrow.push_back(static_cast<char>(c));
  }
  return parseDouble(std::string_view(narrow), value, format);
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
