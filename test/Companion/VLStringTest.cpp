#include <Common/VLString.h>

#include <gtest/gtest.h>

#include <string>

using Orvane::Vistrel::Common::VLString;

namespace {

struct WideCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

TEST(VLStringTest, ConvertsWideTextToUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  const WideCase cases[] = {
      {"empty", L"", ""},
      {"ascii", L"a.obj", "a.obj"},
      {"two-byte", L"\u00E9", "\xC3\xA9"},
      {"three-byte", L"\u20AC", "\xE2\x82\xAC"},
      {"last BMP", L"\uFFFF", "\xEF\xBF\xBF"},
      {"outside BMP", std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80"},
      {"largest code point", std::wstring(1, static_cast<wchar_t>(0x10FFFF)), "\xF4\x8F\xBF\xBF"},
      {"surrogate pair", std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, "\xF0\x9F\x98\x80"},
      {"lone high surrogate", std::wstring{static_cast<wchar_t>(0xD83D), L'x'}, replacement + "x"},
      {"high surrogate at end", std::wstring{L'x', static_cast<wchar_t>(0xD83D)}, "x" + replacement},
      {"lone low surrogate", std::wstring(1, static_cast<wchar_t>(0xDE00)), replacement},
      {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), replacement},
      {"negative code unit", std::wstring(1, static_cast<wchar_t>(-1)), replacement},
  };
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
