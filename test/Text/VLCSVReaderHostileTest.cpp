// The CSV reader on the input real files have: tolerant reading of stray
// quotes, the record limit on unclosed quotes and endless records, and the
// encodings besides UTF-8.
#include <Utility/VLCSVReader.h>

#include "support/CSVRecords.h"
#include "support/CSVTolerantProperty.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVEncoding;
using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVPosition;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Kind = VLCSVError::Kind;
using Records = std::vector<std::vector<std::string>>;

// The small sizes split UTF-8 sequences, doubled quotes and CR LF pairs between two reads, while
// 64 KiB takes nearly all the texts here in one piece. A reader that loses state at the end of a
// buffer then disagrees with itself in readEveryWay.
constexpr std::size_t kBufferSizes[] = {1, 2, 3, 7, 64, std::size_t{64} << 10};

struct Outcome {
  Records records;
  std::optional<VLCSVError> error;
  std::uint64_t repairs = 0;
  VLCSVPosition firstRepair;
  std::optional<Kind> firstRepairKind;
};

// Turns a VLCSVError into data, so that tests can compare it like the records. Any other exception
// passes through and fails the test. The stream is declared before the reader and so outlives it.
Outcome readAll(const std::string& text, const VLCSVReadOptions& options) {
  Outcome outcome;
  std::istringstream in(text);
  VLCSVReader reader = VLCSVReader::fromStream(in, options);
  try {
    // The records go straight into the outcome rather than into a returned value, so those read
    // before an error are still there after the catch.
    testsupport::readRecords(reader, outcome.records);
  } catch (const VLCSVError& error) {
    outcome.error = error;
  }
  // Asked for after the catch, so that the repairs made before an error are reported as well.
  outcome.repairs = reader.repairs();
  outcome.firstRepair = reader.firstRepair();
  outcome.firstRepairKind = reader.firstRepairKind();
  return outcome;
}

// Reads at every buffer size; all must agree. Returns the last outcome.
Outcome readEveryWay(const std::string& text, VLCSVReadOptions options) {
  std::optional<Outcome> first;
  for (const std::size_t bufferSize : kBufferSizes) {
    SCOPED_TRACE("buffer size " + std::to_string(bufferSize));
    options.bufferSize = bufferSize;
    Outcome outcome = readAll(text, options);
    // The outcome at buffer size 1 is the reference for the larger sizes.
    if (first) {
      EXPECT_EQ(outcome.records, first->records);
      EXPECT_EQ(outcome.error.has_value(), first->error.has_value());
      if (outcome.error && first->error) {
        // The message contains the line, column and byte of the error, so comparing it compares
        // the position too. Both errors must exist before either is dereferenced; a missing one
        // has already failed the has_value check above.
        EXPECT_STREQ(outcome.error->what(), first->error->what());
      }
      EXPECT_EQ(outcome.repairs, first->repairs);
      EXPECT_EQ(outcome.firstRepair.byteOffset, first->firstRepair.byteOffset);
    } else {
      first = outcome;
    }
  }
  // Set for certain, because kBufferSizes is not empty. The checks above are not fatal, so a
  // caller gets an outcome, the one for buffer size 1, even when the sizes disagree.
  return *first;
}

VLCSVReadOptions withMode(VLCSVMode mode) {
  VLCSVReadOptions options;
  options.mode = mode;
  return options;
}

