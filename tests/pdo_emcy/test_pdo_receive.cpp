// SPDX-License-Identifier: Apache-2.0
// Receive PDO 1 over the whole stack: reception in OPERATIONAL, the length
// check with its emergency, indications, the receive deadline timer, the
// checks and changes of 0x1400, defaults after reset.
#include <tuple>

#include "case_names.h"
#include "stack_harness.h"

namespace {

// Feeds frames for receive PDO 1 into the running stack and observes three things: the outputs
// 0x6200:1 to 0x6200:3, the frames the node sends, and the indications recorded by two callbacks.
// The callbacks are plain functions, so their records are file-wide and the base fixture empties
// them before each test. The deadline tests build on a fixture that sets a 100 ms event time and
// starts the node. Tests that change the identifier, type or inhibit time in 0x1400 first make the
// PDO invalid, because those writes are refused while it is valid.
std::vector<UNSIGNED16> pdoInds;
std::vector<UNSIGNED16> deadlineInds;
// Recording the PDO number for each call lets one comparison check both how often and for which
// PDO the stack indicated.
void pdoCallback(UNSIGNED16 pdoNr) { pdoInds.push_back(pdoNr); }
void deadlineCallback(UNSIGNED16 pdoNr) { deadlineInds.push_back(pdoNr); }

class RpdoTest : public StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        // The records outlive a test, so without clearing them indications from an earlier test
        // would be counted here.
        pdoInds.clear();
        deadlineInds.clear();
        ASSERT_EQ(coEventRegister_PDO(pdoCallback), RET_OK);
        ASSERT_EQ(coEventRegister_PDO_REC_EVENT(deadlineCallback), RET_OK);
    }
    static std::vector<UNSIGNED8> outputs() {
        std::vector<UNSIGNED8> out;
        for (UNSIGNED8 sub = 1; sub <= 3; sub++) {
            // No test expects 0xEE in an output, so a read that left v untouched cannot pass for
            // an output of 0.
            UNSIGNED8 v = 0xEE;
            EXPECT_EQ(coOdGetObj_u8(0x6200, sub, &v), RET_OK);
            out.push_back(v);
        }
        return out;
    }
};

using Bytes = std::vector<UNSIGNED8>;

TEST_F(RpdoTest, DefaultParametersReadBack) {
    // Sub-index 0 gives the highest sub-index, not the number of readable ones: sub-index 4 is
    // inside the range but answers a read with ABORT_NO_DATA.
    EXPECT_EQ(readU32(0x1400, 0), 5u);
    EXPECT_EQ(readU32(0x1400, 1), 0x220u);
    EXPECT_EQ(readU32(0x1400, 2), 254u);
    EXPECT_EQ(readU32(0x1400, 3), 0u);
    EXPECT_EQ(readU32(0x1400, 5), 0u);
    uint32_t v;
    EXPECT_EQ(sdoRead(0x1400, 4, &v), ABORT_NO_DATA);
}

