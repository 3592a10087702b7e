/*
 * Runs a CSV reader over small texts, generated texts and a temporary file, and compares its
 * records, error positions, repair counts and column lookups with known results. Most tables of
 * cases go through readEveryWay, which reads one text from memory and from a stream at several
 * buffer sizes through readAll and requires equal outcomes, so a result that depends on where a
 * buffer ends shows up as a difference. Options come from optionsFor or are set in the test.
 * encodeRecords and generatedText supply longer inputs, with field contents known beforehand or
 * random. The later tests cover the record limit, rejected options, the state of streams, and
 * records and readers used after a copy or a move.
 */
#include <Utility/VLCSVParser.h>
#include <Utility/VLCSVReader.h>

#include "support/CSVRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVDialect;
using Orvane::Vistrel::Utility::VLCSVEncoding;
using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVInvalidText;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVParser;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;
using Orvane::Vistrel::Utility::VLCSVRecordEnds;
using Kind = VLCSVError::Kind;
using Records = std::vector<std::vector<std::string>>;

// CR LF, a lone CR and a lone LF each end one record, and an empty line is a record without
// fields.
constexpr auto kStandard = VLCSVRecordEnds::Standard;
// CR and LF each end a record, so "a,b\r\nc" holds an empty record between its two lines. An empty
// line has one empty field here, and an empty quoted field at the very end of the text is dropped.
constexpr auto kCompatible = VLCSVRecordEnds::Compatible;

// Buffer sizes that cut every field, sequence and CR LF somewhere, and the
// default one.
constexpr std::size_t kBufferSizes[] = {1, 2, 3, 5, 16, std::size_t{64} << 10};

// All that one reading shows to its caller, gathered so that two readings of the same text can be
// compared member by member.
struct Outcome {
  Records records;
  std::vector<std::uint64_t> lines;  // where each record begins
  // Empty when the reading reached the end of the text without an error.
  std::optional<Kind> kind;
  // Keeps its default value unless kind is set.
  Orvane::Vistrel::Utility::VLCSVPosition position;
  std::uint64_t repairs = 0;
  // Tells something only when repairs is not 0.
  Orvane::Vistrel::Utility::VLCSVPosition firstRepair;
};

// Drains the reader and turns a VLCSVError into data instead of letting it escape. The records
// delivered before the error stay in the outcome, so a test can check how far the reading came.
// The reader is taken by value because it is used up here.
Outcome readAll(VLCSVReader reader) {
  Outcome outcome;
  try {
    VLCSVRecord record;
    while (reader.next(record)) {
      outcome.records.push_back(testsupport::fieldsOf(record));
      outcome.lines.push_back(record.line());
    }
  } catch (const VLCSVError& error) {
    outcome.kind = error.kind();
    outcome.position = error.position();
  }
  // Asked after the loop or the catch, so repairs counted before an error are reported too.
  outcome.repairs = reader.repairs();
  outcome.firstRepair = reader.firstRepair();
  return outcome;
}

// Reads `text` from bytes and from a stream at every buffer size; all must
// agree, and the first outcome is returned.
Outcome readEveryWay(const std::string& text, VLCSVReadOptions options) {
  // The outcome that the others are measured against: the reading from bytes with a buffer of size
  // 1.
  std::optional<Outcome> first;
  for (const std::size_t bufferSize : kBufferSizes) {
    options.bufferSize = bufferSize;
    SCOPED_TRACE("buffer size " + std::to_string(bufferSize));
    // A new stream for each buffer size, since the reading before has consumed the last one.
    std::istringstream stream(text);
    // The elements of a braced list are evaluated in order, so the reading from bytes comes first.
    // The list keeps both outcomes alive for the length of the loop.
    for (const Outcome& outcome : {readAll(VLCSVReader::fromBytes(text.data(), text.size(), options)),
                                   readAll(VLCSVReader::fromStream(stream, options))}) {
      if (!first) {
        first = outcome;
        continue;
      }
      // These are EXPECT checks because gtest's ASSERT macros return without a value, which a
      // function returning an Outcome can't compile. They run on after a difference, and the
      // caller still gets the first outcome.
      EXPECT_EQ(outcome.records, first->records);
      EXPECT_EQ(outcome.lines, first->lines);
      EXPECT_EQ(outcome.kind, first->kind);
      EXPECT_EQ(outcome.position.line, first->position.line);
      EXPECT_EQ(outcome.position.column, first->position.column);
      EXPECT_EQ(outcome.position.byteOffset, first->position.byteOffset);
      EXPECT_EQ(outcome.repairs, first->repairs);
      EXPECT_EQ(outcome.firstRepair.byteOffset, first->firstRepair.byteOffset);
      EXPECT_EQ(outcome.firstRepair.line, first->firstRepair.line);
      EXPECT_EQ(outcome.firstRepair.column, first->firstRepair.column);
    }
  }
  return *first;
}

// The braces fill the dialect by position: delimiter, quote, record ends. Swapping the first two
// still compiles, since both are char.
VLCSVReadOptions optionsFor(VLCSVRecordEnds ends, VLCSVMode mode = VLCSVMode::Strict, char delimiter = ',',
                            char quote = '"') {
  VLCSVReadOptions options;
  options.dialect = VLCSVDialect{delimiter, quote, ends};
  options.mode = mode;
  return options;
}

