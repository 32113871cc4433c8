// The Linux tick: a POSIX timer sending SIGRTMIN, handled without restarting
// interrupted calls; the handler only advances the stack's tick.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../app/capture.h"
#include "co_drv.h"
#include "co_timer.h"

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

bool waitForTicks(int count) {
    // Bounded wait, 2 s at most; the assertion is on arrival, not on timing.
    for (int i = 0; i < 400 && tickCount < count; i++) {
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
    }
    return tickCount >= count;
}

TEST(DrvTick, PrintsHandlerAndTimerLines) {
    TickSetup s = setUpTick(5000);
    ASSERT_EQ(s.ret, RET_OK);
    const std::string first = "Establishing handler for signal " + std::to_string(SIGRTMIN) + "\n";
    EXPECT_EQ(s.out.substr(0, first.size()), first);
    char expected[64];
    snprintf(expected, sizeof expected, "timer ID is 0x%lx\n", reinterpret_cast<unsigned long>(s.id));
    EXPECT_EQ(s.out.substr(first.size()), expected);
}

TEST(DrvTick, PeriodicFiveMilliseconds) {
    TickSetup s = setUpTick(5000);
    ASSERT_EQ(s.ret, RET_OK);
    struct itimerspec its;
    ASSERT_EQ(timer_gettime(s.id, &its), 0);
    EXPECT_EQ(its.it_interval.tv_sec, 0);
    EXPECT_EQ(its.it_interval.tv_nsec, 5000000);
    EXPECT_TRUE(waitForTicks(3));
}

TEST(DrvTick, OneAndAHalfSecondsSplitIntoSecondsAndNanoseconds) {
    TickSetup s = setUpTick(1500000);
    ASSERT_EQ(s.ret, RET_OK);
    struct itimerspec its;
    ASSERT_EQ(timer_gettime(s.id, &its), 0);
    EXPECT_EQ(its.it_interval.tv_sec, 1);
    EXPECT_EQ(its.it_interval.tv_nsec, 500000000);
    // The first expiry is one period away, not now.
    EXPECT_EQ(tickCount, 0);
    EXPECT_GE(its.it_value.tv_sec, 1);
}

TEST(DrvTick, HandlerUsesSiginfoAndDoesNotRestartCalls) {
    ASSERT_EQ(setUpTick(5000).ret, RET_OK);
    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGRTMIN, nullptr, &sa), 0);
    EXPECT_NE(sa.sa_flags & SA_SIGINFO, 0);
    EXPECT_EQ(sa.sa_flags & SA_RESTART, 0);
}

TEST(DrvTick, SleepIsCutShortByTheTick) {
    ASSERT_EQ(setUpTick(5000).ret, RET_OK);
    const int before = tickCount;
    // Two seconds asked for; the 5 ms tick interrupts the sleep.
    errno = 0;
    EXPECT_EQ(usleep(2000000), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_GT(tickCount, before);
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
