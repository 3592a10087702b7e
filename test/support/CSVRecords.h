// The records a VLCSVReader reads, as strings, for the CSV tests and fuzz
// targets to compare.
#ifndef ORVVL_TEST_SUPPORT_CSVRECORDS_H
#define ORVVL_TEST_SUPPORT_CSVRECORDS_H

#include <Utility/VLCSVReader.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The fields of `record`, copied.
inline std::vector<std::string> fieldsOf(const Orvane::Vistrel::Utility::VLCSVRecord& record) {
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < record.size(); ++i) {
    fields.emplace_back(record.field(i));
  }
  return fields;
}

// Reads `reader` to its end, appending each record to `records` as it is
// read: a VLCSVError escapes with the records before it kept.
inline void readRecords(Orvane::Vistrel::Utility::VLCSVReader& reader, std::vector<std::vector<std::string>>& records) {
  Orvane::Vistrel::Utility::VLCSVRecord record;
  while (reader.next(record)) {
    records.push_back(fieldsOf(record));
  }
}

}  // namespace testsupport

#endif  // ORVVL_TEST_SUPPORT_CSVRECORDS_H
