#include <Utility/VLCSVParser.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using Orvane::Vistrel::Utility::VLCSVImportHelper;
using Orvane::Vistrel::Utility::VLCSVParser;

namespace {

using Row = std::vector<std::wstring>;
using Table = std::vector<Row>;

static_assert(std::is_empty_v<VLCSVParser> && std::is_empty_v<VLCSVImportHelper>);

// Texts with an embedded NUL need their length spelled out.
template <std::size_t N>
std::wstring withNul(const wchar_t (&text)[N]) {
  return std::wstring(text, N - 1);
}

struct ParseCase {
  const char* name;
  std::wstring text;
  Table table;
};

TEST(VLCSVParserTest, ParsesEveryCase) {
  const ParseCase cases[] = {
      {"empty", L"", {}},
      {"one field", L"a", {{L"a"}}},
      {"two rows", L"a,b\nc,d", {{L"a", L"b"}, {L"c", L"d"}}},
      {"final LF adds no row", L"a,b\n", {{L"a", L"b"}}},
      {"CR LF is two breaks", L"a,b\r\nc,d", {{L"a", L"b"}, {L""}, {L"c", L"d"}}},
      {"final CR LF", L"a,b\r\n", {{L"a", L"b"}, {L""}}},
      {"single LF", L"\n", {{L""}}},
      {"single CR", L"\r", {{L""}}},
      {"empty line", L"a\n\nb", {{L"a"}, {L""}, {L"b"}}},
      {"CR alone breaks", L"a\rb", {{L"a"}, {L"b"}}},
      {"final comma", L"a,", {{L"a", L""}}},
      {"comma only", L",", {{L"", L""}}},
      {"empty middle field", L"a,,b", {{L"a", L"", L"b"}}},
      {"space is content", L"x, y", {{L"x", L" y"}}},
      {"single space", L" ", {{L" "}}},
      {"quoted comma", L"\"a,b\",c", {{L"a,b", L"c"}}},
      {"doubled quote", L"\"a\"\"b\"", {{L"a\"b"}}},
      {"quoted LF", L"\"a\nb\",c", {{L"a\nb", L"c"}}},
      {"quoted CR", L"\"a\rb\"", {{L"a\rb"}}},
      {"text after closing quote dropped", L"\"ab\"cd,e", {{L"ab", L"e"}}},
      {"quote discards unquoted start", L"ab\"cd\",e", {{L"cd", L"e"}}},
      {"final empty quoted field", L"a,\"\"", {{L"a"}}},
      {"empty quoted then comma", L"a,\"\",", {{L"a", L"", L""}}},
      {"empty quotes only", L"\"\"", {}},
      {"two empty quoted", L"\"\",\"\"", {{L""}}},
      {"unclosed quote", L"\"a,", {{L"a,"}}},
      {"unclosed quote keeps breaks", L"\"a\nb,c\rd", {{L"a\nb,c\rd"}}},
      {"final lone quote", L"a,\"", {{L"a"}}},
      {"quote pair in unquoted", L"a\"\"b", {}},
      {"reopened section", L"\"a\" \"b\"", {}},
      {"reopened keeps only specials", L"\"a\"x\"b,c\"", {{L","}}},
      {"reopened keeps doubled quote", L"\"a\"x\"b\"\"c\"", {{L"\""}}},
      {"reopened keeps LF", L"\"a\"x\"b\nc\",d", {{L"\n", L"d"}}},
      {"closing quote at end", L"\"a\"", {{L"a"}}},
      {"doubled quote at end", L"\"a\"\"", {{L"a\""}}},
      {"quoted then break", L"\"a\"\nb", {{L"a"}, {L"b"}}},
      {"NUL is content", withNul(L"a\0b,\0"), {{withNul(L"a\0b"), withNul(L"\0")}}},
      {"BOM and tab are content", L"\uFEFFa\tb", {{L"\uFEFFa\tb"}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VLCSVParser::parse(c.text), c.table);
  }
}

struct ComposeCase {
  const char* name;
  Table table;
  std::wstring text;
};

TEST(VLCSVParserTest, ComposesEveryCase) {
  const ComposeCase cases[] = {
      {"no rows", {}, L""},
      {"two rows", {{L"a", L"b"}, {L"c", L"d"}}, L"a,b\nc,d"},
      {"empty last field", {{L"a", L""}}, L"a,"},
      {"empty first field", {{L"", L"a"}}, L",a"},
      {"one empty field", {{L""}}, L""},
      {"only rows without fields", {{}, {}}, L""},
      {"comma quoted", {{L"a,b", L"c"}}, L"\"a,b\",c"},
      {"quotes doubled", {{L"say \"hi\""}}, L"\"say \"\"hi\"\"\""},
      {"lone quote", {{L"\""}}, L"\"\"\"\""},
      {"LF quoted", {{L"x\ny"}}, L"\"x\ny\""},
      {"CR bare", {{L"x\ry"}}, L"x\ry"},
      {"row without fields skipped", {{L"a"}, {}, {L"b"}}, L"a\nb"},
      {"last row one empty field", {{L"a"}, {L""}}, L"a\n"},
      {"spaces bare", {{L" a ", L"\t"}}, L" a ,\t"},
      {"NUL bare", {{withNul(L"a\0b")}}, withNul(L"a\0b")},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VLCSVParser::compose(c.table), c.text);
  }
}

struct NumberCase {
  const char* name;
  std::wstring text;
  bool isNumber;
  double value;  // expected when isNumber
};

TEST(VLCSVImportHelperTest, ReadsNumbers) {
  constexpr double kUnchanged = -7.25;
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {"plain", L"1.5", true, 1.5},
      {"leading space", L" 1.5", true, 1.5},
      {"leading tab and LF", L"\t\n2", true, 2.0},
      {"trailing space", L"1.5 ", false, 0},
      {"empty", L"", false, 0},
      {"spaces only", L"   ", false, 0},
      {"letters", L"abc", false, 0},
      {"exponent", L"-2e3", true, -2000.0},
      {"plus sign", L"+3", true, 3.0},
      {"comma decimal", L"1,5", false, 0},
      {"point only", L".", false, 0},
      {"overflow", L"1e999", true, inf},
      {"negative overflow", L"-1e999", true, -inf},
      {"hexadecimal", L"0x1p4", true, 16.0},
      {"infinity", L"inf", true, inf},
      {"trailing letter", L"12a", false, 0},
      {"sign only", L"-", false, 0},
      {"read up to first NUL", withNul(L"1.5\0x"), true, 1.5},
      {"space before NUL", withNul(L"1.5 \0"), false, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    double value = kUnchanged;
    EXPECT_EQ(VLCSVImportHelper::getDouble(c.text, value), c.isNumber);
    EXPECT_EQ(value, c.isNumber ? c.value : kUnchanged);
  }
  double value = kUnchanged;
  EXPECT_TRUE(VLCSVImportHelper::getDouble(L"nan", value));
  EXPECT_TRUE(std::isnan(value));
  value = kUnchanged;
  EXPECT_TRUE(VLCSVImportHelper::getDouble(L"1e-400", value));  // underflow is no failure
  EXPECT_GE(value, 0.0);
  EXPECT_LT(value, 1e-300);
}

// A string comparison of the unconverted rest with the whole text cannot tell
// "nothing converted" from a rest cut short by a NUL, so "\0" read as 0.
TEST(VLCSVImportHelperTest, FieldStartingWithNulIsNoNumber) {
  for (const std::wstring& text : {withNul(L"\0"),
                                   withNul(L"\0"
                                           L"1"),
                                   withNul(L"\0\0")}) {
    double value = 4.5;
    EXPECT_FALSE(VLCSVImportHelper::getDouble(text, value));
    EXPECT_EQ(value, 4.5);
  }
}

TEST(VLCSVParserTest, AssignmentReturnsTheObject) {
  VLCSVParser parser;
  VLCSVParser other;
  EXPECT_EQ(&(parser = other), &parser);
  EXPECT_EQ(&(parser = std::move(other)), &parser);
  VLCSVImportHelper helper;
  VLCSVImportHelper otherHelper;
  EXPECT_EQ(&(helper = otherHelper), &helper);
  EXPECT_EQ(&(helper = std::move(otherHelper)), &helper);
}

// What parse(compose(table)) gives: rows without fields vanish, a field with a
// CR but nothing that makes it quoted is cut there into two rows, and a last
// row of one empty field vanishes.
Table expectedRoundTrip(const Table& table) {
  Table result;
  for (const Row& row : table) {
    if (row.empty()) {
      continue;
    }
    Row current;
    for (const std::wstring& field : row) {
      const bool quoted = field.find_first_of(L",\n\"") != std::wstring::npos;
      if (quoted) {
        current.push_back(field);
        continue;
      }
      std::size_t from = 0;
      for (std::size_t cr = field.find(L'\r'); cr != std::wstring::npos; cr = field.find(L'\r', from)) {
        current.push_back(field.substr(from, cr - from));
        result.push_back(std::move(current));
        current = Row();
        from = cr + 1;
      }
      current.push_back(field.substr(from));
    }
    result.push_back(std::move(current));
  }
  if (!result.empty() && result.back() == Row{L""}) {
    result.pop_back();
  }
  return result;
}

struct RoundTripCase {
  const char* name;
  Table table;
  Table back;
};

TEST(VLCSVParserTest, ParseAfterComposeGivesTheTableBack) {
  const RoundTripCase cases[] = {
      {"plain", {{L"a", L"b"}, {L"c"}}, {{L"a", L"b"}, {L"c"}}},
      {"specials", {{L"a,b", L"\"", L"x\ny", L""}, {L"", L""}}, {{L"a,b", L"\"", L"x\ny", L""}, {L"", L""}}},
      {"spaces kept", {{L" a ", L"  "}}, {{L" a ", L"  "}}},
      {"quoted CR kept", {{L"x\r\"y"}}, {{L"x\r\"y"}}},
      {"empty row in middle", {{L"a"}, {L""}, {L"b"}}, {{L"a"}, {L""}, {L"b"}}},
      {"rows without fields gone", {{}, {L"a"}, {}}, {{L"a"}}},
      {"one empty field gone", {{L""}}, {}},
      {"last one empty field gone", {{L"a"}, {L""}}, {{L"a"}}},
      {"bare CR cuts", {{L"x\ry"}}, {{L"x"}, {L"y"}}},
      {"bare CR cuts inside row", {{L"a", L"x\ry", L"b"}}, {{L"a", L"x"}, {L"y", L"b"}}},
      {"final bare CR", {{L"a\r"}}, {{L"a"}}},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expectedRoundTrip(c.table), c.back);
    EXPECT_EQ(VLCSVParser::parse(VLCSVParser::compose(c.table)), c.back);
  }
}

