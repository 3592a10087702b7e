// Export macro of the OrvVlDevTools library.
#ifndef ORVVL_DEVTOOLS_DEVTOOLSEXPORT_H
#define ORVVL_DEVTOOLS_DEVTOOLSEXPORT_H

// A DLL exports what is marked dllexport and its users import it. Test
// programs that must see every allocation link a static build instead
// (ORVVL_STATIC), where the marks are empty.
#if defined(_WIN32) && defined(ORVVL_STATIC)
#define ORVVL_DEVTOOLS_EXPORT
#elif defined(_WIN32)
#if defined(ORVVL_DEVTOOLS_BUILDING)
#define ORVVL_DEVTOOLS_EXPORT __declspec(dllexport)
#else
#define ORVVL_DEVTOOLS_EXPORT __declspec(dllimport)
#endif
#else
#define ORVVL_DEVTOOLS_EXPORT __attribute__((visibility("default")))
#endif

#endif  // ORVVL_DEVTOOLS_DEVTOOLSEXPORT_H
