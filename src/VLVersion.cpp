/*
 * These accessors return the version macros as they stood when this source was compiled, whatever
 * values the calling code was compiled with.
 */
#include <Utility/VLVersion.h>

namespace Orvane::Vistrel::Utility {

const char* versionString() noexcept { return ORVVL_UTILITY_VERSION_STRING; }

const wchar_t* versionWString() noexcept { return ORVVL_UTILITY_VERSION_WSTRING; }

int versionMajor() noexcept { return ORVVL_UTILITY_VERSION_MAJOR; }

int versionMinor() noexcept { return ORVVL_UTILITY_VERSION_MINOR; }

int versionPatch() noexcept { return ORVVL_UTILITY_VERSION_PATCH; }

}  // namespace Orvane::Vistrel::Utility
