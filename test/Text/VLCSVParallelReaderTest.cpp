// VLCSVReader::forEachRecordParallel against the sequential reader: the same
// records with the same indices and lines, the same first error at the same
// position, on generated texts with quotes and line breaks at every chunk end
// (the chunk size is set through ORVVL_CSV_PARALLEL_CHUNK) and on the fuzz
// corpora.
#include <Utility/VLCSVReader.h>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>

// The heap in use, counted by the replaced operator new and delete, and its
// peak since heapPeakReset(): what the reading holds at its most.
namespace {
// Both counters change from several threads at once. Relaxed order is enough because they guard no
// other data: no thread reads memory on the strength of their values.
std::atomic<std::size_t> g_heapInUse{0};
std::atomic<std::size_t> g_heapPeak{0};

// Adds what malloc really set aside, which can be more than was asked for. operator delete
// subtracts the same measure, so a block adds and removes the same amount. fetch_add returns the
// sum before the addition, hence the second + size.
void noteAllocation(void* p) noexcept {
  const std::size_t size = malloc_usable_size(p);
  const std::size_t now = g_heapInUse.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_heapPeak.load(std::memory_order_relaxed);
  // Raises the peak without losing a higher one from another thread. A failed exchange loads the
  // current peak into `peak`: with now = 500 and peak = 300, if another thread stores 600 first,
  // the exchange fails, peak becomes 600 and the loop ends.
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

// Replaces the global operator for the whole test program, so allocations by the reader's threads
// are counted as well. The library's default array form calls this one, which brings arrays in.
// Memory taken straight from malloc is not counted. A size of 0 asks for 1 byte, since malloc(0)
// may return null and that would look like a failure here.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  noteAllocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) {
    // The size has to be read before the block is freed; afterwards the pointer may no longer be
    // passed to malloc_usable_size.
    g_heapInUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
  }
}
// The compiler may call this form when it knows the size. The size is ignored because the count
// went up by the usable size, which can differ from the one asked for.
void operator delete(void* p, std::size_t /*size*/) noexcept { operator delete(p); }

namespace {
constexpr bool kCountsHeap = true;
std::size_t heapInUse() { return g_heapInUse.load(std::memory_order_relaxed); }
// The peak starts again from what is in use now, not from zero, so a test takes heapInUse() first
// and subtracts it from heapPeak() to get the growth of its own reading.
void heapPeakReset() { g_heapPeak.store(heapInUse(), std::memory_order_relaxed); }
std::size_t heapPeak() { return g_heapPeak.load(std::memory_order_relaxed); }
}  // namespace
#else
namespace {
constexpr bool kCountsHeap = false;
// Without glibc these let the memory tests compile. Their zeros are not judged, since those tests
// skip themselves when kCountsHeap is false.
std::size_t heapInUse() { return 0; }
void heapPeakReset() {}
std::size_t heapPeak() { return 0; }
}  // namespace
#endif

