// Lenient VLCSVReader with compatible record ends on the UTF-8 form of a wide
// text gives, as wide fields, exactly what VLCSVParser::parse gives for the
// text; strict reading either gives the same without repairs or stops where
// the lenient reading made its first repair.
#include "FuzzInput.h"

#include <Utility/VLCSVParser.h>
#include <Utility/VLCSVReader.h>

#include <string>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVEncoding;
using Orvane::Vistrel::Utility::VLCSVError;
using Orvane::Vistrel::Utility::VLCSVMode;
using Orvane::Vistrel::Utility::VLCSVParser;
using Orvane::Vistrel::Utility::VLCSVPosition;
using Orvane::Vistrel::Utility::VLCSVReader;
using Orvane::Vistrel::Utility::VLCSVReadOptions;
using Orvane::Vistrel::Utility::VLCSVRecord;
using Orvane::Vistrel::Utility::VLCSVRecordEnds;
using Table = std::vector<std::vector<std::wstring>>;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool samePosition(const VLCSVPosition& a, const VLCSVPosition& b) {
  return a.line == b.line && a.column == b.column && a.byteOffset == b.byteOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  // Code units of the Basic Multilingual Plane without surrogates, which are
  // characters whatever the width of wchar_t; no leading byte-order mark,
  // which the reader skips and the wide parser keeps.
  std::wstring wide = fuzzing::toWide(data + 1, size - 1);
  std::string utf8;
  for (wchar_t& unit : wide) {
    auto c = static_cast<char32_t>(unit) & 0xFFFFU;
    if ((c >= 0xD800 && c <= 0xDFFF) || (&unit == wide.data() && c == 0xFEFF)) {
      c = 0xFFFD;
    }
    unit = static_cast<wchar_t>(c);
    appendUtf8(utf8, c);
  }
  VLCSVReadOptions options;
  options.dialect.recordEnds = VLCSVRecordEnds::Compatible;
  options.mode = VLCSVMode::Lenient;
  options.encoding = VLCSVEncoding::Utf8;  // the text is UTF-8, also with NUL bytes in every other place
  options.bufferSize = 1 + data[0] % 32;
  VLCSVReader lenient = VLCSVReader::fromBytes(utf8.data(), utf8.size(), options);
  Table table;
  VLCSVRecord record;
  while (lenient.next(record)) {
    table.push_back(record.wideFields());
  }
  if (table != VLCSVParser::parse(wide)) {
    fuzzing::fail("lenient reading disagrees with VLCSVParser::parse");
  }

  options.mode = VLCSVMode::Strict;
  VLCSVReader strict = VLCSVReader::fromBytes(utf8.data(), utf8.size(), options);
  Table strictTable;
  try {
    while (strict.next(record)) {
      strictTable.push_back(record.wideFields());
    }
  } catch (const VLCSVError& error) {
    if (lenient.repairs() == 0 || !samePosition(error.position(), lenient.firstRepair())) {
      fuzzing::fail("strict reading stopped where lenient reading made no first repair");
    }
    return 0;
  }
  if (lenient.repairs() != 0 || strictTable != table) {
    fuzzing::fail("strict reading accepted a text that lenient reading repaired");
  }
  return 0;
}
