/*
 * Turns wide text into UTF-8 in one pass: the constructor decodes each unit or surrogate pair to a
 * code point, replaces invalid ones, then calls appendUtf8, which relies on that check and makes
 * none itself.
 */
#include <Common/VLString.h>

#include <cwchar>
#include <type_traits>

namespace Orvane::Vistrel::Common {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, 0xE9 becomes the bytes 0xC3 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

VLString::VLString(const wchar_t* text) {
  if (text == nullptr) {
    return;
  }
  const std::size_t length = std::wcslen(text);
  m_utf8.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Through an unsigned type so that a negative 32-bit wchar_t is invalid, not huge.
    auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    // When the next unit is not a low surrogate, i stays put and that unit is converted on its
    // own.
    if (isHighSurrogate(c) && i + 1 < length) {
      const auto next = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
      if (isLowSurrogate(next)) {
        // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // A combined pair is at least 0x10000, so the surrogate tests match only unpaired halves here.
    if (isHighSurrogate(c) || isLowSurrogate(c) || c > 0x10FFFF) {
      c = kReplacement;
    }
    appendUtf8(m_utf8, c);
  }
}

VLString::VLString(const char* utf8) : m_utf8(utf8 != nullptr ? utf8 : "") {}

}  // namespace Orvane::Vistrel::Common
