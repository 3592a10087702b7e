#include "Text/detail/CSVDecoder.h"

#include "Text/detail/Utf8.h"
#include "Text/detail/Utf8Validate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Orvane::Vistrel::Utility::detail {

namespace {

// Without a byte-order mark or a given encoding, the first bytes looked at
// for the NUL pattern of UTF-16.
constexpr std::size_t kSniffBytes = 64;

// Code page 1252 at 0x80 to 0x9F; its five undefined bytes stay the control
// characters of their value.
constexpr char16_t kWindows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string hexByte(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// The bytes of the invalid sequence at an unpaired surrogate: its unit, and
// with a high surrogate also the last byte of the input where that byte cuts
// off the low one, as Python and the WHATWG decoder read it.
std::size_t unpairedLength(unsigned unit, std::size_t remaining, bool last) {
  return last && unit <= 0xDBFF && remaining == 3 ? 3 : 2;
}

}  // namespace

CSVDecoder::CSVDecoder(std::unique_ptr<CSVByteSource> source, std::size_t bufferSize, VLCSVInvalidText invalidText,
                       std::optional<VLCSVEncoding> encoding)
    : m_source(std::move(source)),
      m_readSize(bufferSize),
      // Room for the bytes carried from the last read (at most one read and a
      // cut sequence, or the first bytes read to look for the NUL pattern)
      // and one read.
      m_buffer(new char[2 * bufferSize + (bufferSize < kSniffBytes ? kSniffBytes + 8 : 8)]),
      m_replace(invalidText == VLCSVInvalidText::Replace),
      m_encoding(encoding.value_or(VLCSVEncoding::Utf8)),
      m_encodingGiven(encoding.has_value()) {}

bool CSVDecoder::refill() {
  m_data = nullptr;
  m_size = 0;
  m_out.clear();
  m_origins.clear();
  m_mapped = false;
  while (m_size == 0 && !m_finished && !m_invalid) {
    if (!m_headerChecked) {
      readHead();
    } else if (m_encoding == VLCSVEncoding::Utf8) {
      fillUtf8();
    } else {
      fillConverted();
    }
  }
  return m_size != 0;
}

// Reads until the byte-order mark is known (and, without one or a given
// encoding, until the NUL pattern of UTF-16 can be seen); what follows it is
// carried.
void CSVDecoder::readHead() {
  const std::size_t wanted = m_encodingGiven ? 3 : kSniffBytes;
  // After a short read (a terminal or a pipe may give more after one), only
  // the bytes still wanted: the head is carried into the buffer beside a
  // whole read, which has room for the larger of one read and kSniffBytes.
  const std::size_t ask = m_head.empty() ? m_readSize : std::min(m_readSize, wanted - m_head.size());
  const std::size_t got = m_source->read(m_buffer.get(), ask);
  m_rawOffset += got;
  m_head.append(m_buffer.get(), got);
  if (m_head.size() < wanted && got != 0) {
    return;
  }
  m_headerChecked = true;
  const auto* head = reinterpret_cast<const unsigned char*>(m_head.data());
  const bool utf8Mark = m_head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
  const bool littleMark = m_head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE;
  const bool bigMark = m_head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFF;
  std::size_t skip = 0;
  if (m_encodingGiven) {
    // A mark of the given encoding is no text; other encodings have none.
    if ((m_encoding == VLCSVEncoding::Utf8 && utf8Mark) ||
        (m_encoding == VLCSVEncoding::Utf16LittleEndian && littleMark) ||
        (m_encoding == VLCSVEncoding::Utf16BigEndian && bigMark)) {
      skip = m_encoding == VLCSVEncoding::Utf8 ? 3 : 2;
    }
  } else if (utf8Mark) {
    skip = 3;
  } else if (littleMark) {
    m_encoding = VLCSVEncoding::Utf16LittleEndian;
    skip = 2;
  } else if (bigMark) {
    m_encoding = VLCSVEncoding::Utf16BigEndian;
    skip = 2;
  } else {
    // The first kSniffBytes only, however many the first read gave: the
    // answer does not depend on the buffer size.
    sniffUtf16(head, std::min(m_head.size(), kSniffBytes));
  }
  m_carry = m_head.substr(skip);
  m_carryOrigin = skip;
  m_head = std::string();
}

// NUL bytes in (nearly) every odd or every even position of the first bytes
// are UTF-16 text of mostly Latin characters without its byte-order mark.
void CSVDecoder::sniffUtf16(const unsigned char* head, std::size_t size) {
  const std::size_t pairs = size / 2;
  std::size_t evenNuls = 0;
  std::size_t oddNuls = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    evenNuls += head[2 * i] == 0 ? 1 : 0;
    oddNuls += head[2 * i + 1] == 0 ? 1 : 0;
  }
  if (pairs < 2) {
    return;
  }
  const bool little = evenNuls == 0 && 4 * oddNuls >= 3 * pairs;
  const bool big = oddNuls == 0 && 4 * evenNuls >= 3 * pairs;
  if (!little && !big) {
    return;
  }
  m_invalid = true;
  m_invalidDescription = std::string(VLCSVError::message(VLCSVError::Kind::InvalidEncoding)) +
                         ": NUL bytes in every other position, as in UTF-16 " + (little ? "little" : "big") +
                         " endian without a byte-order mark; read it with that encoding";
}

