// SPDX-License-Identifier: Apache-2.0
// EMCY producer over the whole stack: frame layout, error register, NMT gate,
// error history 0x1003, COB-ID 0x1014, inhibit time 0x1015, stack
// emergencies through the application's callback.
#include <tuple>

#include "case_names.h"
#include "ico_emcy.h"
#include "stack_harness.h"

namespace {

// Requests emergencies from the producer and checks the three places where they show: the frame on
// the bus, the error register 0x1001 and the history 0x1003. Requests come through coEmcyWriteReq
// for the application and icoEmcyWriteReq for the stack, and only the latter consults the
// registered callback. Results are read over SDO where the node still answers, otherwise through
// the local dictionary calls. Frames compare as text, so byte order matters in each expected
// string.
const UNSIGNED8 BYTES_12345[5] = {1, 2, 3, 4, 5};
const UNSIGNED8 ZEROS[5] = {0, 0, 0, 0, 0};

UNSIGNED8 errorRegister() {
    // Seeded with a value no test expects, so a failed read cannot pass for a register content.
    UNSIGNED8 v = 0xEE;
    EXPECT_EQ(coOdGetObj_u8(0x1001, 0, &v), RET_OK);
    return v;
}

using EmcyTest = StackTest;

TEST_F(EmcyTest, FrameAndHistoryOfAnEmergency) {
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_OK);
    // The code goes out low byte first (34 12), then the error register with the generic bit (01),
    // then the five additional bytes.
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"0A0#3412010102030405"}));
    EXPECT_EQ(readU32(0x1003, 0), 1u);
    // The code sits in the low half and the first two additional bytes above it: 0x01 << 24 | 0x02
    // << 16 | 0x1234.
    EXPECT_EQ(readU32(0x1003, 1), 0x01021234u);
    EXPECT_EQ(errorRegister(), 0u);  // the generic bit is only set in the frame
}

TEST_F(EmcyTest, SentInOperational) {
    start();
    // Drops whatever entering OPERATIONAL sent, so that only the emergency is compared.
    fakeDrvClearSent();
    EXPECT_EQ(coEmcyWriteReq(0xFF00, ZEROS), RET_OK);
    EXPECT_EQ(takeSent("0A0"), (std::vector<std::string>{"0A0#00FF010000000000"}));
}

// Error register before, error code, byte 2 of the frame, register after.
class ErrorRegister : public StackTest,
                      public ::testing::WithParamInterface<std::tuple<uint8_t, uint16_t, uint8_t, uint8_t>> {};

// The generic bit 0 stays in the register only while another bit is set: 0x04 becomes 0x05, but
// 0x00 remains 0x00 although the frame of code 0x1234 shows 0x01. Codes with a zero high byte do
// not add the bit by themselves, so 0x0010 on an empty register sends 0x00, while on 0x04 it still
// sends 0x05.
TEST_P(ErrorRegister, GenericBitFollowsTheOtherBits) {
    const auto [before, code, frameByte, after] = GetParam();
    ASSERT_EQ(coOdPutObj_u8(0x1001, 0, before), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(code, ZEROS), RET_OK);
    const auto frames = takeSent("0A0");
    ASSERT_EQ(frames.size(), 1u);
    // Register 0x04 with code 0x1234 expects "0A0#3412050000000000".
    char expected[32];
    (void)std::snprintf(expected, sizeof expected, "0A0#%02X%02X%02X0000000000", code & 0xFF, code >> 8, frameByte);
    EXPECT_EQ(frames[0], expected);
    EXPECT_EQ(errorRegister(), after);
    EXPECT_EQ(readU32(0x1001, 0), after);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ErrorRegister,
    ::testing::Values(std::make_tuple(uint8_t{0x00}, uint16_t{0x1234}, uint8_t{0x01}, uint8_t{0x00}),
                      std::make_tuple(uint8_t{0x01}, uint16_t{0x0000}, uint8_t{0x00}, uint8_t{0x00}),
                      std::make_tuple(uint8_t{0x04}, uint16_t{0x1234}, uint8_t{0x05}, uint8_t{0x05}),
                      std::make_tuple(uint8_t{0x04}, uint16_t{0x0010}, uint8_t{0x05}, uint8_t{0x05}),
                      std::make_tuple(uint8_t{0x00}, uint16_t{0x0010}, uint8_t{0x00}, uint8_t{0x00}),
                      std::make_tuple(uint8_t{0x80}, uint16_t{0x0000}, uint8_t{0x81}, uint8_t{0x81}),
                      std::make_tuple(uint8_t{0x05}, uint16_t{0x8100}, uint8_t{0x05}, uint8_t{0x05})),
    [](const auto &p) {
        // Test names must be unique within the suite; a new row therefore needs a register and
        // code pair not used yet.
        return "Register" + case_names::hex(std::get<0>(p.param), 2) + "Code" +
               case_names::hex(std::get<1>(p.param), 4);
    });

