// SPDX-License-Identifier: Apache-2.0
// The I/O module's error chain on the whole stack with the module's
// dictionary, over the fake CAN driver and a fake line backend, time by
// ticks: heartbeat loss (0x1016) and recovery, receive PDO deadlines (also
// before the first PDO), a PDO shorter than its mapping, bus-off, a refused
// output write, life guarding and the program's end; each with its EMCY in
// order, the error register through each event, 0x1003 newest first, the
// error behaviour of 0x1029 and the outputs' error values (0x6206, 0x6207,
// 0x6202 applied), held until a new value comes in OPERATIONAL after the
// error has gone. Node-ID 32: EMCY on 0x0A0, RPDO 1 on 0x220 mapping
// 0x6200:1 and 0x6200:2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "co_commtask.h"
#include "co_nmt.h"
#include "fake_lines.h"
#include "io_app.h"
#include "io_dio.h"
#include "stack_harness.h"

namespace {

// Group 1's error state: the low nibble goes to 0x05 XOR polarity 0x01.
constexpr uint8_t ERROR_MODE = 0x0F;
constexpr uint8_t ERROR_VALUE = 0x05;
constexpr uint8_t POLARITY = 0x01;
constexpr uint8_t ERROR_LEVELS = (ERROR_VALUE ^ POLARITY) & ERROR_MODE;  // 0x04

class IoErrors : public StackTest {
  protected:
    void SetUp() override {
        fakeLinesReset();
        ASSERT_NO_FATAL_FAILURE(StackTest::SetUp());
        ASSERT_TRUE(io_app_register());
        char err[8];
        ASSERT_TRUE(fake_lines.open(nullptr, io_app_input_changed, err, sizeof err));
        io_dio_start(&fake_lines);
        writeU8(0x6206, 1, ERROR_MODE);
        writeU8(0x6207, 1, ERROR_VALUE);
        writeU8(0x6202, 1, POLARITY);
        writeU8(0x1029, 1, 1);  // no change, unless a test says otherwise
    }
    static uint8_t readU8(uint16_t index, uint8_t sub) { return static_cast<uint8_t>(readU32(index, sub)); }
    static void writeU8(uint16_t index, uint8_t sub, uint8_t value) {
        ASSERT_EQ(sdoWrite(index, sub, value, 1), ABORT_NONE) << std::hex << index << ":" << unsigned(sub);
    }
    static void watch(uint8_t sub, uint8_t node, uint16_t ms) {
        ASSERT_EQ(sdoWrite(0x1016, sub, (uint32_t{node} << 16u) | ms, 4), ABORT_NONE);
    }
    // OPERATIONAL with group 1 at 0xFF (lines 0xFE after the polarity), the
    // frames up to here dropped.
    static void operationalWithOutputs() {
        start();
        runPasses();
        inject("220#FF00");
        fakeDrvClearSent();
    }
    // An EMCY frame: code, register, instance byte.
    static std::string emcy(uint16_t code, uint8_t reg, uint8_t instance) {
        return "0A0#" + case_names::hex(code & 0xFFu, 2) + case_names::hex(code >> 8u, 2) + case_names::hex(reg, 2) +
               case_names::hex(instance, 2) + "00000000";
    }
    static Frames emcys() { return takeSent("0A0"); }
};

// A watched node's heartbeat stops: EMCY 0x8130 with the communication bit,
// the error values at once; a value while lost leaves the held lines; its
// next heartbeat: EMCY 0x0000 with the register as it then is, the lines
// still held until the next RPDO.
TEST_F(IoErrors, HeartbeatLossAndRecovery) {
    watch(1, 3, 100);
    operationalWithOutputs();
    EXPECT_EQ(fakeLinesOutput(0), 0xFEu);
    inject("703#05");
    runMs(200);
    EXPECT_EQ(emcys(), Frames{emcy(0x8130, 0x11, 3)});
    EXPECT_EQ(readU8(0x1001, 0), 0x11u);
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0xF0u | ERROR_LEVELS));
    inject("220#8000");  // the held lines stay, the others follow
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x80u | ERROR_LEVELS));
    inject("703#05");
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 3)});
    EXPECT_EQ(readU8(0x1001, 0), 0x00u);
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x80u | ERROR_LEVELS));  // no new value yet
    inject("220#3000");
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x30u ^ POLARITY));
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
}