constexpr wchar_t kAlphabet[] = {L'a', L'b', L' ', L',', L'"', L'\n', L'\r', L'\0', L'\u00E9', L'\uFEFF'};

TEST(VLCSVParserTest, RandomTablesSurviveTheRoundTrip) {
  std::mt19937 random(20240607);
  for (int round = 0; round < 20000; ++round) {
    Table table(random() % 6);
    for (Row& row : table) {
      row.resize(random() % 5);
      for (std::wstring& field : row) {
        const std::size_t length = random() % 7;
        for (std::size_t i = 0; i < length; ++i) {
          // Half of the code units plain, the rest spread over the alphabet.
          field.push_back(random() % 2 == 0 ? L'a' : kAlphabet[random() % std::size(kAlphabet)]);
        }
      }
    }
    const Table back = VLCSVParser::parse(VLCSVParser::compose(table));
    if (back != expectedRoundTrip(table)) {
      ADD_FAILURE() << "round " << round << ": " << testing::PrintToString(table) << " came back as "
                    << testing::PrintToString(back);
      return;
    }
  }
}

// The parsing rules applied one code unit at a time, as plainly as they read.
Table parseOneUnitAtATime(const std::wstring& text) {
  Table table;
  if (text.empty()) {
    return table;
  }
  std::wstring field;
  Row row;
  bool inQuotes = false;
  bool quoteClosed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'"') {
      if (!inQuotes) {
        field.clear();
        inQuotes = true;
      } else if (i + 1 < text.size() && text[i + 1] == L'"') {
        field.push_back(L'"');
        ++i;
      } else {
        inQuotes = false;
        quoteClosed = true;
      }
      // NOLINTNEXTLINE(bugprone-branch-clone): each state of the reference parser on its own
    } else if (inQuotes && (c == L',' || c == L'\n' || c == L'\r')) {
      field.push_back(c);
    } else if (c == L',' || c == L'\n' || c == L'\r') {
      row.push_back(field);
      field.clear();
      quoteClosed = false;
      if (c != L',') {
        table.push_back(row);
        row.clear();
      }
    } else if (!quoteClosed) {
      field.push_back(c);
    }
  }
  if (text.back() == L',' && !inQuotes) {
    row.emplace_back();
  }
  if (!field.empty()) {
    row.push_back(field);
  }
  if (!row.empty()) {
    table.push_back(row);
  }
  return table;
}

