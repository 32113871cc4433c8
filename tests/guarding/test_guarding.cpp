// SPDX-License-Identifier: Apache-2.0
// Node guarding and life guarding (0x100C, 0x100D) over the whole stack of a
// small device (guarding.od.eds, node 32: requests on 0x720), time by 5 ms
// ticks, remote frames on the fake bus, the error-control indication
// recorded.
//
// Time: a request injected between two ticks may have come just before the
// next one, so a life time of T ms is surely over only at the ceil(T / 5) +
// 1-th tick after the request: that tick, not one earlier and not one later,
// reports the time-out.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "gen_define.h"
#include "stack_harness.h"

namespace {

// Drives the device with remote frames, SDO writes and ticks, and judges it by the frames it sends
// on 0x720 and the error-control events it reports. The registered callback appends to one global
// list, which SetUp clears and take() empties, so a check sees only what came since the last one.
// Life guarding tests set guard time and factor, start the supervision with a first guard(), then
// advance time and compare the events. The order matters, since without that first request no
// time-out is due.
constexpr unsigned TICK_MS = CO_TIMER_INTERVAL_US / 1000u;
constexpr uint16_t GUARD_TIME = 0x100C;
constexpr uint16_t LIFE_FACTOR = 0x100D;
constexpr uint16_t HB_PRODUCER = 0x1017;
// The R marks a remote frame without data; 0x720 is 0x700 plus node 32.
constexpr const char *REQUEST = "720#R";

// Ticks that must pass without a time-out, rounded up: 24 ms gives (24 + 4) / 5 = 5, and 1 ms
// gives 1. The event is due on the tick after these.
constexpr int quietTicks(unsigned ms) { return static_cast<int>((ms + TICK_MS - 1u) / TICK_MS); }

struct Ev {
    unsigned node;
    CO_ERRCTRL_T state;
    bool operator==(const Ev &o) const { return node == o.node && state == o.state; }
};
void PrintTo(const Ev &e, std::ostream *os) { *os << "{node " << e.node << ", event " << e.state << "}"; }
using Evs = std::vector<Ev>;

// Global because the callback is a plain function with no object to store into; it therefore
// outlives a single test.
Evs events;
void errCtrlInd(UNSIGNED8 node, CO_ERRCTRL_T state, CO_NMT_STATE_T) { events.push_back({node, state}); }

// All three name node 32, the device itself: it reports on the requests it receives, not on
// another node.
const Ev FAILED{32, CO_ERRCTRL_GUARD_FAILED};
const Ev RECOVERED{32, CO_ERRCTRL_GUARD_RECOVERED};
const Ev ENDED{32, CO_ERRCTRL_GUARD_ENDED};

class GuardingTest : public StackTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; the wrapper stops
        // this one as well.
        ASSERT_NO_FATAL_FAILURE(StackTest::SetUp());
        events.clear();
        ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlInd), RET_OK);
    }
    // The sizes, 2 bytes and 1 byte, bound the arguments to 65535 and 255. A failed assertion
    // leaves only this helper, and the calling test goes on.
    static void lifeGuarding(unsigned ms, unsigned factor) {
        ASSERT_EQ(sdoWrite(GUARD_TIME, 0, ms, 2), ABORT_NONE);
        ASSERT_EQ(sdoWrite(LIFE_FACTOR, 0, factor, 1), ABORT_NONE);
    }
    // One guarding request; the device's error-control frames it caused.
    static Frames guard() { return filter(exchange(REQUEST)); }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It drops SDO answers and other traffic.
    static Frames filter(const Frames &all) {
        Frames out;
        for (const std::string &f : all)
            if (f.rfind("720#", 0) == 0) out.push_back(f);
        return out;
    }
    // Empties the list as it reads, so a second call that returns nothing proves that nothing new
    // was reported.
    static Evs take() {
        Evs out = events;
        events.clear();
        return out;
    }
    // Counts from 1 and gives -1 when the limit passes in silence. The list must be empty on
    // entry, or the first tick already counts as a hit; the event found stays there for take().
    static int ticksUntilEvent(int limit) {
        for (int t = 1; t <= limit; t++) {
            runTicks(1);
            if (!events.empty()) return t;
        }
        return -1;
    }
};

// ---- the answer: the NMT state and the toggle bit ----

struct StateCase {
    const char *name;
    uint8_t command;  // NMT command before the requests (0: none, stays pre-operational)
    unsigned state;   // bits 0..6 of the answers
};
void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class GuardState : public GuardingTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(GuardState, AnswersItsStateWithATogglingBit) {
    const StateCase &c = GetParam();
    if (c.command != 0) nmt(c.command);
    (void)takeSent();
    char even[16];  // at most 12 characters: never cut
    char odd[16];
    (void)std::snprintf(even, sizeof even, "720#%02X", c.state);
    (void)std::snprintf(odd, sizeof odd, "720#%02X", c.state | 0x80u);
    // Six requests in a row show that the bit alternates, for example 05, 85, 05, 85 when
    // operational.
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(guard(), (Frames{even})) << "round " << round;
        EXPECT_EQ(guard(), (Frames{odd})) << "round " << round;
    }
    EXPECT_TRUE(take().empty()) << "no life guarding without guard time and factor";
}

