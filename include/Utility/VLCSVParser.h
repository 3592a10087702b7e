// Comma-separated tables of wide strings. VLCSVParser turns a text into a
// table of rows of fields and back; VLCSVImportHelper reads a field as a
// number.
//
// The format works code unit by code unit and gives meaning to exactly four
// of them: ',' separates fields, '"' opens and closes quoted sections (a
// doubled quote inside one stands for one quote), and LF and CR each end a
// record on their own, so CR LF is two record breaks. Everything else,
// white space included, is field content. There is no header row, no
// comment syntax and no trimming.
#ifndef ORVVL_UTILITY_VLCSVPARSER_H
#define ORVVL_UTILITY_VLCSVPARSER_H

#include <Utility/UtilityExport.h>

#include <string>
#include <vector>

namespace Orvane::Vistrel::Utility {

// Parser and composer of CSV text; a class of static functions without state.
//
// Thread safety: any number of threads may call parse() and compose() at
// once. Both run in time linear in the size of their input.
// Failure: content never fails. When memory or the maximum string or vector
// length runs out, std::bad_alloc or std::length_error propagates and no
// partial result is returned.
class ORVVL_UTILITY_EXPORT VLCSVParser {
 public:
  VLCSVParser() = default;
  VLCSVParser(const VLCSVParser&) = default;
  VLCSVParser(VLCSVParser&&) = default;
  ~VLCSVParser() = default;
  // Both do nothing but return *this.
  VLCSVParser& operator=(const VLCSVParser&) noexcept;
  VLCSVParser& operator=(VLCSVParser&&) noexcept;

  // Splits `text` into rows of fields; accepts every text. Unbalanced or
  // misplaced quotes are resolved, never reported: a quote in an unquoted
  // field discards what came before it and opens a quoted section; ordinary
  // code units between a closing quote and the next ',' or line break are
  // dropped; an unclosed quoted section runs to the end of the text. An empty
  // line gives a row with one empty field; at the end of the text an empty
  // last field is kept only after a ',', and an empty last row is not added.
  // So "a,b\r\nc" gives [a, b] [""] [c]; "a," gives [a, ""]; "\"\"" gives no
  // rows.
  [[nodiscard]] static std::vector<std::vector<std::wstring>> parse(const std::wstring& text);

  // Writes `table` as text: fields separated by ',', rows by LF, no LF after
  // the last row that has fields; rows without fields add nothing. A field
  // that holds a ',', LF or quote is written in quotes with its quotes
  // doubled; every other field, also one with a CR, is written unchanged.
  // parse() gives the table back except that rows without fields are gone, a
  // last row of one empty field is gone, and a field with a CR but no ',', LF
  // or quote is cut at the CR into two rows.
  [[nodiscard]] static std::wstring compose(const std::vector<std::vector<std::wstring>>& table);
};

// Reading CSV fields as values; a class of static functions without state.
class ORVVL_UTILITY_EXPORT VLCSVImportHelper {
 public:
  VLCSVImportHelper() = default;
  VLCSVImportHelper(const VLCSVImportHelper&) = default;
  VLCSVImportHelper(VLCSVImportHelper&&) = default;
  ~VLCSVImportHelper() = default;
  // Both do nothing but return *this.
  VLCSVImportHelper& operator=(const VLCSVImportHelper&) noexcept;
  VLCSVImportHelper& operator=(VLCSVImportHelper&&) noexcept;

  // Reads `text` up to its first NUL with wcstod and, if that is a number
  // with nothing left over, stores it in `value` and returns true. Leading
  // white space is skipped; trailing white space or any other code unit after
  // the number fails, as does a text that is empty or starts with a NUL. The
  // decimal point is that of the current C locale. A range error still
  // succeeds: overflow stores an infinity of the number's sign, underflow what
  // wcstod returns.
  //
  // Thread safety: any number of threads may call it at once; a concurrent
  // change of the locale affects which decimal point is read.
  // Failure: returns false and leaves `value` unchanged; never throws for
  // content.
  [[nodiscard]] static bool getDouble(std::wstring text, double& value);
};

}  // namespace Orvane::Vistrel::Utility

#endif  // ORVVL_UTILITY_VLCSVPARSER_H
