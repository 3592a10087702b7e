// Finds the bytes the CSV reader acts on. The buffer is classified 64 bytes
// at a time into a bit mask of delimiters, quotes, CRs and LFs (four blocks
// in one call with AVX2, 16 bytes per step with SSE2, 8 in a 64-bit word
// elsewhere), so that finding the next
// one in a block is a count of trailing zeros. Every special byte is ASCII,
// so no byte of a multi-byte UTF-8 character matches.
#ifndef ORVVL_UTILITY_TEXT_DETAIL_CSVSCAN_H
#define ORVVL_UTILITY_TEXT_DETAIL_CSVSCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define ORVVL_CSV_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace Orvane::Vistrel::Utility::detail {

// The delimiter and the quote of a dialect: distinct ASCII characters, not
// NUL, CR or LF.
inline bool validDialect(char delimiter, char quote) {
  const auto valid = [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\r'; };
  return valid(delimiter) && valid(quote) && delimiter != quote;
}

class CSVScanner {
 public:
  CSVScanner(char delimiter, char quote) : m_delimiter(delimiter), m_quote(quote) {
#if defined(ORVVL_CSV_SCAN_AVX2)
    m_avx2 = __builtin_cpu_supports("avx2") != 0;  // NOLINT(readability-implicit-bool-conversion): int in GCC
#endif
  }

  // The buffer's bytes changed: forget the classified block.
  void reset() noexcept {
    m_blockEnd = 0;
    m_windowEnd = 0;
  }

  // The index of the first delimiter, quote, CR or LF in p[from, size), or size.
  [[nodiscard]] std::size_t findOutsideQuotes(const char* p, std::size_t from, std::size_t size) {
    return find(p, from, size, false);
  }

  // The index of the first quote, CR or LF in p[from, size), or size.
  [[nodiscard]] std::size_t findInQuotes(const char* p, std::size_t from, std::size_t size) {
    return find(p, from, size, true);
  }

  // For walking a block's masks directly: classifies the block that holds
  // `from` (from < size) unless it is the current one. Bit i of the masks
  // below stands for byte blockStart() + i, up to blockEnd().
  void prepare(const char* p, std::size_t from, std::size_t size) {
    if (from < m_blockStart || from >= m_blockEnd) {
      classify(p, from, size);
    }
  }
  [[nodiscard]] std::size_t blockStart() const noexcept { return m_blockStart; }
  [[nodiscard]] std::size_t blockEnd() const noexcept { return m_blockEnd; }
  // Delimiters, quotes, CRs and LFs; delimiters alone.
  [[nodiscard]] std::uint64_t specials() const noexcept { return m_specials; }
  [[nodiscard]] std::uint64_t delimiters() const noexcept { return m_delimiters; }

 private:
  static constexpr std::size_t kBlock = 64;
  // With AVX2, four blocks are classified at a time.
  static constexpr std::size_t kWindowBlocks = 4;

  std::size_t find(const char* p, std::size_t from, std::size_t size, bool inQuotes) {
    for (;;) {
      if (from >= size) {
        return size;
      }
      if (from < m_blockStart || from >= m_blockEnd) {
        classify(p, from, size);
      }
      std::uint64_t mask = inQuotes ? m_specials & ~m_delimiters : m_specials;
      mask &= ~std::uint64_t{0} << (from - m_blockStart);
      if (mask != 0) {
        return m_blockStart + countTrailingZeros(mask);
      }
      from = m_blockEnd;
    }
  }

 public:
  // Of a non-zero mask.
  static std::size_t countTrailingZeros(std::uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_ctzll(mask));
#else
    std::size_t n = 0;
    while ((mask & 1U) == 0) {
      mask >>= 1U;
      ++n;
    }
    return n;
#endif
  }

  // Of a non-zero mask.
  static std::size_t countLeadingZeros(std::uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_clzll(mask));
#else
    std::size_t n = 0;
    while ((mask & (std::uint64_t{1} << 63U)) == 0) {
      mask <<= 1U;
      ++n;
    }
    return n;
#endif
  }

  static std::size_t countBits(std::uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_popcountll(mask));
#else
    std::size_t n = 0;
    for (; mask != 0; mask &= mask - 1) {
      ++n;
    }
    return n;