namespace {

using Orvane::Vistrel::Utility::VLCSVEncoding;
using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVInvalidText;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVPosition;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;
using Orvane::Vistrel::Utility::VLCSVRecordEnds;

// A copy that owns its strings, so it outlives the reader's record, which is filled again by the
// next read. Equality includes the line, so a miscounted line break fails the comparison even when
// the fields agree.
struct Record {
  std::vector<std::string> fields;
  std::uint64_t line = 0;
  std::string named;  // the field of the first header column, if any
  bool operator==(const Record& other) const {
    return fields == other.fields && line == other.line && named == other.named;
  }
};

// What one reading gave, in a form both readers can fill. An empty `kind` means that no VLCSVError
// was thrown, and position, what and openQuote then keep their defaults. After an error `returned`
// stays 0, because the reading ended before the count was assigned.
struct Outcome {
  std::vector<Record> records;
  std::optional<VLCSVError::Kind> kind;
  VLCSVPosition position;
  std::string what;
  std::optional<VLCSVPosition> openQuote;
  std::uint64_t returned = 0;
};

Record toRecord(const VLCSVRecord& record, const std::string& firstColumn) {
  Record kept;
  for (std::size_t i = 0; i < record.size(); ++i) {
    kept.fields.emplace_back(record.field(i));
  }
  kept.line = record.line();
  if (!firstColumn.empty()) {
    try {
      kept.named = std::string(record.field(firstColumn));
    } catch (const std::out_of_range&) {
      // A failed lookup by name is kept as a value of its own, so the comparison also checks that
      // both readers fail it on the same records.
      kept.named = "<none>";
    }
  }
  return kept;
}

// The reference result. Opening is inside the try block, so an error raised while the file is
// opened or its header is read is an outcome like one raised later. Records read before an error
// stay in the outcome and are compared too.
Outcome readSequentially(const std::filesystem::path& path, const VLCSVReadOptions& options) {
  Outcome outcome;
  try {
    VLCSVReader reader = VLCSVReader::openFile(path, options);
    const std::string firstColumn = reader.header().empty() ? std::string() : reader.header().front();
    VLCSVRecord record;
    while (reader.next(record)) {
      outcome.records.push_back(toRecord(record, firstColumn));
    }
    outcome.returned = outcome.records.size();
  } catch (const VLCSVError& error) {
    outcome.kind = error.kind();
    outcome.position = error.position();
    outcome.what = error.what();
    outcome.openQuote = error.openQuote();
  }
  return outcome;
}

// The setting belongs to the process and stays until the next call, so a test that depends on a
// chunk size sets it before its own reading. It must not run while another thread may be reading
// the environment.
void setChunkSize(std::size_t bytes) {
  const std::string value = std::to_string(bytes);
#if defined(_WIN32)
  _putenv_s("ORVVL_CSV_PARALLEL_CHUNK", value.c_str());
#else
  setenv("ORVVL_CSV_PARALLEL_CHUNK", value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no reading runs now
#endif
}

// Brings the unordered calls of the parallel reader into the form of readSequentially. Records are
// stored by their index and copied out in index order at the end, which also shows an index that
// came twice or not at all.
Outcome readInParallel(const std::filesystem::path& path, const VLCSVReadOptions& options) {
  Outcome outcome;
  std::string firstColumn;
  if (options.header) {
    try {
      // The callback gets a record and its index but no header, so a separate sequential reader
      // fetches the first column's name beforehand.
      VLCSVReader reader = VLCSVReader::openFile(path, options);
      firstColumn = reader.header().empty() ? std::string() : reader.header().front();
    } catch (const VLCSVError&) {
    }
  }
  std::mutex mutex;
  std::vector<std::optional<Record>> byIndex;
  std::uint64_t duplicates = 0;
  try {
    outcome.returned =
        VLCSVReader::forEachRecordParallel(path, options, [&](const VLCSVRecord& record, std::uint64_t index) {
          // The copy is made before the lock is taken, so threads wait for each other just while
          // storing it. `firstColumn` can be read without the lock because nothing changes it once
          // the reading has started.
          Record kept = toRecord(record, firstColumn);
          const std::lock_guard<std::mutex> lock(mutex);
          // Indices can arrive in any order. If 5 comes first, the vector grows to six slots with
          // 0 to 4 empty, and later calls fill them.
          if (index >= byIndex.size()) {
            byIndex.resize(index + 1);
          }
          duplicates += byIndex[index].has_value() ? 1 : 0;
          byIndex[index] = std::move(kept);
        });
  } catch (const VLCSVError& error) {
    outcome.kind = error.kind();
    outcome.position = error.position();
    outcome.what = error.what();
    outcome.openQuote = error.openQuote();
  }
  EXPECT_EQ(duplicates, 0U);
  // After an error this also holds for the records delivered before it: they must run from index 0
  // without a gap. A gap is a non-fatal failure, as gtest's fatal assertions cannot be used in a
  // function that returns a value.
  for (std::size_t i = 0; i < byIndex.size(); ++i) {
    if (!byIndex[i]) {
      ADD_FAILURE() << "record " << i << " not delivered";
      continue;
    }
    outcome.records.push_back(*byIndex[i]);
  }
  return outcome;
}

// Owns one file for the length of a scope. Copying is deleted because a second owner would remove
// the file while the first still uses it.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    static std::atomic<int> counter{0};
    // ctest runs each case in its own process, often in the same
    // millisecond, so with the same random seed: the case's name tells the
    // processes' files apart.
    const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_path =
        std::filesystem::temp_directory_path() /
        ("orvvl-parallel-" + std::string(test != nullptr ? test->name() : "") + "-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(counter++) + ".csv");
    // Binary mode keeps CR and LF bytes as they are on Windows too. The stream is local to the
    // constructor, so the file is closed and complete before path() can be handed to a reader.
    std::ofstream out(m_path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // The overload with an error code does not throw when the removal fails, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Reads the bytes once sequentially, then once in parallel for each chunk size, and compares the
// whole outcome. A fatal assertion returns from this helper alone, so the calling test goes on
// with its next text.
void expectSame(const std::string& bytes, const VLCSVReadOptions& options, const std::vector<std::size_t>& chunks) {
  const TempFile file(bytes);
  const Outcome expected = readSequentially(file.path(), options);
  for (const std::size_t chunk : chunks) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    setChunkSize(chunk);
    const Outcome got = readInParallel(file.path(), options);
    // Has to be fatal: the loop below indexes both vectors by the first one's size.
    ASSERT_EQ(got.records.size(), expected.records.size());
    for (std::size_t i = 0; i < got.records.size(); ++i) {
      ASSERT_EQ(got.records[i], expected.records[i]) << "record " << i;
    }
    EXPECT_EQ(got.kind, expected.kind);
    EXPECT_EQ(got.what, expected.what);
    EXPECT_EQ(got.position.line, expected.position.line);
    EXPECT_EQ(got.position.column, expected.position.column);
    EXPECT_EQ(got.position.byteOffset, expected.position.byteOffset);
    ASSERT_EQ(got.openQuote.has_value(), expected.openQuote.has_value());
    if (got.openQuote) {
      EXPECT_EQ(got.openQuote->line, expected.openQuote->line);
      EXPECT_EQ(got.openQuote->byteOffset, expected.openQuote->byteOffset);
    }
    // The count can be compared just for readings that reached the end. After an error the
    // sequential side still holds 0 for `returned`, and the parallel call gave no value.
    if (!expected.kind) {
      EXPECT_EQ(got.returned, expected.records.size());
    }
  }
}

// A text with what makes chunk ends hard: quoted delimiters and line breaks
// of every kind, doubled quotes, empty lines and fields, multi-byte text.
std::string generate(std::mt19937& random, std::size_t records, char delimiter = ',') {
  static const char* const plain[] = {"a", "Bob", "42", "-1.5e3", "Müller", "日本語", "😀", " sp ", "x'y"};
  static const char* const quoted[] = {R"("a,b")",     R"("say ""hi""")", "\"line\nbreak\"", "\"cr\r\nlf\"",
                                       "\"lone\rcr\"", R"("")",           R"("""")",         R"("Ünïcode, «x»")",
                                       "\"\n\"",       "\"a\"\"\n\"\"b\""};
  static const char* const ends[] = {"\n", "\r\n", "\r"};
  std::string text;
  for (std::size_t r = 0; r < records; ++r) {
    // About one record in twenty is an empty line, with its own line break, so it takes no part in
    // the choice at the end of the loop.
    const unsigned kind = random() % 20;
    if (kind == 0) {
      text += ends[random() % 3];  // an empty line
      continue;
    }
    const unsigned fields = 1 + random() % 5;
    for (unsigned f = 0; f < fields; ++f) {
      if (f != 0) {
        text += delimiter;
      }
      // Of ten values, 0 to 3 give a plain field, 4 to 8 a quoted one and 9 an empty one, so about
      // half of the fields carry quotes that a chunk end can split.
      const unsigned which = random() % 10;
      if (which < 4) {
        text += plain[random() % std::size(plain)];
      } else if (which < 9) {
        std::string field = quoted[random() % std::size(quoted)];
        if (delimiter != ',') {
          // Keeps the quoted delimiter a real test for other dialects: with ';' the piece "a,b"
          // becomes "a;b". Left alone, its comma would be ordinary text.
          std::replace(field.begin(), field.end(), ',', delimiter);
        }
        text += field;
      }  // else an empty field
    }
    // The last record ends in a line break about half of the time, so both kinds of file end are
    // covered.
    if (r + 1 != records || random() % 2 == 0) {
      text += ends[random() % 3];
    }
  }
  return text;
}

// One fault somewhere: a stray quote, text after a closing quote, an invalid
// byte or an unclosed quote at the end.
std::string withFault(std::string text, std::mt19937& random) {
  // An empty text has no place to insert at, and the modulo by its size below would divide by
  // zero.
  if (text.empty()) {
    return "\"";
  }
  // The place may lie inside a quoted field or between the bytes of one character, so the error
  // that results need not be of the kind inserted. The tests therefore expect the sequential
  // reader's error, not a fixed one.
  const std::size_t at = random() % text.size();
  switch (random() % 4) {
    case 0:
      text.insert(at, "q\"");
      break;
    case 1:
      text.insert(at, ",\"x\"y");
      break;
    case 2:
      text.insert(at, "\xFF");
      break;
    default:
      // The line break starts a new record, so the quote after it stands at the start of a field
      // and opens it.
      text += "\n\"unclosed";
      break;
  }
  return text;
}

VLCSVReadOptions optionsFor(VLCSVRecordEnds ends, VLCSVMode mode, bool header = false) {
  VLCSVReadOptions options;
  options.dialect.recordEnds = ends;
  options.mode = mode;
  options.header = header;
  return options;
}

// Sizes for short texts. With 1, each byte is asked to be a chunk, so chunk ends fall inside CR LF
// pairs, doubled quotes and multi-byte characters.
const std::vector<std::size_t> kEveryByte = {1, 2, 3, 5};
// Sizes for longer texts. The last, 1048576 bytes, is larger than the generated texts, so it
// covers a file that fits in one chunk.
const std::vector<std::size_t> kSeveral = {7, 16, 61, 256, 4096, std::size_t{1} << 20};

TEST(VLCSVParallelReaderTest, SameRecordsAsTheSequentialReader) {
  // std::mt19937 gives the same numbers for the same seed on every platform, so the texts are the
  // same on each run and a failing round can be repeated.
  std::mt19937 random(7);
  const VLCSVReadOptions configurations[] = {
      optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Strict),
      optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Strict),
      optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Lenient),
      optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Lenient),
      optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Tolerant),
      optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Tolerant),
      optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Strict, true),
  };
  for (int round = 0; round < 4; ++round) {
    const std::string small = generate(random, 12);
    const std::string large = generate(random, 600);
    for (const VLCSVReadOptions& options : configurations) {
      SCOPED_TRACE("round " + std::to_string(round) + ", compatible " +
                   std::to_string(options.dialect.recordEnds == VLCSVRecordEnds::Compatible) + ", lenient " +
                   std::to_string(options.mode == VLCSVMode::Lenient) + ", header " + std::to_string(options.header));
      expectSame(small, options, kEveryByte);
      expectSame(large, options, kSeveral);
    }
  }
}