// Two watched nodes lost, one recovers: its EMCY 0x0000 still carries the
// communication bit of the other; the second's recovery clears it. 0x1003
// has them newest first (code, instance byte in bits 24..31).
TEST_F(IoErrors, TwoWatchedNodesOneRecovers) {
    watch(1, 3, 100);
    watch(2, 4, 150);
    operationalWithOutputs();
    inject("703#05");
    inject("704#05");
    runMs(120);
    EXPECT_EQ(emcys(), Frames{emcy(0x8130, 0x11, 3)});
    runMs(60);
    EXPECT_EQ(emcys(), Frames{emcy(0x8130, 0x11, 4)});
    inject("703#05");
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x11, 3)});
    EXPECT_EQ(readU8(0x1001, 0), 0x11u);
    inject("220#1100");  // node 4 still lost: held
    EXPECT_EQ(fakeLinesOutput(0) & ERROR_MODE, ERROR_LEVELS);
    inject("704#05");
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 4)});
    EXPECT_EQ(readU8(0x1001, 0), 0x00u);
    inject("220#1100");
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x11u ^ POLARITY));
    EXPECT_EQ(readU8(0x1003, 0), 4u);
    EXPECT_EQ(readU32(0x1003, 1), 0x04000000u);
    EXPECT_EQ(readU32(0x1003, 2), 0x03000000u);
    EXPECT_EQ(readU32(0x1003, 3), 0x04008130u);
    EXPECT_EQ(readU32(0x1003, 4), 0x03008130u);
}

// 0x1003: 8 entries kept, the oldest dropped; sub 0 takes only 0.
TEST_F(IoErrors, ErrorHistoryKeepsTheEightNewest) {
    watch(1, 3, 50);
    operationalWithOutputs();
    inject("703#05");
    for (int i = 0; i < 5; i++) {  // 10 emergencies
        runMs(100);
        inject("703#05");
    }
    EXPECT_EQ(emcys().size(), 10u);
    EXPECT_EQ(readU8(0x1003, 0), 8u);
    for (uint8_t sub = 1; sub <= 8; sub++) {
        EXPECT_EQ(readU32(0x1003, sub), (sub % 2u == 1u) ? 0x03000000u : 0x03008130u) << unsigned(sub);
    }
    uint32_t v = 0;
    EXPECT_EQ(sdoRead(0x1003, 9, &v), ABORT_NO_SUBINDEX);
    EXPECT_EQ(sdoWrite(0x1003, 0, 1, 1), ABORT_INVALID_VALUE);
    EXPECT_EQ(readU8(0x1003, 0), 8u);
    EXPECT_EQ(sdoWrite(0x1003, 0, 0, 1), ABORT_NONE);
    EXPECT_EQ(readU8(0x1003, 0), 0u);
}

// 0x1029:1 on a heartbeat loss, each value.
struct BehaviourCase {
    const char *name;
    uint8_t value;
    CO_NMT_STATE_T state;
};
const BehaviourCase behaviourCases[] = {
    {"PreOperational", 0, CO_NMT_STATE_PREOP},
    {"NoChange", 1, CO_NMT_STATE_OPERATIONAL},
    {"Stopped", 2, CO_NMT_STATE_STOPPED},
    {"UndefinedIsNoChange", 7, CO_NMT_STATE_OPERATIONAL},
};
void PrintTo(const BehaviourCase &c, std::ostream *os) { *os << c.name; }
class IoErrorBehaviour : public IoErrors, public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(IoErrorBehaviour, HeartbeatLossAppliesIt) {
    const BehaviourCase &c = GetParam();
    writeU8(0x1029, 1, c.value);
    watch(1, 3, 100);
    operationalWithOutputs();
    inject("703#05");
    runMs(200);
    EXPECT_EQ(emcys(), Frames{emcy(0x8130, 0x11, 3)});  // sent before the state changes
    EXPECT_EQ(coNmtGetState(), c.state);
    EXPECT_EQ(fakeLinesOutput(0) & ERROR_MODE, ERROR_LEVELS);
}

INSTANTIATE_TEST_SUITE_P(Table, IoErrorBehaviour, ::testing::ValuesIn(behaviourCases), case_names::ByName{});

