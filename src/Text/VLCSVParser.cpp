#include <Utility/VLCSVParser.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ORVVL_CSV_NEON 1
#include <arm_neon.h>
#endif

namespace Orvane::Vistrel::Utility {

namespace {

using Row = std::vector<std::wstring>;
using Table = std::vector<Row>;
using Traits = std::char_traits<wchar_t>;

constexpr wchar_t kQuote = L'"';
constexpr wchar_t kComma = L',';
constexpr wchar_t kLineFeed = L'\n';
constexpr wchar_t kCarriageReturn = L'\r';

// Every code unit the format gives a meaning to lies below 64, so a set of
// them is one 64-bit mask.
constexpr std::uint64_t bit(wchar_t c) { return std::uint64_t{1} << static_cast<unsigned>(c); }

template <wchar_t... Units>
constexpr std::uint64_t kSet = (bit(Units) | ...);

// Without branches: digits and punctuation lie below 64 as well, and a
// branch on "below 64" mispredicts on mixed text.
template <wchar_t... Units>
inline bool isIn(wchar_t c) {
  // Unsigned, so that a negative code unit of a signed wchar_t is no member.
  const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
  return ((kSet<Units...> >> (unit & 63U)) & static_cast<std::uint64_t>(unit < 64U)) != 0;
}

// The first code unit of [p, end) that is one of Units, or end. Reads only
// inside [p, end). With 32-bit code units, blocks of four are compared at
// once (SSE2 on x86, NEON on little-endian ARM); the rest, and every other target, go one
// unit at a time.
template <wchar_t... Units>
inline const wchar_t* findFirstOf(const wchar_t* p, const wchar_t* const end) {
#if defined(__SSE2__)
  if constexpr (sizeof(wchar_t) == 4) {
    while (end - p >= 4) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hits = _mm_setzero_si128();
      ((hits = _mm_or_si128(hits, _mm_cmpeq_epi32(units, _mm_set1_epi32(static_cast<int>(Units))))), ...);
      const int lanes = _mm_movemask_ps(_mm_castsi128_ps(hits));
      if (lanes != 0) {
        return p + __builtin_ctz(static_cast<unsigned>(lanes));
      }
      p += 4;
    }
  }
#elif defined(ORVVL_CSV_NEON)
  if constexpr (sizeof(wchar_t) == 4) {
    while (end - p >= 4) {
      // Loaded as bytes, which may alias the code units.
      const uint32x4_t units = vreinterpretq_u32_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)));
      uint32x4_t hits = vdupq_n_u32(0);
      ((hits = vorrq_u32(hits, vceqq_u32(units, vdupq_n_u32(static_cast<std::uint32_t>(Units))))), ...);
      // Each lane narrowed to 16 bits: one 64-bit word, lane i in bits 16i..16i+15.
      const std::uint64_t lanes = vget_lane_u64(vreinterpret_u64_u16(vmovn_u32(hits)), 0);
      if (lanes != 0) {
        return p + __builtin_ctzll(lanes) / 16;
      }
      p += 4;
    }
  }
#endif
  while (p != end && !isIn<Units...>(*p)) {
    ++p;
  }
  return p;
}

// The units that end an unquoted field or open a section.
inline const wchar_t* findParseSpecial(const wchar_t* p, const wchar_t* const end) {
  return findFirstOf<kQuote, kComma, kLineFeed, kCarriageReturn>(p, end);
}

// The units that make a field written in quotes.
inline const wchar_t* findQuoteTrigger(const wchar_t* p, const wchar_t* const end) {
  return findFirstOf<kQuote, kComma, kLineFeed>(p, end);
}

inline const wchar_t* findQuote(const wchar_t* p, const wchar_t* const end) {
  const wchar_t* const quote = Traits::find(p, static_cast<std::size_t>(end - p), kQuote);
  return quote == nullptr ? end : quote;
}

