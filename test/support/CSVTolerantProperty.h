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

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace csvproperty {

class Matcher {
 public:
  Matcher(std::string_view input, char quote) : m_input(input), m_quote(quote) {}

  // Steps over quotes up to `c` and over it; false at any other character.
  bool match(char c) {
    for (; m_at < m_input.size(); ++m_at) {
      if (m_input[m_at] == c) {
        ++m_at;
        return true;
      }
      if (m_input[m_at] != m_quote) {
        return false;
      }
    }
    return false;
  }

  bool matchText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [this](char c) { return match(c); });
  }

  // Quotes, then LF, CR LF, a lone CR or the end of the input.
  bool matchRecordEnd() {
    skipQuotes();
    if (atEnd()) {
      return true;
    }
    if (m_input[m_at] == '\n') {
      ++m_at;
      return true;
    }
    if (m_input[m_at] != '\r') {
      return false;
    }
    ++m_at;
    if (m_at < m_input.size() && m_input[m_at] == '\n') {
      ++m_at;
    }
    return true;
  }

  void skipQuotes() {
    while (m_at < m_input.size() && m_input[m_at] == m_quote) {
      ++m_at;
    }
  }
  [[nodiscard]] bool atEnd() const { return m_at == m_input.size(); }

 private:
  std::string_view m_input;
  char m_quote;
  std::size_t m_at = 0;
};

// `input` is the UTF-8 text after its byte-order mark; `records` what the
// reader handed out; `complete` whether the reading reached the end (not
// stopped by an error). Returns an empty string when the property holds, else
// what broke it.
inline std::string check(std::string_view input, const std::vector<std::vector<std::string>>& records, char delimiter,
                         char quote, bool complete) {
  Matcher matcher(input, quote);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::string where = "record " + std::to_string(r);
    for (std::size_t f = 0; f < records[r].size(); ++f) {
      if (f != 0 && !matcher.match(delimiter)) {
        return where + ": no delimiter before field " + std::to_string(f);
      }
      if (!matcher.matchText(records[r][f])) {
        return where + ", field " + std::to_string(f) + ": text not in the input in order";
      }
    }
    if (!matcher.matchRecordEnd()) {
      return where + ": no record end after it";
    }
    if (matcher.atEnd() && r + 1 != records.size()) {
      return where + ": the input ends before the records do";
    }
  }
  matcher.skipQuotes();
  if (complete && !matcher.atEnd()) {
    return "input after the last record is in no record";
  }
  return {};
}

}  // namespace csvproperty

#endif  // ORVVL_TEST_SUPPORT_CSVTOLERANTPROPERTY_H
