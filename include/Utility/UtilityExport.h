// Export macro of the OrvVlUtility library.
#ifndef ORVVL_UTILITY_UTILITYEXPORT_H
#define ORVVL_UTILITY_UTILITYEXPORT_H

// A DLL exports what is marked dllexport and its users import it. Test
// programs that must see every allocation link a static build instead
// (ORVVL_STATIC), where the marks are empty.
#if defined(_WIN32) && defined(ORVVL_STATIC)
#define ORVVL_UTILITY_EXPORT
#elif defined(_WIN32)
#if defined(ORVVL_UTILITY_BUILDING)
#define ORVVL_UTILITY_EXPORT __declspec(dllexport)
#else
#define ORVVL_UTILITY_EXPORT __declspec(dllimport)
#endif
#else
#define ORVVL_UTILITY_EXPORT __attribute__((visibility("default")))
#endif

#endif  // ORVVL_UTILITY_UTILITYEXPORT_H
