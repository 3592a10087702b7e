/*
 * Parses a small CSV table, prints its cells, adds up the numeric column, then composes the table
 * back to text and parses that once more. The table from the first parse feeds all the later
 * steps. The closing comparison is made on the tables, because the texts may differ in their
 * quotes.
 */
#include "Tour.h"

#include <Utility/VLCSVParser.h>

#include <cwchar>
#include <string>
#include <vector>

namespace tour {

namespace {

// The field in <>, with line breaks shown as \n and \r.
std::wstring shown(const std::wstring& field) {
  std::wstring text = L"<";
  for (const wchar_t c : field) {
    text += c == L'\n' ? L"\\n" : c == L'\r' ? L"\\r" : std::wstring(1, c);
  }
  return text + L">";
}

// The text with its line breaks kept and each line indented.
void printIndented(const std::wstring& text) {
  std::printf("  ");
  for (const wchar_t c : text) {
    if (c == L'\n') {
      std::printf("\n  ");
    } else {
      std::printf("%lc", static_cast<wint_t>(c));
    }
  }
  std::printf("\n");
}

}  // namespace

void csv() {
  using Orvane::Vistrel::Utility::VLCSVImportHelper;
  using Orvane::Vistrel::Utility::VLCSVParser;

  printSection("CSV tables");
  // Holds a comma, doubled quotes and a line break inside quoted fields, and an empty last field
  // in the washer row.
  const std::wstring text =
      L"part,\"length, mm\",note\n"
      L"\"bolt\",12.5,\"M6, zinc\"\n"
      L"\"washer \"\"A\"\"\", 1.6e0,\n"
      L"nut,n/a,\"two\nlines\"";
  std::printf("text:\n");
  printIndented(text);

  const std::vector<std::vector<std::wstring>> table = VLCSVParser::parse(text);
  std::printf("parsed into %zu rows:\n", table.size());
  for (const std::vector<std::wstring>& row : table) {
    std::wstring line;
    for (const std::wstring& field : row) {
      // Even an empty field yields <>, so line is empty only before the first field and no
      // separator gets lost.
      line += (line.empty() ? L"" : L" ") + shown(field);
    }
    std::printf("  [%ls]\n", line.c_str());
  }

  double total = 0.0;
  // Row 0 holds the column headings.
  for (std::size_t r = 1; r < table.size(); ++r) {
    double length = 0.0;
    // The size is checked first, so a row with a single field never reaches index 1.
    if (table[r].size() > 1 && VLCSVImportHelper::getDouble(table[r][1], length)) {
      std::printf("  %ls: %g mm\n", table[r][0].c_str(), length);
      total += length;
    } else {
      std::printf("  %ls: %ls is no number\n", table[r][0].c_str(),
                  shown(table[r].size() > 1 ? table[r][1] : L"").c_str());
    }
  }
  std::printf("total length: %g mm\n", total);

  const std::wstring composed = VLCSVParser::compose(table);
  // The word bolt is quoted in the source without needing it, so another text is no failure here.
  std::printf("composed back (%s):\n", composed == text ? "the same text" : "quotes only where needed");
  printIndented(composed);
  std::printf("parsing that again gives the same table: %s\n", VLCSVParser::parse(composed) == table ? "yes" : "no");
}

}  // namespace tour