// A chunk of more records than it keeps in records of their own: the rest
// are kept as text, and all come out in order, with the header's columns.
TEST(VLCSVParallelReaderTest, ChunksOfManyShortRecords) {
  std::string text = "k,v\n";
  for (int i = 0; i < 40000; ++i) {
    // Every seventh line is empty: i = 0 gives a bare line break, i = 1 gives 1,"1" and i = 12
    // gives 2,"12". In all the text is about 339 KB, so one 1 MiB chunk holds it whole, and chunks
    // of 100000 bytes split it into four.
    text += i % 7 == 0 ? "\n" : std::to_string(i % 10) + ",\"" + std::to_string(i) + "\"\n";
  }
  // The added quote is never closed, so the error comes after all 40000 lines, and the records
  // before it still have to be delivered.
  expectSame(text + "\"open", optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Strict, true),
             {std::size_t{1} << 20, 100000});
  expectSame(text, optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Lenient, true), {std::size_t{1} << 20});
}

TEST(VLCSVParallelReaderTest, SameFirstErrorAndRecordsBeforeIt) {
  std::mt19937 random(11);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string text = withFault(generate(random, 300), random);
    expectSame(text, optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Strict), kSeveral);
    VLCSVReadOptions replace = optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Lenient);
    // Alternates by round, so both treatments of an invalid byte are compared with the sequential
    // reader.
    replace.invalidText = round % 2 == 0 ? VLCSVInvalidText::Replace : VLCSVInvalidText::Error;
    expectSame(text, replace, {3, 61, 4096});
    expectSame(text, optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Tolerant), {5, 256});
    // Tolerant in rounds 0, 3, 6 and so on, Strict in the others. As the treatment of invalid text
    // goes by twos, the two choices meet in every combination over six rounds.
    VLCSVReadOptions limited =
        optionsFor(VLCSVRecordEnds::Standard, round % 3 == 0 ? VLCSVMode::Tolerant : VLCSVMode::Strict);
    limited.maxRecordBytes = 120;  // some records and the unclosed quote's field pass it
    expectSame(text, limited, {7, 61, 4096});
  }
}