// No other error bit is set, so the reset code clears the generic bit from frame and register. The
// history entry itself is 0, and only the count of 1 tells it from an empty history.
TEST_F(EmcyTest, ErrorResetEntersTheHistoryToo) {
    ASSERT_EQ(coOdPutObj_u8(0x1001, 0, 0x01), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x0000, ZEROS), RET_OK);
    EXPECT_EQ(takeSent("0A0"), (std::vector<std::string>{"0A0#0000000000000000"}));
    EXPECT_EQ(readU32(0x1003, 0), 1u);
    EXPECT_EQ(readU32(0x1003, 1), 0u);
}

TEST_F(EmcyTest, SecondEmergencyReplacesTheOnlyEntry) {
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_OK);
    const UNSIGNED8 other[5] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    EXPECT_EQ(coEmcyWriteReq(0x5678, other), RET_OK);
    EXPECT_EQ(takeSent("0A0"), (std::vector<std::string>{"0A0#3412010102030405", "0A0#785601AABBCCDDEE"}));
    EXPECT_EQ(readU32(0x1003, 0), 1u);
    // Additional bytes AA BB over code 0x5678. Both frames were sent, but only the newer emergency
    // is kept.
    EXPECT_EQ(readU32(0x1003, 1), 0xAABB5678u);
    uint32_t v;
    EXPECT_EQ(sdoRead(0x1003, 2, &v), ABORT_NO_SUBINDEX);  // depth one
}

TEST_F(EmcyTest, StoppedRefusesButKeepsTheRegisterUpToDate) {
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_OK);
    // Set after the first emergency, so the 0x05 expected below can come only from the refused
    // request.
    ASSERT_EQ(coOdPutObj_u8(0x1001, 0, 0x04), RET_OK);
    stop();
    fakeDrvClearSent();
    EXPECT_EQ(coEmcyWriteReq(0x5678, ZEROS), RET_INVALID_NMT_STATE);
    runPasses();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(errorRegister(), 0x05);
    UNSIGNED8 cnt = 0;
    UNSIGNED32 entry = 0;
    EXPECT_EQ(coOdGetObj_u8(0x1003, 0, &cnt), RET_OK);  // no SDO in STOPPED
    EXPECT_EQ(coOdGetObj_u32(0x1003, 1, &entry), RET_OK);
    // The refused 0x5678 must not reach the history, which still holds the entry made before the
    // stop.
    EXPECT_EQ(cnt, 1u);
    EXPECT_EQ(entry, 0x01021234u);
}

TEST_F(EmcyTest, HistoryIsClearedByWritingZero) {
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_OK);
    // A refused write leaves the entry in place, as the next read confirms; only the value 0
    // empties the history.
    EXPECT_EQ(sdoWrite(0x1003, 0, 1, 1), ABORT_INVALID_VALUE);
    EXPECT_EQ(readU32(0x1003, 0), 1u);
    EXPECT_EQ(sdoWrite(0x1003, 0, 0, 1), ABORT_NONE);
    EXPECT_EQ(readU32(0x1003, 0), 0u);
    uint32_t v;
    // Sub-index 1 still exists after clearing, so the abort says there is no data, unlike
    // sub-index 2, which is unknown.
    EXPECT_EQ(sdoRead(0x1003, 1, &v), ABORT_NO_DATA);
    EXPECT_EQ(sdoWrite(0x1003, 1, 0, 4), ABORT_READ_ONLY);
    // the next emergency starts the history again
    EXPECT_EQ(coEmcyWriteReq(0x2000, ZEROS), RET_OK);
    EXPECT_EQ(readU32(0x1003, 0), 1u);
    EXPECT_EQ(readU32(0x1003, 1), 0x2000u);
}

