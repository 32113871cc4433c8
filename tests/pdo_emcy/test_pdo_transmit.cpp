// SPDX-License-Identifier: Apache-2.0
// Transmit PDO 1 over the whole stack: sending on entering OPERATIONAL, the
// event timer, requests by number and by object, the checks and changes of
// 0x1800, inhibit time and duplicate handling, defaults after reset.
#include <tuple>

#include "case_names.h"
#include "ico_pdo.h"
#include "stack_harness.h"

namespace {

// Runs a whole stack over the fake driver and checks when transmit PDO 1 goes out, with which
// data, and which writes to 0x1800 are refused. A frame can be caused by entering OPERATIONAL, by
// the event timer, by an application request or by a remote request, and the inhibit time can
// delay it. The base fixture gives the two mapped objects known values; derived fixtures add an
// inhibit time or test cases. Tests empty the sent list before a step so that a check sees that
// step alone, and takeSent() removes what it returns. One tick is 5 ms.
class TpdoTest : public StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x1234), RET_OK);
        ASSERT_EQ(coOdPutObj_u16(0x3000, 2, 0xABCD), RET_OK);
    }
};

// Both entries are packed in mapping order with the low byte first: 0x1234 becomes 34 12 and
// 0xABCD becomes CD AB. Four different bytes make a swapped byte or entry visible.
const std::vector<std::string> ONE_PDO{"1A0#3412CDAB"};

TEST_F(TpdoTest, DefaultParametersReadBack) {
    EXPECT_EQ(readU32(0x1800, 0), 5u);
    EXPECT_EQ(readU32(0x1800, 1), 0x1A0u);
    EXPECT_EQ(readU32(0x1800, 2), 254u);
    EXPECT_EQ(readU32(0x1800, 3), 0u);
    EXPECT_EQ(readU32(0x1800, 5), 1000u);
    uint32_t v;
    // The reserved sub-index 4 is aborted on a read, although sub-index 0 reports 5.
    EXPECT_EQ(sdoRead(0x1800, 4, &v), ABORT_NO_DATA);
}

TEST_F(TpdoTest, NothingIsSentBeforeOperational) {
    EXPECT_EQ(coPdoReqNr(1, 0), RET_INVALID_NMT_STATE);
    EXPECT_EQ(coPdoReqObj(0x3000, 1, 0), RET_INVALID_NMT_STATE);
    // 400 ticks are two default event periods, so a timer running before OPERATIONAL would be
    // seen.
    runTicks(400);
    EXPECT_TRUE(sent("1A0").empty());
}

// Entering OPERATIONAL sends once and starts the cyclic event timer. The default 1000 ms are 200
// ticks, so tick 199 is still silent and tick 200 sends; another 200 ticks bring exactly one more
// frame.
TEST_F(TpdoTest, SentOnStartAndEveryEventPeriod) {
    start();
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
    runTicks(199);
    EXPECT_TRUE(takeSent("1A0").empty());
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x0001), RET_OK);  // values are taken when sending
    runTicks(1);
    EXPECT_EQ(takeSent("1A0"), (std::vector<std::string>{"1A0#0100CDAB"}));
    runTicks(200);
    EXPECT_EQ(takeSent("1A0").size(), 1u);
}

// NMT command that leaves OPERATIONAL.
class TpdoLeaveOperational : public TpdoTest, public ::testing::WithParamInterface<uint8_t> {};

// The command comes 50 ticks into a period. The following 600 silent ticks cover both the
// remaining 150 and further whole periods, so neither a paused nor a running timer goes unnoticed.
TEST_P(TpdoLeaveOperational, StopsTheEventTimerAndStartRestartsIt) {
    start();
    runTicks(50);
    nmt(GetParam());
    fakeDrvClearSent();
    runTicks(600);
    EXPECT_TRUE(sent("1A0").empty());
    EXPECT_EQ(coPdoReqNr(1, 0), RET_INVALID_NMT_STATE);

    start();
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);  // at once, and the period starts anew
    runTicks(199);
    EXPECT_TRUE(takeSent("1A0").empty());
    runTicks(1);
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
}

