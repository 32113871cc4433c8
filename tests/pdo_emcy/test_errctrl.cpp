// SPDX-License-Identifier: Apache-2.0
// Error control over the whole stack: boot-up, heartbeat producer (0x1017),
// boot-up messages of other nodes and of a node with the same node-ID, no
// node-guarding answer, error behaviour on bus-off (0x1029:1).
#include <ostream>
#include <tuple>

#include "case_names.h"
#include "ico_nmt.h"
#include "ico_queue.h"
#include "stack_harness.h"

namespace {

struct ErrCtrlEvent {
    UNSIGNED8 node;
    CO_ERRCTRL_T state;
    CO_NMT_STATE_T nmtState;
};
std::vector<ErrCtrlEvent> errCtrlEvents;
void errCtrlCallback(UNSIGNED8 node, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState) {
    errCtrlEvents.push_back({node, state, nmtState});
}

using ErrCtrlTest = StackTest;

TEST_F(ErrCtrlTest, StartUpSendsOnlyTheBootUp) {
    EXPECT_EQ(startFrames, (std::vector<std::string>{"720#00"}));
    runTicks(400);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ErrCtrlTest, HeartbeatCarriesTheNmtState) {
    ASSERT_EQ(sdoWrite(0x1017, 0, 1000, 2), ABORT_NONE);
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#7F"}));  // at once

    runTicks(199);
    EXPECT_TRUE(sent("720").empty());
    runTicks(1);
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#7F"}));

    start();
    EXPECT_TRUE(takeSent("720").empty());  // a state change sends no heartbeat itself
    runTicks(200);
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#05"}));

    stop();
    runTicks(200);
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#04"}));  // also sent in STOPPED

    UNSIGNED16 v = 0;  // no SDO in STOPPED
    ASSERT_EQ(coOdGetObj_u16(0x1017, 0, &v), RET_OK);
    EXPECT_EQ(v, 1000u);
}

// Heartbeat time in ms and its period in 5 ms ticks, rounded up.
class HeartbeatPeriod : public StackTest, public ::testing::WithParamInterface<std::tuple<uint16_t, int>> {};

TEST_P(HeartbeatPeriod, IsRoundedUpToTicks) {
    const auto [ms, period] = GetParam();
    ASSERT_EQ(sdoWrite(0x1017, 0, ms, 2), ABORT_NONE);
    EXPECT_EQ(takeSent("720").size(), 1u);
    for (int round = 0; round < 3; round++) {
        if (period > 1) {
            runTicks(period - 1);
            EXPECT_TRUE(takeSent("720").empty()) << "round " << round;
        }
        runTicks(1);
        EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#7F"})) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Times, HeartbeatPeriod,
                         ::testing::Values(std::make_tuple(uint16_t{1000}, 200), std::make_tuple(uint16_t{1}, 1),
                                           std::make_tuple(uint16_t{5}, 1), std::make_tuple(uint16_t{12}, 3),
                                           std::make_tuple(uint16_t{100}, 20)),
                         [](const auto &p) { return "Ms" + std::to_string(std::get<0>(p.param)); });

TEST_F(ErrCtrlTest, RewritingRestartsThePeriod) {
    ASSERT_EQ(sdoWrite(0x1017, 0, 100, 2), ABORT_NONE);
    runTicks(15);
    fakeDrvClearSent();
    ASSERT_EQ(sdoWrite(0x1017, 0, 100, 2), ABORT_NONE);
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#7F"}));
    runTicks(19);
    EXPECT_TRUE(takeSent("720").empty());
    runTicks(1);
    EXPECT_EQ(takeSent("720").size(), 1u);
}

// A write of 0x1017 handled in a late pass (its request waited in the ring
// while the ticks came, and the transmit PDO's event timer fell due
// meanwhile) starts the period from the write: the lateness delays the
// timers that were running, not the one the write starts.
TEST_F(ErrCtrlTest, WrittenInALatePassThePeriodRunsFromTheWrite) {
    start();
    ASSERT_EQ(sdoWrite(0x1800, 5, 10, 2), ABORT_NONE);  // a transmit PDO every 10 ms
    runTicks(1);
    fakeDrvClearSent();
    fakeDrvInject("620#2B17100064000000");  // 0x1017 = 100 ms
    coCommTask();                           // the request waits in the ring
    for (int i = 0; i < 30; i++) coTimerTick();
    runPasses();
    EXPECT_EQ(sent("5A0"), (std::vector<std::string>{"5A0#6017100000000000"}));
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#05"}));  // at once
    runTicks(19);
    EXPECT_TRUE(takeSent("720").empty());
    runTicks(1);
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#05"})) << "100 ms after the write";
}

TEST_F(ErrCtrlTest, ZeroStopsTheHeartbeatWithoutAFrame) {
    ASSERT_EQ(sdoWrite(0x1017, 0, 1000, 2), ABORT_NONE);
    runTicks(10);
    fakeDrvClearSent();
    ASSERT_EQ(sdoWrite(0x1017, 0, 0, 2), ABORT_NONE);
    EXPECT_TRUE(sent("720").empty());
    runTicks(450);
    EXPECT_TRUE(sent("720").empty());
}

TEST_F(ErrCtrlTest, ResetCommunicationRestoresTheDefaults) {
    ASSERT_EQ(sdoWrite(0x1017, 0, 1000, 2), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1029, 1, 2, 1), ABORT_NONE);
    fakeDrvClearSent();
    resetComm();
    EXPECT_EQ(takeSent("720"), (std::vector<std::string>{"720#00"}));
    runTicks(450);
    EXPECT_TRUE(sent("720").empty());
    EXPECT_EQ(readU32(0x1017, 0), 0u);
    EXPECT_EQ(readU32(0x1029, 1), 0u);
}

// Boot-up messages of other nodes reach the callback; anything else is ignored.
struct OtherFrame {
    const char *name;
    const char *frame;
    int node;  // -1: not a boot-up message
};

void PrintTo(const OtherFrame &c, std::ostream *os) { *os << c.name; }

class OtherNodeFrame : public StackTest, public ::testing::WithParamInterface<OtherFrame> {};

TEST_P(OtherNodeFrame, BootUpIsReported) {
    const char *const frame = GetParam().frame;
    const int node = GetParam().node;
    errCtrlEvents.clear();
    ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlCallback), RET_OK);
    inject(frame);
    if (node < 0) {
        EXPECT_TRUE(errCtrlEvents.empty());
    } else {
        ASSERT_EQ(errCtrlEvents.size(), 1u);
        EXPECT_EQ(errCtrlEvents[0].node, node);
        EXPECT_EQ(errCtrlEvents[0].state, CO_ERRCTRL_BOOTUP);
        EXPECT_EQ(errCtrlEvents[0].nmtState, CO_NMT_STATE_PREOP);
    }
    EXPECT_TRUE(sent().empty());  // no reaction on the bus
}