TEST(VLCSVParserTest, RandomTextsParseAsTheRulesSay) {
  std::mt19937 random(77);
  for (int round = 0; round < 50000; ++round) {
    std::wstring text(random() % 24, L'a');
    for (wchar_t& c : text) {
      c = kAlphabet[random() % 8];  // plain, space, the four specials, NUL
    }
    const Table table = VLCSVParser::parse(text);
    if (table != parseOneUnitAtATime(text)) {
      ADD_FAILURE() << testing::PrintToString(text) << " parsed as " << testing::PrintToString(table);
      return;
    }
  }
}

// Code units that share their low bits with a special one but are plain
// content: a search that compares fewer bits than a wchar_t holds (a byte of
// a 16-bit unit, the low half of a 32-bit one) would split fields at them.
// Each stands at every offset of a text that spans several blocks of the
// vectorised search, between plain units, then the real special follows.
TEST(VLCSVParserTest, CodeUnitsThatOnlyShareLowBitsWithASpecialAreContent) {
  std::vector<wchar_t> lookalikes;
  for (const wchar_t special : {L',', L'"', L'\n', L'\r'}) {
    const auto low = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(special));
    lookalikes.push_back(static_cast<wchar_t>(low | 0x100UL));   // the low byte
    lookalikes.push_back(static_cast<wchar_t>(low | 0x8000UL));  // top bit of 16
    lookalikes.push_back(static_cast<wchar_t>(low << 8));        // the high byte of 16
#if WCHAR_MAX > 0xFFFF
    lookalikes.push_back(static_cast<wchar_t>(low | 0x10000UL));  // the low half of 32
    lookalikes.push_back(static_cast<wchar_t>(low << 16));        // the high half of 32
    lookalikes.push_back(static_cast<wchar_t>(low | 0x80000000UL));
#else
    lookalikes.push_back(static_cast<wchar_t>(low | 0xFF00UL));  // the last 16-bit block
    lookalikes.push_back(static_cast<wchar_t>(low | 0xD800UL));  // a surrogate
#endif
  }
  constexpr std::size_t kLength = 13;  // more than three 4-unit blocks
  for (const wchar_t lookalike : lookalikes) {
    for (std::size_t offset = 0; offset < kLength; ++offset) {
      std::wstring field(kLength, L'a');
      field[offset] = lookalike;
      SCOPED_TRACE(
          testing::Message() << "code unit 0x" << std::hex
                             << static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(lookalike))
                             << std::dec << " at " << offset);
      std::wstring table = field;
      table.append(L",").append(field).append(L"\n").append(field);
      EXPECT_EQ(VLCSVParser::parse(table), (Table{{field, field}, {field}}));
      // Inside quotes only '"' matters; the look-alike of a quote must not end the section.
      std::wstring quoted = L"\"";
      quoted.append(field).append(L"\",b");
      EXPECT_EQ(VLCSVParser::parse(quoted), (Table{{field, L"b"}}));
      // Composing quotes only a field with a real special.
      EXPECT_EQ(VLCSVParser::compose(Table{{field}}), field);
    }
  }
}

