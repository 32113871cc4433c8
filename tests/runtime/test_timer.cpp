// SPDX-License-Identifier: Apache-2.0
// Software timers and deferred events, driven through the tick and the
// communication task as the main loop does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co_commtask.h"
#include "co_timer.h"
#include "fake_driver.h"
#include "ico_event.h"
#include "runtime_fakes.h"

namespace {

// Log shared by the timer and event callbacks, in call order. SetUp empties it, and tests that
// look at one stretch of ticks clear it in between.
std::vector<std::string> fired;

// The data pointer must be a C string that is not null, because a std::string is built from it.
// Tests that start a timer without data therefore use another callback, or a start that is
// refused.
void logFire(void *p) { fired.push_back(static_cast<const char *>(p)); }

// One tick of the 5 ms timer followed by one main-loop pass.
void tickAndRun(unsigned n = 1) {
    // A pass follows each tick directly, so no check comes late here. Tests of late checks call
    // coTimerTick several times themselves before one coCommTask.
    for (unsigned i = 0; i < n; i++) {
        coTimerTick();
        coCommTask();
    }
}

// Some tests return while a timer on their stack is still running, as TimerCyclic does with its t.
// The suite depends on this setup to drop such entries before the next tick walks the list.
class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeDrvReset();
        resetFakes();
        fired.clear();
        // The argument is the tick length in microseconds, the same unit as the times given to
        // coTimerStart, so 12000 is 2.4 ticks.
        coTimerInit(5000);
    }
};

// ---------------------------------------------------------------- rounding

// The time, its rounding, its length in ticks and the tick it fires at when
// started between two ticks, as the test body is: a one-shot rounded up
// waits one tick more for the tick already begun.
struct RoundCase {
    UNSIGNED32 time;
    CO_TIMER_ATTR_T attr;
    // Compared with the ticks field of the started timer, which does not include the extra tick
    // for the one already begun.
    UNSIGNED32 ticks;
    // Counted from the start, with a pass after each tick. 12000 us is 2.4 ticks: rounded up it
    // has length 3 and fires at tick 4, rounded down it has length 2 and fires at tick 2.
    UNSIGNED32 firesAt;
};

// GoogleTest finds this overload through the argument's type and uses it to describe the parameter
// when a case fails.
void PrintTo(const RoundCase &c, std::ostream *os) {
    *os << c.time << "us attr " << c.attr << " -> " << c.ticks << " ticks";
}

class TimerRounding : public TimerTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(TimerRounding, OneShotFiresAfterRoundedTicks) {
    const RoundCase c = GetParam();
    // The callback data is a plain void pointer, so the label is a writable array; a string
    // literal would not convert.
    static char name[] = "t";
    CO_TIMER_T t{};
    ASSERT_EQ(RET_OK, coTimerStart(&t, c.time, logFire, name, c.attr));
    EXPECT_EQ(c.ticks, t.ticks);
    // Runs up to the tick before the expected one. The assertion ends the test at the first early
    // expiry, so the message names the tick where it happened.
    for (UNSIGNED32 i = 1; i < c.firesAt; i++) {
        tickAndRun();
        ASSERT_TRUE(fired.empty()) << "fired early at tick " << i;
    }
    tickAndRun();
    EXPECT_EQ(1u, fired.size());
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&t));
    // Three further ticks would show a second expiry if the timer had been linked again for a
    // period of 1 to 3 ticks.
    tickAndRun(3);
    EXPECT_EQ(1u, fired.size()) << "a one-shot timer fires once";
}

// The values sit around the tick borders: 5000 gives one tick either way, 5001 rounded up gives
// two, 9999 rounded down still gives one. Rounding 100 or 3000 down would give zero, which is
// raised to one tick.
INSTANTIATE_TEST_SUITE_P(
    Times, TimerRounding,
    ::testing::Values(RoundCase{12000, CO_TIMER_ATTR_ROUNDUP, 3, 4}, RoundCase{12000, CO_TIMER_ATTR_ROUNDDOWN, 2, 2},
                      RoundCase{3000, CO_TIMER_ATTR_ROUNDUP, 1, 2}, RoundCase{3000, CO_TIMER_ATTR_ROUNDDOWN, 1, 1},
                      RoundCase{100, CO_TIMER_ATTR_ROUNDDOWN, 1, 1}, RoundCase{1, CO_TIMER_ATTR_ROUNDUP, 1, 2},
                      RoundCase{5000, CO_TIMER_ATTR_ROUNDUP, 1, 2}, RoundCase{5000, CO_TIMER_ATTR_ROUNDDOWN, 1, 1},
                      RoundCase{5001, CO_TIMER_ATTR_ROUNDUP, 2, 3}, RoundCase{9999, CO_TIMER_ATTR_ROUNDDOWN, 1, 1},
                      RoundCase{1000000, CO_TIMER_ATTR_ROUNDUP, 200, 201}));

