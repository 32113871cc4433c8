// SPDX-License-Identifier: Apache-2.0
// The event loop over fakes of the stack, the tick and the driver: the order
// of one pass, when it waits and for how long, and its end on the stop flag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "codrv_tick.h"
#include "device_console.h"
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
// the work of pass n (0, 1, ...) and of each wait, when a test gives it
void (*passWork)(unsigned) = nullptr;
void (*waitWork)() = nullptr;
unsigned passNo = 0u;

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
        passWork = nullptr;
        waitWork = nullptr;
        passNo = 0u;
    }
};

}  // namespace

// The fakes the loop runs on.
void coCommTask(void) {
    calls.push_back("pass");
    if (passWork != nullptr) passWork(passNo);
    passNo++;
    if (--passesLeft == 0u) stopFlag = 1;
}
BOOL_T coCommTaskIsPending(void) { return pending ? CO_TRUE : CO_FALSE; }
BOOL_T codrvCanTransmitActive(void) { return CO_FALSE; }
void codrvWaitForEvent(UNSIGNED32 msecTimeout) {
    waits.push_back(msecTimeout);
    if (waitWork != nullptr) waitWork();
}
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

// The console lines of a pass go out at its end, or one pass later when the
// stack has work right behind it (the answer to a request that came with the
// frame that printed them goes out first), never later, and never held over
// a sleep or the loop's end. Each pass prints its text, then reports whether
// work waits; the console is a file, read at the start of every pass.
struct PassStep {
    const char *prints;
    bool workAfter;
};
struct HoldCase {
    const char *name;
    std::vector<PassStep> passes;
    std::vector<std::string> seenAtPassStart;
};
void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.name; }

class DeviceLoopConsole : public DeviceLoop, public ::testing::WithParamInterface<HoldCase> {};

// What the file behind stdout holds so far.
std::string consoleSoFar() {
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(1, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// What the passes of a case saw and printed, and what the console held at
// each sleep beside what had been printed by then.
const HoldCase *holdCase = nullptr;
std::vector<std::string> seenAtPass;
std::string printedSoFar;
std::vector<std::pair<std::string, std::string>> atWait;

void holdPass(unsigned n) {
    const PassStep &step = holdCase->passes[n];
    seenAtPass.push_back(consoleSoFar());
    if (step.prints[0] != '\0') console_printf("%s", step.prints);
    printedSoFar += step.prints;
    pending = step.workAfter;
}
void holdWait() { atWait.emplace_back(consoleSoFar(), printedSoFar); }

TEST_P(DeviceLoopConsole, LinesOfAPassWaitAtMostForTheNextOne) {
    const HoldCase &c = GetParam();
    holdCase = &c;
    seenAtPass.clear();
    printedSoFar.clear();
    atWait.clear();
    std::string all;
    for (const PassStep &step : c.passes) all += step.prints;
    FdCapture out(1);
    ASSERT_TRUE(console_poll());
    passesLeft = static_cast<unsigned>(c.passes.size());
    passWork = holdPass;
    waitWork = holdWait;
    device_run_loop(&kProgram);
    // read before anything is reported: a failure's text goes to stdout too
    const std::string text = out.finish();
    EXPECT_EQ(text, all) << "every line once, in order, by the loop's end";
    EXPECT_EQ(seenAtPass, c.seenAtPassStart);
    for (const auto &w : atWait) EXPECT_EQ(w.first, w.second) << "lines held over a sleep";
}

const HoldCase holdCases[] = {
    {"TheAnswerGoesOutFirst",
     {{"pdoInd: pdo 1 received\n", true}, {"", true}, {"", false}},
     {"", "", "pdoInd: pdo 1 received\n"}},
    {"WithoutWorkBehindAtTheEndOfThePass", {{"A\n", false}, {"B\n", false}, {"", false}}, {"", "A\n", "A\nB\n"}},
    {"AtMostOnePassLonger", {{"A\n", true}, {"B\n", true}, {"C\n", true}, {"", false}}, {"", "", "A\nB\n", "A\nB\n"}},
    {"TheLoopsEndWritesWhatWaits", {{"A\n", true}}, {""}},
};

INSTANTIATE_TEST_SUITE_P(Device, DeviceLoopConsole, ::testing::ValuesIn(holdCases),
                         [](const ::testing::TestParamInfo<HoldCase> &p) { return std::string(p.param.name); });

}  // namespace
