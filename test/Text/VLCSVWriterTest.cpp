/*
 * Checks the CSV writer's output byte for byte, its rejection of bad input, and that the reader
 * restores what it wrote. Most tests pass a whole table through `written` and compare the result
 * with a literal text or with `plainlyWritten`, a slow second statement of the quoting rules.
 * `wellFormedUtf8` plays the same part for the validity check, so a changed rule has to change
 * both in the writer and here. The random tests use fixed seeds, so a failing round comes back
 * when the same build runs again.
 */
#include <Utility/VLCSVReader.h>
#include <Utility/VLCSVWriter.h>

#include "support/CSVRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVDialect;
using Orvane::Vistrel::Utility::VLCSVLineEnd;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;
using Orvane::Vistrel::Utility::VLCSVWriteOptions;
using Orvane::Vistrel::Utility::VLCSVWriter;
using Records = std::vector<std::vector<std::string>>;

// The writer collects records in a buffer, so the flush has to come before the string is taken, or
// the last records could be missing from it.
std::string written(const Records& records, const VLCSVWriteOptions& options) {
  std::ostringstream out;
  VLCSVWriter writer = VLCSVWriter::toStream(out, options);
  for (const std::vector<std::string>& record : records) {
    writer.writeRecord(record);
  }
  writer.flush();
  return out.str();
}

// The line end and the byte-order mark stand outside the dialect, so the round-trip test can hand
// the same dialect to the reader.
VLCSVWriteOptions withDialect(char delimiter, VLCSVLineEnd lineEnd, bool byteOrderMark = false, char quote = '"') {
  VLCSVWriteOptions options;
  options.dialect = VLCSVDialect{delimiter, quote, Orvane::Vistrel::Utility::VLCSVRecordEnds::Standard};
  options.lineEnd = lineEnd;
  options.byteOrderMark = byteOrderMark;
  return options;
}

TEST(VLCSVWriterTest, QuotesWhatNeedsIt) {
  struct Case {
    const char* name;
    Records records;
    VLCSVWriteOptions options;
    std::string text;
  };
  // Spaces alone need no quotes, as " s " shows, while a CR is quoted even where lines end in LF.
  // A record of one empty field becomes "" because a blank line already stands for a record
  // without fields. A mark at the start of the data is quoted in the first record only; the second
  // record's mark stays bare.
  const Case cases[] = {
      {"plain", {{"a", "b"}, {"c", ""}}, withDialect(',', VLCSVLineEnd::CrLf), "a,b\r\nc,\r\n"},
      {"LF", {{"a"}, {"b"}}, withDialect(',', VLCSVLineEnd::Lf), "a\nb\n"},
      {"specials",
       {{"a,b", "say \"hi\"", "x\ry", "x\ny", " s "}},
       withDialect(',', VLCSVLineEnd::Lf),
       "\"a,b\",\"say \"\"hi\"\"\",\"x\ry\",\"x\ny\", s \n"},
      {"one empty field", {{""}}, withDialect(',', VLCSVLineEnd::Lf), "\"\"\n"},
      {"no fields", {{}, {"a"}}, withDialect(',', VLCSVLineEnd::Lf), "\na\n"},
      {"semicolon", {{"1,5", "a;b"}}, withDialect(';', VLCSVLineEnd::CrLf), "1,5;\"a;b\"\r\n"},
      {"other quote", {{"it's", "\"q\""}}, withDialect(',', VLCSVLineEnd::Lf, false, '\''), "'it''s',\"q\"\n"},
      {"byte-order mark", {{"名"}}, withDialect(',', VLCSVLineEnd::Lf, true), "\xEF\xBB\xBF名\n"},
      {"leading mark in data",
       {{"\xEF\xBB\xBFx"}, {"\xEF\xBB\xBFy"}},
       withDialect(',', VLCSVLineEnd::Lf),
       "\"\xEF\xBB\xBFx\"\n\xEF\xBB\xBFy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.records, c.options), c.text);
  }
}

// The quoting rules written out plainly, for the comparison below.
std::string plainlyWritten(const Records& records, const VLCSVWriteOptions& options) {
  const char delimiter = options.dialect.delimiter;
  const char quote = options.dialect.quote;
  std::string out = options.byteOrderMark ? "\xEF\xBB\xBF" : "";
  bool first = true;
  for (const std::vector<std::string>& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      const std::string& field = record[i];
      if (i != 0) {
        out += delimiter;
      }
      // A lone empty field would look like a record without fields, and a mark at the very start
      // of the data would look like the file's own mark. So {""} gives "" but {"", ""} gives just
      // the delimiter. The mark rule holds whether or not the option writes a mark of its own.
      const bool quoted = (record.size() == 1 && field.empty()) ||
                          (first && i == 0 && field.rfind("\xEF\xBB\xBF", 0) == 0) ||
                          field.find_first_of(std::string{delimiter, quote, '\r', '\n'}) != std::string::npos;
      if (!quoted) {
        out += field;
        continue;
      }
      out += quote;
      for (const char c : field) {
        out += c;
        // Only the dialect's own quote is doubled: with ' as the quote, it's becomes 'it''s', and
        // a " passes through as an ordinary character.
        if (c == quote) {
          out += quote;
        }
      }
      out += quote;
    }
    out += options.lineEnd == VLCSVLineEnd::CrLf ? "\r\n" : "\n";
    first = false;
  }
  return out;
}