struct CyclicCase {
    CO_TIMER_ATTR_T attr;
    // Ticks out of the first nine at which the timer must fire.
    std::vector<unsigned> fireTicks;
};

void PrintTo(const CyclicCase &c, std::ostream *os) { *os << "attr " << c.attr; }

class TimerCyclic : public TimerTest, public ::testing::WithParamInterface<CyclicCase> {};

// A cyclic timer gets no extra tick for the one begun, not even when rounded up: 12 ms becomes 3
// ticks and fires first at tick 3, where the one-shot above waits until tick 4.
TEST_P(TimerCyclic, TwelveMillisecondsFiresEveryRoundedPeriod) {
    static char name[] = "c";
    CO_TIMER_T t{};
    ASSERT_EQ(RET_OK, coTimerStart(&t, 12000, logFire, name, GetParam().attr));
    std::vector<unsigned> at;
    for (unsigned tick = 1; tick <= 9; tick++) {
        // Comparing the log size before and after the pass ties an expiry to its tick number,
        // which the callback itself does not know.
        const size_t before = fired.size();
        tickAndRun();
        if (fired.size() != before) at.push_back(tick);
    }
    EXPECT_EQ(GetParam().fireTicks, at);
    EXPECT_EQ(CO_TRUE, coTimerIsActive(&t));
}

INSTANTIATE_TEST_SUITE_P(Rounding, TimerCyclic,
                         ::testing::Values(CyclicCase{CO_TIMER_ATTR_ROUNDDOWN_CYCLIC, {2, 4, 6, 8}},
                                           CyclicCase{CO_TIMER_ATTR_ROUNDUP_CYCLIC, {3, 6, 9}}));

// ---------------------------------------------------------- start and stop

TEST_F(TimerTest, TimeZeroIsRefusedAndRunningTimerKept) {
    static char name[] = "a";
    CO_TIMER_T t{};
    ASSERT_EQ(RET_OK, coTimerStart(&t, 10000, logFire, name, CO_TIMER_ATTR_ROUNDUP));
    // The refused call asks for a cyclic attribute on purpose: the checks below then show that the
    // running timer kept its own attribute as well as its expiry at tick 3.
    EXPECT_EQ(RET_INVALID_PARAMETER, coTimerStart(&t, 0, logFire, name, CO_TIMER_ATTR_ROUNDUP_CYCLIC));
    EXPECT_EQ(CO_TRUE, coTimerIsActive(&t));
    EXPECT_EQ(CO_TIMER_ATTR_ROUNDUP, t.attr);
    tickAndRun(2);
    EXPECT_TRUE(fired.empty());
    tickAndRun();
    EXPECT_EQ(std::vector<std::string>{"a"}, fired);
}

TEST_F(TimerTest, TimeZeroOnIdleTimerLeavesItIdle) {
    CO_TIMER_T t{};
    EXPECT_EQ(RET_INVALID_PARAMETER, coTimerStart(&t, 0, logFire, nullptr, CO_TIMER_ATTR_ROUNDUP));
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&t));
}

TEST_F(TimerTest, StopOfIdleTimerIsRefused) {
    static char name[] = "a";
    CO_TIMER_T t{};
    // A zeroed timer that was never started counts as idle, so stopping it is an error, just like
    // the second stop further down.
    EXPECT_EQ(RET_INVALID_PARAMETER, coTimerStop(&t));
    ASSERT_EQ(RET_OK, coTimerStart(&t, 5000, logFire, name, CO_TIMER_ATTR_ROUNDUP));
    EXPECT_EQ(RET_OK, coTimerStop(&t));
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&t));
    EXPECT_EQ(RET_INVALID_PARAMETER, coTimerStop(&t));
    // A one-shot of 5 ms would fire at tick 2, so two ticks are enough to show that the stop took
    // it out.
    tickAndRun(2);
    EXPECT_TRUE(fired.empty());
}

TEST_F(TimerTest, RestartMovesExpiryAndKeepsOneEntry) {
    static char a[] = "a";
    static char b[] = "b";
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 10000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    // 25 ms is five ticks and the one begun, so b is due at tick 6. It stays linked behind a and
    // shows that the restart of a leaves the rest of the list whole.
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 25000, logFire, b, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun();
    // Starting a running timer is allowed and replaces its old expiry: one tick has passed, so the
    // new one is 1 + 2 + 1 = 4.
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 10000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun(2);
    EXPECT_TRUE(fired.empty()) << "the restart moved the expiry from tick 3 to tick 4";
    tickAndRun();
    EXPECT_EQ(std::vector<std::string>{"a"}, fired);
    EXPECT_EQ(RET_INVALID_PARAMETER, coTimerStop(&ta)) << "linked once, gone after expiry";
    tickAndRun(2);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), fired);
}

// A new timer is placed directly behind the first entry with the same expiry, not behind the last.
// A and B are both due at tick 4; C joins with the same expiry and lands between them, giving A,
// C, B.
TEST_F(TimerTest, SameExpiryFiresInInsertionOrderWithLaterOneBehindTheFirst) {
    static char a[] = "A";
    static char b[] = "B";
    static char c[] = "C";
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    CO_TIMER_T tc{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 15000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 15000, logFire, b, CO_TIMER_ATTR_ROUNDUP));
    // one tick counted but not checked yet: C ends at the same point
    coTimerTick();
    ASSERT_EQ(RET_OK, coTimerStart(&tc, 10000, logFire, c, CO_TIMER_ATTR_ROUNDUP));
    // A was started at 0 with 3 + 1 ticks, C after one counted tick with 2 + 1, so both hold 4.
    // Without this equality the order checked below would prove nothing about ties.
    EXPECT_EQ(ta.actTicks, tc.actTicks);
    coCommTask();
    tickAndRun(3);
    EXPECT_EQ((std::vector<std::string>{"A", "C", "B"}), fired);
}

TEST_F(TimerTest, EarlierExpiryStartedLaterFiresFirst) {
    static char a[] = "A";
    static char b[] = "B";
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 15000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    // Due at tick 2, ahead of A at tick 4, so it must be put in front of an entry that is already
    // linked.
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 5000, logFire, b, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun(2);
    EXPECT_EQ(std::vector<std::string>{"B"}, fired);
    tickAndRun(2);
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), fired);
}

TEST_F(TimerTest, LateCheckFiresOnceAndShiftsTheOthers) {
    static char a[] = "A";
    static char b[] = "B";
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 5000, logFire, a, CO_TIMER_ATTR_ROUNDUP_CYCLIC));
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 20000, logFire, b, CO_TIMER_ATTR_ROUNDUP));
    // the check runs two ticks late: three ticks, one pass
    coTimerTick();
    coTimerTick();
    coTimerTick();
    // A was due at tick 1 and is checked at tick 3. It fires once for the three periods that went
    // by, and the two ticks of lateness are passed on to B, which keeps its distance from A.
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"A"}, fired) << "no catching up";
    fired.clear();
    // B was due at tick 5; it now ends two ticks later, at tick 7
    tickAndRun(3);
    // These are ticks 4 to 6. A runs with its period of one tick again, counted from the late
    // check.
    EXPECT_EQ((std::vector<std::string>{"A", "A", "A"}), fired);
    fired.clear();
    tickAndRun();
    // A was linked again after B with the same expiry: B goes first
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), fired);
}

TEST_F(TimerTest, NowCountsTheTicksAndStaysWithTheTimersOfALateCheck) {
    static char a[] = "A";
    CO_TIMER_T ta{};
    // Now is compared by unsigned difference from a noted value, so the test does not depend on
    // where the count begins.
    const UNSIGNED32 start = coTimerNow();
    tickAndRun(3);
    EXPECT_EQ(3u, coTimerNow() - start) << "nothing running: the scale restarts, now counts on";
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 5000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    const UNSIGNED32 started = coTimerNow();
    // the check runs two ticks late: the timers are delayed, and so is now
    coTimerTick();
    coTimerTick();
    coTimerTick();
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"A"}, fired);
    // Three ticks were counted but now moves on by two, since it stands at the expiry of A and not
    // at the raw tick count. A caller measuring time with it stays in step with the delayed
    // timers.
    EXPECT_EQ(2u, coTimerNow() - started) << "A fell due two ticks after its start between ticks";
}

// A timer started after ticks came but before the late check that takes them
// (as a message handled in that pass starts one) counts its whole time from
// its start: the lateness moves the timers that were running, not it. What
// happened to the due head before the start changes nothing.
enum class HeadBefore { Untouched, Stopped, Restarted };
struct LateStartCase {
    const char *name;
    // What is done to A, the overdue first entry, between the twelve ticks and the start of B.
    HeadBefore head;
};
void PrintTo(const LateStartCase &c, std::ostream *os) { *os << c.name; }

class TimerLateStart : public TimerTest, public ::testing::WithParamInterface<LateStartCase> {};

std::vector<UNSIGNED32> nowAtFire;
// Reads now inside the callback, so the noted value is the expiry on the timers' own scale and can
// be compared with a time noted at the start.
void noteNowAndLog(void *p) {
    nowAtFire.push_back(coTimerNow());
    logFire(p);
}