struct ReadCase {
  const char* name;
  std::string text;
  VLCSVReadOptions options;
  Records records;
};

TEST(VLCSVReaderTest, ReadsEachDialect) {
  // Texts with a NUL need the explicit length, because a plain literal would end at the NUL. In
  // "mark only once" the text is two byte-order marks, six bytes: the first three are skipped and
  // the other three are the content of the only field.
  const ReadCase cases[] = {
      {"empty", "", optionsFor(kStandard), {}},
      {"one field", "a", optionsFor(kStandard), {{"a"}}},
      {"CR LF records", "a,b\r\nc,d\r\n", optionsFor(kStandard), {{"a", "b"}, {"c", "d"}}},
      {"LF, lone CR, CR LF", "a\rb\nc\r\nd", optionsFor(kStandard), {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"empty line has no fields", "a\n\nb\r\n\r\n", optionsFor(kStandard), {{"a"}, {}, {"b"}, {}}},
      {"final delimiter", "a,", optionsFor(kStandard), {{"a", ""}}},
      {"final empty quoted field", "a,\"\"", optionsFor(kStandard), {{"a", ""}}},
      {"empty quoted field alone", "\"\"\n", optionsFor(kStandard), {{""}}},
      {"quoted specials", "\"a,b\",\"c\"\"d\",\"x\r\ny\"\n", optionsFor(kStandard), {{"a,b", "c\"d", "x\r\ny"}}},
      {"spaces are content", " a , b ", optionsFor(kStandard), {{" a ", " b "}}},
      {"byte-order mark skipped", "\xEF\xBB\xBFname,age\n", optionsFor(kStandard), {{"name", "age"}}},
      {"mark only once", "\xEF\xBB\xBF\xEF\xBB\xBF", optionsFor(kStandard), {{"\xEF\xBB\xBF"}}},
      {"UTF-8 text", "名前,Größe\n😀,\"日,本\"", optionsFor(kStandard), {{"名前", "Größe"}, {"😀", "日,本"}}},
      {"NUL is content", std::string("a\0b,c", 5), optionsFor(kStandard), {{std::string("a\0b", 3), "c"}}},
      {"semicolon", "a;b,c\n\"d;e\";f", optionsFor(kStandard, VLCSVMode::Strict, ';'), {{"a", "b,c"}, {"d;e", "f"}}},
      {"tab", "a\tb c\n", optionsFor(kStandard, VLCSVMode::Strict, '\t'), {{"a", "b c"}}},
      {"other quote", "'a,b','d''e',\"\n", optionsFor(kStandard, VLCSVMode::Strict, ',', '\''), {{"a,b", "d'e", "\""}}},
      {"compatible: CR LF is two", "a,b\r\nc", optionsFor(kCompatible), {{"a", "b"}, {""}, {"c"}}},
      {"compatible: single LF", "\n", optionsFor(kCompatible), {{""}}},
      {"compatible: final empty quoted field", "a,\"\"", optionsFor(kCompatible), {{"a"}}},
      {"compatible: empty quoted field alone", "\"\"", optionsFor(kCompatible), {}},
      {"compatible: final delimiter", "a,", optionsFor(kCompatible), {{"a", ""}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = readEveryWay(c.text, c.options);
    EXPECT_FALSE(outcome.kind.has_value());
    EXPECT_EQ(outcome.records, c.records);
  }
}

// The place where reading must stop. Lines and columns count from 1 and byteOffset from 0. Columns
// count characters and offsets count bytes of the input, so in "ä,\"b\" c" the space after the
// closing quote is column 6 and byte 6, the two-byte ä making up for the different starts.
struct ErrorCase {
  const char* name;
  std::string text;
  VLCSVReadOptions options;
  Kind kind;
  std::uint64_t line;
  std::uint64_t column;
  std::uint64_t byteOffset;
  std::size_t recordsBefore;
};

TEST(VLCSVReaderTest, StrictModeNamesTheFirstFault) {
  // With replacement on, invalid bytes are no fault, so the first fault of "a\xFF\xFF\"" is the
  // quote. Its offset stays 3, counted in input bytes, although each replacement character takes
  // three bytes in the field.
  VLCSVReadOptions replace = optionsFor(kStandard);
  replace.invalidText = VLCSVInvalidText::Replace;
  const ErrorCase cases[] = {
      {"quote in unquoted field", "a,b\"c\n", optionsFor(kStandard), Kind::QuoteInUnquotedField, 1, 4, 3, 0},
      {"inch mark", "1,x\n2,\"Pipe 3\" long\",4\n", optionsFor(kStandard), Kind::TextAfterClosingQuote, 2, 11, 14, 1},
      {"text after closing quote", "\"a\"x,b", optionsFor(kStandard), Kind::TextAfterClosingQuote, 1, 4, 3, 0},
      {"columns count characters", "ä,\"b\" c", optionsFor(kStandard), Kind::TextAfterClosingQuote, 1, 6, 6, 0},
      {"after a quoted line break", "\"a\nb\"x", optionsFor(kStandard), Kind::TextAfterClosingQuote, 2, 3, 5, 0},
      {"unclosed quote at its start", "x\r\n日,\"abc\ndef", optionsFor(kStandard), Kind::UnclosedQuote, 2, 3, 7, 1},
      {"unclosed after doubled quote", "\"b\"\"\n", optionsFor(kStandard), Kind::UnclosedQuote, 1, 1, 0, 0},
      {"lone CR lines", "a\rb\r\"", optionsFor(kStandard), Kind::UnclosedQuote, 3, 1, 4, 2},
      {"compatible record ends", "a\r\n\"x\"y", optionsFor(kCompatible), Kind::TextAfterClosingQuote, 2, 4, 6, 2},
      {"mark counts in bytes only",
       "\xEF\xBB\xBF"
       "a\"",
       optionsFor(kStandard), Kind::QuoteInUnquotedField, 1, 2, 4, 0},
      {"invalid byte",
       "a\nab\xFF"
       "c",
       optionsFor(kStandard), Kind::InvalidEncoding, 2, 3, 4, 1},
      {"overlong form", "\xC0\xAF", optionsFor(kStandard), Kind::InvalidEncoding, 1, 1, 0, 0},
      {"surrogate in UTF-8", "ab\xED\xA0\x80", optionsFor(kStandard), Kind::InvalidEncoding, 1, 3, 2, 0},
      {"truncated at the end", "ab\xE2\x82", optionsFor(kStandard), Kind::InvalidEncoding, 1, 3, 2, 0},
      {"lenient still rejects invalid text", "a\xFE", optionsFor(kStandard, VLCSVMode::Lenient), Kind::InvalidEncoding,
       1, 2, 1, 0},
      {"offsets after a replacement", "a\xFF\xFF\"", replace, Kind::QuoteInUnquotedField, 1, 4, 3, 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = readEveryWay(c.text, c.options);
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(outcome.kind.has_value());
    EXPECT_EQ(*outcome.kind, c.kind);
    EXPECT_EQ(outcome.position.line, c.line);
    EXPECT_EQ(outcome.position.column, c.column);
    EXPECT_EQ(outcome.position.byteOffset, c.byteOffset);
    EXPECT_EQ(outcome.records.size(), c.recordsBefore);
  }
}

TEST(VLCSVReaderTest, ErrorTextNamesThePosition) {
  // The c is the sixth character and has five bytes before it, which gives column 6 and byte 5 in
  // the message.
  const std::string text = "a,\"b\"c";
  VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size());
  VLCSVRecord record;
  try {
    (void)reader.next(record);
    // Reached only if next returns normally. FAIL leaves the test at once, so the check after the
    // catch runs only when the error was thrown.
    FAIL() << "no error";
  } catch (const VLCSVError& error) {
    EXPECT_STREQ(error.what(), "line 1, column 6 (byte 5): text after a closing quote");
  }
  EXPECT_FALSE(reader.next(record));  // the reader is at its end
}

struct LenientCase {
  const char* name;
  std::string text;
  VLCSVRecordEnds ends;
  Records records;
  // Counts damaged fields, not stray quotes: "\"a\"b\"c\"d,e" has several faults in its first
  // field and counts 1.
  std::uint64_t repairs;
  std::uint64_t firstLine;
  std::uint64_t firstColumn;
  std::uint64_t firstByte;
};

// Lenient reading counts the fields that strict reading rejects; with
// compatible record ends it gives what VLCSVParser::parse gives.
TEST(VLCSVReaderTest, LenientModeRepairsAsTheWideParser) {
  // A quote after unquoted text drops that text and opens a section, so ab"cd" gives cd. Text
  // after a closing quote is dropped, so "ab"cd gives ab. If another quote follows such text, the
  // field is emptied and only delimiters and line breaks inside the new section are kept:
  // "a"x"b,c" gives a single comma, and the inch mark case gives a comma and two line breaks
  // without its 4 and 5.
  const LenientCase cases[] = {
      {"well-formed", "a,\"b\"\n", kStandard, {{"a", "b"}}, 0, 0, 0, 0},
      {"inch mark", "2,\"Pipe 3\" long\",4\n5\n", kCompatible, {{"2", ",\n\n"}}, 1, 1, 11, 10},
      {"inch mark, standard ends", "2,\"Pipe 3\" long\",4\r\n5\r\n", kStandard, {{"2", ",\r\n\r\n"}}, 1, 1, 11, 10},
      {"quote discards the start", "ab\"cd\",e", kCompatible, {{"cd", "e"}}, 1, 1, 3, 2},
      {"text after quote dropped",
       R"("ab"cd,e)"
       "\n"
       R"("x"y)",
       kCompatible,
       {{"ab", "e"}, {"x"}},
       2,
       1,
       5,
       4},
      {"reopened section", R"("a"x"b,c")", kCompatible, {{","}}, 1, 1, 4, 3},
      {"unclosed at the end", "a,\"b,c\nd", kStandard, {{"a", "b,c\nd"}}, 1, 1, 3, 2},
      {"one repair per field", R"("a"b"c"d,e)", kCompatible, {{"", "e"}}, 1, 1, 4, 3},
      {"everything dropped", R"(x"y,"a" b)", kStandard, {{""}}, 1, 1, 2, 1},
  };
  for (const LenientCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = readEveryWay(c.text, optionsFor(c.ends, VLCSVMode::Lenient));
    EXPECT_FALSE(outcome.kind.has_value());
    EXPECT_EQ(outcome.records, c.records);
    EXPECT_EQ(outcome.repairs, c.repairs);
    // Rows without repairs hold zeros as their position, which are fillers and aren't compared.
    if (c.repairs != 0) {
      EXPECT_EQ(outcome.firstRepair.line, c.firstLine);
      EXPECT_EQ(outcome.firstRepair.column, c.firstColumn);
      EXPECT_EQ(outcome.firstRepair.byteOffset, c.firstByte);
    }
    // VLCSVParser::parse is the measure only for compatible record ends. It works on wide text, so
    // the UTF-8 fields and the input are widened first, which leaves any difference to the
    // parsing.
    if (c.ends == kCompatible) {
      std::vector<std::vector<std::wstring>> wide;
      for (const std::vector<std::string>& record : outcome.records) {
        std::vector<std::wstring> row;
        row.reserve(record.size());
        for (const std::string& field : record) {
          row.push_back(VLCSVReader::toWide(field));
        }
        wide.push_back(row);
      }
      EXPECT_EQ(wide, VLCSVParser::parse(VLCSVReader::toWide(c.text)));
    }
  }
}

TEST(VLCSVReaderTest, RecognisesUtf16WithMark) {
  struct Utf16Case {
    const char* name;
    std::string bytes;
    VLCSVEncoding encoding;
    Records records;
  };
  // The lengths are explicit because the bytes contain NULs. In the first case the units D83D and
  // DE00, stored low byte first, are the surrogate pair of U+1F600, so the field must come out as
  // one character of four UTF-8 bytes.
  const Utf16Case cases[] = {
      {"little endian",
       std::string("\xFF\xFE"
                   "a\0,\0\x3D\xD8\x00\xDE\n\0",
                   12),
       VLCSVEncoding::Utf16LittleEndian,
       {{"a", "😀"}}},
      {"big endian", std::string("\xFE\xFF\0\"\0a\0;\0\xE4\0\"", 12), VLCSVEncoding::Utf16BigEndian, {{"a;ä"}}},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(c.name);
    VLCSVReadOptions options;
    options.dialect.delimiter = ',';
    EXPECT_EQ(readEveryWay(c.bytes, options).records, c.records);
    // An Outcome doesn't hold the encoding, so a second reader is asked for it once its first
    // record has been read.
    VLCSVReader reader = VLCSVReader::fromBytes(c.bytes.data(), c.bytes.size());
    VLCSVRecord record;
    ASSERT_TRUE(reader.next(record));
    EXPECT_EQ(reader.encoding(), c.encoding);
  }
  // An unpaired surrogate: the byte offset is that of its code unit.
  const std::string unpaired(
      "\xFF\xFE"
      "a\0\n\0b\0\x00\xDC",
      10);
  const Outcome outcome = readEveryWay(unpaired, VLCSVReadOptions{});
  ASSERT_TRUE(outcome.kind.has_value());
  EXPECT_EQ(*outcome.kind, Kind::InvalidEncoding);
  EXPECT_EQ(outcome.position.line, 2U);
  EXPECT_EQ(outcome.position.column, 2U);
  EXPECT_EQ(outcome.position.byteOffset, 8U);
}

TEST(VLCSVReaderTest, ReplacesInvalidTextWhenAsked) {
  VLCSVReadOptions options;
  options.invalidText = VLCSVInvalidText::Replace;
  // The literal is split because b is a hex digit and would join the escape before it. Both
  // cut-off sequences, E2 82 before the line feed and F0 9F 98 at the end, must become one
  // replacement character each, not one per byte, and the line feed must still end the record.
  const std::string text =
      "a\xFF"
      "b,\xE2\x82\n\xF0\x9F\x98";
  EXPECT_EQ(readEveryWay(text, options).records, (Records{{"a\xEF\xBF\xBD"
                                                           "b",
                                                           "\xEF\xBF\xBD"},
                                                          {"\xEF\xBF\xBD"}}));
}

// Each maximal invalid UTF-16 sequence reads as one U+FFFD, as Python's
// "replace" reads it.
TEST(VLCSVReaderTest, ReplacesInvalidUtf16WhenAsked) {
  const std::string replacement = "\xEF\xBF\xBD";
  // A high surrogate followed by half a unit is one invalid sequence and gives one replacement,
  // while two high surrogates give two, because the second can't complete the first.
  const struct {
    const char* name;
    std::string bytes;
    std::string field;
  } cases[] = {
      {"a high surrogate before a letter",
       std::string("\x00\xD8"
                   "A\x00",
                   4),
       replacement + "A"},
      {"a low surrogate alone", std::string("\x00\xDC", 2), replacement},
      {"two high surrogates", std::string("\x00\xD8\x00\xD8", 4), replacement + replacement},
      {"a high surrogate at the end", std::string("A\x00\x00\xD8", 4), "A" + replacement},
      {"a high surrogate and half a unit at the end", std::string("\x00\xD8\x00", 3), replacement},
      {"half a unit at the end", std::string("A\x00\x42", 3), "A" + replacement},
  };
  VLCSVReadOptions options;
  // Named outright, since these bytes carry no byte-order mark to recognise the encoding by.
  options.encoding = VLCSVEncoding::Utf16LittleEndian;
  options.invalidText = VLCSVInvalidText::Replace;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readEveryWay(c.bytes, options).records, (Records{{c.field}}));
  }
}

TEST(VLCSVReaderTest, NamesColumnsFromTheHeader) {
  const std::string text = "\xEF\xBB\xBFname,age\r\nBob,42\r\nAda\r\n";
  VLCSVReadOptions options;
  options.header = true;
  VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
  // The byte-order mark must not end up in the first name, or a lookup of "name" would miss. The
  // header is available before any record has been read.
  EXPECT_EQ(reader.header(), (std::vector<std::string>{"name", "age"}));
  EXPECT_EQ(reader.columnIndex("age"), std::optional<std::size_t>(1));
  EXPECT_FALSE(reader.columnIndex("height").has_value());
  std::vector<std::string> names;
  for (const VLCSVRecord& record : reader) {
    names.emplace_back(record.field("name"));
    EXPECT_THROW((void)record.field("height"), std::out_of_range);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Ada"}));

  VLCSVReader again = VLCSVReader::fromBytes(text.data(), text.size(), options);
  VLCSVRecord record;
  ASSERT_TRUE(again.next(record));
  EXPECT_EQ(record.field("age"), "42");
  EXPECT_EQ(record.line(), 2U);
  ASSERT_TRUE(again.next(record));
  EXPECT_THROW((void)record.field("age"), std::out_of_range);  // the record is too short
  EXPECT_THROW((void)record.field(1), std::out_of_range);

  // Without the header option the first line is an ordinary record. The record object was last
  // filled by a reader with a header, and its old names must not answer once another reader has
  // filled it.
  VLCSVReader headless = VLCSVReader::fromBytes(text.data(), text.size());
  ASSERT_TRUE(headless.next(record));
  EXPECT_THROW((void)record.field("name"), std::out_of_range);
}

TEST(VLCSVReaderTest, GivesWideFields) {
  const std::string text = "名前,😀\"\"\n";
  VLCSVReadOptions options;
  // Strict mode would reject the quotes after the emoji. Lenient mode drops the emoji and reads an
  // empty quoted section, hence the empty second field.
  options.mode = VLCSVMode::Lenient;
  VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
  VLCSVRecord record;
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record.wideFields(), (std::vector<std::wstring>{L"名前", L""}));
  // The byte FF is not valid UTF-8 and becomes U+FFFD. The emoji takes one or two wchar_t,
  // depending on the platform, and the literal follows suit.
  EXPECT_EQ(VLCSVReader::toWide("a😀\xFF"), std::wstring(L"a\U0001F600\uFFFD"));
  if constexpr (sizeof(wchar_t) == 2) {
    EXPECT_EQ(VLCSVReader::toWide("😀").size(), 2U);  // a surrogate pair
  }
}

TEST(VLCSVReaderTest, ReadsFilesLargerThanItsBuffer) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("orvvl-csv-reader-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".csv");
  std::string expectedLast;
  {
    // Binary mode keeps the written CR LF as it is. In text mode Windows would turn each LF into
    // CR LF and change the quoted line break that is compared below.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 5000; ++i) {
      // Each record takes at least 32 bytes, so more than 160,000 bytes pass through the 4096-byte
      // buffer and many records lie across its end.
      out << i << ",\"Müller, " << i << "\"\"\",\"line\r\nbreak\"\r\n";
    }
  }
  {
    VLCSVReadOptions options;
    options.bufferSize = 4096;
    VLCSVReader reader = VLCSVReader::openFile(path, options);
    int count = 0;
    for (const VLCSVRecord& record : reader) {
      ASSERT_EQ(record.size(), 3U);
      ASSERT_EQ(record.field(0), std::to_string(count));
      ASSERT_EQ(record.field(1), "Müller, " + std::to_string(count) + "\"");
      ASSERT_EQ(record.field(2), "line\r\nbreak");
      ASSERT_EQ(record.line(), static_cast<std::uint64_t>(2 * count + 1));
      ++count;
    }
    EXPECT_EQ(count, 5000);
  }  // closed, so that Windows lets the file go
  std::filesystem::remove(path);
}

