// SPDX-License-Identifier: Apache-2.0
// The heartbeat consumer (0x1016) over the whole stack of a small device
// (hb_consumer.od.eds: entry 1 watches node 3 with 100 ms, entries 2 to 4
// unused), time by 5 ms ticks, frames on the fake bus, the application's
// indication recorded.
//
// Time: a frame injected between two ticks may have come just before the
// next one, so a consumer time of T ms is surely over only at the
// ceil(T / 5) + 1-th tick after the heartbeat: that tick, not one earlier
// and not one later, reports the loss.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "gen_define.h"
#include "stack_harness.h"
#include "xorshift.h"

namespace {

constexpr unsigned TICK_MS = CO_TIMER_INTERVAL_US / 1000u;
constexpr uint16_t CONSUMER = 0x1016;

constexpr uint32_t entry(unsigned node, unsigned ms) { return (node << 16u) | ms; }
// The ticks after a heartbeat through which the node still counts as there.
constexpr int quietTicks(unsigned ms) { return static_cast<int>((ms + TICK_MS - 1u) / TICK_MS); }

struct Ev {
    unsigned node;
    CO_HB_CONS_EVENT_T event;
    CO_NMT_STATE_T nmtState;
    bool operator==(const Ev &o) const { return node == o.node && event == o.event && nmtState == o.nmtState; }
};

const char *eventName(CO_HB_CONS_EVENT_T e) {
    switch (e) {
    case CO_HB_CONS_STARTED:
        return "STARTED";
    case CO_HB_CONS_LOST:
        return "LOST";
    case CO_HB_CONS_RECOVERED:
        return "RECOVERED";
    case CO_HB_CONS_BOOTUP:
        return "BOOTUP";
    case CO_HB_CONS_STATE_CHANGED:
        return "STATE_CHANGED";
    case CO_HB_CONS_ENDED:
        return "ENDED";
    default:
        return "?";
    }
}

void PrintTo(const Ev &e, std::ostream *os) {
    *os << "{node " << e.node << ", " << eventName(e.event) << ", state " << static_cast<unsigned>(e.nmtState) << "}";
}

using Evs = std::vector<Ev>;

Evs events;
void consumerInd(UNSIGNED8 node, CO_HB_CONS_EVENT_T event, CO_NMT_STATE_T nmtState) {
    events.push_back({node, event, nmtState});
}
// A second indication, which a full table must refuse.
Evs refusedEvents;
void otherInd(UNSIGNED8 node, CO_HB_CONS_EVENT_T event, CO_NMT_STATE_T nmtState) {
    refusedEvents.push_back({node, event, nmtState});
}

struct BootUp {
    unsigned node;
    CO_ERRCTRL_T state;
};
std::vector<BootUp> errCtrlEvents;
void errCtrlInd(UNSIGNED8 node, CO_ERRCTRL_T state, CO_NMT_STATE_T) { errCtrlEvents.push_back({node, state}); }

constexpr CO_NMT_STATE_T PREOP = CO_NMT_STATE_PREOP;
constexpr CO_NMT_STATE_T OPER = CO_NMT_STATE_OPERATIONAL;
constexpr CO_NMT_STATE_T STOPPED = CO_NMT_STATE_STOPPED;

class HbConsumerTest : public StackTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StackTest::SetUp());
        events.clear();
        refusedEvents.clear();
        errCtrlEvents.clear();
        ASSERT_EQ(coEventRegister_HB_CONSUMER(consumerInd), RET_OK);
    }

    static void watch(uint8_t sub, unsigned node, unsigned ms) {
        ASSERT_EQ(sdoWrite(CONSUMER, sub, entry(node, ms), 4), ABORT_NONE);
    }
    // A heartbeat (state 0x04, 0x05, 0x7F) or boot-up (0x00) of a node.
    static void heartbeat(unsigned node, unsigned byte) {
        char buf[16];
        (void)std::snprintf(buf, sizeof buf, "%03X#%02X", 0x700u + node, byte);  // 6 characters: never cut
        inject(buf);
    }
    static Evs take() {
        Evs out = events;
        events.clear();
        return out;
    }
    // Ticks one at a time until an indication comes (at most limit ticks);
    // the number of ticks it took, or -1.
    static int ticksUntilEvent(int limit) {
        for (int t = 1; t <= limit; t++) {
            runTicks(1);
            if (!events.empty()) return t;
        }
        return -1;
    }
};

