/*
 * Checks the number parser against a table of fixed cases and against std::from_chars.
 * `expectCases` runs the table through parseDouble, once under the usual locale and once under a
 * German one, and expects the same results. A number too large is an error, while one too small is
 * read as the nearest double. On failure the caller's variable must keep its old value, which the
 * tests show by filling it beforehand with a number that no case expects.
 */
#include <Utility/VLNumberParser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLNumberFormat;
using Orvane::Vistrel::Utility::VLNumberParser;

// The switches are off by default and follow in the order hex, infinity and NaN, trimming, so
// format('.', false, true) allows only inf and nan.
VLNumberFormat format(char decimalPoint, bool hex = false, bool special = false, bool trim = false) {
  VLNumberFormat f;
  f.decimalPoint = decimalPoint;
  f.allowHex = hex;
  f.allowInfinityAndNaN = special;
  f.trimSpaces = trim;
  return f;
}

VLNumberFormat trimmed(char decimalPoint = '.') { return format(decimalPoint, false, false, true); }

// `length` counts characters from the start of the text, with the sign and any trimmed padding. It
// is 0 when there is no number, but for a number out of range it is still the full length, such as
// 5 for 1e999.
struct Case {
  std::string text;
  VLNumberFormat format;
  std::size_t length;
  std::errc error;
  double value;  // when error is std::errc()
};

void expectCases(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("\"" + c.text + "\"");
    // No row expects this value, so it shows both that a success writes the result and that a
    // failure leaves the variable alone.
    double value = -12345.0;
    const auto result = VLNumberParser::parseDouble(c.text, value, c.format);
    EXPECT_EQ(result.length, c.length);
    EXPECT_EQ(result.error, c.error);
    if (c.error == std::errc()) {
      // NaN is unequal even to itself, so it can't go through EXPECT_EQ.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(value));
      } else {
        EXPECT_EQ(value, c.value);
        // 0.0 and -0.0 compare equal, so without this check a lost sign in "-0" or "-1e-400" would
        // go unnoticed.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value));
      }
    } else {
      EXPECT_EQ(value, -12345.0);  // untouched
    }
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::errc kOk = std::errc();
constexpr std::errc kNone = std::errc::invalid_argument;

