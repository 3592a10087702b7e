#include <Utility/VLCSVWriter.h>

#include "Text/detail/CSVScan.h"
#include "Text/detail/Utf8.h"
#include "Text/detail/Utf8Validate.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define ORVVL_CSV_INTERNAL __attribute__((visibility("hidden")))
#else
#define ORVVL_CSV_INTERNAL
#endif

namespace Orvane::Vistrel::Utility {

namespace {

// The output buffer; a record that does not fit in what is left of it
// hands the buffer on first, and a record larger than it grows it.
constexpr std::size_t kBufferSize = std::size_t{64} << 10;

// What the scan of a field found.
constexpr unsigned kSpecial = 1;   // a delimiter, quote, CR or LF
constexpr unsigned kNonAscii = 2;  // a byte of 0x80 or above
constexpr unsigned kQuote = 4;     // a quote

#if defined(__SSE2__)
// kSpecial, kNonAscii and kQuote of the bytes in `bytes`.
inline unsigned classifyBlock(__m128i bytes, __m128i delimiters, __m128i quotes) {
  const __m128i quote = _mm_cmpeq_epi8(bytes, quotes);
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiters), quote),
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
  return (_mm_movemask_epi8(special) != 0 ? kSpecial : 0U) | (_mm_movemask_epi8(bytes) != 0 ? kNonAscii : 0U) |
         (_mm_movemask_epi8(quote) != 0 ? kQuote : 0U);
}

#endif

#if defined(ORVVL_UTF8_AVX2)
#define ORVVL_CSV_AVX2 __attribute__((target("avx2")))

// The UTF-8 check of the vector validator, 16 bytes at a time and read from
// the field itself: the field is checked where it lies (the output was just
// written, and reading it back before the stores have gone through stalls),
// and nothing outside it is read. A last piece of fewer than 16 bytes is
// loaded as the field's last 16 bytes, or as the overlapping pieces of a
// short field, and its bytes moved into order with zeros behind them.

// Indices for _mm_shuffle_epi8: kSlide + t takes bytes t.. of a vector and
// zeros after its end.
alignas(16) constexpr std::uint8_t kSlide[32] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                                                 11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Non-zero bytes where `input` (after `before`) is no valid UTF-8.
ORVVL_CSV_AVX2 inline __m128i utf8Errors(__m128i input, __m128i before) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, before, 15);
  const __m128i firstHigh =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::utf8tables::kFirstHigh)),
                       _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
  const __m128i firstLow = _mm_shuffle_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::utf8tables::kFirstLow)), _mm_and_si128(prev1, nibble));
  const __m128i secondHigh =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::utf8tables::kSecondHigh)),
                       _mm_and_si128(_mm_srli_epi16(input, 4), nibble));
  const __m128i special = _mm_and_si128(_mm_and_si128(firstHigh, firstLow), secondHigh);
  // 0x80 where the byte must be the second or third continuation byte.
  const __m128i third =
      _mm_subs_epu8(_mm_alignr_epi8(input, before, 14), _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth =
      _mm_subs_epu8(_mm_alignr_epi8(input, before, 13), _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must, special);
}

// Non-zero when the last bytes of `input` begin a sequence that needs more.
ORVVL_CSV_AVX2 inline __m128i utf8Incomplete(__m128i input) {
  const __m128i most = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                     static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(input, most);
}

// Whether [p, p + size) is valid UTF-8.
ORVVL_CSV_AVX2 bool validUtf8Avx2(const char* p, std::size_t size) {
  __m128i last;  // the last piece of fewer than 16 bytes, in order, zeros behind it
  __m128i before = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  if (size >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      error = _mm_or_si128(error, utf8Errors(bytes, before));
      before = bytes;
    }
    if (i == size) {
      return _mm_testz_si128(_mm_or_si128(error, utf8Incomplete(before)), _mm_set1_epi8(-1)) != 0;
    }
    last = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSlide + (16 - (size - i)))));
  } else if (size >= 8) {
    // The bytes 0..7 and size-8..size-1; the second piece moved down to 8.
    const __m128i pieces = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size - 8)));
    const __m128i order = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSlide)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSlide + 24 - size)));
    last = _mm_shuffle_epi8(pieces, order);
  } else if (size >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + size - 4, 4);
    const __m128i pieces =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(low)), _mm_cvtsi32_si128(static_cast<int>(high)));
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::memcpy(&first, kSlide, 4);
    std::memcpy(&second, kSlide + 12 - size, 4);
    const __m128i order = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(first)), _mm_cvtsi32_si128(static_cast<int>(second))),
        _mm_set1_epi8(static_cast<char>(0x80)));
    last = _mm_shuffle_epi8(pieces, order);
  } else {
    std::uint32_t bytes = 0;
    for (std::size_t i = 0; i < size; ++i) {
      bytes |= std::uint32_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    last = _mm_cvtsi32_si128(static_cast<int>(bytes));
  }
  // `last` ends in zeros, which a cut sequence does not take as its end.
  error = _mm_or_si128(error, utf8Errors(last, before));
  return _mm_testz_si128(error, error) != 0;
}

