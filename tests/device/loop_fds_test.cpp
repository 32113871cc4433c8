// SPDX-License-Identifier: Apache-2.0
// The event loop of the device layer built for a device with descriptors of
// its own (CO_DEVICE_LOOP_FDS, the I/O module's): each wait takes the
// program's descriptors, no longer than its next due time, and the program
// sees what they brought; without pollFds it waits as the plain loop does.
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "codrv_socketcan.h"
#include "codrv_tick.h"
#include "device_loop.h"

namespace {

// Runs device_run_loop over fakes of the stack, the tick and the driver, which note what reaches
// them in the variables below. The loop holds the address of stopFlag, and coCommTask raises that
// flag once passesLeft is used up, so each run ends by itself. A test sets the due times and ready
// events first, runs the loop, then compares the order in calls and the timeouts in plainWaits and
// fdWaits. SetUp empties the records between tests, since they outlive each fixture.
std::vector<std::string> calls;
volatile sig_atomic_t stopFlag = 0;
unsigned passesLeft = 0;
bool timerDue = false;
UNSIGNED32 dueTicks = 0u;
// All bits set stands for nothing due: with no stack timer either, the NothingDue row expects this
// same value as the wait.
UNSIGNED32 programDueMs = 0xFFFFFFFFu;
std::vector<UNSIGNED32> plainWaits;
std::vector<UNSIGNED32> fdWaits;
short readyEvents = 0;  // what the fake wait reports for the program's first descriptor

// The descriptors 7 and 9 are plain numbers that nobody opens, which works because the fake wait
// never polls them. Noting max lets a test check the room the loop offers.
unsigned programFds(struct pollfd *fds, unsigned max) {
    calls.push_back("fds " + std::to_string(max));
    fds[0] = {7, POLLIN, 0};
    fds[1] = {9, POLLIN, 0};
    return 2u;
}
// Noting the first descriptor with its revents shows that the hook gets the entries the wait has
// filled in, not a fresh set.
void programAfterWait(const struct pollfd *fds, unsigned count, unsigned long long) {
    calls.push_back("after wait " + std::to_string(count) + " " + std::to_string(fds[0].fd) + " " +
                    std::to_string(fds[0].revents));
}
UNSIGNED32 programNextDue(unsigned long long) { return programDueMs; }

class DeviceLoopFds : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        plainWaits.clear();
        fdWaits.clear();
        stopFlag = 0;
        passesLeft = 1u;
        timerDue = false;
        programDueMs = 0xFFFFFFFFu;
        readyEvents = 0;
    }
};

}  // namespace

void coCommTask(void) {
    calls.push_back("pass");
    // passesLeft must be at least 1 before a run: it is unsigned, so counting down from 0 would
    // wrap and the flag would not be raised.
    if (--passesLeft == 0u) stopFlag = 1;
}
BOOL_T coCommTaskIsPending(void) { return CO_FALSE; }
BOOL_T codrvCanTransmitActive(void) { return CO_FALSE; }
void codrvWaitForEvent(UNSIGNED32 msecTimeout) { plainWaits.push_back(msecTimeout); }
void codrvWaitForEventFds(UNSIGNED32 msecTimeout, struct pollfd *fds, unsigned count) {
    fdWaits.push_back(msecTimeout);
    calls.push_back("wait " + std::to_string(count));
    fds[0].revents = readyEvents;
}
BOOL_T coTimerNextExpiry(UNSIGNED32 *pTicks) {
    if (pTicks == nullptr) return CO_FALSE;
    *pTicks = dueTicks;
    return timerDue ? CO_TRUE : CO_FALSE;
}
// A tick counts as 5 ms here, so the 4 ticks of OnlyTheStack become a wait of 20.
UNSIGNED32 codrvTimerMsUntil(UNSIGNED32 ticks) { return ticks * 5u; }
unsigned long long codrvClockNs(void) { return 0ull; }
void codrvTimerUpdateAt(unsigned long long) {}

namespace {

TEST_F(DeviceLoopFds, EachWaitTakesTheProgramsDescriptors) {
    readyEvents = POLLIN;
    const DEVICE_LOOP_T program = {nullptr, nullptr, nullptr, &stopFlag, programFds, programAfterWait, programNextDue};
    device_run_loop(&program);
    EXPECT_EQ(calls, (std::vector<std::string>{"pass", "fds " + std::to_string(CODRV_WAIT_EXTRA_MAX), "wait 2",
                                               "after wait 2 7 1"}));
    EXPECT_EQ(plainWaits.size(), 0u);
}

// The shorter of the stack's timer and the program's own due time.
struct DueCase {
    const char *name;
    bool timerDue;
    UNSIGNED32 dueTicks;
    UNSIGNED32 programDueMs;
    UNSIGNED32 wait;
};

// In TheStackFirst 2 ticks make 10 ms, which beats the program's 30; in TheProgramFirst 3 ms beats
// the stack's 20.
const DueCase dueCases[] = {
    {"NothingDue", false, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"OnlyTheProgram", false, 0u, 12u, 12u},
    {"OnlyTheStack", true, 4u, 0xFFFFFFFFu, 20u},
    {"TheProgramFirst", true, 4u, 3u, 3u},
    {"TheStackFirst", true, 2u, 30u, 10u},
};

void PrintTo(const DueCase &c, std::ostream *os) { *os << c.name; }

class DeviceLoopFdsDue : public DeviceLoopFds, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DeviceLoopFdsDue, WaitsUntilTheFirstThingDue) {
    const DueCase &c = GetParam();
    // The row goes in here, in the test body, because SetUp has run by now and would have
    // overwritten it.
    timerDue = c.timerDue;
    dueTicks = c.dueTicks;
    programDueMs = c.programDueMs;
    const DEVICE_LOOP_T program = {nullptr, nullptr, nullptr, &stopFlag, programFds, programAfterWait, programNextDue};
    device_run_loop(&program);
    EXPECT_EQ(fdWaits, std::vector<UNSIGNED32>{c.wait});
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceLoopFdsDue, ::testing::ValuesIn(dueCases),
                         [](const ::testing::TestParamInfo<DueCase> &i) { return std::string(i.param.name); });

TEST_F(DeviceLoopFds, WithoutDescriptorsTheWaitIsThePlainOne) {
    // The after-wait hook stays set although there is no pollFds, so the single "pass" in calls
    // also proves that the hook is not called after a plain wait.
    const DEVICE_LOOP_T program = {nullptr, nullptr, nullptr, &stopFlag, nullptr, programAfterWait, programNextDue};
    device_run_loop(&program);
    EXPECT_EQ(plainWaits.size(), 1u);
    EXPECT_EQ(fdWaits.size(), 0u);
    EXPECT_EQ(calls, std::vector<std::string>{"pass"});
}

}  // namespace
