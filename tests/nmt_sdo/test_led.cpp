// SPDX-License-Identifier: Apache-2.0
// Status LEDs over the real software timers, driven tick by tick (5 ms).
// Every test runs in its own process, so the LED module starts fresh.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "case_names.h"
#include "co_led.h"
#include "co_timer.h"
#include "gen_define.h"
#include "ico_event.h"

namespace {

struct Switch {
    unsigned ms;
    bool on;
    bool operator==(const Switch &o) const { return ms == o.ms && on == o.on; }
};

std::ostream &operator<<(std::ostream &os, const Switch &s) { return os << "{" << s.ms << "ms," << s.on << "}"; }

unsigned nowMs = 0;
std::vector<Switch> greenLog;
std::vector<Switch> redLog;
bool greenLit = false;
bool redLit = false;
bool bothLitSeen = false;  // after a completed timer period

void greenCb(BOOL_T on) {
    greenLog.push_back({nowMs, on == CO_TRUE});
    greenLit = (on == CO_TRUE);
}
void redCb(BOOL_T on) {
    redLog.push_back({nowMs, on == CO_TRUE});
    redLit = (on == CO_TRUE);
}

// Advances time by ms (a multiple of the 5 ms tick) with the timer check
// after every tick, as the communication task does.
void runMs(unsigned ms) {
    for (unsigned i = 0; i < ms / (CO_TIMER_INTERVAL_US / 1000u); i++) {
        coTimerTick();
        nowMs += CO_TIMER_INTERVAL_US / 1000u;
        icoTimerCheck();
        if (greenLit && redLit) bothLitSeen = true;
    }
}

// Lit state of a LED after each 200 ms period, sampled in the middle of the
// following one: element i is the picture after the timer's period i.
std::vector<bool> samplePeriods(unsigned periods, const bool &lit) {
    std::vector<bool> out;
    runMs(300);
    for (unsigned i = 0; i < periods; i++) {
        out.push_back(lit);
        runMs(200);
    }
    return out;
}

class Led : public ::testing::Test {
  protected:
    void SetUp() override {
        coTimerInit(CO_TIMER_INTERVAL_US);
        coLedInit();
        ASSERT_EQ(coEventRegister_LED_GREEN(greenCb), RET_OK);
        ASSERT_EQ(coEventRegister_LED_RED(redCb), RET_OK);
        // registration reports the current picture: both dark
        ASSERT_EQ(greenLog, (std::vector<Switch>{{0, false}}));
        ASSERT_EQ(redLog, (std::vector<Switch>{{0, false}}));
        greenLog.clear();
        redLog.clear();
    }
};

TEST_F(Led, GreenBlinkingIsOn200Off200StartingAtTheSecondPeriod) {
    coLedSetGreen(CO_LED_STATE_BLINKING);
    runMs(1400);
    EXPECT_EQ(greenLog, (std::vector<Switch>{
                            {400, true}, {600, false}, {800, true}, {1000, false}, {1200, true}, {1400, false}}));
    EXPECT_TRUE(redLog.empty());
}

TEST_F(Led, GreenSingleFlashIsLitOnePeriodOutOfSix) {
    coLedSetGreen(CO_LED_STATE_FLASH_1);
    runMs(3000);
    EXPECT_EQ(greenLog, (std::vector<Switch>{
                            {400, true}, {600, false}, {1600, true}, {1800, false}, {2800, true}, {3000, false}}));
    EXPECT_TRUE(redLog.empty());
}

TEST_F(Led, GreenDoubleFlashTwoShortFlashesThenLongPause) {
    coLedSetGreen(CO_LED_STATE_FLASH_2);
    // green turns every 400 ms: steps 1 1 0 0
    const std::vector<bool> s = samplePeriods(16, greenLit);
    const std::vector<bool> expected = {false, true, false, true, false, false, false, false,
                                        false, true, false, true, false, false, false, false};
    EXPECT_EQ(s, expected);
}

TEST_F(Led, FlickeringRunsOnTheShortPeriod) {
    coLedSetGreen(CO_LED_STATE_FLICKERING);
    runMs(300);
    EXPECT_EQ(greenLog, (std::vector<Switch>{{100, true}, {150, false}, {200, true}, {250, false}, {300, true}}));
}

TEST_F(Led, FlickeringEndsByRestartingTheTimerWithTheNormalPeriod) {
    coLedSetGreen(CO_LED_STATE_FLICKERING);
    coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
    runMs(150);  // red lit at 50, green at 100, both dark after 150
    ASSERT_FALSE(greenLit);
    ASSERT_FALSE(redLit);
    greenLog.clear();
    redLog.clear();
    coLedSetGreen(CO_LED_STATE_ON);
    runMs(1000);
    // restarted at 150 ms on 200 ms: green's first turn ends 400 ms later; red was put to OFF
    EXPECT_EQ(greenLog, (std::vector<Switch>{{550, true}}));
    for (const Switch &s : redLog) EXPECT_FALSE(s.on) << s.ms;
    EXPECT_FALSE(redLit);
}

TEST_F(Led, GreenAndRedBlinkInAntiphaseAndAreNeverLitTogether) {
    coLedSetGreen(CO_LED_STATE_BLINKING);
    coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
    runMs(6000);
    EXPECT_FALSE(bothLitSeen);
    EXPECT_GE(greenLog.size(), 10u);
    // red flashes once every six periods, in the even periods
    ASSERT_GE(redLog.size(), 4u);
    EXPECT_EQ(redLog[0], (Switch{200, true}));
    EXPECT_EQ(redLog[1], (Switch{400, false}));
    EXPECT_EQ(redLog[2], (Switch{1400, true}));
    EXPECT_EQ(redLog[3], (Switch{1600, false}));
}

TEST_F(Led, GreenOnStaysLitWhileRedBlinks) {
    coLedSetGreen(CO_LED_STATE_ON);
    coLedSetRed(CO_LED_STATE_BLINKING);
    runMs(4000);
    EXPECT_EQ(greenLog, (std::vector<Switch>{{400, true}}));
    EXPECT_GE(redLog.size(), 8u);
    for (size_t i = 0; i < redLog.size(); i++) EXPECT_EQ(redLog[i].on, i % 2 == 0) << i;
}

TEST_F(Led, BusOffConditionWinsThenSingleFlashReturnsThenOff) {
    coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
    coLedSetState(CO_LED_STATE_ON, CO_TRUE);
    runMs(4000);
    EXPECT_EQ(redLog, (std::vector<Switch>{{200, true}}));  // steadily on

    redLog.clear();
    coLedSetState(CO_LED_STATE_ON, CO_FALSE);  // single flash again, from its first step
    runMs(3600);
    std::vector<bool> ons;
    for (const Switch &s : redLog) ons.push_back(s.on);
    // the first off comes in green's turn, then a flash every 1200 ms
    EXPECT_EQ(ons, (std::vector<bool>{false, true, false, true, false}));

    redLog.clear();
    greenLog.clear();
    coLedSetState(CO_LED_STATE_FLASH_1, CO_FALSE);
    // no condition left: red OFF, green OFF as well, the timer stops at once
    ASSERT_FALSE(redLog.empty());
    EXPECT_FALSE(redLog.back().on);
    EXPECT_FALSE(redLit);
    redLog.clear();
    runMs(2000);
    EXPECT_TRUE(redLog.empty());
    EXPECT_TRUE(greenLog.empty());
}

// Counts red's lit periods over a window; FLASH_1 lights one in six,
// FLASH_3 three in ten.
class LedPriority : public Led, public ::testing::WithParamInterface<std::pair<CO_LED_STATE_T, CO_LED_STATE_T>> {};

TEST_P(LedPriority, SingleFlashRanksAboveTripleFlash) {
    coLedSetState(GetParam().first, CO_TRUE);
    coLedSetState(GetParam().second, CO_TRUE);
    const std::vector<bool> s = samplePeriods(30, redLit);
    // red turns are the even periods; FLASH_1 lights turn 0, 3, 6, ... of red
    std::vector<bool> expected(30, false);
    for (unsigned p = 0; p < 30; p += 6) expected[p] = true;
    EXPECT_EQ(s, expected);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, LedPriority,
                         ::testing::Values(std::make_pair(CO_LED_STATE_FLASH_3, CO_LED_STATE_FLASH_1),
                                           std::make_pair(CO_LED_STATE_FLASH_1, CO_LED_STATE_FLASH_3)),
                         [](const auto &p) {
                             return std::string(p.param.first == CO_LED_STATE_FLASH_3 ? "TripleFlashFirst"
                                                                                      : "SingleFlashFirst");
                         });

TEST_F(Led, TripleFlashAloneLightsThreeTimesThenPauses) {
    coLedSetState(CO_LED_STATE_FLASH_3, CO_TRUE);
    const std::vector<bool> s = samplePeriods(20, redLit);
    std::vector<bool> expected(20, false);
    for (unsigned p : {0u, 2u, 4u, 10u, 12u, 14u}) expected[p] = true;
    EXPECT_EQ(s, expected);
}

TEST_F(Led, GreenOffStopsTheTimerAndDarkensAtOnceThenOnRestarts) {
    coLedSetGreen(CO_LED_STATE_ON);
    runMs(400);
    ASSERT_EQ(greenLog, (std::vector<Switch>{{400, true}}));
    greenLog.clear();

    coLedSetGreen(CO_LED_STATE_OFF);
    EXPECT_EQ(greenLog, (std::vector<Switch>{{400, false}}));
    runMs(2000);
    EXPECT_EQ(greenLog.size(), 1u);  // timer stopped: nothing more

    greenLog.clear();
    coLedSetGreen(CO_LED_STATE_ON);  // at 2400 ms
    runMs(1000);
    EXPECT_EQ(greenLog, (std::vector<Switch>{{2800, true}}));
}

TEST_F(Led, GreenOffWhileRedActiveGoesDarkAtTheNextOffPeriod) {
    coLedSetGreen(CO_LED_STATE_ON);
    coLedSetRed(CO_LED_STATE_FLASH_1);
    runMs(400);
    ASSERT_TRUE(greenLit);
    greenLog.clear();
    coLedSetGreen(CO_LED_STATE_OFF);
    EXPECT_TRUE(greenLog.empty());  // the timer still runs for red
    runMs(200);                     // red's turn
    EXPECT_EQ(greenLog, (std::vector<Switch>{{600, false}}));
    runMs(2000);
    EXPECT_EQ(greenLog.size(), 1u);
}

TEST_F(Led, BothSetOffWithinOnePeriodLeaveNoLedLit) {
    coLedSetGreen(CO_LED_STATE_BLINKING);
    coLedSetRed(CO_LED_STATE_FLASH_1);
    runMs(400);  // green lit in its turn
    ASSERT_TRUE(greenLit);
    coLedSetGreen(CO_LED_STATE_OFF);  // red still active: green waits for its off period
    coLedSetRed(CO_LED_STATE_OFF);    // now both OFF: the timer stops
    EXPECT_FALSE(greenLit);
    EXPECT_FALSE(redLit);
    greenLog.clear();
    redLog.clear();
    runMs(2000);
    EXPECT_TRUE(greenLog.empty());
    EXPECT_TRUE(redLog.empty());
}

TEST(LedRegistration, CallbackGetsTheCurrentPictureAtOnce) {
    coTimerInit(CO_TIMER_INTERVAL_US);
    coLedInit();
    coLedSetGreen(CO_LED_STATE_ON);
    runMs(400);  // green lit, red dark

    greenLog.clear();
    redLog.clear();
    EXPECT_EQ(coEventRegister_LED_GREEN(greenCb), RET_OK);
    EXPECT_EQ(greenLog, (std::vector<Switch>{{400, true}}));
    EXPECT_EQ(coEventRegister_LED_RED(redCb), RET_OK);
    EXPECT_EQ(redLog, (std::vector<Switch>{{400, false}}));
}

}  // namespace
