// Any text parses; composing the table and parsing again gives the table
// back, except for what the format cannot carry (a row without fields, a last
// row of one empty field, a bare field holding CR); getDouble agrees with a
// direct wcstod of the field.
#include "FuzzInput.h"

#include <Utility/VLCSVParser.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

using Orvane::Vistrel::Utility::VLCSVImportHelper;
using Orvane::Vistrel::Utility::VLCSVParser;
using Table = std::vector<std::vector<std::wstring>>;

bool needsQuotes(const std::wstring& field) { return field.find_first_of(L",\n\"") != std::wstring::npos; }

// The table that parsing the composed text must give: a bare field breaks its
// row at every CR, and a last row of one empty field disappears.
Table expectedAfterRoundTrip(const Table& table) {
  Table expected;
  for (const std::vector<std::wstring>& row : table) {
    if (row.empty()) {
      continue;
    }
    std::vector<std::wstring> current;
    for (const std::wstring& field : row) {
      if (needsQuotes(field)) {
        current.push_back(field);
        continue;
      }
      std::size_t start = 0;
      for (std::size_t cr = field.find(L'\r'); cr != std::wstring::npos; cr = field.find(L'\r', start)) {
        current.push_back(field.substr(start, cr - start));
        expected.push_back(std::move(current));
        current.clear();
        start = cr + 1;
      }
      current.push_back(field.substr(start));
    }
    expected.push_back(std::move(current));
  }
  if (!expected.empty() && expected.back().size() == 1 && expected.back().front().empty()) {
    expected.pop_back();
  }
  return expected;
}

void checkGetDouble(const std::wstring& field) {
  double value = 12345.0;
  if (!VLCSVImportHelper::getDouble(field, value)) {
    if (value != 12345.0) {
      fuzzing::fail("getDouble changed the output on failure");
    }
    return;
  }
  // NOLINTNEXTLINE(readability-redundant-string-cstr): stops at the first NUL on purpose
  const std::wstring upToNul(field.c_str());
  wchar_t* end = nullptr;
  const double direct = std::wcstod(upToNul.c_str(), &end);
  if (end == upToNul.c_str() || *end != L'\0') {
    fuzzing::fail("getDouble accepted a text wcstod does not read whole");
  }
  const bool same =
      std::isnan(direct) ? std::isnan(value) : direct == value && std::signbit(direct) == std::signbit(value);
  if (!same) {
    fuzzing::fail("getDouble disagrees with wcstod");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = fuzzing::toWide(data, size);
  const Table table = VLCSVParser::parse(text);
  for (const std::vector<std::wstring>& row : table) {
    if (row.empty()) {
      fuzzing::fail("parse produced a row without fields");
    }
    for (const std::wstring& field : row) {
      checkGetDouble(field);
    }
  }
  if (VLCSVParser::parse(VLCSVParser::compose(table)) != expectedAfterRoundTrip(table)) {
    fuzzing::fail("compose then parse does not give the table back");
  }
  return 0;
}
