#include <Utility/VLVersion.h>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace Utility = Orvane::Vistrel::Utility;

// The library these tests run against is the one the headers were generated
// with, so the run-time query must equal the macros.
TEST(VLVersionTest, RunTimeVersionEqualsTheMacros) {
  EXPECT_EQ(Utility::versionMajor(), ORVVL_UTILITY_VERSION_MAJOR);
  EXPECT_EQ(Utility::versionMinor(), ORVVL_UTILITY_VERSION_MINOR);
  EXPECT_EQ(Utility::versionPatch(), ORVVL_UTILITY_VERSION_PATCH);
  EXPECT_EQ(std::string(Utility::versionString()), ORVVL_UTILITY_VERSION_STRING);
  EXPECT_EQ(std::wstring(Utility::versionWString()), ORVVL_UTILITY_VERSION_WSTRING);
  EXPECT_EQ(std::string(Utility::versionString()), std::to_string(Utility::versionMajor()) + "." +
                                                       std::to_string(Utility::versionMinor()) + "." +
                                                       std::to_string(Utility::versionPatch()));
}

}  // namespace
