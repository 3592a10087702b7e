// Export macro of the OrvVlCommon library.
#ifndef ORVVL_COMMON_COMMONEXPORT_H
#define ORVVL_COMMON_COMMONEXPORT_H

#if defined(_WIN32)
#if defined(ORVVL_COMMON_BUILDING)
// Chosen only while the library itself compiles; code that includes the header without
// ORVVL_COMMON_BUILDING imports the same symbols instead.
#define ORVVL_COMMON_EXPORT __declspec(dllexport)
#else
#define ORVVL_COMMON_EXPORT __declspec(dllimport)
#endif
#else
#define ORVVL_COMMON_EXPORT __attribute__((visibility("default")))
#endif

#endif  // ORVVL_COMMON_COMMONEXPORT_H