TEST_F(EmcyTest, HistoryCheckAcceptsOnlyClearing) {
    EXPECT_EQ(icoEmcyCheckObjLimitHist(0, 0), RET_OK);
    EXPECT_EQ(icoEmcyCheckObjLimitHist(0, 1), RET_SDO_INVALID_VALUE);
    EXPECT_EQ(icoEmcyCheckObjLimitHist(1, 0), RET_SDO_INVALID_VALUE);
}

TEST_F(EmcyTest, InhibitTimeHoldsTheSecondEmergencyBack) {
    // 1 ms: one tick, and one more for the tick begun when the first went out
    ASSERT_EQ(sdoWrite(0x1015, 0, 10, 2), ABORT_NONE);
    EXPECT_EQ(readU32(0x1015, 0), 10u);
    fakeDrvClearSent();
    EXPECT_EQ(coEmcyWriteReq(0x1000, BYTES_12345), RET_OK);
    const UNSIGNED8 other[5] = {9, 8, 7, 6, 5};
    // Accepted with RET_OK although it has to wait; the return value does not mean that the frame
    // has left.
    EXPECT_EQ(coEmcyWriteReq(0x2000, other), RET_OK);
    runPasses();
    EXPECT_EQ(sent("0A0"), (std::vector<std::string>{"0A0#0010010102030405"}));
    runTicks(1);
    // sent() does not clear the record, so each list repeats the earlier frame and an unchanged
    // list shows that nothing new went out.
    EXPECT_EQ(sent("0A0"), (std::vector<std::string>{"0A0#0010010102030405"}));
    runTicks(1);
    EXPECT_EQ(takeSent("0A0"), (std::vector<std::string>{"0A0#0010010102030405", "0A0#0020010908070605"}));
    EXPECT_EQ(readU32(0x1003, 1), 0x09082000u);
}

// The inhibit time is a minimum from the frame before: the first emergency
// goes out between two ticks, possibly just before the next one, so the
// second may leave only when whole ticks after that one cover the time.
struct InhibitCase {
    const char *name;
    uint16_t inhibit;  // 0x1015, 100 us units
    int secondAt;      // the tick that releases the second emergency
};
// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// bytes.
void PrintTo(const InhibitCase &c, std::ostream *os) { *os << c.name; }

class EmcyInhibit : public StackTest, public ::testing::WithParamInterface<InhibitCase> {};

// The release tick is the inhibit time in 5 ms ticks, rounded up, plus one. For 50 that is 5000
// us, 1 + 1 = 2; for 51 it is 5100 us, 2 + 1 = 3; for 1000 it is 100000 us, 20 + 1 = 21.
TEST_P(EmcyInhibit, SecondEmergencyWaitsTheWholeTime) {
    const InhibitCase &c = GetParam();
    ASSERT_EQ(sdoWrite(0x1015, 0, c.inhibit, 2), ABORT_NONE);
    fakeDrvClearSent();
    EXPECT_EQ(coEmcyWriteReq(0x1000, ZEROS), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x2000, ZEROS), RET_OK);
    runPasses();
    // Takes the first frame out of the record, so the loop below ends on the second one.
    ASSERT_EQ(takeSent("0A0"), (std::vector<std::string>{"0A0#0010010000000000"}));
    int tick = 0;
    // The margin of five ticks ends the loop with a failure if the frame never comes, instead of
    // hanging.
    while (sent("0A0").empty() && tick < c.secondAt + 5) {
        runTicks(1);
        tick++;
    }
    EXPECT_EQ(sent("0A0"), (std::vector<std::string>{"0A0#0020010000000000"}));
    EXPECT_EQ(tick, c.secondAt);
    // The first tick may follow the first frame at once, so only tick - 1 full periods are
    // certain. For 51 that is 2 * 5000 = 10000 us against 5100 us.
    EXPECT_GE((tick - 1) * 5000, c.inhibit * 100) << "the inhibit time ran short";
}