// The fields as a writer writes them: quoted where they hold a delimiter, a
// quote or a line break, and every third one besides.
std::string encodeRecords(const Records& records, const std::string& lineEnd) {
  std::string text;
  std::size_t count = 0;
  for (const auto& fields : records) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string& field = fields[i];
      text += i == 0 ? "" : ",";
      // The count moves only for fields that need no quotes, as the && stops before it otherwise.
      // It runs on across records: a, b, c is written as a,b,"c".
      if (field.find_first_of(",\"\r\n") == std::string::npos && ++count % 3 != 0) {
        text += field;
        continue;
      }
      text += '"';
      for (const char c : field) {
        text += c == '"' ? "\"\"" : std::string(1, c);
      }
      text += '"';
    }
    text += lineEnd;
  }
  return text;
}

// Quoted fields, doubled quotes and line breaks inside quotes at every place
// of the 64-byte blocks the reader classifies and at the ends of buffers
// around them, and records with more fields than a block holds.
TEST(VLCSVReaderTest, ReadsQuotesAtEveryPlaceOfABlock) {
  Records wide(1);
  for (int i = 0; i < 300; ++i) {
    // Field 0 is q"0 and has to be quoted, field 5 is empty and field 8 is plain 8. A multiple of
    // both 7 and 5, such as 35, takes the first form.
    wide[0].push_back(i % 7 == 0 ? "q\"" + std::to_string(i) : i % 5 == 0 ? "" : std::to_string(i));
  }
  // Forty pieces of four bytes, each with a quote that is doubled in the text, make a quoted
  // section of 200 bytes between its outer quotes. It is longer than three 64-byte blocks, so some
  // blocks begin and end inside quotes.
  std::string sectionOfQuotes;
  for (int i = 0; i < 40; ++i) {
    sectionOfQuotes += "\"x, ";
  }
  const std::size_t bufferSizes[] = {1, 63, 64, 65, 255, 256, 257, std::size_t{64} << 10};
  // The first field is shift bytes long and never needs quotes, so everything after it moves by
  // one byte with each step. Seventy steps take the text past each of the 64 places in a block.
  for (std::size_t shift = 0; shift < 70; ++shift) {
    Records records = {{std::string(shift, 'x'), "Müller, Jürgen", "a \"quoted\" word", "plain"},
                       {"", "\"", "\"\"", "line\nbreak", "cr\r\nlf", ""},
                       {"x", sectionOfQuotes, "y"},
                       {"last"}};
    records.insert(records.begin() + 2, wide[0]);
    for (const char* lineEnd : {"\n", "\r\n"}) {
      const std::string text = encodeRecords(records, lineEnd);
      for (const std::size_t bufferSize : bufferSizes) {
        SCOPED_TRACE("shift " + std::to_string(shift) + ", buffer size " + std::to_string(bufferSize));
        VLCSVReadOptions options;
        options.bufferSize = bufferSize;
        // One way of reading is enough here, because the expected records are known and don't have
        // to come from a second reading.
        const Outcome outcome = readAll(VLCSVReader::fromBytes(text.data(), text.size(), options));
        ASSERT_FALSE(outcome.kind.has_value());
        ASSERT_EQ(outcome.records, records);
      }
    }
  }
}