INSTANTIATE_TEST_SUITE_P(Commands, TpdoLeaveOperational, ::testing::Values(uint8_t{0x80}, uint8_t{0x02}),
                         case_names::ByNmtCommand{});

// Event time in ms and period in ticks, rounded down.
class TpdoEventPeriod : public TpdoTest, public ::testing::WithParamInterface<std::tuple<uint16_t, int>> {};

// The write falls 37 ticks into a period of 200, and the new period counts from the write, not
// from the start. For 12 ms the period is 12 / 5 = 2 ticks: one silent tick, then one with a
// frame. Three rounds show that the timer keeps the new period.
TEST_P(TpdoEventPeriod, WrittenWhileOperationalAppliesFromThatMoment) {
    const auto [ms, period] = GetParam();
    start();
    runTicks(37);
    ASSERT_EQ(sdoWrite(0x1800, 5, ms, 2), ABORT_NONE);
    EXPECT_EQ(readU32(0x1800, 5), ms);
    fakeDrvClearSent();
    for (int round = 0; round < 3; round++) {
        // With a period of one tick there is no silent tick to check.
        if (period > 1) {
            runTicks(period - 1);
            EXPECT_TRUE(takeSent("1A0").empty()) << "round " << round;
        }
        runTicks(1);
        EXPECT_EQ(takeSent("1A0"), ONE_PDO) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Times, TpdoEventPeriod,
                         ::testing::Values(std::make_tuple(uint16_t{500}, 100), std::make_tuple(uint16_t{1000}, 200),
                                           std::make_tuple(uint16_t{12}, 2), std::make_tuple(uint16_t{3}, 1),
                                           std::make_tuple(uint16_t{1}, 1)),
                         [](const auto &p) { return "Ms" + std::to_string(std::get<0>(p.param)); });

TEST_F(TpdoTest, EventTimeZeroStopsPeriodicSending) {
    start();
    // Zero switches off only the timer; the PDO stays valid.
    ASSERT_EQ(sdoWrite(0x1800, 5, 0, 2), ABORT_NONE);
    fakeDrvClearSent();
    runTicks(600);
    EXPECT_TRUE(sent("1A0").empty());
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);  // requests still work
    EXPECT_EQ(sent("1A0"), ONE_PDO);
}

TEST_F(TpdoTest, EventTimeWrittenBeforeStartIsUsedOnStart) {
    // No timer runs yet, so the value is just stored. On start it gives 500 / 5 = 100 ticks.
    ASSERT_EQ(sdoWrite(0x1800, 5, 500, 2), ABORT_NONE);
    start();
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
    runTicks(99);
    EXPECT_TRUE(takeSent("1A0").empty());
    runTicks(1);
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
}

TEST_F(TpdoTest, RequestsByNumber) {
    start();
    fakeDrvClearSent();
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    EXPECT_EQ(sent("1A0"), ONE_PDO);
    // PDO numbers begin at 1 and only PDO 1 is set up, so 2 and 0 are refused as parameters,
    // unlike an existing PDO that may not send now.
    EXPECT_EQ(coPdoReqNr(2, 0), RET_INVALID_PARAMETER);
    EXPECT_EQ(coPdoReqNr(0, 0), RET_INVALID_PARAMETER);
}

TEST_F(TpdoTest, InvalidPdoIsNotSentAndItsTimerStops) {
    start();
    invalidateTpdo();
    fakeDrvClearSent();
    // The node is still OPERATIONAL, so the reason given is the disabled COB and not the NMT
    // state.
    EXPECT_EQ(coPdoReqNr(1, 0), RET_COB_DISABLED);
    runTicks(600);
    EXPECT_TRUE(sent("1A0").empty());
    // Only bit 31 was added; the identifier 0x1A0 is kept.
    EXPECT_EQ(readU32(0x1800, 1), 0x800001A0u);

    validateTpdo();  // valid again while OPERATIONAL: the timer runs again
    fakeDrvClearSent();
    runTicks(200);
    EXPECT_EQ(sent("1A0"), ONE_PDO);
}