// ---- what the generator made of the description ----

TEST_F(HbConsumerTest, HasTheEntriesAndCobsOfItsDescription) {
    EXPECT_EQ(CO_HB_CONSUMER_CNT, 4u);
    EXPECT_EQ(readU32(CONSUMER, 0), 4u);
    EXPECT_EQ(readU32(CONSUMER, 1), entry(3, 100));
    for (uint8_t sub = 2; sub <= 4; sub++) EXPECT_EQ(readU32(CONSUMER, sub), 0u) << unsigned(sub);
    EXPECT_EQ(startFrames, (Frames{"720#00"}));  // the consumer sends nothing
    // NMT, SDO server (2), error control and one COB per entry fill the table.
    EXPECT_EQ(coErrorCtrlInit(0, 0), RET_NO_COB_AVAILABLE);
}

// ---- monitoring starts at the first heartbeat ----

TEST_F(HbConsumerTest, NoHeartbeatBeforeTheFirstIsMissing) {
    runMs(2000);  // entry 1 watches node 3 from the start
    watch(2, 5, 100);
    runMs(2000);
    EXPECT_TRUE(take().empty());

    heartbeat(3, 0x7F);
    heartbeat(5, 0x05);
    EXPECT_EQ(take(), (Evs{{3, CO_HB_CONS_STARTED, PREOP}, {5, CO_HB_CONS_STARTED, OPER}}));
    EXPECT_TRUE(nonSdo().empty());  // nothing answered
}

// ---- the time-out ----

struct TimeCase {
    const char *name;
    unsigned ms;
};
void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }

class ConsumerTime : public HbConsumerTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ConsumerTime, LossComesAtTheFirstTickThatSurelyEndsItsTime) {
    const unsigned ms = GetParam().ms;
    const int quiet = quietTicks(ms);
    watch(2, 5, ms);
    heartbeat(5, 0x05);
    ASSERT_EQ(take(), (Evs{{5, CO_HB_CONS_STARTED, OPER}}));

    // heartbeats at the last tick that keeps the node there restart its time
    for (int round = 0; round < 5; round++) {
        runTicks(quiet);
        EXPECT_TRUE(take().empty()) << "round " << round;
        heartbeat(5, 0x05);
    }
    runTicks(quiet);
    EXPECT_TRUE(take().empty()) << "a tick early";
    runTicks(1);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, OPER}}));
    runMs(1000);
    EXPECT_TRUE(take().empty()) << "a loss is told once";
}

INSTANTIATE_TEST_SUITE_P(Times, ConsumerTime,
                         ::testing::Values(TimeCase{"Ms100", 100}, TimeCase{"Ms12", 12}, TimeCase{"Ms1", 1},
                                           TimeCase{"Ms5", 5}, TimeCase{"Ms1000", 1000}, TimeCase{"Ms65535", 65535}),
                         case_names::ByName{});

TEST_F(HbConsumerTest, RunsInEveryNmtState) {
    watch(2, 5, 100);
    heartbeat(5, 0x05);
    const struct {
        uint8_t command;
        const char *name;
    } states[] = {{0x01, "operational"}, {0x02, "stopped"}, {0x80, "pre-operational"}};
    for (const auto &s : states) {
        nmt(s.command);
        heartbeat(5, 0x05);  // recovers from the loss before
        take();
        EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1) << s.name;
        EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, OPER}})) << s.name;
    }
}

