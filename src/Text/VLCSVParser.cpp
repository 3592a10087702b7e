#include <Utility/VLCSVParser.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvane::Vistrel::Utility {

namespace {

using Row = std::vector<std::wstring>;
using Table = std::vector<Row>;
using Traits = std::char_traits<wchar_t>;

constexpr wchar_t kQuote = L'"';
constexpr wchar_t kComma = L',';
constexpr wchar_t kLineFeed = L'\n';
constexpr wchar_t kCarriageReturn = L'\r';

// Every code unit the format gives a meaning to lies below 64, so a set of
// them is one 64-bit mask.
constexpr std::uint64_t bit(wchar_t c) { return std::uint64_t{1} << static_cast<unsigned>(c); }
constexpr std::uint64_t kParseSpecials = bit(kQuote) | bit(kComma) | bit(kLineFeed) | bit(kCarriageReturn);
constexpr std::uint64_t kQuoteTriggers = bit(kQuote) | bit(kComma) | bit(kLineFeed);

inline bool isIn(std::uint64_t set, wchar_t c) {
  // Unsigned, so that a negative code unit of a signed wchar_t is no member.
  const auto unit = static_cast<std::make_unsigned_t<wchar_t>>(c);
  return unit < 64 && ((set >> unit) & 1U) != 0;
}

// The first code unit of [p, end) in `set`, or end.
inline const wchar_t* findFirstOf(std::uint64_t set, const wchar_t* p, const wchar_t* const end) {
  while (p != end && !isIn(set, *p)) {
    ++p;
  }
  return p;
}

inline const wchar_t* findQuote(const wchar_t* p, const wchar_t* const end) {
  const wchar_t* const quote = Traits::find(p, static_cast<std::size_t>(end - p), kQuote);
  return quote == nullptr ? end : quote;
}

// Reads the rest of a field from its first quote at `p`. The field is emptied
// at every opening quote; once a section has closed, ordinary code units are
// dropped up to the end of the field, also inside a further section. Returns
// the ',' or line break that ends the field, or end; `field` holds the field.
const wchar_t* readQuotedField(const wchar_t* p, const wchar_t* const end, std::wstring& field) {
  bool quoteClosed = false;
  for (;;) {
    // p is at an opening quote.
    field.clear();
    ++p;
    for (;;) {
      if (!quoteClosed) {
        const wchar_t* const quote = findQuote(p, end);
        field.append(p, quote);
        p = quote;
      } else {
        for (;;) {
          p = findFirstOf(kParseSpecials, p, end);
          if (p == end || *p == kQuote) {
            break;
          }
          field.push_back(*p++);
        }
      }
      if (p == end) {
        return end;  // unclosed section
      }
      if (p + 1 != end && p[1] == kQuote) {
        field.push_back(kQuote);
        p += 2;
        continue;
      }
      ++p;  // closing quote
      quoteClosed = true;
      break;
    }
    p = findFirstOf(kParseSpecials, p, end);
    if (p == end || *p != kQuote) {
      return p;
    }
  }
}

Table parseText(const wchar_t* p, const wchar_t* const end) {
  Table table;
  Row row;
  std::size_t lastRowWidth = 0;
  // One field per turn, with the ',' or line break after it.
  while (p != end) {
    const wchar_t* const start = p;
    p = findFirstOf(kParseSpecials, p, end);
    if (p == end) {
      row.emplace_back(start, end);
      break;
    }
    if (*p != kQuote) {
      row.emplace_back(start, p);
    } else {
      std::wstring field;
      p = readQuotedField(p, end, field);
      if (p == end) {
        if (!field.empty()) {
          row.push_back(std::move(field));
        }
        break;
      }
      row.push_back(std::move(field));
    }
    if (*p++ == kComma) {
      if (p == end) {
        row.emplace_back();  // a final ',' ends in an empty field
      }
    } else {
      lastRowWidth = row.size();
      table.push_back(std::move(row));
      row = Row();
      row.reserve(lastRowWidth);
    }
  }
  if (!row.empty()) {
    table.push_back(std::move(row));
  }
  return table;
}

bool needsQuotes(const std::wstring& field) {
  const wchar_t* const end = field.data() + field.size();
  return findFirstOf(kQuoteTriggers, field.data(), end) != end;
}

std::size_t writtenSize(const std::wstring& field) {
  const wchar_t* const begin = field.data();
  const wchar_t* const end = begin + field.size();
  const wchar_t* p = findFirstOf(kQuoteTriggers, begin, end);
  if (p == end) {
    return field.size();
  }
  std::size_t quotes = 0;
  for (; p != end; ++p) {
    quotes += *p == kQuote ? 1 : 0;
  }
  return field.size() + quotes + 2;
}

void appendQuoted(std::wstring& text, const std::wstring& field) {
  const wchar_t* p = field.data();
  const wchar_t* const end = p + field.size();
  text.push_back(kQuote);
  for (;;) {
    const wchar_t* const quote = findQuote(p, end);
    if (quote == end) {
      text.append(p, end);
      break;
    }
    text.append(p, quote + 1);
    text.push_back(kQuote);
    p = quote + 1;
  }
  text.push_back(kQuote);
}

}  // namespace

VLCSVParser& VLCSVParser::operator=(const VLCSVParser&) noexcept { return *this; }
VLCSVParser& VLCSVParser::operator=(VLCSVParser&&) noexcept { return *this; }

std::vector<std::vector<std::wstring>> VLCSVParser::parse(const std::wstring& text) {
  return parseText(text.data(), text.data() + text.size());
}

std::wstring VLCSVParser::compose(const std::vector<std::vector<std::wstring>>& table) {
  // Every field is followed by one ',' or, at the end of its row, one LF;
  // the LF after the last row with fields is not written.
  std::size_t size = 0;
  for (const Row& row : table) {
    for (const std::wstring& field : row) {
      size += writtenSize(field) + 1;
    }
  }
  if (size == 0) {
    return std::wstring();
  }
  std::wstring text;
  text.reserve(size);
  for (const Row& row : table) {
    if (row.empty()) {
      continue;
    }
    for (const std::wstring& field : row) {
      if (needsQuotes(field)) {
        appendQuoted(text, field);
      } else {
        text.append(field);
      }
      text.push_back(kComma);
    }
    text.back() = kLineFeed;
  }
  text.pop_back();
  return text;
}

VLCSVImportHelper& VLCSVImportHelper::operator=(const VLCSVImportHelper&) noexcept { return *this; }
VLCSVImportHelper& VLCSVImportHelper::operator=(VLCSVImportHelper&&) noexcept { return *this; }

bool VLCSVImportHelper::getDouble(std::wstring text, double& value) {
  if (text.empty()) {
    return false;
  }
  // wcstod reads up to the first NUL. It must convert at least one code unit
  // (so a text that starts with a NUL is no number) and stop at that NUL.
  const wchar_t* const begin = text.c_str();
  wchar_t* stop = nullptr;
  const double converted = std::wcstod(begin, &stop);
  if (stop == begin || *stop != L'\0') {
    return false;
  }
  value = converted;
  return true;
}

}  // namespace Orvane::Vistrel::Utility
