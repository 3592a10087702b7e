// The process-wide background task queue.
#ifndef ORVVL_UTILITY_THREADING_VLTASKQUEUE_H
#define ORVVL_UTILITY_THREADING_VLTASKQUEUE_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_THREADING_VLTASKQUEUE_H