// A text of up to six records of short quoted and unquoted fields, with
// doubled quotes, stray quotes, line breaks inside and outside quotes and
// multi-byte characters.
std::string generatedText(std::mt19937& random) {
  const char* const plain[] = {"", "a", "bc", "\xC3\xA9t\xC3\xA9", " x "};
  const char* const inside[] = {"a", ",", R"("")", "\n", "\r\n", "\xE6\x9D\xB1", " "};
  const char* const stray[] = {R"(a"b)", R"("a"b)", R"("a"")", "\"", "\r"};
  // Listing LF three times makes it half of the picks. The last entry adds an empty line after the
  // record.
  const char* const recordEnds[] = {"\n", "\n", "\n", "\r\n", "\r", "\n\n"};
  const auto pick = [&random](const auto& choices) { return choices[random() % std::size(choices)]; };
  const auto field = [&] {
    // Four in eight fields are plain, three are quoted with up to three pieces inside, and one is
    // stray, which is often malformed.
    const unsigned kind = random() % 8;
    if (kind < 4) {
      return std::string(pick(plain));
    }
    if (kind == 7) {
      return std::string(pick(stray));
    }
    std::string quoted = "\"";
    for (std::size_t piece = random() % 4; piece != 0; --piece) {
      quoted += pick(inside);
    }
    return quoted + '"';
  };
  std::string text;
  const std::size_t records = 1 + random() % 6;
  for (std::size_t record = 0; record < records; ++record) {
    text += field();
    for (std::size_t fields = random() % 5; fields != 0; --fields) {
      text += ',' + field();
    }
    // Records before the last need an end, or they would run together. The last one gets an end
    // about half the time, so texts that stop without a line break occur too.
    if (record + 1 != records || random() % 2 == 0) {
      text += pick(recordEnds);
    }
  }
  return text;
}