// ---- recovery ----

TEST_F(HbConsumerTest, HeartbeatAfterALossRecoversAndMonitoringGoesOn) {
    watch(2, 5, 100);
    heartbeat(5, 0x05);
    take();
    runTicks(quietTicks(100) + 1);
    ASSERT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, OPER}}));
    runMs(1000);
    EXPECT_TRUE(take().empty());

    heartbeat(5, 0x7F);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_RECOVERED, PREOP}}));
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, PREOP}}));
    heartbeat(5, 0x05);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_RECOVERED, OPER}}));
}

TEST_F(HbConsumerTest, TwoWatchedNodesOneOfWhichRecovers) {
    watch(2, 5, 100);
    watch(3, 6, 100);
    heartbeat(5, 0x05);
    heartbeat(6, 0x05);
    ASSERT_EQ(take(), (Evs{{5, CO_HB_CONS_STARTED, OPER}, {6, CO_HB_CONS_STARTED, OPER}}));

    // node 5 goes on, node 6 falls silent: only node 6 is lost, on time
    int lostAt = -1;
    for (int t = 1; t <= 100; t++) {
        runTicks(1);
        if (t % 10 == 0) heartbeat(5, 0x05);
        if (lostAt < 0 && !events.empty()) lostAt = t;
    }
    EXPECT_EQ(lostAt, quietTicks(100) + 1);
    EXPECT_EQ(take(), (Evs{{6, CO_HB_CONS_LOST, OPER}}));

    // both silent: node 5 lost too
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, OPER}}));

    // node 5 comes back and stays; node 6 stays lost, told nothing more
    heartbeat(5, 0x05);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_RECOVERED, OPER}}));
    for (int round = 0; round < 20; round++) {
        runTicks(10);
        heartbeat(5, 0x05);
    }
    EXPECT_TRUE(take().empty());
    heartbeat(6, 0x05);
    EXPECT_EQ(take(), (Evs{{6, CO_HB_CONS_RECOVERED, OPER}}));
}

// ---- boot-up and state changes ----

TEST_F(HbConsumerTest, BootUpOfAWatchedNodeIsToldAndRestartsItsMonitoring) {
    ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlInd), RET_OK);
    watch(2, 5, 100);

    // before the first heartbeat: the boot-up starts the monitoring
    heartbeat(5, 0x00);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_BOOTUP, PREOP}}));
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, PREOP}}));

    // a boot-up ends a loss; its state is known, only a new one is told
    heartbeat(5, 0x00);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_BOOTUP, PREOP}}));
    heartbeat(5, 0x7F);
    EXPECT_TRUE(take().empty());
    heartbeat(5, 0x05);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_STATE_CHANGED, OPER}}));

    // while monitored: the time counts again from the boot-up
    runTicks(10);
    heartbeat(5, 0x00);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_BOOTUP, PREOP}}));
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, PREOP}}));

    // the error control tells every boot-up as before, a node not watched too
    heartbeat(7, 0x00);
    EXPECT_TRUE(take().empty());
    ASSERT_EQ(errCtrlEvents.size(), 4u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(errCtrlEvents[i].node, 5u);
        EXPECT_EQ(errCtrlEvents[i].state, CO_ERRCTRL_BOOTUP);
    }
    EXPECT_EQ(errCtrlEvents[3].node, 7u);
}

TEST_F(HbConsumerTest, OnlyANewStateIsTold) {
    watch(2, 5, 100);
    const struct {
        unsigned byte;
        Evs expected;
    } steps[] = {
        {0x7F, {{5, CO_HB_CONS_STARTED, PREOP}}},         {0x7F, {}},
        {0x05, {{5, CO_HB_CONS_STATE_CHANGED, OPER}}},    {0x05, {}},
        {0x04, {{5, CO_HB_CONS_STATE_CHANGED, STOPPED}}}, {0x7F, {{5, CO_HB_CONS_STATE_CHANGED, PREOP}}},
    };
    for (const auto &s : steps) {
        runTicks(5);
        heartbeat(5, s.byte);
        EXPECT_EQ(take(), s.expected) << std::hex << s.byte;
    }
}