TEST_P(TimerLateStart, CountsItsWholeTimeFromItsStart) {
    static char a[] = "A";
    static char b[] = "B";
    static char c[] = "C";
    nowAtFire.clear();
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    CO_TIMER_T tc{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 10000, logFire, a, CO_TIMER_ATTR_ROUNDUP));  // due at tick 3
    ASSERT_EQ(RET_OK, coTimerStart(&tc, 75000, logFire, c, CO_TIMER_ATTR_ROUNDUP));  // due at tick 16
    // twelve ticks, no pass: the check of tick 3 comes nine ticks late
    for (int i = 0; i < 12; i++) coTimerTick();
    // Stopping or restarting A removes the overdue entry. C, due at tick 16, is then the earliest
    // running timer and nothing is due at tick 12, so the coming pass fires nothing.
    if (GetParam().head == HeadBefore::Stopped) {
        ASSERT_EQ(RET_OK, coTimerStop(&ta));
    }
    if (GetParam().head == HeadBefore::Restarted) {
        ASSERT_EQ(RET_OK, coTimerStart(&ta, 50000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    }
    // in the pass, before its check: 10 ms, two ticks and the one begun
    const UNSIGNED32 started = coTimerNow();
    // B must be started after the ticks and before coCommTask. Taken from the expiry of A at tick
    // 3 it would be due at tick 6 and fire in this very pass, far too soon.
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 10000, noteNowAndLog, b, CO_TIMER_ATTR_ROUNDUP));
    coCommTask();
    const std::vector<std::string> dueNow =
        (GetParam().head == HeadBefore::Untouched) ? std::vector<std::string>{"A"} : std::vector<std::string>{};
    EXPECT_EQ(dueNow, fired) << "the late check fires what was due, once";
    fired.clear();
    tickAndRun(2);
    EXPECT_TRUE(fired.empty()) << "B ended before its time";
    tickAndRun();
    ASSERT_EQ(std::vector<std::string>{"B"}, fired) << "B runs three ticks from its start, not from A's expiry";
    // This ties both views of time together: a value noted before the late check still fits the
    // scale after it, so started plus three is the expiry of B.
    EXPECT_EQ(std::vector<UNSIGNED32>{started + 3u}, nowAtFire) << "the time noted at the start is on B's scale";
    fired.clear();
    // Forty ticks leave room for the slowest case. A restarted with 50 ms ends eleven ticks after
    // its restart, behind C, and neither may come a second time.
    tickAndRun(40);
    const std::vector<std::string> later =
        (GetParam().head == HeadBefore::Restarted) ? std::vector<std::string>{"C", "A"} : std::vector<std::string>{"C"};
    EXPECT_EQ(later, fired) << "the running timers still come, once each";
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerLateStart,
                         ::testing::Values(LateStartCase{"HeadUntouched", HeadBefore::Untouched},
                                           LateStartCase{"HeadStopped", HeadBefore::Stopped},
                                           LateStartCase{"HeadRestarted", HeadBefore::Restarted}),
                         [](const ::testing::TestParamInfo<LateStartCase> &p) { return std::string(p.param.name); });

// A cyclic timer started in such a pass keeps its period from its start.
TEST_F(TimerTest, CyclicStartedBeforeALateCheckKeepsItsPeriodFromItsStart) {
    // A falls due at tick 2 but is checked at tick 10, eight ticks late. The cyclic timer starts
    // just before that check with a length of three ticks; if the lateness were added to it too,
    // it would fire first at tick 11 after the pass instead of tick 3.
    static char a[] = "A";
    static char c[] = "c";
    CO_TIMER_T ta{};
    CO_TIMER_T tc{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 5000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    for (int i = 0; i < 10; i++) coTimerTick();
    ASSERT_EQ(RET_OK, coTimerStart(&tc, 15000, logFire, c, CO_TIMER_ATTR_ROUNDDOWN_CYCLIC));
    coCommTask();
    ASSERT_EQ(std::vector<std::string>{"A"}, fired);
    fired.clear();
    std::vector<unsigned> at;
    for (unsigned tick = 1; tick <= 9; tick++) {
        tickAndRun();
        if (!fired.empty()) at.push_back(tick);
        // Emptying the log after each tick lets a single non-empty test mark the ticks with an
        // expiry.
        fired.clear();
    }
    EXPECT_EQ((std::vector<unsigned>{3, 6, 9}), at);
}

// Postpones its timer once by three ticks, then lets it end.
CO_TIMER_T postponed{};
// Counts the callbacks across ticks. The test must set it back to zero, or the callback would not
// postpone.
int postponeRounds = 0;
// The callback receives just the label, so it reaches its timer through the file-scope object. The
// count is raised after the comparison, so the first call postpones and the second lets the timer
// end.
void postponeOnce(void *p) {
    logFire(p);
    if (postponeRounds++ == 0) coTimerPostpone(&postponed, 3u);
}

// A one-shot may be postponed from its own callback, which makes it active again. It fires at tick
// 3, and the three ticks count from that expiry without one for a tick begun, so it fires again at
// tick 6.
TEST_F(TimerTest, PostponedFromItsCallbackFallsDueTheTicksAfterItsExpiry) {
    static char a[] = "A";
    postponed = CO_TIMER_T{};
    postponeRounds = 0;
    ASSERT_EQ(RET_OK, coTimerStart(&postponed, 10000, postponeOnce, a, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun(2);
    EXPECT_TRUE(fired.empty());
    tickAndRun();
    EXPECT_EQ(std::vector<std::string>{"A"}, fired);
    EXPECT_EQ(CO_TRUE, coTimerIsActive(&postponed));
    tickAndRun(2);
    EXPECT_EQ(std::vector<std::string>{"A"}, fired) << "not before three ticks";
    tickAndRun();
    EXPECT_EQ((std::vector<std::string>{"A", "A"}), fired);
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&postponed));
}

TEST_F(TimerTest, PostponeMovesARunningTimerLater) {
    static char a[] = "A";
    static char b[] = "B";
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 10000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 15000, logFire, b, CO_TIMER_ATTR_ROUNDUP));
    // A is first in the list when it is postponed and must change places with B; an entry left in
    // front with a later expiry would break the order of the list.
    coTimerPostpone(&ta, 2u);
    coTimerPostpone(&tb, 0u);
    tickAndRun(4);
    EXPECT_EQ(std::vector<std::string>{"B"}, fired) << "A moved from tick 3 to tick 5, B unmoved at tick 4";
    tickAndRun();
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), fired);
}