// Fields as real files have them: unescaped quotes, inch marks, text after
// a closing quote, a quote left open. The records are those of Python's
// csv.reader for the same text.
TEST(VLCSVReaderHostileTest, TolerantModeKeepsTheTextOfMalformedQuotes) {
  struct Case {
    const char* name;
    std::string text;
    Records records;
    std::uint64_t repairs;
    std::optional<Kind> firstKind;
    std::uint64_t firstLine, firstColumn, firstByte;
  };
  // A damaged field counts as one repair however many stray quotes it has: 12" x 4" has two and
  // adds one. Text after a closing quote is reported at its first character, not at the quote: in
  // the first case the quote is byte 11 and the repair byte 12. An unclosed quote is reported
  // where it opens. A blank line is a record without fields, whereas a line of "" has one empty
  // field.
  const Case cases[] = {
      {"text after a closing quote",
       "0,\"he said:\"wonderful.\"\",A\n",
       {{"0", "he said:wonderful.\"\"", "A"}},
       1,
       Kind::TextAfterClosingQuote,
       1,
       13,
       12},
      {"inch marks",
       "id,size,n\n1,5\" pipe,2\n3,12\" x 4\",5\n",
       {{"id", "size", "n"}, {"1", "5\" pipe", "2"}, {"3", "12\" x 4\"", "5"}},
       2,
       Kind::QuoteInUnquotedField,
       2,
       4,
       13},
      {"unescaped quotes in a name",
       "id,name\n7,The \"Best\" Shop\n",
       {{"id", "name"}, {"7", "The \"Best\" Shop"}},
       1,
       Kind::QuoteInUnquotedField,
       2,
       7,
       14},
      {"quoted part then text",
       "\"a\"b,c\r\n\"x\"\"y\"z\r\n",
       {{"ab", "c"}, {"x\"yz"}},
       2,
       Kind::TextAfterClosingQuote,
       1,
       4,
       3},
      {"quote after the text after a closing quote is text",
       R"("a" "b",c)",
       {{"a \"b\"", "c"}},
       1,
       Kind::TextAfterClosingQuote,
       1,
       4,
       3},
      {"unclosed quote runs to the end", "a,\"b\nc,d\n", {{"a", "b\nc,d\n"}}, 1, Kind::UnclosedQuote, 1, 3, 2},
      {"unclosed quote after a record end", "5\"\r\"", {{"5\""}, {""}}, 2, Kind::QuoteInUnquotedField, 1, 2, 1},
      {"well-formed text has no repairs",
       "a,\"b,\"\"c\"\"\"\n\n\"\"\n",
       {{"a", "b,\"c\""}, {}, {""}},
       0,
       std::nullopt,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = readEveryWay(c.text, withMode(VLCSVMode::Tolerant));
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.records, c.records);
    EXPECT_EQ(outcome.repairs, c.repairs);
    EXPECT_EQ(outcome.firstRepairKind, c.firstKind);
    EXPECT_EQ(outcome.firstRepair.line, c.firstLine);
    EXPECT_EQ(outcome.firstRepair.column, c.firstColumn);
    EXPECT_EQ(outcome.firstRepair.byteOffset, c.firstByte);
    // Checks the records against the text itself, independently of the expected table; an empty
    // string means there is nothing to report.
    EXPECT_EQ(csvproperty::check(c.text, outcome.records, ',', '"', true), "");
  }
}

TEST(VLCSVReaderHostileTest, LenientModeStaysAsItWas) {
  // Lenient reading loses text. In the first line "wonderful." is dropped after the closing quote,
  // the next quote starts the field afresh and the one after it closes it, which leaves an empty
  // field. In the second line the quote discards the 5 and opens a section that takes in the comma
  // and runs to the end, giving " pipe,2". Each of the two damaged fields counts as one repair.
  const Outcome outcome = readEveryWay("0,\"he said:\"wonderful.\"\",A\n1,5\" pipe,2", withMode(VLCSVMode::Lenient));
  EXPECT_EQ(outcome.records, (Records{{"0", "", "A"}, {"1", " pipe,2"}}));
  EXPECT_EQ(outcome.repairs, 2U);
  EXPECT_EQ(outcome.firstRepairKind, Kind::TextAfterClosingQuote);
}

// Random texts of stray, doubled, opening and closing quotes: tolerant
// reading never fails on valid UTF-8, loses no character but quoting quotes,
// and reads what strict mode accepts alike and without repairs.
TEST(VLCSVReaderHostileTest, TolerantModeKeepsEveryCharacterInOrder) {
  // Besides the quotes there are characters of two and three bytes, which small buffers cut apart,
  // and both delimiters, of which one is plain text in any given round.
  static const char* const kPieces[] = {"a", "\xC3\xBC", "\xE6\x97\xA5", " ",  "\"",   "\"\"", "\"x\"",   "5\"",
                                        ";", ",",        "\r",           "\n", "\r\n", "'",    "\"a;b\"", "\"\r\n\""};
  // A fixed seed, so that a failing round comes back on the next run; the trace below prints its
  // text.
  std::mt19937 random(28);
  for (int round = 0; round < 600; ++round) {
    const char delimiter = round % 2 == 0 ? ',' : ';';
    std::string text;
    // From 0 to 39 pieces, so the empty text occurs as well.
    const int pieces = static_cast<int>(random() % 40);
    for (int i = 0; i < pieces; ++i) {
      text += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])];
    }
    SCOPED_TRACE(text);
    VLCSVReadOptions options = withMode(VLCSVMode::Tolerant);
    options.dialect.delimiter = delimiter;
    const Outcome tolerant = readEveryWay(text, options);
    ASSERT_FALSE(tolerant.error.has_value()) << tolerant.error->what();
    EXPECT_EQ(csvproperty::check(text, tolerant.records, delimiter, '"', true), "");
    options.mode = VLCSVMode::Strict;
    const Outcome strict = readAll(text, options);
    // Strict mode serves as the judge of what is well-formed. If it accepts the text, tolerant
    // mode must give the same records with no repair; if it refuses, tolerant mode must have
    // repaired something, or damage would go unreported.
    if (!strict.error) {
      EXPECT_EQ(tolerant.records, strict.records);
      EXPECT_EQ(tolerant.repairs, 0U);
    } else {
      EXPECT_NE(tolerant.repairs, 0U);
    }
  }
}