void CSVDecoder::setView(const char* data, std::size_t size, std::uint64_t origin, std::uint64_t endOrigin) {
  m_data = data;
  m_size = size;
  m_outOrigin = origin;
  m_endOrigin = endOrigin;
}

// Reads after the carried bytes and hands out the valid UTF-8 in place.
void CSVDecoder::fillUtf8() {
  const std::size_t carried = m_carry.size();
  const std::uint64_t origin = carried != 0 ? m_carryOrigin : m_rawOffset;
  if (carried != 0) {
    std::memcpy(m_buffer.get(), m_carry.data(), carried);
    m_carry.clear();
  }
  const std::size_t got = m_source->read(m_buffer.get() + carried, m_readSize);
  m_rawOffset += got;
  const bool last = got == 0;
  m_finished = last;
  const std::size_t size = carried + got;
  if (size == 0) {
    return;
  }
  const auto* begin = reinterpret_cast<const unsigned char*>(m_buffer.get());
  const unsigned char* const end = begin + size;
  const unsigned char* const p = detail::fastValidUtf8Prefix(begin, end);
  const Utf8Step step = p == end ? Utf8Step{Utf8Status::Valid, 0, 0} : detail::decodeUtf8(p, end);
  const auto valid = static_cast<std::size_t>(p - begin);
  if (p == end) {
    setView(m_buffer.get(), size, origin, origin + size);
  } else if (step.status == Utf8Status::Truncated && !last) {
    m_carry.assign(reinterpret_cast<const char*>(p), size - valid);
    m_carryOrigin = origin + valid;
    setView(m_buffer.get(), valid, origin, origin + valid);
  } else if (!m_replace) {
    m_invalid = true;
    // A sequence cut off by the end of the input (a truncated file) is said
    // as such; a Latin-1 file may end in such a byte too.
    m_invalidDescription = std::string(VLCSVError::message(VLCSVError::Kind::InvalidEncoding)) +
                           (step.status == Utf8Status::Truncated
                                ? ": the input ends inside the UTF-8 sequence that byte " + hexByte(*p, 2) + " begins"
                                : ": byte " + hexByte(*p, 2) + " is not UTF-8") +
                           "; a Latin-1 or Windows-1252 file reads with that encoding";
    setView(m_buffer.get(), valid, origin, origin + valid);
  } else {
    decodeUtf8(begin, size, origin, last);
    setView(m_out.data(), m_out.size(), m_outOrigin, m_endOrigin);
  }
}

// UTF-16: reads and converts, joined with the carried bytes.
void CSVDecoder::fillConverted() {
  std::string joined = std::move(m_carry);
  m_carry.clear();
  const std::uint64_t origin = joined.empty() ? m_rawOffset : m_carryOrigin;
  const std::size_t got = m_source->read(m_buffer.get(), m_readSize);
  m_rawOffset += got;
  m_finished = got == 0;
  joined.append(m_buffer.get(), got);
  const auto* bytes = reinterpret_cast<const unsigned char*>(joined.data());
  if (m_encoding == VLCSVEncoding::Latin1 || m_encoding == VLCSVEncoding::Windows1252) {
    decodeSingleByte(bytes, joined.size(), origin);
  } else {
    decodeUtf16(bytes, joined.size(), origin, m_finished);
  }
  setView(m_out.data(), m_out.size(), m_outOrigin, m_endOrigin);
}

// Latin-1 and Windows-1252: ASCII in runs, every other byte one code point.
void CSVDecoder::decodeSingleByte(const unsigned char* p, std::size_t size, std::uint64_t origin) {
  const bool windows = m_encoding == VLCSVEncoding::Windows1252;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run = asciiPrefix(p + i, p + size);
    append(p + i, run, origin + i);
    i += run;
    if (i == size) {
      break;
    }
    const unsigned byte = p[i];
    const char32_t codePoint = windows && byte < 0xA0 ? char32_t{kWindows1252[byte - 0x80]} : char32_t{byte};
    appendCodePoint(codePoint, origin + i, origin + i + 1);
    ++i;
  }
}

