// Incremental tasks and their thread worker.
#ifndef ORVVL_UTILITY_THREADING_VLINCREMENTALTASK_H
#define ORVVL_UTILITY_THREADING_VLINCREMENTALTASK_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_THREADING_VLINCREMENTALTASK_H