// While no timer runs, the passes set the tick scale back to zero. After five idle ticks a 10 ms
// one-shot gets expiry 3; on a scale that ran on it would be 8.
TEST_F(TimerTest, EmptyListRestartsTheTickScale) {
    CO_TIMER_T t{};
    tickAndRun(5);
    ASSERT_EQ(RET_OK, coTimerStart(&t, 10000, nullptr, nullptr, CO_TIMER_ATTR_ROUNDUP));
    EXPECT_EQ(3u, t.actTicks) << "two ticks and the one begun";
    tickAndRun(3);
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&t)) << "a timer without callback expires too";
}

// The counterpart of the empty list: a running timer keeps the scale going. After three ticks the
// new timer gets 3 + 1 + 1 = 5, and the expiry of the first stays at 11.
TEST_F(TimerTest, NothingDueLeavesTheScale) {
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 50000, nullptr, nullptr, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun(3);
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 5000, nullptr, nullptr, CO_TIMER_ATTR_ROUNDUP));
    EXPECT_EQ(5u, tb.actTicks);
    EXPECT_EQ(11u, ta.actTicks);
}

TEST_F(TimerTest, TickWithoutPassOnlyMarksWork) {
    static char a[] = "A";
    CO_TIMER_T ta{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 5000, logFire, a, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun();
    // The second tick makes A due, yet the callback waits for the pass: coTimerTick does not run
    // callbacks itself.
    coTimerTick();
    EXPECT_TRUE(fired.empty());
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"A"}, fired);
    // no tick: the next pass runs no check
    static char b[] = "B";
    CO_TIMER_T tb{};
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 5000, logFire, b, CO_TIMER_ATTR_ROUNDUP));
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"A"}, fired);
}

TEST_F(TimerTest, AttrChangeTakesEffectAtNextExpiry) {
    static char a[] = "A";
    CO_TIMER_T ta{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 5000, logFire, a, CO_TIMER_ATTR_ROUNDUP_CYCLIC));
    tickAndRun(2);
    // Changing the attribute does not unlink the timer or move its expiry. It has fired at ticks 1
    // and 2, fires once more at tick 3 and is then not linked again.
    coTimerAttrChange(&ta, CO_TIMER_ATTR_ROUNDUP);
    EXPECT_EQ(CO_TRUE, coTimerIsActive(&ta));
    tickAndRun(3);
    EXPECT_EQ(3u, fired.size());
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&ta));
}

// ------------------------------------------------- callbacks touching timers

CO_TIMER_T selfTimer;
// The callbacks below reach these timers by name, because a callback is given its data pointer and
// not its timer.
CO_TIMER_T otherTimer;
// Shared by several tests, each of which sets it to zero before its first start.
int selfCalls = 0;

void restartSelf(void *) {
    selfCalls++;
    // a longer period each time; linking it again after this would loop the list
    (void)coTimerStart(&selfTimer, 15000, restartSelf, nullptr, CO_TIMER_ATTR_ROUNDUP_CYCLIC);
}

// The first expiry comes at tick 1 with the 5 ms period, and the restart sets three ticks from
// there: 4, 7 and 10. The other timer has a period of four ticks and fires at 4 and 8, which shows
// that the list stays usable for its neighbours.
TEST_F(TimerTest, CyclicTimerRestartedByItsCallbackStaysLinkedOnce) {
    static char o[] = "O";
    selfCalls = 0;
    ASSERT_EQ(RET_OK, coTimerStart(&selfTimer, 5000, restartSelf, nullptr, CO_TIMER_ATTR_ROUNDUP_CYCLIC));
    ASSERT_EQ(RET_OK, coTimerStart(&otherTimer, 20000, logFire, o, CO_TIMER_ATTR_ROUNDUP_CYCLIC));
    std::vector<unsigned> at;
    for (unsigned tick = 1; tick <= 10; tick++) {
        const int before = selfCalls;
        tickAndRun();
        if (selfCalls != before) at.push_back(tick);
    }
    EXPECT_EQ((std::vector<unsigned>{1, 4, 7, 10}), at);
    EXPECT_EQ((std::vector<std::string>{"O", "O"}), fired);
    EXPECT_EQ(RET_OK, coTimerStop(&selfTimer));
    EXPECT_EQ(RET_INVALID_PARAMETER, coTimerStop(&selfTimer)) << "it was in the list once";
    EXPECT_EQ(RET_OK, coTimerStop(&otherTimer));
}

