/*
 * Table-driven checks that a number is read from the start of a text under caller-chosen rules for
 * the decimal character, hex and inf/nan. One shared table passes through the same helper twice,
 * once in the locale the process starts with and once under a German one, so a reading that
 * depends on the C locale breaks the same expectations. A further test covers the stricter call
 * that accepts a text only if the number fills it, and the wide-character input.
 */
#include <Utility/VLNumberParser.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using Orvane::Vistrel::Utility::VLNumberFormat;
using Orvane::Vistrel::Utility::VLNumberParser;

VLNumberFormat format(char decimalPoint, bool hex = false, bool special = false) {
  VLNumberFormat f;
  f.decimalPoint = decimalPoint;
  f.allowHex = hex;
  f.allowInfinityAndNaN = special;
  return f;
}

// `length` counts the characters consumed, not those in the text: "1.5 " expects 3. It also
// separates the two failures, since a missing number consumes 0 while "1e999" is consumed whole
// (5) and only then found out of range.
struct Case {
  const char* text;
  VLNumberFormat format;
  std::size_t length;
  std::errc error;
  double value;  // when error is std::errc()
};

void expectCases(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // No row expects this value, so a parser that stores anything on failure, even 0, is caught
    // below.
    double value = -12345.0;
    const auto result = VLNumberParser::parseDouble(c.text, value, c.format);
    EXPECT_EQ(result.length, c.length);
    EXPECT_EQ(result.error, c.error);
    if (c.error == std::errc()) {
      // NaN is unequal to itself, so EXPECT_EQ would reject even a right result.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(value));
      } else {
        EXPECT_EQ(value, c.value);
        // -0.0 == 0.0 holds, so only the sign bit shows that "-0" kept its sign.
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
    {"1e-999", format('.'), 6, std::errc::result_out_of_range, 0},
};

TEST(VLNumberParserTest, ReadsTheNumberAtTheStart) { expectCases(kCases, std::size(kCases)); }

TEST(VLNumberParserTest, GetDoubleTakesOnlyWholeNumbers) {
  struct WholeCase {
    const char* text;
    bool number;
    double value;
  };
  // "1.5 " and "2,5" start with a readable number and fail only because of what follows it;
  // "1e999" is a whole number but out of range.
  const WholeCase cases[] = {{"319.894", true, 319.894}, {"1.5 ", false, 0}, {"2,5", false, 0},
                             {"1e999", false, 0},        {"-7", true, -7.0}, {"", false, 0}};
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 42.0;
    EXPECT_EQ(VLNumberParser::getDouble(c.text, value), c.number);
    EXPECT_EQ(value, c.number ? c.value : 42.0);
  }
  double value = 0;
  EXPECT_EQ(VLNumberParser::parseDouble(std::wstring_view(L"2.5€"), value).length, 3U);
  EXPECT_EQ(value, 2.5);
}

// After setlocale(LC_ALL, "de_DE.UTF-8") the wcstod-based reading stops at
// the '.' of 319.894; the locale-free reading does not change.
// NOLINTBEGIN(concurrency-mt-unsafe): each test case runs alone in its process
TEST(VLNumberParserTest, IgnoresTheGermanLocale) {
  // The returned pointer may be invalidated by the next setlocale call, so the name is copied
  // first.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
#if defined(_WIN32)
  const char* const german = "German_Germany.1252";
#else
  const char* const german = "de_DE.UTF-8";
#endif
  // A failed setlocale changes nothing, so skipping here needs no restore.
  if (std::setlocale(LC_ALL, german) == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)";
  }
  expectCases(kCases, std::size(kCases));
  // Reached even after mismatches, because expectCases uses EXPECT macros, which do not end the
  // test.
  std::setlocale(LC_ALL, previous.c_str());
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace
