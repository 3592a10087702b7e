#include <Utility/VLCSVReader.h>

#include "Text/detail/CSVByteSource.h"
#include "Text/detail/CSVDecoder.h"
#include "Text/detail/CSVParallel.h"
#include "Text/detail/CSVScan.h"
#include "Text/detail/Utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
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
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// Marks the end of a quoted field in the reader's one-pass path.
constexpr std::uint32_t kQuotedEnd = std::uint32_t{1} << 31U;

// Grows the capacity of `c` to at least `needed` elements of `unit` bytes;
// the record's other container holds `otherSize` bytes in a capacity of
// `otherCapacity`. Far from the limit the capacity doubles. Once the doubled
// capacity would pass a 32nd of the room the other one leaves, it goes
// in one step to this container's share of the limit and a sixteenth more,
// in proportion to what the two hold: the old storage is then small beside
// its copy, and the capacities of the two stay within that budget while the
// record keeps its proportions, so a record near the limit takes the limit
// and an eighth of it at most. No capacity goes past what the record could
// still take within the limit.
template <typename Container>
void reserveWithin(Container& c, std::size_t needed, std::size_t unit, std::size_t otherSize, std::size_t otherCapacity,
                   std::size_t limit) {
  std::size_t target = std::max(needed, 2 * c.capacity());
  if (limit == kNoLimit) {
    c.reserve(target);
    return;
  }
  const std::size_t budget = limit + std::min(limit / 16, kNoLimit - limit);
  const std::size_t room = otherCapacity < budget ? (budget - otherCapacity) / unit : 0;
  if (needed <= room && target > room / 32) {
    const double bytes = static_cast<double>(needed) * static_cast<double>(unit);
    const double share = static_cast<double>(budget) * bytes / (bytes + static_cast<double>(otherSize));
    target = std::max(needed,
                      static_cast<std::size_t>(std::min(share / static_cast<double>(unit), static_cast<double>(room))));
  }
  const std::size_t most = (limit - std::min(limit, otherSize)) / unit;  // at least `needed`
  target = std::max(needed, std::min(target, most));
  try {
    c.reserve(target);
  } catch (const std::bad_alloc&) {
    // A step straight to a large share may fail where doubling would not.
    const std::size_t doubled = std::max(needed, std::min(2 * c.capacity(), target));
    if (doubled == target) {
      throw;
    }
    c.reserve(doubled);
  }
}

std::string describe(const VLCSVPosition& at) {
  return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + " (byte " +
         std::to_string(at.byteOffset) + ")";
}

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

VLCSVError::VLCSVError(Kind kind, const VLCSVPosition& position) : VLCSVError(kind, position, message(kind)) {}

VLCSVError::VLCSVError(Kind kind, const VLCSVPosition& position, const std::string& description,
                       const std::optional<VLCSVPosition>& openQuote)
    : std::runtime_error("line " + std::to_string(position.line) + ", column " + std::to_string(position.column) +
                         " (byte " + std::to_string(position.byteOffset) + "): " + description),
      m_kind(kind),
      m_position(position),
      m_description(description),
      m_openQuote(openQuote) {}