TEST_F(TpdoTest, RequestsByObject) {
    start();
    fakeDrvClearSent();
    EXPECT_EQ(coPdoReqObj(0x3000, 1, 0), RET_OK);
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
    EXPECT_EQ(coPdoReqObj(0x3000, 2, 0), RET_OK);
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
    // 0x6200:1 exists but is not in the transmit mapping: the request succeeds and sends nothing.
    // Only a missing sub-index or object is an error.
    EXPECT_EQ(coPdoReqObj(0x6200, 1, 0), RET_OK);
    EXPECT_EQ(coPdoReqObj(0x3000, 3, 0), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(coPdoReqObj(0x5000, 0, 0), RET_IDX_NOT_FOUND);
    runPasses();
    EXPECT_TRUE(sent().empty());
}

TEST_F(TpdoTest, RequestByObjectComparesTheLengthBits) {
    // A master's write of wrong length bits is refused; the application's
    // own typed write is not checked, so it can still put them there.
    invalidateTpdo();
    // This is the CANopen order for remapping: PDO invalid, count to 0, change the entries, set
    // the count, PDO valid.
    ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
    // The value reads as index 0x3000, sub-index 1 and 0x08 bits, while the object has 16 bits.
    ASSERT_EQ(coOdPutObj_u32(0x1A00, 1, 0x30000108u), RET_OK);  // wrong length bits in entry 1
    ASSERT_EQ(sdoWrite(0x1A00, 0, 2, 1), ABORT_NONE);
    validateTpdo();
    start();
    fakeDrvClearSent();
    // The entry with 8 bits does not match the 16-bit object, so 0x3000:1 counts as not mapped and
    // the request sends nothing. Entry 2 still matches. Its frame carries both bytes of 0x3000:1,
    // so packing does not follow the wrong length bits.
    EXPECT_EQ(coPdoReqObj(0x3000, 1, 0), RET_OK);
    runPasses();
    EXPECT_TRUE(sent("1A0").empty());
    EXPECT_EQ(coPdoReqObj(0x3000, 2, 0), RET_OK);
    EXPECT_EQ(sent("1A0"), ONE_PDO);
}

class Tpdo1800Write : public TpdoTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Tpdo1800Write, IsChecked) {
    // Some cases need the PDO invalid before the write; the others show what a valid PDO refuses.
    if (GetParam().invalidFirst) invalidateTpdo();
    expectParamWrite(0x1800, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Tpdo1800Write,
                         ::testing::Values(WriteCase{"SameCobIdAgain", false, 1, 0x1A0u, 4, ABORT_NONE},
                                           WriteCase{"OtherCobIdWhileValid", false, 1, 0x1A1u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"NoRtrWhileValid", false, 1, 0x400001A0u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"InvalidWithOtherId", false, 1, 0x800001A1u, 4, ABORT_NONE},
                                           WriteCase{"HeartbeatRange", true, 1, 0x701u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"SdoRange", true, 1, 0x5A0u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"SyncRange", true, 1, 0x180u, 4, ABORT_INVALID_VALUE},
                                           WriteCase{"ExceptionIdentifier", true, 1, 0x181u, 4, ABORT_NONE},
                                           WriteCase{"NewIdWhileInvalid", true, 1, 0x1A1u, 4, ABORT_NONE},
                                           WriteCase{"NoRtrWhileInvalid", true, 1, 0x400001A0u, 4, ABORT_NONE},
                                           WriteCase{"ExtendedWhileInvalid", true, 1, 0x200001A0u, 4, ABORT_NONE},
                                           WriteCase{"TypeWhileValid", false, 2, 254, 1, ABORT_INVALID_VALUE},
                                           WriteCase{"Type252", true, 2, 252, 1, ABORT_INVALID_VALUE},
                                           WriteCase{"Type0", true, 2, 0, 1, ABORT_INVALID_VALUE},
                                           // only the event-driven types: remote frames never reach the
                                           // device, so a PDO "on remote request only" would never be sent
                                           WriteCase{"Type253", true, 2, 253, 1, ABORT_INVALID_VALUE},
                                           WriteCase{"Type254", true, 2, 254, 1, ABORT_NONE},
                                           WriteCase{"Type255", true, 2, 255, 1, ABORT_NONE},
                                           WriteCase{"InhibitWhileValid", false, 3, 100, 2, ABORT_INVALID_VALUE},
                                           WriteCase{"InhibitWhileInvalid", true, 3, 100, 2, ABORT_NONE},
                                           WriteCase{"ReservedWhileValid", false, 4, 0, 1, ABORT_INVALID_VALUE},
                                           WriteCase{"ReservedWhileInvalid", true, 4, 0, 1, ABORT_NO_SUBINDEX},
                                           WriteCase{"EventTimeWhileValid", false, 5, 250, 2, ABORT_NONE},
                                           WriteCase{"EventTimeWhileInvalid", true, 5, 0, 2, ABORT_NONE},
                                           WriteCase{"NoSubIndex6", true, 6, 1, 1, ABORT_NO_SUBINDEX}),
                         writeCaseName);

// The transmission type on the bus: with TPDO 1 invalid, a master's
// expedited write of 0x1800:2 and the device's answer. A type the device
// would never send is refused with 0x06090030 (value range exceeded).
struct TypeFrames {
    const char *name;
    std::string request;
    std::string response;
};
void PrintTo(const TypeFrames &c, std::ostream *os) { *os << c.name; }

class TpdoTypeFrames : public TpdoTest, public ::testing::WithParamInterface<TypeFrames> {};

TEST_P(TpdoTypeFrames, BusTrace) {
    invalidateTpdo();
    EXPECT_EQ(::exchange(GetParam().request.c_str()), Frames{GetParam().response});
}

INSTANTIATE_TEST_SUITE_P(
    Writes, TpdoTypeFrames,
    ::testing::Values(TypeFrames{"RemoteRequestOnly", "620#2F001802FD000000", "5A0#8000180230000906"},
                      TypeFrames{"SynchronousRtr", "620#2F001802FC000000", "5A0#8000180230000906"},
                      TypeFrames{"SynchronousAcyclic", "620#2F00180200000000", "5A0#8000180230000906"},
                      TypeFrames{"EventManufacturer", "620#2F001802FE000000", "5A0#6000180200000000"},
                      TypeFrames{"EventProfile", "620#2F001802FF000000", "5A0#6000180200000000"}),
    [](const ::testing::TestParamInfo<TypeFrames> &p) { return std::string(p.param.name); });

TEST_F(TpdoTest, NewIdentifierTakesEffectWhenValid) {
    // A valid PDO does not take 0x1A1 directly. The first write carries the new identifier with
    // bit 31 set, which is allowed, and the second clears the bit.
    ASSERT_EQ(sdoWrite(0x1800, 1, 0x800001A1u, 4), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1800, 1, 0x1A1u, 4), ABORT_NONE);
    fakeDrvClearSent();
    start();
    EXPECT_EQ(sent("1A1"), (std::vector<std::string>{"1A1#3412CDAB"}));
    EXPECT_TRUE(sent("1A0").empty());
}