// Fields of every length around the writer's 4-, 8- and 16-byte pieces, with
// a special or non-ASCII byte at every position, in records that cross the
// output buffer's end, and records larger than the buffer: the output is
// that of the plain rules, byte for byte. A record rejected in the middle,
// after the buffer was handed on, leaves nothing of itself.
TEST(VLCSVWriterTest, WritesWhatThePlainRulesWrite) {
  std::mt19937 random(29);
  // Holds the delimiters and quotes of both dialects used below, so a byte that forces quotes in
  // one is plain data in the other.
  const char specials[] = {',', ';', '"', '\'', '\r', '\n', 'a', 'z', '\xC3'};
  const auto field = [&](std::size_t length) {
    std::string text(length, 'x');
    for (char& c : text) {
      c = static_cast<char>('a' + random() % 26);
    }
    if (length != 0 && random() % 3 == 0) {
      const char c = specials[random() % std::size(specials)];
      const std::size_t at = random() % length;
      text[at] = c;
      if (c == '\xC3') {  // a whole two-byte character: ä
        // A lone \xC3 is not valid UTF-8 and would make writeRecord throw, so the second byte goes
        // in right behind it and the field grows by one.
        text.insert(at + 1, 1, '\xA4');
      }
    }
    return text;
  };
  Records records;
  for (int r = 0; r < 3000; ++r) {
    // Zero to eleven fields, so records without fields and records of one empty field both turn
    // up.
    std::vector<std::string> record(random() % 12);
    for (std::string& f : record) {
      f = field(random() % 40);
    }
    records.push_back(record);
  }
  records.insert(records.begin() + 1000, {field(70000), "a", field(140000)});
  // With " as the quote each of these fields grows from 3 bytes to 7, so the output is far larger
  // than the input; with ' they are written as they are.
  records.insert(records.begin() + 2000, std::vector<std::string>(100, "\"q\""));
  // Inserted last so that it is the first record of all. In the semicolon dialect its comma is
  // plain data, so only the rule for a leading mark makes it quoted.
  records.insert(records.begin(), {"\xEF\xBB\xBF,x", "y"});
  for (const VLCSVWriteOptions& options :
       {withDialect(',', VLCSVLineEnd::CrLf), withDialect(';', VLCSVLineEnd::Lf, true, '\'')}) {
    EXPECT_EQ(written(records, options), plainlyWritten(records, options));
  }

  std::ostringstream out;
  VLCSVWriter writer = VLCSVWriter::toStream(out, withDialect(',', VLCSVLineEnd::Lf));
  // These records come to 60,005 bytes with their line ends. The record rejected next has 10,000
  // valid bytes before its bad third field, so the error is met late, and the record after it
  // shows that the writer stays usable.
  const Records before = {{std::string(60000, 'a')}, {"b", "c"}};
  for (const std::vector<std::string>& record : before) {
    writer.writeRecord(record);
  }
  EXPECT_THROW(writer.writeRecord({std::string(10000, 'd'), "e", "\xC3"}), std::invalid_argument);
  writer.writeRecord({"f"});
  writer.flush();
  EXPECT_EQ(out.str(), plainlyWritten({before[0], before[1], {"f"}}, withDialect(',', VLCSVLineEnd::Lf)));
}

