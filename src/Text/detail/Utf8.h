// UTF-8 decoding and encoding shared by the CSV reader and writer.
// appendUtf8 repeats VLString's encoder on purpose: Common stands in for a
// separately shipped library whose interface has no such function, and the
// reader needs it inline in its decoding loop.
#ifndef ORVVL_UTILITY_TEXT_DETAIL_UTF8_H
#define ORVVL_UTILITY_TEXT_DETAIL_UTF8_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Orvane::Vistrel::Utility::detail {

constexpr char32_t kReplacementCharacter = 0xFFFD;

enum class Utf8Status { Valid, Invalid, Truncated };

struct Utf8Step {
  Utf8Status status;
  char32_t codePoint;  // when Valid
  std::size_t length;  // Valid: the sequence; Invalid: its maximal subpart (at least 1); Truncated: bytes seen
};

// Decodes the sequence at p (p < end). Truncated means that the bytes up to
// end begin a valid sequence that needs more of them.
inline Utf8Step decodeUtf8(const unsigned char* p, const unsigned char* end) {
  const unsigned lead = *p;
  if (lead < 0x80) {
    return {Utf8Status::Valid, lead, 1};
  }
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  char32_t codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0FU;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07U;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {Utf8Status::Invalid, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (p + i == end) {
      return {Utf8Status::Truncated, 0, i};
    }
    const unsigned byte = p[i];
    if (byte < low || byte > high) {
      return {Utf8Status::Invalid, 0, i};
    }
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (byte & 0x3FU);
  }
  return {Utf8Status::Valid, codePoint, length};
}

// The length of the prefix of [p, end) that is only ASCII bytes.
inline std::size_t asciiPrefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char* const begin = p;
  while (end - p >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    word &= 0x8080808080808080ULL;
    if (word != 0) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctzll(word) / 8);
#else
      break;
#endif
    }
    p += 8;
  }
  while (p != end && *p < 0x80) {
    ++p;
  }
  return static_cast<std::size_t>(p - begin);
}

// The end of the longest prefix of [p, end) made of complete, valid UTF-8
// sequences: ASCII 16 (or 8) bytes at a time, the common two- and three-byte
// sequences inline, the rest through decodeUtf8.
inline const unsigned char* validUtf8Prefix(const unsigned char* p, const unsigned char* end) {
  while (p != end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (mask == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(static_cast<unsigned>(mask));
    }
#else
    p += asciiPrefix(p, end);
    if (p == end) {
      break;
    }
#endif
    const unsigned lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0U) == 0x80U) {
      p += 2;
      continue;
    }
    if ((lead & 0xF0U) == 0xE0U && lead != 0xE0 && lead != 0xED && end - p >= 3 && (p[1] & 0xC0U) == 0x80U &&
        (p[2] & 0xC0U) == 0x80U) {
      p += 3;
      continue;
    }
    const Utf8Step step = decodeUtf8(p, end);
    if (step.status != Utf8Status::Valid) {
      return p;
    }
    p += step.length;
  }
  return p;
}

inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A code point as one wide character, or as a surrogate pair where wchar_t
// has 16 bits.
inline void appendWide(std::wstring& out, char32_t c) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(c));
}

// The characters in UTF-8 bytes: every byte that is not a continuation byte.
inline std::uint64_t countCharacters(const char* p, std::size_t size) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    count += (static_cast<unsigned char>(p[i]) & 0xC0U) != 0x80U ? 1 : 0;
  }
  return count;
}

}  // namespace Orvane::Vistrel::Utility::detail

#endif  // ORVVL_UTILITY_TEXT_DETAIL_UTF8_H