TEST_F(TpdoTest, ExtendedIdentifier) {
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1800, 1, 0x200001A0u, 4), ABORT_NONE);
    fakeDrvClearSent();
    start();
    // Bit 29 asks for a 29-bit identifier, which the candump notation shows with eight digits. The
    // number itself is still 0x1A0.
    EXPECT_EQ(sent(), (std::vector<std::string>{"000001A0#3412CDAB"}));
}

// An SDO client cannot set type 253 in this device; the application can,
// for a driver that delivers remote frames.
TEST_F(TpdoTest, Type253IsSentOnlyOnRemoteRequest) {
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1800, 2, 253, 1), ABORT_INVALID_VALUE);
    ASSERT_EQ(readU32(0x1800, 2), 254u);
    ASSERT_EQ(coOdPutObj_u8(0x1800, 2, 253), RET_OK);
    validateTpdo();
    start();
    EXPECT_TRUE(takeSent("1A0").empty());
    EXPECT_EQ(coPdoReqNr(1, 0), RET_PARAMETER_INCOMPATIBLE);
    runTicks(400);
    EXPECT_TRUE(takeSent("1A0").empty());

    CO_REC_DATA_T rtr{};
    rtr.msg.canCob.canId = 0x1A0;
    rtr.msg.canCob.rtr = CO_TRUE;
    rtr.service = CO_SERVICE_PDO_TRANSMIT;
    rtr.spec = 0;
    icoPdoRtrHandler(&rtr);
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);

    rtr.spec = 1;  // no such PDO
    icoPdoRtrHandler(&rtr);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(TpdoTest, RemoteRequestOutsideOperationalIsIgnored) {
    CO_REC_DATA_T rtr{};
    rtr.msg.canCob.canId = 0x1A0;
    rtr.msg.canCob.rtr = CO_TRUE;
    rtr.service = CO_SERVICE_PDO_TRANSMIT;
    // The node was never started, so the same request that is answered in OPERATIONAL must have no
    // effect.
    icoPdoRtrHandler(&rtr);
    runPasses();
    EXPECT_TRUE(sent().empty());
}

TEST_F(TpdoTest, RemoteFrameFromTheBusIsDroppedByTheDriver) {
    start();
    fakeDrvClearSent();
    inject("1A0#R");
    EXPECT_TRUE(sent().empty());
}

TEST_F(TpdoTest, Type255BehavesLike254) {
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1800, 2, 255, 1), ABORT_NONE);
    validateTpdo();
    start();
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
    runTicks(200);
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
}

class TpdoInhibit : public TpdoTest {
  protected:
    // Inhibit 10 ms (two ticks, three from a frame sent between ticks), then
    // OPERATIONAL with the first PDO sent.
    void SetUp() override {
        TpdoTest::SetUp();
        invalidateTpdo();
        // The inhibit time counts in units of 100 microseconds: 100 is 10 ms, or two ticks. It can
        // be written only while the PDO is invalid.
        ASSERT_EQ(sdoWrite(0x1800, 3, 100, 2), ABORT_NONE);
        validateTpdo();
        start();
        // This first frame starts the inhibit time, so each test begins while it is running.
        ASSERT_EQ(takeSent("1A0"), ONE_PDO);
    }
};

TEST_F(TpdoInhibit, SecondFrameWaitsForTheInhibitTime) {
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x0002), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    runPasses();
    EXPECT_TRUE(sent("1A0").empty());
    runTicks(2);
    EXPECT_TRUE(sent("1A0").empty());
    runTicks(1);
    EXPECT_EQ(sent("1A0"), (std::vector<std::string>{"1A0#0200CDAB"}));
}

// The inhibit time is a minimum from the frame before, which went out
// between two ticks on entering OPERATIONAL: the next frame leaves only when
// whole ticks after that one cover the time.
struct TpdoInhibitCase {
    const char *name;
    uint16_t inhibit;  // 0x1800:3, 100 us units
    int secondAt;      // the tick that releases the second frame
};
void PrintTo(const TpdoInhibitCase &c, std::ostream *os) { *os << c.name; }

class TpdoInhibitTicks : public TpdoTest, public ::testing::WithParamInterface<TpdoInhibitCase> {};

TEST_P(TpdoInhibitTicks, SecondFrameWaitsTheWholeTime) {
    const TpdoInhibitCase &c = GetParam();
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1800, 3, c.inhibit, 2), ABORT_NONE);
    validateTpdo();
    start();
    ASSERT_EQ(takeSent("1A0"), ONE_PDO);
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x0002), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    runPasses();
    int tick = 0;
    while (sent("1A0").empty() && tick < c.secondAt + 5) {
        runTicks(1);
        tick++;
    }
    EXPECT_EQ(sent("1A0"), (std::vector<std::string>{"1A0#0200CDAB"}));
    EXPECT_EQ(tick, c.secondAt);
    EXPECT_GE((tick - 1) * 5000, c.inhibit * 100) << "the inhibit time ran short";
}

INSTANTIATE_TEST_SUITE_P(Times, TpdoInhibitTicks,
                         ::testing::Values(TpdoInhibitCase{"FiveMilliseconds", 50, 2},
                                           TpdoInhibitCase{"TenMilliseconds", 100, 3},
                                           TpdoInhibitCase{"HundredMilliseconds", 1000, 21}),
                         [](const ::testing::TestParamInfo<TpdoInhibitCase> &p) { return std::string(p.param.name); });

// A second request while the first frame (0x3000:1 = 2) waits for the
// inhibit time: the value of 0x3000:1 then, the request's flags, the ticks
// waited and the frames sent.
struct WaitingCase {
    const char *name;
    uint16_t second;
    // 0x01 asks to overwrite a waiting frame; 0 sets no flag.
    uint8_t flags;
    int wait;
    std::vector<std::string> frames;
};
void PrintTo(const WaitingCase &c, std::ostream *os) { *os << c.name; }

class TpdoWaitingFrame : public TpdoInhibit, public ::testing::WithParamInterface<WaitingCase> {};

// No tick passes between the two requests, so the first frame still waits when the second request
// comes. One frame is expected in each case, and the 6 or 8 ticks span several inhibit times of
// two ticks, so a surplus frame would also have come out.
TEST_P(TpdoWaitingFrame, SecondRequest) {
    const WaitingCase &c = GetParam();
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x0002), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, c.second), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, c.flags), RET_OK);
    runTicks(c.wait);
    EXPECT_EQ(sent("1A0"), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TpdoWaitingFrame,
    ::testing::Values(WaitingCase{"IdenticalWaitingRequestAddsNoFrame", 0x0002, 0, 6, {"1A0#0200CDAB"}},
                      WaitingCase{"OverwriteFlagUpdatesTheWaitingFrame", 0x0003, 0x01, 6, {"1A0#0300CDAB"}},
                      // a PDO sends the current data when its inhibit time ends
                      WaitingCase{"DifferentDataReplacesTheWaitingFrame", 0x0003, 0, 8, {"1A0#0300CDAB"}}),
    [](const ::testing::TestParamInfo<WaitingCase> &p) { return std::string(p.param.name); });

// Flag 0x02 asks for a refusal instead of waiting. After 3 ticks the inhibit time of 2 is over and
// the request goes through. The single frame at the end shows that the refused request left
// nothing waiting.
TEST_F(TpdoInhibit, InhibitFlagRefusesWhileTheTimeRuns) {
    runPasses();
    EXPECT_EQ(coPdoReqNr(1, 0x02), RET_INHIBIT_ACTIVE);
    runTicks(3);
    EXPECT_EQ(coPdoReqNr(1, 0x02), RET_OK);
    EXPECT_EQ(sent("1A0"), ONE_PDO);
}

// Inhibit time 2 s, event time 100 ms, the data changing all the time (as
// the device's counters do).
class TpdoLongInhibit : public TpdoTest {
  protected:
    void SetUp() override {
        TpdoTest::SetUp();
        invalidateTpdo();
        // 20000 units of 100 microseconds are 2 s or 400 ticks, and the event time of 100 ms is 20
        // ticks. About 20 timer requests with changed data therefore fall into one inhibit time.
        // The heartbeat of 50 ms comes every 10 ticks.
        ASSERT_EQ(sdoWrite(0x1800, 3, 20000, 2), ABORT_NONE);
        ASSERT_EQ(sdoWrite(0x1800, 5, 100, 2), ABORT_NONE);
        validateTpdo();
        ASSERT_EQ(sdoWrite(0x1017, 0, 50, 2), ABORT_NONE);
        start();
        fakeDrvClearSent();
    }
    // n ticks, 0x3000:1 counting up by one per tick.
    void countingTicks(int n) {
        for (int i = 0; i < n; i++) {
            // The value changes before the tick, so a frame sent in this tick can already carry
            // it.
            ASSERT_EQ(coOdPutObj_u16(0x3000, 1, ++counter), RET_OK);
            runTicks(1);
        }
    }
    // The longest test counts to 800, far from the 16-bit wrap, so values can be compared
    // directly.
    uint16_t counter = 0;
};

TEST_F(TpdoLongInhibit, SdoAndHeartbeatKeepGoingAndThePdoCarriesTheNewestData) {
    for (int second = 0; second < 4; second++) {
        countingTicks(100);
        uint32_t v = 0;
        ASSERT_EQ(sdoRead(0x1000, 0, &v), ABORT_NONE) << "second " << second;  // answered at all
        EXPECT_EQ(v, 0x00820191u);
        countingTicks(100);
    }
    // Each inhibit time runs from a frame sent between ticks, 401 ticks: the
    // second one ends two ticks after the 4 s.
    countingTicks(5);
    // 4 s: one heartbeat per 50 ms, none lost
    EXPECT_GE(sent("720").size(), 79u);
    // one PDO per 2 s inhibit time, each with the data of its last request
    const auto pdos = sent("1A0");
    ASSERT_GE(pdos.size(), 1u);
    EXPECT_LE(pdos.size(), 2u);
    const auto last = parseCandump(pdos.back());
    const uint16_t value = static_cast<uint16_t>(last.data[0] | (last.data[1] << 8));
    EXPECT_GE(value + 20, counter) << pdos.back() << " is older than the last event period";
}

TEST_F(TpdoLongInhibit, ResetCommunicationDropsTheWaitingFrame) {
    countingTicks(60);  // a frame waits for the inhibit time now
    fakeDrvClearSent();
    resetComm();
    // 600 ticks outlast the old inhibit time of 400, so a frame that survived the reset would come
    // out. The exact list also shows that the heartbeat has stopped.
    runTicks(600);
    // PRE-OPERATIONAL with the default parameters: the boot-up only
    EXPECT_EQ(sent(), std::vector<std::string>{"720#00"});
    start();
    EXPECT_EQ(takeSent("1A0").size(), 1u);
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x4444), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    runPasses();
    // the default inhibit time is 0: no timer of the old one holds it back
    EXPECT_EQ(sent("1A0"), std::vector<std::string>{"1A0#4444CDAB"});
}

TEST_F(TpdoLongInhibit, InhibitTimeZeroSendsTheNextRequestAtOnce) {
    countingTicks(10);
    invalidateTpdo();
    // About 10 of the 400 inhibit ticks have passed. Zero must also end the time already running,
    // not just apply after it.
    ASSERT_EQ(sdoWrite(0x1800, 3, 0, 2), ABORT_NONE);
    validateTpdo();
    fakeDrvClearSent();
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x5555), RET_OK);
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    runPasses();
    EXPECT_EQ(sent("1A0"), std::vector<std::string>{"1A0#5555CDAB"});
}

TEST_F(TpdoTest, ResetCommunicationRestoresTheDefaults) {
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1800, 2, 255, 1), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1800, 3, 50, 2), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1800, 5, 100, 2), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
    // Writing 0x1A1 makes the PDO valid, so it has to follow the parameters that need it invalid.
    // The start afterwards gives the reset a running PDO to stop.
    ASSERT_EQ(sdoWrite(0x1800, 1, 0x1A1u, 4), ABORT_NONE);
    start();
    resetComm();
    EXPECT_EQ(readU32(0x1800, 1), 0x1A0u);
    EXPECT_EQ(readU32(0x1800, 2), 254u);
    EXPECT_EQ(readU32(0x1800, 3), 0u);
    EXPECT_EQ(readU32(0x1800, 5), 1000u);
    EXPECT_EQ(readU32(0x1A00, 0), 2u);
    fakeDrvClearSent();
    // 300 ticks are longer than both the old period of 20 ticks and the default one of 200.
    runTicks(300);
    EXPECT_TRUE(sent("1A0").empty());  // PRE-OPERATIONAL after the reset
    EXPECT_TRUE(sent("1A1").empty());
    start();
    // The values of 0x3000 outlive the communication reset, so the frame carries the same data as
    // before.
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
    runTicks(199);
    EXPECT_TRUE(takeSent("1A0").empty());
    runTicks(1);
    EXPECT_EQ(takeSent("1A0"), ONE_PDO);
}

// The one transmit PDO is already set up by the stack, so another is refused.
TEST_F(TpdoTest, SecondInitIsRefused) { EXPECT_EQ(coPdoTransmitInit(2, 254, 0, 0, 0, nullptr), RET_INVALID_PARAMETER); }

}  // namespace
