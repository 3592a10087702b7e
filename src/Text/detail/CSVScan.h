// Finds the bytes the CSV reader acts on: 16 bytes at a time with SSE2, 8 at
// a time in a 64-bit word elsewhere (little-endian GCC and Clang), one at a
// time otherwise. Every special byte is ASCII, so a byte of a multi-byte
// UTF-8 character never matches.
#ifndef ORVVL_UTILITY_TEXT_DETAIL_CSVSCAN_H
#define ORVVL_UTILITY_TEXT_DETAIL_CSVSCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Orvane::Vistrel::Utility::detail {

#if !defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ORVVL_CSV_SCAN_WORDS 1
#endif

class CSVScanner {
 public:
  CSVScanner(char delimiter, char quote) : m_delimiter(delimiter), m_quote(quote) {
    // A table is the fallback for what the vector loops leave.
    m_outside[static_cast<unsigned char>(delimiter)] = true;
    m_outside[static_cast<unsigned char>(quote)] = true;
    m_outside['\n'] = m_outside['\r'] = true;
    m_inside[static_cast<unsigned char>(quote)] = true;
    m_inside['\n'] = m_inside['\r'] = true;
  }

  // The index of the first delimiter, quote, CR or LF in p[from, size), or size.
  [[nodiscard]] std::size_t findOutsideQuotes(const char* p, std::size_t from, std::size_t size) const {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i delimiter = _mm_set1_epi8(m_delimiter);
    const __m128i quote = _mm_set1_epi8(m_quote);
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; size - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter), _mm_cmpeq_epi8(bytes, quote)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, carriageReturn)));
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      }
    }
#elif defined(ORVVL_CSV_SCAN_WORDS)
    const std::uint64_t delimiter = broadcast(m_delimiter);
    const std::uint64_t quote = broadcast(m_quote);
    for (; size - i >= 8; i += 8) {
      const std::uint64_t word = load(p + i);
      const std::uint64_t hits = zeroBytes(word ^ delimiter) | zeroBytes(word ^ quote) | zeroBytes(word ^ kLineFeeds) |
                                 zeroBytes(word ^ kCarriageReturns);
      if (hits != 0) {
        return i + static_cast<std::size_t>(__builtin_ctzll(hits) / 8);
      }
    }
#endif
    while (i != size && !m_outside[static_cast<unsigned char>(p[i])]) {
      ++i;
    }
    return i;
  }

  // The index of the first quote, CR or LF in p[from, size), or size.
  [[nodiscard]] std::size_t findInQuotes(const char* p, std::size_t from, std::size_t size) const {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8(m_quote);
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; size - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i hits =
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quote),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, carriageReturn)));
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      }
    }
#elif defined(ORVVL_CSV_SCAN_WORDS)
    const std::uint64_t quote = broadcast(m_quote);
    for (; size - i >= 8; i += 8) {
      const std::uint64_t word = load(p + i);
      const std::uint64_t hits =
          zeroBytes(word ^ quote) | zeroBytes(word ^ kLineFeeds) | zeroBytes(word ^ kCarriageReturns);
      if (hits != 0) {
        return i + static_cast<std::size_t>(__builtin_ctzll(hits) / 8);
      }
    }
#endif
    while (i != size && !m_inside[static_cast<unsigned char>(p[i])]) {
      ++i;
    }
    return i;
  }

 private:
#if defined(ORVVL_CSV_SCAN_WORDS)
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  static constexpr std::uint64_t kLineFeeds = kOnes * '\n';
  static constexpr std::uint64_t kCarriageReturns = kOnes * '\r';
  static std::uint64_t broadcast(char c) { return kOnes * static_cast<unsigned char>(c); }
  static std::uint64_t load(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
  }
  // The high bit of each zero byte; bytes above the first zero byte may be
  // marked falsely (a borrow), which does not move the lowest mark.
  static std::uint64_t zeroBytes(std::uint64_t x) { return (x - kOnes) & ~x & kHighs; }
#endif

  char m_delimiter;
  char m_quote;
  bool m_outside[256] = {};
  bool m_inside[256] = {};
};

}  // namespace Orvane::Vistrel::Utility::detail

#endif  // ORVVL_UTILITY_TEXT_DETAIL_CSVSCAN_H