// The stop must succeed inside the callback, so a cyclic timer counts as running at that moment,
// and the stop has to cancel the next period too.
void stopSelf(void *) {
    selfCalls++;
    EXPECT_EQ(CO_TRUE, coTimerIsActive(&selfTimer)) << "a cyclic timer stays active across its expiry";
    EXPECT_EQ(RET_OK, coTimerStop(&selfTimer));
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&selfTimer));
}

TEST_F(TimerTest, CyclicTimerStoppedByItsCallbackEnds) {
    selfCalls = 0;
    ASSERT_EQ(RET_OK, coTimerStart(&selfTimer, 5000, stopSelf, nullptr, CO_TIMER_ATTR_ROUNDUP_CYCLIC));
    tickAndRun(4);
    EXPECT_EQ(1, selfCalls);
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&selfTimer));
}

// Unlike a cyclic timer, a one-shot is already out of the list when its callback runs. It can be
// started again from there, but a stop would be refused.
void oneShotSeesItselfIdle(void *) {
    selfCalls++;
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&selfTimer));
}

TEST_F(TimerTest, OneShotIsIdleInItsCallback) {
    selfCalls = 0;
    ASSERT_EQ(RET_OK, coTimerStart(&selfTimer, 5000, oneShotSeesItselfIdle, nullptr, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun(2);
    EXPECT_EQ(1, selfCalls);
}

void stopOther(void *) {
    fired.push_back("S");
    EXPECT_EQ(RET_OK, coTimerStop(&otherTimer));
}

// Both timers are due at tick 2, and the one started first runs first and stops the other. The
// check must therefore not work from a list of due timers fixed beforehand. The third timer, due
// at tick 3, shows that the rest survives the removal.
TEST_F(TimerTest, TimerStoppedByAnEarlierCallbackOfTheSameTickDoesNotFire) {
    static char o[] = "O";
    static char l[] = "L";
    CO_TIMER_T later{};
    ASSERT_EQ(RET_OK, coTimerStart(&selfTimer, 5000, stopOther, nullptr, CO_TIMER_ATTR_ROUNDUP));
    ASSERT_EQ(RET_OK, coTimerStart(&otherTimer, 5000, logFire, o, CO_TIMER_ATTR_ROUNDUP));
    ASSERT_EQ(RET_OK, coTimerStart(&later, 10000, logFire, l, CO_TIMER_ATTR_ROUNDUP));
    tickAndRun(3);
    EXPECT_EQ((std::vector<std::string>{"S", "L"}), fired);
}

// ------------------------------------------------------------- minimum times

// A one-shot rounded up never ends before its time has passed since its
// start. The test body runs between two ticks, after the check of the last
// one ("late in the tick"): the start may lie just before the next tick, so
// only the ticks after that one count whole.
struct MinimumCase {
    const char *name;
    UNSIGNED32 time;
    unsigned firesAt;  // ticks after the start
};
void PrintTo(const MinimumCase &c, std::ostream *os) { *os << c.name; }

class TimerMinimum : public TimerTest, public ::testing::WithParamInterface<MinimumCase> {};

TEST_P(TimerMinimum, StartedLateInATickWaitsItsWholeTime) {
    const MinimumCase &c = GetParam();
    static char name[] = "m";
    // Starting on a pass boundary after some idle ticks checks that earlier ticks are not counted
    // towards the timer.
    tickAndRun(3);  // the check of tick 3 has run
    CO_TIMER_T t{};
    ASSERT_EQ(RET_OK, coTimerStart(&t, c.time, logFire, name, CO_TIMER_ATTR_ROUNDUP));
    unsigned tick = 0;
    // The bound of five ticks beyond the expected one ends the loop if the timer never fires.
    while (fired.empty() && tick < c.firesAt + 5u) {
        tickAndRun();
        tick++;
    }
    EXPECT_EQ(c.firesAt, tick);
    // The first tick may come right after the start, so it counts as no time at all. For 5001 us
    // the timer fires at tick 3, leaving two whole ticks or 10000 us; for 100000 us tick 21 leaves
    // exactly 100000.
    EXPECT_GE((tick - 1u) * 5000u, c.time) << "ended before its time had passed";
}

INSTANTIATE_TEST_SUITE_P(Times, TimerMinimum,
                         ::testing::Values(MinimumCase{"OneMicrosecond", 1, 2}, MinimumCase{"OneTick", 5000, 2},
                                           MinimumCase{"JustOverOneTick", 5001, 3},
                                           MinimumCase{"HundredMilliseconds", 100000, 21},
                                           MinimumCase{"OneSecond", 1000000, 201}),
                         [](const ::testing::TestParamInfo<MinimumCase> &p) { return std::string(p.param.name); });

// Started from a timer callback, on the tick, a one-shot runs its ticks
// exactly: a chain of 10 ms timers fires every two ticks after the first.
CO_TIMER_T chained;
std::vector<unsigned> chainTicks;
// Set by the test loop before each tick, so that the callback can record the tick it runs in.
unsigned chainNow = 0;
// Records first and then tests the size, so the third call starts nothing and the chain ends by
// itself.
void chainNext(void *) {
    chainTicks.push_back(chainNow);
    if (chainTicks.size() < 3u) {
        (void)coTimerStart(&chained, 10000, chainNext, nullptr, CO_TIMER_ATTR_ROUNDUP);
    }
}

// The first timer is started between ticks and needs 2 + 1 ticks. Those started in the callback
// begin on a tick and take 2, giving 3, 5 and 7; the loop goes on to 9, where a fourth link would
// show.
TEST_F(TimerTest, StartedFromATimerCallbackKeepsItsExactLength) {
    chained = CO_TIMER_T{};
    chainTicks.clear();
    ASSERT_EQ(RET_OK, coTimerStart(&chained, 10000, chainNext, nullptr, CO_TIMER_ATTR_ROUNDUP));
    for (chainNow = 1; chainNow <= 9; chainNow++) tickAndRun();
    EXPECT_EQ((std::vector<unsigned>{3, 5, 7}), chainTicks) << "started between ticks 3, then on the tick 2 each";
}

// A deferred event runs in the pass of the tick, but after the timer check:
// a timer it starts counts as started between ticks.
CO_TIMER_T fromEvent;
// The label is static because the timer reads it two ticks later, long after this function has
// returned.
void startFromEvent(void *) {
    static char e[] = "E";
    (void)coTimerStart(&fromEvent, 5000, logFire, e, CO_TIMER_ATTR_ROUNDUP);
}

TEST_F(TimerTest, StartedFromADeferredEventWaitsForTheTickBegun) {
    fromEvent = CO_TIMER_T{};
    CO_EVENT_T ev{};
    coTimerTick();
    // Posted after the tick, so a single pass has both a timer check and an event to run.
    ASSERT_EQ(RET_OK, icoEventStart(&ev, startFromEvent, nullptr));
    coCommTask();  // the check of the tick, then the event
    ASSERT_EQ(CO_TRUE, coTimerIsActive(&fromEvent));
    // The 5 ms timer has one tick of length and one for the tick begun, so it stays silent here.
    // Started from a timer callback it would already fire.
    tickAndRun();
    EXPECT_TRUE(fired.empty());
    tickAndRun();
    EXPECT_EQ(std::vector<std::string>{"E"}, fired);
}

// ------------------------------------------------------------ deferred events

CO_EVENT_T evA;
CO_EVENT_T evB;
CO_EVENT_T evC;

void logEvent(void *p) { fired.push_back(static_cast<const char *>(p)); }

// The label must outlive this call, since the event posted here runs in a later pass.
void postB(void *) {
    fired.push_back("A");
    static char b[] = "B";
    EXPECT_EQ(RET_OK, icoEventStart(&evB, logEvent, b));
}

// A pass runs the events that were pending when its event check began. One posted meanwhile stays
// active for the next pass, so events that post further events cannot hold up the main loop.
TEST_F(TimerTest, EventPostedFromAnEventRunsAtTheNextPass) {
    EXPECT_EQ(RET_OK, icoEventStart(&evA, postB, nullptr));
    EXPECT_EQ(CO_TRUE, icoEventIsActive(&evA));
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"A"}, fired);
    EXPECT_EQ(CO_FALSE, icoEventIsActive(&evA));
    EXPECT_EQ(CO_TRUE, icoEventIsActive(&evB));
    coCommTask();
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), fired);
    EXPECT_EQ(CO_FALSE, icoEventIsActive(&evB));
    coCommTask();
    EXPECT_EQ(2u, fired.size());
}

