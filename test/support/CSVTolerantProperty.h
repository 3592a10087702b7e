// The property of tolerant CSV reading: every character of the input other
// than the quotes that open and close quoting is in a field, a delimiter or a
// record end, in order. Checked by matching the records, written out with
// their delimiters and record ends, against the input: an input byte that is
// not matched must be a quote; a record end matches LF, CR LF or a lone CR,
// or the end of the input after the last record. Matching greedily is exact:
// a quote matched now instead of a later one leaves only quotes unmatched
// between them.
#ifndef ORVVL_TEST_SUPPORT_CSVTOLERANTPROPERTY_H
#define ORVVL_TEST_SUPPORT_CSVTOLERANTPROPERTY_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace csvproperty {

// `input` is the UTF-8 text after its byte-order mark; `records` what the
// reader handed out; `complete` whether the reading reached the end (not
// stopped by an error). Returns an empty string when the property holds, else
// what broke it.
inline std::string check(std::string_view input, const std::vector<std::vector<std::string>>& records, char delimiter,
                         char quote, bool complete) {
  std::size_t at = 0;
  const auto match = [&](char c) {
    for (; at < input.size(); ++at) {
      if (input[at] == c) {
        ++at;
        return true;
      }
      if (input[at] != quote) {
        return false;
      }
    }
    return false;
  };
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto& fields = records[r];
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f != 0 && !match(delimiter)) {
        return "record " + std::to_string(r) + ": no delimiter before field " + std::to_string(f);
      }
      for (const char c : fields[f]) {
        if (!match(c)) {
          return "record " + std::to_string(r) + ", field " + std::to_string(f) + ": text not in the input in order";
        }
      }
    }
    // The record end: quotes may stand before it.
    while (at < input.size() && input[at] == quote) {
      ++at;
    }
    if (at == input.size()) {
      if (r + 1 != records.size()) {
        return "record " + std::to_string(r) + ": the input ends before the records do";
      }
      continue;
    }
    if (input[at] == '\r') {
      ++at;
      if (at < input.size() && input[at] == '\n') {
        ++at;
      }
    } else if (input[at] == '\n') {
      ++at;
    } else {
      return "record " + std::to_string(r) + ": no record end after it";
    }
  }
  if (complete) {
    for (; at < input.size(); ++at) {
      if (input[at] != quote) {
        return "input after the last record is in no record";
      }
    }
  }
  return {};
}

}  // namespace csvproperty

#endif  // ORVVL_TEST_SUPPORT_CSVTOLERANTPROPERTY_H
