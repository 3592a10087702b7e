// Comparison of dotted version strings.
#ifndef ORVVL_UTILITY_VLVERSIONCOMPARER_H
#define ORVVL_UTILITY_VLVERSIONCOMPARER_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_VLVERSIONCOMPARER_H
