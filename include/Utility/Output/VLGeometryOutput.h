// Stream output of the geometry value types.
#ifndef ORVVL_UTILITY_OUTPUT_VLGEOMETRYOUTPUT_H
#define ORVVL_UTILITY_OUTPUT_VLGEOMETRYOUTPUT_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_OUTPUT_VLGEOMETRYOUTPUT_H