void CSVDecoder::append(const unsigned char* p, std::size_t size, std::uint64_t origin) {
  if (size == 0) {
    return;
  }
  if (m_out.empty()) {
    m_outOrigin = origin;
  } else if (!m_mapped && m_outOrigin + m_out.size() != origin) {
    startMapping();
  }
  m_out.append(reinterpret_cast<const char*>(p), size);
  if (m_mapped) {
    for (std::size_t i = 0; i < size; ++i) {
      m_origins.push_back(origin + i);
    }
  }
  m_endOrigin = origin + size;
}

// One code point written as UTF-8 for the input bytes at `origin`.
void CSVDecoder::appendCodePoint(char32_t codePoint, std::uint64_t origin, std::uint64_t endOrigin) {
  if (!m_mapped) {
    if (m_out.empty()) {
      m_outOrigin = origin;
    }
    startMapping();
  }
  const std::size_t before = m_out.size();
  detail::appendUtf8(m_out, codePoint);
  m_origins.insert(m_origins.end(), m_out.size() - before, origin);
  m_endOrigin = endOrigin;
}

void CSVDecoder::startMapping() {
  if (m_mapped) {
    return;
  }
  m_mapped = true;
  m_origins.resize(m_out.size());
  for (std::size_t i = 0; i < m_out.size(); ++i) {
    m_origins[i] = m_outOrigin + i;
  }
}

// Returns false when decoding must stop at invalid text at `origin`.
bool CSVDecoder::invalidText(std::uint64_t origin, std::uint64_t endOrigin) {
  if (!m_replace) {
    m_invalid = true;
    if (m_out.empty()) {
      m_outOrigin = origin;
    }
    m_endOrigin = origin;
    return false;
  }
  appendCodePoint(kReplacementCharacter, origin, endOrigin);
  return true;
}

// UTF-8 with replacements, into m_out.
void CSVDecoder::decodeUtf8(const unsigned char* p, std::size_t size, std::uint64_t origin, bool last) {
  const unsigned char* const begin = p;
  const unsigned char* const end = p + size;
  const unsigned char* run = p;
  while (p != end) {
    p += detail::asciiPrefix(p, end);
    if (p == end) {
      break;
    }
    const Utf8Step step = detail::decodeUtf8(p, end);
    if (step.status == Utf8Status::Valid) {
      p += step.length;
      continue;
    }
    append(run, static_cast<std::size_t>(p - run), origin + static_cast<std::uint64_t>(run - begin));
    const std::uint64_t at = origin + static_cast<std::uint64_t>(p - begin);
    if (step.status == Utf8Status::Truncated && !last) {
      m_carry.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
      m_carryOrigin = at;
      return;
    }
    if (!invalidText(at, at + step.length)) {
      return;
    }
    p += step.length;
    run = p;
  }
  append(run, static_cast<std::size_t>(p - run), origin + static_cast<std::uint64_t>(run - begin));
}

unsigned CSVDecoder::unit16(const unsigned char* p) const {
  return m_encoding == VLCSVEncoding::Utf16LittleEndian ? p[0] | (p[1] << 8U) : (p[0] << 8U) | p[1];
}

void CSVDecoder::decodeUtf16(const unsigned char* p, std::size_t size, std::uint64_t origin, bool last) {
  std::size_t i = 0;
  while (i < size) {
    const std::uint64_t at = origin + i;
    if (size - i < 2) {
      if (!last) {
        m_carry.assign(reinterpret_cast<const char*>(p + i), size - i);
        m_carryOrigin = at;
        return;
      }
      describeInvalid("invalid UTF-16: the input ends inside a code unit");
      invalidText(at, at + 1);
      return;
    }
    const unsigned unit = unit16(p + i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      appendCodePoint(unit, at, at + 2);
      i += 2;
      continue;
    }
    if (unit <= 0xDBFF) {
      if (size - i < 4 && !last) {
        m_carry.assign(reinterpret_cast<const char*>(p + i), size - i);
        m_carryOrigin = at;
        return;
      }
      if (size - i >= 4) {
        const unsigned low = unit16(p + i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          appendCodePoint(0x10000 + ((unit - 0xD800) << 10U) + (low - 0xDC00), at, at + 4);
          i += 4;
          continue;
        }
      }
    }
    describeInvalid("invalid UTF-16: unpaired surrogate " + hexByte(unit, 4));
    const std::size_t length = unpairedLength(unit, size - i, last);
    if (!invalidText(at, at + length)) {
      return;
    }
    i += length;
  }
}

void CSVDecoder::describeInvalid(const std::string& what) {
  if (!m_replace) {
    m_invalidDescription = std::string(VLCSVError::message(VLCSVError::Kind::InvalidEncoding)) + ": " + what;
  }
}

}  // namespace Orvane::Vistrel::Utility::detail