TEST(VLCSVParallelReaderTest, HonoursTheReadingOptions) {
  std::mt19937 random(3);
  struct Case {
    const char* name;
    std::string text;
    VLCSVReadOptions options;
  };
  VLCSVReadOptions semicolon;
  semicolon.dialect.delimiter = ';';
  VLCSVReadOptions otherQuote;
  otherQuote.dialect.quote = '\'';
  VLCSVReadOptions tinyBuffer;
  tinyBuffer.bufferSize = 3;
  VLCSVReadOptions header = optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Strict, true);
  const auto withEncoding = [](VLCSVEncoding encoding) {
    VLCSVReadOptions options;
    options.encoding = encoding;
    return options;
  };
  VLCSVReadOptions limited;
  limited.maxRecordBytes = 64;
  std::string latin1 = generate(random, 200);
  for (char& c : latin1) {
    // One byte is replaced by one byte, so a two-byte "ü" becomes two of 0xE4, which is "ä" in
    // both Latin-1 and Windows-1252. The text can thus serve the cases for both encodings.
    c = static_cast<unsigned char>(c) >= 0x80 ? static_cast<char>(0xE4) : c;  // every byte is text
  }
  std::string utf16;
  for (const char c : std::string("a,\"b\nc\"\r\nd,e\n")) {
    // An ASCII character in little-endian UTF-16 is its own byte followed by a zero byte. No mark
    // is put in front, so one case names the encoding and another reads the same bytes with
    // default options.
    utf16 += c;
    utf16 += '\0';
  }
  std::string quoted = generate(random, 200);
  // The generator's plain piece x'y now holds a quote of this dialect in the middle of a field, so
  // this case can end in an error, which has to match as well.
  std::replace(quoted.begin(), quoted.end(), '"', '\'');
  const Case cases[] = {
      {"semicolon", generate(random, 200, ';'), semicolon},
      {"other quote", quoted, otherQuote},
      {"tiny buffer", generate(random, 100), tinyBuffer},
      {"byte-order mark", "\xEF\xBB\xBF" + generate(random, 100), VLCSVReadOptions{}},
      {"mark and header over two lines", "\xEF\xBB\xBF\"na\nme\",age\r\n" + generate(random, 100), header},
      {"header only", "name,age\n", header},
      {"empty", "", VLCSVReadOptions{}},
      {"one line break", "\n", optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Strict)},
      {"CR LF runs", "\r\n\r\n\r\r\n\n\r", optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Strict)},
      {"CR LF runs, standard", "\r\n\r\n\r\r\n\n\r", VLCSVReadOptions{}},
      {"a mark inside the text", "a\n\xEF\xBB\xBF,b\n\xFF\xFE\n", VLCSVReadOptions{}},
      {"UTF-16",
       std::string("\xFF\xFE"
                   "a\0,\0\"\0\n\0\"\0\n\0b\0",
                   16),
       VLCSVReadOptions{}},
      {"UTF-16 given", utf16, withEncoding(VLCSVEncoding::Utf16LittleEndian)},
      {"UTF-16 without a mark", utf16, VLCSVReadOptions{}},
      {"Latin-1", latin1, withEncoding(VLCSVEncoding::Latin1)},
      {"Windows-1252", latin1 + "\x80,\x93q\x94\n", withEncoding(VLCSVEncoding::Windows1252)},
      {"UTF-8 given, with a mark", "\xEF\xBB\xBF" + generate(random, 50), withEncoding(VLCSVEncoding::Utf8)},
      {"record limit", generate(random, 100) + "\n\"" + std::string(100, 'x') + "\"\n", limited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Chunks of 1 and 2 bytes are shorter than the three-byte UTF-8 mark and end inside it, and a
    // size of 5 does not divide evenly into two-byte units.
    expectSame(c.text, c.options, {1, 2, 5, 64});
  }
}

