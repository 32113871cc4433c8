// SPDX-License-Identifier: Apache-2.0
// The Linux tick: counted from the monotonic clock (checked with a made-up
// clock), with the SIGRTMIN handler and the POSIX timer still set up and
// reported, but no periodic signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "../app/capture.h"
#include "case_names.h"
#include "co_drv.h"
#include "co_timer.h"
#include "codrv_tick.h"

namespace {
volatile sig_atomic_t tickCount = 0;
}

// The stack's tick, as the handler sees it.
void coTimerTick(void) { tickCount = tickCount + 1; }

namespace {

struct TickSetup {
    RET_T ret;
    std::string out;
    timer_t id;
};

TickSetup setUpTick(UNSIGNED32 interval) {
    FdCapture out(1);
    RET_T ret = codrvTimerSetup(interval);
    std::string text = out.finish();
    TickSetup s{ret, text, timer_t{}};
    const size_t pos = text.find("timer ID is 0x");
    if (pos != std::string::npos) {
        unsigned long raw = std::strtoul(text.c_str() + pos + 14, nullptr, 16);
        s.id = reinterpret_cast<timer_t>(raw);
    }
    return s;
}

TEST(DrvTick, PrintsHandlerAndTimerLines) {
    TickSetup s = setUpTick(5000);
    ASSERT_EQ(s.ret, RET_OK);
    const std::string first = "Establishing handler for signal " + std::to_string(SIGRTMIN) + "\n";
    EXPECT_EQ(s.out.substr(0, first.size()), first);
    char expected[64];
    (void)snprintf(expected, sizeof expected, "timer ID is 0x%lx\n", reinterpret_cast<unsigned long>(s.id));
    EXPECT_EQ(s.out.substr(first.size()), expected);
}

constexpr unsigned long long kMs = 1000000ull;     // nanoseconds
constexpr unsigned long long kT0 = 7000ull * kMs;  // an arbitrary clock reading at set-up

TEST(DrvTick, TicksFollowTheClock) {
    codrvTickStart(5000, kT0);
    codrvTimerUpdateAt(kT0);
    EXPECT_EQ(tickCount, 0) << "the first tick is one period away, not now";
    codrvTimerUpdateAt(kT0 + 5 * kMs - 1);
    EXPECT_EQ(tickCount, 0);
    codrvTimerUpdateAt(kT0 + 5 * kMs);
    EXPECT_EQ(tickCount, 1);
    codrvTimerUpdateAt(kT0 + 5 * kMs);  // asked again: nothing counted twice
    EXPECT_EQ(tickCount, 1);
    codrvTimerUpdateAt(kT0 + 12 * kMs);
    EXPECT_EQ(tickCount, 2);
    codrvTimerUpdateAt(kT0 + 1 * kMs);  // a reading from the past counts nothing
    EXPECT_EQ(tickCount, 2);
}

TEST(DrvTick, NoTickLostAcrossALongSleep) {
    codrvTickStart(5000, kT0);
    codrvTimerUpdateAt(kT0 + 2 * kMs);
    // Ten minutes without a pass: every period is counted, none lost, and
    // the scale keeps its phase.
    codrvTimerUpdateAt(kT0 + 600000 * kMs + 3 * kMs);
    EXPECT_EQ(tickCount, 120000);
    codrvTimerUpdateAt(kT0 + 600005 * kMs - 1);
    EXPECT_EQ(tickCount, 120000);
    codrvTimerUpdateAt(kT0 + 600005 * kMs);
    EXPECT_EQ(tickCount, 120001);
}

TEST(DrvTick, OneAndAHalfSecondTick) {
    codrvTickStart(1500000, kT0);
    codrvTimerUpdateAt(kT0 + 1499 * kMs);
    EXPECT_EQ(tickCount, 0);
    codrvTimerUpdateAt(kT0 + 1500 * kMs);
    EXPECT_EQ(tickCount, 1);
    EXPECT_EQ(codrvTimerMsUntilAt(1, kT0 + 1500 * kMs), 1500u);
}

struct WaitCase {
    const char *name;
    unsigned long long counted;  // clock reading of the last update, after kT0
    unsigned long long now;      // clock reading when asked, after kT0
    UNSIGNED32 ticks;
    UNSIGNED32 ms;
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

class DrvTickWait : public ::testing::TestWithParam<WaitCase> {};

// The sleep until a timer `ticks` ahead ends at that tick's boundary, rounded
// up to whole milliseconds, measured from now.
TEST_P(DrvTickWait, SleepEndsAtTheDueTick) {
    const WaitCase &c = GetParam();
    codrvTickStart(5000, kT0);
    codrvTimerUpdateAt(kT0 + c.counted);
    EXPECT_EQ(codrvTimerMsUntilAt(c.ticks, kT0 + c.now), c.ms);
}

INSTANTIATE_TEST_SUITE_P(Drv, DrvTickWait,
                         ::testing::Values(WaitCase{"NextTickFromStart", 0, 0, 1, 5},
                                           WaitCase{"RoundedUp", 0, 1200000, 1, 4},
                                           WaitCase{"TwoHundredTicks", 0, 0, 200, 1000},
                                           WaitCase{"FromTheLastCountedTick", 7 * kMs, 7 * kMs, 1, 3},
                                           WaitCase{"DueNow", 0, 5 * kMs, 1, 0}, WaitCase{"Overdue", 0, 9 * kMs, 1, 0},
                                           WaitCase{"ZeroTicks", 3 * kMs, 3 * kMs, 0, 0}),
                         case_names::ByName{});

TEST(DrvTick, SetUpStartsTheScaleOnTheRealClock) {
    ASSERT_EQ(setUpTick(5000).ret, RET_OK);
    // Bounded wait, 2 s at most; the assertion is on arrival, not on timing.
    for (int i = 0; i < 400 && tickCount < 3; i++) {
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
        codrvTimerUpdate();
    }
    EXPECT_GE(tickCount, 3);
}

TEST(DrvTick, HandlerUsesSiginfoAndDoesNotRestartCalls) {
    ASSERT_EQ(setUpTick(5000).ret, RET_OK);
    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGRTMIN, nullptr, &sa), 0);
    EXPECT_NE(sa.sa_flags & SA_SIGINFO, 0);
    EXPECT_EQ(sa.sa_flags & SA_RESTART, 0);
}

// Idle means idle: no periodic signal interrupts a sleep any more.
TEST(DrvTick, NoPeriodicSignal) {
    TickSetup s = setUpTick(5000);
    ASSERT_EQ(s.ret, RET_OK);
    struct itimerspec its;
    ASSERT_EQ(timer_gettime(s.id, &its), 0);
    EXPECT_EQ(its.it_value.tv_sec, 0);
    EXPECT_EQ(its.it_value.tv_nsec, 0);
    EXPECT_EQ(usleep(50000), 0);
    EXPECT_EQ(tickCount, 0) << "the tick is counted by the loop, not by a signal";
}

TEST(DrvTick, InterruptHooksDoNothing) {
    codrvHardwareInit();
    codrvCanEnableInterrupt();
    codrvCanDisableInterrupt();
    EXPECT_EQ(tickCount, 0);
    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGRTMIN, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

}  // namespace
