// The sections of the demo tour, one per family of the library.
#ifndef ORVVL_EXAMPLES_TOUR_TOUR_H
#define ORVVL_EXAMPLES_TOUR_TOUR_H

#include <cstdio>

namespace tour {

inline void printSection(const char* title) { std::printf("\n== %s ==\n", title); }

void threads();   // a worker on a VLThread, locks
void tasks();     // an incremental task with a live progress line
void queue();     // the background queue and delayed deletion
void parallel();  // the parallel loop and its speed-up
void memory();    // memory figures
void csv();       // a CSV round trip with numeric fields
void text();      // version comparison and number formatting
void output();    // geometry values and solid-body statistics

}  // namespace tour

#endif  // ORVVL_EXAMPLES_TOUR_TOUR_H