// A long quoted field with no quote in the scanned stretch after a chunk
// start: the scan takes the wrong quote state, and the chunk is read again.
TEST(VLCSVParallelReaderTest, ReadsAgainWhereTheSpeculationWasWrong) {
  std::string text = "id,note\n1,\"" + std::string(70000, 'x');
  for (int i = 0; i < 4000; ++i) {
    // These lines look like records of two fields but lie inside the quoted field that record 1
    // opened. A chunk that starts among them and is taken to be outside quotes would yield records
    // that do not exist.
    text += "\n" + std::to_string(i) + ",y";
  }
  text += "\"\n2,z\n3,\"w\"\n";
  expectSame(text, VLCSVReadOptions{}, {4096, 65536});
  // The fault comes after the chunks that had to be read again, so its line and byte offset depend
  // on their corrected counts.
  expectSame(text + "4,\"a\"b\n", VLCSVReadOptions{}, {4096});
}

// Texts made to fool the scan that picks a chunk's quote state: a quoted
// field longer than the scan that holds CSV (line breaks, delimiters, doubled
// quotes), fields of nothing but quotes, a stray quote near the end, and
// faults in the last bytes.
TEST(VLCSVParallelReaderTest, SameWhereTheQuoteScanIsFooled) {
  std::mt19937 random(23);
  std::string csvInQuotes;
  for (int i = 0; i < 4000; ++i) {  // about 40 KB, more than the scan looks at
    // The quotes come doubled, so inside the quoted field they are text and do not close it, while
    // the line breaks and commas between them look like the structure of a file.
    csvInQuotes += i % 5 == 0 ? "a,\"\"b\"\",c\r\n" : "d,e\nf\rg,";
  }
  std::string onlyQuotes;
  for (int i = 0; i < 1500; ++i) {
    // Runs of one to nine quotes. An odd run switches between inside and outside quotes and an
    // even one does not, so a scan cannot tell the state from the text near it.
    onlyQuotes += std::string(1 + i % 9, '"') + (i % 3 == 0 ? "\n" : ",");
  }
  const std::string body = generate(random, 1500);
  const std::string lateStray = body + "\n1,x\"y\n" + generate(random, 40);
  struct Case {
    const char* name;
    std::string text;
    VLCSVMode mode;
  };
  const Case cases[] = {
      {"CSV in quotes", "h\n\"" + csvInQuotes + "\"\nz,y\n", VLCSVMode::Strict},
      {"CSV in quotes, lenient", "h\n\"" + csvInQuotes + "\"\nz,y\n", VLCSVMode::Lenient},
      {"CSV in quotes, unclosed", "h\n\"" + csvInQuotes, VLCSVMode::Strict},
      {"only quotes", onlyQuotes, VLCSVMode::Strict},
      {"only quotes, lenient", onlyQuotes, VLCSVMode::Lenient},
      {"only quotes, tolerant", onlyQuotes, VLCSVMode::Tolerant},
      {"stray quote near the end, lenient", lateStray, VLCSVMode::Lenient},
      {"stray quote near the end, tolerant", lateStray, VLCSVMode::Tolerant},
      {"stray quote near the end", lateStray, VLCSVMode::Strict},
      {"quote as the last byte", body + "\n\"", VLCSVMode::Strict},
      {"invalid last byte", body + "\n\xFF", VLCSVMode::Strict},
      {"cut UTF-8 at the end", body + "\n\xE6\x97", VLCSVMode::Strict},
      {"fault in the first record", "\"a\"b\n" + body, VLCSVMode::Strict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 16385 is one more than four times 4096, so its chunk ends shift by a byte from one chunk to
    // the next instead of falling on round offsets.
    expectSame(c.text, optionsFor(VLCSVRecordEnds::Standard, c.mode), {7, 64, 4096, 16385});
  }
  const Case tiny[] = {
      {"one byte", "x", VLCSVMode::Strict},
      {"one quote", "\"", VLCSVMode::Lenient},
      {"one CR", "\r", VLCSVMode::Strict},
      {"one invalid byte", "\xFF", VLCSVMode::Strict},
      {"a mark only", "\xEF\xBB\xBF", VLCSVMode::Strict},
      {"half a mark", "\xEF\xBB", VLCSVMode::Strict},
  };
  for (const Case& c : tiny) {
    SCOPED_TRACE(c.name);
    expectSame(c.text, optionsFor(VLCSVRecordEnds::Compatible, c.mode), {1, 2});
    expectSame(c.text, optionsFor(VLCSVRecordEnds::Standard, c.mode), {1, 2});
  }
}

// A stray quote read leniently inverts the quotes of all that follows: the
// scan's likelier state is then the wrong one, chunk after chunk.
TEST(VLCSVParallelReaderTest, SameAfterAStrayQuoteReadLeniently) {
  std::mt19937 random(13);
  const std::string text = "a,b\n1,x\"y\n" + generate(random, 3000);
  for (const VLCSVMode mode : {VLCSVMode::Lenient, VLCSVMode::Tolerant}) {
    VLCSVReadOptions options = optionsFor(VLCSVRecordEnds::Standard, mode);
    options.maxRecordBytes = 0;
    expectSame(text, options, {997, 4096});
  }
}

TEST(VLCSVParallelReaderTest, SameOnTheFuzzCorpora) {
  const std::filesystem::path corpora = ORVVL_FUZZ_CORPUS;
  std::size_t files = 0;
  for (const char* corpus : {"csv_reader", "csv_reader_compat", "csv_reader_tolerant", "csv"}) {
    const std::filesystem::path directory = corpora / corpus;
    // A missing corpus directory is passed over. The check on `files` at the end keeps the test
    // from succeeding when nothing at all was read.
    if (!std::filesystem::is_directory(directory)) {
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      ++files;
      for (const VLCSVReadOptions& options : {optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Strict),
                                              optionsFor(VLCSVRecordEnds::Compatible, VLCSVMode::Lenient),
                                              optionsFor(VLCSVRecordEnds::Standard, VLCSVMode::Tolerant)}) {
        expectSame(bytes, options, {1, 3, 17});
      }
    }
  }
  EXPECT_GT(files, 0U);
}