// One stray opening quote near the top of a long file: every mode stops at
// the limit with an error at the record's start that names the quote.
TEST(VLCSVReaderHostileTest, RecordLimitStopsAnUnclosedQuote) {
  // The first two lines take 8 and 5 bytes, so the third record starts at byte 13 and its stray
  // quote is byte 15, in column 3. The error below must give both places.
  std::string text = "id,name\n1,ok\n2,\"broken,3\n";
  // Adds 24000 bytes, far more than the limit of 4096, so the limit is reached long before the end
  // of the input could reveal the open quote.
  for (int i = 0; i < 2000; ++i) {
    text += "4,more text\n";
  }
  for (const VLCSVMode mode : {VLCSVMode::Strict, VLCSVMode::Lenient, VLCSVMode::Tolerant}) {
    VLCSVReadOptions options = withMode(mode);
    options.maxRecordBytes = 4096;
    const Outcome outcome = readEveryWay(text, options);
    // The records before the broken one are still delivered.
    EXPECT_EQ(outcome.records, (Records{{"id", "name"}, {"1", "ok"}}));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->kind(), Kind::RecordTooLarge);
    EXPECT_EQ(outcome.error->position().line, 3U);
    EXPECT_EQ(outcome.error->position().column, 1U);
    EXPECT_EQ(outcome.error->position().byteOffset, 13U);
    ASSERT_TRUE(outcome.error->openQuote().has_value());
    EXPECT_EQ(outcome.error->openQuote()->line, 3U);
    EXPECT_EQ(outcome.error->openQuote()->column, 3U);
    EXPECT_EQ(outcome.error->openQuote()->byteOffset, 15U);
    EXPECT_STREQ(outcome.error->what(),
                 "line 3, column 1 (byte 13): record larger than the limit of 4096 bytes: the quoted field opened at "
                 "line 3, column 3 (byte 15) is still open");
  }
  // Without a limit the field runs to the end.
  VLCSVReadOptions options = withMode(VLCSVMode::Tolerant);
  // Zero switches the limit off.
  options.maxRecordBytes = 0;
  const Outcome unlimited = readAll(text, options);
  EXPECT_FALSE(unlimited.error.has_value());
  ASSERT_EQ(unlimited.records.size(), 3U);
  // The field starts after the quote at byte 15, so 16 bytes come before it. Everything else
  // belongs to it, including the commas and the final line break.
  EXPECT_EQ(unlimited.records[2][1].size(), text.size() - 16);
}

// "xy","xy",... with `count` fields.
std::string quotedFields(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += i == 0 ? "\"xy\"" : ",\"xy\"";
  }
  return text;
}

