// Comparison of dotted version strings such as 10.0.19045.3803: VLVersionComparer
// compares two versions once, at construction, and keeps the outcome as a
// VersionComparison.
#ifndef ORVVL_UTILITY_VLVERSIONCOMPARER_H
#define ORVVL_UTILITY_VLVERSIONCOMPARER_H

#include <Utility/UtilityExport.h>

#include <iosfwd>
#include <string>

namespace Orvane::Vistrel::Utility {

// How a candidate version relates to a reference version. The values are
// fixed; every value up to PatchUpdate means "the candidate is newer".
enum VersionComparison : int {
  // Newer, first difference in component 1, or the reference has no
  // components and the candidate has some.
  MajorUpdate = 0,
  // Newer, first difference in component 2, or the reference has one
  // component and the candidate more, with the first equal.
  MinorUpdate = 1,
  // Newer, first difference in component 3 or later, or the reference has two
  // or more components and the candidate more, with all shared ones equal.
  PatchUpdate = 2,
  // Same number of components, all equal as numbers.
  SameVersion = 3,
  // Smaller at the first difference, or equal throughout with fewer components.
  OlderVersion = 4,
  // A component the comparison reached is not a number or lies outside the
  // signed 32-bit range.
  InvalidVersion = 5
};

// The enumerator's name ("MajorUpdate", ..., "InvalidVersion"); a value
// outside the enumeration reads "VersionComparison(N)". Throws std::bad_alloc.
ORVVL_UTILITY_EXPORT std::string toString(VersionComparison comparison);
// Writes toString(comparison).
ORVVL_UTILITY_EXPORT std::ostream& operator<<(std::ostream& out, VersionComparison comparison);

// The outcome of comparing a candidate version with a reference version.
//
// A version string loses its leading and trailing white space (iswspace) and
// is cut at every '.'; each piece that ends at a '.' is a component as it
// stands, the piece after the last '.' only when it is not empty after
// trimming. So "1.2." has the components "1" and "2", "." one empty component,
// "1..2" three. Components are compared position by position as numbers read
// like wcstol in base 10 (leading white space, optional sign, digits, the rest
// ignored: "2 beta" is 2, "02" is 2); only the components up to the first
// difference, and within the shorter version, are converted, so "1.2.x" against
// "1.2" is a PatchUpdate.
//
// Failure: content never raises; a component that does not convert gives
// InvalidVersion.
// Thread safety: the constructor reads the C locale (iswspace); a constructed
// object changes only by assignment, so its const members may be called from
// any number of threads at once.
class ORVVL_UTILITY_EXPORT VLVersionComparer {
 public:
  // Compares `candidate`, the version tested for being newer, with `reference`.
  VLVersionComparer(const std::wstring& candidate, const std::wstring& reference);
  VLVersionComparer() = delete;

  VLVersionComparer(const VLVersionComparer&) = default;
  VLVersionComparer(VLVersionComparer&&) = default;
  VLVersionComparer& operator=(const VLVersionComparer&) = default;
  VLVersionComparer& operator=(VLVersionComparer&&) = default;

  [[nodiscard]] VersionComparison getComparison() const noexcept;
  // True for MajorUpdate, MinorUpdate and PatchUpdate: the candidate is newer.
  [[nodiscard]] bool isUpdate() const noexcept;

 private:
  VersionComparison comparison;
};

}  // namespace Orvane::Vistrel::Utility

#endif  // ORVVL_UTILITY_VLVERSIONCOMPARER_H
