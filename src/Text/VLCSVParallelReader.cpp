// VLCSVReader::forEachRecordParallel: the file is cut into chunks of equal
// size, and a chunk is read by the sequential reader's state machine from its
// first record start to the first record start at or after its end (the
// record that crosses the end belongs to the chunk where it begins).
//
// Where a chunk's first record begins depends on whether its first byte lies
// inside quotes, which only the chunks before it can tell. So each chunk is
// read speculatively: a short scan from its start under both hypotheses (in
// quotes and not) counts what a well-formed text would not have (a quote in
// an unquoted field, text after a closing quote) and picks the likelier one;
// the chunk is parsed from there into a buffer of records. Then, in file
// order, each chunk is confirmed: the chunk before it, itself confirmed, ended
// at a record start, and when that is where the speculation began, both
// readings are the same state machine run from the same state, so the records
// are those of the sequential reader; otherwise the chunk is read again from
// there. Only then are the record indices and lines known, and the records are
// handed to the body, in parallel, chunk by chunk.
//
// An error is taken only from a confirmed chunk: it is the first in file order,
// found by the same state machine on the same bytes, so its kind and position
// are the sequential reader's; the records before it are delivered and no
// later chunk is. Memory: a bounded number of chunks in flight (a few per
// thread), each with its records and the record that crosses its end.
#include <Utility/VLCSVReader.h>

#include "Text/detail/CSVByteSource.h"
#include "Text/detail/CSVParallel.h"

#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace Orvane::Vistrel::Utility {

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr std::size_t kDefaultChunkBytes = std::size_t{512} << 10;
// How far the scan that picks a chunk's quote state looks at most.
constexpr std::uint64_t kLookahead = std::uint64_t{16} << 10;
constexpr std::size_t kScanBlock = std::size_t{16} << 10;
// Records of a chunk kept in records of their own, and the storage a kept
// record may hold on to for the next chunk.
constexpr std::size_t kPooledRecords = 16384;
constexpr std::size_t kPooledRecordBytes = std::size_t{64} << 10;
// A kept record holds at most twice what it held last, and this much more, so
// that the storage a slot grew for one long record does not stay with the
// short ones read into it later.
constexpr std::size_t kPooledRecordSlack = 64;

// The chunk size: ORVVL_CSV_PARALLEL_CHUNK (bytes, at least 1) sets it, for
// the tests that put chunk ends at every place of a text.
std::uint64_t chunkBytes() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the library sets the environment
  if (const char* value = std::getenv("ORVVL_CSV_PARALLEL_CHUNK")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(value, &end, 10);
    if (end != value && *end == '\0' && bytes != 0) {
      return bytes;
    }
  }
  return kDefaultChunkBytes;
}

std::filebuf& openBuffer(std::filebuf& file, const std::filesystem::path& path) {
  if (!file.is_open() && file.open(path, std::ios::in | std::ios::binary) == nullptr) {
    const int error = errno != 0 ? errno : ENOENT;
    throw std::filesystem::filesystem_error("VLCSVReader: cannot open", path,
                                            std::error_code(error, std::generic_category()));
  }
  return file;
}

void seek(std::filebuf& file, std::uint64_t offset) {
  if (file.pubseekpos(static_cast<std::streamoff>(offset), std::ios::in) == std::streampos(std::streamoff(-1))) {
    throw std::ios_base::failure("VLCSVReader: seeking in the file failed");
  }
}

std::size_t readSome(std::filebuf& file, char* to, std::size_t size) {
  const std::streamsize got = file.sgetn(to, static_cast<std::streamsize>(size));
  if (got < 0) {
    throw std::ios_base::failure("VLCSVReader: reading the file failed");
  }
  return static_cast<std::size_t>(got);
}

// The file from an offset on, through a chunk's own file buffer.
class FileRangeSource final : public detail::CSVByteSource {
 public:
  FileRangeSource(std::filebuf& file, std::uint64_t offset) : m_file(file) { seek(file, offset); }
  std::size_t read(char* to, std::size_t size) override { return readSome(m_file, to, size); }

 private:
  std::filebuf& m_file;
};

