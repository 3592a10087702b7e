#include <Utility/VLCSVReader.h>

#include "Text/detail/CSVScan.h"
#include "Text/detail/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__GNUC__) && !defined(_WIN32)
#define ORVVL_CSV_INTERNAL __attribute__((visibility("hidden")))
#else
#define ORVVL_CSV_INTERNAL
#endif

namespace Orvane::Vistrel::Utility {

namespace {

using detail::Utf8Status;

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

// Where the bytes come from.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;
  // Up to `size` bytes into `to`; 0 at the end.
  virtual std::size_t read(char* to, std::size_t size) = 0;
};

class StreamSource final : public Source {
 public:
  explicit StreamSource(std::istream& in) : m_in(in) {}
  // A read stops short only at the end of the input or at a failure, so a
  // short read without eof() is a failure: a stream that failed before the
  // reading (a file stream that did not open) must not read as empty. A
  // stream that throws on failbit throws at its end too; that is no error.
  std::size_t read(char* to, std::size_t size) override {
    try {
      m_in.read(to, static_cast<std::streamsize>(size));
    } catch (const std::ios_base::failure&) {
      if (m_in.bad() || !m_in.eof()) {
        throw;
      }
    }
    const auto got = static_cast<std::size_t>(m_in.gcount());
    if (m_in.bad() || (got < size && !m_in.eof())) {
      throw std::ios_base::failure("VLCSVReader: reading the stream failed");
    }
    return got;
  }

 private:
  std::istream& m_in;
};

class FileSource final : public Source {
 public:
  explicit FileSource(const std::filesystem::path& path) : m_file(path, std::ios::binary) {
    if (!m_file.is_open()) {
      const int error = errno != 0 ? errno : ENOENT;
      throw std::filesystem::filesystem_error("VLCSVReader: cannot open", path,
                                              std::error_code(error, std::generic_category()));
    }
  }
  std::size_t read(char* to, std::size_t size) override {
    const std::streamsize got = m_file.rdbuf()->sgetn(to, static_cast<std::streamsize>(size));
    if (got < 0) {
      throw std::ios_base::failure("VLCSVReader: reading the file failed");
    }
    return static_cast<std::size_t>(got);
  }

 private:
  std::ifstream m_file;
};

class BytesSource final : public Source {
 public:
  BytesSource(const char* data, std::size_t size) : m_data(data), m_left(size) {}
  std::size_t read(char* to, std::size_t size) override {
    const std::size_t count = std::min(size, m_left);
    if (count != 0) {
      std::memcpy(to, m_data, count);
    }
    m_data += count;
    m_left -= count;
    return count;
  }

 private:
  const char* m_data;
  std::size_t m_left;
};

// Turns the input into valid UTF-8, one buffer at a time, and knows the
// input offset of every byte it hands out. Valid UTF-8 is read into the
// buffer and handed out in place; UTF-16 and text with replacements are
// converted into a second buffer.
class Decoder {
 public:
  Decoder(std::unique_ptr<Source> source, std::size_t bufferSize, VLCSVInvalidText invalidText)
      : m_source(std::move(source)),
        m_readSize(bufferSize),
        // Room for the bytes carried from the last read (at most one read
        // and a cut sequence) and one read.
        m_buffer(new char[2 * bufferSize + 8]),
        m_replace(invalidText == VLCSVInvalidText::Replace) {}