// The search compares blocks of four 32-bit code units and finishes one unit
// at a time. One or two specials at every pair of offsets of texts from one
// unit to past three blocks: a wrong lane, a missed tail or a read past the
// block shows as a parse, or a quoting decision, that the rules do not give.
TEST(VLCSVParserTest, SpecialsAtEveryOffsetAcrossTheBlocksAndTheTail) {
  constexpr wchar_t kSpecials[] = {L',', L'"', L'\n', L'\r'};
  const auto check = [](const std::wstring& text) {
    EXPECT_EQ(VLCSVParser::parse(text), parseOneUnitAtATime(text));
    const bool quoted = text.find_first_of(L",\n\"") != std::wstring::npos;
    std::wstring written = text;
    if (quoted) {
      written.clear();
      for (const wchar_t c : text) {
        written.append(c == L'"' ? 2 : 1, c);
      }
      written = L"\"" + written + L"\"";
    }
    EXPECT_EQ(VLCSVParser::compose(Table{{text}}), written);
  };
  for (std::size_t length = 1; length <= 13; ++length) {
    for (std::size_t first = 0; first < length; ++first) {
      for (const wchar_t a : kSpecials) {
        std::wstring text(length, L'x');
        text[first] = a;
        SCOPED_TRACE(testing::PrintToString(text));
        check(text);
        for (std::size_t second = first + 1; second < length; ++second) {
          for (const wchar_t b : kSpecials) {
            std::wstring pair = text;
            pair[second] = b;
            SCOPED_TRACE(testing::PrintToString(pair));
            check(pair);
          }
        }
      }
    }
  }
}

