/*
 * Tests the query for available and total physical memory, with one set of tests for Linux, one
 * for Windows and a common one for the record type. Successful queries are compared with the
 * system's own figures or with tables written by the test. Failing ones have to set both fields to
 * zero and log the system's error text once. Records are usually filled with a sentinel first so
 * that a field left unwritten stands out, and both fixtures clear the log before each test,
 * because the tests compare its entire content.
 */
#include <Utility/Memory/VLMemoryStats.h>

#include "Memory/detail/PhysicalMemoryQuery.h"

#include <Common/VLString.h>
#include <DevTools/VLLog.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace Memory = Orvane::Vistrel::Utility::Memory;
using Memory::VLMemoryStats;
using Orvane::Vistrel::Utility::Log::VLLog;

static_assert(std::is_trivially_copyable_v<VLMemoryStats>, "a plain value record");

// Start value for fields before a query. Unlike zero, it cannot be mistaken for the result of a
// failed query.
constexpr std::uint64_t kFilled = std::numeric_limits<std::uint64_t>::max();

// Turns the log's messages into standard strings, so that one comparison with a vector checks the
// texts, their number and their order.
std::vector<std::string> logged() {
  std::vector<std::string> texts;
  for (const auto& message : VLLog::getLogFile()->getMessages()) {
    texts.emplace_back(message.c_str());
  }
  return texts;
}

TEST(VLMemoryStatsRecordTest, CopyAndMoveAssignmentCopyBothFieldsAndLeaveTheSource) {
  const VLMemoryStats source{7, 11};
  VLMemoryStats copied{1, 2};
  copied = source;
  EXPECT_EQ(copied.availablePhysicalMemory, 7u);
  EXPECT_EQ(copied.totalPhysicalMemory, 11u);
  VLMemoryStats moveSource{7, 11};
  VLMemoryStats moved{1, 2};
  moved = std::move(moveSource);  // NOLINT(performance-move-const-arg): the move assignment is what is tested
  EXPECT_EQ(moved.availablePhysicalMemory, 7u);
  EXPECT_EQ(moved.totalPhysicalMemory, 11u);
  // Moving a trivially copyable record is a plain copy, so the source keeps 7 and 11.
  EXPECT_EQ(moveSource.availablePhysicalMemory, 7u);  // NOLINT(bugprone-use-after-move): a plain record
  EXPECT_EQ(moveSource.totalPhysicalMemory, 11u);
}

#if defined(__linux__)

constexpr std::uint64_t kKiB = 1024;

// The kB figures of /proc/meminfo, read the plain way.
std::map<std::string, std::uint64_t> readMeminfoKilobytes() {
  std::map<std::string, std::uint64_t> figures;
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // For "MemTotal: 16318076 kB" the key is read as "MemTotal:" and the value as 16318076, while
    // the unit stays unread. A line without a number in second place fails the extraction and is
    // skipped.
    if (fields >> key >> value) {
      key.pop_back();  // the colon
      figures[key] = value;
    }
  }
  return figures;
}

// Starts each test with an empty log and removes the files the test wrote when it ends.
class VLMemoryStatsTest : public testing::Test {
 protected:
  void SetUp() override { VLLog::getLogFile()->clearMessages(); }
  void TearDown() override {
    for (const std::string& path : m_files) {
      std::remove(path.c_str());
    }
  }

