// The README's "CSV files" example: write a file, read it back by column
// name, and see where a malformed file goes wrong.
// [readme]
#include <Utility/VLCSVReader.h>
#include <Utility/VLCSVWriter.h>
#include <Utility/VLNumberParser.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace Utility = Orvane::Vistrel::Utility;

int main() {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "orvvl-parts.csv";
  {
    // UTF-8, ';' between fields, CR LF after each record; quotes only where needed.
    Utility::VLCSVWriteOptions options;
    options.dialect.delimiter = ';';
    Utility::VLCSVWriter writer = Utility::VLCSVWriter::openFile(path, options);
    writer.writeRecord({"Teil", "Länge"});
    writer.writeRecord({"Mutter; M6", "5,2"});
    writer.writeRecord({"Rohr 3\" lang", "319,894"});
  }  // flushed and closed here

  {
    Utility::VLCSVReadOptions options;
    options.dialect.delimiter = ';';
    options.header = true;  // the first record names the columns
    Utility::VLCSVReader reader = Utility::VLCSVReader::openFile(path, options);
    Utility::VLNumberFormat decimalComma;
    decimalComma.decimalPoint = ',';
    for (const Utility::VLCSVRecord& record : reader) {  // one record at a time
      double length = 0.0;
      if (Utility::VLNumberParser::getDouble(record.field("Länge"), length, decimalComma)) {
        std::cout << record.field("Teil") << ": " << length << "\n";
      }
    }
  }  // the file is closed here

  // Strict reading stops at the first malformed quote and says where it is.
  const std::string broken = "id,item\n2,\"Pipe 3\" long\"\n";
  try {
    Utility::VLCSVReader strict = Utility::VLCSVReader::fromBytes(broken.data(), broken.size());
    for (const Utility::VLCSVRecord& record : strict) {
      (void)record;
    }
  } catch (const Utility::VLCSVError& error) {
    std::cout << error.what() << "\n";
  }
  std::filesystem::remove(path);
}
// [readme end]
