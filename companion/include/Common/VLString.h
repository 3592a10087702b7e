// VLString: the SDK's text value, stored as UTF-8.
#ifndef ORVVL_COMMON_VLSTRING_H
#define ORVVL_COMMON_VLSTRING_H

#include <Common/CommonExport.h>

#include <string>

namespace Orvane::Vistrel::Common {

// An immutable-by-convention text value. Wide text is converted to UTF-8 on
// construction; c_str() hands out the UTF-8 bytes.
//
// Conversion: each wchar_t is a code point (UTF-32) or a UTF-16 code unit; a
// well-formed surrogate pair is combined, while a lone surrogate or a value
// above U+10FFFF becomes U+FFFD. Narrow text is taken as UTF-8, unchanged.
// A null pointer gives the empty string.
//
// Thread safety: const operations may run concurrently; a value is not
// modified after construction except by assignment.
// Failure: construction from text and copying throw std::bad_alloc.
class ORVVL_COMMON_EXPORT VLString {
 public:
  VLString() = default;
  VLString(const wchar_t* text);  // NOLINT(google-explicit-constructor): text literals convert
  VLString(const char* utf8);     // NOLINT(google-explicit-constructor)

  // NUL-terminated UTF-8; valid until the string is changed or destroyed.
  const char* c_str() const noexcept { return m_utf8.c_str(); }
  std::size_t size() const noexcept { return m_utf8.size(); }
  bool empty() const noexcept { return m_utf8.empty(); }

  bool operator==(const VLString& other) const noexcept { return m_utf8 == other.m_utf8; }
  bool operator!=(const VLString& other) const noexcept { return !(*this == other); }

 private:
  std::string m_utf8;
};

}  // namespace Orvane::Vistrel::Common

#endif  // ORVVL_COMMON_VLSTRING_H
