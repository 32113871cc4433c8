/*
 * Drives the communication task over the fake driver: each injected frame gets four passes before
 * the next, while time advances only in runMs, whose division drops any remainder below one tick.
 */
#include "stack_harness.h"

#include "co_commtask.h"
#include "co_timer.h"
#include "fake_driver.h"
#include "gen_define.h"

void runPasses(unsigned n) {
    for (unsigned i = 0; i < n; i++) coCommTask();
}

void runMs(unsigned ms) {
    for (unsigned i = 0; i < ms / (CO_TIMER_INTERVAL_US / 1000u); i++) {
        coTimerTick();
        coCommTask();
    }
}

Frames exchange(const Frames &requests) {
    fakeDrvClearSent();
    for (const std::string &r : requests) {
        fakeDrvInject(r);
        runPasses(4);
    }
    return fakeDrvSentCandump();
}

Frames exchange(const char *request) { return exchange(Frames{request}); }