// The deadline of RPDO 1 (0x1400:5) counts from OPERATIONAL on, before its
// first frame too, and again after each frame.
struct DeadlineCase {
    const char *name;
    bool frameFirst;
};
const DeadlineCase deadlineCases[] = {{"BeforeTheFirstRpdo", false}, {"AfterAnRpdo", true}};
void PrintTo(const DeadlineCase &c, std::ostream *os) { *os << c.name; }
class IoRpdoDeadline : public IoErrors, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(IoRpdoDeadline, PassedIsAnErrorUntilThePdoComes) {
    ASSERT_EQ(sdoWrite(0x1400, 5, 100, 2), ABORT_NONE);
    start();
    runPasses();
    if (GetParam().frameFirst) {
        inject("220#FF00");
    }
    fakeDrvClearSent();
    runMs(80);
    EXPECT_EQ(emcys(), Frames{});
    runMs(40);
    EXPECT_EQ(emcys(), Frames{emcy(0x8250, 0x11, 1)});
    EXPECT_EQ(fakeLinesOutput(0) & ERROR_MODE, ERROR_LEVELS);
    inject("220#3000");  // the error goes with it, and the value applies
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 1)});
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x30u ^ POLARITY));
    EXPECT_EQ(readU8(0x1001, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, IoRpdoDeadline, ::testing::ValuesIn(deadlineCases), case_names::ByName{});

// An RPDO shorter than its mapping: the stack's EMCY 0x8210 carries the
// communication bit; the next full one ends it.
TEST_F(IoErrors, ShortRpdo) {
    operationalWithOutputs();
    inject("220#05");
    EXPECT_EQ(emcys(), Frames{emcy(0x8210, 0x11, 1)});
    EXPECT_EQ(readU8(0x1001, 0), 0x11u);
    EXPECT_EQ(fakeLinesOutput(0), 0xFEu);  // not a communication error
    inject("220#0500");
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 1)});
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x05u ^ POLARITY));
}

// Bus-off: the error values and 0x1029:1 at once, EMCY 0x8140 once the bus
// is on again, then 0x0000.
TEST_F(IoErrors, BusOffSendsItsEmcyWhenRecovered) {
    writeU8(0x1029, 1, 0);
    operationalWithOutputs();
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    runPasses();
    EXPECT_EQ(fakeLinesOutput(0) & ERROR_MODE, ERROR_LEVELS);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_EQ(readU8(0x1001, 0), 0x11u);  // the generic bit before any EMCY
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    runPasses();
    EXPECT_EQ(emcys(), (Frames{emcy(0x8140, 0x11, 0), emcy(0x0000, 0x00, 0)}));
    EXPECT_EQ(readU8(0x1001, 0), 0u);
}

// Frames lost in the receive queue: EMCY 0x8110 with the communication
// bit, no error values; it goes when a second has passed without a loss.
TEST_F(IoErrors, ReceivedFramesLost) {
    operationalWithOutputs();
    coCommStateEvent(CO_COMM_STATE_EVENT_CAN_OVERRUN);
    runPasses();
    EXPECT_EQ(emcys(), Frames{emcy(0x8110, 0x11, 0)});
    EXPECT_EQ(fakeLinesOutput(0), 0xFEu);
    runMs(600);
    coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY);
    coCommStateEvent(CO_COMM_STATE_EVENT_CAN_OVERRUN);  // another loss: no second EMCY, the second starts again
    runPasses();
    runMs(900);
    EXPECT_EQ(emcys(), Frames{});
    EXPECT_EQ(readU8(0x1001, 0), 0x11u);
    runMs(200);
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 0)});
    EXPECT_EQ(readU8(0x1001, 0), 0u);
}

// A reset communication ends the receive PDOs' errors.
TEST_F(IoErrors, ResetCommunicationEndsTheRpdoErrors) {
    ASSERT_EQ(sdoWrite(0x1400, 5, 100, 2), ABORT_NONE);
    operationalWithOutputs();
    runMs(150);
    EXPECT_EQ(emcys(), Frames{emcy(0x8250, 0x11, 1)});
    resetComm();
    runPasses();
    EXPECT_EQ(readU8(0x1001, 0), 0u);
    EXPECT_FALSE(io_dio_error_held());
}

