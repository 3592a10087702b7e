/*
 * Checks how two dotted version texts are compared and how the outcome is classed. Tables of
 * candidate, reference and expected outcome run through one helper, which also checks that the
 * update flag agrees with the outcome. Components are compared from the left, and the position of
 * the first difference picks major, minor or patch; later components are not read. Another test
 * derives its expectations from wcstol itself, and the rest cover copying and the printed names.
 */
#include <Utility/VLVersionComparer.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

using Orvane::Vistrel::Utility::InvalidVersion;
using Orvane::Vistrel::Utility::MajorUpdate;
using Orvane::Vistrel::Utility::MinorUpdate;
using Orvane::Vistrel::Utility::OlderVersion;
using Orvane::Vistrel::Utility::PatchUpdate;
using Orvane::Vistrel::Utility::SameVersion;
using Orvane::Vistrel::Utility::VersionComparison;
using Orvane::Vistrel::Utility::VLVersionComparer;

// The numeric values are pinned as well as the names: expectComparisons relies on the three update
// outcomes being the lowest.
static_assert(std::is_same_v<std::underlying_type_t<VersionComparison>, int>);
static_assert(MajorUpdate == 0 && MinorUpdate == 1 && PatchUpdate == 2 && SameVersion == 3 && OlderVersion == 4 &&
              InvalidVersion == 5);
static_assert(!std::is_default_constructible_v<VLVersionComparer>);
// An outcome must be replaceable by assignment, which a const or reference member would prevent.
static_assert(std::is_copy_assignable_v<VLVersionComparer> && std::is_move_assignable_v<VLVersionComparer>);

// The outcome describes the candidate relative to the reference, so swapping the two texts turns
// an update into OlderVersion.
struct Case {
  const wchar_t* candidate;
  const wchar_t* reference;
  VersionComparison expected;
};

// For trace messages only: tabs, line breaks and non-ASCII characters all become '?', so different
// texts can print alike.
std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

void expectComparisons(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("candidate \"" + narrow(c.candidate) + "\", reference \"" + narrow(c.reference) + "\"");
    const VLVersionComparer comparer(c.candidate, c.reference);
    EXPECT_EQ(comparer.getComparison(), c.expected);
    // Values 0 to 2 are updates; SameVersion, OlderVersion and InvalidVersion (3 to 5) are not.
    EXPECT_EQ(comparer.isUpdate(), c.expected <= PatchUpdate);
  }
}

TEST(VLVersionComparerTest, ComparesVersionTable) {
  // Components compare as numbers, so "1.10" beats "1.9" because 10 > 9. A difference at the third
  // position or beyond is a PatchUpdate. "1.x" against "2.0" is OlderVersion since 1 < 2 decides
  // before "x" is read, but against "1.0" the "x" is reached and the result is InvalidVersion.
  const Case cases[] = {
      {L"2.0", L"1.9", MajorUpdate},      {L"1.3", L"1.2", MinorUpdate},
      {L"1.2.4", L"1.2.3", PatchUpdate},  {L"1.2.3.5", L"1.2.3.4", PatchUpdate},
      {L"1.2.3", L"1.2.3", SameVersion},  {L"1.2", L"1.3", OlderVersion},
      {L"1.2", L"2.0", OlderVersion},     {L"1.10", L"1.9", MinorUpdate},
      {L"1.02", L"1.2", SameVersion},     {L"1.2.0", L"1.2", PatchUpdate},
      {L"1.2", L"1.2.0", OlderVersion},   {L"1.2", L"1", MinorUpdate},
      {L"1", L"", MajorUpdate},           {L"", L"", SameVersion},
      {L"", L"1", OlderVersion},          {L" 1.2 ", L"1.2", SameVersion},
      {L"1.2.", L"1.2", SameVersion},     {L"1 .2", L"1.2", SameVersion},
      {L"1.2 beta", L"1.2", SameVersion}, {L"-1", L"0", OlderVersion},
      {L"+1", L"1", SameVersion},         {L"10.0.0.12345", L"10.0.0.12344", PatchUpdate},
      {L"1.x", L"1.0", InvalidVersion},   {L"1.x", L"2.0", OlderVersion},
      {L"1.2.x", L"1.2", PatchUpdate},    {L"1..2", L"1.0.2", InvalidVersion},
      {L"r1.2", L"1.2", InvalidVersion},  {L"3000000000", L"1", InvalidVersion},
      {L".", L"1", InvalidVersion},       {L"1.2", L".", InvalidVersion},
      {L"1.-", L"1.0", InvalidVersion},   {L"1.2", L"1.x", InvalidVersion},
  };
  expectComparisons(cases, std::size(cases));
}

// The component counts show through the rule for versions that are equal as
// far as both go: fewer is older, more is an update at the reference's length.
TEST(VLVersionComparerTest, SplitsAtFullStopsAfterTrimming) {
  // Example: "1..2" splits into "1", "" and "2". Against "1" the first components match and the
  // reference ends, so the extra component at the second position gives MinorUpdate without the
  // empty one being converted.
  const Case cases[] = {
      {L" \t\n", L"", SameVersion},       // all white space: no components
      {L".", L"", MajorUpdate},           // one empty component, never converted
      {L"", L".", OlderVersion},          //
      {L"1.", L"1", SameVersion},         // the empty piece after the last '.' is dropped
      {L"1.2. ", L"1.2", SameVersion},    // ... also when white space follows it
      {L"1.2.", L"1.2.0", OlderVersion},  //
      {L"1. 2", L"1.2", SameVersion},     // the last piece is trimmed again
      {L"1.2 .", L"1.2", SameVersion},    // "2 " keeps its space, which the conversion skips
      {L"1..2", L"1", MinorUpdate},       // more than one component
      {L"1.2.3", L"1.2", PatchUpdate},    //
      {L"1.2.3", L"1", MinorUpdate},      //
      {L"1", L"1 .", SameVersion},        // "1 " and no tail
      {L"5 .x", L"4", MajorUpdate},       // components beyond the first difference stay unread
  };
  expectComparisons(cases, std::size(cases));
}

