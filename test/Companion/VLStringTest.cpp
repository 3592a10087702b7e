#include <Common/VLString.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

using Orvane::Vistrel::Common::VLString;

namespace {

struct WideCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

wchar_t unit(unsigned long value) { return static_cast<wchar_t>(value); }

// Runs on both widths of wchar_t: UTF-16 code units (Windows) and code points
// (Linux). The cases that need a 32-bit code unit are chosen by WCHAR_MAX.
TEST(VLStringTest, ConvertsWideTextToUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  std::vector<WideCase> cases = {
      {"empty", L"", ""},
      {"ascii", L"a.obj", "a.obj"},
      {"two-byte", L"\u00E9", "\xC3\xA9"},
      {"three-byte", L"\u20AC", "\xE2\x82\xAC"},
      {"last BMP", L"\uFFFF", "\xEF\xBF\xBF"},
      {"last before the surrogates", {unit(0xD7FF)}, "\xED\x9F\xBF"},
      {"first after the surrogates", {unit(0xE000)}, "\xEE\x80\x80"},
      // Pairs at the edges of the 16-bit range and of the surrogate blocks.
      {"surrogate pair", {unit(0xD83D), unit(0xDE00)}, "\xF0\x9F\x98\x80"},
      {"first pair: U+10000", {unit(0xD800), unit(0xDC00)}, "\xF0\x90\x80\x80"},
      {"last pair: U+10FFFF", {unit(0xDBFF), unit(0xDFFF)}, "\xF4\x8F\xBF\xBF"},
      {"U+FFFF then U+10000", {unit(0xFFFF), unit(0xD800), unit(0xDC00)}, "\xEF\xBF\xBF\xF0\x90\x80\x80"},
      {"pair between text",
       {L'a', unit(0xD83D), unit(0xDE00), L'b'},
       "a\xF0\x9F\x98\x80"
       "b"},
      {"lone high surrogate", {unit(0xD83D), L'x'}, replacement + "x"},
      {"high surrogate at end", {L'x', unit(0xD83D)}, "x" + replacement},
      {"two high surrogates, then a low", {unit(0xD83D), unit(0xD83D), unit(0xDE00)}, replacement + "\xF0\x9F\x98\x80"},
      {"low before high", {unit(0xDE00), unit(0xD83D)}, replacement + replacement},
      {"lone low surrogate", {unit(0xDE00)}, replacement},
  };
#if WCHAR_MAX > 0xFFFF
  // Code points in one code unit, and code units that no UTF-16 unit can be.
  const std::vector<WideCase> wide32 = {
      {"outside BMP", {unit(0x1F600)}, "\xF0\x9F\x98\x80"},
      {"first outside BMP", {unit(0x10000)}, "\xF0\x90\x80\x80"},
      {"largest code point", {unit(0x10FFFF)}, "\xF4\x8F\xBF\xBF"},
      {"above U+10FFFF", {unit(0x110000)}, replacement},
      {"surrogate bits above 16 bits", {unit(0x1D83D), unit(0x1DE00)}, "\xF0\x9D\xA0\xBD\xF0\x9D\xB8\x80"},
      {"negative code unit", {static_cast<wchar_t>(-1)}, replacement},
  };
  cases.insert(cases.end(), wide32.begin(), wide32.end());
#else
  // Every 16-bit code unit outside the surrogates is a code point; all ones
  // is U+FFFF, not an invalid unit.
  static_assert(WCHAR_MAX == 0xFFFF, "a 16-bit wchar_t is unsigned");
  const std::vector<WideCase> wide16 = {
      {"all ones", {static_cast<wchar_t>(-1)}, "\xEF\xBF\xBF"},
  };
  cases.insert(cases.end(), wide16.begin(), wide16.end());
#endif
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(VLString(c.wide.c_str()).c_str()), c.utf8);
  }
}

TEST(VLStringTest, NarrowTextIsKeptAndNullIsEmpty) {
  EXPECT_STREQ(VLString("caf\xC3\xA9").c_str(), "caf\xC3\xA9");
  EXPECT_STREQ(VLString(static_cast<const char*>(nullptr)).c_str(), "");
  EXPECT_STREQ(VLString(static_cast<const wchar_t*>(nullptr)).c_str(), "");
  EXPECT_STREQ(VLString().c_str(), "");
}

TEST(VLStringTest, EqualityComparesText) {
  EXPECT_EQ(VLString(L"a.obj"), VLString("a.obj"));
  EXPECT_NE(VLString(L"a.obj"), VLString(L"b.obj"));
  EXPECT_EQ(VLString(), VLString(L""));
}

}  // namespace