// A parser that rescans or reshuffles its field or row on every special code
// unit takes quadratic time on long runs of them; these would not finish.
TEST(VLCSVParserTest, LongRunsOfSpecialsParseInOnePass) {
  constexpr std::size_t kRun = std::size_t{1} << 18;
  EXPECT_EQ(VLCSVParser::parse(std::wstring(kRun, L',')), Table(1, Row(kRun + 1)));
  EXPECT_EQ(VLCSVParser::parse(std::wstring(kRun, L'\n')), Table(kRun, Row(1)));
  EXPECT_EQ(VLCSVParser::parse(std::wstring(kRun, L'\r')), Table(kRun, Row(1)));
  // An opening quote, then doubled quotes, then the closing one if the count is even.
  EXPECT_EQ(VLCSVParser::parse(std::wstring(kRun, L'"')), Table(1, Row{std::wstring(kRun / 2 - 1, L'"')}));
  EXPECT_EQ(VLCSVParser::parse(std::wstring(kRun + 1, L'"')), Table(1, Row{std::wstring(kRun / 2, L'"')}));

  const auto repeat = [](const std::wstring& prefix, const std::wstring& piece) {
    std::wstring text = prefix;
    while (text.size() < kRun) {
      text += piece;
    }
    return text;
  };
  // Sections closed and reopened within one field; each reopening empties it.
  EXPECT_EQ(VLCSVParser::parse(repeat(L"\"a\"", L"x\",\"")), Table(1, Row{L","}));
  for (const std::wstring& text : {repeat(L"", L"\"xxx"), repeat(L"", L"a\"\""), repeat(L"", L"\"a\nb\"\",")}) {
    EXPECT_EQ(VLCSVParser::parse(text), parseOneUnitAtATime(text));
  }

  const std::wstring quotes(kRun, L'"');
  EXPECT_EQ(VLCSVParser::compose(Table(1, Row{quotes})), std::wstring(2 * kRun + 2, L'"'));
}

}  // namespace
