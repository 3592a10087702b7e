// What the threaded reading (VLCSVParallelReader.cpp) needs of the sequential
// reader's state machine: a reader that starts at a record inside the input,
// and the place where its next record begins.
#ifndef ORVVL_UTILITY_TEXT_DETAIL_CSVPARALLEL_H
#define ORVVL_UTILITY_TEXT_DETAIL_CSVPARALLEL_H

#include <Utility/VLCSVReader.h>

#include "Text/detail/CSVByteSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::Vistrel::Utility {

// Hidden like VLCSVReader::State: a nested type of an exported class would be
// exported with it.
#if defined(__GNUC__) && !defined(_WIN32)
#define ORVVL_CSV_PARALLEL_INTERNAL __attribute__((visibility("hidden")))
#else
#define ORVVL_CSV_PARALLEL_INTERNAL
#endif

struct ORVVL_CSV_PARALLEL_INTERNAL VLCSVReader::Parallel {
  // A reader of `source`, which holds the input from offset `origin` on, in
  // `encoding`; a record begins at `origin`, on what the reader counts as
  // line `firstLine`. `options.header` must be false.
  static VLCSVReader openAt(std::unique_ptr<detail::CSVByteSource> source, const VLCSVReadOptions& options,
                            std::uint64_t origin, VLCSVEncoding encoding, std::uint64_t firstLine);
  // The input offset where the next record of `reader` begins (the end of the
  // input after the last); `beginsLine` is false for the LF of a CR LF.
  static std::uint64_t nextRecordOffset(VLCSVReader& reader, bool& beginsLine);
  // The line the reader is on: where its next record begins.
  static std::uint64_t line(const VLCSVReader& reader) noexcept;
  // The header's columns as the records share them; null without a header.
  static std::shared_ptr<const std::vector<std::string>> columns(const VLCSVReader& reader);

  // A record's parts, for keeping records until their indices are known.
  static const std::string& text(const VLCSVRecord& record) noexcept { return record.m_text; }
  static const std::vector<std::size_t>& bounds(const VLCSVRecord& record) noexcept { return record.m_bounds; }
  static std::uint64_t line(const VLCSVRecord& record) noexcept { return record.m_line; }
  static void assign(VLCSVRecord& record, const char* text, std::size_t textSize, const std::size_t* bounds,
                     std::size_t boundsSize, std::uint64_t line) {
    record.m_text.assign(text, textSize);
    record.m_bounds.assign(bounds, bounds + boundsSize);
    record.m_line = line;
  }
  static void setColumns(VLCSVRecord& record, std::shared_ptr<const std::vector<std::string>> columns) noexcept {
    record.m_columns = std::move(columns);
  }
  static void swapColumns(VLCSVRecord& record, std::shared_ptr<const std::vector<std::string>>& columns) noexcept {
    record.m_columns.swap(columns);
  }
  static void shiftLine(VLCSVRecord& record, std::uint64_t lines) noexcept { record.m_line += lines; }
  // Gives the storage of a record back when it holds more than `most` bytes
  // (by swapping: assigning an empty string keeps the storage).
  static void trim(VLCSVRecord& record, std::size_t most) noexcept {
    if (record.m_text.capacity() + record.m_bounds.capacity() * sizeof(std::size_t) > most) {
      std::string().swap(record.m_text);
      std::vector<std::size_t>().swap(record.m_bounds);
    }
  }

  static std::uint64_t read(const std::filesystem::path& path, const VLCSVReadOptions& options, const RecordBody& body);

  struct Chunk;
  class Reading;
};

}  // namespace Orvane::Vistrel::Utility

#endif  // ORVVL_UTILITY_TEXT_DETAIL_CSVPARALLEL_H
