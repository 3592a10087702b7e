#include <Utility/RemoveTrailingZeros.h>

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::RemoveTrailingZeros;

// The text as a string stream in the classic locale makes it: fixed notation
// at the precision narrowed to 32 bits, then the trailing zeros cut when
// there is a '.'.
std::string referenceText(double value, std::streamsize precision) {
  std::ostringstream fixedText;
  fixedText.imbue(std::locale::classic());
  fixedText.precision(static_cast<std::int32_t>(precision));
  fixedText << std::fixed << value;
  std::string text = fixedText.str();
  if (text.find('.') != std::string::npos) {
    const std::size_t last = text.find_last_not_of('0');
    text.erase(text[last] == '.' ? last : last + 1);
  }
  return text;
}

std::string written(double value, std::streamsize precision = 6) {
  std::ostringstream target;
  target.precision(precision);
  target << RemoveTrailingZeros(value);
  return target.str();
}

std::string describe(double value, std::streamsize precision) {
  char text[64];
  std::snprintf(text, sizeof text, "value %a (%.17g), precision %lld", value, value, static_cast<long long>(precision));
  return text;
}

// Ordinary numbers, exact binary fractions (ties at many precisions), decimal
// fractions, raw bit patterns (subnormals, huge values, infinities, NaNs) and
// the special values.
std::vector<double> sampleValues(std::size_t perKind) {
  std::mt19937_64 random(20240611);
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.5,
                                2.5,
                                -2.5,
                                0.125,
                                0.375,
                                0.05,
                                0.15,
                                0.25,
                                0.35,
                                9.5,
                                999999.9999995,
                                4503599627370496.5,
                                9007199254740992.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                DBL_MIN,
                                DBL_MAX,
                                -DBL_MAX};
  std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
  for (std::size_t i = 0; i < perKind; ++i) {
    values.push_back(ordinary(random));
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 70)));
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000) /
                     std::pow(10.0, static_cast<double>(random() % 12)));
    const std::uint64_t bits = random();
    double raw = 0.0;
    std::memcpy(&raw, &bits, sizeof raw);
    values.push_back(raw);
  }
  return values;
}

// Compares with the reference text; stops after a few mismatches.
void expectReferenceText(const std::vector<double>& values, const std::vector<std::streamsize>& precisions) {
  int mismatches = 0;
  for (const std::streamsize precision : precisions) {
    for (const double value : values) {
      const std::string expected = referenceText(value, precision);
      const std::string actual = written(value, precision);
      if (actual != expected) {
        ADD_FAILURE() << describe(value, precision) << ": wrote \"" << actual << "\", expected \"" << expected << "\"";
        if (++mismatches == 5) {
          return;
        }
      }
    }
  }
}

std::vector<std::streamsize> precisionsUpTo(std::streamsize highest) {
  std::vector<std::streamsize> precisions;
  for (std::streamsize precision = 0; precision <= highest; ++precision) {
    precisions.push_back(precision);
  }
  return precisions;
}

struct Case {
  double value;
  std::streamsize precision;
  const char* expected;
};

void expectCases(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(describe(c.value, c.precision));
    EXPECT_EQ(written(c.value, c.precision), c.expected);
    EXPECT_EQ(referenceText(c.value, c.precision), c.expected);
  }
}

TEST(RemoveTrailingZerosTest, WritesWorkedExamples) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.5, 6, "1.5"},
      {2.0, 6, "2"},
      {100.0, 6, "100"},
      {0.0, 6, "0"},
      {-0.0, 6, "-0"},
      {-2.25, 6, "-2.25"},
      {1.0 / 3.0, 6, "0.333333"},
      {1e-7, 6, "0"},
      {-1e-7, 6, "-0"},
      {1234567.891, 6, "1234567.891"},
      {1e20, 6, "100000000000000000000"},
      {7.0, 2, "7"},
      {2.5, 2, "2.5"},
      {2.4, 0, "2"},
      {0.1005, 6, "0.1005"},
      {100.0, 0, "100"},
      {2.5, 0, "2"},  // ties go to even, as printf rounds
      {0.125, 2, "0.12"},
      {0.1, 17, "0.10000000000000001"},
      {2.0 / 3.0, 17, "0.66666666666666663"},
      {1e23, 2, "99999999999999991611392"},
      {inf, 6, "inf"},
      {-inf, 2, "-inf"},
      {nan, 6, "nan"},
  };
  expectCases(cases, std::size(cases));
}