// Generated texts read alike at every buffer size: whole records inside a
// large buffer take the reader's one-pass path, the others its state
// machine. Also near the record limit, and in records with more fields or
// doubled quotes than that path takes.
TEST(VLCSVReaderTest, GeneratedTextsReadAlikeAtEveryBufferSize) {
  // A fixed seed gives the same 400 texts in each run, so a failure can be repeated.
  std::mt19937 random(29);
  std::vector<std::string> texts(400);
  for (std::string& text : texts) {
    text = generatedText(random);
  }
  // manyFields ends in a comma and so holds 701 fields, the last one empty. manyQuotes holds 700
  // doubled quotes in one field, closed only where the text is put together.
  std::string manyFields;
  std::string manyQuotes = "\"";
  for (int i = 0; i < 700; ++i) {
    manyFields += i % 3 == 0 ? "\"q\"," : "f,";
    manyQuotes += "\"\"x";
  }
  texts.emplace_back(
      "h\n"
      R"("x""y""""z",b,"""")"
      "\n"
      R"("""","q""")"
      "\n");
  texts.push_back("a\n" + manyFields + "\nb\n");
  texts.push_back("a\n" + manyQuotes + "\",b\nc\n");
  for (const VLCSVRecordEnds ends : {kStandard, kCompatible}) {
    for (const VLCSVMode mode : {VLCSVMode::Strict, VLCSVMode::Lenient, VLCSVMode::Tolerant}) {
      // With 8-byte offsets, a limit of 40 lets through two short fields, which need 32 bytes plus
      // their text, but not three, whose offsets alone take 48. Many of the generated records thus
      // fall on either side of it.
      for (const std::size_t limit : {std::size_t{0}, std::size_t{40}}) {
        VLCSVReadOptions options = optionsFor(ends, mode);
        options.maxRecordBytes = limit;
        for (const std::string& text : texts) {
          SCOPED_TRACE(testing::PrintToString(text) + " mode " + std::to_string(static_cast<int>(mode)) + " limit " +
                       std::to_string(limit));
          // The returned outcome is dropped: only agreement between the readings is checked, not
          // what they contain. The 403 texts with their 12 settings and 12 readings each come to
          // 58,032 readings, so a further loop here costs time.
          readEveryWay(text, options);
        }
      }
    }
  }
}

