// Writes the records VLCSVReader reads from a file, one line each: the number
// of fields, then each field as hexadecimal UTF-8, separated by spaces.
// Used by csv_python_differential.py to compare with Python's csv module.
//
//   VLCSVReaderDump <delimiter> <input> <output> [strict|tolerant [buffer size]]
#include <Utility/VLCSVReader.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 || std::string(argv[1]).size() != 1 ||
      (argc > 4 && std::string(argv[4]) != "strict" && std::string(argv[4]) != "tolerant")) {
    std::fprintf(stderr, "usage: VLCSVReaderDump <delimiter> <input> <output> [strict|tolerant [buffer size]]\n");
    return 2;
  }
  using Orvane::Vistrel::Utility::VLCSVReader;
  try {
    Orvane::Vistrel::Utility::VLCSVReadOptions options;
    options.dialect.delimiter = argv[1][0];
    options.bufferSize = argc > 5 ? std::stoul(argv[5]) : 4096;
    if (argc > 4 && std::string(argv[4]) == "tolerant") {
      options.mode = Orvane::Vistrel::Utility::VLCSVMode::Tolerant;
    }
    VLCSVReader reader = VLCSVReader::openFile(argv[2], options);
    std::ofstream out(argv[3], std::ios::binary);
    static const char kHex[] = "0123456789abcdef";
    for (const auto& record : reader) {
      out << record.size();
      for (std::size_t i = 0; i < record.size(); ++i) {
        out << ' ';
        for (const char c : record.field(i)) {
          const auto byte = static_cast<unsigned char>(c);
          out << kHex[byte >> 4U] << kHex[byte & 15U];
        }
      }
      out << '\n';
    }
    return out ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.what());
    return 1;
  }
}
