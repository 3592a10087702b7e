// Reader-writer spin mutex and its scope lock.
#ifndef ORVVL_UTILITY_THREADING_VLREADWRITEMUTEX_H
#define ORVVL_UTILITY_THREADING_VLREADWRITEMUTEX_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_THREADING_VLREADWRITEMUTEX_H
