// Export macro of the OrvVlDevTools library.
#ifndef ORVVL_DEVTOOLS_DEVTOOLSEXPORT_H
#define ORVVL_DEVTOOLS_DEVTOOLSEXPORT_H

#if defined(_WIN32)
#if defined(ORVVL_DEVTOOLS_BUILDING)
#define ORVVL_DEVTOOLS_EXPORT __declspec(dllexport)
#else
#define ORVVL_DEVTOOLS_EXPORT __declspec(dllimport)
#endif
#else
#define ORVVL_DEVTOOLS_EXPORT __attribute__((visibility("default")))
#endif

#endif  // ORVVL_DEVTOOLS_DEVTOOLSEXPORT_H