INSTANTIATE_TEST_SUITE_P(States, GuardState,
                         ::testing::Values(StateCase{"PreOperational", 0, 0x7F}, StateCase{"Operational", 0x01, 0x05},
                                           StateCase{"Stopped", 0x02, 0x04}),
                         case_names::ByName{});

// One toggle runs through all states: 7F clear, 0x05 with the bit is 85, 04 clear, 0x7F with the
// bit is FF.
TEST_F(GuardingTest, TheToggleGoesOnAcrossStateChanges) {
    EXPECT_EQ(guard(), (Frames{"720#7F"}));
    start();
    EXPECT_EQ(guard(), (Frames{"720#85"}));
    stop();
    EXPECT_EQ(guard(), (Frames{"720#04"}));
    preop();
    EXPECT_EQ(guard(), (Frames{"720#FF"}));
}

struct ResetCase {
    const char *name;
    uint8_t command;
};
void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class GuardReset : public GuardingTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(GuardReset, StartsTheToggleAtZeroAgain) {
    EXPECT_EQ(guard(), (Frames{"720#7F"}));
    EXPECT_EQ(guard(), (Frames{"720#FF"}));
    EXPECT_EQ(guard(), (Frames{"720#7F"}));  // the next would have the bit set
    (void)takeSent();
    nmt(GetParam().command);
    // The whole list is compared, so a reset must send one boot-up and nothing else on this
    // identifier.
    EXPECT_EQ(filter(takeSent()), (Frames{"720#00"}));  // boot-up
    EXPECT_EQ(guard(), (Frames{"720#7F"}));
    EXPECT_EQ(guard(), (Frames{"720#FF"}));
}

INSTANTIATE_TEST_SUITE_P(Resets, GuardReset,
                         ::testing::Values(ResetCase{"ResetCommunication", 0x82}, ResetCase{"ResetNode", 0x81}),
                         case_names::ByName{});

// ---- heartbeat and guarding not both ----

TEST_F(GuardingTest, NoAnswerWhileAHeartbeatTimeIsSet) {
    EXPECT_EQ(guard(), (Frames{"720#7F"}));
    ASSERT_EQ(sdoWrite(HB_PRODUCER, 0, 1000, 2), ABORT_NONE);
    (void)takeSent();  // the first heartbeat
    for (int i = 0; i < 4; i++) EXPECT_TRUE(guard().empty()) << i;
    runMs(1000);
    // One period gives one heartbeat, with bit 7 clear although the next guarding answer is due to
    // have it set.
    EXPECT_EQ(filter(takeSent()), (Frames{"720#7F"}));  // heartbeats go on
    ASSERT_EQ(sdoWrite(HB_PRODUCER, 0, 0, 2), ABORT_NONE);
    EXPECT_EQ(guard(), (Frames{"720#FF"}));  // answered again; the toggle as it was
}

TEST_F(GuardingTest, AHeartbeatTimeEndsLifeGuarding) {
    lifeGuarding(100, 2);
    (void)guard();
    ASSERT_EQ(sdoWrite(HB_PRODUCER, 0, 1000, 2), ABORT_NONE);
    // Reported by the write itself, before any tick is run here; the 2000 ms that follow are ten
    // of the old life times.
    EXPECT_EQ(take(), (Evs{ENDED}));
    runMs(2000);
    EXPECT_TRUE(take().empty());
}

// ---- life guarding ----

struct LifeCase {
    const char *name;
    unsigned guardMs;
    unsigned factor;
};
void PrintTo(const LifeCase &c, std::ostream *os) { *os << c.name; }

class LifeTime : public GuardingTest, public ::testing::WithParamInterface<LifeCase> {};

// With 12 ms times 2 the life time is 24 ms: five silent ticks after a request, and the time-out
// on the sixth.
TEST_P(LifeTime, TimesOutExactlyAtGuardTimeTimesFactor) {
    const LifeCase &c = GetParam();
    const int quiet = quietTicks(c.guardMs * c.factor);
    lifeGuarding(c.guardMs, c.factor);
    runMs(c.guardMs * c.factor * 3u);
    EXPECT_TRUE(take().empty()) << "life guarding starts at the first request";
    // requests at the last tick that keeps the life time restart it
    for (int round = 0; round < 4; round++) {
        EXPECT_EQ(guard().size(), 1u);
        // Together the rounds last four times the quiet span, so only a restart by each request
        // can keep them silent.
        runTicks(quiet);
        EXPECT_TRUE(take().empty()) << "round " << round;
    }
    EXPECT_EQ(guard().size(), 1u);
    runTicks(quiet);
    EXPECT_TRUE(take().empty()) << "a tick early";
    runTicks(1);
    EXPECT_EQ(take(), (Evs{FAILED}));
    runMs(c.guardMs * c.factor * 3u);
    EXPECT_TRUE(take().empty()) << "a time-out is told once";
    EXPECT_EQ(guard().size(), 1u);
    EXPECT_EQ(take(), (Evs{RECOVERED}));
    // The margin of 10 lets a late time-out show its actual tick instead of -1.
    EXPECT_EQ(ticksUntilEvent(quiet + 10), quiet + 1) << "runs again after the recovery";
    EXPECT_EQ(take(), (Evs{FAILED}));
}