// The bytes of the file read forward from an offset, a block at a time.
class ByteWindow {
 public:
  ByteWindow(std::filebuf& file, std::uint64_t from) : m_file(file), m_start(from) {
    seek(file, from);
    m_block.resize(kScanBlock);
  }
  // The byte at `offset` (at or after the last one asked for); false at the end.
  bool at(std::uint64_t offset, char& c) {
    while (offset >= m_start + m_size) {
      if (m_end) {
        return false;
      }
      m_start += m_size;
      m_size = readSome(m_file, m_block.data(), m_block.size());
      m_end = m_size == 0;
    }
    c = m_block[static_cast<std::size_t>(offset - m_start)];
    return true;
  }

 private:
  std::filebuf& m_file;
  std::vector<char> m_block;
  std::uint64_t m_start;
  std::size_t m_size = 0;
  bool m_end = false;
};

// One hypothesis of the scan: the state of a well-formed reading, the faults
// it met and the first record start it found.
struct Hypothesis {
  enum class State : unsigned char { Unknown, FieldStart, InField, Quoted, QuoteSeen, AfterClose };
  State state;
  std::uint64_t faults = 0;
  std::uint64_t recordStart = kNone;
};

class QuoteScan {
 public:
  QuoteScan(const VLCSVDialect& dialect, bool quoteInFieldIsText)
      : m_delimiter(dialect.delimiter), m_quote(dialect.quote), m_quoteInFieldIsText(quoteInFieldIsText) {}

  // One byte; true when it ends a record.
  bool step(Hypothesis& h, char c) const {
    using State = Hypothesis::State;
    if (h.state == State::Quoted) {
      if (c == m_quote) {
        h.state = State::QuoteSeen;
      }
      return false;
    }
    if (h.state == State::QuoteSeen && c == m_quote) {
      h.state = State::Quoted;  // a doubled quote
      return false;
    }
    if (c == '\n' || c == '\r') {
      h.state = State::FieldStart;
      return true;
    }
    if (c == m_delimiter) {
      h.state = State::FieldStart;
      return false;
    }
    if (c == m_quote) {
      if (h.state == State::InField) {
        ++h.faults;
        if (m_quoteInFieldIsText) {
          return false;
        }
      }
      h.state = State::Quoted;
      return false;
    }
    if (h.state == State::QuoteSeen) {
      ++h.faults;
      h.state = m_quoteInFieldIsText ? State::InField : State::AfterClose;
    } else if (h.state != State::AfterClose) {
      h.state = State::InField;
    }
    return false;
  }

 private:
  char m_delimiter;
  char m_quote;
  bool m_quoteInFieldIsText;
};

// What reading a chunk from a record start gave.
struct ChunkReading {
  std::uint64_t start = kNone;  // where it began
  std::uint64_t stop = 0;       // where the next chunk's first record begins
                                // The reader's line numbers: the start's line (1 when it was not known,
  // else the true one) and the stop's.
  std::uint64_t firstLine = 1;
  std::uint64_t endLine = 1;
  bool reachedEnd = false;
  // A VLCSVError (with the reader's line numbers) or another failure.
  std::exception_ptr failure;
};

}  // namespace

// A chunk in flight: its place, its reading and its records.
struct VLCSVReader::Parallel::Chunk {
  std::uint64_t index = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool last = false;

  ChunkReading reading;
  std::uint64_t otherStart = kNone;  // the first record start of the quote state not taken
  bool inverted = false;             // the scan took the less likely state
  // The records: the first ones read straight into records of their own, so
  // that the body gets them without a copy; any after those (a chunk of very
  // short records) as their texts one after the other, their field bounds,
  // and where each ends in both.
  std::vector<VLCSVRecord> pooled;
  std::size_t pooledCount = 0;
  std::size_t stored = 0;  // the slots read into since the chunk was recycled
  bool delivered = false;  // deliver() handed out (and trimmed) all records
  struct Entry {
    std::size_t textEnd;
    std::size_t boundsEnd;
    std::uint64_t line;
  };
  std::string text;
  std::vector<std::size_t> bounds;
  std::vector<Entry> entries;

  bool deliver = false;
  std::uint64_t firstIndex = 0;
  std::uint64_t lineShift = 0;  // true line minus the reader's

  std::filebuf file;
  VLCSVRecord record;

