// Streaming reader of CSV files: VLCSVReader reads UTF-8, UTF-16, Latin-1 or
// Windows-1252 from a file, a std::istream or a byte buffer and hands out one
// VLCSVRecord at a time as UTF-8, so memory stays bounded by the longest
// record, and by VLCSVReadOptions::maxRecordBytes on any input.
// VLCSVDialect names the delimiter, the quote and the record ends; strict mode
// stops at the first malformed quote with a VLCSVError naming its line, column
// and byte offset, lenient mode repairs as VLCSVParser::parse does, tolerant
// mode as Python's csv module does, and both count their repairs. For tables
// of wide strings in memory, VLCSVParser stays.
#ifndef ORVVL_UTILITY_VLCSVREADER_H
#define ORVVL_UTILITY_VLCSVREADER_H

#include <Utility/UtilityExport.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Orvane::Vistrel::Utility {

// Which line breaks end a record outside quotes.
enum class VLCSVRecordEnds {
  // LF, CR LF and a lone CR each end one record (RFC 4180). An empty line is a
  // record without fields; at the end of the input a record that has begun is
  // kept with its last field, also an empty one ("a," and "a,\"\"" both give
  // two fields).
  Standard,
  // LF and CR each end a record, so CR LF is two, as VLCSVParser::parse has
  // it; its rules for the end of the input hold too: an empty line is a record
  // of one empty field, and at the end of the input an empty last field is
  // kept only after a delimiter, a record only when it has a field.
  Compatible
};

// The characters that give a text its structure. The delimiter and the quote
// are ASCII characters (U+0001 to U+007F), distinct, and neither CR nor LF;
// the reader and the writer throw std::invalid_argument for any other.
struct VLCSVDialect {
  char delimiter = ',';
  char quote = '"';
  VLCSVRecordEnds recordEnds = VLCSVRecordEnds::Standard;
};

// What happens at a malformed quote.
//
// Strict: the first of these stops the reading with a VLCSVError:
//   - QuoteInUnquotedField: a quote after the first character of a field
//     that does not begin with one (at the quote);
//   - TextAfterClosingQuote: anything but a delimiter or a record end after
//     the quote that closes a field (at that character);
//   - UnclosedQuote: the input ends inside a quoted field (at its opening
//     quote).
// Lenient: the text reads exactly as VLCSVParser::parse reads it, character
// by character (a character in place of a wide code unit): a quote in an
// unquoted field discards what the field held and opens a quoted section;
// after a closing quote, characters up to the next delimiter or record end
// are dropped, and a quote there opens a further section whose ordinary
// characters are dropped too (its delimiters, line breaks and doubled quotes
// are kept); a section still open at the end runs to the end. Every field
// that strict mode would reject counts as one repair, and the position where
// strict mode would have stopped is kept for the first. So with Compatible
// record ends, lenient reading of a UTF-8 text (with encoding Utf8) gives the
// table that VLCSVParser::parse gives for the same text as wide characters,
// except that a leading byte-order mark is skipped.
// Tolerant: the text reads as Python's csv.reader reads it with its default
// dialect (doubled quotes, not strict) and this dialect's delimiter and quote:
// a quote opens quoting only as the first character of a field; a quote
// inside an unquoted field is text; the text after a closing quote up to the
// next delimiter or record end is appended to the field (a quote in it is
// text too); a quoted field still open at the end runs to the end of the
// input (within maxRecordBytes). No character but the quotes that open and
// close quoting (and the first of a doubled quote) is dropped. Repairs are
// counted as in lenient mode. With Standard record ends the records are
// exactly Python's for the same text, except that a leading byte-order mark
// is skipped.
enum class VLCSVMode { Strict, Lenient, Tolerant };

// What the reader does with bytes that are not valid UTF-8 (or unpaired
// UTF-16 surrogates).
enum class VLCSVInvalidText {
  Error,   // a VLCSVError of kind InvalidEncoding at the first such byte
  Replace  // each maximal invalid subpart reads as U+FFFD
};