INSTANTIATE_TEST_SUITE_P(Times, EmcyInhibit,
                         ::testing::Values(InhibitCase{"OneHundredMicroseconds", 1, 2},
                                           InhibitCase{"FiveMilliseconds", 50, 2},
                                           InhibitCase{"JustOverOneTick", 51, 3},
                                           InhibitCase{"HundredMilliseconds", 1000, 21}),
                         [](const ::testing::TestParamInfo<InhibitCase> &p) { return std::string(p.param.name); });

TEST_F(EmcyTest, IdenticalWaitingEmergencyIsNotQueuedTwice) {
    ASSERT_EQ(sdoWrite(0x1015, 0, 100, 2), ABORT_NONE);  // 10 ms
    fakeDrvClearSent();
    EXPECT_EQ(coEmcyWriteReq(0x1000, ZEROS), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x2000, ZEROS), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x2000, ZEROS), RET_OK);
    // Ten ticks are 50 ms, several inhibit times, so a duplicate in the queue would have had time
    // to appear.
    runTicks(10);
    EXPECT_EQ(sent("0A0"), (std::vector<std::string>{"0A0#0010010000000000", "0A0#0020010000000000"}));
}

TEST_F(EmcyTest, ResetCommunicationKeepsRegisterAndHistory) {
    ASSERT_EQ(sdoWrite(0x1015, 0, 10, 2), ABORT_NONE);
    ASSERT_EQ(coOdPutObj_u8(0x1001, 0, 0x10), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_OK);
    runTicks(2);  // let the inhibit time of that frame run out
    resetComm();
    // Communication objects fall back to their defaults, while the register (0x10 plus the generic
    // bit) and the history survive.
    EXPECT_EQ(readU32(0x1015, 0), 0u);
    EXPECT_EQ(readU32(0x1014, 0), 0xA0u);
    EXPECT_EQ(errorRegister(), 0x11);
    EXPECT_EQ(readU32(0x1003, 0), 1u);
    EXPECT_EQ(readU32(0x1003, 1), 0x01021234u);
    fakeDrvClearSent();
    EXPECT_EQ(coEmcyWriteReq(0x1000, ZEROS), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x2000, ZEROS), RET_OK);  // no inhibit time any more
    runPasses();
    EXPECT_EQ(sent("0A0").size(), 2u);
}

// SDO cannot change this object, so the tests below set it with coOdPutObj_u32 and call the limit
// check directly.
TEST_F(EmcyTest, CobIdIsReadOnlyOnTheBus) {
    EXPECT_EQ(readU32(0x1014, 0), 0xA0u);
    EXPECT_EQ(sdoWrite(0x1014, 0, 0x800000A0u, 4), ABORT_READ_ONLY);
}

// Present COB-ID (written by the application), new value, result of the check.
class EmcyCobIdCheck : public StackTest, public ::testing::WithParamInterface<std::tuple<uint32_t, uint32_t, RET_T>> {};

TEST_P(EmcyCobIdCheck, ValidIdMustBeMadeInvalidFirst) {
    const auto [present, canId, expected] = GetParam();
    // 0xA0 is already the value after start-up, so only other present values have to be written.
    if (present != 0xA0u) {
        ASSERT_EQ(coOdPutObj_u32(0x1014, 0, present), RET_OK);
    }
    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1014, 0, canId), expected);
}

// Bit 31 marks the COB-ID invalid and bit 29 selects a 29-bit identifier. Neither bit 29 nor bit
// 30 exempts the identifier from the range check: 0x200000A1 passes, 0x20000701 fails because
// 0x701 remains. A new value with bit 31 set passes even with identifier 0.
INSTANTIATE_TEST_SUITE_P(
    Values, EmcyCobIdCheck,
    ::testing::Values(std::make_tuple(0xA0u, 0xA0u, RET_OK),                        // same value again
                      std::make_tuple(0xA0u, 0xA1u, RET_SDO_INVALID_VALUE),         // valid to valid
                      std::make_tuple(0xA0u, 0x800000A1u, RET_OK),                  // made invalid
                      std::make_tuple(0x800000A0u, 0xA1u, RET_OK),                  // invalid to valid
                      std::make_tuple(0x800000A0u, 0x701u, RET_SDO_INVALID_VALUE),  // heartbeat range
                      std::make_tuple(0x800000A0u, 0x050u, RET_SDO_INVALID_VALUE),  // NMT/SYNC range
                      std::make_tuple(0x800000A0u, 0x081u, RET_OK), std::make_tuple(0x800000A0u, 0x200000A1u, RET_OK),
                      std::make_tuple(0x800000A0u, 0x40000000u, RET_SDO_INVALID_VALUE),  // flags hide no identifier
                      std::make_tuple(0x800000A0u, 0x20000701u, RET_SDO_INVALID_VALUE),
                      std::make_tuple(0x800000A0u, 0x000008A0u, RET_SDO_INVALID_VALUE),  // more than 11 bits
                      std::make_tuple(0x800000A0u, 0x80000000u, RET_OK)),
    [](const auto &p) {
        return "From" + case_names::hex(std::get<0>(p.param), 8) + "To" + case_names::hex(std::get<1>(p.param), 8);
    });

// 0x701 is refused for 0x1014, so RET_OK here shows that the check looks at the index first.
TEST_F(EmcyTest, CobIdCheckIgnoresOtherObjects) { EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1015, 0, 0x701), RET_OK); }

TEST_F(EmcyTest, InvalidCobIdSendsNothingButRecords) {
    ASSERT_EQ(coOdPutObj_u32(0x1014, 0, 0x800000A0u), RET_OK);
    fakeDrvClearSent();
    // Unlike a request in STOPPED, one with a disabled COB still enters the history, although it
    // too returns an error.
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_COB_DISABLED);
    runPasses();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(readU32(0x1003, 1), 0x01021234u);

    ASSERT_EQ(coOdPutObj_u32(0x1014, 0, 0xA5u), RET_OK);  // new identifier in force at once
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_OK);
    EXPECT_EQ(takeSent("0A5"), (std::vector<std::string>{"0A5#3412010102030405"}));
}

// The callback is a plain function without a context argument, so what it saw has to be kept at
// file level.
UNSIGNED16 seenCode;
RET_T patchingCallback(UNSIGNED16 code, UNSIGNED8 *bytes) {
    seenCode = code;
    // Index 4 is the last additional byte and so the last byte of the frame; the change shows that
    // the frame is built after the callback returns.
    bytes[4] = 0x77;
    return RET_OK;
}
RET_T refusingCallback(UNSIGNED16, UNSIGNED8 *) { return RET_INVALID_PARAMETER; }

TEST_F(EmcyTest, StackEmergencyPassesTheCallback) {
    ASSERT_EQ(coEventRegister_EMCY(patchingCallback), RET_OK);
    UNSIGNED8 bytes[5] = {1, 0, 0, 0, 0};
    EXPECT_EQ(icoEmcyWriteReq(0x8210, bytes), RET_OK);
    EXPECT_EQ(seenCode, 0x8210);
    // Code 0x8210 low byte first, the register 01, then the bytes 01 00 00 00 with the patched 77.
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"0A0#1082010100000077"}));
}

TEST_F(EmcyTest, RefusedStackEmergencyLeavesNoTrace) {
    ASSERT_EQ(coEventRegister_EMCY(refusingCallback), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x1001, 0, 0x04), RET_OK);
    UNSIGNED8 bytes[5] = {1, 0, 0, 0, 0};
    // The caller gets RET_INTERNAL_ERROR, not the callback's own code. The register stays 0x04
    // instead of turning into 0x05, since the refusal comes before the generic bit is updated.
    EXPECT_EQ(icoEmcyWriteReq(0x8210, bytes), RET_INTERNAL_ERROR);
    runPasses();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(errorRegister(), 0x04);
    EXPECT_EQ(readU32(0x1003, 0), 0u);
}

TEST_F(EmcyTest, ApplicationEmergencySkipsTheCallback) {
    // This callback would block a stack emergency, so the frame sent below proves that application
    // requests do not ask it.
    ASSERT_EQ(coEventRegister_EMCY(refusingCallback), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x1234, BYTES_12345), RET_OK);
    EXPECT_EQ(sent("0A0").size(), 1u);
}

// The stack is already initialised here, so a further producer asks for one COB more than the
// table has left.
TEST_F(EmcyTest, InitWithFullCobTableFails) { EXPECT_EQ(coEmcyProducerInit(), RET_NO_COB_AVAILABLE); }

}  // namespace
