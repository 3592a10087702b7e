// Fixed-notation number output without trailing zeros.
#ifndef ORVVL_UTILITY_REMOVETRAILINGZEROS_H
#define ORVVL_UTILITY_REMOVETRAILINGZEROS_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_REMOVETRAILINGZEROS_H