#undef ORVVL_CSV_AVX2
#endif

bool validUtf8(std::string_view text) {
#if defined(ORVVL_UTF8_AVX2)
  if (detail::hasAvx2()) {
    return validUtf8Avx2(text.data(), text.size());
  }
#endif
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  return detail::fastValidUtf8Prefix(p, end) == end;
}

std::string wideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Going through the unsigned type keeps a negative wchar_t from being sign-extended on
    // platforms with a narrow one; on 32-bit ones it becomes a huge value that the range check
    // below rejects.
    auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    if (c >= 0xD800 && c <= 0xDBFF && sizeof(wchar_t) == 2 && i + 1 < wide.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10U) + (low - 0xDC00);
        ++i;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      throw std::invalid_argument("VLCSVWriter: a wide field holds an unpaired surrogate or no code point");
    }
    detail::appendUtf8(out, c);
  }
  return out;
}

}  // namespace

// The state's own functions stay out of the library's interface (a nested
// type of an exported class would otherwise be exported with it).
struct ORVVL_CSV_INTERNAL VLCSVWriter::State {
  State(std::ostream& stream, const VLCSVWriteOptions& writeOptions) : out(&stream), options(writeOptions) {
    for (unsigned c = 0x80; c < 256; ++c) {
      classes[c] = kNonAscii;
    }
    for (const char c : {options.dialect.delimiter, options.dialect.quote, '\r', '\n'}) {
      classes[static_cast<unsigned char>(c)] |= kSpecial;
    }
    classes[static_cast<unsigned char>(options.dialect.quote)] |= kQuote;
  }

  std::unique_ptr<std::ofstream> file;
  std::ostream* out;
  VLCSVWriteOptions options;
  // The output not yet handed on: pending[0, used). Kept at its size, so
  // that a record is written with plain copies into room made beforehand.
  std::string pending;
  std::size_t used = 0;
  bool first = true;
  unsigned char classes[256] = {};  // kSpecial and kNonAscii of each byte in this dialect

  // Writes pending[0, used) to the stream and moves the `partial` bytes
  // after it, the part of a record written so far, to the front, with at
  // least `room` bytes free behind them.
  void handOnKeeping(std::size_t partial, std::size_t room) {
    const std::size_t start = used;
    handOn();
    std::memmove(pending.data(), pending.data() + start, partial);
    if (pending.size() - partial < room) {
      pending.resize(partial + room);
    }
  }

  // Writes the buffered output to the stream.
  void handOn() {
    if (used != 0) {
      out->write(pending.data(), static_cast<std::streamsize>(used));
      used = 0;
      if (!*out) {
        throw std::ios_base::failure("VLCSVWriter: writing failed");
      }
    }
  }
};

// The dialect's delimiter and quote in every byte of a register, made once
// per record.
struct Specials {
#if defined(__SSE2__)
  Specials(char delimiter, char quote) : delimiters(_mm_set1_epi8(delimiter)), quotes(_mm_set1_epi8(quote)) {}
  __m128i delimiters;
  __m128i quotes;
#else
  Specials(char /*delimiter*/, char /*quote*/) {}
#endif
};

