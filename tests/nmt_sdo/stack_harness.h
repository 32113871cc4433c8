// Runs the whole stack over the fake CAN driver: start-up as the device does
// it, passes of the communication task, frames in and out in candump form.
#ifndef NMT_SDO_STACK_HARNESS_H
#define NMT_SDO_STACK_HARNESS_H

#include <string>
#include <vector>

using Frames = std::vector<std::string>;

// Passes of the communication task without time passing.
void runPasses(unsigned n);
// Lets ms milliseconds pass: one tick (5 ms) and one pass per tick.
void runMs(unsigned ms);
// Injects the frames in order, runs enough passes for each to be answered,
// returns everything written meanwhile.
Frames exchange(const Frames &requests);
Frames exchange(const char *request);

#endif