TEST_F(RpdoTest, FrameInOperationalSetsTheOutputs) {
    start();
    // Drops whatever was sent during the start, so that the empty list below proves that the
    // reception itself sent nothing.
    fakeDrvClearSent();
    inject("220#112233");
    EXPECT_EQ(outputs(), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(pdoInds, (std::vector<UNSIGNED16>{1}));
    EXPECT_TRUE(sent().empty());
    inject("220#010001");
    EXPECT_EQ(outputs(), (Bytes{0x01, 0x00, 0x01}));
    inject("220#010001");  // indicated again although nothing changed
    EXPECT_EQ(pdoInds, (std::vector<UNSIGNED16>{1, 1, 1}));
}

TEST_F(RpdoTest, LongerFrameIsAccepted) {
    start();
    fakeDrvClearSent();
    // Eight bytes for a mapping of three: the first three are used, the five FF bytes are ignored,
    // and no emergency is raised.
    inject("220#112233FFFFFFFFFF");
    EXPECT_EQ(outputs(), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(pdoInds.size(), 1u);
    EXPECT_TRUE(sent().empty());
}

// Frames too short for the 3 mapped bytes.
class RpdoShortFrame : public RpdoTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(RpdoShortFrame, RaisesEmergencyAndChangesNothing) {
    start();
    // A good frame first gives the outputs values other than 0. Otherwise a short frame that
    // cleared them could not be told from one that left them alone.
    inject("220#445566");
    pdoInds.clear();
    fakeDrvClearSent();
    inject(GetParam());
    // The emergency identifier is 0x80 + node-ID 0x20 = 0x0A0. Bytes 10 82 are error code 0x8210,
    // low byte first, and the next byte is the error register.
    EXPECT_EQ(sent(), (std::vector<std::string>{"0A0#1082010100000000"}));
    EXPECT_EQ(outputs(), (Bytes{0x44, 0x55, 0x66}));
    EXPECT_TRUE(pdoInds.empty());
    // The error history keeps the same code in its low 16 bits and 0x01 in the top byte, together
    // 0x01008210.
    EXPECT_EQ(readU32(0x1003, 1), 0x00008210u | (1u << 24));
}

INSTANTIATE_TEST_SUITE_P(Frames, RpdoShortFrame, ::testing::Values("220#1122", "220#11", "220#"));

// NMT command after which frames are ignored.
class RpdoNotOperational : public RpdoTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(RpdoNotOperational, FramesAreIgnoredWithoutTrace) {
    // For 0x80 no command is sent, since the node is already in PRE-OPERATIONAL after boot-up. For
    // 0x02 it is started first, so the test covers leaving OPERATIONAL.
    if (GetParam() != 0x80) {
        start();
        nmt(GetParam());
    }
    fakeDrvClearSent();
    inject("220#112233");
    // The short frame shows that the length check is skipped as well: in OPERATIONAL it would
    // raise the emergency.
    inject("220#11");
    EXPECT_EQ(outputs(), (Bytes{0, 0, 0}));
    EXPECT_TRUE(pdoInds.empty());
    EXPECT_TRUE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, RpdoNotOperational, ::testing::Values(uint8_t{0x80}, uint8_t{0x02}),
                         case_names::ByNmtCommand{});

class RpdoDeadline : public RpdoTest {
  protected:
    void SetUp() override {
        RpdoTest::SetUp();
        // At 5 ms per tick, 100 ms is 20 ticks. The event time may be written while the PDO is
        // valid, so no invalidation is needed.
        ASSERT_EQ(sdoWrite(0x1400, 5, 100, 2), ABORT_NONE);  // 20 ticks
        start();
    }
};

TEST_F(RpdoDeadline, IndicatesOncePerSilence) {
    runTicks(100);
    EXPECT_TRUE(deadlineInds.empty());  // idle until the first frame
    inject("220#010203");
    runTicks(19);
    EXPECT_TRUE(deadlineInds.empty());
    runTicks(1);
    EXPECT_EQ(deadlineInds, (std::vector<UNSIGNED16>{1}));
    // The timer runs once per frame. Five more periods of silence add no indication until another
    // frame arms it again.
    runTicks(100);
    EXPECT_EQ(deadlineInds.size(), 1u);
    inject("220#010203");
    runTicks(20);
    EXPECT_EQ(deadlineInds.size(), 2u);
}

TEST_F(RpdoDeadline, EachFrameRestartsIt) {
    // Five rounds of 15 ticks are 75 ticks, far beyond the 20 of the deadline, yet it never
    // expires because each frame starts it again. After the last frame 15 + 4 = 19 ticks are still
    // quiet and the 20th indicates.
    for (int i = 0; i < 5; i++) {
        inject("220#010203");
        runTicks(15);
    }
    EXPECT_TRUE(deadlineInds.empty());
    runTicks(4);
    EXPECT_TRUE(deadlineInds.empty());
    runTicks(1);
    EXPECT_EQ(deadlineInds.size(), 1u);
}

TEST_F(RpdoDeadline, ShortFrameDoesNotRestartIt) {
    inject("220#010203");
    runTicks(15);
    // The rejected frame arrives at tick 15. The deadline still falls due at 15 + 5 = 20, counted
    // from the good frame; a restart would have moved it to tick 35.
    inject("220#01");
    runTicks(5);
    EXPECT_EQ(deadlineInds.size(), 1u);
}

TEST_F(RpdoDeadline, RunsOnAfterLeavingOperational) {
    inject("220#010203");
    // Frames are no longer processed after this, but the timer already running is not cancelled
    // and expires on time.
    preop();
    runTicks(20);
    EXPECT_EQ(deadlineInds.size(), 1u);
}

TEST_F(RpdoDeadline, WritingTheTimeStopsItUntilTheNextFrame) {
    inject("220#010203");
    runTicks(5);
    // The running timer had 15 ticks left. The write cancels it and does not start one with the
    // new time, so 100 ticks pass without an indication.
    ASSERT_EQ(sdoWrite(0x1400, 5, 200, 2), ABORT_NONE);  // 40 ticks from the next frame
    runTicks(100);
    EXPECT_TRUE(deadlineInds.empty());
    inject("220#010203");
    runTicks(39);
    EXPECT_TRUE(deadlineInds.empty());
    runTicks(1);
    EXPECT_EQ(deadlineInds.size(), 1u);
}

TEST_F(RpdoDeadline, ZeroEndsTheSupervision) {
    inject("220#010203");
    runTicks(5);
    ASSERT_EQ(sdoWrite(0x1400, 5, 0, 2), ABORT_NONE);
    // With a time of 0 a frame is still received but no longer starts a timer.
    inject("220#010203");
    runTicks(100);
    EXPECT_TRUE(deadlineInds.empty());
}

TEST_F(RpdoDeadline, WritingTheCobIdStopsIt) {
    inject("220#010203");
    runTicks(5);
    // This writes sub-index 1, which cancels the timer with 15 ticks left, so a PDO that was
    // switched off does not report a missed deadline.
    invalidateRpdo();
    runTicks(100);
    EXPECT_TRUE(deadlineInds.empty());
}

TEST_F(RpdoTest, InvalidPdoReceivesNothingAndNewIdentifierWorks) {
    start();
    invalidateRpdo();
    inject("220#112233");
    EXPECT_EQ(outputs(), (Bytes{0, 0, 0}));
    // The identifier can only change while the PDO is invalid. A value with bit 31 clear makes it
    // valid again in the same write, even in OPERATIONAL, and from then on 220 is ignored.
    ASSERT_EQ(sdoWrite(0x1400, 1, 0x221u, 4), ABORT_NONE);
    inject("220#112233");
    EXPECT_EQ(outputs(), (Bytes{0, 0, 0}));
    inject("221#112233");
    EXPECT_EQ(outputs(), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(readU32(0x1400, 1), 0x221u);
}

TEST_F(RpdoTest, Type255IsAppliedAndIndicated) {
    invalidateRpdo();
    ASSERT_EQ(sdoWrite(0x1400, 2, 255, 1), ABORT_NONE);
    // The type can only be written while the PDO is invalid, so it has to be made valid again
    // before a frame can arrive.
    validateRpdo();
    start();
    inject("220#0A0B0C");
    EXPECT_EQ(outputs(), (Bytes{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(pdoInds.size(), 1u);
}

class Rpdo1400Write : public RpdoTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Rpdo1400Write, IsChecked) {
    if (GetParam().invalidFirst) invalidateRpdo();
    expectParamWrite(0x1400, GetParam());
}

// While the PDO is valid, 0x221 is refused but 0x80000221 is accepted: bit 31 makes the PDO
// invalid, and the identifier may change along with it. Rewriting the current COB-ID is no change
// and passes. The event time is the one parameter here that can be changed while the PDO is valid.
INSTANTIATE_TEST_SUITE_P(Cases, Rpdo1400Write,
                         ::testing::Values(WriteCase{"SameCobIdAgain", false, 1, 0x220u, 4, ABORT_NONE},
                                           WriteCase{"OtherCobIdWhileValid", false, 1, 0x221u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"Invalid", false, 1, 0x80000221u, 4, ABORT_NONE},
                                           WriteCase{"HeartbeatRange", true, 1, 0x720u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"NmtIdentifier", true, 1, 0x000u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"ExceptionIdentifier", true, 1, 0x181u, 4, ABORT_NONE},
                                           WriteCase{"ExtendedAccepted", true, 1, 0x20000220u, 4, ABORT_NONE},
                                           WriteCase{"TypeWhileValid", false, 2, 255, 1, ABORT_INVALID_VALUE},
                                           WriteCase{"Type253", true, 2, 253, 1, ABORT_INVALID_VALUE},
                                           WriteCase{"Type1", true, 2, 1, 1, ABORT_INVALID_VALUE},
                                           WriteCase{"Type255", true, 2, 255, 1, ABORT_NONE},
                                           WriteCase{"Type254", true, 2, 254, 1, ABORT_NONE},
                                           WriteCase{"InhibitWhileValid", false, 3, 10, 2, ABORT_INVALID_VALUE},
                                           WriteCase{"InhibitWhileInvalid", true, 3, 10, 2, ABORT_NONE},
                                           WriteCase{"EventTimeWhileValid", false, 5, 100, 2, ABORT_NONE}),
                         writeCaseName);

TEST_F(RpdoTest, ReservedSubIndexIsRefused) {
    // The same write gives two abort codes because validity is checked before the sub-index: a
    // valid PDO refuses the value, an invalid one reports that the sub-index does not exist.
    EXPECT_EQ(sdoWrite(0x1400, 4, 0, 1), ABORT_INVALID_VALUE);
    invalidateRpdo();
    EXPECT_EQ(sdoWrite(0x1400, 4, 0, 1), ABORT_NO_SUBINDEX);
}

TEST_F(RpdoTest, ResetCommunicationRestoresTheDefaults) {
    invalidateRpdo();
    ASSERT_EQ(sdoWrite(0x1400, 2, 255, 1), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1400, 3, 7, 2), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1400, 5, 100, 2), ABORT_NONE);
    // The COB-ID comes last because it makes the PDO valid again, and after that the type and
    // inhibit time could no longer be written.
    ASSERT_EQ(sdoWrite(0x1400, 1, 0x221u, 4), ABORT_NONE);
    resetComm();
    EXPECT_EQ(readU32(0x1400, 1), 0x220u);
    EXPECT_EQ(readU32(0x1400, 2), 254u);
    EXPECT_EQ(readU32(0x1400, 3), 0u);
    EXPECT_EQ(readU32(0x1400, 5), 0u);
    start();
    inject("221#010203");
    EXPECT_EQ(outputs(), (Bytes{0, 0, 0}));
    inject("220#010203");
    EXPECT_EQ(outputs(), (Bytes{1, 2, 3}));
    // 50 ticks are well beyond the 20 that the old 100 ms would take, so silence here shows that
    // the event time is back to 0.
    runTicks(50);
    EXPECT_TRUE(deadlineInds.empty());
}

TEST_F(RpdoTest, SecondInitIsRefused) { EXPECT_EQ(coPdoReceiveInit(2, 254, 0, 0, nullptr), RET_INVALID_PARAMETER); }

}  // namespace
