// CSV parser and composer for wide strings.
#ifndef ORVVL_UTILITY_VLCSVPARSER_H
#define ORVVL_UTILITY_VLCSVPARSER_H

#include <Utility/UtilityExport.h>

#endif  // ORVVL_UTILITY_VLCSVPARSER_H
