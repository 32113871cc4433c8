// SPDX-License-Identifier: Apache-2.0
// A small pseudo-random sequence for the tests that try many inputs: the same
// sequence every run from the same seed, so that a failing round repeats.
#ifndef XORSHIFT_H
#define XORSHIFT_H

#include <cstdint>

struct Xorshift {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13u;
        state ^= state >> 17u;
        state ^= state << 5u;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

#endif