TEST(VLCSVParallelReaderTest, CallsTheBodyFromSeveralThreadsAndPassesItsException) {
  std::mt19937 random(5);
  const TempFile file(generate(random, 20000));
  setChunkSize(4096);
  // The first call waits (bounded) until another thread calls the body.
  std::mutex mutex;
  std::condition_variable joined;
  std::set<std::thread::id> threads;
  std::atomic<std::uint64_t> calls{0};
  const bool several = std::thread::hardware_concurrency() > 1;
  const std::uint64_t records =
      VLCSVReader::forEachRecordParallel(file.path(), VLCSVReadOptions{}, [&](const VLCSVRecord&, std::uint64_t) {
        // fetch_add returns the count before it, so exactly one call sees 0, whichever thread
        // makes it.
        const bool first = calls.fetch_add(1, std::memory_order_relaxed) == 0;
        std::unique_lock<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        joined.notify_all();
        if (first && several) {
          // Waiting releases the mutex, which lets another thread enter the body, add its id and
          // wake this one. If none comes within 20 seconds, the test goes on and fails at the
          // check of the set's size instead of hanging.
          joined.wait_for(lock, std::chrono::seconds(20), [&] { return threads.size() > 1; });
        }
      });
  EXPECT_EQ(records, calls.load());
  if (several) {
    EXPECT_GT(threads.size(), 1U);
  }

  // Counts the calls that returned normally in a reading whose body throws at index 100. Other
  // threads may be in the body at that moment, so no exact number can be expected.
  std::atomic<std::uint64_t> after{0};
  EXPECT_THROW((void)VLCSVReader::forEachRecordParallel(file.path(), VLCSVReadOptions{},
                                                        [&](const VLCSVRecord&, std::uint64_t index) {
                                                          if (index == 100) {
                                                            throw std::runtime_error("body");
                                                          }
                                                          after.fetch_add(1, std::memory_order_relaxed);
                                                        }),
               std::runtime_error);
  EXPECT_LT(after.load(), records);

  EXPECT_THROW((void)VLCSVReader::forEachRecordParallel("/nonexistent/orvvl.csv", VLCSVReadOptions{},
                                                        [](const VLCSVRecord&, std::uint64_t) {}),
               std::filesystem::filesystem_error);
}