  [[nodiscard]] std::size_t recordCount() const noexcept { return pooledCount + entries.size(); }
  void clearRecords() {
    pooledCount = 0;
    text.clear();
    bounds.clear();
    entries.clear();
  }
  // Where the next record is read into.
  VLCSVRecord& slot() {
    if (pooledCount == kPooledRecords) {
      return record;
    }
    if (pooledCount == pooled.size()) {
      pooled.emplace_back();
    }
    stored = std::max(stored, pooledCount + 1);
    return pooled[pooledCount];
  }
  // Keeps the record just read into slot().
  void kept(const VLCSVRecord& read) {
    if (&read == &record) {
      keep(record);
    } else {
      ++pooledCount;
    }
  }
  void keep(const VLCSVRecord& kept) {
    const std::string& recordText = Parallel::text(kept);
    const std::vector<std::size_t>& recordBounds = Parallel::bounds(kept);
    // Only the fields are read: the text past the last field's end stays out.
    text.append(recordText, 0, recordBounds.empty() ? 0 : recordBounds.back());
    bounds.insert(bounds.end(), recordBounds.begin(), recordBounds.end());
    entries.push_back({text.size(), bounds.size(), Parallel::line(kept)});
  }
};

class VLCSVReader::Parallel::Reading {
 public:
  Reading(const std::filesystem::path& path, const VLCSVReadOptions& options, const RecordBody& body)
      : m_path(path), m_options(options), m_body(body), m_chunkBytes(chunkBytes()) {
    m_chunkOptions = options;
    m_chunkOptions.header = false;
  }

  std::uint64_t run() {
    std::uint64_t fileSize = 0;
    {
      std::error_code failed;
      const bool regular = std::filesystem::is_regular_file(m_path, failed);
      fileSize = regular ? std::filesystem::file_size(m_path, failed) : 0;
      m_sequential = !regular || failed;
    }
    // The byte-order mark, the header and where the first record begins; this
    // reader reads the first chunk, so the start of the input is read as
    // openFile() reads it.
    m_first.emplace(VLCSVReader::openFile(m_path, m_options));
    bool beginsLine = true;
    m_firstRecord = Parallel::nextRecordOffset(*m_first, beginsLine);
    m_line = Parallel::line(*m_first);
    m_encoding = m_first->encoding();
    m_columns = Parallel::columns(*m_first);
    m_fileSize = std::max(fileSize, m_firstRecord);
    if (m_sequential || m_encoding == VLCSVEncoding::Utf16LittleEndian || m_encoding == VLCSVEncoding::Utf16BigEndian) {
      return runSequential(*m_first);
    }
    return runChunks();
  }

 private:
  // Chunks and their buffers are kept for reuse; the pipeline bounds how many
  // are in flight.
  Chunk* takeChunk() {
    const std::lock_guard<std::mutex> lock(m_poolMutex);
    if (m_free.empty()) {
      m_chunks.push_back(std::make_unique<Chunk>());
      return m_chunks.back().get();
    }
    Chunk* chunk = m_free.back();
    m_free.pop_back();
    return chunk;
  }
  void giveBack(Chunk* chunk) {
    recycle(*chunk);
    const std::lock_guard<std::mutex> lock(m_poolMutex);
    m_free.push_back(chunk);
  }

  // A few more chunks than threads: an arena may allow more threads than
  // oneTBB runs (task_arena(100000)), and chunks beyond those that run would
  // only wait in memory, each with its records and its open file.
  static std::size_t liveChunks() {
    const int arenaThreads = tbb::this_task_arena::max_concurrency();
    const std::size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    const std::size_t threads = std::min(static_cast<std::size_t>(arenaThreads > 0 ? arenaThreads : 1), allowed);
    return std::max<std::size_t>(threads, 1) + 2;
  }