// The record limit against a record of many quoted and unquoted fields: the
// text without its quotes and two offsets per field just fit, a byte less
// does not.
TEST(VLCSVReaderTest, RecordLimitHoldsForManyFieldsInOneBlock) {
  Records records(2);
  std::size_t bytes = 0;
  for (int i = 0; i < 200; ++i) {
    records[1].push_back(i % 4 == 0 ? "a,\"b" : "c");
    // Counts the field's text, one delimiter and two offsets. With 8-byte offsets the 50 fields of
    // four bytes take 21 each and the 150 of one byte take 18, 3750 in all, so 3749 is the
    // smallest limit that fits.
    bytes += records[1].back().size() + 1 + 2 * sizeof(std::size_t);
  }
  records[0] = {"first"};
  const std::string text = encodeRecords(records, "\n") + "next\n";
  for (const std::size_t bufferSize : {std::size_t{1}, std::size_t{64}, std::size_t{64} << 10}) {
    SCOPED_TRACE("buffer size " + std::to_string(bufferSize));
    VLCSVReadOptions options;
    options.bufferSize = bufferSize;
    options.maxRecordBytes = bytes - 1;  // the last field has no delimiter after it
    Outcome outcome = readAll(VLCSVReader::fromBytes(text.data(), text.size(), options));
    EXPECT_FALSE(outcome.kind.has_value());
    EXPECT_EQ(outcome.records.size(), 3U);
    options.maxRecordBytes = bytes - 2;
    outcome = readAll(VLCSVReader::fromBytes(text.data(), text.size(), options));
    EXPECT_EQ(outcome.kind, Kind::RecordTooLarge);
    EXPECT_EQ(outcome.position.line, 2U);
    // The error names the start of the record that is too large, not the byte where the limit was
    // passed: "first" and its line feed are bytes 0 to 5.
    EXPECT_EQ(outcome.position.byteOffset, 6U);
    EXPECT_EQ(outcome.records.size(), 1U);
  }
}