TEST_F(TimerTest, EventsRunInPostingOrder) {
    static char a[] = "A";
    static char b[] = "B";
    static char c[] = "C";
    icoEventStart(&evB, logEvent, b);
    icoEventStart(&evA, logEvent, a);
    icoEventStart(&evC, logEvent, c);
    coCommTask();
    EXPECT_EQ((std::vector<std::string>{"B", "A", "C"}), fired);
}

TEST_F(TimerTest, PostingAPendingEventKeepsTheListAndRunsItOnce) {
    static char a[] = "A";
    static char b[] = "B";
    static char x[] = "X";
    icoEventStart(&evA, logEvent, a);
    icoEventStart(&evB, logEvent, b);
    // Posting a pending event returns RET_OK but changes nothing: it keeps its place, its function
    // and its first data, so the log shows A and not X. A caller cannot use a second post to
    // replace the data.
    EXPECT_EQ(RET_OK, icoEventStart(&evA, logEvent, x));
    coCommTask();
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), fired);
    coCommTask();
    EXPECT_EQ(2u, fired.size());
}

// Runs as the first of four events, while C is still waiting in the same check.
void repostC(void *) {
    fired.push_back("A");
    static char c[] = "C";
    // C was taken by this check and has not run yet: it is still pending
    EXPECT_EQ(CO_TRUE, icoEventIsActive(&evC));
    EXPECT_EQ(RET_OK, icoEventStart(&evC, logEvent, c));
}