// The size of a record is its text without quoting quotes, plus one byte for each delimiter
// between fields, plus two std::size_t for each field. The line end does not count, and a record
// exactly at the limit fits. With an 8-byte std::size_t, one field of 84 bytes makes 84 + 16 = 100
// and passes a limit of 100, while 85 bytes fail.
TEST(VLCSVReaderHostileTest, RecordLimitCountsTextAndFields) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    bool fits;
  };
  // In the mixed case, four fields of 2 bytes and three delimiters make 11 bytes and eight
  // std::size_t. One more comma adds a delimiter and an empty fifth field, which puts the record
  // over. The thousand commas exceed their limit mainly through the room counted for their 1001
  // empty fields.
  const Case cases[] = {
      {"long unquoted record", "a,b\n" + std::string(5000, 'x') + "\n", 4096, false},
      {"text and offsets just fit", std::string(100 - 2 * sizeof(std::size_t), 'x') + "\n", 100, true},
      {"one byte more", std::string(101 - 2 * sizeof(std::size_t), 'x') + "\n", 100, false},
      {"the last record without its line end", std::string(101 - 2 * sizeof(std::size_t), 'x'), 100, false},
      {"a record of delimiters", std::string(1000, ',') + "\n", 4096, false},
      {"the default limit", std::string(100000, 'x'), std::size_t{64} << 20, true},
      // Quotes are no part of the text: 20 fields of 2 bytes, 19 delimiters.
      {"quoted fields just fit", quotedFields(20) + "\n", 59 + 40 * sizeof(std::size_t), true},
      {"quoted fields one byte over", quotedFields(20) + "\n", 58 + 40 * sizeof(std::size_t), false},
      {"quoted fields at the end of the input", quotedFields(20), 58 + 40 * sizeof(std::size_t), false},
      {"unquoted fields after quoted ones", quotedFields(2) + ",ab,cd\n", 11 + 8 * sizeof(std::size_t), true},
      {"unquoted fields after quoted ones, over", quotedFields(2) + ",ab,cd,\n", 11 + 8 * sizeof(std::size_t), false},
      {"a doubled quote is one byte", "\"a\"\"b\",\"c\"\n", 5 + 4 * sizeof(std::size_t), true},
      {"a doubled quote over the limit", "\"a\"\"b\",\"c\"\n", 4 + 4 * sizeof(std::size_t), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VLCSVReadOptions options;
    options.maxRecordBytes = c.limit;
    const Outcome outcome = readEveryWay(c.text, options);
    EXPECT_EQ(!outcome.error.has_value(), c.fits);
    if (outcome.error) {
      EXPECT_EQ(outcome.error->kind(), Kind::RecordTooLarge);
      EXPECT_EQ(outcome.error->position().column, 1U);
      // No case leaves a quote open, so the error must not name one, even where the record has
      // quoted fields that were closed.
      EXPECT_FALSE(outcome.error->openQuote().has_value());
    }
  }
}

TEST(VLCSVReaderHostileTest, UnclosedQuoteNamesItsOpeningQuote) {
  // The first line takes 4 bytes, so the quote after "c," is byte 6. The error stands at that
  // quote and not at the end of the input, where the reader finds out.
  const Outcome outcome = readEveryWay("a,b\nc,\"d\ne,f\n", withMode(VLCSVMode::Strict));
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->kind(), Kind::UnclosedQuote);
  ASSERT_TRUE(outcome.error->openQuote().has_value());
  EXPECT_EQ(outcome.error->openQuote()->byteOffset, 6U);
  EXPECT_STREQ(outcome.error->what(),
               "line 2, column 3 (byte 6): quoted field not closed at the end of the input: the quote at line 2, "
               "column 3 (byte 6) opened it");
}