// The emoji is two units where wchar_t has 16 bits and one where it has 32, and both must give the
// same four bytes. The comma behind it shows that wide fields follow the same quoting rules.
TEST(VLCSVWriterTest, WritesWideFieldsAsUtf8) {
  std::ostringstream out;
  VLCSVWriter writer = VLCSVWriter::toStream(out, withDialect(',', VLCSVLineEnd::Lf));
  writer.writeRecord(std::vector<std::wstring>{L"Größe", L"\U0001F600,"});
  writer.flush();
  EXPECT_EQ(out.str(), "Größe,\"😀,\"\n");
}

TEST(VLCSVWriterTest, RejectsInvalidFieldsAndDialects) {
  std::ostringstream out;
  VLCSVWriter writer = VLCSVWriter::toStream(out);
  EXPECT_THROW(writer.writeRecord({"ok", "\xFF"}), std::invalid_argument);
  // 0xD800 is half of a surrogate pair and stands for no character alone, so it has no UTF-8 form
  // at either width of wchar_t.
  EXPECT_THROW(writer.writeRecord(std::vector<std::wstring>{std::wstring(1, static_cast<wchar_t>(0xD800))}),
               std::invalid_argument);
  writer.flush();
  EXPECT_EQ(out.str(), "");  // nothing of a rejected record
  // A dialect whose characters clash is refused when the writer is made, before there is a record
  // to write.
  EXPECT_THROW((void)VLCSVWriter::toStream(out, withDialect('\n', VLCSVLineEnd::Lf)), std::invalid_argument);
  EXPECT_THROW((void)VLCSVWriter::toStream(out, withDialect(',', VLCSVLineEnd::Lf, false, ',')), std::invalid_argument);
  EXPECT_THROW((void)VLCSVWriter::openFile("/nonexistent/dir/out.csv"), std::filesystem::filesystem_error);

  // The small record is only buffered, so writeRecord succeeds and the stream's error shows at the
  // flush. The writer is then destroyed over a stream that is still bad, and its destructor must
  // not let an exception out.
  std::ostringstream failed;
  failed.setstate(std::ios_base::badbit);
  VLCSVWriter failing = VLCSVWriter::toStream(failed);
  failing.writeRecord({"a"});
  EXPECT_THROW(failing.flush(), std::ios_base::failure);
}

// A lead byte's sequence length and the range of the byte after it, by the
// table of well-formed byte sequences; length 0 for a byte that leads none.
struct Lead {
  std::size_t length;
  unsigned low;
  unsigned high;
};

// Bytes 0x80 to 0xC1 and 0xF5 to 0xFF fall through to length 0: they are continuation bytes, leads
// of overlong forms, or leads of values past U+10FFFF.
Lead leadOf(unsigned lead) {
  if (lead < 0x80) {
    return {1, 0, 0};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {2, 0x80, 0xBF};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After 0xE0 the higher start keeps out overlong forms of values below U+0800; after 0xED the
    // lower end keeps out the surrogates. ED 9F BF is U+D7FF, and ED A0 80 would be U+D800.
    return {3, lead == 0xE0 ? 0xA0U : 0x80U, lead == 0xED ? 0x9FU : 0xBFU};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // The same for four bytes: 0xF0 has to reach at least U+10000, and 0xF4 may go no further than
    // U+10FFFF, which is F4 8F BF BF.
    return {4, lead == 0xF0 ? 0x90U : 0x80U, lead == 0xF4 ? 0x8FU : 0xBFU};
  }
  return {0, 0, 0};
}