// ---- frames that are no heartbeat ----

struct OtherFrame {
    const char *name;
    const char *frame;
};
void PrintTo(const OtherFrame &c, std::ostream *os) { *os << c.name; }

class NotAHeartbeat : public HbConsumerTest, public ::testing::WithParamInterface<OtherFrame> {};

TEST_P(NotAHeartbeat, NeitherStartsNorFeedsNorRecovers) {
    const char *const frame = GetParam().frame;
    fakeDrvPassAll(true);  // a remote frame reaches the stack too
    watch(2, 5, 100);
    for (int i = 0; i < 10; i++) {
        inject(frame);
        runTicks(5);
    }
    EXPECT_TRUE(take().empty()) << "started by it";

    heartbeat(5, 0x05);
    ASSERT_EQ(take(), (Evs{{5, CO_HB_CONS_STARTED, OPER}}));
    for (int t = 0; t < quietTicks(100); t++) {
        runTicks(1);
        inject(frame);
    }
    EXPECT_TRUE(take().empty());
    runTicks(1);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, OPER}})) << "fed by it";
    inject(frame);
    EXPECT_TRUE(take().empty()) << "recovered by it";
    EXPECT_TRUE(nonSdo().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NotAHeartbeat,
    ::testing::Values(OtherFrame{"NoDataByte", "705#"}, OtherFrame{"TwoBytes", "705#0500"},
                      OtherFrame{"EightBytes", "705#0500000000000000"}, OtherFrame{"BootUpOfTwoBytes", "705#0000"},
                      OtherFrame{"RemoteFrame", "705#R"}, OtherFrame{"GuardingToggleBit", "705#85"},
                      OtherFrame{"NoSuchState", "705#01"}, OtherFrame{"ExtendedIdentifier", "00000705#05"}),
    case_names::ByName{});

// ---- writes of an entry ----

struct EntryWrite {
    const char *name;
    uint8_t sub;
    uint32_t value;
    unsigned size;
    uint32_t abort;
};
void PrintTo(const EntryWrite &c, std::ostream *os) { *os << c.name; }

class ConsumerEntryWrite : public HbConsumerTest, public ::testing::WithParamInterface<EntryWrite> {};

// From the defaults: entry 1 watches node 3 with 100 ms, 2 to 4 unused.
TEST_P(ConsumerEntryWrite, IsCheckedAgainstTheOtherEntries) {
    const EntryWrite &c = GetParam();
    const uint32_t before = c.sub == 1 ? entry(3, 100) : 0u;
    EXPECT_EQ(sdoWrite(CONSUMER, c.sub, c.value, c.size), c.abort);
    if (c.sub >= 1 && c.sub <= 4) {
        EXPECT_EQ(readU32(CONSUMER, c.sub), c.abort == ABORT_NONE ? c.value : before);
    }
    // node 3 stays watched once: its heartbeat is told once at most
    heartbeat(3, 0x05);
    EXPECT_LE(take().size(), 1u);
}

constexpr uint32_t ABORT_INCOMPATIBLE = 0x06040043u;
constexpr uint32_t ABORT_LENGTH = 0x06070010u;