// Reads the rest of a field from its first quote at `p`. The field is emptied
// at every opening quote; once a section has closed, ordinary code units are
// dropped up to the end of the field, also inside a further section. Returns
// the ',' or line break that ends the field, or end; `field` holds the field.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one state machine, clearer whole
const wchar_t* readQuotedField(const wchar_t* p, const wchar_t* const end, std::wstring& field) {
  bool quoteClosed = false;
  for (;;) {
    // p is at an opening quote.
    field.clear();
    ++p;
    for (;;) {
      if (!quoteClosed) {
        const wchar_t* const quote = findQuote(p, end);
        field.append(p, quote);
        p = quote;
      } else {
        for (;;) {
          p = findParseSpecial(p, end);
          if (p == end || *p == kQuote) {
            break;
          }
          field.push_back(*p++);
        }
      }
      if (p == end) {
        return end;  // unclosed section
      }
      if (p + 1 != end && p[1] == kQuote) {
        field.push_back(kQuote);
        p += 2;
        continue;
      }
      ++p;  // closing quote
      quoteClosed = true;
      break;
    }
    p = findParseSpecial(p, end);
    if (p == end || *p != kQuote) {
      return p;
    }
  }
}

Table parseText(const wchar_t* p, const wchar_t* const end) {
  Table table;
  Row row;
  std::size_t lastRowWidth = 0;
  // One field per turn, with the ',' or line break after it.
  while (p != end) {
    const wchar_t* const start = p;
    p = findParseSpecial(p, end);
    if (p == end) {
      row.emplace_back(start, end);
      break;
    }
    if (*p != kQuote) {
      row.emplace_back(start, p);
    } else {
      std::wstring field;
      p = readQuotedField(p, end, field);
      if (p == end) {
        if (!field.empty()) {
          row.push_back(std::move(field));
        }
        break;
      }
      row.push_back(std::move(field));
    }
    if (*p++ == kComma) {
      if (p == end) {
        row.emplace_back();  // a final ',' ends in an empty field
      }
    } else {
      lastRowWidth = row.size();
      table.push_back(std::move(row));
      row = Row();
      row.reserve(lastRowWidth);
    }
  }
  if (!row.empty()) {
    table.push_back(std::move(row));
  }
  return table;
}

#if defined(__SSE2__)
#define ORVVL_CSV_COMPOSE_SSE2 1
// Whether a field of 4 or more 32-bit code units holds a ',', LF or quote:
// blocks of four compared at once, the last block overlapping the one before
// it so that no unit is read outside the field.
inline bool holdsQuoteTriggerSse2(const wchar_t* p, std::size_t size) {
  const __m128i quote = _mm_set1_epi32(static_cast<int>(kQuote));
  const __m128i comma = _mm_set1_epi32(static_cast<int>(kComma));
  const __m128i lineFeed = _mm_set1_epi32(static_cast<int>(kLineFeed));
  const auto hits = [&](const wchar_t* block) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(units, quote), _mm_cmpeq_epi32(units, comma)),
                        _mm_cmpeq_epi32(units, lineFeed));
  };
  __m128i any = hits(p + size - 4);
  for (std::size_t i = 0; i + 4 < size; i += 4) {
    any = _mm_or_si128(any, hits(p + i));
  }
  return _mm_movemask_epi8(any) != 0;
}

// Copies a field of 32-bit code units: 4 at a time, the last 4 overlapping,
// short fields one by one; no call for the many short fields of a table.
inline wchar_t* copyUnits(wchar_t* out, const wchar_t* p, std::size_t size) {
  if (size >= 4) {
    for (std::size_t i = 0; i + 4 < size; i += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 4),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 4)));
    return out + size;
  }
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = p[i];
  }
  return out + size;
}
#endif

inline bool holdsQuoteTrigger(const std::wstring& field) {
#if defined(ORVVL_CSV_COMPOSE_SSE2)
  if constexpr (sizeof(wchar_t) == 4) {
    const std::size_t size = field.size();
    if (size >= 4) {
      return holdsQuoteTriggerSse2(field.data(), size);
    }
    bool found = false;
    for (std::size_t i = 0; i < size; ++i) {
      found |= isIn<kQuote, kComma, kLineFeed>(field[i]);
    }
    return found;
  }
#endif
  const wchar_t* const end = field.data() + field.size();
  return findQuoteTrigger(field.data(), end) != end;
}