// Whether `text` is well-formed UTF-8, one sequence at a time.
bool wellFormedUtf8(const std::string& text) {
  // char may be signed, and a negative value would match none of the ranges in `leadOf`, so each
  // byte is made unsigned first.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const Lead lead = leadOf(byte(i));
    // The length check also guards the reads below: for a text ending in E4 B8 the lead asks for
    // three bytes, and this returns before the missing one is touched.
    if (lead.length == 0 || i + lead.length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < lead.length; ++k) {
      const unsigned low = k == 1 ? lead.low : 0x80;
      const unsigned high = k == 1 ? lead.high : 0xBF;
      if (byte(i + k) < low || byte(i + k) > high) {
        return false;
      }
    }
    i += lead.length;
  }
  return true;
}

// Fields of every length up to 80 bytes, made of characters of one to four
// bytes and then often spoiled (a byte replaced, cut off or inserted, at
// every position, near the edges of the checker's 4-, 8- and 16-byte
// pieces): the writer rejects exactly the fields that are not well-formed,
// and writes the others unchanged.
TEST(VLCSVWriterTest, RejectsExactlyTheFieldsThatAreNotUtf8) {
  // Mostly the first and last characters of each sequence length, and the neighbours of the
  // surrogates, U+D7FF and U+E000, where a range that is off by one shows up.
  const char* const characters[] = {"a",
                                    ",",
                                    "\xC2\x80",
                                    "\xDF\xBF",
                                    "\xE0\xA0\x80",
                                    "\xED\x9F\xBF",
                                    "\xEE\x80\x80",
                                    "\xEF\xBF\xBF",
                                    "\xF0\x90\x80\x80",
                                    "\xF4\x8F\xBF\xBF",
                                    "\xE4\xB8\xAD"};
  // Includes the bytes on both sides of the narrowed second-byte limits: replacing the A0 of E0 A0
  // 80 with 9F makes the sequence invalid.
  const unsigned char spoilers[] = {0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xE0, 0xED, 0xF0,
                                    0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90, 'x'};
  std::mt19937 random(8);
  int rejected = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = random() % 81;
    std::string field;
    // Only whole characters are added, so the field is well-formed here and may run up to three
    // bytes past `length`.
    while (field.size() < length) {
      field += characters[random() % std::size(characters)];
    }
    if (!field.empty()) {
      const std::size_t at = random() % field.size();
      const auto spoiler = static_cast<char>(spoilers[random() % std::size(spoilers)]);
      // A spoiled field can still be well-formed, for instance when it is cut between two
      // characters, so `wellFormedUtf8` decides what to expect, not the case taken here.
      switch (random() % 4) {
        case 0:
          field[at] = spoiler;
          break;
        case 1:
          field.resize(at);
          break;
        case 2:
          field.insert(at, 1, spoiler);
          break;
        default:
          break;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    std::ostringstream out;
    VLCSVWriter writer = VLCSVWriter::toStream(out, withDialect(',', VLCSVLineEnd::Lf));
    if (wellFormedUtf8(field)) {
      // With "x" in front, an empty field is not alone in its record and needs no quotes.
      writer.writeRecord({"x", field});
      writer.flush();
      ASSERT_EQ(out.str(), plainlyWritten({{"x", field}}, withDialect(',', VLCSVLineEnd::Lf)));
    } else {
      ++rejected;
      ASSERT_THROW(writer.writeRecord({"x", field}), std::invalid_argument);
    }
  }
  EXPECT_GT(rejected, 2000);  // the spoiled fields were not all still well-formed
}

// Random tables with empty fields, specials, lone CRs and non-BMP text, in
// random dialects, read back at random buffer sizes: the reader gives back
// exactly what the writer wrote.
TEST(VLCSVWriterTest, ReaderReadsBackWhatWasWritten) {
  const char* const pieces[] = {"",
                                "a",
                                "Zürich",
                                "日本",
                                "😀",
                                ",",
                                ";",
                                "\t",
                                "\"",
                                "'",
                                "\r",
                                "\n",
                                "\r\n",
                                " ",
                                "\xEF\xBB\xBF",
                                "x\"y",
                                std::string_view("\0", 1).data()};
  const char delimiters[] = {',', ';', '\t', '|'};
  std::mt19937 random(4180);
  for (int round = 0; round < 300; ++round) {
    Records records(random() % 6);
    for (std::vector<std::string>& record : records) {
      record.resize(random() % 5);
      for (std::string& field : record) {
        for (unsigned n = random() % 5; n != 0; --n) {
          const std::size_t piece = random() % std::size(pieces);
          // The last piece is a NUL byte, which reads as an empty string through a char pointer,
          // so it is recognised by its index and built by length.
          field += piece + 1 == std::size(pieces) ? std::string(1, '\0') : std::string(pieces[piece]);
        }
      }
    }
    // None of the delimiters is a quote character, so each combination is a valid dialect.
    const VLCSVWriteOptions options = withDialect(delimiters[random() % std::size(delimiters)],
                                                  random() % 2 == 0 ? VLCSVLineEnd::CrLf : VLCSVLineEnd::Lf,
                                                  random() % 2 == 0, random() % 4 == 0 ? '\'' : '"');
    const std::string text = written(records, options);
    VLCSVReadOptions readOptions;
    readOptions.dialect = options.dialect;
    // With one to nine bytes at a time, marks, CR LF pairs, doubled quotes and multi-byte
    // characters get split between two reads.
    readOptions.bufferSize = 1 + random() % 9;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + text);
    Records back;
    VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), readOptions);
    for (const VLCSVRecord& record : reader) {
      back.push_back(testsupport::fieldsOf(record));
    }
    ASSERT_EQ(back, records);
  }
}