// The encoding of the input. Without VLCSVReadOptions::encoding the reader
// takes UTF-8 unless the input begins with the UTF-16 byte-order mark FF FE
// (little endian) or FE FF (big endian). Latin1 is ISO 8859-1 (each byte is
// the code point of its value); Windows1252 is Latin1 with the printable
// characters of code page 1252 at 0x80 to 0x9F (the euro sign at 0x80, the
// typographic quotes at 0x91 to 0x94, ...), and the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as the control
// characters of their value, as Windows converts them. Every byte is text in
// both, so they never meet invalid text.
enum class VLCSVEncoding { Utf8, Utf16LittleEndian, Utf16BigEndian, Latin1, Windows1252 };

struct VLCSVReadOptions {
  VLCSVDialect dialect;
  VLCSVMode mode = VLCSVMode::Strict;
  VLCSVInvalidText invalidText = VLCSVInvalidText::Error;
  // The first record names the columns: it is read at construction, kept as
  // the header and not handed out as a record.
  bool header = false;
  // Bytes read from the input at a time (at least 1). Memory grows with the
  // longest record, never with the input.
  std::size_t bufferSize = std::size_t{64} << 10;
  // The encoding of the input; empty: UTF-8, or UTF-16 after its byte-order
  // mark (see VLCSVEncoding). A byte-order mark of the encoding given is
  // skipped too (EF BB BF for Utf8, FF FE or FE FF for UTF-16); Latin1 and
  // Windows1252 read every byte as text. Without an encoding, text whose
  // first 64 bytes have NUL bytes in every other position is reported as
  // UTF-16 without a byte-order mark (a VLCSVError of kind InvalidEncoding)
  // rather than read as UTF-8 full of NUL characters.
  std::optional<VLCSVEncoding> encoding;
  // The most memory one record may take, in bytes: its text (the fields as
  // UTF-8 and the delimiters between them) and two offsets (2 *
  // sizeof(std::size_t) bytes) per field; 0 means no limit. A record that
  // grows past it ends the reading with a VLCSVError of kind RecordTooLarge
  // at the record's start. So the reader's memory stays below this limit, an
  // eighth of it for growing the record, and a small multiple of bufferSize
  // on any input.
  std::size_t maxRecordBytes = std::size_t{64} << 20;
};

// A place in the input: line and column count from 1, the column in
// characters (code points) from the start of the line, where LF, CR LF and a
// lone CR each end a line, also inside quotes; the byte offset counts from 0
// at the start of the input, byte-order mark included.
struct VLCSVPosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t byteOffset = 0;
};

// The error of strict reading, of every mode at invalid text and at a record
// past VLCSVReadOptions::maxRecordBytes.
class ORVVL_UTILITY_EXPORT VLCSVError : public std::runtime_error {
 public:
  enum class Kind { QuoteInUnquotedField, TextAfterClosingQuote, UnclosedQuote, InvalidEncoding, RecordTooLarge };

  // what() is "line L, column C (byte B): " followed by description(), which
  // is message(kind) unless given: the reader's errors add what they know,
  // such as the invalid byte or where an open quoted field began.
  VLCSVError(Kind kind, const VLCSVPosition& position);
  VLCSVError(Kind kind, const VLCSVPosition& position, const std::string& description,
             const std::optional<VLCSVPosition>& openQuote = std::nullopt);

  [[nodiscard]] Kind kind() const noexcept { return m_kind; }
  [[nodiscard]] const VLCSVPosition& position() const noexcept { return m_position; }
  // what() without its position: "record larger than 67108864 bytes: the
  // quoted field opened at line 3, column 5 (byte 60) is still open".
  [[nodiscard]] const std::string& description() const noexcept { return m_description; }
  // Where the quoted field that was open began (UnclosedQuote, and
  // RecordTooLarge while a quoted field was open); empty otherwise.
  [[nodiscard]] const std::optional<VLCSVPosition>& openQuote() const noexcept { return m_openQuote; }

  // The fixed text for a kind, such as "quote inside an unquoted field".
  [[nodiscard]] static const char* message(Kind kind) noexcept;

 private:
  Kind m_kind;
  VLCSVPosition m_position;
  std::string m_description;
  std::optional<VLCSVPosition> m_openQuote;
};

// One record: its fields as UTF-8, valid until the record is read into again.
// Filled by VLCSVReader only; copyable. A record (or its copy) keeps the
// header's column names, so it may outlive its reader.
class VLCSVRecord {
 public:
  [[nodiscard]] std::size_t size() const noexcept { return m_bounds.size() / 2; }
  [[nodiscard]] bool empty() const noexcept { return m_bounds.empty(); }