const char* VLCSVError::message(Kind kind) noexcept {
  switch (kind) {
    case Kind::QuoteInUnquotedField:
      return "quote inside an unquoted field";
    case Kind::TextAfterClosingQuote:
      return "text after a closing quote";
    case Kind::UnclosedQuote:
      return "quoted field not closed at the end of the input";
    case Kind::RecordTooLarge:
      return "record larger than the limit";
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
  State(std::unique_ptr<detail::CSVByteSource> source, const VLCSVReadOptions& readOptions)
      : options(readOptions),
        decoder(std::move(source), readOptions.bufferSize, readOptions.invalidText, readOptions.encoding),
        scanner(readOptions.dialect.delimiter, readOptions.dialect.quote),
        limit(readOptions.maxRecordBytes != 0 ? readOptions.maxRecordBytes : kNoLimit) {}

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
  [[nodiscard]] std::optional<VLCSVError::Kind> firstRepairKind() const noexcept { return firstRepairWhat; }

  // For VLCSVReader::Parallel: reading from a record start inside the input,
  // and the place of the next record.
  void startAt(std::uint64_t origin, VLCSVEncoding encoding, std::uint64_t firstLine) noexcept {
    decoder.startAt(origin, encoding);
    line = firstLine;
  }
  std::uint64_t nextRecordOffset(bool& beginsLine);
  [[nodiscard]] std::uint64_t currentLine() const noexcept { return line; }

 private:
  VLCSVReadOptions options;
  detail::CSVDecoder decoder;
  detail::CSVScanner scanner;
  std::shared_ptr<std::vector<std::string>> header = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<const std::vector<std::string>> sharedHeader = header;
  std::uint64_t repairCount = 0;
  VLCSVPosition firstRepairAt;
  std::optional<VLCSVError::Kind> firstRepairWhat;
  std::size_t limit;  // maxRecordBytes, kNoLimit for none

  bool refill();
  bool finish(VLCSVRecord& record);
  VLCSVPosition positionAt(std::uint64_t absolute) const;
  void noteLineBreak(std::size_t index, char c);
  void noteQuotePosition();
  void repair(const VLCSVPosition& at, VLCSVError::Kind kind);
  void repairAt(std::size_t index, VLCSVError::Kind kind) {
    if (!fieldRepaired) {
      repair(positionAt(base + index), kind);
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
    const std::size_t count = upTo - runStart;
    makeRoom(record, count, 0);
    record.m_text.append(buffer + runStart, count);
    runStart = upTo;
  }
  // Room for `text` more bytes and `bounds` more field offsets within the
  // record limit.
  // The quotes kept in the text (keptQuotes) count for no record size.
  void makeRoom(VLCSVRecord& record, std::size_t text, std::size_t bounds) {
    const std::size_t textSize = record.m_text.size() + text;
    const std::size_t recordText = textSize - keptQuotes;
    const std::size_t boundsSize = record.m_bounds.size() + bounds;
    // Without a limit, kNoLimit is more than any record can reach.
    if (recordText + boundsSize * sizeof(std::size_t) > limit) {
      tooLarge(record);
    }
    if (textSize > record.m_text.capacity() || boundsSize > record.m_bounds.capacity()) {
      grow(record, textSize, boundsSize);
    }
  }
  void grow(VLCSVRecord& record, std::size_t textSize, std::size_t boundsSize) const;
  [[noreturn]] void tooLarge(VLCSVRecord& record);
  void markRecordStart() {
    recordStart = {line, 1, decoder.originOf(pos)};
    recordStartKnown = true;
  }
  // Leaves the byte at `index` out of the text.
  void skipByte(VLCSVRecord& record, std::size_t index) {
    flush(record, index);
    runStart = index + 1;
  }
  // Ends the field at the delimiter or line break at `index`.
  void endField(VLCSVRecord& record, std::size_t index) {
    const std::size_t end = textAt(record, index);
    // The offsets grow only through makeRoom, which tests the limit first;
    // every flush tests it too, at the latest at the record's end.
    if (record.m_bounds.size() + 2 > record.m_bounds.capacity()) {
      makeRoom(record, index - runStart, 2);
    }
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
  bool readPlainRecord(VLCSVRecord& record);
  // Where readUnquoted() stopped: at the end of the buffer or where next()
  // goes on, at a byte for readOutside(), or after the end of a record.
  enum class HotEnd { Buffer, Byte, Record };
  HotEnd readUnquoted(VLCSVRecord& record);
  bool scanQuoted(VLCSVRecord& record, std::size_t pendingBounds);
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
  // The quotes that open a field and close it before a delimiter stay in the
  // text, outside the field's bounds, so that the run goes on over them.
  std::size_t keptQuotes = 0;
  std::uint64_t quoteAt = 0;
  bool quotePositionKnown = false;
  VLCSVPosition quotePosition;
  // Where the record being read begins, for the error at the record limit.
  VLCSVPosition recordStart;
  bool recordStartKnown = false;
};

void VLCSVReader::State::grow(VLCSVRecord& record, std::size_t textSize, std::size_t boundsSize) const {
  if (textSize > record.m_text.capacity()) {
    reserveWithin(record.m_text, textSize, 1, boundsSize * sizeof(std::size_t),
                  std::max(boundsSize, record.m_bounds.capacity()) * sizeof(std::size_t), limit);
  }
  if (boundsSize > record.m_bounds.capacity()) {
    reserveWithin(record.m_bounds, boundsSize, sizeof(std::size_t), textSize, record.m_text.capacity(), limit);
  }
}

void VLCSVReader::State::tooLarge(VLCSVRecord& record) {
  noteQuotePosition();
  std::string description =
      std::string(VLCSVError::message(VLCSVError::Kind::RecordTooLarge)) + " of " + std::to_string(limit) + " bytes";
  std::optional<VLCSVPosition> open;
  if (inQuotes) {
    open = quotePosition;
    description += ": the quoted field opened at " + describe(quotePosition) + " is still open";
  }
  // The record's memory goes back now: the reading is over (swapped, as an
  // empty string assigned keeps the storage).
  std::string().swap(record.m_text);
  std::vector<std::size_t>().swap(record.m_bounds);
  finished = true;
  throw VLCSVError(VLCSVError::Kind::RecordTooLarge, recordStart, description, open);
}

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

void VLCSVReader::State::repair(const VLCSVPosition& at, VLCSVError::Kind kind) {
  fieldRepaired = true;
  if (repairCount++ == 0) {
    firstRepairAt = at;
    firstRepairWhat = kind;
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
    throw VLCSVError(VLCSVError::Kind::InvalidEncoding, positionAt(base + size), decoder.invalidDescription());
  }
  if (pendingQuote) {
    pendingQuote = false;
    inQuotes = false;
  }
  if (inQuotes) {
    noteQuotePosition();
    if (options.mode == VLCSVMode::Strict) {
      finished = true;
      throw VLCSVError(VLCSVError::Kind::UnclosedQuote, quotePosition,
                       std::string(VLCSVError::message(VLCSVError::Kind::UnclosedQuote)) + ": the quote at " +
                           describe(quotePosition) + " opened it",
                       quotePosition);
    }
    if (!fieldRepaired) {
      repair(quotePosition, VLCSVError::Kind::UnclosedQuote);
    }
  }
  const std::size_t end = record.m_text.size();
  if (options.dialect.recordEnds == VLCSVRecordEnds::Standard) {
    if (!recordBegun) {
      return false;
    }
    makeRoom(record, 0, 2);
    record.m_bounds.push_back(fieldBegin);
    record.m_bounds.push_back(end);
    return true;
  }
  if ((lastWasDelimiter && !inQuotes) || end > fieldBegin) {
    makeRoom(record, 0, 2);
    record.m_bounds.push_back(fieldBegin);
    record.m_bounds.push_back(end);
  }
  return !record.m_bounds.empty();
}

// Inside a quoted section, up to the next quote or line break.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one hot loop, clearer whole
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
  if (!quoteClosed && pos + 1 != size && buffer[pos + 1] == options.dialect.delimiter) {
    // The common end of a quoted field: the closing quote stays in the text
    // after the field, which the delimiter ends.
    // The limit is tested where skipping the quote would have flushed the
    // run, and the offsets grow as in endField().
    makeRoom(record, pos - runStart, 0);
    ++keptQuotes;
    inQuotes = false;
    if (record.m_bounds.size() + 2 > record.m_bounds.capacity()) {
      makeRoom(record, pos + 1 - runStart, 2);
    }
    record.m_bounds.push_back(fieldBegin);
    record.m_bounds.push_back(textAt(record, pos));
    fieldBegin = textAt(record, pos + 1) + 1;
    quoteClosed = false;
    fieldRepaired = false;
    recordBegun = true;
    lastWasDelimiter = true;
    pos += 2;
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
    if (buffer[pos] == options.dialect.delimiter) {
      // The common end of a quoted field, taken as readOutside() takes it.
      endField(record, pos++);
      recordBegun = true;
      lastWasDelimiter = true;
    }
  }
}

// Outside quotes; true when a record end was read.
bool VLCSVReader::State::readOutside(VLCSVRecord& record) {
  if (!quoteClosed) {
    const HotEnd end = readUnquoted(record);
    if (end != HotEnd::Byte) {
      return end == HotEnd::Record;
    }
  }
  const VLCSVDialect& dialect = options.dialect;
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
  if (inQuotes && pos != size) {
    readQuoted(record);  // as next() would go on
  }
  return false;
}

// The hot loop outside quotes: unquoted fields up to a line break, a quote
// that does not open a field or the end of the buffer, a classified block at
// a time, with the state in locals. A field ends as endField() ends it. A
// quote that opens a field is read on as next() would read it, and the loop
// goes on after the field when a delimiter ends it, and an LF ends the
// record as endRecord() ends it.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one hot loop, clearer whole
VLCSVReader::State::HotEnd VLCSVReader::State::readUnquoted(VLCSVRecord& record) {
  const char* const bytes = buffer;
  const std::size_t end = size;
  std::vector<std::size_t>& bounds = record.m_bounds;
  // The offsets of the fields found wait here and go into the record in one
  // step; `room` is what the record's offsets take without growing.
  constexpr std::size_t kPending = 256;
  std::size_t pending[kPending];
  std::size_t count = 0;
  std::size_t room = bounds.capacity() - bounds.size();
  const auto handOver = [&] {
    bounds.insert(bounds.end(), pending, pending + count);
    room -= count;
    count = 0;
  };
  std::size_t at = pos;
  bool begun = recordBegun;
  bool afterDelimiter = lastWasDelimiter;
  std::size_t begin = fieldBegin;
  std::size_t textBase = record.m_text.size() - runStart;  // textAt(record, i) is textBase + i
  while (at != end) {
    if (count > kPending - 132) {
      handOver();  // room for a block's 64 fields, a quoted one and the record's last
    }
    scanner.prepare(bytes, at, end);
    const std::size_t blockStart = scanner.blockStart();
    const std::uint64_t ahead = ~std::uint64_t{0} << (at - blockStart);
    const std::uint64_t stops = scanner.specials() & ~scanner.delimiters() & ahead;
    // The delimiters before the first quote or line break of the block.
    std::uint64_t fields = scanner.delimiters() & ahead & (stops != 0 ? (stops & (0 - stops)) - 1 : ~std::uint64_t{0});
    const std::size_t stop =
        stops != 0 ? blockStart + detail::CSVScanner::countTrailingZeros(stops) : scanner.blockEnd();
    std::size_t next = at;  // after the last delimiter
    if (fields != 0) {
      do {
        const std::size_t index = blockStart + detail::CSVScanner::countTrailingZeros(fields);
        fields &= fields - 1;
        const std::size_t fieldEnd = textBase + index;
        if (count + 2 > room) {
          // As endField(): the offsets grow only through makeRoom.
          handOver();
          pos = index;
          makeRoom(record, index - runStart, 2);
          room = bounds.capacity() - bounds.size();
        }
        pending[count] = begin;
        pending[count + 1] = fieldEnd;
        count += 2;
        begin = fieldEnd + 1;
      } while (fields != 0);
      next = begin - textBase;
      fieldRepaired = false;
    }
    if (stop != at) {
      begun = true;
      afterDelimiter = next == stop;
    }
    at = stop;
    if (stops == 0) {
      continue;
    }
    if (bytes[at] != options.dialect.quote || textBase + at != begin) {
      break;
    }
    // A quote that begins a field opens it in every mode; it stays in the
    // text before the field.
    pos = at;
    recordBegun = true;
    lastWasDelimiter = false;
    makeRoom(record, pos - runStart, count);  // the limit, tested where skipping the quote would flush
    fieldBegin = textAt(record, pos) + 1;
    ++keptQuotes;
    inQuotes = true;
    quoteAt = base + pos;
    quotePositionKnown = false;
    ++pos;
    if (pos != size && scanQuoted(record, count)) {
      // The common end of a quoted field, as readQuoted() takes it: the
      // closing quote stays in the text after the field.
      makeRoom(record, pos - runStart, count);
      ++keptQuotes;
      inQuotes = false;
      if (count + 2 > room) {
        handOver();
        makeRoom(record, pos + 1 - runStart, 2);
        room = bounds.capacity() - bounds.size();
      }
      textBase = record.m_text.size() - runStart;
      pending[count] = fieldBegin;
      pending[count + 1] = textBase + pos;
      count += 2;
      begin = textBase + pos + 2;
      fieldRepaired = false;
      at = pos + 2;
      begun = true;
      afterDelimiter = true;
      continue;
    }
    handOver();
    while (inQuotes && pos != size) {
      readQuoted(record);
    }
    if (inQuotes || quoteClosed) {
      return HotEnd::Buffer;  // next() goes on as after any quote
    }
    at = pos;
    begun = recordBegun;
    afterDelimiter = lastWasDelimiter;
    begin = fieldBegin;
    textBase = record.m_text.size() - runStart;
    room = bounds.capacity() - bounds.size();
  }
  if (at != end && bytes[at] == kLineFeed && base + at != lastCrEnd) {
    // An LF ends the record, as endRecord() ends it.
    ++line;
    lineStart = base + at + 1;
    if (options.dialect.recordEnds != VLCSVRecordEnds::Standard || begun) {
      if (count + 2 > room) {
        handOver();
        pos = at;
        makeRoom(record, at - runStart, 2);
      }
      pending[count] = begin;
      pending[count + 1] = textBase + at;
      count += 2;
      begin = textBase + at + 1;
      fieldRepaired = false;
    }
    handOver();
    fieldBegin = begin;
    recordBegun = begun;
    lastWasDelimiter = afterDelimiter;
    flush(record, at);
    runStart = at + 1;
    pos = at + 1;
    return HotEnd::Record;
  }
  handOver();
  pos = at;
  recordBegun = begun;
  lastWasDelimiter = afterDelimiter;
  fieldBegin = begin;
  return pos != size ? HotEnd::Byte : HotEnd::Buffer;
}

// Inside the quoted field opened before pos, as readQuoted() reads it while
// the field holds text, line breaks and doubled quotes; `pendingBounds` more
// field offsets wait to go into the record. True at a closing quote before a
// delimiter, at pos; false where readQuoted() goes on.
bool VLCSVReader::State::scanQuoted(VLCSVRecord& record, std::size_t pendingBounds) {
  const char quote = options.dialect.quote;
  for (;;) {
    pos = scanner.findInQuotes(buffer, pos, size);
    if (pos == size) {
      return false;
    }
    const char c = buffer[pos];
    if (c != quote) {
      noteLineBreak(pos++, c);  // content
      continue;
    }
    if (pos + 1 == size) {
      return false;
    }
    const char after = buffer[pos + 1];
    if (after == options.dialect.delimiter) {
      return true;
    }
    if (after != quote) {
      return false;
    }
    // A doubled quote: the first one is left out of the text, as skipByte()
    // leaves it, and the second is content.
    const std::size_t count = pos - runStart;
    makeRoom(record, count, pendingBounds);
    record.m_text.append(buffer + runStart, count);
    runStart = pos + 1;
    pos += 2;
  }
}

// The common record, read in one pass: one that ends with an LF inside the
// buffer, has no CR, and holds unquoted fields without quotes and quoted
// fields closed right before a delimiter or the LF, with doubled quotes and
// LFs inside. Such a record reads the same in every mode. Its text is its
// bytes as they stand, the quotes around its quoted fields outside the
// fields' bounds; a field with doubled quotes is unescaped in place. False,
// with nothing changed, for any other record, which the state machine then
// reads (also one past the record limit, for its error), for an empty line
// and at the end of the buffer.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one hot loop, clearer whole
bool VLCSVReader::State::readPlainRecord(VLCSVRecord& record) {
  const char* const bytes = buffer;
  const std::size_t start = pos;
  if (finished || start == size || swallowLineFeed || bytes[start] == kLineFeed || size - start >= kQuotedEnd) {
    return false;
  }
  // The end of each field (its delimiter or the LF) from the record's start,
  // with kQuotedEnd added for a quoted field.
  constexpr std::size_t kMaxFields = 512;
  std::uint32_t ends[kMaxFields + 66];  // a block adds 64 at most, and a quoted field or the LF
  std::uint32_t* end = ends;
  std::uint32_t* const endsLimit = ends + kMaxFields;
  std::size_t quoted = 0;
  // The first quotes of doubled ones, from the record's start, and the fields
  // that hold them: their index, and that of their first quote in `drops`.
  constexpr std::size_t kMaxDrops = 64;
  std::uint32_t drops[kMaxDrops];
  std::size_t dropped = 0;
  struct Escaped {
    std::size_t field;
    std::size_t firstDrop;
  };
  Escaped escaped[kMaxDrops];
  std::size_t escapedCount = 0;
  std::size_t lineBreaks = 0;  // LFs inside quotes
  const char quote = options.dialect.quote;
  const char delimiter = options.dialect.delimiter;
  std::size_t at = start;  // where the field being read begins
  std::size_t lineFeed = 0;
  for (;;) {
    if (end > endsLimit) {
      return false;
    }
    scanner.prepare(bytes, at, size);
    const std::size_t blockStart = scanner.blockStart();
    const std::uint64_t ahead = ~std::uint64_t{0} << (at - blockStart);
    const std::uint64_t stops = scanner.specials() & ~scanner.delimiters() & ahead;
    std::uint64_t fields = scanner.delimiters() & ahead & (stops != 0 ? (stops & (0 - stops)) - 1 : ~std::uint64_t{0});
    const auto first = static_cast<std::uint32_t>(blockStart - start);
    for (; fields != 0; fields &= fields - 1) {
      *end++ = first + static_cast<std::uint32_t>(detail::CSVScanner::countTrailingZeros(fields));
    }
    if (stops == 0) {
      at = scanner.blockEnd();
      if (at == size) {
        return false;
      }
      continue;
    }
    const std::size_t stop = blockStart + detail::CSVScanner::countTrailingZeros(stops);
    const char c = bytes[stop];
    if (c == kLineFeed) {
      lineFeed = stop;
      *end++ = static_cast<std::uint32_t>(stop - start);
      break;
    }
    if (c != quote || stop != (end != ends ? start + (end[-1] & ~kQuotedEnd) + 1 : start)) {
      return false;  // a CR, or a quote inside an unquoted field
    }
    // A quoted field, up to the quote that closes it: in this block from its
    // masks, further on by the scanner.
    const std::size_t blockEnd = scanner.blockEnd();
    const auto nextInQuotes = [&](std::size_t from) {
      if (from < blockEnd) {
        const std::uint64_t later = stops & (~std::uint64_t{0} << (from - blockStart));
        if (later != 0) {
          return blockStart + detail::CSVScanner::countTrailingZeros(later);
        }
        from = blockEnd;
      }
      return scanner.findInQuotes(bytes, from, size);
    };
    std::size_t closing = stop + 1;
    const std::size_t firstDrop = dropped;
    for (;;) {
      closing = nextInQuotes(closing);
      if (closing + 1 >= size) {
        return false;  // the end of the buffer, where a quote may be the first of a doubled one
      }
      const char inside = bytes[closing];
      if (inside == kLineFeed) {
        ++lineBreaks;
        ++closing;
        continue;
      }
      if (inside != quote) {
        return false;  // a CR
      }
      if (bytes[closing + 1] != quote) {
        break;
      }
      if (dropped == kMaxDrops) {
        return false;
      }
      drops[dropped++] = static_cast<std::uint32_t>(closing - start);
      closing += 2;
    }
    const char after = bytes[closing + 1];
    if (after != delimiter && after != kLineFeed) {
      return false;  // text after the closing quote
    }
    const auto field = static_cast<std::size_t>(end - ends);
    if (dropped != firstDrop) {
      escaped[escapedCount++] = {field, firstDrop};
    }
    ++quoted;
    *end++ = static_cast<std::uint32_t>(closing + 1 - start) | kQuotedEnd;
    if (after == kLineFeed) {
      lineFeed = closing + 1;
      break;
    }
    at = closing + 2;
    if (at == size) {
      return false;
    }
  }
  const std::size_t textSize = lineFeed - start;
  const auto fieldCount = static_cast<std::size_t>(end - ends);
  const std::size_t boundsSize = 2 * fieldCount;
  if (textSize - 2 * quoted - dropped + boundsSize * sizeof(std::size_t) > limit) {
    return false;
  }
  std::string& text = record.m_text;
  std::vector<std::size_t>& bounds = record.m_bounds;
  if (textSize > text.capacity() || boundsSize > bounds.capacity()) {
    text.clear();
    bounds.clear();
    grow(record, textSize, boundsSize);
  }
  // The text may stay longer than the record's (only the bounds read it),
  // but not much: a copy of the record holds this record's text at most
  // twice, not the longest one read into it before.
  if (textSize > text.size() || text.size() > 2 * textSize + 64) {
    text.resize(textSize);
  }
  std::memcpy(text.data(), bytes + start, textSize);
  bounds.resize(boundsSize);  // no new offsets where the last record had as many fields
  std::size_t* const bound = bounds.data();
  // The quotes around a quoted field stay outside its bounds.
  const auto quotes = [](std::uint32_t fieldEnd) { return std::size_t{fieldEnd >> 31U}; };
  const auto offset = [](std::uint32_t fieldEnd) { return std::size_t{fieldEnd & ~kQuotedEnd}; };
  bound[0] = quotes(ends[0]);
  bound[1] = offset(ends[0]) - quotes(ends[0]);
  for (std::size_t index = 1; index < fieldCount; ++index) {
    bound[2 * index] = offset(ends[index - 1]) + 1 + quotes(ends[index]);
    bound[2 * index + 1] = offset(ends[index]) - quotes(ends[index]);
  }
  char* const characters = text.data();
  for (std::size_t index = 0; index < escapedCount; ++index) {
    // The text between the dropped quotes moves up over them.
    std::size_t* const field = bound + 2 * escaped[index].field;
    const std::size_t lastDrop = index + 1 < escapedCount ? escaped[index + 1].firstDrop : dropped;
    std::size_t out = drops[escaped[index].firstDrop];
    for (std::size_t drop = escaped[index].firstDrop; drop < lastDrop; ++drop) {
      const std::size_t from = std::size_t{drops[drop]} + 1;
      const std::size_t to = drop + 1 < lastDrop ? std::size_t{drops[drop + 1]} : field[1];
      std::memmove(characters + out, characters + from, to - from);
      out += to - from;
    }
    field[1] = out;
  }
  record.m_line = line;
  line += 1 + lineBreaks;
  lineStart = base + lineFeed + 1;
  pos = lineFeed + 1;
  return true;
}

// The line break at pos ends the record (once per record: inline).
inline void VLCSVReader::State::endRecord(VLCSVRecord& record, char c) {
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
  // A record already past the limit ends here, before this byte's error or
  // repair, as it would at the end of a buffer just before it.
  makeRoom(record, pos - runStart, 0);
  const bool strict = options.mode == VLCSVMode::Strict;
  if (quoteClosed) {
    if (strict) {
      fail(VLCSVError::Kind::TextAfterClosingQuote, positionAt(base + pos));
    }
    repairAt(pos, VLCSVError::Kind::TextAfterClosingQuote);
    if (options.mode == VLCSVMode::Tolerant) {
      quoteClosed = false;  // appended: the field goes on unquoted
      ++pos;
      return;
    }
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
    repairAt(pos, VLCSVError::Kind::QuoteInUnquotedField);
    if (options.mode == VLCSVMode::Tolerant) {
      ++pos;  // the quote is text
      return;
    }
  }
  openQuote(record, pos);
  ++pos;
}

bool VLCSVReader::State::next(VLCSVRecord& record) {
  if (readPlainRecord(record)) {
    return true;
  }
  record.m_text.clear();
  record.m_bounds.clear();
  keptQuotes = 0;
  if (finished) {
    return false;
  }
  record.m_line = line;
  recordBegun = false;
  lastWasDelimiter = false;
  fieldBegin = 0;
  runStart = pos;
  recordStartKnown = false;
  if (pos < size) {
    markRecordStart();
  }
  for (;;) {
    if (pos == size) {
      flush(record, size);
      if (!refill()) {
        return finish(record);
      }
      if (!recordStartKnown) {
        markRecordStart();
      }
    }
    if (swallowLineFeed) {
      swallowLineFeed = false;
      if (buffer[pos] == kLineFeed) {
        noteLineBreak(pos, kLineFeed);
        runStart = ++pos;
        record.m_line = line;
        if (pos < size) {
          markRecordStart();
        } else {
          recordStartKnown = false;
        }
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

// Moves past the LF of a CR LF that ended the last record and into the next
// buffer, so the next record begins at `pos`, and returns its input offset
// (that of the end at the end of the input). `beginsLine` is false for an LF
// after a CR (a record of its own with compatible record ends).
std::uint64_t VLCSVReader::State::nextRecordOffset(bool& beginsLine) {
  beginsLine = true;
  while (!finished) {
    if (pos == size) {
      if (!refill()) {
        break;  // next() meets the end again and finishes
      }
      continue;
    }
    if (swallowLineFeed) {
      swallowLineFeed = false;
      if (buffer[pos] == kLineFeed) {
        noteLineBreak(pos++, kLineFeed);
        continue;
      }
    }
    beginsLine = !(buffer[pos] == kLineFeed && base + pos == lastCrEnd);
    break;
  }
  return decoder.originOf(pos);
}

VLCSVReader VLCSVReader::Parallel::openAt(std::unique_ptr<detail::CSVByteSource> source,
                                          const VLCSVReadOptions& options, std::uint64_t origin, VLCSVEncoding encoding,
                                          std::uint64_t firstLine) {
  checkOptions(options);
  auto state = std::make_unique<State>(std::move(source), options);
  state->startAt(origin, encoding, firstLine);
  return VLCSVReader(std::move(state));
}

std::uint64_t VLCSVReader::Parallel::nextRecordOffset(VLCSVReader& reader, bool& beginsLine) {
  return reader.m_state->nextRecordOffset(beginsLine);
}

std::uint64_t VLCSVReader::Parallel::line(const VLCSVReader& reader) noexcept { return reader.m_state->currentLine(); }

std::shared_ptr<const std::vector<std::string>> VLCSVReader::Parallel::columns(const VLCSVReader& reader) {
  return reader.m_state->hasHeader() ? reader.m_state->sharedColumns() : nullptr;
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
  return VLCSVReader(std::make_unique<State>(std::make_unique<detail::CSVFileSource>(path), options));
}

VLCSVReader VLCSVReader::fromStream(std::istream& in, const VLCSVReadOptions& options) {
  checkOptions(options);
  return VLCSVReader(std::make_unique<State>(std::make_unique<detail::CSVStreamSource>(in), options));
}

VLCSVReader VLCSVReader::fromBytes(const char* data, std::size_t size, const VLCSVReadOptions& options) {
  checkOptions(options);
  if (data == nullptr && size != 0) {
    throw std::invalid_argument("VLCSVReader::fromBytes: no data");
  }
  return VLCSVReader(std::make_unique<State>(std::make_unique<detail::CSVBytesSource>(data, size), options));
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

std::optional<VLCSVError::Kind> VLCSVReader::firstRepairKind() const noexcept {
  return m_state ? m_state->firstRepairKind() : std::nullopt;
}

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
