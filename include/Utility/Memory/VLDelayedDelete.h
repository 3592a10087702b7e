// Deletion on the background task queue.
#ifndef ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H
#define ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_MEMORY_VLDELAYEDDELETE_H