TEST(VLCSVWriterTest, WritesFilesAndFlushesOnDestruction) {
  // Not one fixed name: the builds of one machine may run this test at once.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("orvvl-csv-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".csv");
  {
    // There is no flush here on purpose: the end of the block destroys the writer, and the checks
    // below read what that left in the file.
    VLCSVWriter writer = VLCSVWriter::openFile(path);
    for (int i = 0; i < 20000; ++i) {
      writer.writeRecord({std::to_string(i), "wert, \"zitiert\""});
    }
  }
  // Binary mode keeps Windows from turning CR LF into LF, which would spoil the comparison below.
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(0, 26), "0,\"wert, \"\"zitiert\"\"\"\r\n1,\"");
  {
    VLCSVReader reader = VLCSVReader::openFile(path);
    std::size_t count = 0;
    for (const VLCSVRecord& record : reader) {
      ASSERT_EQ(record.field(1), "wert, \"zitiert\"");
      ++count;
    }
    EXPECT_EQ(count, 20000U);
    in.close();
  }  // closed, so that Windows lets the file go
  std::filesystem::remove(path);
}

// Move-assigning a writer over one with buffered records destroyed that one's
// state unflushed: its records never reached the stream or file.
TEST(VLCSVWriterTest, MoveAssignmentFlushesTheReplacedWriter) {
  // The streams are declared outside the block because the writers still write to them while being
  // destroyed at its end.
  std::ostringstream first;
  std::ostringstream second;
  {
    VLCSVWriter writer = VLCSVWriter::toStream(first);
    writer.writeRecord({"a", "b"});
    writer = VLCSVWriter::toStream(second);
    writer.writeRecord({"c"});
    VLCSVWriter other = VLCSVWriter::toStream(second);
    // Now `other` holds the buffered "c" and `writer` is moved from; both are destroyed at the end
    // of the block, and the record must arrive exactly once.
    other = std::move(writer);
  }
  EXPECT_EQ(first.str(), "a,b\r\n");
  EXPECT_EQ(second.str(), "c\r\n");
}

}  // namespace
