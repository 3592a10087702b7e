#include <Utility/VLVersionComparer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <ostream>
#include <string>

namespace Orvane::Vistrel::Utility {

namespace {

bool isSpace(wchar_t c) { return std::iswspace(static_cast<std::wint_t>(c)) != 0; }

void trimSpace(const wchar_t*& first, const wchar_t*& last) {
  while (first != last && isSpace(*first)) {
    ++first;
  }
  while (last != first && isSpace(*(last - 1))) {
    --last;
  }
}

// The components of one version string, handed out front to back as ranges of
// the string itself, so splitting allocates nothing.
class Components {
 public:
  explicit Components(const std::wstring& text) {
    const wchar_t* first = text.data();
    const wchar_t* last = first + text.size();
    trimSpace(first, last);
    m_next = first;
    m_end = last;
    // Every '.' ends a component; the piece after the last one counts only when
    // something other than white space is left of it.
    m_count = static_cast<std::size_t>(std::count(first, last, L'.'));
    m_tailFirst = last;
    while (m_tailFirst != first && *(m_tailFirst - 1) != L'.') {
      --m_tailFirst;
    }
    m_tailLast = last;
    trimSpace(m_tailFirst, m_tailLast);
    if (m_tailFirst != m_tailLast) {
      ++m_count;
    }
  }

  std::size_t count() const { return m_count; }

  // Sets [first, last) to the next component. Call at most count() times.
  void next(const wchar_t*& first, const wchar_t*& last) {
    const wchar_t* dot = std::find(m_next, m_end, L'.');
    if (dot != m_end) {
      first = m_next;
      last = dot;
      m_next = dot + 1;
    } else {
      first = m_tailFirst;
      last = m_tailLast;
    }
  }

 private:
  const wchar_t* m_next;  // start of the next piece
  const wchar_t* m_end;   // end of the trimmed string
  const wchar_t* m_tailFirst;
  const wchar_t* m_tailLast;
  std::size_t m_count;
};

// Reads [first, last) as wcstol does in base 10: white space, an optional sign,
// decimal digits; whatever follows is ignored. False when no digit is read or
// the value lies outside the signed 32-bit range. Reading stops at the end of
// the component, not at the next NUL, since the range is part of a longer string.
bool toInt32(const wchar_t* first, const wchar_t* last, std::int32_t& value) {
  while (first != last && isSpace(*first)) {
    ++first;
  }
  bool negative = false;
  if (first != last && (*first == L'+' || *first == L'-')) {
    negative = *first == L'-';
    ++first;
  }
  const std::int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
  const wchar_t* digits = first;
  std::int64_t magnitude = 0;
  for (; first != last && *first >= L'0' && *first <= L'9'; ++first) {
    magnitude = magnitude * 10 + (*first - L'0');
    if (magnitude > limit) {
      return false;
    }
  }
  if (first == digits) {
    return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// The update found at a zero-based component position.
VersionComparison updateAt(std::size_t position) {
  switch (position) {
    case 0:
      return MajorUpdate;
    case 1:
      return MinorUpdate;
    default:
      return PatchUpdate;
  }
}

VersionComparison compare(const std::wstring& candidate, const std::wstring& reference) {
  Components ours(candidate);
  Components theirs(reference);
  const std::size_t shared = std::min(ours.count(), theirs.count());
  for (std::size_t position = 0; position < shared; ++position) {
    const wchar_t* first = nullptr;
    const wchar_t* last = nullptr;
    std::int32_t candidateNumber = 0;
    std::int32_t referenceNumber = 0;
    ours.next(first, last);
    if (!toInt32(first, last, candidateNumber)) {
      return InvalidVersion;
    }
    theirs.next(first, last);
    if (!toInt32(first, last, referenceNumber)) {
      return InvalidVersion;
    }
    if (candidateNumber > referenceNumber) {
      return updateAt(position);
    }
    if (candidateNumber < referenceNumber) {
      return OlderVersion;
    }
  }
  if (ours.count() == theirs.count()) {
    return SameVersion;
  }
  if (ours.count() < theirs.count()) {
    return OlderVersion;
  }
  // The first component only the candidate has lies at the reference's length.
  return updateAt(theirs.count());
}

}  // namespace

VLVersionComparer::VLVersionComparer(const std::wstring& candidate, const std::wstring& reference)
    : comparison(compare(candidate, reference)) {}

VersionComparison VLVersionComparer::getComparison() const noexcept { return comparison; }

bool VLVersionComparer::isUpdate() const noexcept { return comparison <= PatchUpdate; }

std::string toString(VersionComparison comparison) {
  switch (comparison) {
    case MajorUpdate:
      return "MajorUpdate";
    case MinorUpdate:
      return "MinorUpdate";
    case PatchUpdate:
      return "PatchUpdate";
    case SameVersion:
      return "SameVersion";
    case OlderVersion:
      return "OlderVersion";
    case InvalidVersion:
      return "InvalidVersion";
  }
  return "VersionComparison(" + std::to_string(static_cast<int>(comparison)) + ")";
}

std::ostream& operator<<(std::ostream& out, VersionComparison comparison) { return out << toString(comparison); }

}  // namespace Orvane::Vistrel::Utility