// The repost must leave C where it is. A missing D or a second C, in this pass or the next, would
// show that it had disturbed the list being run.
TEST_F(TimerTest, RepostingAnEventOfTheRunningCheckKeepsTheRest) {
    static char b[] = "B";
    static char c[] = "C";
    static char d[] = "D";
    CO_EVENT_T evD{};
    icoEventStart(&evA, repostC, nullptr);
    icoEventStart(&evB, logEvent, b);
    icoEventStart(&evC, logEvent, c);
    icoEventStart(&evD, logEvent, d);
    coCommTask();
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D"}), fired);
    coCommTask();
    EXPECT_EQ(4u, fired.size());
}

TEST_F(TimerTest, EventInitForgetsPendingEvents) {
    static char a[] = "A";
    icoEventStart(&evA, logEvent, a);
    // Besides emptying the list, the init must mark the event itself as idle. If it still counted
    // as pending, the later post would be taken for a repeat and the event would not run.
    icoEventInit();
    EXPECT_EQ(CO_FALSE, icoEventIsActive(&evA));
    coCommTask();
    EXPECT_TRUE(fired.empty());
    icoEventStart(&evA, logEvent, a);
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"A"}, fired);
}

// A null function is accepted when posting and skipped when run, but the event still leaves the
// list and becomes idle.
TEST_F(TimerTest, EventWithoutFunctionIsConsumed) {
    EXPECT_EQ(RET_OK, icoEventStart(&evA, nullptr, nullptr));
    coCommTask();
    EXPECT_EQ(CO_FALSE, icoEventIsActive(&evA));
}

}  // namespace

namespace {

// What the main loop sleeps on: the ticks until the earliest timer, and
// whether the communication task has work marked.
TEST_F(TimerTest, NextExpiryTellsTheTicksUntilTheEarliestTimer) {
    // The value is a marker: with no timer running the call returns CO_FALSE and leaves the
    // variable untouched, so callers must test the result before using the ticks.
    UNSIGNED32 ticks = 99;
    EXPECT_EQ(CO_FALSE, coTimerNextExpiry(&ticks));
    EXPECT_EQ(99u, ticks);
    static char a[] = "a";
    static char b[] = "b";
    CO_TIMER_T ta{};
    CO_TIMER_T tb{};
    ASSERT_EQ(RET_OK, coTimerStart(&ta, 1000000, logFire, a, CO_TIMER_ATTR_ROUNDUP));  // 200 ticks and the one begun
    ASSERT_EQ(CO_TRUE, coTimerNextExpiry(&ticks));
    EXPECT_EQ(201u, ticks);
    // The new timer is due at tick 3, ahead of the long one at 201, so it becomes the earliest.
    ASSERT_EQ(RET_OK, coTimerStart(&tb, 12000, logFire, b, CO_TIMER_ATTR_ROUNDUP_CYCLIC));  // 3 ticks
    ASSERT_EQ(CO_TRUE, coTimerNextExpiry(&ticks));
    EXPECT_EQ(3u, ticks);
    tickAndRun(2);
    ASSERT_EQ(CO_TRUE, coTimerNextExpiry(&ticks));
    EXPECT_EQ(1u, ticks);
    coTimerTick();  // due, not checked yet
    ASSERT_EQ(CO_TRUE, coTimerNextExpiry(&ticks));
    // A due timer that has not been checked yet reports zero ticks: the main loop must not sleep
    // but run the pass, as the pending mark also tells.
    EXPECT_EQ(0u, ticks);
    EXPECT_EQ(CO_TRUE, coCommTaskIsPending());
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"b"}, fired);
    EXPECT_EQ(CO_FALSE, coCommTaskIsPending());
    ASSERT_EQ(CO_TRUE, coTimerNextExpiry(&ticks));
    // The pass has linked the cyclic timer again, a full period of three ticks from its expiry,
    // and cleared the pending mark.
    EXPECT_EQ(3u, ticks) << "the cyclic timer again";
    // A null pointer is refused even though timers are running, so CO_FALSE does not always mean
    // an empty list.
    EXPECT_EQ(CO_FALSE, coTimerNextExpiry(nullptr));
}

}  // namespace