// Names as Latin-1 and Windows-1252 files have them, converted exactly.
TEST(VLCSVReaderHostileTest, ReadsSingleByteEncodings) {
  struct Case {
    const char* name;
    std::string text;
    VLCSVEncoding encoding;
    Records records;
  };
  // The delimiter stays a comma, so the semicolons in the names are text. Some literals are split
  // because a hexadecimal escape takes in every hex digit after it: the C of "Caf" would become
  // part of \x93. Texts with NUL bytes give their length, or they would end at the first NUL. The
  // UTF-8 case with NUL in every other position shows that a given encoding is obeyed, though the
  // default options refuse such a pattern.
  const Case cases[] = {
      {"Latin-1 names",
       "Name;Ort\nJ\xFCrgen M\xFCller;K\xF6ln\n\xC6r\xF8;\xA0\xFF\n",
       VLCSVEncoding::Latin1,
       {{"Name;Ort"}, {"J\xC3\xBCrgen M\xC3\xBCller;K\xC3\xB6ln"}, {"\xC3\x86r\xC3\xB8;\xC2\xA0\xC3\xBF"}}},
      {"Latin-1 has C1 controls", "\x80\x9F", VLCSVEncoding::Latin1, {{"\xC2\x80\xC2\x9F"}}},
      {"Windows-1252 quotes, dash and euro",
       "\x93"
       "Caf\xE9\x94,\x96 5 \x80,\x8A\x9F\n",
       VLCSVEncoding::Windows1252,
       {{"\xE2\x80\x9C"
         "Caf\xC3\xA9\xE2\x80\x9D",
         "\xE2\x80\x93 5 \xE2\x82\xAC", "\xC5\xA0\xC5\xB8"}}},
      {"Windows-1252 undefined bytes",
       "\x81\x8D\x8F\x90\x9D",
       VLCSVEncoding::Windows1252,
       {{"\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"}}},
      {"a UTF-8 mark is text in Latin-1",
       "\xEF\xBB\xBF"
       "a",
       VLCSVEncoding::Latin1,
       {{"\xC3\xAF\xC2\xBB\xC2\xBF"
         "a"}}},
      {"a UTF-8 mark is skipped in UTF-8",
       "\xEF\xBB\xBF"
       "a",
       VLCSVEncoding::Utf8,
       {{"a"}}},
      {"NUL bytes are text in UTF-8 given",
       std::string("a\0b\0c\0d\0", 8),
       VLCSVEncoding::Utf8,
       {{std::string("a\0b\0c\0d\0", 8)}}},
      {"UTF-16 given without a mark",
       std::string("a\0,\0\xFC\0\n\0", 8),
       VLCSVEncoding::Utf16LittleEndian,
       {{"a", "\xC3\xBC"}}},
      {"UTF-16 given with its mark", std::string("\xFE\xFF\0a\0,\0b", 8), VLCSVEncoding::Utf16BigEndian, {{"a", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VLCSVReadOptions options;
    options.encoding = c.encoding;
    const Outcome outcome = readEveryWay(c.text, options);
    // The message after << is evaluated on failure only, and then the error exists.
    EXPECT_FALSE(outcome.error.has_value()) << outcome.error->what();
    EXPECT_EQ(outcome.records, c.records);
    // The reader must report the given encoding before any record is read, also where the text
    // begins with a byte-order mark.
    EXPECT_EQ(VLCSVReader::fromBytes(c.text.data(), c.text.size(), options).encoding(), c.encoding);
  }
}

TEST(VLCSVReaderHostileTest, PositionsCountInputBytesInEveryEncoding) {
  VLCSVReadOptions options;
  options.encoding = VLCSVEncoding::Windows1252;
  // The input has one byte per character: the line starts at byte 3 and the stray quote is its
  // sixth character, at byte 8. The two curly quotes and the euro sign take three bytes each in
  // UTF-8, so an offset counted in the converted text would be 14.
  const Outcome outcome = readEveryWay("id\n\x93x\x94 \x80\"y", options);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->kind(), Kind::QuoteInUnquotedField);
  EXPECT_EQ(outcome.error->position().line, 2U);
  EXPECT_EQ(outcome.error->position().column, 6U);
  EXPECT_EQ(outcome.error->position().byteOffset, 8U);
}

// What a Latin-1 file or a UTF-16 file without its byte-order mark gives
// when read as the default encoding: an error that says what the text is.
TEST(VLCSVReaderHostileTest, NamesTheEncodingProblem) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t line, column, byte;
    const char* what;
  };
  // Columns count characters, not bytes: in the cut-off sequence the two-byte letter after M is
  // one column, so byte 11 is column 8. A byte-order mark counts in bytes but takes no column,
  // which puts the surrogate at byte 4 in column 2. The NUL pattern concerns the whole text and is
  // reported at its very start.
  const Case cases[] = {
      {"a Latin-1 name", "id,name\n1,J\xFCrgen\n", 2, 4, 11,
       "line 2, column 4 (byte 11): invalid text encoding: byte 0xFC is not UTF-8; a Latin-1 or Windows-1252 file "
       "reads with that encoding"},
      {"a Windows-1252 quote", "\x93hi\x94", 1, 1, 0,
       "line 1, column 1 (byte 0): invalid text encoding: byte 0x93 is not UTF-8; a Latin-1 or Windows-1252 file "
       "reads with that encoding"},
      {"a UTF-8 sequence cut off by the end", "id\nM\xC3\xBCller,\xE2\x82", 2, 8, 11,
       "line 2, column 8 (byte 11): invalid text encoding: the input ends inside the UTF-8 sequence that byte 0xE2 "
       "begins; a Latin-1 or Windows-1252 file reads with that encoding"},
      {"UTF-16 little endian without a mark", std::string("a\0,\0b\0\r\0\n\0", 10), 1, 1, 0,
       "line 1, column 1 (byte 0): invalid text encoding: NUL bytes in every other position, as in UTF-16 little "
       "endian without a byte-order mark; read it with that encoding"},
      // The pattern is looked for in the first 64 bytes at every buffer size.
      {"UTF-16 little endian in the first 64 bytes only",
       [] {
         std::string text;
         // Exactly 32 pairs, 64 bytes. The 200 letters after them have no NUL, so a check that
         // looked further would see the pattern broken.
         for (int i = 0; i < 32; ++i) {
           text += std::string("a\0", 2);
         }
         return text + std::string(200, 'b');
       }(),
       1, 1, 0,
       "line 1, column 1 (byte 0): invalid text encoding: NUL bytes in every other position, as in UTF-16 little "
       "endian without a byte-order mark; read it with that encoding"},
      {"UTF-16 big endian without a mark", std::string("\0a\0,\0b\0\n", 8), 1, 1, 0,
       "line 1, column 1 (byte 0): invalid text encoding: NUL bytes in every other position, as in UTF-16 big endian "
       "without a byte-order mark; read it with that encoding"},
      {"an unpaired surrogate",
       std::string("\xFF\xFE"
                   "a\0\x00\xD8"
                   "b\0",
                   8),
       1, 2, 4, "line 1, column 2 (byte 4): invalid text encoding: invalid UTF-16: unpaired surrogate 0xD800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With default options no encoding is given, so the reader has to find the problem from the
    // bytes themselves.
    const Outcome outcome = readEveryWay(c.text, VLCSVReadOptions{});
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->kind(), Kind::InvalidEncoding);
    EXPECT_EQ(outcome.error->position().line, c.line);
    EXPECT_EQ(outcome.error->position().column, c.column);
    EXPECT_EQ(outcome.error->position().byteOffset, c.byte);
    EXPECT_STREQ(outcome.error->what(), c.what);
  }
  // A single NUL is text, as before.
  const Outcome nul = readEveryWay(std::string("a\0b,c\n", 6), VLCSVReadOptions{});
  EXPECT_FALSE(nul.error.has_value());
}

