// The application's long-running process and its registry.
#ifndef ORVVL_UTILITY_THREADING_VLLONGRUNNINGPROCESS_H
#define ORVVL_UTILITY_THREADING_VLLONGRUNNINGPROCESS_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_THREADING_VLLONGRUNNINGPROCESS_H
