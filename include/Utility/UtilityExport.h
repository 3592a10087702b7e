// Export macro of the OrvVlUtility library.
#ifndef ORVVL_UTILITY_UTILITYEXPORT_H
#define ORVVL_UTILITY_UTILITYEXPORT_H

// A DLL exports what is marked dllexport and its users import it. Test
// programs that must see every allocation link a static build instead
// (ORVVL_STATIC), where the marks are empty.
#if defined(_WIN32) && defined(ORVVL_STATIC)
#define ORVVL_UTILITY_EXPORT
#elif defined(_WIN32)
// GCC for MinGW-w64 marks for export the typeinfo of every class whose typeinfo
// a translation unit emits (std::system_error, std::invalid_argument, ...)
// when the first polymorphic class of the unit is a dllexport one. A
// polymorphic class of the standard library declared first keeps the exports
// to what carries the macro; the export test checks it.
#include <typeinfo>
#if defined(ORVVL_UTILITY_BUILDING)
#define ORVVL_UTILITY_EXPORT __declspec(dllexport)
#else
#define ORVVL_UTILITY_EXPORT __declspec(dllimport)
#endif
#else
#define ORVVL_UTILITY_EXPORT __attribute__((visibility("default")))
#endif

// A header template instantiated into each module that uses it and bound to
// no other module's copy (ELF platforms; a DLL binds its own copy anyway): the
// background queue pins the module of such code, so it must be the caller's.
#if defined(_WIN32)
#define ORVVL_UTILITY_MODULE_LOCAL
#else
#define ORVVL_UTILITY_MODULE_LOCAL __attribute__((visibility("hidden")))
#endif

#endif  // ORVVL_UTILITY_UTILITYEXPORT_H