INSTANTIATE_TEST_SUITE_P(
    Frames, OtherNodeFrame,
    ::testing::Values(OtherFrame{"BootUpOfNode5", "705#00", 5}, OtherFrame{"BootUpOfNode1", "701#00", 1},
                      OtherFrame{"BootUpOfNode127", "77F#00", 127}, OtherFrame{"StateByte05", "705#05", -1},
                      OtherFrame{"StateByte7F", "705#7F", -1}, OtherFrame{"TwoDataBytes", "705#0000", -1},
                      OtherFrame{"NoDataByte", "705#", -1}, OtherFrame{"RemoteRequest", "705#R", -1}),
    case_names::ByName{});

TEST_F(ErrCtrlTest, InitWithFullCobTableFails) {
    // The device's services fill the COB table exactly.
    EXPECT_EQ(coErrorCtrlInit(0, 0), RET_NO_COB_AVAILABLE);
}

CO_REC_DATA_T remoteRequest(UNSIGNED32 canId, CO_SERVICE_T service) {
    CO_REC_DATA_T rec{};
    rec.msg.canCob.canId = canId;
    rec.msg.canCob.rtr = CO_TRUE;
    rec.msg.len = 0;
    rec.service = service;
    rec.spec = 0;
    return rec;
}

// The driver drops remote frames, so the device offers no node guarding:
// a remote request that reached the stack all the same is answered by nobody.
TEST_F(ErrCtrlTest, RemoteRequestGetsNoGuardingAnswer) {
    errCtrlEvents.clear();
    ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlCallback), RET_OK);
    for (const UNSIGNED32 id : {0x720u, 0x721u}) {
        CO_CAN_COB_T cob{};
        cob.canId = id;
        cob.rtr = CO_TRUE;
        EXPECT_EQ(icoCobCheck(&cob), nullptr) << std::hex << id << ": no COB takes it";
        CO_REC_DATA_T rec = remoteRequest(id, CO_SERVICE_NMT);
        rec.msg.len = 1;  // a remote frame with DLC 1, byte 0 as it happens to be
        icoNmtErrorCtrlHandler(&rec);
    }
    runPasses();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(errCtrlEvents.empty());
}