INSTANTIATE_TEST_SUITE_P(Times, LifeTime,
                         ::testing::Values(LifeCase{"Ms100Times3", 100, 3}, LifeCase{"Ms5Times1", 5, 1},
                                           LifeCase{"Ms12Times2", 12, 2}, LifeCase{"Ms1Times1", 1, 1},
                                           LifeCase{"Ms1000Times1", 1000, 1}, LifeCase{"Ms10Times255", 10, 255}),
                         case_names::ByName{});

class NoLifeGuarding : public GuardingTest, public ::testing::WithParamInterface<LifeCase> {};

// A product of zero switches off only the supervision; requests are still answered and the toggle
// still moves.
TEST_P(NoLifeGuarding, WithoutTimeOrFactor) {
    const LifeCase &c = GetParam();
    lifeGuarding(c.guardMs, c.factor);
    EXPECT_EQ(guard(), (Frames{"720#7F"}));
    runMs(5000);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(guard(), (Frames{"720#FF"}));
}

INSTANTIATE_TEST_SUITE_P(Settings, NoLifeGuarding,
                         ::testing::Values(LifeCase{"GuardTime0", 0, 3}, LifeCase{"Factor0", 100, 0},
                                           LifeCase{"Both0", 0, 0}),
                         case_names::ByName{});

TEST_F(GuardingTest, AFactorOfZeroEndsARunningLifeGuarding) {
    lifeGuarding(100, 2);
    (void)guard();
    ASSERT_EQ(sdoWrite(LIFE_FACTOR, 0, 0, 1), ABORT_NONE);
    EXPECT_EQ(take(), (Evs{ENDED}));
    runMs(1000);
    EXPECT_TRUE(take().empty());
}

// The life time of 100 ms is over at tick 21, well within the 40 ticks run here. The reset must
// report the end even though the failure was already told.
TEST_F(GuardingTest, ResetCommunicationEndsAFailedLifeGuarding) {
    lifeGuarding(50, 2);
    (void)guard();
    runMs(200);
    ASSERT_EQ(take(), (Evs{FAILED}));
    resetComm();
    EXPECT_EQ(take(), (Evs{ENDED}));
    runMs(1000);
    EXPECT_TRUE(take().empty()) << "waits for the first request again";
    EXPECT_EQ(guard(), (Frames{"720#7F"}));
    EXPECT_TRUE(take().empty()) << "a new start, not a recovery";
}

TEST_F(GuardingTest, ANewLifeTimeAppliesFromTheWriteOn) {
    lifeGuarding(100, 2);
    (void)guard();
    runMs(100);
    ASSERT_EQ(sdoWrite(GUARD_TIME, 0, 200, 2), ABORT_NONE);
    // The new 400 ms count in full from the write, giving tick 81; counted from the request, 20
    // ticks earlier, it would be tick 61.
    EXPECT_EQ(ticksUntilEvent(200), quietTicks(400) + 1);
    EXPECT_EQ(take(), (Evs{FAILED}));
}

TEST_F(GuardingTest, TheLongestLifeTimeIsNotCutShort) {
    // 65535 ms x 255: more than the timer's 32 bits of microseconds
    constexpr unsigned LIFE_MS = 65535u * 255u;
    lifeGuarding(65535, 255);
    (void)guard();
    // 16711425 ms are 3342285 ticks. Microseconds wrapped to 32 bits would end the time after
    // about 765000 ticks, which the check below would catch.
    runTicks(quietTicks(LIFE_MS));
    EXPECT_TRUE(take().empty()) << "a tick early";
    runTicks(1);
    EXPECT_EQ(take(), (Evs{FAILED}));
}

TEST_F(GuardingTest, DataFramesOnItsIdentifierAreNoRequests) {
    lifeGuarding(50, 2);
    (void)guard();
    // 30 ticks are 150 ms, beyond the life time of 100 ms. Data frames taken for requests would
    // prevent the failure or add a recovery after it.
    for (int i = 0; i < 30; i++) {
        EXPECT_TRUE(filter(exchange("720#7F")).empty());
        runTicks(1);
    }
    EXPECT_EQ(take(), (Evs{FAILED}));
}

// The identifiers belong to the neighbours, nodes 33 and 31. The final answer with a clear bit
// shows that they did not move the toggle either.
TEST_F(GuardingTest, RemoteFramesOfOtherNodesGetNoAnswer) {
    EXPECT_TRUE(exchange("721#R").empty());
    EXPECT_TRUE(exchange("71F#R").empty());
    EXPECT_EQ(guard(), (Frames{"720#7F"}));
}

}  // namespace