  std::uint64_t runChunks() {
    std::uint64_t nextBegin = m_firstRecord;
    std::uint64_t nextIndex = 0;
    bool produced = false;
    tbb::parallel_pipeline(
        liveChunks(),
        tbb::make_filter<void, Chunk*>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& control) -> Chunk* {
          if (m_stop.load(std::memory_order_relaxed) || (produced && nextBegin >= m_fileSize)) {
            control.stop();
            return nullptr;
          }
          produced = true;
          Chunk* chunk = takeChunk();
          chunk->index = nextIndex++;
          chunk->begin = nextBegin;
          chunk->end = m_fileSize - nextBegin > m_chunkBytes ? nextBegin + m_chunkBytes : m_fileSize;
          chunk->last = chunk->end >= m_fileSize;
          nextBegin = chunk->end;
          return chunk;
        }) & tbb::make_filter<Chunk*, Chunk*>(tbb::filter_mode::parallel, [this](Chunk* chunk) {
          speculate(*chunk);
          return chunk;
        }) & tbb::make_filter<Chunk*, Chunk*>(tbb::filter_mode::serial_in_order, [this](Chunk* chunk) {
          confirm(*chunk);
          return chunk;
        }) & tbb::make_filter<Chunk*, void>(tbb::filter_mode::parallel, [this](Chunk* chunk) {
          deliver(*chunk);
          giveBack(chunk);
        }));
    return finish();
  }

  // The reading of one sequential reader, in pieces of records delivered in
  // parallel.
  std::uint64_t runSequential(VLCSVReader& reader) {
    std::uint64_t nextIndex = 0;
    tbb::parallel_pipeline(
        liveChunks(),
        tbb::make_filter<void, Chunk*>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& control) -> Chunk* {
          if (m_stop.load(std::memory_order_relaxed) || m_ended) {
            control.stop();
            return nullptr;
          }
          Chunk* chunk = takeChunk();
          chunk->index = nextIndex++;
          chunk->clearRecords();
          chunk->reading = ChunkReading{};
          try {
            // A chunk's worth of records by their memory: records without
            // text (empty lines) take their bounds and entries.
            while (chunk->text.size() + chunk->bounds.size() * sizeof(std::size_t) +
                       chunk->entries.size() * sizeof(Chunk::Entry) <
                   m_chunkBytes) {
              if (!reader.next(chunk->record)) {
                m_ended = true;
                break;
              }
              chunk->keep(chunk->record);
            }
          } catch (...) {
            chunk->reading.failure = std::current_exception();
          }
          account(*chunk, 0);
          return chunk;
        }) & tbb::make_filter<Chunk*, void>(tbb::filter_mode::parallel, [this](Chunk* chunk) {
          deliver(*chunk);
          giveBack(chunk);
        }));
    return finish();
  }

  // What a chunk keeps for the next one read into it: the storage of the
  // records this one handed out (at most kPooledRecordBytes each, as
  // deliver() leaves them), none in the slots it did not use or did not hand
  // out, and no more text than an honest chunk's. Otherwise records of other
  // sizes at other places (or read speculatively from a wrong start) would
  // add up, chunk after chunk, towards the whole file.
  void recycle(Chunk& chunk) const {
    const std::size_t used = chunk.delivered ? chunk.pooledCount : 0;
    for (std::size_t i = used; i < chunk.stored; ++i) {
      Parallel::trim(chunk.pooled[i], 0);
    }
    chunk.stored = used;
    chunk.delivered = false;
    Parallel::trim(chunk.record, kPooledRecordBytes);
    // An honest chunk has up to 3 bytes of text per input byte (Windows-1252)
    // and 16 bytes of field bounds (empty fields); twice that allows for the
    // growth of the storage.
    if (chunk.text.capacity() / 2 > 3 * m_chunkBytes + kPooledRecordBytes) {
      std::string().swap(chunk.text);
    }
    if (chunk.bounds.capacity() * sizeof(std::size_t) / 2 > 16 * m_chunkBytes + kPooledRecordBytes) {
      chunk.bounds = std::vector<std::size_t>();
    }
  }

  std::uint64_t finish() {
    if (m_failure) {
      std::rethrow_exception(m_failure);
    }

    return m_records;
  }

  // Reads the chunk's records from the record start `start` on, counting
  // its lines from `firstLine`.
  void readChunk(Chunk& chunk, std::uint64_t start, std::uint64_t firstLine) {
    chunk.clearRecords();
    chunk.reading = ChunkReading{};
    chunk.reading.start = start;
    chunk.reading.firstLine = firstLine;
    chunk.reading.endLine = firstLine;
    try {
      if (chunk.index == 0 && m_first) {
        readRecords(chunk, *m_first);
        m_first.reset();
        return;
      }
      VLCSVReader reader = Parallel::openAt(std::make_unique<FileRangeSource>(openBuffer(chunk.file, m_path), start),
                                            m_chunkOptions, start, m_encoding, firstLine);
      readRecords(chunk, reader);
    } catch (...) {
      chunk.reading.failure = std::current_exception();
    }
  }

  // Up to the first record start at or after the chunk's end.
  static void readRecords(Chunk& chunk, VLCSVReader& reader) {
    const std::uint64_t limit = chunk.last ? kNone : chunk.end;
    try {
      for (;;) {
        bool beginsLine = true;
        const std::uint64_t at = Parallel::nextRecordOffset(reader, beginsLine);
        if (at >= limit && beginsLine) {
          chunk.reading.stop = at;
          break;
        }
        VLCSVRecord& target = chunk.slot();
        if (!reader.next(target)) {
          chunk.reading.stop = at;
          chunk.reading.reachedEnd = true;
          break;
        }
        chunk.kept(target);
      }
      chunk.reading.endLine = Parallel::line(reader);
    } catch (...) {
      chunk.reading.failure = std::current_exception();
    }
  }

  // Where the chunk's first record likely begins: kNone when no record
  // begins in it.
  std::uint64_t guessFirstRecord(Chunk& chunk) {
    // The scan starts one byte early: a line break there makes the chunk's
    // first byte a record start.
    const std::uint64_t from = chunk.begin - 1;
    ByteWindow window(openBuffer(chunk.file, m_path), from);
    const QuoteScan scan(m_options.dialect, m_options.mode == VLCSVMode::Tolerant);
    Hypothesis hypotheses[2] = {{Hypothesis::State::Unknown}, {Hypothesis::State::Quoted}};
    const auto recordStartAfter = [&](std::uint64_t offset, char c) {
      char following = 0;
      if (c == '\r' && window.at(offset + 1, following) && following == '\n') {
        return offset + 2;
      }
      return offset + 1;
    };
    std::uint64_t offset = from;
    char c = 0;
    bool decided = false;
    for (; !decided && offset - from <= kLookahead && window.at(offset, c); ++offset) {
      for (Hypothesis& h : hypotheses) {
        if (scan.step(h, c) && h.recordStart == kNone) {
          h.recordStart = recordStartAfter(offset, c);
        }
      }
      const std::uint64_t a = hypotheses[0].faults;
      const std::uint64_t b = hypotheses[1].faults;
      decided = (a > b ? a - b : b - a) >= 2;
    }
    // The one with fewer faults, or after a chunk where that was wrong (a
    // stray quote read leniently inverts the quotes of the rest), the other.
    chunk.inverted = m_inverted.load(std::memory_order_relaxed);
    const bool inQuotes = (hypotheses[1].faults < hypotheses[0].faults) != chunk.inverted;
    Hypothesis& chosen = hypotheses[inQuotes ? 1 : 0];
    chunk.otherStart = hypotheses[inQuotes ? 0 : 1].recordStart;
    for (; chosen.recordStart == kNone && offset < chunk.end && window.at(offset, c); ++offset) {
      if (scan.step(chosen, c)) {
        chosen.recordStart = recordStartAfter(offset, c);
      }
    }
    return chosen.recordStart < chunk.end ? chosen.recordStart : kNone;
  }

  void speculate(Chunk& chunk) {
    chunk.reading = ChunkReading{};
    chunk.clearRecords();
    if (m_stop.load(std::memory_order_relaxed)) {
      return;
    }
    try {
      chunk.otherStart = kNone;
      const std::uint64_t start = chunk.index == 0 ? chunk.begin : guessFirstRecord(chunk);
      if (start != kNone) {
        readChunk(chunk, start, chunk.index == 0 ? m_line : 1);
      }
    } catch (...) {
      chunk.reading = ChunkReading{};  // read again when confirmed
    }
  }

  // In file order: make the chunk's reading the true one and number its records.
  void confirm(Chunk& chunk) {
    chunk.deliver = false;
    if (m_stop.load(std::memory_order_relaxed)) {
      return;
    }
    const std::uint64_t trueStart = chunk.index == 0 ? chunk.begin : m_nextStart;
    if (m_ended || (!chunk.last && trueStart >= chunk.end)) {
      // An earlier chunk's last record runs past this one, or the input ended.
      chunk.clearRecords();
      chunk.reading = ChunkReading{};
      chunk.reading.stop = trueStart;
      chunk.reading.reachedEnd = m_ended;
    } else if (chunk.reading.start != trueStart || (chunk.reading.failure && chunk.reading.firstLine != m_line)) {
      // Mis-speculated, or an error to be raised as it is, with its true lines.
      if (chunk.reading.start != trueStart && chunk.otherStart == trueStart) {
        // Set, not flipped: the chunks in flight were scanned with the same
        // choice, and each of them would flip it again.
        m_inverted.store(!chunk.inverted, std::memory_order_relaxed);
      }
      readChunk(chunk, trueStart, m_line);
    }
    account(chunk, m_line - chunk.reading.firstLine);
    m_line += chunk.reading.endLine - chunk.reading.firstLine;
    m_nextStart = chunk.reading.stop;
    m_ended = m_ended || chunk.reading.reachedEnd;
  }

  // Numbers the chunk's records and takes its failure or error; `lineShift`
  // turns the reader's line numbers into the true ones.
  void account(Chunk& chunk, std::uint64_t lineShift) {
    chunk.deliver = true;
    chunk.firstIndex = m_records;
    chunk.lineShift = lineShift;
    m_records += chunk.recordCount();
    if (chunk.reading.failure) {
      m_failure = chunk.reading.failure;
      m_stop.store(true, std::memory_order_relaxed);
    }
  }

  void deliver(Chunk& chunk) {
    if (!chunk.deliver || m_bodyFailed.load(std::memory_order_relaxed)) {
      return;
    }
    // The records lend the header's columns (a shared pointer) for the call
    // and give them back, so no reference count changes per record.
    std::shared_ptr<const std::vector<std::string>> columns = m_columns;
    Parallel::setColumns(chunk.record, m_columns);
    std::size_t textBegin = 0;
    std::size_t boundsBegin = 0;
    try {
      for (std::size_t i = 0; i < chunk.pooledCount; ++i) {
        VLCSVRecord& record = chunk.pooled[i];
        Parallel::shiftLine(record, chunk.lineShift);
        Parallel::swapColumns(record, columns);
        m_body.call(m_body.context, record, chunk.firstIndex + i);
        Parallel::swapColumns(record, columns);
        const std::size_t held = Parallel::text(record).size() + Parallel::bounds(record).size() * sizeof(std::size_t);
        Parallel::trim(record, std::min(kPooledRecordBytes, 2 * held + kPooledRecordSlack));
        if (m_bodyFailed.load(std::memory_order_relaxed)) {
          return;
        }
      }
      const std::uint64_t firstIndex = chunk.firstIndex + chunk.pooledCount;
      for (std::size_t i = 0; i < chunk.entries.size(); ++i) {
        const Chunk::Entry& entry = chunk.entries[i];
        Parallel::assign(chunk.record, chunk.text.data() + textBegin, entry.textEnd - textBegin,
                         chunk.bounds.data() + boundsBegin, entry.boundsEnd - boundsBegin,
                         entry.line + chunk.lineShift);
        textBegin = entry.textEnd;
        boundsBegin = entry.boundsEnd;
        m_body.call(m_body.context, chunk.record, firstIndex + i);
        if (m_bodyFailed.load(std::memory_order_relaxed)) {
          return;
        }
      }
      chunk.delivered = true;
    } catch (...) {
      m_bodyFailed.store(true, std::memory_order_relaxed);
      m_stop.store(true, std::memory_order_relaxed);
      throw;
    }
  }

  const std::filesystem::path& m_path;
  const VLCSVReadOptions& m_options;
  VLCSVReadOptions m_chunkOptions;
  const RecordBody& m_body;
  const std::uint64_t m_chunkBytes;

  bool m_sequential = false;
  std::uint64_t m_fileSize = 0;
  std::uint64_t m_firstRecord = 0;
  std::optional<VLCSVReader> m_first;  // reads the first chunk
  VLCSVEncoding m_encoding = VLCSVEncoding::Utf8;
  std::shared_ptr<const std::vector<std::string>> m_columns;

  std::mutex m_poolMutex;
  std::vector<std::unique_ptr<Chunk>> m_chunks;
  std::vector<Chunk*> m_free;

  // Set in the serial stages only (or before the pipeline).
  std::uint64_t m_records = 0;
  std::uint64_t m_line = 1;
  std::uint64_t m_nextStart = 0;
  bool m_ended = false;
  std::exception_ptr m_failure;

  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_inverted{false};  // the scan's likelier quote state was wrong
  std::atomic<bool> m_bodyFailed{false};
};

std::uint64_t VLCSVReader::Parallel::read(const std::filesystem::path& path, const VLCSVReadOptions& options,
                                          const RecordBody& body) {
  return Reading(path, options, body).run();
}

std::uint64_t VLCSVReader::readInParallel(const std::filesystem::path& path, const VLCSVReadOptions& options,
                                          const RecordBody& body) {
  return Parallel::read(path, options, body);
}

}  // namespace Orvane::Vistrel::Utility
