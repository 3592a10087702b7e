// README example: a CSV round trip, a version comparison and numbers without
// trailing zeros.
// [readme]
#include <Utility/RemoveTrailingZeros.h>
#include <Utility/VLCSVParser.h>
#include <Utility/VLVersionComparer.h>

#include <iostream>
#include <string>
#include <vector>

namespace Utility = Orvane::Vistrel::Utility;

int main() {
  // Every text parses; compose() quotes only the fields that need it.
  const std::wstring text = L"part,length\n\"nut, M6\",5.2\nbolt,n/a";
  const std::vector<std::vector<std::wstring>> table = Utility::VLCSVParser::parse(text);
  double length = 0.0;
  if (Utility::VLCSVImportHelper::getDouble(table[1][1], length)) {
    std::cout << table.size() << " rows, the nut is " << length << " long\n";
  }
  if (!Utility::VLCSVImportHelper::getDouble(table[2][1], length)) {  // false; length is kept
    std::cout << "the bolt's length is no number\n";
  }
  if (Utility::VLCSVParser::compose(table) == text) {
    std::cout << "composed back to the same text\n";
  }

  // Compared once, at construction: is the candidate newer than the reference?
  const Utility::VLVersionComparer comparer(L"2.10.1", L"2.9");
  if (comparer.isUpdate() && comparer.getComparison() == Utility::MinorUpdate) {
    std::cout << "2.10.1 is a minor update of 2.9\n";
  }

  // Fixed notation at the stream's precision, without the trailing zeros.
  std::cout << Utility::RemoveTrailingZeros(2.50) << " " << Utility::RemoveTrailingZeros(3.0) << "\n";  // 2.5 3
}
// [readme end]