#endif
  }

 private:
  // Makes p[start, start + 64), or up to size, the current block: from the
  // classified window where it holds the block's start.
  void classify(const char* p, std::size_t start, std::size_t size) {
    if (start >= m_windowStart && start < m_windowEnd) {
      const std::size_t index = (start - m_windowStart) / kBlock;
      m_blockStart = m_windowStart + index * kBlock;
      m_blockEnd = m_blockStart + kBlock;
      m_specials = m_windowSpecials[index];
      m_delimiters = m_windowDelimiters[index];
      return;
    }
#if defined(ORVVL_CSV_SCAN_AVX2)
    if (m_avx2 && size - start >= kWindowBlocks * kBlock) {
      classifyAvx2(p + start, kWindowBlocks);
      m_windowStart = start;
      m_windowEnd = start + kWindowBlocks * kBlock;
      m_blockStart = start;
      m_blockEnd = start + kBlock;
      m_specials = m_windowSpecials[0];
      m_delimiters = m_windowDelimiters[0];
      return;
    }
#endif
    m_windowEnd = 0;
    classifyBlock(p, start, size);
  }

  // Classifies p[start, start + 64), or up to size, as the current block.
  void classifyBlock(const char* p, std::size_t start, std::size_t size) {
    m_blockStart = start;
    const std::size_t length = size - start < kBlock ? size - start : kBlock;
    m_blockEnd = start + length;
    m_specials = 0;
    m_delimiters = 0;
    const char* const block = p + start;
#if defined(ORVVL_CSV_SCAN_AVX2)
    if (m_avx2 && length == kBlock) {
      classifyAvx2(block, 1);
      m_specials = m_windowSpecials[0];
      m_delimiters = m_windowDelimiters[0];
      return;
    }
#endif
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i delimiter = _mm_set1_epi8(m_delimiter);
    const __m128i quote = _mm_set1_epi8(m_quote);
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; i + 16 <= length; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
      const __m128i delimiters = _mm_cmpeq_epi8(bytes, delimiter);
      const __m128i specials =
          _mm_or_si128(_mm_or_si128(delimiters, _mm_cmpeq_epi8(bytes, quote)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, carriageReturn)));
      m_specials |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(specials))) << i;
      m_delimiters |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(delimiters))) << i;
    }
#else
    const std::uint64_t delimiter = broadcast(m_delimiter);
    const std::uint64_t quote = broadcast(m_quote);
    for (; i + 8 <= length; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, block + i, sizeof word);
      word = littleEndian(word);
      const std::uint64_t delimiters = zeroBytes(word ^ delimiter);
      const std::uint64_t specials =
          delimiters | zeroBytes(word ^ quote) | zeroBytes(word ^ kLineFeeds) | zeroBytes(word ^ kCarriageReturns);
      m_specials |= highBits(specials) << i;
      m_delimiters |= highBits(delimiters) << i;
    }
#endif
    for (; i < length; ++i) {
      const char c = block[i];
      const bool isDelimiter = c == m_delimiter;
      if (isDelimiter || c == m_quote || c == '\n' || c == '\r') {
        m_specials |= std::uint64_t{1} << i;
      }
      if (isDelimiter) {
        m_delimiters |= std::uint64_t{1} << i;
      }
    }
  }

#if defined(ORVVL_CSV_SCAN_AVX2)
  // `count` whole blocks of 64 bytes into the window's masks, 32 bytes at a
  // time.
  __attribute__((target("avx2"))) void classifyAvx2(const char* block, std::size_t count) {
    const __m256i delimiter = _mm256_set1_epi8(m_delimiter);
    const __m256i quote = _mm256_set1_epi8(m_quote);
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    const __m256i carriageReturn = _mm256_set1_epi8('\r');
    for (std::size_t index = 0; index < count; ++index, block += kBlock) {
      std::uint64_t specials[2];
      std::uint64_t delimiters[2];
      for (std::size_t half = 0; half < 2; ++half) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * half));
        const __m256i delimiterBytes = _mm256_cmpeq_epi8(bytes, delimiter);
        const __m256i specialBytes = _mm256_or_si256(
            _mm256_or_si256(delimiterBytes, _mm256_cmpeq_epi8(bytes, quote)),
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, lineFeed), _mm256_cmpeq_epi8(bytes, carriageReturn)));
        specials[half] = static_cast<std::uint32_t>(_mm256_movemask_epi8(specialBytes));
        delimiters[half] = static_cast<std::uint32_t>(_mm256_movemask_epi8(delimiterBytes));
      }
      m_windowSpecials[index] = specials[0] | (specials[1] << 32U);
      m_windowDelimiters[index] = delimiters[0] | (delimiters[1] << 32U);
    }
  }
#endif

#if !defined(__SSE2__)
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
  static constexpr std::uint64_t kLineFeeds = kOnes * '\n';
  static constexpr std::uint64_t kCarriageReturns = kOnes * '\r';
  static std::uint64_t broadcast(char c) { return kOnes * static_cast<unsigned char>(c); }
  // The high bit of exactly the zero bytes of x.
  static std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLows) + kLows) | x | kLows); }
  // The high bits of the eight bytes as eight bits, byte 0 lowest.
  static std::uint64_t highBits(std::uint64_t x) { return ((x >> 7U) * 0x0102040810204080ULL) >> 56U; }
  // Byte 0 of the buffer in the lowest byte of the word.
  static std::uint64_t littleEndian(std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(word);
#else
    return word;
#endif
  }
#endif

  char m_delimiter;
  char m_quote;
  // The classified block p[m_blockStart, m_blockEnd): bit i stands for
  // byte m_blockStart + i.
  std::size_t m_blockStart = 0;
  std::size_t m_blockEnd = 0;
  std::uint64_t m_specials = 0;
  std::uint64_t m_delimiters = 0;
  // The classified window p[m_windowStart, m_windowEnd) of whole blocks,
  // empty where the current block was classified alone.
  std::size_t m_windowStart = 0;
  std::size_t m_windowEnd = 0;
  std::uint64_t m_windowSpecials[kWindowBlocks] = {};
  std::uint64_t m_windowDelimiters[kWindowBlocks] = {};
#if defined(ORVVL_CSV_SCAN_AVX2)
  bool m_avx2 = false;
#endif
};

}  // namespace Orvane::Vistrel::Utility::detail

#endif  // ORVVL_UTILITY_TEXT_DETAIL_CSVSCAN_H
