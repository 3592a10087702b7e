// The CSV reader's peak memory on records that run up to the record limit:
// this executable counts the bytes live on the heap through its own operator
// new, so the peak of a reading is exact, not a resident set size.
#include <Utility/VLCSVReader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Each block carries its size and a mark in front of it. A block without the
// mark came from another module's operator new (on Windows a DLL's new is its
// own), and is freed uncounted.
constexpr std::size_t kHeader = 2 * sizeof(std::size_t) > alignof(std::max_align_t) ? 2 * sizeof(std::size_t)
                                                                                    : alignof(std::max_align_t);
constexpr std::size_t kMark = static_cast<std::size_t>(0x5a17c0de5a17c0deULL);

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  static_cast<std::size_t*>(block)[0] = size;
  static_cast<std::size_t*>(block)[1] = kMark;
  const std::size_t live = g_live.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* p) noexcept {
  if (p == nullptr) {
    return;
  }
  auto* const header = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader);
  if (header[1] != kMark) {
    std::free(p);
    return;
  }
  header[1] = 0;
  g_live.fetch_sub(header[0]);
  std::free(header);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;

// The most bytes live at once while the text is read up to its end or its
// first error, beyond those live before.
std::size_t peakOfReading(const std::string& text, const VLCSVReadOptions& options) {
  const std::size_t before = g_live.load();
  g_peak.store(before);
  try {
    VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
    VLCSVRecord record;
    while (reader.next(record)) {
    }
  } catch (const VLCSVError& error) {
    EXPECT_EQ(error.kind(), VLCSVError::Kind::RecordTooLarge) << error.what();
  }
  return g_peak.load() - before;
}

// A record that grows past the limit, as one long quoted field, as many
// empty fields or as both, never takes much more than the limit: the old
// storage and its larger copy are never both near the limit, and the text
// and the field offsets share it.
TEST(VLCSVReaderMemoryTest, PeakStaysNearTheRecordLimit) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"an unclosed quote", "a,b\n1,\"" + std::string(3 * kLimit, 'x')},
      {"empty fields", std::string(kLimit, ',')},
      {"short fields",
       [] {
         std::string text;
         for (std::size_t i = 0; i < kLimit / 4; ++i) {
           text += "abcdefg,";
         }
         return text;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const VLCSVMode mode : {VLCSVMode::Strict, VLCSVMode::Tolerant}) {
      VLCSVReadOptions options;
      options.mode = mode;
      options.bufferSize = 4096;
      options.maxRecordBytes = kLimit;
      const std::size_t peak = peakOfReading(c.text, options);
      if (peak < kLimit / 2) {
        GTEST_SKIP() << "the library's allocations do not come through this operator new";
      }
      EXPECT_LE(peak, kLimit + kLimit / 8) << "peak " << peak;
    }
  }
}

// A record read after a long one into the same VLCSVRecord holds no more
// than its own text: its copies, kept one by one, take the short records'
// memory, not the long one's again and again.
TEST(VLCSVReaderMemoryTest, ACopyAfterALongRecordHoldsTheShortOne) {
  for (const bool quoted : {false, true}) {
    SCOPED_TRACE(quoted ? "quoted" : "unquoted");
    std::string text = quoted ? "\"" + std::string(40000, 'x') + "\"\n" : std::string(40000, 'x') + "\n";
    for (int i = 0; i < 500; ++i) {
      text += quoted ? "\"y\"\n" : "y\n";
    }
    const std::size_t before = g_live.load();
    std::vector<VLCSVRecord> copies;
    copies.reserve(501);
    {
      VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size());
      VLCSVRecord record;
      while (reader.next(record)) {
        copies.push_back(record);
      }
    }
    const std::size_t held = g_live.load() - before;
    ASSERT_EQ(copies.size(), 501U);
    EXPECT_EQ(copies.back().field(0), "y");
    // The long record once, and 500 short ones: far below 500 long texts.
    EXPECT_LT(held, std::size_t{1} << 20) << "held " << held;
  }
}

}  // namespace