// Records of one size at one place and another at the next: the storage a
// record slot grew for a long record goes back when a short one follows, so
// the reading keeps a few chunks, not the file's long records one by one.
TEST(VLCSVParallelReaderTest, KeepsTheMemoryOfAFewChunks) {
  if (!kCountsHeap) {
    GTEST_SKIP() << "the heap is counted with glibc only";
  }
  std::mt19937 random(17);
  std::string text;
  for (int i = 0; i < 800; ++i) {
    // Up to 1999 empty lines, then a record of 40000 bytes. An empty line counts as a record but
    // has no field, which is why 800 fields and more than 800 records are expected below.
    text += std::string(random() % 2000, '\n') + std::string(40000, 'x') + "\n";
  }
  const TempFile file(text);
  // Smaller than a long record: 40000 bytes reach over at least three chunks of 16384. The limit
  // of 48000 bytes set below still lets such a record through.
  constexpr std::size_t kChunk = 16384;
  setChunkSize(kChunk);
  VLCSVReadOptions options;
  options.maxRecordBytes = 48000;
  constexpr int kThreads = 4;
  tbb::task_arena arena(kThreads);
  std::atomic<std::uint64_t> fields{0};
  // Taken once the text and the file exist, so the 32 MB string in this test is not counted as the
  // reader's memory.
  const std::size_t before = heapInUse();
  heapPeakReset();
  const std::uint64_t records = arena.execute([&] {
    return VLCSVReader::forEachRecordParallel(file.path(), options, [&](const VLCSVRecord& record, std::uint64_t) {
      fields.fetch_add(record.size(), std::memory_order_relaxed);
    });
  });
  const std::size_t peak = heapPeak() - before;
  EXPECT_EQ(fields.load(), 800U);
  EXPECT_GT(records, 800U);
  // threads + 2 chunks in flight, each with its records, its reader's
  // buffers and its slots: well below the 32 MB of long records.
  EXPECT_LT(peak, std::size_t{8} << 20) << "peak heap " << peak;
}