// Copies the field's bytes to `out` and classifies them on the way: the
// loads that copy a piece also compare it, so that the usual field, which
// needs neither quotes nor a closer look, is read once. With SSE2 16 bytes at
// a time (the last piece overlapping the one before it), a short field as two
// overlapping 8- or 4-byte pieces; under 4 bytes, and elsewhere, a byte at a
// time through the dialect's table. Writes exactly [out, out + size) and
// reads nothing outside the field.
inline unsigned copyAndClassify(char* out, const char* field, std::size_t size, const unsigned char (&table)[256],
                                const Specials& specials) {
  const auto* p = reinterpret_cast<const unsigned char*>(field);
#if defined(__SSE2__)
  if (size >= 4) {
    const __m128i delimiters = specials.delimiters;
    const __m128i quotes = specials.quotes;
    if (size < 8) {
      std::uint32_t low = 0;
      std::uint32_t high = 0;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + size - 4, 4);
      std::memcpy(out, &low, 4);
      std::memcpy(out + size - 4, &high, 4);
      return classifyBlock(
          _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(low)), _mm_cvtsi32_si128(static_cast<int>(high))),
          delimiters, quotes);
    }
    if (size <= 16) {
      const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size - 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size - 8), high);
      return classifyBlock(_mm_unpacklo_epi64(low, high), delimiters, quotes);
    }
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16));
    __m128i all = last;
    __m128i special = _mm_setzero_si128();
    __m128i quote = _mm_setzero_si128();
    const auto scan = [&](__m128i bytes) {
      all = _mm_or_si128(all, bytes);
      quote = _mm_or_si128(quote, _mm_cmpeq_epi8(bytes, quotes));
      special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiters),
                                                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
    };
    scan(last);
    for (std::size_t i = 0; i + 16 < size; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
      scan(bytes);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16), last);
    const bool quoteFound = _mm_movemask_epi8(quote) != 0;
    return (_mm_movemask_epi8(special) != 0 || quoteFound ? kSpecial : 0U) |
           (_mm_movemask_epi8(all) != 0 ? kNonAscii : 0U) | (quoteFound ? kQuote : 0U);
  }
#else
  static_cast<void>(specials);
#endif
  unsigned found = 0;
  for (std::size_t i = 0; i < size; ++i) {
    found |= table[p[i]];
    out[i] = static_cast<char>(p[i]);
  }
  return found;
}

// Copies [p, p + size) to `out` as copyAndClassify does, without the
// classification: in 16-, 8- or 4-byte pieces, the last overlapping the one
// before it (without SSE2 a field over 16 bytes in one memcpy).
inline void copyBytes(char* out, const char* p, std::size_t size) {
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16));
    for (std::size_t i = 0; i + 16 < size; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16), last);
    return;
  }
#else
  if (size > 16) {
    std::memcpy(out, p, size);
    return;
  }
#endif
  if (size >= 8) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + size - 8, 8);
    std::memcpy(out, &low, 8);
    std::memcpy(out + size - 8, &high, 8);
  } else if (size >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + size - 4, 4);
    std::memcpy(out, &low, 4);
    std::memcpy(out + size - 4, &high, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = p[i];
    }
  }
}

// Writes the field in quotes with its quotes doubled; returns the end. A
// field without a quote is one copy; otherwise each byte is written, with a
// quote behind it that the next byte overwrites unless the byte was a quote.
// Needs 2 * size + 2 bytes of room.
inline char* writeQuoted(char* out, std::string_view field, char quote, bool hasQuote) {
  *out++ = quote;
  if (!hasQuote) {
    copyBytes(out, field.data(), field.size());
    out += field.size();
  } else {
    for (const char c : field) {
      out[0] = c;
      out[1] = quote;
      out += c == quote ? 2 : 1;
    }
  }
  *out++ = quote;
  return out;
}

