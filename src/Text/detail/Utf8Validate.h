// UTF-8 validation 64 bytes at a time: the vector form of validUtf8Prefix,
// with an ASCII fast path. Each 64-byte block is checked by the published
// table-lookup technique (three 16-entry tables indexed by the high and low
// nibble of the byte before and the high nibble of the byte itself, whose
// AND is zero for every valid pair of bytes, plus a check that the second
// and third continuation bytes follow three- and four-byte leads). A block
// without an error moves the known-good prefix to its last byte that is not
// a continuation byte; at the first block with an error, and for the tail of
// fewer than 64 bytes, validUtf8Prefix goes on from there, so the answer is
// exactly validUtf8Prefix's. x86-64 uses AVX2 where the CPU has it (chosen at
// run time), aarch64 NEON; elsewhere validUtf8Prefix alone.
#ifndef ORVVL_UTILITY_TEXT_DETAIL_UTF8VALIDATE_H
#define ORVVL_UTILITY_TEXT_DETAIL_UTF8VALIDATE_H

#include "Text/detail/Utf8.h"

#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define ORVVL_UTF8_AVX2 1
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define ORVVL_UTF8_NEON 1
#include <arm_neon.h>
#endif

namespace Orvane::Vistrel::Utility::detail {

namespace utf8tables {
// The error classes of a pair of bytes (the byte before, the byte).
constexpr std::uint8_t kTooShort = 1U << 0U;   // a lead or ASCII, then a lead or ASCII after a lead
constexpr std::uint8_t kTooLong = 1U << 1U;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1U << 2U;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1U << 3U;   // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1U << 4U;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1U << 5U;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1U << 6U;
constexpr std::uint8_t kOverlong4 = 1U << 6U;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1U << 7U;   // a continuation after a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// By the high nibble of the byte before.
constexpr std::uint8_t kFirstHigh[16] = {kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTwoConts,
                                         kTwoConts,
                                         kTwoConts,
                                         kTwoConts,
                                         kTooShort | kOverlong2,
                                         kTooShort,
                                         kTooShort | kOverlong3 | kSurrogate,
                                         kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
// By the low nibble of the byte before.
constexpr std::uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                        kCarry | kOverlong2,
                                        kCarry,
                                        kCarry,
                                        kCarry | kTooLarge,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000};
// By the high nibble of the byte.
constexpr std::uint8_t kSecondHigh[16] = {kTooShort,
                                          kTooShort,
                                          kTooShort,
                                          kTooShort,
                                          kTooShort,
                                          kTooShort,
                                          kTooShort,
                                          kTooShort,
                                          kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
                                          kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                                          kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                                          kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                                          kTooShort,
                                          kTooShort,
                                          kTooShort,
                                          kTooShort};
}  // namespace utf8tables

#if defined(ORVVL_UTF8_AVX2)

namespace avx2 {

#define ORVVL_AVX2 __attribute__((target("avx2")))

ORVVL_AVX2 inline __m256i table(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The bytes of `input` moved up by N, the last N of `before` in front.
template <int N>
ORVVL_AVX2 inline __m256i previous(__m256i input, __m256i before) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(before, input, 0x21), 16 - N);
}

// Non-zero bytes where `input` (after `before`) is no valid UTF-8.
ORVVL_AVX2 inline __m256i errors(__m256i input, __m256i before) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i prev1 = previous<1>(input, before);
  const __m256i firstHigh =
      _mm256_shuffle_epi8(table(utf8tables::kFirstHigh), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  const __m256i firstLow = _mm256_shuffle_epi8(table(utf8tables::kFirstLow), _mm256_and_si256(prev1, nibble));
  const __m256i secondHigh =
      _mm256_shuffle_epi8(table(utf8tables::kSecondHigh), _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(firstHigh, firstLow), secondHigh);
  // 0x80 where the byte must be the second or third continuation byte.
  const __m256i third = _mm256_subs_epu8(previous<2>(input, before), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(previous<3>(input, before), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must, special);
}

// Non-zero when the block ends inside a sequence.
ORVVL_AVX2 inline __m256i incomplete(__m256i input) {
  const __m256i most = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                        static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, most);
}

// Bit i set where byte i is not a continuation byte.
ORVVL_AVX2 inline std::uint32_t starts(__m256i input) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(input, _mm256_set1_epi8(-65))));
}

// The last byte of the valid block at p that begins a sequence: a valid
// block begins one in every 4 bytes.
ORVVL_AVX2 inline const unsigned char* lastStart(const unsigned char* p) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const std::uint64_t begins = starts(low) | (std::uint64_t{starts(high)} << 32U);
  return p + (63 - __builtin_clzll(begins));
}

// The errors of whole blocks of 64 bytes from p, up to `stop`, gathered,
// after the block `before` that left `pending` open: zero when all are valid.
ORVVL_AVX2 inline __m256i blockErrors(const unsigned char* p, const unsigned char* stop, __m256i& before,
                                      __m256i& pending) {
  __m256i error = _mm256_setzero_si256();
  for (; p != stop; p += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) == 0) {
      error = _mm256_or_si256(error, pending);  // a sequence cut by ASCII
      pending = _mm256_setzero_si256();
    } else {
      error = _mm256_or_si256(error, _mm256_or_si256(errors(low, before), errors(high, low)));
      pending = incomplete(high);
    }
    before = high;
  }
  return error;
}

