// Writer of CSV files in UTF-8: VLCSVWriter writes records to a file or a
// std::ostream in a VLCSVDialect, so that VLCSVReader with the same dialect
// reads back exactly the fields it was given.
#ifndef ORVVL_UTILITY_VLCSVWRITER_H
#define ORVVL_UTILITY_VLCSVWRITER_H

#include <Utility/UtilityExport.h>
#include <Utility/VLCSVReader.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane::Vistrel::Utility {

enum class VLCSVLineEnd { CrLf, Lf };

struct VLCSVWriteOptions {
  // Only the delimiter and the quote matter; VLCSVReader gives back exactly
  // what was written when it reads with the same ones and Standard record
  // ends.
  VLCSVDialect dialect;
  VLCSVLineEnd lineEnd = VLCSVLineEnd::CrLf;
  // Begin the output with the UTF-8 byte-order mark EF BB BF.
  bool byteOrderMark = false;
};

// Writes one record per call, each ended by the line end. A field is written
// in quotes, with its quotes doubled, when it holds the delimiter, the quote,
// CR or LF, when it is the only field of its record and empty (so that the
// record is not an empty line), and when it is the first field of the output
// and begins with a byte-order mark. A record without fields is an empty line.
//
// Ownership: a writer made by openFile() owns its file and closes it when it
// is destroyed; one made by toStream() writes to the caller's stream, which
// must outlive it. Output is buffered: flush() or the destructor (of a file
// writer) hands it on. Movable, not copyable.
// Thread safety: one writer is used by one thread at a time.
// Failure: std::invalid_argument for a field that is not valid UTF-8 (or, for
// wide fields, holds an unpaired surrogate), with nothing of that record
// written, and for a dialect outside VLCSVDialect's rules;
// std::filesystem::filesystem_error when the file cannot be created;
// std::ios_base::failure when the stream fails.
class ORVVL_UTILITY_EXPORT VLCSVWriter {
 public:
  [[nodiscard]] static VLCSVWriter openFile(const std::filesystem::path& path, const VLCSVWriteOptions& options = {});
  [[nodiscard]] static VLCSVWriter toStream(std::ostream& out, const VLCSVWriteOptions& options = {});

  VLCSVWriter(VLCSVWriter&& other) noexcept;
  // Flushes the writer it replaces as the destructor does.
  VLCSVWriter& operator=(VLCSVWriter&& other) noexcept;
  VLCSVWriter(const VLCSVWriter&) = delete;
  VLCSVWriter& operator=(const VLCSVWriter&) = delete;
  // Flushes; an error while flushing here is swallowed, so call flush() to
  // see it.
  ~VLCSVWriter();

  // Fields in UTF-8.
  void writeRecord(const std::vector<std::string_view>& fields);
  void writeRecord(std::initializer_list<std::string_view> fields);
  void writeRecord(const std::vector<std::string>& fields);
  // Wide fields, written as UTF-8 (UTF-16 with surrogate pairs where wchar_t
  // has 16 bits).
  void writeRecord(const std::vector<std::wstring>& fields);

  void flush();

 private:
  struct State;
  explicit VLCSVWriter(std::unique_ptr<State> state);
  void writeFields(const std::string_view* fields, std::size_t count);
  void flushQuietly() noexcept;

  std::unique_ptr<State> m_state;
};

}  // namespace Orvane::Vistrel::Utility

#endif  // ORVVL_UTILITY_VLCSVWRITER_H
