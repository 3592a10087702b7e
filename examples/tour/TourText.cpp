/*
 * Compares pairs of version strings and prints the verdicts, then prints numbers in plain fixed
 * notation next to the form without trailing zeros. The last line shows that form together with
 * precision, width and fill.
 */
#include "Tour.h"

#include <Utility/RemoveTrailingZeros.h>
#include <Utility/VLVersionComparer.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace tour {

namespace Utility = Orvane::Vistrel::Utility;

namespace {

const char* comparisonName(Utility::VersionComparison comparison) {
  switch (comparison) {
    case Utility::MajorUpdate:
      return "MajorUpdate";
    case Utility::MinorUpdate:
      return "MinorUpdate";
    case Utility::PatchUpdate:
      return "PatchUpdate";
    case Utility::SameVersion:
      return "SameVersion";
    case Utility::OlderVersion:
      return "OlderVersion";
    case Utility::InvalidVersion:
      return "InvalidVersion";
  }
  // Reached only by a value that matches none of the cases above.
  return "?";
}

// Converts one character at a time, which suits the plain ASCII literals below but would garble
// other text.
std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }

}  // namespace

void text() {
  printSection("Versions and numbers");
  // Candidate first, reference second. The third pair tells numeric from textual order: 10 is
  // above 9, yet as text 1.10 sorts before 1.9.
  const std::wstring pairs[][2] = {
      {L"10.0.19045.3803", L"10.0.19045.3693"},
      {L"2.0", L"1.9"},
      {L"1.10", L"1.9"},
      {L"1.2.0", L"1.2"},
      {L" 1.02 ", L"1.2"},
      {L"1.2", L"1.3"},
      {L"1.x", L"1.0"},
      {L"1.2.x", L"1.2"},
  };
  for (const auto& pair : pairs) {
    const Utility::VLVersionComparer comparer(pair[0], pair[1]);
    std::printf("  %-18s against %-17s %-14s isUpdate: %s\n", ("\"" + narrow(pair[0]) + "\"").c_str(),
                ("\"" + narrow(pair[1]) + "\"").c_str(), comparisonName(comparer.getComparison()),
                comparer.isUpdate() ? "yes" : "no");
  }

  std::printf("\n  %-14s %-24s %s\n", "number", "std::fixed", "RemoveTrailingZeros");
  const double numbers[] = {1.5, 2.0, 100.0, -2.25, 1.0 / 3.0, -1e-7, 1234567.891, 0.1005};
  for (const double number : numbers) {
    // New streams for each number, so std::fixed on one cannot affect the other column.
    std::ostringstream plain;
    std::ostringstream shortened;
    // Fixed notation has six decimals by default, so 2.0 gives 2.000000 and -1e-7 gives -0.000000.
    plain << std::fixed << number;
    shortened << Utility::RemoveTrailingZeros(number);
    std::printf("  %-14g %-24s %s\n", number, plain.str().c_str(), shortened.str().c_str());
  }
  std::ostringstream padded;
  // A width holds for one output only and is set twice; the precision stays. Alignment and fill
  // change after the first number, so they affect just the second.
  padded << std::setprecision(2) << '[' << std::setw(8) << Utility::RemoveTrailingZeros(7.0) << "] [" << std::left
         << std::setfill('.') << std::setw(8) << Utility::RemoveTrailingZeros(2.5) << ']';
  std::printf("  precision 2, width 8: %s\n", padded.str().c_str());
}

}  // namespace tour
