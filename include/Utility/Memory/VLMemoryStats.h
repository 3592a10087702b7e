// Physical memory statistics.
#ifndef ORVVL_UTILITY_MEMORY_VLMEMORYSTATS_H
#define ORVVL_UTILITY_MEMORY_VLMEMORYSTATS_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_MEMORY_VLMEMORYSTATS_H