// The sign of a NaN is the platform stream's: MinGW-w64's runtime drops it,
// glibc writes it, and std::to_chars always writes it.
TEST(RemoveTrailingZerosTest, WritesTheSignOfANanAsThePlatformsStreamDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
#if defined(_WIN32)
  const char* const negativeNan = "nan";
#else
  const char* const negativeNan = "-nan";
#endif
  const Case cases[] = {
      {nan, 6, "nan"},
      {nan, 0, "nan"},
      {-nan, 0, negativeNan},
      {-nan, 17, negativeNan},
      {-std::numeric_limits<double>::signaling_NaN(), 2, negativeNan},
  };
  expectCases(cases, std::size(cases));
}

TEST(RemoveTrailingZerosTest, TakesThePrecisionAs32BitSignedInteger) {
  const std::streamsize precisions[] = {-1,
                                        -1000,
                                        (std::streamsize{1} << 32) + 2,  // narrows to 2
                                        std::streamsize{1} << 31,        // narrows to a negative: 6
                                        std::streamsize{1} << 32,        // narrows to 0
                                        1073,
                                        1074,
                                        1075,
                                        5000,
                                        100000};
  const double values[] = {
      1.0 / 3.0, 1.5, -2.0, 1e300, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity()};
  for (const std::streamsize precision : precisions) {
    for (const double value : values) {
      SCOPED_TRACE(describe(value, precision));
      EXPECT_EQ(written(value, precision), referenceText(value, precision));
    }
  }
}

// A string stream reserves its precision on the stack, so the reference text at
// an enormous precision would overflow it; ours gives the text it would give.
TEST(RemoveTrailingZerosTest, WritesExactTextAtEnormousPrecision) {
  const double values[] = {1.0 / 3.0, -0.1, 2.0, std::numeric_limits<double>::denorm_min(), -DBL_MAX};
  for (const double value : values) {
    SCOPED_TRACE(describe(value, INT32_MAX));
    EXPECT_EQ(written(value, INT32_MAX), referenceText(value, 1074));
  }
  EXPECT_EQ(written(0.5, INT32_MAX), "0.5");
}

TEST(RemoveTrailingZerosTest, MatchesStringStreamAtPrecisionsUpTo40) {
  expectReferenceText(sampleValues(1000), precisionsUpTo(40));
}

TEST(RemoveTrailingZerosTest, MatchesStringStreamAtLargePrecisions) {
  expectReferenceText(sampleValues(40), {100, 400, 767, 1073, 1074, 1075, 1500});
}

TEST(RemoveTrailingZerosTest, TargetWidthFillAndAdjustmentApplyToWholeText) {
  std::ostringstream right;
  right << std::setw(8) << RemoveTrailingZeros(1.5) << RemoveTrailingZeros(2.0);
  EXPECT_EQ(right.str(), "     1.52");  // the width applies once, then resets

  std::ostringstream left;
  left << std::left << std::setfill('*') << std::setw(8) << RemoveTrailingZeros(1.5) << '|';
  EXPECT_EQ(left.str(), "1.5*****|");

  std::ostringstream internal;
  internal << std::internal << std::setw(8) << RemoveTrailingZeros(-1.5);
  EXPECT_EQ(internal.str(), "    -1.5");  // as for any string: the sign is not split off

  std::ostringstream narrow;
  narrow << std::setw(2) << RemoveTrailingZeros(1234.5);
  EXPECT_EQ(narrow.str(), "1234.5");
}

