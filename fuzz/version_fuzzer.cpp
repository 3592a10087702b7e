// Any two strings compare without throwing, and swapping the arguments turns
// an update into OlderVersion and back; SameVersion and InvalidVersion are
// symmetric.
#include "FuzzInput.h"

#include <Utility/VLVersionComparer.h>

namespace {

using Orvane::Vistrel::Utility::VersionComparison;
using Orvane::Vistrel::Utility::VLVersionComparer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = fuzzing::toWide(data, size);
  // The first '|' separates the candidate from the reference.
  const std::size_t bar = text.find(L'|');
  const std::wstring candidate = text.substr(0, bar);
  // Without a bar, npos + 1 would wrap to 0 and make the reference a copy of the whole text, hence
  // the explicit empty string. Further bars stay in the reference: "1.2|1.3|4" gives "1.2" and
  // "1.3|4".
  const std::wstring reference = bar == std::wstring::npos ? std::wstring() : text.substr(bar + 1);

  const VLVersionComparer forward(candidate, reference);
  const VLVersionComparer backward(reference, candidate);
  const VersionComparison there = forward.getComparison();
  const VersionComparison back = backward.getComparison();
  // This leans on the order of the enumerators: the update kinds must come up to PatchUpdate and
  // all other results after it.
  if (forward.isUpdate() != (there <= VersionComparison::PatchUpdate)) {
    fuzzing::fail("isUpdate disagrees with getComparison");
  }
  switch (there) {
    case VersionComparison::MajorUpdate:
    case VersionComparison::MinorUpdate:
    case VersionComparison::PatchUpdate:
      if (back != VersionComparison::OlderVersion) {
        fuzzing::fail("an update swapped is not OlderVersion");
      }
      break;
    case VersionComparison::OlderVersion:
      // The three update kinds all turn into OlderVersion when swapped, so from this side only
      // isUpdate() can be required, not a particular kind.
      if (!backward.isUpdate()) {
        fuzzing::fail("OlderVersion swapped is not an update");
      }
      break;
    case VersionComparison::SameVersion:
    case VersionComparison::InvalidVersion:
      if (back != there) {
        fuzzing::fail("SameVersion or InvalidVersion is not symmetric");
      }
      break;
  }
  return 0;
}