  // Field `index` as UTF-8. Throws std::out_of_range past the last field.
  [[nodiscard]] std::string_view field(std::size_t index) const {
    if (index >= size()) {
      throw std::out_of_range("VLCSVRecord::field: no such field");
    }
    const std::size_t begin = m_bounds[2 * index];
    return {m_text.data() + begin, m_bounds[2 * index + 1] - begin};  // the reader keeps the bounds inside m_text
  }

  // The field in the column the header names `column`. Throws
  // std::out_of_range when the reader has no header, the header has no such
  // column, or this record is too short to reach it. Linear in the columns.
  [[nodiscard]] std::string_view field(std::string_view column) const;

  // Field `index` as a wide string (UTF-16 with surrogate pairs where wchar_t
  // has 16 bits). Throws std::out_of_range past the last field.
  [[nodiscard]] std::wstring wideField(std::size_t index) const;

  // All fields as wide strings, as a row of VLCSVParser::parse.
  [[nodiscard]] std::vector<std::wstring> wideFields() const;

  // The line of the input where the record begins.
  [[nodiscard]] std::uint64_t line() const noexcept { return m_line; }

 private:
  friend class VLCSVReader;

  std::string m_text;                 // the fields, with what stood between them
  std::vector<std::size_t> m_bounds;  // the begin and the end of each field in m_text
  std::uint64_t m_line = 0;
  std::shared_ptr<const std::vector<std::string>> m_columns;  // the reader's header, if any
};

// Reads records one at a time, by next() or by a range-based for loop.
//
// Ownership: a reader made by openFile() owns its file; one made by
// fromStream() or fromBytes() reads the caller's stream or bytes, which must
// outlive it. Movable, not copyable; a moved-from reader throws
// std::logic_error from next(), and its other members answer as for an empty
// input read without a header.
// Thread safety: one reader is used by one thread at a time; readers share
// nothing.
// Failure: VLCSVError for malformed text (strict mode), invalid text
// (VLCSVInvalidText::Error) and a record past maxRecordBytes; std::filesystem::filesystem_error when the file
// cannot be opened; std::ios_base::failure when a read fails (also from a
// stream that failed before the reading; the end of a stream that throws on
// failbit is no failure);
// std::invalid_argument for a dialect outside VLCSVDialect's rules or a
// buffer size of 0 or above SIZE_MAX / 2 - 4. After an exception from next()
// the reader is at its end.
class ORVVL_UTILITY_EXPORT VLCSVReader {
 public:
  [[nodiscard]] static VLCSVReader openFile(const std::filesystem::path& path, const VLCSVReadOptions& options = {});
  [[nodiscard]] static VLCSVReader fromStream(std::istream& in, const VLCSVReadOptions& options = {});
  [[nodiscard]] static VLCSVReader fromBytes(const char* data, std::size_t size, const VLCSVReadOptions& options = {});

  VLCSVReader(VLCSVReader&& other) noexcept;
  VLCSVReader& operator=(VLCSVReader&& other) noexcept;
  VLCSVReader(const VLCSVReader&) = delete;
  VLCSVReader& operator=(const VLCSVReader&) = delete;
  ~VLCSVReader();

  // Reads the next record into `record` and returns true, or returns false at
  // the end of the input (and leaves `record` empty).
  [[nodiscard]] bool next(VLCSVRecord& record);

  // The header's column names; empty without VLCSVReadOptions::header.
  [[nodiscard]] const std::vector<std::string>& header() const noexcept;
  // The index of the first column named `column`; empty when there is none.
  [[nodiscard]] std::optional<std::size_t> columnIndex(std::string_view column) const noexcept;

  // The encoding given in the options, or the one the reader found.
  [[nodiscard]] VLCSVEncoding encoding() const noexcept;
  // Lenient and tolerant mode: the fields repaired so far, and where the
  // first repair was (a default position while there is none), with the
  // error strict mode would have reported there (empty while there is none).
  [[nodiscard]] std::uint64_t repairs() const noexcept;
  [[nodiscard]] VLCSVPosition firstRepair() const noexcept;
  [[nodiscard]] std::optional<VLCSVError::Kind> firstRepairKind() const noexcept;