// An arena that allows far more threads than oneTBB runs: the chunks in
// flight follow the threads that run, not the arena's limit.
TEST(VLCSVParallelReaderTest, AHugeArenaReadsInTheMemoryOfTheThreadsThatRun) {
  if (!kCountsHeap) {
    GTEST_SKIP() << "the heap is counted with glibc only";
  }
  // A long first record holds up the chunks after it in file order.
  std::string text = "a\n\"" + std::string(std::size_t{3} << 20, 'x') + "\"\n";
  for (int i = 0; i < 400000; ++i) {
    text += "a,b,c\n";
  }
  const TempFile file(text);
  setChunkSize(4096);
  // Measures the heap growth of one reading in the given arena. The starting level is taken anew
  // each time, as an earlier reading may have left memory allocated.
  const auto peakIn = [&](tbb::task_arena& arena) {
    const std::size_t before = heapInUse();
    heapPeakReset();
    const std::uint64_t records = arena.execute([&] {
      return VLCSVReader::forEachRecordParallel(file.path(), VLCSVReadOptions{},
                                                [](const VLCSVRecord&, std::uint64_t) {});
    });
    EXPECT_EQ(records, 400002U);
    return heapPeak() - before;
  };
  tbb::task_arena usualArena(static_cast<int>(std::max(2U, std::thread::hardware_concurrency())));
  const std::size_t usual = peakIn(usualArena);
  tbb::task_arena hugeArena(256);
  for (int round = 0; round < 3; ++round) {
    const std::size_t huge = peakIn(hugeArena);
    // The bound is relative, since the usual need depends on the machine: if the usual arena takes
    // 10 MiB, the huge one may take 24 MiB.
    EXPECT_LT(huge, 2 * usual + (std::size_t{4} << 20)) << "usual " << usual;
  }
}

// UTF-16 is read by one reader and handed out in chunks: a chunk of empty
// lines ends at a chunk's worth of records too, not at the end of the file.
TEST(VLCSVParallelReaderTest, KeepsAFewChunksOfEmptyLinesInUtf16) {
  if (!kCountsHeap) {
    GTEST_SKIP() << "the heap is counted with glibc only";
  }
  std::string text = "\xFF\xFE";
  for (int i = 0; i < 1000000; ++i) {
    // The length is given because the literal would otherwise end at its zero byte and leave half
    // a character.
    text += std::string("\n\0", 2);
  }
  const TempFile file(text);
  // The text is 2000002 bytes, so chunks cut by bytes alone would hold up to 262144 of these
  // two-byte lines each.
  setChunkSize(std::size_t{512} << 10);
  tbb::task_arena arena(4);
  const std::size_t before = heapInUse();
  heapPeakReset();
  const std::uint64_t records = arena.execute([&] {
    return VLCSVReader::forEachRecordParallel(file.path(), VLCSVReadOptions{},
                                              [](const VLCSVRecord&, std::uint64_t) {});
  });
  const std::size_t peak = heapPeak() - before;
  EXPECT_EQ(records, 1000000U);
  EXPECT_LT(peak, std::size_t{16} << 20) << "peak heap " << peak;  // the whole file's records: 24 MB and more
}

// A record past the limit gives its storage back with the error.
TEST(VLCSVParallelReaderTest, ARecordPastTheLimitGivesItsMemoryBack) {
  if (!kCountsHeap) {
    GTEST_SKIP() << "the heap is counted with glibc only";
  }
  const std::string text = "a\n" + std::string(std::size_t{8} << 20, 'x') + "\n";
  VLCSVReadOptions options;
  // The second record is 8 MiB, so it passes this limit of 6 MiB after its storage has already
  // grown large.
  options.maxRecordBytes = std::size_t{6} << 20;
  VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
  VLCSVRecord record;
  ASSERT_TRUE(reader.next(record));
  const std::size_t before = heapInUse();
  EXPECT_THROW((void)reader.next(record), VLCSVError);
  // The reader and the record are both still alive here, so the memory must have gone back with
  // the error and not in their destructors. The allowed 1 MiB is far below the 6 MiB limit.
  EXPECT_LT(heapInUse(), before + (std::size_t{1} << 20));
}

}  // namespace
