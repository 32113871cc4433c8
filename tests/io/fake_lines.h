// SPDX-License-Identifier: Apache-2.0
// A line backend for the unit tests of the digital I/O layer: input lines
// whose physical levels a test sets (with the configuration's active-low
// applied, as a real backend does), output lines whose writes are recorded,
// the filter's masks, and a write the kernel refuses.
#ifndef FAKE_LINES_H
#define FAKE_LINES_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "io_lines.h"

struct FakeLineWrite {
    unsigned group;
    uint8_t mask;
    uint8_t values;
};
bool operator==(const FakeLineWrite &a, const FakeLineWrite &b);
void PrintTo(const FakeLineWrite &w, std::ostream *os);

extern const IO_LINES_T fake_lines;

// Everything back to the state of a fresh backend: lines low, no active-low,
// no filter, no writes recorded.
void fakeLinesReset();
// Input lines wired active-low (bits of group).
void fakeLinesSetActiveLow(unsigned group, uint8_t mask);
// Sets the physical level of every input line of a group and, when notify,
// reports the logical levels to the callback as a backend does.
void fakeLinesSetInputs(unsigned group, uint8_t physical, bool notify = true);
// The logical levels of an output group as driven.
uint8_t fakeLinesOutput(unsigned group);
// The writes since the last take, in order.
std::vector<FakeLineWrite> fakeLinesTakeWrites();
// The filter mask of an input group as last set.
uint8_t fakeLinesDebounce(unsigned group);
// The next output write is refused.
void fakeLinesFailNextWrite();

#endif
