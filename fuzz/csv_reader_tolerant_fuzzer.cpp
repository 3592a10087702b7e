// VLCSVReader in tolerant mode on arbitrary bytes, in a delimiter, quote,
// buffer size and record limit chosen by the first two bytes: only VLCSVError
// may escape, its position lies inside the input, every character but the
// quoting quotes is in a field, a delimiter or a record end, in order, and a
// text strict mode accepts reads alike and without repairs.
#include "FuzzInput.h"
#include "support/CSVRecords.h"
#include "support/CSVTolerantProperty.h"

#include <Utility/VLCSVReader.h>

#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVEncoding;
using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Records = std::vector<std::vector<std::string>>;

struct Reading {
  Records records;
  bool complete = false;
  std::uint64_t repairs = 0;
  VLCSVEncoding encoding = VLCSVEncoding::Utf8;
};

Reading readAll(const std::string& text, const VLCSVReadOptions& options) {
  Reading reading;
  VLCSVReader reader = VLCSVReader::fromBytes(text.data(), text.size(), options);
  try {
    testsupport::readRecords(reader, reading.records);
    reading.complete = true;
  } catch (const VLCSVError& error) {
    const auto& at = error.position();
    if (at.line == 0 || at.column == 0 || at.byteOffset > text.size()) {
      fuzzing::fail("error position outside the input");
    }
    if (error.openQuote() && error.openQuote()->byteOffset >= text.size()) {
      fuzzing::fail("open quote outside the input");
    }
  }
  reading.repairs = reader.repairs();
  reading.encoding = reader.encoding();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  static const char kDelimiters[] = {',', ';', '\t', '|'};
  VLCSVReadOptions options;
  options.mode = VLCSVMode::Tolerant;
  options.dialect.delimiter = kDelimiters[data[0] & 3U];
  options.dialect.quote = (data[0] & 4U) != 0 ? '\'' : '"';
  if ((data[0] & 8U) != 0) {
    options.encoding = VLCSVEncoding::Utf8;
  }
  if ((data[0] & 16U) != 0) {
    options.maxRecordBytes = 32 + (data[0] >> 5U) * 16;
  }
  // Mostly tiny buffers, which put every byte at a buffer's end; the top
  // values give buffers of 256 bytes to 32 KiB, where the scanner takes
  // several 64-byte blocks at a time.
  options.bufferSize = data[1] >= 0xF0 ? std::size_t{256} << (data[1] & 7U) : 1 + data[1] % 16U;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Reading tolerant = readAll(text, options);
  if (tolerant.encoding == VLCSVEncoding::Utf8) {
    const bool mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    const std::string problem = csvproperty::check(std::string_view(text).substr(mark ? 3 : 0), tolerant.records,
                                                   options.dialect.delimiter, options.dialect.quote, tolerant.complete);
    if (!problem.empty()) {
      fuzzing::fail(problem.c_str());
    }
  }
  options.mode = VLCSVMode::Strict;
  const Reading strict = readAll(text, options);
  if (strict.complete && (!tolerant.complete || tolerant.records != strict.records || tolerant.repairs != 0)) {
    fuzzing::fail("tolerant mode changed a well-formed text");
  }
  return 0;
}