INSTANTIATE_TEST_SUITE_P(
    Writes, ConsumerEntryWrite,
    ::testing::Values(EntryWrite{"SameNodeInAnotherEntry", 2, entry(3, 100), 4, ABORT_INCOMPATIBLE},
                      EntryWrite{"SameNodeWithAnotherTime", 4, entry(3, 200), 4, ABORT_INCOMPATIBLE},
                      EntryWrite{"SameNodeWithTime0", 2, entry(3, 0), 4, ABORT_NONE},
                      EntryWrite{"NodeId0", 2, entry(0, 100), 4, ABORT_NONE},
                      EntryWrite{"OwnEntryAnotherTime", 1, entry(3, 50), 4, ABORT_NONE},
                      EntryWrite{"OwnEntryOff", 1, 0, 4, ABORT_NONE},
                      EntryWrite{"AnotherNode", 2, entry(4, 100), 4, ABORT_NONE},
                      EntryWrite{"Node127", 3, entry(127, 65535), 4, ABORT_NONE},
                      EntryWrite{"Node128", 2, entry(128, 100), 4, ABORT_INVALID_VALUE},
                      EntryWrite{"ReservedBits", 2, 0x01000000u | entry(4, 100), 4, ABORT_INVALID_VALUE},
                      EntryWrite{"TwoBytes", 2, 100, 2, ABORT_LENGTH},
                      EntryWrite{"SubIndex0", 0, 2, 1, ABORT_READ_ONLY},
                      EntryWrite{"SubIndex5", 5, entry(4, 100), 4, ABORT_NO_SUBINDEX}),
    case_names::ByName{});

TEST_F(HbConsumerTest, ANodeFreedByItsEntryMayBeWatchedByAnother) {
    ASSERT_EQ(sdoWrite(CONSUMER, 1, 0, 4), ABORT_NONE);
    EXPECT_EQ(sdoWrite(CONSUMER, 2, entry(3, 100), 4), ABORT_NONE);
    EXPECT_EQ(sdoWrite(CONSUMER, 1, entry(3, 50), 4), ABORT_INCOMPATIBLE);
    EXPECT_EQ(sdoWrite(CONSUMER, 1, entry(3, 0), 4), ABORT_NONE);
    // the program's own write comes without the bus's check: refused and undone all the same
    EXPECT_EQ(coOdPutObj_u32(CONSUMER, 4, entry(3, 50)), RET_PARAMETER_INCOMPATIBLE);
    EXPECT_EQ(readU32(CONSUMER, 4), 0u);
    heartbeat(3, 0x05);
    EXPECT_EQ(take(), (Evs{{3, CO_HB_CONS_STARTED, OPER}}));
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1);  // entry 2's time
    EXPECT_EQ(take(), (Evs{{3, CO_HB_CONS_LOST, OPER}}));
}

TEST_F(HbConsumerTest, AChangedEntryAppliesAtOnce) {
    watch(2, 5, 100);
    heartbeat(5, 0x05);
    take();

    // written as it was: monitoring goes on, the loss on its old time
    runTicks(10);
    watch(2, 5, 100);
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1 - 10);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, OPER}}));

    // a new time ends the monitoring and waits again for the first heartbeat
    heartbeat(5, 0x05);
    take();
    runTicks(10);
    watch(2, 5, 200);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_ENDED, OPER}}));
    runMs(2000);
    EXPECT_TRUE(take().empty());
    heartbeat(5, 0x05);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_STARTED, OPER}}));
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(200) + 1);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_LOST, OPER}}));

    // another node: the old one's frames are nobody's now
    watch(2, 6, 100);
    EXPECT_EQ(take(), (Evs{{5, CO_HB_CONS_ENDED, OPER}}));
    heartbeat(5, 0x05);
    EXPECT_TRUE(take().empty());
    heartbeat(6, 0x7F);
    EXPECT_EQ(take(), (Evs{{6, CO_HB_CONS_STARTED, PREOP}}));

    // switched off: nothing more
    ASSERT_EQ(sdoWrite(CONSUMER, 2, entry(6, 0), 4), ABORT_NONE);
    EXPECT_EQ(take(), (Evs{{6, CO_HB_CONS_ENDED, PREOP}}));
    heartbeat(6, 0x05);
    runMs(1000);
    EXPECT_TRUE(take().empty());

    // an entry that waits for its first heartbeat ends without a word
    watch(3, 7, 100);
    watch(3, 8, 100);
    EXPECT_TRUE(take().empty());
}