// A record past the limit before a malformed quote ends with the limit's
// error, in every mode and at every buffer size: no repair is counted for the
// quote.
TEST(VLCSVReaderTest, RecordPastTheLimitEndsBeforeALaterQuote) {
  const std::string text = "h,h\n\"" + std::string(30, 'x') + "\",b\"c\nd\n";
  for (const VLCSVMode mode : {VLCSVMode::Strict, VLCSVMode::Lenient, VLCSVMode::Tolerant}) {
    VLCSVReadOptions options = optionsFor(kStandard, mode);
    // The record h,h still fits: three bytes and two fields of two 8-byte offsets make 35. The
    // error must therefore belong to the second record, which starts at byte 4.
    options.maxRecordBytes = 40;  // the record holds 32 bytes and two fields when the quote comes
    const Outcome outcome = readEveryWay(text, options);
    EXPECT_EQ(outcome.kind, Kind::RecordTooLarge);
    EXPECT_EQ(outcome.position.byteOffset, 4U);
    EXPECT_EQ(outcome.repairs, 0U);
  }
}

TEST(VLCSVReaderTest, RejectsMisuse) {
  const auto withDialect = [](char delimiter, char quote, std::size_t bufferSize) {
    VLCSVReadOptions options;
    options.dialect.delimiter = delimiter;
    options.dialect.quote = quote;
    options.bufferSize = bufferSize;
    return options;
  };
  // In turn: a line break as delimiter, a line break as quote, the same character for both, a byte
  // outside ASCII, NUL, and a buffer of size 0. Each must be refused when the reader is made,
  // before any reading.
  const VLCSVReadOptions invalid[] = {withDialect('\n', '"', 1),   withDialect(',', '\r', 1), withDialect(',', ',', 1),
                                      withDialect('\xE4', '"', 1), withDialect('\0', '"', 1), withDialect(',', '"', 0)};
  for (const VLCSVReadOptions& options : invalid) {
    EXPECT_THROW((void)VLCSVReader::fromBytes("a", 1, options), std::invalid_argument);
  }
  EXPECT_THROW((void)VLCSVReader::openFile("/nonexistent/orvvl.csv"), std::filesystem::filesystem_error);
}