ORVVL_AVX2 inline const unsigned char* validPrefix(const unsigned char* p, const unsigned char* end) {
  // Valid text goes by in chunks of 4 KiB, its errors gathered; a chunk with
  // an error, and the last blocks, are walked block by block for the place.
  constexpr std::ptrdiff_t kChunk = 4096;
  const unsigned char* good = p;  // where the last complete sequence ends
  __m256i before = _mm256_setzero_si256();
  __m256i pending = _mm256_setzero_si256();
  while (end - p > kChunk) {
    __m256i chunkBefore = before;
    __m256i chunkPending = pending;
    const __m256i error = blockErrors(p, p + kChunk, chunkBefore, chunkPending);
    if (_mm256_testz_si256(error, error) == 0) {
      break;
    }
    before = chunkBefore;
    pending = chunkPending;
    p += kChunk;
    good = _mm256_testz_si256(pending, pending) != 0 ? p : lastStart(p - 64);
  }
  while (end - p >= 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) == 0) {
      if (_mm256_testz_si256(pending, pending) == 0) {
        break;  // a sequence cut by ASCII
      }
      before = high;
      p += 64;
      good = p;
      continue;
    }
    const __m256i error = _mm256_or_si256(errors(low, before), errors(high, low));
    if (_mm256_testz_si256(error, error) == 0) {
      break;
    }
    pending = incomplete(high);
    before = high;
    good = lastStart(p);
    p += 64;
  }
  return validUtf8Prefix(good, end);
}

#undef ORVVL_AVX2

}  // namespace avx2

inline bool hasAvx2() {
  static const bool has =
      __builtin_cpu_supports("avx2") != 0;  // NOLINT(readability-implicit-bool-conversion): int in GCC
  return has;
}

#elif defined(ORVVL_UTF8_NEON)

namespace neon {

template <int N>
inline uint8x16_t previous(uint8x16_t input, uint8x16_t before) {
  return vextq_u8(before, input, 16 - N);
}

inline uint8x16_t errors(uint8x16_t input, uint8x16_t before) {
  const uint8x16_t prev1 = previous<1>(input, before);
  const uint8x16_t firstHigh = vqtbl1q_u8(vld1q_u8(utf8tables::kFirstHigh), vshrq_n_u8(prev1, 4));
  const uint8x16_t firstLow = vqtbl1q_u8(vld1q_u8(utf8tables::kFirstLow), vandq_u8(prev1, vdupq_n_u8(0x0F)));
  const uint8x16_t secondHigh = vqtbl1q_u8(vld1q_u8(utf8tables::kSecondHigh), vshrq_n_u8(input, 4));
  const uint8x16_t special = vandq_u8(vandq_u8(firstHigh, firstLow), secondHigh);
  const uint8x16_t third = vqsubq_u8(previous<2>(input, before), vdupq_n_u8(0xE0 - 0x80));
  const uint8x16_t fourth = vqsubq_u8(previous<3>(input, before), vdupq_n_u8(0xF0 - 0x80));
  const uint8x16_t must = vandq_u8(vorrq_u8(third, fourth), vdupq_n_u8(0x80));
  return veorq_u8(must, special);
}

inline uint8x16_t incomplete(uint8x16_t input) {
  static const std::uint8_t most[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};
  return vqsubq_u8(input, vld1q_u8(most));
}

// Four bits per byte, set where the byte is not a continuation byte.
inline std::uint64_t starts(uint8x16_t input) {
  const uint8x16_t begins = vcgtq_s8(vreinterpretq_s8_u8(input), vdupq_n_s8(-65));
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(begins), 4)), 0);
}

inline const unsigned char* validPrefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char* good = p;
  uint8x16_t before = vdupq_n_u8(0);
  uint8x16_t pending = vdupq_n_u8(0);
  while (end - p >= 64) {
    const uint8x16_t v0 = vld1q_u8(p);
    const uint8x16_t v1 = vld1q_u8(p + 16);
    const uint8x16_t v2 = vld1q_u8(p + 32);
    const uint8x16_t v3 = vld1q_u8(p + 48);
    if (vmaxvq_u8(vorrq_u8(vorrq_u8(v0, v1), vorrq_u8(v2, v3))) < 0x80) {
      if (vmaxvq_u8(pending) != 0) {
        break;
      }
      before = v3;
      p += 64;
      good = p;
      continue;
    }
    const uint8x16_t error =
        vorrq_u8(vorrq_u8(errors(v0, before), errors(v1, v0)), vorrq_u8(errors(v2, v1), errors(v3, v2)));
    if (vmaxvq_u8(error) != 0) {
      break;
    }
    pending = incomplete(v3);
    before = v3;
    // The last byte that begins a sequence; every valid 16 bytes have one.
    const uint8x16_t blocks[4] = {v0, v1, v2, v3};
    for (int i = 3; i >= 0; --i) {
      const std::uint64_t begins = starts(blocks[i]);
      if (begins != 0) {
        good = p + 16 * i + (63 - __builtin_clzll(begins)) / 4;
        break;
      }
    }
    p += 64;
  }
  return validUtf8Prefix(good, end);
}

}  // namespace neon

#endif

// The end of the longest prefix of [p, end) made of complete, valid UTF-8
// sequences, as validUtf8Prefix gives it, by the fastest way this CPU has.
inline const unsigned char* fastValidUtf8Prefix(const unsigned char* p, const unsigned char* end) {
#if defined(ORVVL_UTF8_AVX2)
  if (hasAvx2()) {
    return avx2::validPrefix(p, end);
  }
  return validUtf8Prefix(p, end);
#elif defined(ORVVL_UTF8_NEON)
  return neon::validPrefix(p, end);
#else
  return validUtf8Prefix(p, end);
#endif
}

}  // namespace Orvane::Vistrel::Utility::detail

#endif  // ORVVL_UTILITY_TEXT_DETAIL_UTF8VALIDATE_H