// ---- reset communication ----

TEST_F(HbConsumerTest, ResetCommunicationRestoresTheDefaultsAndWaitsAgain) {
    watch(2, 5, 100);
    watch(3, 6, 100);
    heartbeat(3, 0x05);
    heartbeat(5, 0x7F);
    runTicks(quietTicks(100) + 1);
    ASSERT_EQ(take(), (Evs{{3, CO_HB_CONS_STARTED, OPER},
                           {5, CO_HB_CONS_STARTED, PREOP},
                           {3, CO_HB_CONS_LOST, OPER},
                           {5, CO_HB_CONS_LOST, PREOP}}));
    heartbeat(3, 0x05);
    take();

    fakeDrvClearSent();
    resetComm();
    // monitoring ends for every node that was monitored (running or lost); node 6 waited
    EXPECT_EQ(take(), (Evs{{3, CO_HB_CONS_ENDED, OPER}, {5, CO_HB_CONS_ENDED, PREOP}}));
    EXPECT_EQ(sent(), (Frames{"720#00"}));
    EXPECT_EQ(readU32(CONSUMER, 1), entry(3, 100));
    for (uint8_t sub = 2; sub <= 4; sub++) EXPECT_EQ(readU32(CONSUMER, sub), 0u) << unsigned(sub);

    runMs(2000);  // node 3 waits for its first heartbeat again
    heartbeat(5, 0x05);
    heartbeat(6, 0x05);
    EXPECT_TRUE(take().empty());
    heartbeat(3, 0x7F);
    EXPECT_EQ(take(), (Evs{{3, CO_HB_CONS_STARTED, PREOP}}));
    EXPECT_EQ(ticksUntilEvent(100), quietTicks(100) + 1);
    EXPECT_EQ(take(), (Evs{{3, CO_HB_CONS_LOST, PREOP}}));
}

// ---- any frame, any write ----

// What the indications told of a node so far.
enum class Seen { None, Monitored, Lost };

// A told event that does not follow from the ones before; empty: it does.
std::string eventFault(Seen *seen, const Ev &e) {
    const Seen was = *seen;
    switch (e.event) {
    case CO_HB_CONS_STARTED:
        *seen = Seen::Monitored;
        return was == Seen::None ? "" : "STARTED while monitored or lost";
    case CO_HB_CONS_BOOTUP:
        *seen = Seen::Monitored;
        return "";
    case CO_HB_CONS_RECOVERED:
        *seen = Seen::Monitored;
        return was == Seen::Lost ? "" : "RECOVERED without a loss";
    case CO_HB_CONS_STATE_CHANGED:
        return was == Seen::Monitored ? "" : "STATE_CHANGED while not monitored";
    case CO_HB_CONS_LOST:
        *seen = Seen::Lost;
        return was == Seen::Monitored ? "" : "LOST while not monitored";
    case CO_HB_CONS_ENDED:
        *seen = Seen::None;
        return was != Seen::None ? "" : "ENDED while not monitored";
    default:
        return "an unknown event";
    }
}