  // UTF-8 to a wide string; invalid bytes become U+FFFD.
  [[nodiscard]] static std::wstring toWide(std::string_view utf8);

  // Reads the file at `path` on the threads of the library's task library
  // (oneTBB; every core, or the limit of the arena or global_control the
  // caller runs in) and calls body(record, recordIndex) once for every record,
  // from several threads at once; recordIndex counts the records from 0 in
  // file order. Returns the number of records. The records, their indices and
  // lines, the header and the first error (with its position) are those of
  // openFile(path, options); on an error the body has been called for exactly
  // the records before it. The file is read in chunks of 512 KiB, each parsed
  // from its first record start, so memory stays at about one chunk with its
  // records per thread, and maxRecordBytes for a record that runs past a
  // chunk's end. UTF-16 input (by its byte-order mark or the options), and a
  // path that is not a regular file, are read by one sequential reader, and
  // only the calls of `body` run in parallel.
  // Thread safety: `body` is called through a reference, concurrently for
  // different records; a record is valid during its call only.
  // Failure: as next(), and an exception from `body` ends the reading (calls
  // running on other threads still return) and is raised again here.
  template <class Body>
  static std::uint64_t forEachRecordParallel(const std::filesystem::path& path, const VLCSVReadOptions& options,
                                             Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    const RecordBody call{const_cast<void*>(static_cast<const void*>(&body)),  // NOLINT: restored in the call
                          [](void* context, const VLCSVRecord& record, std::uint64_t index) {
                            (*static_cast<Callable*>(context))(record, index);
                          }};
    return readInParallel(path, options, call);
  }

  // An input iterator over the records; the record it refers to is replaced
  // by the next one when it advances. Errors propagate from operator++.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = VLCSVRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const VLCSVRecord*;
    using reference = const VLCSVRecord&;

    Iterator() = default;
    reference operator*() const noexcept { return m_record; }
    pointer operator->() const noexcept { return &m_record; }
    Iterator& operator++() {
      if (!m_reader->next(m_record)) {
        m_reader = nullptr;
      }
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.m_reader == b.m_reader; }
    friend bool operator!=(const Iterator& a, const Iterator& b) noexcept { return a.m_reader != b.m_reader; }

   private:
    friend class VLCSVReader;
    explicit Iterator(VLCSVReader* reader) : m_reader(reader) { ++*this; }

    VLCSVReader* m_reader = nullptr;
    VLCSVRecord m_record;
  };

  // Reads the first record; begin() again continues where the reading is.
  [[nodiscard]] Iterator begin() { return Iterator(this); }
  // NOLINTNEXTLINE(readability-convert-member-functions-to-static): the end() of a range
  [[nodiscard]] Iterator end() noexcept { return {}; }

 private:
  struct State;
  struct Parallel;  // the threaded reading, in VLCSVParallelReader.cpp
  explicit VLCSVReader(std::unique_ptr<State> state);

  // A non-owning reference to the body of forEachRecordParallel().
  struct RecordBody {
    void* context;
    void (*call)(void* context, const VLCSVRecord& record, std::uint64_t index);
  };
  static std::uint64_t readInParallel(const std::filesystem::path& path, const VLCSVReadOptions& options,
                                      const RecordBody& body);

  std::unique_ptr<State> m_state;
};

inline std::string_view VLCSVRecord::field(std::string_view column) const {
  if (m_columns) {
    for (std::size_t index = 0; index < m_columns->size(); ++index) {
      if ((*m_columns)[index] == column) {
        return field(index);
      }
    }
  }
  throw std::out_of_range("VLCSVRecord::field: no such column");
}

inline std::wstring VLCSVRecord::wideField(std::size_t index) const { return VLCSVReader::toWide(field(index)); }

inline std::vector<std::wstring> VLCSVRecord::wideFields() const {
  std::vector<std::wstring> fields;
  fields.reserve(size());
  for (std::size_t index = 0; index < size(); ++index) {
    fields.push_back(wideField(index));
  }
  return fields;
}

}  // namespace Orvane::Vistrel::Utility

#endif  // ORVVL_UTILITY_VLCSVREADER_H