inline wchar_t* copyField(wchar_t* out, const std::wstring& field) {
#if defined(ORVVL_CSV_COMPOSE_SSE2)
  if constexpr (sizeof(wchar_t) == 4) {
    return copyUnits(out, field.data(), field.size());
  }
#endif
  return Traits::copy(out, field.data(), field.size()) + field.size();
}

// The size of the field's quoted written form, or 0 if the field is written
// unchanged (a quoted form has at least its two quotes).
std::size_t quotedSize(const std::wstring& field) {
  if (!holdsQuoteTrigger(field)) {
    return 0;
  }
  std::size_t quotes = 0;
  for (const wchar_t c : field) {
    quotes += c == kQuote ? 1 : 0;
  }
  return field.size() + quotes + 2;
}

// Writes the field in quotes with its quotes doubled at `out`; returns the
// end of what it wrote.
wchar_t* writeQuoted(wchar_t* out, const std::wstring& field) {
  const wchar_t* p = field.data();
  const wchar_t* const end = p + field.size();
  *out++ = kQuote;
  for (;;) {
    const wchar_t* const quote = findQuote(p, end);
    if (quote == end) {
      out = Traits::copy(out, p, static_cast<std::size_t>(end - p)) + (end - p);
      break;
    }
    out = Traits::copy(out, p, static_cast<std::size_t>(quote + 1 - p)) + (quote + 1 - p);
    *out++ = kQuote;
    p = quote + 1;
  }
  *out++ = kQuote;
  return out;
}

}  // namespace

VLCSVParser& VLCSVParser::operator=(const VLCSVParser&) noexcept = default;
VLCSVParser& VLCSVParser::operator=(VLCSVParser&&) noexcept { return *this; }

std::vector<std::vector<std::wstring>> VLCSVParser::parse(const std::wstring& text) {
  return parseText(text.data(), text.data() + text.size());
}

std::wstring VLCSVParser::compose(const std::vector<std::vector<std::wstring>>& table) {
  std::size_t fields = 0;
  for (const Row& row : table) {
    fields += row.size();
  }
  if (fields == 0) {
    return {};
  }
  // One bit per field, set if it is written in quotes, so that the writing
  // pass copies the other fields without scanning them again.
  std::vector<std::uint64_t> quoted((fields + 63) / 64);
  // Every field is followed by one ',' or, at the end of its row, one LF;
  // the LF after the last row with fields is not written.
  std::size_t size = fields - 1;
  std::size_t index = 0;
  for (const Row& row : table) {
    for (const std::wstring& field : row) {
      const std::size_t written = quotedSize(field);
      if (written != 0) {
        quoted[index / 64] |= std::uint64_t{1} << (index % 64);
        size += written;
      } else {
        size += field.size();
      }
      ++index;
    }
  }
  // One LF more than the size, written after the last row and cut off.
  std::wstring text(size + 1, wchar_t());
  wchar_t* out = text.data();
  index = 0;
  for (const Row& row : table) {
    if (row.empty()) {
      continue;
    }
    for (const std::wstring& field : row) {
      if (((quoted[index / 64] >> (index % 64)) & 1U) != 0) {
        out = writeQuoted(out, field);
      } else {
        out = copyField(out, field);
      }
      *out++ = kComma;
      ++index;
    }
    out[-1] = kLineFeed;
  }
  text.pop_back();
  return text;
}

VLCSVImportHelper& VLCSVImportHelper::operator=(const VLCSVImportHelper&) noexcept = default;
VLCSVImportHelper& VLCSVImportHelper::operator=(VLCSVImportHelper&&) noexcept { return *this; }

// NOLINTNEXTLINE(performance-unnecessary-value-param): the 1.0 signature
bool VLCSVImportHelper::getDouble(std::wstring text, double& value) {
  if (text.empty()) {
    return false;
  }
  // wcstod reads up to the first NUL. It must convert at least one code unit
  // (so a text that starts with a NUL is no number) and stop at that NUL.
  const wchar_t* const begin = text.c_str();
  wchar_t* stop = nullptr;
  const double converted = std::wcstod(begin, &stop);
  if (stop == begin || *stop != L'\0') {
    return false;
  }
  value = converted;
  return true;
}

}  // namespace Orvane::Vistrel::Utility