// Writes one record of `count` fields, fields[i] each convertible to a
// std::string_view. A template over the writer's state and the fields' type,
// so that a vector of strings is written without views made of it first.
// The record goes into the buffer behind what is already there and counts as
// written only at the end: a field that is not valid UTF-8 leaves nothing of
// its record behind.
template <typename WriterState, typename Field>
void writeRecordTo(WriterState& state, const Field* fields, std::size_t count) {
  const char delimiter = state.options.dialect.delimiter;
  const char quote = state.options.dialect.quote;
  const Specials specials(delimiter, quote);
  char* begin = state.pending.data();
  char* out = begin + state.used;
  char* limit = begin + state.pending.size();
  if (limit - out < 2) {
    state.handOnKeeping(0, 2);  // room for the line end of a record without fields
    begin = state.pending.data();
    out = begin;
    limit = begin + state.pending.size();
  }
  // The first field is quoted when it is the only field of its record and
  // empty, so that the record is no empty line, and in the first record of
  // the output when it begins with a byte-order mark, which would read as
  // the file's.
  unsigned force = 0;
  if (count != 0) {
    const std::string_view first(fields[0]);
    if ((count == 1 && first.empty()) || (state.first && first.substr(0, 3) == "\xEF\xBB\xBF")) {
      force = kSpecial;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view field(fields[i]);
    // The most the field can take (quoted, every byte a quote, a delimiter)
    // and the line end.
    const std::size_t room = 2 * field.size() + 5;
    if (static_cast<std::size_t>(limit - out) < room) {
      // Hand on the records before this one and move its written part to the
      // front; a record larger than the buffer grows it.
      const auto partial = static_cast<std::size_t>(out - (begin + state.used));
      state.handOnKeeping(partial, room);
      begin = state.pending.data();
      out = begin + partial;
      limit = begin + state.pending.size();
    }
    const unsigned found = copyAndClassify(out, field.data(), field.size(), state.classes, specials) | force;
    force = 0;
    if ((found & kNonAscii) != 0 && !validUtf8(field)) {
      throw std::invalid_argument("VLCSVWriter: a field is not valid UTF-8");
    }
    out = (found & kSpecial) != 0 ? writeQuoted(out, field, quote, (found & kQuote) != 0) : out + field.size();
    *out++ = delimiter;
  }
  if (count != 0) {
    --out;  // no delimiter after the last field
  }
  if (state.options.lineEnd == VLCSVLineEnd::CrLf) {
    *out++ = '\r';
  }
  *out++ = '\n';
  state.used = static_cast<std::size_t>(out - begin);
  state.first = false;
}

VLCSVWriter::VLCSVWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {
  const VLCSVDialect& dialect = m_state->options.dialect;
  if (!detail::validDialect(dialect.delimiter, dialect.quote)) {
    throw std::invalid_argument(
        "VLCSVWriter: the delimiter and the quote must be distinct ASCII characters, not CR or LF");
  }
  m_state->pending.resize(kBufferSize);
  if (m_state->options.byteOrderMark) {
    std::memcpy(m_state->pending.data(), "\xEF\xBB\xBF", 3);
    m_state->used = 3;
  }
}

VLCSVWriter VLCSVWriter::openFile(const std::filesystem::path& path, const VLCSVWriteOptions& options) {
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!file->is_open()) {
    // An error code of 0 would read as success in the exception, so EACCES stands in when errno
    // was not set.
    const int error = errno != 0 ? errno : EACCES;
    throw std::filesystem::filesystem_error("VLCSVWriter: cannot create", path,
                                            std::error_code(error, std::generic_category()));
  }
  auto state = std::make_unique<State>(*file, options);
  state->file = std::move(file);
  return VLCSVWriter(std::move(state));
}

VLCSVWriter VLCSVWriter::toStream(std::ostream& out, const VLCSVWriteOptions& options) {
  return VLCSVWriter(std::make_unique<State>(out, options));
}

VLCSVWriter::VLCSVWriter(VLCSVWriter&& other) noexcept = default;

// The writer being replaced hands on its output first, as its destructor
// would; only then may its state go.
VLCSVWriter& VLCSVWriter::operator=(VLCSVWriter&& other) noexcept {
  if (this != &other) {
    flushQuietly();
    m_state = std::move(other.m_state);
  }
  return *this;
}

VLCSVWriter::~VLCSVWriter() { flushQuietly(); }

void VLCSVWriter::flushQuietly() noexcept {
  if (!m_state) {
    return;
  }
  try {
    flush();
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): documented: flush() reports it
  }
}

void VLCSVWriter::writeRecord(const std::vector<std::string_view>& fields) {
  writeFields(fields.data(), fields.size());
}

void VLCSVWriter::writeRecord(std::initializer_list<std::string_view> fields) {
  writeFields(fields.begin(), fields.size());
}

void VLCSVWriter::writeRecord(const std::vector<std::string>& fields) {
  if (!m_state) {
    throw std::logic_error("VLCSVWriter: the writer was moved from");
  }
  writeRecordTo(*m_state, fields.data(), fields.size());
}

void VLCSVWriter::writeFields(const std::string_view* fields, std::size_t count) {
  if (!m_state) {
    throw std::logic_error("VLCSVWriter: the writer was moved from");
  }
  writeRecordTo(*m_state, fields, count);
}

void VLCSVWriter::writeRecord(const std::vector<std::wstring>& fields) {
  std::vector<std::string> narrow;
  narrow.reserve(fields.size());
  for (const std::wstring& field : fields) {
    // Every field is converted before the record is written, so an invalid one throws while the
    // buffer is still unchanged.
    narrow.push_back(wideToUtf8(field));
  }
  writeRecord(narrow);
}

void VLCSVWriter::flush() {
  if (!m_state) {
    throw std::logic_error("VLCSVWriter: the writer was moved from");
  }
  State& state = *m_state;
  state.handOn();
  state.out->flush();
  if (!*state.out) {
    throw std::ios_base::failure("VLCSVWriter: writing failed");
  }
}

}  // namespace Orvane::Vistrel::Utility