  // Replaces the buffer by the next one; false at the end of the input (or at
  // invalid text, see invalid()).
  bool refill() {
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

  [[nodiscard]] const char* data() const noexcept { return m_data; }
  [[nodiscard]] std::size_t size() const noexcept { return m_size; }
  // The input offset of byte `index` of the buffer; `size()` gives the
  // offset after the last byte, or of the invalid byte that stopped decoding.
  [[nodiscard]] std::uint64_t originOf(std::size_t index) const noexcept {
    if (index >= m_size) {
      return m_endOrigin;
    }
    return m_mapped ? m_origins[index] : m_outOrigin + index;
  }
  // Decoding stopped at invalid text (VLCSVInvalidText::Error).
  [[nodiscard]] bool invalid() const noexcept { return m_invalid; }
  [[nodiscard]] VLCSVEncoding encoding() const noexcept { return m_encoding; }

 private:
  // Reads until the byte-order mark is known; what follows it is carried.
  void readHead() {
    const std::size_t got = m_source->read(m_buffer.get(), m_readSize);
    m_rawOffset += got;
    m_head.append(m_buffer.get(), got);
    if (m_head.size() < 3 && got != 0) {
      return;
    }
    m_headerChecked = true;
    const auto* head = reinterpret_cast<const unsigned char*>(m_head.data());
    std::size_t skip = 0;
    if (m_head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      skip = 3;
    } else if (m_head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
      m_encoding = VLCSVEncoding::Utf16LittleEndian;
      skip = 2;
    } else if (m_head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
      m_encoding = VLCSVEncoding::Utf16BigEndian;
      skip = 2;
    }
    m_carry = m_head.substr(skip);
    m_carryOrigin = skip;
    m_head = std::string();
  }

  void setView(const char* data, std::size_t size, std::uint64_t origin, std::uint64_t endOrigin) {
    m_data = data;
    m_size = size;
    m_outOrigin = origin;
    m_endOrigin = endOrigin;
  }

  // Reads after the carried bytes and hands out the valid UTF-8 in place.
  void fillUtf8() {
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
    const unsigned char* const p = detail::validUtf8Prefix(begin, end);
    const detail::Utf8Step step = p == end ? detail::Utf8Step{Utf8Status::Valid, 0, 0} : detail::decodeUtf8(p, end);
    const auto valid = static_cast<std::size_t>(p - begin);
    if (p == end) {
      setView(m_buffer.get(), size, origin, origin + size);
    } else if (step.status == Utf8Status::Truncated && !last) {
      m_carry.assign(reinterpret_cast<const char*>(p), size - valid);
      m_carryOrigin = origin + valid;
      setView(m_buffer.get(), valid, origin, origin + valid);
    } else if (!m_replace) {
      m_invalid = true;
      setView(m_buffer.get(), valid, origin, origin + valid);
    } else {
      decodeUtf8(begin, size, origin, last);
      setView(m_out.data(), m_out.size(), m_outOrigin, m_endOrigin);
    }
  }

  // UTF-16: reads and converts, joined with the carried bytes.
  void fillConverted() {
    std::string joined = std::move(m_carry);
    m_carry.clear();
    const std::uint64_t origin = joined.empty() ? m_rawOffset : m_carryOrigin;
    const std::size_t got = m_source->read(m_buffer.get(), m_readSize);
    m_rawOffset += got;
    m_finished = got == 0;
    joined.append(m_buffer.get(), got);
    decodeUtf16(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), origin, m_finished);
    setView(m_out.data(), m_out.size(), m_outOrigin, m_endOrigin);
  }