TEST_F(ErrCtrlTest, RemoteFrameFromTheBusIsDroppedByTheDriver) {
    inject("720#R");
    EXPECT_TRUE(sent().empty());
}

// A boot-up on the device's own identifier comes from another node with
// the same node-ID: reported as that, never as a boot-up of node 32.
TEST_F(ErrCtrlTest, BootUpOnTheOwnIdentifierIsADuplicateNodeId) {
    errCtrlEvents.clear();
    ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlCallback), RET_OK);
    inject("720#00");
    ASSERT_EQ(errCtrlEvents.size(), 1u);
    EXPECT_EQ(errCtrlEvents[0].node, 32);
    EXPECT_EQ(errCtrlEvents[0].state, CO_ERRCTRL_DUPLICATE_NODE_ID);
    inject("720#7F");  // heartbeats are not watched
    inject("720#0000");
    EXPECT_EQ(errCtrlEvents.size(), 1u);
    EXPECT_TRUE(sent().empty());
}

// Error behaviour 0x1029:1, NMT command before the bus-off, state after it.
class BusOff : public StackTest, public ::testing::WithParamInterface<std::tuple<uint8_t, uint8_t, CO_NMT_STATE_T>> {};

TEST_P(BusOff, AppliesTheErrorBehaviourOnlyInOperational) {
    const auto [behaviour, command, expected] = GetParam();
    ASSERT_EQ(sdoWrite(0x1029, 1, behaviour, 1), ABORT_NONE);
    EXPECT_EQ(readU32(0x1029, 1), behaviour);
    nmt(command);
    fakeDrvInjectError(0x40);
    runPasses();
    EXPECT_EQ(coNmtGetState(), expected);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, BusOff,
                         ::testing::Values(std::make_tuple(uint8_t{0}, uint8_t{0x01}, CO_NMT_STATE_PREOP),
                                           std::make_tuple(uint8_t{1}, uint8_t{0x01}, CO_NMT_STATE_OPERATIONAL),
                                           std::make_tuple(uint8_t{2}, uint8_t{0x01}, CO_NMT_STATE_STOPPED),
                                           std::make_tuple(uint8_t{7}, uint8_t{0x01}, CO_NMT_STATE_OPERATIONAL),
                                           std::make_tuple(uint8_t{2}, uint8_t{0x80}, CO_NMT_STATE_PREOP),
                                           std::make_tuple(uint8_t{0}, uint8_t{0x02}, CO_NMT_STATE_STOPPED),
                                           std::make_tuple(uint8_t{2}, uint8_t{0x02}, CO_NMT_STATE_STOPPED)),
                         [](const auto &p) {
                             return "Behaviour" + std::to_string(std::get<0>(p.param)) + "AfterNmt" +
                                    case_names::hex(std::get<1>(p.param), 2);
                         });

TEST_F(ErrCtrlTest, BusOffToPreOperationalShowsInTheHeartbeat) {
    ASSERT_EQ(sdoWrite(0x1029, 1, 0, 1), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1017, 0, 1000, 2), ABORT_NONE);
    start();
    fakeDrvInjectError(0x40);
    runPasses();
    fakeDrvClearSent();
    runTicks(200);  // one heartbeat period, also one TPDO event period
    EXPECT_EQ(sent("720"), (std::vector<std::string>{"720#7F"}));
    EXPECT_TRUE(sent("1A0").empty());  // PDOs stopped with the state change
}

}  // namespace
