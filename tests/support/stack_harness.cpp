// SPDX-License-Identifier: Apache-2.0
// The dictionary-independent part of the whole-stack harness.
#include "stack_harness.h"

#include "gen_define.h"

void startStack(RET_T (*init)(), Frames *startFrames) {
    fakeDrvReset();
    // A fatal assertion returns from this function only, leaving *startFrames unwritten.
    ASSERT_EQ(init(), RET_OK);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    runPasses();
    *startFrames = fakeDrvSentCandump();
    fakeDrvClearSent();
}

void runPasses(int n) {
    for (int i = 0; i < n; i++) coCommTask();
}

void runTicks(int n) {
    for (int i = 0; i < n; i++) {
        coTimerTick();
        runPasses(3);
    }
}

// Integer division drops the remainder: with a 5000 us tick, 12 ms gives 12 / 5 = 2 ticks.
void runMs(unsigned ms) { runTicks(static_cast<int>(ms / (CO_TIMER_INTERVAL_US / 1000u))); }

Frames exchange(const Frames &requests) {
    fakeDrvClearSent();
    // Passes run after each frame, so a request is handled before the next arrives.
    for (const std::string &r : requests) {
        fakeDrvInject(r);
        runPasses();
    }
    return fakeDrvSentCandump();
}

Frames exchange(const char *request) { return exchange(Frames{request}); }
