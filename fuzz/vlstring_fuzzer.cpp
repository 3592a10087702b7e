// Conversion of arbitrary wide code units to VLString's UTF-8. The output is
// well-formed UTF-8 without NUL; decoding it with the strict decoder below
// gives the code points of the input, with a surrogate pair combined and
// every other surrogate unit, and every unit above U+10FFFF, replaced by
// exactly one U+FFFD; a well-formed input (UTF-16 with 16-bit wchar_t,
// UTF-32 with 32-bit) encoded back gives the input units. The narrow
// constructor keeps that UTF-8 as it is.
#include "FuzzInput.h"

#include <Common/VLString.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Orvane::Vistrel::Common::VLString;

constexpr bool kWide16 = WCHAR_MAX <= 0xFFFF;
constexpr char32_t kReplacement = 0xFFFD;
using Unit = std::make_unsigned_t<wchar_t>;

char32_t value(wchar_t unit) { return static_cast<char32_t>(static_cast<Unit>(unit)); }

// Wide units from the bytes: most bytes are one unit each; a few prefixes
// reach any 16-bit unit, a surrogate, a 24- or 32-bit unit (cut to the width
// of wchar_t), a correct surrogate pair, or U+FFFD itself. NUL units are
// left out, since the text ends at the first.
std::wstring readUnits(const std::uint8_t* data, std::size_t size) {
  std::wstring units;
  std::size_t i = 0;
  auto next = [&]() -> std::uint32_t { return i < size ? data[i++] : 0; };
  // Little-endian, read in order.
  auto unit = [&](int bytes) {
    std::uint32_t result = 0;
    for (int k = 0; k < bytes; ++k) {
      result |= next() << (8 * k);
    }
    return result;
  };
  auto push = [&](std::uint32_t unit) {
    const auto wide = static_cast<wchar_t>(static_cast<Unit>(unit));
    if (wide != 0) {
      units.push_back(wide);
    }
  };
  while (i < size) {
    const std::uint32_t b = next();
    switch (b) {
      case 0xF8:
        push(unit(2));
        break;
      case 0xF9:
        push(0xD800 | (unit(2) & 0x7FF));
        break;
      case 0xFA:
        push(unit(3));
        break;
      case 0xFB:
        push(unit(4));
        break;
      case 0xFC: {
        const std::uint32_t offset = unit(3) % 0x100000;
        push(0xD800 + (offset >> 10));
        push(0xDC00 + (offset & 0x3FF));
        break;
      }
      case 0xFD:
        push(kReplacement);
        break;
      default:
        push(b);
        break;
    }
  }
  return units;
}

bool isHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code points the conversion must produce, and how many units were not
// well-formed text for this width of wchar_t.
struct Expected {
  std::vector<char32_t> codePoints;
  std::size_t invalidUnits = 0;
  std::size_t pairs = 0;
};

Expected expect(const std::wstring& units) {
  Expected expected;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t c = value(units[i]);
    if (isHigh(c) && i + 1 < units.size() && isLow(value(units[i + 1]))) {
      expected.codePoints.push_back(0x10000 + ((c & 0x3FF) << 10) + (value(units[i + 1]) & 0x3FF));
      ++expected.pairs;
      ++i;
    } else if (isHigh(c) || isLow(c) || c > 0x10FFFF) {
      expected.codePoints.push_back(kReplacement);
      ++expected.invalidUnits;
    } else {
      expected.codePoints.push_back(c);
    }
  }
  return expected;
}

// Strict UTF-8 decoding: shortest form only, no surrogates, nothing above
// U+10FFFF. Returns false at the first ill-formed sequence.
bool decodeUtf8(const std::string& bytes, std::vector<char32_t>& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    char32_t c;
    char32_t minimum;
    if (lead < 0x80) {
      length = 1;
      c = lead;
      minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > bytes.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto continuation = static_cast<unsigned char>(bytes[i + k]);
      if ((continuation & 0xC0) != 0x80) {
        return false;
      }
      c = (c << 6) | (continuation & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    out.push_back(c);
    i += length;
  }
  return true;
}

// The units of well-formed text for this width of wchar_t.
std::wstring encodeWide(const std::vector<char32_t>& codePoints) {
  std::wstring units;
  for (const char32_t c : codePoints) {
    if (kWide16 && c >= 0x10000) {
      units.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<wchar_t>(c));
    }
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring units = readUnits(data, size);
  const VLString converted(units.c_str());
  const std::string utf8(converted.c_str());
  if (utf8.size() != converted.size()) {
    fuzzing::fail("the UTF-8 text holds a NUL byte");
  }

  std::vector<char32_t> decoded;
  if (!decodeUtf8(utf8, decoded)) {
    fuzzing::fail("the output is not well-formed UTF-8");
  }
  const Expected expected = expect(units);
  if (decoded != expected.codePoints) {
    fuzzing::fail("decoded output differs from the input's code points (each invalid unit one U+FFFD)");
  }

  // Well-formed input: no unit replaced, and with 32-bit units no surrogate
  // at all (UTF-32 has none; the conversion still joins a pair).
  const bool wellFormed = expected.invalidUnits == 0 && (kWide16 || expected.pairs == 0);
  if (wellFormed && encodeWide(decoded) != units) {
    fuzzing::fail("well-formed input does not come back from the output");
  }

  const VLString narrow(converted.c_str());
  if (!(narrow == converted) || std::strcmp(narrow.c_str(), converted.c_str()) != 0) {
    fuzzing::fail("the narrow constructor changes UTF-8 text");
  }
  return 0;
}
