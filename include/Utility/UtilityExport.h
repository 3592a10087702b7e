// Export macro of the OrvVlUtility library.
#ifndef ORVVL_UTILITY_UTILITYEXPORT_H
#define ORVVL_UTILITY_UTILITYEXPORT_H

#if defined(_WIN32)
#if defined(ORVVL_UTILITY_BUILDING)
#define ORVVL_UTILITY_EXPORT __declspec(dllexport)
#else
#define ORVVL_UTILITY_EXPORT __declspec(dllimport)
#endif
#else
#define ORVVL_UTILITY_EXPORT __attribute__((visibility("default")))
#endif

#endif  // ORVVL_UTILITY_UTILITYEXPORT_H
