// SPDX-License-Identifier: Apache-2.0
// The counters of 0x3000 computed from the clock: one step per 2 ms, the
// values 1, 2, ..., 5000, 0, 1, ... as the old 2 ms loop wrote them, sub-index
// 2 the complement to 5000. Checked with made-up clock readings.
#include <gtest/gtest.h>

#include <ostream>

#include "app.h"
#include "case_names.h"
#include "fake_od.h"

namespace {

constexpr unsigned long long kMs = 1000000ull;  // nanoseconds

struct CounterCase {
    const char *name;
    unsigned long long elapsedNs;
    UNSIGNED16 value;
};

void PrintTo(const CounterCase &c, std::ostream *os) { *os << c.name; }

class AppCounter : public ::testing::TestWithParam<CounterCase> {
  protected:
    void SetUp() override { fakeOdReset(); }
};

TEST_P(AppCounter, StepEveryTwoMillisecondsWrappingAfter5000) {
    const CounterCase &c = GetParam();
    EXPECT_EQ(counter_value(c.elapsedNs), c.value);
    const unsigned long long start = 123456789ull * kMs;
    counter_start(start);
    counter_update(start + c.elapsedNs);
    EXPECT_EQ(fakeOdCounter(1), c.value);
    EXPECT_EQ(fakeOdCounter(2), 5000u - c.value);
}

INSTANTIATE_TEST_SUITE_P(
    App, AppCounter,
    ::testing::Values(CounterCase{"AtStart", 0, 0}, CounterCase{"JustBeforeTheFirstStep", 2 * kMs - 1, 0},
                      CounterCase{"FirstStep", 2 * kMs, 1}, CounterCase{"OneSecond", 1000 * kMs, 500},
                      CounterCase{"Top", 10000 * kMs, 5000}, CounterCase{"Wrapped", 10002 * kMs, 0},
                      CounterCase{"SecondCycle", 10004 * kMs, 1},
                      CounterCase{"TenMinutes", 600000 * kMs, static_cast<UNSIGNED16>(300000 % 5001)}),
    case_names::ByName{});

TEST(AppCounterClock, AReadingBeforeTheStartCountsAsTheStart) {
    fakeOdReset();
    counter_start(50 * kMs);
    counter_update(10 * kMs);
    EXPECT_EQ(fakeOdCounter(1), 0u);
    EXPECT_EQ(fakeOdCounter(2), 5000u);
}

// An SDO read of 0x3000 brings the counters up to date first; other reads
// and the check round leave them alone.
TEST(AppCounterClock, ReadIndicationUpdatesTheCountersOfObject3000) {
    fakeOdReset();
    EXPECT_EQ(sdoServerReadInd(CO_FALSE, 0, 0x3000, 1), RET_OK);
    EXPECT_EQ(sdoServerReadInd(CO_TRUE, 0, 0x1000, 0), RET_OK);
    EXPECT_EQ(fakeOdCounterWrites(), 0u);
    EXPECT_EQ(sdoServerReadInd(CO_TRUE, 0, 0x3000, 2), RET_OK);
    EXPECT_EQ(fakeOdCounterWrites(), 2u);
    EXPECT_EQ(fakeOdCounter(1) + fakeOdCounter(2), 5000u);
}

}  // namespace
