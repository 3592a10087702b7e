// Solid-body statistics and their stream output.
#ifndef ORVVL_UTILITY_OUTPUT_VLSOLIDBODYOUTPUT_H
#define ORVVL_UTILITY_OUTPUT_VLSOLIDBODYOUTPUT_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_OUTPUT_VLSOLIDBODYOUTPUT_H