// Each component reads as wcstol reads it in base 10, limited to 32 bits. The
// component stands between two others, where it is neither trimmed nor dropped.
TEST(VLVersionComparerTest, ConvertsComponentsLikeWcstol) {
  // The values around 2147483647 and -2147483648 test both ends of the 32-bit range. 4294967296
  // would become 0 if merely cut to 32 bits, and "0x10" reads as 0 because base 10 stops at the
  // 'x'.
  const wchar_t* const components[] = {
      L"0",
      L"7",
      L" \t7",
      L"\n-7",
      L"+0",
      L"-0",
      L"007",
      L"12abc",
      L"1e5",
      L"0x10",
      L"2147483647",
      L"2147483648",
      L"-2147483648",
      L"-2147483649",
      L"4294967296",
      L"99999999999999999999999999",
      L"",
      L"-",
      L"+",
      L"- 1",
      L"+-1",
      L"abc",
      L"\v",
      L"1 2",
      L"9 beta",
      L"\u00a0",
      L"5",
  };
  for (const wchar_t* component : components) {
    SCOPED_TRACE("component \"" + narrow(component) + "\"");
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // spoil the next component.
    errno = 0;
    const long number = std::wcstol(component, &end, 10);
    // Without digits wcstol returns 0 and leaves `end` at the start, so the pointer check tells
    // "abc" from "0". The INT_MIN and INT_MAX checks matter where long has 64 bits; where it has
    // 32, ERANGE already reports the overflow.
    const bool converts = end != component && errno != ERANGE && number >= INT_MIN && number <= INT_MAX;
    // "5" is a MinorUpdate against -5 and 0 and the SameVersion against 5, while "\n-7" is older
    // than all three.
    for (const long reference : {-5L, 0L, 5L}) {
      const VersionComparison expected = !converts            ? InvalidVersion
                                         : number > reference ? MinorUpdate
                                         : number < reference ? OlderVersion
                                                              : SameVersion;
      // The equal leading "1" makes the comparison reach the middle component, and the equal "9"
      // after it cannot change the outcome.
      const std::wstring candidate = L"1." + std::wstring(component) + L".9";
      const std::wstring referenceText = L"1." + std::to_wstring(reference) + L".9";
      EXPECT_EQ(VLVersionComparer(candidate, referenceText).getComparison(), expected) << "reference " << reference;
    }
  }
}

TEST(VLVersionComparerTest, ComparesTypicalWindowsBuilds) {
  // Builds sit at the third position, so 22631 against 19045 is still a PatchUpdate. In the last
  // row the difference of the first components does not fit in 32 bits, so a comparison by
  // subtracting ints would overflow.
  const Case cases[] = {
      {L"10.0.19045.3803", L"10.0.19045.3693", PatchUpdate}, {L"10.0.19045.3693", L"10.0.19045.3803", OlderVersion},
      {L"10.0.22631.2861", L"10.0.19045.3803", PatchUpdate}, {L"11.0", L"10.0.19045.3803", MajorUpdate},
      {L"2147483647.0", L"-2147483648.0", MajorUpdate},
  };
  expectComparisons(cases, std::size(cases));
}

TEST(VLVersionComparerTest, AssignmentCopiesTheOutcome) {
  VLVersionComparer target(L"1", L"1");
  const VLVersionComparer newer(L"2", L"1");
  target = newer;
  EXPECT_EQ(target.getComparison(), MajorUpdate);
  EXPECT_TRUE(target.isUpdate());
  // Assigning from a temporary must replace the earlier MajorUpdate completely, including what
  // isUpdate() reports.
  target = VLVersionComparer(L"1.x", L"1.0");
  EXPECT_EQ(target.getComparison(), InvalidVersion);
  EXPECT_FALSE(target.isUpdate());
  // Copies `newer`, not `target`, which also shows that the source kept its outcome after being
  // assigned from.
  const VLVersionComparer copy(newer);
  EXPECT_EQ(copy.getComparison(), MajorUpdate);
}

TEST(VLVersionComparerTest, ComparisonNames) {
  struct Case {
    VersionComparison comparison;
    const char* text;
  };
  // The last row has no enumerator, so its name falls back to the number.
  const Case cases[] = {
      {MajorUpdate, "MajorUpdate"},
      {MinorUpdate, "MinorUpdate"},
      {PatchUpdate, "PatchUpdate"},
      {SameVersion, "SameVersion"},
      {OlderVersion, "OlderVersion"},
      {InvalidVersion, "InvalidVersion"},
      {static_cast<VersionComparison>(6), "VersionComparison(6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toString(c.comparison), c.text);
    std::ostringstream out;
    // The enum converts to int implicitly, so without its own stream operator this would print a
    // bare number such as 0.
    out << c.comparison;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
