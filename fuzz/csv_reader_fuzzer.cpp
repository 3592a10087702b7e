// VLCSVReader on arbitrary bytes in a dialect, mode and buffer size chosen by
// the first two bytes: only VLCSVError may escape, its position lies inside
// the input, every text strict mode accepts is read alike by lenient mode
// (without repairs) and comes back unchanged through VLCSVWriter, and in
// every mode the records, their lines, the repairs and the error are those of
// a buffer of one byte, where no record is ever whole in the buffer.
#include "FuzzInput.h"
#include "support/CSVRecords.h"

#include <Utility/VLCSVReader.h>
#include <Utility/VLCSVWriter.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVEncoding;
using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVInvalidText;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecordEnds;
using Orvane::Vistrel::Utility::VLCSVWriteOptions;
using Orvane::Vistrel::Utility::VLCSVWriter;
using Records = std::vector<std::vector<std::string>>;

// The records, or false when reading stopped at a VLCSVError.
bool readAll(const std::string& text, const VLCSVReadOptions& options, Records& records, std::uint64_t& repairs) {
  VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
  try {
    testsupport::readRecords(reader, records);
  } catch (const VLCSVError& error) {
    const auto& at = error.position();
    if (at.line == 0 || at.column == 0 || at.byteOffset > text.size()) {
      fuzzing::fail("error position outside the input");
    }
    return false;
  }
  repairs = reader.repairs();
  return true;
}

// All that one reading shows.
struct Trace {
  Records records;
  std::vector<std::uint64_t> lines;
  std::optional<VLCSVError::Kind> kind;
  std::string error;  // what(), with the position
  std::uint64_t repairs = 0;
  std::uint64_t firstRepair = 0;
  std::optional<VLCSVError::Kind> firstRepairKind;

  bool operator==(const Trace& other) const {
    return std::tie(records, lines, kind, error, repairs, firstRepair, firstRepairKind) ==
           std::tie(other.records, other.lines, other.kind, other.error, other.repairs, other.firstRepair,
                    other.firstRepairKind);
  }
};

Trace trace(const std::string& text, const VLCSVReadOptions& options) {
  Trace result;
  VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
  try {
    Orvane::Vistrel::Utility::VLCSVRecord record;
    while (reader.next(record)) {
      result.records.push_back(testsupport::fieldsOf(record));
      result.lines.push_back(record.line());
    }
  } catch (const VLCSVError& error) {
    result.kind = error.kind();
    result.error = error.what();
  }
  result.repairs = reader.repairs();
  result.firstRepair = reader.firstRepair().byteOffset;
  result.firstRepairKind = reader.firstRepairKind();
  return result;
}

// The reading at options.bufferSize against the one at a buffer of one byte.
void compareWithByteBuffer(const std::string& text, VLCSVReadOptions options) {
  if (options.bufferSize == 1) {
    return;
  }
  const Trace ours = trace(text, options);
  options.bufferSize = 1;
  if (!(ours == trace(text, options))) {
    fuzzing::fail("the reading depends on the buffer size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  static const char kDelimiters[] = {',', ';', '\t', '|'};
  VLCSVReadOptions options;
  options.dialect.delimiter = kDelimiters[data[0] & 3U];
  options.dialect.quote = (data[0] & 4U) != 0 ? '\'' : '"';
  options.dialect.recordEnds = (data[0] & 8U) != 0 ? VLCSVRecordEnds::Compatible : VLCSVRecordEnds::Standard;
  options.invalidText = (data[0] & 16U) != 0 ? VLCSVInvalidText::Replace : VLCSVInvalidText::Error;
  // Mostly tiny buffers, which put every byte at a buffer's end; the top
  // values give buffers of 256 bytes to 32 KiB, where the scanner takes
  // several 64-byte blocks at a time.
  options.bufferSize = data[1] >= 0xF0 ? std::size_t{256} << (data[1] & 7U) : 1 + data[1] % 16U;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  options.maxRecordBytes = (data[1] & 8U) != 0 ? 64 : options.maxRecordBytes;
  for (const VLCSVMode mode : {VLCSVMode::Strict, VLCSVMode::Lenient, VLCSVMode::Tolerant}) {
    options.mode = mode;
    compareWithByteBuffer(text, options);
  }
  options.mode = VLCSVMode::Strict;
  options.maxRecordBytes = VLCSVReadOptions{}.maxRecordBytes;

  Records strict;
  std::uint64_t repairs = 0;
  const bool wellFormed = readAll(text, options, strict, repairs);
  options.mode = VLCSVMode::Lenient;
  Records lenient;
  if (readAll(text, options, lenient, repairs) && wellFormed) {
    if (lenient != strict || repairs != 0) {
      fuzzing::fail("lenient mode changed a well-formed text");
    }
  }
  if (!wellFormed || options.dialect.recordEnds != VLCSVRecordEnds::Standard) {
    return 0;
  }
  std::ostringstream out;
  VLCSVWriteOptions writeOptions;
  writeOptions.dialect = options.dialect;
  {
    VLCSVWriter writer = VLCSVWriter::toStream(out, writeOptions);
    for (const std::vector<std::string>& record : strict) {
      writer.writeRecord(record);
    }
    writer.flush();
  }
  Records back;
  options.mode = VLCSVMode::Strict;
  // The writer writes UTF-8: read back as such, fields with NUL bytes in
  // every other place are no UTF-16 without a byte-order mark.
  options.encoding = VLCSVEncoding::Utf8;
  if (!readAll(out.str(), options, back, repairs) || back != strict) {
    fuzzing::fail("writing the records and reading them again does not give them back");
  }
  return 0;
}