  // Writes `content` to a new file of the test's own and returns its path.
  std::string writeFile(const std::string& content) {
    // The test's name and the number of files so far make up the file name, so the tables of one
    // test do not overwrite each other: the first ends in "-0.txt", the second in "-1.txt".
    std::string path = testing::TempDir() + "meminfo-" + testing::UnitTest::GetInstance()->current_test_info()->name() +
                       "-" + std::to_string(m_files.size()) + ".txt";
    // Recorded before the file is created, so that TearDown also removes a file whose writing
    // failed halfway.
    m_files.push_back(path);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone reads it through the returned path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

 private:
  std::vector<std::string> m_files;
};

TEST_F(VLMemoryStatsTest, ReportsTheSystemsFiguresInBytesAndOverwritesBothFields) {
  VLMemoryStats stats{kFilled, kFilled};
  Memory::getMemoryStats(stats);
  const auto figures = readMeminfoKilobytes();
  // The calls to at() below throw for a missing key, so the test stops here first.
  ASSERT_TRUE(figures.count("MemTotal") && figures.count("MemAvailable"));
  const std::uint64_t total = figures.at("MemTotal") * kKiB;
  const std::uint64_t available = figures.at("MemAvailable") * kKiB;

  EXPECT_GT(stats.totalPhysicalMemory, 0u);
  EXPECT_LE(stats.availablePhysicalMemory, stats.totalPhysicalMemory);
  // Bytes, not kB: both agree with the table to within 1% of the total
  // (available memory moves between the two reads).
  const double tolerance = 0.01 * static_cast<double>(total);
  EXPECT_NEAR(static_cast<double>(stats.totalPhysicalMemory), static_cast<double>(total), tolerance);
  EXPECT_NEAR(static_cast<double>(stats.availablePhysicalMemory), static_cast<double>(available), tolerance);
  EXPECT_TRUE(logged().empty());

  // A second query with a different start value has to give the same total, so the result cannot
  // depend on the old contents, as it would if the figure were added to them.
  VLMemoryStats zeroed{0, 0};
  Memory::getMemoryStats(zeroed);
  EXPECT_EQ(zeroed.totalPhysicalMemory, stats.totalPhysicalMemory);
  EXPECT_GT(zeroed.availablePhysicalMemory, 0u);
}

TEST_F(VLMemoryStatsTest, ReadsMemAvailableOrFallsBackToFreeBuffersAndCache) {
  struct Case {
    const char* name;
    const char* table;
    std::uint64_t availableKiB;
    std::uint64_t totalKiB;
  };
  // Without MemAvailable the figure is the sum of MemFree, Buffers and Cached: 1000000 + 200000 +
  // 3000000 = 4200000 kB. SwapCached, with 777, comes before Cached in that table and would spoil
  // the sum if keys were matched by their ending. For a repeated key, the entry without a figure
  // is passed over and the next one counts: 9, not 99.
  const Case cases[] = {
      {"current kernel",
       "MemTotal:       16318076 kB\nMemFree:         1000000 kB\nMemAvailable:   12000000 kB\n"
       "Buffers:          200000 kB\nCached:          3000000 kB\nSwapCached:            0 kB\n",
       12000000, 16318076},
      {"kernel without MemAvailable",
       "MemTotal:        8000000 kB\nMemFree:         1000000 kB\nBuffers:          200000 kB\n"
       "SwapCached:          777 kB\nCached:          3000000 kB\n",
       4200000, 8000000},
      {"last line without newline", "MemAvailable: 5 kB\nMemTotal: 9 kB", 5, 9},
      {"lines without a colon are skipped", "meminfo\nMemTotal: 9 kB\n\nMemAvailable: 5 kB\n", 5, 9},
      {"the first well-formed figure of a repeated key counts",
       "MemTotal:\nMemTotal: 9 kB\nMemTotal: 99 kB\nMemAvailable:    \nMemAvailable: 5 kB\nMemAvailable: 55 kB\n", 5,
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VLMemoryStats stats{kFilled, kFilled};
    // The string returned by writeFile lives until the end of this statement, so the pointer stays
    // valid during the call.
    Memory::detail::queryMeminfo(writeFile(c.table).c_str(), stats);
    EXPECT_EQ(stats.availablePhysicalMemory, c.availableKiB * kKiB);
    EXPECT_EQ(stats.totalPhysicalMemory, c.totalKiB * kKiB);
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(VLMemoryStatsTest, FailedQueryLogsTheSystemsTextOnceAndYieldsZeros) {
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  // ENOENT and EISDIR are the system's own errors for the path, while ENODATA stands for a table
  // that was read but lacks a usable figure. One bad figure is enough to zero both fields, even if
  // the other is well formed. 18446744073709551615 is 2^64 - 1, so it fits in 64 bits as kB but
  // not after multiplication by 1024.
  const Case cases[] = {
      {"missing file", testing::TempDir() + "no-such-dir/meminfo", ENOENT},
      {"unreadable (a directory)", "/proc", EISDIR},
      {"empty table", writeFile(""), ENODATA},
      {"no MemTotal", writeFile("MemFree: 1 kB\nMemAvailable: 1 kB\n"), ENODATA},
      {"no available figure", writeFile("MemTotal: 100 kB\nMemFree: 1 kB\nCached: 1 kB\n"), ENODATA},
      {"fallback without Cached", writeFile("MemTotal: 100 kB\nMemFree: 1 kB\nBuffers: 1 kB\n"), ENODATA},
      {"not a number", writeFile("MemTotal: lots kB\nMemAvailable: 1 kB\n"), ENODATA},
      {"no unit", writeFile("MemTotal: 100\nMemAvailable: 1 kB\n"), ENODATA},
      {"does not fit in bytes", writeFile("MemTotal: 18446744073709551615 kB\nMemAvailable: 1 kB\n"), ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since the comparison below covers the entire log and would also see
    // the messages of earlier cases.
    VLLog::getLogFile()->clearMessages();
    VLMemoryStats stats{kFilled, kFilled};
    Memory::detail::queryMeminfo(c.path.c_str(), stats);
    EXPECT_EQ(stats.availablePhysicalMemory, 0u);
    EXPECT_EQ(stats.totalPhysicalMemory, 0u);
    EXPECT_EQ(logged(), std::vector<std::string>{std::system_category().message(c.error)});
  }
}

// /proc/meminfo has grown past a hundred lines on current kernels; the figures
// come first, and only a bounded head of the table is read.
TEST_F(VLMemoryStatsTest, ReadsTheHeadOfALongTableAndIgnoresTheRest) {
  // At least 65536 bytes of well-formed lines, enough to push whatever follows them out of the
  // part that is read.
  std::string tail;
  for (int i = 0; tail.size() < std::size_t{64} * 1024; ++i) {
    tail += "Padding" + std::to_string(i) + ":      123456 kB\n";
  }
  VLMemoryStats stats{kFilled, kFilled};
  Memory::detail::queryMeminfo(writeFile("MemTotal: 9 kB\nMemAvailable: 5 kB\n" + tail).c_str(), stats);
  EXPECT_EQ(stats.availablePhysicalMemory, 5 * kKiB);
  EXPECT_EQ(stats.totalPhysicalMemory, 9 * kKiB);
  EXPECT_TRUE(logged().empty());

  // A figure past the head is not seen: reported like a missing one.
  Memory::detail::queryMeminfo(writeFile("MemAvailable: 5 kB\n" + tail + "MemTotal: 9 kB\n").c_str(), stats);
  // The record still held the figures of the first table before this query, so the zeros show that
  // a failure overwrites earlier results too.
  EXPECT_EQ(stats.availablePhysicalMemory, 0u);
  EXPECT_EQ(stats.totalPhysicalMemory, 0u);
  EXPECT_EQ(logged(), std::vector<std::string>{std::system_category().message(ENODATA)});
}

#endif  // defined(__linux__)

#if defined(_WIN32)

// The query is passed as a plain function pointer with no context argument, so the fake one
// exchanges data with the test through static members: the error to raise goes in, the length it
// was given comes out.
class VLMemoryStatsWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    VLLog::getLogFile()->clearMessages();
    s_lengthSeen = 0;
  }

  // A query that fails with s_error, recording the length it was given.
  static BOOL WINAPI failingQuery(LPMEMORYSTATUSEX status) {
    s_lengthSeen = status->dwLength;
    ::SetLastError(s_error);
    return FALSE;
  }

  // Fetches the system's wording for an error code, to compare with the log. FormatMessageW
  // allocates the buffer itself and stores its address in `text`, hence the cast of the pointer's
  // own address and the LocalFree once the text is converted. If the code has no text, the pointer
  // stays null, which VLString turns into an empty string and LocalFree accepts.
  static std::string systemText(DWORD error) {
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
                     nullptr);
    const Orvane::Vistrel::Common::VLString converted(text);
    ::LocalFree(text);
    return converted.c_str();
  }

  static inline DWORD s_error = 0;
  static inline DWORD s_lengthSeen = 0;
};

TEST_F(VLMemoryStatsWindowsTest, ReportsWhatGlobalMemoryStatusExReportsAndOverwritesBothFields) {
  VLMemoryStats stats{kFilled, kFilled};
  Memory::getMemoryStats(stats);
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless this field holds the size of the structure.
  status.dwLength = sizeof status;
  ASSERT_TRUE(::GlobalMemoryStatusEx(&status));

  EXPECT_GT(stats.totalPhysicalMemory, 0u);
  EXPECT_LE(stats.availablePhysicalMemory, stats.totalPhysicalMemory);
  // Bytes, without conversion: the total is the system's own figure, and the
  // available memory agrees to within 1% of it (it moves between the calls).
  EXPECT_EQ(stats.totalPhysicalMemory, status.ullTotalPhys);
  EXPECT_NEAR(static_cast<double>(stats.availablePhysicalMemory), static_cast<double>(status.ullAvailPhys),
              0.01 * static_cast<double>(status.ullTotalPhys));
  EXPECT_TRUE(logged().empty());

  VLMemoryStats zeroed{0, 0};
  Memory::getMemoryStats(zeroed);
  EXPECT_EQ(zeroed.totalPhysicalMemory, status.ullTotalPhys);
  EXPECT_GT(zeroed.availablePhysicalMemory, 0u);
}

TEST_F(VLMemoryStatsWindowsTest, FailedQueryLogsTheSystemsTextUnchangedOnceAndYieldsZeros) {
  // The last one has no system text: the empty text is logged.
  const DWORD errors[] = {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY, ERROR_ACCESS_DENIED, 0x2000F00Du};
  for (const DWORD error : errors) {
    SCOPED_TRACE(error);
    VLLog::getLogFile()->clearMessages();
    s_error = error;
    VLMemoryStats stats{kFilled, kFilled};
    Memory::detail::queryMemoryStatus(&failingQuery, stats);
    // The size of MEMORYSTATUSEX: two 32-bit and seven 64-bit members, 8 + 56 = 64 bytes. It has
    // to be filled in before the query function is called.
    EXPECT_EQ(s_lengthSeen, 64u);
    EXPECT_EQ(stats.availablePhysicalMemory, 0u);
    EXPECT_EQ(stats.totalPhysicalMemory, 0u);
    EXPECT_EQ(logged(), std::vector<std::string>{systemText(error)});
  }
  // The system's wording, with its line end: nothing added, nothing removed.
  const std::string text = systemText(ERROR_INVALID_PARAMETER);
  // For a shorter text, size() - 2 would wrap around and substr would throw.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

#endif  // defined(_WIN32)

}  // namespace