// What follows the number is no error, it only ends the length: "2,5" gives 2 and length 1 with
// '.', but 2.5 and length 3 with ','. Likewise "0x" with hex allowed is the number 0 followed by
// an x. 1000e-327 is 1e-324, less than half the smallest subnormal, and so becomes 0.
const Case kCases[] = {
    {"319.894", format('.'), 7, kOk, 319.894},
    {"-2e3", format('.'), 4, kOk, -2000.0},
    {"+1.5", format('.'), 4, kOk, 1.5},
    {"-0", format('.'), 2, kOk, -0.0},
    {".5", format('.'), 2, kOk, 0.5},
    {"5.", format('.'), 2, kOk, 5.0},
    {"1.5 ", format('.'), 3, kOk, 1.5},  // stops at the space
    {"1e", format('.'), 1, kOk, 1.0},    // an exponent needs digits
    {"1e+", format('.'), 1, kOk, 1.0},   //
    {"2,5", format('.'), 1, kOk, 2.0},   //
    {"2,5", format(','), 3, kOk, 2.5},   // the caller's decimal character
    {"2.5", format(','), 1, kOk, 2.0},   // ... and '.' is then no part of it
    {"-1,25e2", format(','), 7, kOk, -125.0},
    {" 1", format('.'), 0, kNone, 0},     // no white space
    {"", format('.'), 0, kNone, 0},       //
    {".", format('.'), 0, kNone, 0},      //
    {"+-1", format('.'), 0, kNone, 0},    //
    {"e5", format('.'), 0, kNone, 0},     //
    {"0x1p3", format('.'), 1, kOk, 0.0},  // hex only when asked
    {"0x1.8p1", format('.', true), 7, kOk, 3.0},
    {"-0x10", format('.', true), 5, kOk, -16.0},
    {"0x", format('.', true), 1, kOk, 0.0},
    {"inf", format('.'), 0, kNone, 0},  // inf and nan only when asked
    {"nan", format('.'), 0, kNone, 0},  //
    {"-Infinity", format('.', false, true), 9, kOk, -kInf},
    {"inFx", format('.', false, true), 3, kOk, kInf},
    {"NaN", format('.', false, true), 3, kOk, kNaN},
    {"1e999", format('.'), 5, std::errc::result_out_of_range, 0},
    {"-1e999", format('.'), 6, std::errc::result_out_of_range, 0},
    {"0,001e400", format(','), 9, std::errc::result_out_of_range, 0},
    {"0x1p99999", format('.', true), 9, std::errc::result_out_of_range, 0},
    // Too small for a double: the nearest double, a subnormal or a signed zero.
    {"1e-999", format('.'), 6, kOk, 0.0},
    {"-1e-400", format('.'), 7, kOk, -0.0},
    {"+1e-400x", format('.'), 7, kOk, 0.0},
    {"1000e-327", format('.'), 9, kOk, 0.0},
    {"1e-99999999999999999999999", format('.'), 26, kOk, 0.0},
    {"4e-320", format('.'), 6, kOk, 4e-320},
    {"2.4703282292062328e-324", format('.'), 23, kOk, 4.9406564584124654e-324},  // just above half the least
    {"2.4703282292062327e-324", format('.'), 23, kOk, 0.0},                      // just below
    {"-1e-400", format(','), 7, kOk, -0.0},
    {"-1,5e-400", format(','), 9, kOk, -0.0},
    {"0x1p-1100", format('.', true), 9, kOk, 0.0},
    {"-0x1p-1074", format('.', true), 10, kOk, -4.9406564584124654e-324},
    {"0." + std::string(400, '0') + "1", format('.'), 403, kOk, 0.0},
    {"-0," + std::string(400, '0') + "1", format(','), 404, kOk, -0.0},  // longer than the copy's stack buffer
    {"1" + std::string(400, '0'), format('.'), 401, std::errc::result_out_of_range, 0},
    // Padded numbers: spaces and tabs around the number belong to it.
    {" 1.5", trimmed(), 4, kOk, 1.5},
    {"\t-2e3 \t", trimmed(), 7, kOk, -2000.0},
    {"  +7", trimmed(), 4, kOk, 7.0},
    {" 1.5 x", trimmed(), 5, kOk, 1.5},  // the spaces before what ends it
    {" 2,5 ", trimmed(','), 5, kOk, 2.5},
    {" 1e-400 ", trimmed(), 8, kOk, 0.0},
    {" 1e999 ", trimmed(), 7, std::errc::result_out_of_range, 0},
    {"  ", trimmed(), 0, kNone, 0},
    {"", trimmed(), 0, kNone, 0},
    {"- 5", trimmed(), 0, kNone, 0},   // none between the sign and the digits
    {" \n5", trimmed(), 0, kNone, 0},  // only spaces and tabs
    {"5\n", trimmed(), 1, kOk, 5.0},
    {"\t0x10 ", format('.', true, false, true), 6, kOk, 16.0},
    {" nan ", format('.', false, true, true), 5, kOk, kNaN},
};

TEST(VLNumberParserTest, ReadsTheNumberAtTheStart) { expectCases(kCases, std::size(kCases)); }

// getDouble succeeds only when the number takes up the whole text and is in range. Padding counts
// as part of the number when trimming is on, so " 1.5 " passes, while "1 5" still fails at the
// second digit.
TEST(VLNumberParserTest, GetDoubleTakesOnlyWholeNumbers) {
  struct WholeCase {
    const char* text;
    VLNumberFormat format;
    bool number;
    double value;
  };
  const WholeCase cases[] = {
      {"319.894", format('.'), true, 319.894},
      {"1.5 ", format('.'), false, 0},
      {"2,5", format('.'), false, 0},
      {"1e999", format('.'), false, 0},
      {"-7", format('.'), true, -7.0},
      {"", format('.'), false, 0},
      {"1e-400", format('.'), true, 0.0},
      {" 1.5 ", trimmed(), true, 1.5},
      {"\t-7\t", trimmed(), true, -7.0},
      {"1 5", trimmed(), false, 0},
      {" ", trimmed(), false, 0},
      {" 1e999", trimmed(), false, 0},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 42.0;
    EXPECT_EQ(VLNumberParser::getDouble(c.text, value, c.format), c.number);
    EXPECT_EQ(value, c.number ? c.value : 42.0);
  }
  double value = 0;
  // Lengths of wide text count wide characters, not UTF-8 bytes. In the padded text below, one
  // space, four characters of number and one tab make 6, and the euro sign ends it.
  EXPECT_EQ(VLNumberParser::parseDouble(std::wstring_view(L"2.5€"), value).length, 3U);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(VLNumberParser::parseDouble(std::wstring_view(L" -2.5\t€"), value, trimmed()).length, 6U);
  EXPECT_EQ(value, -2.5);
  // 403 characters, so that a long wide number is read to its end and not cut short.
  const std::wstring longWide = L"0." + std::wstring(400, L'0') + L"1";
  EXPECT_EQ(VLNumberParser::parseDouble(std::wstring_view(longWide), value).length, longWide.size());
  EXPECT_EQ(value, 0.0);
}