// Frames of any length and content on the error-control identifiers, writes
// of any value to any sub-index, ticks and NMT commands, at random: every
// write is answered with its abort or accepted, no two used entries ever
// watch one node, the indications follow each other as the consumer's states
// do, and a node told as monitored or lost is one an entry watches.
TEST_F(HbConsumerTest, AnyFramesAndWritesKeepTheEntriesConsistent) {
    fakeDrvPassAll(true);
    Xorshift rng{0x1016u};
    Seen seen[128] = {};
    const unsigned nodes[] = {3, 4, 5, 6, 7};
    const unsigned times[] = {0, 1, 5, 12, 100};
    const std::vector<uint32_t> aborts = {ABORT_NONE,        ABORT_INCOMPATIBLE, ABORT_INVALID_VALUE,
                                          ABORT_NO_SUBINDEX, ABORT_READ_ONLY,    ABORT_LENGTH};
    auto pickNode = [&] { return rng.below(4) != 0u ? nodes[rng.below(5)] : rng.below(256); };
    for (int step = 0; step < 4000; step++) {
        const uint32_t action = rng.below(100);
        if (action < 45) {
            FakeFrame f{};
            f.id = 0x700u + (pickNode() & 0x7Fu);
            f.len = static_cast<UNSIGNED8>(rng.below(4) != 0u ? 1u : rng.below(9));
            const unsigned states[] = {0x00, 0x04, 0x05, 0x7F, rng.below(256)};
            for (auto &b : f.data) b = static_cast<UNSIGNED8>(rng.below(256));
            f.data[0] = static_cast<UNSIGNED8>(states[rng.below(5)]);
            if (rng.below(20) == 0u) f.id |= 0x40000000u;  // a remote frame
            fakeDrvInject(f);
            runPasses();
        } else if (action < 70) {
            const auto sub = static_cast<uint8_t>(rng.below(6));
            uint32_t value = entry(pickNode(), rng.below(3) != 0u ? times[rng.below(5)] : rng.below(0x10000));
            if (rng.below(10) == 0u) value |= rng.next() & 0xFF000000u;
            const unsigned size = rng.below(8) != 0u ? 4u : 1u + rng.below(4);
            const uint32_t abort = sdoWrite(CONSUMER, sub, value, size);
            ASSERT_NE(std::find(aborts.begin(), aborts.end(), abort), aborts.end())
                << "step " << step << ": abort " << std::hex << abort;
        } else if (action < 96) {
            runTicks(static_cast<int>(1u + rng.below(30)));
        } else {
            const uint8_t commands[] = {0x01, 0x80, 0x82, 0x81};
            nmt(commands[rng.below(4)]);
        }

        for (const Ev &e : take()) {
            ASSERT_LT(e.node, 128u) << "step " << step;
            const std::string fault = eventFault(&seen[e.node], e);
            ASSERT_TRUE(fault.empty()) << "step " << step << ", node " << e.node << ": " << fault;
        }
        unsigned watcher[128] = {};
        for (uint8_t sub = 1; sub <= 4; sub++) {
            UNSIGNED32 v = 0;
            ASSERT_EQ(coOdGetObj_u32(CONSUMER, sub, &v), RET_OK);
            ASSERT_EQ(v & 0xFF000000u, 0u) << "step " << step << ", entry " << unsigned(sub);
            const unsigned node = (v >> 16u) & 0xFFu;
            ASSERT_LT(node, 128u) << "step " << step << ", entry " << unsigned(sub);
            if (node != 0u && (v & 0xFFFFu) != 0u) {
                ASSERT_EQ(watcher[node], 0u) << "step " << step << ": node " << node << " watched by entries "
                                             << watcher[node] << " and " << unsigned(sub);
                watcher[node] = sub;
            }
        }
        for (unsigned node = 0; node < 128; node++) {
            if (seen[node] != Seen::None) {
                ASSERT_NE(watcher[node], 0u) << "step " << step << ": node " << node << " told, watched by none";
            }
        }
    }
}

// ---- the indication's table ----

TEST_F(HbConsumerTest, OneIndicationSlotTheFirstStays) {
    EXPECT_EQ(coEventRegister_HB_CONSUMER(otherInd), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(coEventRegister_HB_CONSUMER(nullptr), RET_EVENT_NO_RESSOURCE);
    heartbeat(3, 0x05);
    EXPECT_EQ(take(), (Evs{{3, CO_HB_CONS_STARTED, OPER}}));
    EXPECT_TRUE(refusedEvents.empty());
}

}  // namespace