  void append(const unsigned char* p, std::size_t size, std::uint64_t origin) {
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
  void appendCodePoint(char32_t codePoint, std::uint64_t origin, std::uint64_t endOrigin) {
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

  void startMapping() {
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
  bool invalidText(std::uint64_t origin, std::uint64_t endOrigin) {
    if (!m_replace) {
      m_invalid = true;
      if (m_out.empty()) {
        m_outOrigin = origin;
      }
      m_endOrigin = origin;
      return false;
    }
    appendCodePoint(detail::kReplacementCharacter, origin, endOrigin);
    return true;
  }

  // UTF-8 with replacements, into m_out.
  void decodeUtf8(const unsigned char* p, std::size_t size, std::uint64_t origin, bool last) {
    const unsigned char* const begin = p;
    const unsigned char* const end = p + size;
    const unsigned char* run = p;
    while (p != end) {
      p += detail::asciiPrefix(p, end);
      if (p == end) {
        break;
      }
      const detail::Utf8Step step = detail::decodeUtf8(p, end);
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

  [[nodiscard]] unsigned unit16(const unsigned char* p) const {
    return m_encoding == VLCSVEncoding::Utf16LittleEndian ? p[0] | (p[1] << 8U) : (p[0] << 8U) | p[1];
  }

  void decodeUtf16(const unsigned char* p, std::size_t size, std::uint64_t origin, bool last) {
    std::size_t i = 0;
    while (i < size) {
      const std::uint64_t at = origin + i;
      if (size - i < 2) {
        if (!last) {
          m_carry.assign(reinterpret_cast<const char*>(p + i), size - i);
          m_carryOrigin = at;
          return;
        }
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
      if (!invalidText(at, at + 2)) {
        return;
      }
      i += 2;
    }
  }

  std::unique_ptr<Source> m_source;
  std::size_t m_readSize;
  std::unique_ptr<char[]> m_buffer;
  bool m_replace;
  VLCSVEncoding m_encoding = VLCSVEncoding::Utf8;
  bool m_headerChecked = false;
  std::string m_head;  // the first bytes, until the byte-order mark is known
  bool m_finished = false;
  bool m_invalid = false;
  std::uint64_t m_rawOffset = 0;
  // The bytes after the last complete sequence of a read, and their offset.
  std::string m_carry;
  std::uint64_t m_carryOrigin = 0;
  // What is handed out: m_buffer in place or m_out. Its offsets are
  // m_outOrigin + index until a byte does not follow the one before it in
  // the input; then m_origins holds them all.
  const char* m_data = nullptr;
  std::size_t m_size = 0;
  std::string m_out;
  std::uint64_t m_outOrigin = 0;
  bool m_mapped = false;
  std::vector<std::uint64_t> m_origins;
  std::uint64_t m_endOrigin = 0;
};

void checkOptions(const VLCSVReadOptions& options) {
  if (!detail::validDialect(options.dialect.delimiter, options.dialect.quote)) {
    throw std::invalid_argument(
        "VLCSVReader: the delimiter and the quote must be distinct ASCII characters, not CR or LF");
  }
  if (options.bufferSize == 0) {
    throw std::invalid_argument("VLCSVReader: the buffer size must be at least 1");
  }
  // The decoder allocates twice the buffer size and a little more.
  if (options.bufferSize > (std::numeric_limits<std::size_t>::max() - 8) / 2) {
    throw std::invalid_argument("VLCSVReader: the buffer size is too large");
  }
}

}  // namespace

VLCSVError::VLCSVError(Kind kind, const VLCSVPosition& position)
    : std::runtime_error("line " + std::to_string(position.line) + ", column " + std::to_string(position.column) +
                         " (byte " + std::to_string(position.byteOffset) + "): " + message(kind)),
      m_kind(kind),
      m_position(position) {}

const char* VLCSVError::message(Kind kind) noexcept {
  switch (kind) {
    case Kind::QuoteInUnquotedField:
      return "quote inside an unquoted field";
    case Kind::TextAfterClosingQuote:
      return "text after a closing quote";
    case Kind::UnclosedQuote:
      return "quoted field not closed at the end of the input";
    case Kind::InvalidEncoding:
      break;
  }
  return "invalid text encoding";
}

// The reading: a state machine over the decoded bytes that keeps its state
// across buffers, so a field may straddle any number of them. The bytes of a
// record go to its text in runs: a run is the stretch of the buffer from
// runStart to the current place, copied at once when a byte that is no field
// content (a quote, a line break, a dropped character) or the end of the
// buffer interrupts it. Delimiters stay in the text between the fields.
// The state's own functions stay out of the library's interface (a nested
// type of an exported class would otherwise be exported with it).
struct ORVVL_CSV_INTERNAL VLCSVReader::State {
 public:
  State(std::unique_ptr<Source> source, const VLCSVReadOptions& readOptions)
      : options(readOptions),
        decoder(std::move(source), readOptions.bufferSize, readOptions.invalidText),
        scanner(readOptions.dialect.delimiter, readOptions.dialect.quote) {}

  bool next(VLCSVRecord& record);
  void stop() noexcept { finished = true; }

  [[nodiscard]] bool hasHeader() const noexcept { return options.header; }
  [[nodiscard]] std::vector<std::string>& columns() noexcept { return *header; }
  // Shared with the records, which may outlive the reader.
  [[nodiscard]] const std::shared_ptr<const std::vector<std::string>>& sharedColumns() const noexcept {
    return sharedHeader;
  }
  [[nodiscard]] VLCSVEncoding encoding() const noexcept { return decoder.encoding(); }
  [[nodiscard]] std::uint64_t repairs() const noexcept { return repairCount; }
  [[nodiscard]] VLCSVPosition firstRepair() const noexcept { return firstRepairAt; }

 private:
  VLCSVReadOptions options;
  Decoder decoder;
  detail::CSVScanner scanner;
  std::shared_ptr<std::vector<std::string>> header = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<const std::vector<std::string>> sharedHeader = header;
  std::uint64_t repairCount = 0;
  VLCSVPosition firstRepairAt;

  bool refill();
  bool finish(VLCSVRecord& record);
  VLCSVPosition positionAt(std::uint64_t absolute) const;
  void noteLineBreak(std::size_t index, char c);
  void noteQuotePosition();
  void repair(const VLCSVPosition& at);
  void repairAt(std::size_t index) {
    if (!fieldRepaired) {
      repair(positionAt(base + index));
    }
  }
  [[noreturn]] void fail(VLCSVError::Kind kind, const VLCSVPosition& at) {
    finished = true;
    throw VLCSVError(kind, at);
  }
  // Where buffer byte `index` lands in the record's text.
  [[nodiscard]] std::size_t textAt(const VLCSVRecord& record, std::size_t index) const {
    return record.m_text.size() + (index - runStart);
  }
  void flush(VLCSVRecord& record, std::size_t upTo) {
    record.m_text.append(buffer + runStart, upTo - runStart);
    runStart = upTo;
  }
  // Leaves the byte at `index` out of the text.
  void skipByte(VLCSVRecord& record, std::size_t index) {
    flush(record, index);
    runStart = index + 1;
  }
  // Ends the field at the delimiter or line break at `index`.
  void endField(VLCSVRecord& record, std::size_t index) {
    const std::size_t end = textAt(record, index);
    record.m_bounds.push_back(fieldBegin);
    record.m_bounds.push_back(end);
    fieldBegin = end + 1;
    quoteClosed = false;
    fieldRepaired = false;
  }
  // The quote at `index` opens a section; the field loses what it held.
  void openQuote(VLCSVRecord& record, std::size_t index) {
    skipByte(record, index);
    record.m_text.resize(fieldBegin);
    inQuotes = true;
    quoteAt = base + index;
    quotePositionKnown = false;
  }
  void readQuoted(VLCSVRecord& record);
  bool readOutside(VLCSVRecord& record);
  void endRecord(VLCSVRecord& record, char c);
  void misplacedOrOpeningQuote(VLCSVRecord& record, char c);

  // The buffer and the place in it; `base` counts the decoded bytes before it.
  const char* buffer = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  std::size_t runStart = 0;
  std::uint64_t base = 0;
  bool finished = false;

  // Positions: the current line, where it starts (a decoded offset), the
  // characters of it before the buffer, and the end of the last CR.
  std::uint64_t line = 1;
  std::uint64_t lineStart = 0;
  std::uint64_t columnBase = 0;
  std::uint64_t lastCrEnd = ~std::uint64_t{0};

  // The field being read; fieldBegin is where it starts in the record's text.
  bool inQuotes = false;
  bool quoteClosed = false;
  bool pendingQuote = false;  // a quote inside a section ended the buffer
  bool swallowLineFeed = false;
  bool recordBegun = false;
  bool lastWasDelimiter = false;
  bool fieldRepaired = false;
  std::size_t fieldBegin = 0;
  std::uint64_t quoteAt = 0;
  bool quotePositionKnown = false;
  VLCSVPosition quotePosition;
};

VLCSVPosition VLCSVReader::State::positionAt(std::uint64_t absolute) const {
  std::uint64_t column = 0;
  if (lineStart >= base) {
    const auto from = static_cast<std::size_t>(lineStart - base);
    column = detail::countCharacters(buffer + from, static_cast<std::size_t>(absolute - lineStart));
  } else {
    column = columnBase + detail::countCharacters(buffer, static_cast<std::size_t>(absolute - base));
  }
  return {line, column + 1, decoder.originOf(static_cast<std::size_t>(absolute - base))};
}

void VLCSVReader::State::noteQuotePosition() {
  if (inQuotes && !quotePositionKnown) {
    quotePosition = positionAt(quoteAt);
    quotePositionKnown = true;
  }
}

void VLCSVReader::State::noteLineBreak(std::size_t index, char c) {
  noteQuotePosition();
  const std::uint64_t at = base + index;
  if (c == kLineFeed && at == lastCrEnd) {
    lineStart = at + 1;
    return;
  }
  ++line;
  lineStart = at + 1;
  if (c == kCarriageReturn) {
    lastCrEnd = at + 1;
  }
}

void VLCSVReader::State::repair(const VLCSVPosition& at) {
  fieldRepaired = true;
  if (repairCount++ == 0) {
    firstRepairAt = at;
  }
}

bool VLCSVReader::State::refill() {
  noteQuotePosition();  // before the buffer goes
  if (lineStart >= base) {
    const auto from = static_cast<std::size_t>(lineStart - base);
    columnBase = detail::countCharacters(buffer + from, size - from);
  } else {
    columnBase += detail::countCharacters(buffer, size);
  }
  base += size;
  scanner.reset();
  const bool more = decoder.refill();
  buffer = decoder.data();
  size = decoder.size();
  pos = 0;
  runStart = 0;
  return more;
}

bool VLCSVReader::State::finish(VLCSVRecord& record) {
  finished = true;
  if (decoder.invalid()) {
    throw VLCSVError(VLCSVError::Kind::InvalidEncoding, positionAt(base + size));
  }
  if (pendingQuote) {
    pendingQuote = false;
    inQuotes = false;
  }
  if (inQuotes) {
    noteQuotePosition();
    if (options.mode == VLCSVMode::Strict) {
      fail(VLCSVError::Kind::UnclosedQuote, quotePosition);
    }
    if (!fieldRepaired) {
      repair(quotePosition);
    }
  }
  const std::size_t end = record.m_text.size();
  if (options.dialect.recordEnds == VLCSVRecordEnds::Standard) {
    if (!recordBegun) {
      return false;
    }
    record.m_bounds.push_back(fieldBegin);
    record.m_bounds.push_back(end);
    return true;
  }
  if ((lastWasDelimiter && !inQuotes) || end > fieldBegin) {
    record.m_bounds.push_back(fieldBegin);
    record.m_bounds.push_back(end);
  }
  return !record.m_bounds.empty();
}

// Inside a quoted section, up to the next quote or line break.
void VLCSVReader::State::readQuoted(VLCSVRecord& record) {
  const char quote = options.dialect.quote;
  lastWasDelimiter = false;
  if (pendingQuote) {
    pendingQuote = false;
    if (buffer[pos] == quote) {
      ++pos;  // the second of a doubled quote is content
    } else {
      inQuotes = false;
      quoteClosed = true;
    }
    return;
  }
  if (!quoteClosed) {
    pos = scanner.findInQuotes(buffer, pos, size);
  } else {
    // A section reopened after a closed one: its ordinary characters are
    // dropped.
    const char delimiter = options.dialect.delimiter;
    for (; pos != size; ++pos) {
      const char c = buffer[pos];
      if (c == quote || c == kLineFeed || c == kCarriageReturn) {
        break;
      }
      if (c != delimiter) {
        skipByte(record, pos);
      }
    }
  }
  if (pos == size) {
    return;
  }
  const char c = buffer[pos];
  if (c != quote) {
    noteLineBreak(pos++, c);  // content
    return;
  }
  skipByte(record, pos++);
  if (pos == size) {
    pendingQuote = true;
  } else if (buffer[pos] == quote) {
    ++pos;  // content
  } else {
    inQuotes = false;
    quoteClosed = true;
  }
}

// Outside quotes; true when a record end was read.
bool VLCSVReader::State::readOutside(VLCSVRecord& record) {
  const VLCSVDialect& dialect = options.dialect;
  if (!quoteClosed) {
    // The hot loop: unquoted fields up to a quote, a line break or the end
    // of the buffer.
    for (;;) {
      const std::size_t at = scanner.findOutsideQuotes(buffer, pos, size);
      if (at != pos) {
        recordBegun = true;
        lastWasDelimiter = false;
        pos = at;
      }
      if (pos == size || buffer[pos] != dialect.delimiter) {
        break;
      }
      endField(record, pos++);
      recordBegun = true;
      lastWasDelimiter = true;
    }
    if (pos == size) {
      return false;
    }
  }
  const char c = buffer[pos];
  if (c == dialect.delimiter) {
    endField(record, pos++);
    recordBegun = true;
    lastWasDelimiter = true;
    return false;
  }
  if (c == kLineFeed || c == kCarriageReturn) {
    endRecord(record, c);
    return true;
  }
  recordBegun = true;
  lastWasDelimiter = false;
  misplacedOrOpeningQuote(record, c);
  return false;
}

// The line break at pos ends the record.
void VLCSVReader::State::endRecord(VLCSVRecord& record, char c) {
  const bool standard = options.dialect.recordEnds == VLCSVRecordEnds::Standard;
  noteLineBreak(pos, c);
  if (c == kCarriageReturn && standard) {
    swallowLineFeed = true;
  }
  if (!standard || recordBegun) {
    endField(record, pos);
  }  // else an empty line: a record without fields
  skipByte(record, pos++);
}

// A character after a closing quote, or a quote outside quotes.
void VLCSVReader::State::misplacedOrOpeningQuote(VLCSVRecord& record, char c) {
  const bool strict = options.mode == VLCSVMode::Strict;
  if (quoteClosed) {
    if (strict) {
      fail(VLCSVError::Kind::TextAfterClosingQuote, positionAt(base + pos));
    }
    repairAt(pos);
    if (c == options.dialect.quote) {
      openQuote(record, pos);
    } else {
      skipByte(record, pos);  // dropped
    }
    ++pos;
    return;
  }
  if (textAt(record, pos) > fieldBegin) {
    if (strict) {
      fail(VLCSVError::Kind::QuoteInUnquotedField, positionAt(base + pos));
    }
    repairAt(pos);
  }
  openQuote(record, pos);
  ++pos;
}

bool VLCSVReader::State::next(VLCSVRecord& record) {
  record.m_text.clear();
  record.m_bounds.clear();
  if (finished) {
    return false;
  }
  record.m_line = line;
  recordBegun = false;
  lastWasDelimiter = false;
  fieldBegin = 0;
  runStart = pos;
  for (;;) {
    if (pos == size) {
      flush(record, size);
      if (!refill()) {
        return finish(record);
      }
    }
    if (swallowLineFeed) {
      swallowLineFeed = false;
      if (buffer[pos] == kLineFeed) {
        noteLineBreak(pos, kLineFeed);
        runStart = ++pos;
        record.m_line = line;
        continue;
      }
    }
    if (inQuotes) {
      readQuoted(record);
    } else if (readOutside(record)) {
      return true;
    }
  }
}

VLCSVReader::VLCSVReader(std::unique_ptr<State> state) : m_state(std::move(state)) {
  if (m_state->hasHeader()) {
    VLCSVRecord first;
    if (m_state->next(first)) {
      for (std::size_t i = 0; i < first.size(); ++i) {
        m_state->columns().emplace_back(first.field(i));
      }
    }
  }
}

VLCSVReader VLCSVReader::openFile(const std::filesystem::path& path, const VLCSVReadOptions& options) {
  checkOptions(options);
  return VLCSVReader(std::make_unique<State>(std::make_unique<FileSource>(path), options));
}

VLCSVReader VLCSVReader::fromStream(std::istream& in, const VLCSVReadOptions& options) {
  checkOptions(options);
  return VLCSVReader(std::make_unique<State>(std::make_unique<StreamSource>(in), options));
}

VLCSVReader VLCSVReader::fromBytes(const char* data, std::size_t size, const VLCSVReadOptions& options) {
  checkOptions(options);
  if (data == nullptr && size != 0) {
    throw std::invalid_argument("VLCSVReader::fromBytes: no data");
  }
  return VLCSVReader(std::make_unique<State>(std::make_unique<BytesSource>(data, size), options));
}

VLCSVReader::VLCSVReader(VLCSVReader&& other) noexcept = default;
VLCSVReader& VLCSVReader::operator=(VLCSVReader&& other) noexcept = default;
VLCSVReader::~VLCSVReader() = default;

bool VLCSVReader::next(VLCSVRecord& record) {
  if (!m_state) {
    throw std::logic_error("VLCSVReader::next: the reader was moved from");
  }
  if (m_state->hasHeader()) {
    if (record.m_columns != m_state->sharedColumns()) {
      record.m_columns = m_state->sharedColumns();
    }
  } else if (record.m_columns) {
    record.m_columns.reset();
  }
  try {
    return m_state->next(record);
  } catch (...) {
    m_state->stop();  // a failed read or allocation ends the reading as an error does
    throw;
  }
}

// A moved-from reader answers as one without a header that has read nothing.
const std::vector<std::string>& VLCSVReader::header() const noexcept {
  static const std::vector<std::string> none;
  return m_state ? m_state->columns() : none;
}

std::optional<std::size_t> VLCSVReader::columnIndex(std::string_view column) const noexcept {
  const auto& names = header();
  const auto found = std::find(names.begin(), names.end(), column);
  if (found == names.end()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - names.begin());
}

VLCSVEncoding VLCSVReader::encoding() const noexcept { return m_state ? m_state->encoding() : VLCSVEncoding::Utf8; }

std::uint64_t VLCSVReader::repairs() const noexcept { return m_state ? m_state->repairs() : 0; }

VLCSVPosition VLCSVReader::firstRepair() const noexcept { return m_state ? m_state->firstRepair() : VLCSVPosition{}; }

std::wstring VLCSVReader::toWide(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* const end = p + utf8.size();
  while (p != end) {
    if (*p < 0x80) {
      wide.push_back(static_cast<wchar_t>(*p++));
      continue;
    }
    const detail::Utf8Step step = detail::decodeUtf8(p, end);
    detail::appendWide(wide, step.status == Utf8Status::Valid ? step.codePoint : detail::kReplacementCharacter);
    p += step.length;
  }
  return wide;
}

}  // namespace Orvane::Vistrel::Utility