// An output write the kernel refused: EMCY 0x2300, 0x1029:2 applied; the
// error values only where the behaviour left OPERATIONAL (it is no
// communication error itself); the next good write of the group ends it.
struct OutputErrorCase {
    const char *name;
    uint8_t behaviour;
    CO_NMT_STATE_T state;
    bool held;
};
const OutputErrorCase outputErrorCases[] = {
    {"DefaultNoChange", 1, CO_NMT_STATE_OPERATIONAL, false},
    {"PreOperational", 0, CO_NMT_STATE_PREOP, true},
    {"Stopped", 2, CO_NMT_STATE_STOPPED, true},
};
void PrintTo(const OutputErrorCase &c, std::ostream *os) { *os << c.name; }
class IoOutputError : public IoErrors, public ::testing::WithParamInterface<OutputErrorCase> {};

TEST_P(IoOutputError, RefusedWrite) {
    const OutputErrorCase &c = GetParam();
    EXPECT_EQ(readU8(0x1029, 2), 1u);  // the default
    writeU8(0x1029, 2, c.behaviour);
    operationalWithOutputs();
    fakeLinesFailNextWrite();
    inject("220#0F00");
    EXPECT_EQ(emcys(), Frames{emcy(0x2300, 0x01, 1)});
    UNSIGNED8 reg = 0xFFu;  // read past the SDO server, which is silent while STOPPED
    EXPECT_EQ(coOdGetObj_u8(0x1001, 0, &reg), RET_OK);
    EXPECT_EQ(reg, 0x01u);  // the generic bit alone stands
    EXPECT_EQ(coNmtGetState(), c.state);
    EXPECT_EQ(io_dio_error_held(), c.held);
    if (c.held) {
        EXPECT_EQ(fakeLinesOutput(0) & ERROR_MODE, ERROR_LEVELS);
        start();
        runPasses();
    }
    inject("220#0E00");
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x0Eu ^ POLARITY));
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 1)});
    EXPECT_EQ(readU8(0x1001, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, IoOutputError, ::testing::ValuesIn(outputErrorCases), case_names::ByName{});

// An output error (generic bit alone) under a communication error: the
// register shows both, then the generic bit alone once the node is back,
// then nothing once the output takes a value.
TEST_F(IoErrors, OutputErrorOutlastsACommunicationError) {
    watch(1, 3, 100);
    operationalWithOutputs();
    inject("703#05");
    fakeLinesFailNextWrite();
    inject("220#0F00");
    EXPECT_EQ(emcys(), Frames{emcy(0x2300, 0x01, 1)});
    runMs(200);
    EXPECT_EQ(emcys(), Frames{emcy(0x8130, 0x11, 3)});
    EXPECT_EQ(readU8(0x1001, 0), 0x11u);
    inject("703#05");
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x01, 3)});
    EXPECT_EQ(readU8(0x1001, 0), 0x01u);
    inject("220#0E00");
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 1)});
    EXPECT_EQ(readU8(0x1001, 0), 0u);
}

// An NMT stop out of OPERATIONAL drives the error values (no EMCY); after
// the start a new value is taken.
TEST_F(IoErrors, StopDrivesTheErrorValues) {
    operationalWithOutputs();
    stop();
    runPasses();
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0xF0u | ERROR_LEVELS));
    EXPECT_EQ(emcys(), Frames{});
    start();
    runPasses();
    EXPECT_EQ(fakeLinesOutput(0) & ERROR_MODE, ERROR_LEVELS);
    inject("220#0200");
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0x02u ^ POLARITY));
}

// The life guarding time-out's entry: EMCY 0x8130, 0x1029:1, error values;
// its end EMCY 0x0000.
TEST_F(IoErrors, LifeGuardingTimeOut) {
    writeU8(0x1029, 1, 0);
    operationalWithOutputs();
    io_app_life_guarding(true);
    runPasses();
    EXPECT_EQ(emcys(), Frames{emcy(0x8130, 0x11, 0)});
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_EQ(fakeLinesOutput(0) & ERROR_MODE, ERROR_LEVELS);
    io_app_life_guarding(false);
    runPasses();
    EXPECT_EQ(emcys(), Frames{emcy(0x0000, 0x00, 0)});
    EXPECT_EQ(readU8(0x1001, 0), 0u);
}

// The program's end: the error values, also lines never driven before.
TEST_F(IoErrors, StoppingDrivesTheErrorValues) {
    operationalWithOutputs();
    writeU8(0x6206, 2, 0x80);
    writeU8(0x6207, 2, 0x80);
    io_app_stopping();
    EXPECT_EQ(fakeLinesOutput(0), static_cast<uint8_t>(0xF0u | ERROR_LEVELS));
    EXPECT_EQ(fakeLinesOutput(1), 0x80u);
}

}  // namespace
