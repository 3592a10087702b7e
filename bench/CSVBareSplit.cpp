// The bare splitters; see CSVBareSplit.h. Built without loop vectorisation
// where the compiler offers it: on records of a dozen fields the vectorised
// bounds loops measured slower, and a floor should be the fastest form.
#include "CSVBareSplit.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVVL_BENCH_BARE_SPLIT 1
#endif

namespace csvbench {

#if defined(ORVVL_BENCH_BARE_SPLIT)
namespace {

// The separators (commas and LFs) of a 64-byte block as bits, and whether a
// byte of it is not ASCII.
struct BlockMasks {
  std::uint64_t separators;
  std::uint64_t lineFeeds;
  bool nonAscii;
};

__attribute__((target("avx2"))) std::uint64_t byteBits(__m256i bytes) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes))};
}

__attribute__((target("avx2"))) BlockMasks blockMasks(const char* block) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i lineFeed = _mm256_set1_epi8('\n');
  const __m256i lowFeeds = _mm256_cmpeq_epi8(low, lineFeed);
  const __m256i highFeeds = _mm256_cmpeq_epi8(high, lineFeed);
  return {byteBits(_mm256_or_si256(_mm256_cmpeq_epi8(low, comma), lowFeeds)) |
              byteBits(_mm256_or_si256(_mm256_cmpeq_epi8(high, comma), highFeeds)) << 32U,
          byteBits(lowFeeds) | byteBits(highFeeds) << 32U, byteBits(_mm256_or_si256(low, high)) != 0};
}

constexpr std::size_t kBlock = 64;

// The separators of the whole 64-byte blocks of buffer[0, size): every
// separator's offset at `separators` and, for each LF, its index among them
// from `lineEnd` on. Returns the end of the LFs written; a byte past ASCII
// sets `nonAscii`.
__attribute__((target("avx2,popcnt,bmi"))) std::uint32_t* findSeparators(const char* buffer, std::size_t size,
                                                                         std::uint32_t* separators,
                                                                         std::uint32_t* lineEnd, bool& nonAscii) {
  std::uint32_t* separator = separators;
  for (std::size_t block = 0; block + kBlock <= size; block += kBlock) {
    BlockMasks masks = blockMasks(buffer + block);
    nonAscii |= masks.nonAscii;
    const auto first = static_cast<std::uint32_t>(separator - separators);
    for (std::uint64_t feeds = masks.lineFeeds; feeds != 0; feeds &= feeds - 1) {
      *lineEnd++ = first + static_cast<std::uint32_t>(_mm_popcnt_u64(masks.separators & ((feeds & (0 - feeds)) - 1)));
    }
    // Eight offsets at a time, written whether or not there are as many.
    const auto count = static_cast<std::size_t>(_mm_popcnt_u64(masks.separators));
    const auto base = static_cast<std::uint32_t>(block);
    for (std::size_t written = 0; written < count; written += 8) {
      for (std::size_t k = 0; k < 8; ++k) {
        separator[written + k] = base + static_cast<std::uint32_t>(_tzcnt_u64(masks.separators));
        masks.separators &= masks.separators - 1;
      }
    }
    separator += count;
  }
  return lineEnd;
}

// The bytes left after the last whole block's last LF at the end of the
// input: the last records, the final one perhaps without its LF.
void countTail(const char* tail, std::size_t size, std::uint64_t& bytes, std::uint64_t& records, bool& nonAscii) {
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = tail[i];
    nonAscii |= static_cast<unsigned char>(byte) >= 0x80;
    if (byte == '\n') {
      ++records;
    } else if (byte != ',') {
      ++bytes;
    }
  }
  records += size != 0 && tail[size - 1] != '\n' ? 1 : 0;
}

// `Bound`: the type of a field bound; `copy`: whether each record's text is
// copied.
template <typename Bound, bool copy>
__attribute__((target("avx2,popcnt,bmi"))) std::uint64_t bareSplit(const std::filesystem::path& path,
                                                                   std::uint64_t& records) {
  constexpr std::size_t kRead = std::size_t{64} << 10;
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  if (in == nullptr) {
    return kBareSplitFailed;
  }
  std::vector<char> buffer(2 * kRead);
  // Every separator's offset, and for each LF its index among them.
  std::vector<std::uint32_t> separators(2 * kRead + kBlock);
  std::vector<std::uint32_t> lineEnds(2 * kRead + kBlock);
  std::vector<Bound> bounds(std::size_t{1} << 16U);
  std::string text;
  std::size_t kept = 0;  // bytes of an unfinished record moved to the buffer's start
  std::uint64_t bytes = 0;
  bool nonAscii = false;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data() + kept, 1, kRead, in)) != 0) {
    const std::size_t size = kept + got;
    std::uint32_t* lineEnd = findSeparators(buffer.data(), size, separators.data(), lineEnds.data(), nonAscii);
    // The records whose LF is in a whole block.
    std::size_t start = 0;
    std::size_t firstField = 0;
    for (const std::uint32_t* end = lineEnds.data(); end != lineEnd; ++end) {
      const std::size_t fieldCount = *end + 1 - firstField;
      const std::uint32_t* ends = separators.data() + firstField;
      const char* recordText = buffer.data() + start;
      if (2 * fieldCount > bounds.size()) {
        bounds.resize(2 * fieldCount);
      }
      if constexpr (copy) {
        text.assign(recordText, ends[fieldCount - 1] - start);
      }
      Bound* bound = bounds.data();
      bound[0] = 0;
      bound[1] = static_cast<Bound>(ends[0] - start);
      for (std::size_t index = 1; index < fieldCount; ++index) {
        bound[2 * index] = static_cast<Bound>(ends[index - 1] + 1 - start);
        bound[2 * index + 1] = static_cast<Bound>(ends[index] - start);
      }
      for (std::size_t index = 0; index < fieldCount; ++index) {
        bytes += std::string_view(recordText + bound[2 * index], bound[2 * index + 1] - bound[2 * index]).size();
      }
      ++records;
      start = ends[fieldCount - 1] + 1;
      firstField = *end + 1;
    }
    kept = size - start;
    std::memmove(buffer.data(), buffer.data() + start, kept);
    // A record longer than one read leaves no room for the next.
    if (kept > buffer.size() - kRead) {
      std::fclose(in);
      return kBareSplitFailed;
    }
  }
  std::fclose(in);
  countTail(buffer.data(), kept, bytes, records, nonAscii);
  return nonAscii ? kBareSplitFailed : bytes;
}

}  // namespace

bool bareSplitSupported() {
  // NOLINTNEXTLINE(readability-implicit-bool-conversion): int in GCC
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0;
}

std::uint64_t bareSplitCopy(const std::filesystem::path& path, std::uint64_t& records) {
  return bareSplit<std::size_t, true>(path, records);
}

std::uint64_t bareSplitViews(const std::filesystem::path& path, std::uint64_t& records) {
  return bareSplit<std::uint32_t, false>(path, records);
}
#else
bool bareSplitSupported() { return false; }

std::uint64_t bareSplitCopy(const std::filesystem::path& /*path*/, std::uint64_t& /*records*/) {
  return kBareSplitFailed;
}

std::uint64_t bareSplitViews(const std::filesystem::path& /*path*/, std::uint64_t& /*records*/) {
  return kBareSplitFailed;
}
#endif

}  // namespace csvbench