// A stream that had failed before the reading (an std::ifstream whose file did
// not open) read as an empty input, and a stream that throws on failbit threw
// at its normal end, so a well-formed text read as a failure.
TEST(VLCSVReaderTest, StreamStateIsReadAsItIs) {
  std::ifstream missing("/nonexistent/orvvl.csv");
  // Making the reader doesn't throw; the failed stream is reported by the first call of next.
  // openFile, by contrast, throws as soon as it is called for a missing file.
  VLCSVReader failed = VLCSVReader::fromStream(missing);
  VLCSVRecord record;
  EXPECT_THROW((void)failed.next(record), std::ios_base::failure);

  for (const std::size_t bufferSize : kBufferSizes) {
    SCOPED_TRACE("buffer size " + std::to_string(bufferSize));
    std::istringstream throwing("a,b\nc");
    // Reading past the end of a stream sets failbit along with eofbit, so with this mask the
    // stream itself throws at a normal end. The reading must still finish with both records.
    throwing.exceptions(std::ios::failbit | std::ios::badbit);
    VLCSVReadOptions options;
    options.bufferSize = bufferSize;
    EXPECT_EQ(readAll(VLCSVReader::fromStream(throwing, options)).records, (Records{{"a", "b"}, {"c"}}));
  }

  std::istringstream consumed("a");
  // Takes the only character; the next call runs into the end. Unlike the stream that never
  // opened, this one has eofbit beside failbit, and that reads as an empty input, not as a
  // failure.
  consumed.get();
  (void)consumed.get();  // at its end: eofbit and failbit
  VLCSVReader empty = VLCSVReader::fromStream(consumed);
  EXPECT_FALSE(empty.next(record));
}

// A record kept a plain pointer to its reader's header, so a copy looked up by
// column name after the reader was gone read freed memory.
TEST(VLCSVReaderTest, RecordOutlivesItsReaderForColumnLookups) {
  const std::string text = "id,name\n1,Anna\n";
  std::vector<VLCSVRecord> kept;
  {
    VLCSVReadOptions options;
    options.header = true;
    VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
    for (const VLCSVRecord& record : reader) {
      // The copies must keep what a lookup by name needs, since the reader is destroyed at the end
      // of this block, before the lookups below.
      kept.push_back(record);
    }
  }
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].field("name"), "Anna");
  EXPECT_THROW((void)kept[0].field("city"), std::out_of_range);
}

// The accessors of a moved-from reader dereferenced its empty state, so asking
// it for its header or repairs after handing it on crashed.
TEST(VLCSVReaderTest, MovedFromReaderAnswersWithoutCrashing) {
  VLCSVReadOptions options;
  options.header = true;
  VLCSVReader reader = VLCSVReader::fromBytes("id\n1\n", 5, options);
  // The header and its column lookup must move along to the new reader, while the old one answers
  // as if it had read nothing.
  const VLCSVReader taken = std::move(reader);
  // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the moved-from reader is the subject
  EXPECT_TRUE(reader.header().empty());
  EXPECT_FALSE(reader.columnIndex("id"));
  EXPECT_EQ(reader.repairs(), 0U);
  EXPECT_EQ(reader.encoding(), VLCSVEncoding::Utf8);
  VLCSVRecord record;
  // Reading differs from the accessors: it throws instead of returning false, so a moved-from
  // reader can't be mistaken for one at the end of its text.
  EXPECT_THROW((void)reader.next(record), std::logic_error);
  // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_EQ(taken.columnIndex("id"), 0U);
}

// A buffer size near SIZE_MAX ("read as much as there is") wrapped the size of
// the decoder's buffer to a few bytes, and the first read overran it.
TEST(VLCSVReaderTest, HugeBufferSizeIsRejectedNotOverrun) {
  const std::string text(100, 'a');
  // Adding 1 to the first size wraps to 0, and so does doubling the second, which is 2^63 where
  // size_t has 64 bits. The refusal must come from fromBytes itself, before a buffer of a wrapped
  // size could be used.
  for (const std::size_t bufferSize :
       {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() / 2 + 1}) {
    VLCSVReadOptions options;
    options.bufferSize = bufferSize;
    EXPECT_THROW((void)VLCSVReader::fromBytes(text.data(), text.size(), options), std::invalid_argument);
  }
}

}  // namespace