// The reading paths (the exact short form, from_chars in place, the copy for
// another decimal character) give the double from_chars gives, bit for bit,
// and stop where it stops: random digit strings around every length and
// power of ten where the short form ends, and doubles written out in full.
TEST(VLNumberParserTest, AgreesWithFromCharsBitForBit) {
  std::mt19937_64 random(20270103);
  // Comparing the bits tells -0.0 from 0.0, which == does not, and memcpy reads them without
  // breaking the aliasing rules.
  const auto bits = [](double d) {
    std::uint64_t b = 0;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 2 == 0 ? "" : "-";
    // Up to 21 digits on each side go past the 15 to 17 that a double can hold and the 19 or 20
    // that fit in 64 bits.
    const std::size_t integerDigits = random() % 22;
    const std::size_t fractionDigits = random() % 22;
    for (std::size_t d = 0; d < integerDigits; ++d) {
      text += static_cast<char>('0' + random() % 10);
    }
    // Without integer digits at least one fraction digit is added, so a text is never just a sign
    // or a point. No text gets a leading '+' either, since from_chars does not accept one.
    if (fractionDigits != 0 || integerDigits == 0) {
      text += '.';
      for (std::size_t d = 0; d < std::max<std::size_t>(fractionDigits, 1); ++d) {
        text += static_cast<char>('0' + (random() % 4 == 0 ? 0 : random() % 10));
      }
    }
    if (random() % 2 == 0) {
      text += random() % 2 == 0 ? "e" : "E-";
      text += std::to_string(random() % 40);
    }
    texts.push_back(text);
    char buffer[64];
    const double d =
        std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random), static_cast<int>(random() % 2100) - 1075);
    // snprintf takes its decimal character from the C locale, so the texts have a '.' only while
    // the locale is one that uses it.
    std::snprintf(buffer, sizeof buffer, "%.*g", static_cast<int>(1 + random() % 17), d);
    texts.emplace_back(buffer);
  }
  VLNumberFormat comma;
  comma.decimalPoint = ',';
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    double expected = 0;
    const std::from_chars_result reference = std::from_chars(text.data(), text.data() + text.size(), expected);
    double value = 0;
    const auto result = VLNumberParser::parseDouble(text, value);
    // from_chars reports numbers too small in the same way as numbers too large and leaves
    // `expected` unset, so there is nothing to compare; the parser reads 1e-400 as 0.
    if (reference.ec == std::errc::result_out_of_range) {
      continue;  // overflow and underflow have their own cases
    }
    ASSERT_EQ(result.error, reference.ec);
    ASSERT_EQ(result.length, static_cast<std::size_t>(reference.ptr - text.data()));
    ASSERT_EQ(bits(value), bits(expected));
    // One character replaces another, so the comma form must give the same length as well as the
    // same bits.
    std::string withComma = text;
    std::replace(withComma.begin(), withComma.end(), '.', ',');
    double commaValue = 0;
    const auto commaResult = VLNumberParser::parseDouble(withComma, commaValue, comma);
    ASSERT_EQ(commaResult.length, result.length);
    ASSERT_EQ(bits(commaValue), bits(expected));
  }
}

// After setlocale(LC_ALL, "de_DE.UTF-8") the wcstod-based reading stops at
// the '.' of 319.894; the locale-free reading does not change.
// NOLINTBEGIN(concurrency-mt-unsafe): each test case runs alone in its process
TEST(VLNumberParserTest, IgnoresTheGermanLocale) {
  // Kept as a copy because a later setlocale call may overwrite the string that this one points
  // to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
#if defined(_WIN32)
  const char* const german = "German_Germany.1252";
#else
  const char* const german = "de_DE.UTF-8";
#endif
  // A failed setlocale leaves the locale as it was, so skipping here needs no restoring.
  if (std::setlocale(LC_ALL, german) == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)";
  }
  expectCases(kCases, std::size(kCases));
  // Puts the old locale back, so that code running later in this process, such as the snprintf
  // above, doesn't meet a decimal comma.
  std::setlocale(LC_ALL, previous.c_str());
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace
