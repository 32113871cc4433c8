// SPDX-License-Identifier: Apache-2.0
// The event loop over fakes of the stack, the tick and the driver: the order
// of one pass, when it waits and for how long, and its end on the stop flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "codrv_tick.h"
#include "device_loop.h"

namespace {

std::vector<std::string> calls;
volatile sig_atomic_t stopFlag = 0;
unsigned passesLeft = 0;  // coCommTask sets the stop flag after this many
bool pending = false;     // what coCommTaskIsPending reports
bool timerDue = false;    // whether coTimerNextExpiry reports a timer
UNSIGNED32 dueTicks = 0u;
unsigned long long clockNs = 0ull;
std::vector<UNSIGNED32> waits;

void beforePass(unsigned long long nowNs) { calls.push_back("before " + std::to_string(nowNs)); }
void afterPass(void) { calls.push_back("after"); }
bool busy = false;
bool programBusy(void) { return busy; }

class DeviceLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        waits.clear();
        stopFlag = 0;
        passesLeft = 1u;
        pending = false;
        timerDue = false;
        busy = false;
    }
};

}  // namespace

// The fakes the loop runs on.
void coCommTask(void) {
    calls.push_back("pass");
    if (--passesLeft == 0u) stopFlag = 1;
}
BOOL_T coCommTaskIsPending(void) { return pending ? CO_TRUE : CO_FALSE; }
BOOL_T codrvCanTransmitActive(void) { return CO_FALSE; }
void codrvWaitForEvent(UNSIGNED32 msecTimeout) { waits.push_back(msecTimeout); }
BOOL_T coTimerNextExpiry(UNSIGNED32 *pTicks) {
    if (pTicks == nullptr) return CO_FALSE;
    *pTicks = dueTicks;
    return timerDue ? CO_TRUE : CO_FALSE;
}
UNSIGNED32 codrvTimerMsUntil(UNSIGNED32 ticks) { return ticks * 5u; }
unsigned long long codrvClockNs(void) { return clockNs; }
void codrvTimerUpdateAt(unsigned long long nowNs) { calls.push_back("tick " + std::to_string(nowNs)); }

namespace {

const DEVICE_LOOP_T kProgram = {beforePass, afterPass, programBusy, &stopFlag};

TEST_F(DeviceLoop, OnePassInItsOrder) {
    clockNs = 42ull;
    device_run_loop(&kProgram);
    EXPECT_EQ(calls, (std::vector<std::string>{"tick 42", "before 42", "pass", "after"}));
    ASSERT_EQ(waits.size(), 1u);
}

TEST_F(DeviceLoop, PendingWorkRunsTheNextPassWithoutWaiting) {
    pending = true;
    passesLeft = 3u;
    device_run_loop(&kProgram);
    EXPECT_EQ(waits.size(), 0u);
}

TEST_F(DeviceLoop, WithoutHooksOnlyTheStackRuns) {
    const DEVICE_LOOP_T bare = {nullptr, nullptr, nullptr, &stopFlag};
    clockNs = 7ull;
    device_run_loop(&bare);
    EXPECT_EQ(calls, (std::vector<std::string>{"tick 7", "pass"}));
}

TEST_F(DeviceLoop, SleepsUntilTheNextTimerOrForAFrame) {
    timerDue = false;
    EXPECT_EQ(device_sleep_limit_ms(false), 0xFFFFFFFFu);
    timerDue = true;
    dueTicks = 100u;
    EXPECT_EQ(device_sleep_limit_ms(false), 500u);
    dueTicks = 0u;  // due now: at the next tick boundary
    EXPECT_EQ(device_sleep_limit_ms(false), 5u);
}

TEST_F(DeviceLoop, HousekeepingShortensTheSleep) {
    timerDue = false;
    EXPECT_EQ(device_sleep_limit_ms(true), DEVICE_HOUSEKEEPING_MS);
    timerDue = true;
    dueTicks = 2u;
    EXPECT_EQ(device_sleep_limit_ms(true), 10u);
    busy = true;
    device_run_loop(&kProgram);
    EXPECT_EQ(waits, (std::vector<UNSIGNED32>{10u}));
}

}  // namespace