#if defined(__linux__)
// A terminal ends its input at each end-of-file character and reads on after
// it, so a file can give a short read and then more: the first bytes read to
// look for a byte-order mark and the NUL pattern of UTF-16 must still fit the
// reader's buffer beside a whole read.
TEST(VLCSVReaderHostileTest, InputThatGoesOnAfterAShortReadFitsTheBuffer) {
  // Without pseudo-terminals (a container without /dev/pts) there is nothing
  // to test.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[128] = {};
  const bool named =
      master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0;
  // Held open so that the terminal keeps its settings and its queued input.
  const int slave = named ? open(name, O_RDWR | O_NOCTTY) : -1;
  termios settings{};
  // A failure of any step above leaves slave at -1, so this one test covers them all.
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    // Either descriptor may be missing, so each is closed only if it was opened.
    for (const int fd : {slave, master}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    GTEST_SKIP() << "no pseudo-terminal";
  }
  const std::filesystem::path terminal = static_cast<const char*>(name);
  // The end-of-file character has its meaning in canonical mode only; otherwise it would reach the
  // reader as an ordinary byte.
  settings.c_lflag |= ICANON;
  // With echo on, the terminal would send the typed text back to the master side, which nothing
  // here reads.
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
  // Taken from the terminal's settings, as the character can be configured.
  const char eof = static_cast<char>(settings.c_cc[VEOF]);
  // A short line and an end of file, then lines enough for the head and two
  // reads of 64 bytes.
  std::string typed = "0123456789abcdefghij\n" + std::string(1, eof);
  Records expected = {{"0123456789abcdefghij"}};
  // The lines have 16 or 17 bytes, 330 in all, which is more than a head of 64 bytes and two reads
  // of 64.
  for (int i = 0; i < 20; ++i) {
    typed += "line " + std::to_string(i) + ",xxxxxxxx\n";
    expected.push_back({"line " + std::to_string(i), "xxxxxxxx"});
  }
  typed += std::string(2, eof);  // the first ends a short read, the second the input
  // All input is queued before the reader starts. Reading happens on this same thread, so a read
  // that had to wait for more would never return.
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  VLCSVReadOptions options;
  options.bufferSize = 64;
  Records records;
  VLCSVReader reader = VLCSVReader::openFile(terminal, options);
  testsupport::readRecords(reader, records);
  EXPECT_EQ(records, expected);
  // Closed after the last record is read, since the reader opened the same terminal by its name
  // and depends on the master side being open.
  close(slave);
  close(master);
}
#endif

}  // namespace