struct CommaPunctuation : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(RemoveTrailingZerosTest, IgnoresTargetFlagsAndLocale) {
  std::ostringstream target;
  target.imbue(std::locale(std::locale::classic(), new CommaPunctuation));
  target << std::showpos << std::uppercase << std::scientific << std::showpoint << std::hex;
  target << RemoveTrailingZeros(1234.5) << ' ' << RemoveTrailingZeros(2.0) << ' '
         << RemoveTrailingZeros(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(target.str(), "1234.5 2 -inf");
}

TEST(RemoveTrailingZerosTest, FailedTargetWritesNothing) {
  std::ostringstream target;
  target.setstate(std::ios_base::failbit);
  target << RemoveTrailingZeros(1.5);
  EXPECT_EQ(target.str(), "");
}

// Under a directed rounding mode the digits round as the string stream rounds
// them. glibc's follows the mode, so there the texts are fixed (to nearest,
// the last digit of each would differ); other runtimes may round to nearest
// whatever the mode (MinGW-w64's under Wine does), so there the stream's own
// text is expected.
TEST(RemoveTrailingZerosTest, FollowsTheDirectedRoundingModes) {
  struct Row {
    double value;
    std::streamsize precision;
    const char* upward;
    const char* downward;
    const char* towardZero;
  };
  const Row rows[] = {
      {0.1, 0, "1", "0", "0"},
      {0.1, 2, "0.11", "0.1", "0.1"},
      {0.1, 17, "0.10000000000000001", "0.1", "0.1"},
      {2.5, 0, "3", "2", "2"},
      {-2.5, 0, "-2", "-3", "-2"},
      {1.0 / 3.0, 6, "0.333334", "0.333333", "0.333333"},
      {-1.0 / 3.0, 2, "-0.33", "-0.34", "-0.33"},
      {0.125, 2, "0.13", "0.12", "0.12"},
      {1e-7, 6, "0.000001", "0", "0"},
      {-1e-7, 6, "-0", "-0.000001", "-0"},
      {-1e-7, 17, "-0.00000009999999999", "-0.0000001", "-0.00000009999999999"},
      {1234567.891, 2, "1234567.9", "1234567.89", "1234567.89"},
  };
  struct Mode {
    int mode;
    const char* name;
    const char* Row::*expected;
  };
  const Mode modes[] = {
      {FE_UPWARD, "upward", &Row::upward},
      {FE_DOWNWARD, "downward", &Row::downward},
      {FE_TOWARDZERO, "toward zero", &Row::towardZero},
  };
  for (const Mode& mode : modes) {
    for (const Row& row : rows) {
      SCOPED_TRACE(describe(row.value, row.precision) + ", rounding " + mode.name);
      ASSERT_EQ(std::fesetround(mode.mode), 0);
      const std::string text = written(row.value, row.precision);
      std::fesetround(FE_TONEAREST);
#if defined(__GLIBC__)
      EXPECT_EQ(text, row.*mode.expected);
#else
      ASSERT_EQ(std::fesetround(mode.mode), 0);
      const std::string streamText = referenceText(row.value, row.precision);
      std::fesetround(FE_TONEAREST);
      EXPECT_EQ(text, streamText);
#endif
    }
  }
}

// Installs a global locale for one test and restores the previous one.
class RemoveTrailingZerosGlobalLocaleTest : public ::testing::Test {
 protected:
  void TearDown() override { std::locale::global(m_previous); }

 private:
  std::locale m_previous;
};

// Under a global locale with a ',' decimal point and '.' grouping, the
// fraction used to keep its zeros and grouping let the cut stop inside the
// integer part ("1.000," for 1000): the text is now the classic one.
TEST_F(RemoveTrailingZerosGlobalLocaleTest, GroupingGlobalLocaleDoesNotCutInsideTheNumber) {
  std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
  const Case cases[] = {
      {1.5, 6, "1.5"},                  //
      {100.0, 6, "100"},                //
      {1234567.891, 6, "1234567.891"},  // no grouping
      {1000.0, 6, "1000"},              //
      {-1234.5, 2, "-1234.5"},          //
      {0.5, 0, "0"},                    //
  };
  expectCases(cases, std::size(cases));

  std::ostringstream imbuedTarget;  // takes the global locale at construction
  imbuedTarget << RemoveTrailingZeros(2.25);
  EXPECT_EQ(imbuedTarget.str(), "2.25");

  // Whatever the rounding mode: the string-stream path is classic as well.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  EXPECT_EQ(written(1234.5, 2), "1234.5");
  std::fesetround(FE_TONEAREST);

  expectReferenceText(sampleValues(50), {0, 1, 2, 6, 17, 40});
}

#if defined(_WIN32)
// MinGW-w64's libstdc++ accepts no named std::locale; what Windows offers is
// the C runtime's locale, set by a Windows locale name.
TEST_F(RemoveTrailingZerosGlobalLocaleTest, GermanLocaleAsStringStream) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // Whatever the stream makes of the runtime's locale, the text is the same.
  EXPECT_EQ(written(1.5), referenceText(1.5, 6));
  EXPECT_EQ(written(1234567.891), referenceText(1234567.891, 6));
  expectReferenceText(sampleValues(50), {0, 1, 2, 6, 17, 40});
  std::setlocale(LC_ALL, previous.c_str());
}
#else
// After std::locale::global(de_DE.UTF-8), 2.5 printed as "2,500000": the
// string stream wrote a ',' and the cut, looking for a '.', kept every zero.
TEST_F(RemoveTrailingZerosGlobalLocaleTest, GermanGlobalLocaleKeepsThePoint) {
  std::locale german;
  try {
    german = std::locale("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)";
  }
  std::locale::global(german);
  EXPECT_EQ(written(2.5), "2.5");
  EXPECT_EQ(written(1234567.891), "1234567.891");
  std::ostringstream germanTarget;
  germanTarget.imbue(german);
  germanTarget << RemoveTrailingZeros(2.5);
  EXPECT_EQ(germanTarget.str(), "2.5");  // the target's locale plays no part either
  expectReferenceText(sampleValues(50), {0, 1, 2, 6, 17, 40});
}

#endif

}  // namespace
