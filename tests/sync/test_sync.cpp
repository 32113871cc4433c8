// SPDX-License-Identifier: Apache-2.0
// SYNC consumer, synchronous PDOs, the synchronous window and remote
// requests, on the SYNC test configuration (sync_device.od.eds) over the
// fake CAN driver: frames in, frames out, time by ticks.
//
// TPDO 1 on 0x1A0 maps 0x3000:1 and 0x3000:2 (16 bits each); RPDO 1 on 0x220
// maps 0x6200:1..3; TPDOs and RPDOs 2..4 start invalid with empty mappings.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "case_names.h"
#include "co_sync.h"
#include "stack_harness.h"

namespace {

constexpr uint32_t ABORT_DEVICE_STATE = 0x08000022u;

// A SYNC frame: without data, or with its counter.
std::string syncFrame(bool withCounter, unsigned counter) {
    if (!withCounter) return "080#";
    char buf[16];
    (void)std::snprintf(buf, sizeof buf, "080#%02X", counter & 0xFFu);
    return buf;
}

class SyncTest : public StackTest {
  protected:
    // TPDO 1's type and start value, written while it is invalid.
    static void configureTpdo1(uint8_t type, uint8_t startValue) {
        invalidateTpdo();
        ASSERT_EQ(ABORT_NONE, sdoWrite(0x1800, 2, type, 1));
        ASSERT_EQ(ABORT_NONE, sdoWrite(0x1800, 6, startValue, 1));
        validateTpdo();
    }
    static void syncWith(bool withCounter, unsigned counter) { inject(syncFrame(withCounter, counter)); }
};

// ------------------------------------------------- transmit PDO types at SYNC

struct TxSyncCase {
    const char *name;
    uint8_t overflow;    // 0x1019
    uint8_t type;        // 0x1800:2
    uint8_t startValue;  // 0x1800:6
    unsigned syncs;      // SYNCs sent, the k-th with counter (k-1) % overflow + 1
    unsigned requestAt;  // the application requests the PDO after this SYNC (0: never)
    std::set<unsigned> sentAt;
};
void PrintTo(const TxSyncCase &c, std::ostream *os) { *os << c.name; }

class TpdoAtSync : public SyncTest, public ::testing::WithParamInterface<TxSyncCase> {};

// The PDO goes out at exactly the SYNCs of the case, each frame with the
// value 0x3000:1 had when its SYNC came (the data is sampled at the SYNC).
TEST_P(TpdoAtSync, SentAtTheSyncsOfItsType) {
    const TxSyncCase &c = GetParam();
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1019, 0, c.overflow, 1));
    ASSERT_NO_FATAL_FAILURE(configureTpdo1(c.type, c.startValue));
    start();
    takeSent();
    std::set<unsigned> sentAt;
    for (unsigned k = 1; k <= c.syncs; k++) {
        ASSERT_EQ(RET_OK, coOdPutObj_u16(0x3000, 1, static_cast<UNSIGNED16>(0x100u + k)));
        syncWith(c.overflow != 0, ((k - 1u) % (c.overflow == 0 ? 1u : c.overflow)) + 1u);
        // changed after the SYNC: a frame of this SYNC must not show it
        ASSERT_EQ(RET_OK, coOdPutObj_u16(0x3000, 1, 0xEEEEu));
        runPasses();
        const Frames f = takeSent("1A0");
        ASSERT_LE(f.size(), 1u) << "SYNC " << k;
        if (!f.empty()) {
            char want[32];
            (void)std::snprintf(want, sizeof want, "1A0#%02X%02X", (0x100u + k) & 0xFFu, (0x100u + k) >> 8);
            EXPECT_EQ(f[0].substr(0, 8), std::string(want)) << "SYNC " << k;
            sentAt.insert(k);
        }
        if (k == c.requestAt) {
            EXPECT_EQ(RET_OK, coPdoReqNr(1, 0));
        }
    }
    EXPECT_EQ(sentAt, c.sentAt);
}

INSTANTIATE_TEST_SUITE_P(Types, TpdoAtSync,
                         ::testing::Values(TxSyncCase{"Type1EverySync", 0, 1, 0, 5, 0, {1, 2, 3, 4, 5}},
                                           TxSyncCase{"Type3EveryThirdSync", 0, 3, 0, 7, 0, {3, 6}},
                                           TxSyncCase{"Type240OnceIn240", 0, 240, 0, 241, 0, {240}},
                                           TxSyncCase{"Type3WithCounterNoStartValue", 10, 3, 0, 7, 0, {3, 6}},
                                           TxSyncCase{"Type2StartValue4", 5, 2, 4, 9, 0, {4, 6, 8}},
                                           TxSyncCase{"Type1StartValue3", 4, 1, 3, 6, 0, {3, 4, 5, 6}},
                                           TxSyncCase{"Type3StartValueOfALaterRound", 3, 3, 2, 8, 0, {2, 5, 8}},
                                           TxSyncCase{"StartValueIgnoredWithoutCounter", 0, 2, 4, 6, 0, {2, 4, 6}},
                                           // type 0: the entry to OPERATIONAL is an event, then the request
                                           TxSyncCase{"Type0AtTheSyncAfterAnEvent", 0, 0, 0, 6, 3, {1, 4}},
                                           TxSyncCase{"Type0WithCounter", 6, 0, 0, 6, 2, {1, 3}},
                                           TxSyncCase{"Type252NotSentAtSync", 0, 252, 0, 3, 0, {}},
                                           TxSyncCase{"Type253NotSentAtSync", 0, 253, 0, 3, 0, {}},
                                           TxSyncCase{"Type254NotSentAtSync", 0, 254, 0, 3, 0, {}}),
                         case_names::ByName{});

// All four transmit PDOs are synchronous PDOs: each of type 1 goes at every SYNC.
TEST_F(SyncTest, AllFourTransmitPdosAtSync) {
    for (uint16_t n = 0; n < 4; n++) {
        const uint16_t comm = static_cast<uint16_t>(0x1800u + n);
        const uint32_t id = 0x180u + 0x100u * n + CO_NODE_ID;
        ASSERT_EQ(ABORT_NONE, sdoWrite(comm, 1, 0x80000000u | id, 4));
        ASSERT_EQ(ABORT_NONE, sdoWrite(comm, 2, 1, 1));
        ASSERT_EQ(ABORT_NONE, sdoWrite(comm, 1, id, 4));
    }
    start();
    takeSent();
    syncWith(false, 0);
    runPasses();
    const Frames f = nonSdo();
    std::set<std::string> ids;
    for (const std::string &s : f) ids.insert(s.substr(0, 3));
    EXPECT_EQ(ids, (std::set<std::string>{"1A0", "2A0", "3A0", "4A0"}));
}

// --------------------------------------------------- receive PDO types at SYNC

struct RxSyncCase {
    const char *name;
    uint8_t type;
    bool atSync;  // applied at the next SYNC, not at once
};
void PrintTo(const RxSyncCase &c, std::ostream *os) { *os << c.name; }

class RpdoAtSync : public SyncTest, public ::testing::WithParamInterface<RxSyncCase> {};

TEST_P(RpdoAtSync, AppliedAtTheNextSyncOrAtOnce) {
    const RxSyncCase &c = GetParam();
    // the type changes on the valid PDO
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1400, 2, c.type, 1));
    start();
    inject("220#112233");
    uint8_t v = 0;
    ASSERT_EQ(RET_OK, coOdGetObj_u8(0x6200, 1, &v));
    EXPECT_EQ(v, c.atSync ? 0u : 0x11u) << "before the SYNC";
    inject("220#445566");
    syncWith(false, 0);
    ASSERT_EQ(RET_OK, coOdGetObj_u8(0x6200, 1, &v));
    EXPECT_EQ(v, 0x44u) << "the newest data, after the SYNC";
    ASSERT_EQ(RET_OK, coOdGetObj_u8(0x6200, 3, &v));
    EXPECT_EQ(v, 0x66u);
    // a second SYNC applies nothing more
    ASSERT_EQ(RET_OK, coOdPutObj_u8(0x6200, 1, 0x99));
    syncWith(false, 0);
    ASSERT_EQ(RET_OK, coOdGetObj_u8(0x6200, 1, &v));
    EXPECT_EQ(v, 0x99u);
}

INSTANTIATE_TEST_SUITE_P(Types, RpdoAtSync,
                         ::testing::Values(RxSyncCase{"Type0", 0, true}, RxSyncCase{"Type1", 1, true},
                                           RxSyncCase{"Type240", 240, true}, RxSyncCase{"Type254", 254, false},
                                           RxSyncCase{"Type255", 255, false}),
                         case_names::ByName{});

// Data kept for a SYNC is not applied after the node left OPERATIONAL.
TEST_F(SyncTest, KeptDataIsDroppedOutsideOperational) {
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1400, 2, 0, 1));
    start();
    inject("220#112233");
    preop();
    start();
    syncWith(false, 0);
    uint8_t v = 0xFF;
    ASSERT_EQ(RET_OK, coOdGetObj_u8(0x6200, 1, &v));
    EXPECT_EQ(v, 0u);
}

// --------------------------------------------------------- synchronous window

struct WindowCase {
    const char *name;
    uint32_t windowUs;   // 0x1007
    unsigned heldTicks;  // the bus gives the device no turn for this long after the SYNC
    bool sent;           // the PDO still goes out then
};
void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

class SyncWindow : public SyncTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SyncWindow, LatePdosAreDropped) {
    const WindowCase &c = GetParam();
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1007, 0, c.windowUs, 4));
    ASSERT_NO_FATAL_FAILURE(configureTpdo1(1, 0));
    start();
    takeSent();
    fakeDrvHoldWrites(true);
    syncWith(false, 0);
    runTicks(static_cast<int>(c.heldTicks));
    fakeDrvHoldWrites(false);
    runPasses();
    EXPECT_EQ(takeSent("1A0").size(), c.sent ? 1u : 0u);
    // the next SYNC opens a new window
    syncWith(false, 0);
    runPasses();
    EXPECT_EQ(takeSent("1A0").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SyncWindow,
                         ::testing::Values(WindowCase{"NoWindow", 0, 20, true}, WindowCase{"InTime", 50000, 4, true},
                                           WindowCase{"TooLate", 10000, 4, false},
                                           WindowCase{"ShorterThanATick", 1000, 1, false}),
                         case_names::ByName{});

// ------------------------------------------------------ SYNC of a wrong length

std::vector<unsigned> syncErrors;
void onSyncError(UNSIGNED8 len) { syncErrors.push_back(len); }
std::vector<unsigned> syncCounters;
void onSync(UNSIGNED8 counter) { syncCounters.push_back(counter); }

struct LengthCase {
    const char *name;
    uint8_t overflow;
    const char *frame;
    int errorLen;  // -1: no error
};
void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.name; }

class SyncLength : public SyncTest, public ::testing::WithParamInterface<LengthCase> {};

// A SYNC of the wrong length is reported and otherwise ignored: no PDO goes.
TEST_P(SyncLength, WrongLengthIsAnErrorAndIgnored) {
    const LengthCase &c = GetParam();
    syncErrors.clear();
    syncCounters.clear();
    ASSERT_EQ(RET_OK, coEventRegister_SYNC_ERROR(onSyncError));
    ASSERT_EQ(RET_OK, coEventRegister_SYNC(onSync));
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1019, 0, c.overflow, 1));
    ASSERT_NO_FATAL_FAILURE(configureTpdo1(1, 0));
    start();
    takeSent();
    inject(c.frame);
    const bool wrong = c.errorLen >= 0;
    EXPECT_EQ(takeSent("1A0").size(), wrong ? 0u : 1u);
    if (wrong) {
        EXPECT_EQ(syncErrors, std::vector<unsigned>{static_cast<unsigned>(c.errorLen)});
        EXPECT_TRUE(syncCounters.empty());
    } else {
        EXPECT_TRUE(syncErrors.empty());
        EXPECT_EQ(syncCounters.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, SyncLength,
                         ::testing::Values(LengthCase{"NoCounterEmpty", 0, "080#", -1},
                                           LengthCase{"NoCounterOneByte", 0, "080#01", 1},
                                           LengthCase{"NoCounterEightBytes", 0, "080#0102030405060708", 8},
                                           LengthCase{"CounterOneByte", 8, "080#03", -1},
                                           LengthCase{"CounterEmpty", 8, "080#", 0},
                                           LengthCase{"CounterTwoBytes", 8, "080#0300", 2}),
                         case_names::ByName{});

// The counter a SYNC carries reaches the application; a new COB-ID SYNC moves it.
TEST_F(SyncTest, CounterAndNewCobId) {
    syncCounters.clear();
    ASSERT_EQ(RET_OK, coEventRegister_SYNC(onSync));
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1019, 0, 4, 1));
    start();
    inject("080#03");
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1005, 0, 0x81, 4));
    inject("080#04");
    inject("081#01");
    EXPECT_EQ(syncCounters, (std::vector<unsigned>{3u, 1u}));
}

// ------------------------------------------------------------ the SYNC objects

struct ObjCase {
    const char *name;
    uint16_t index;
    uint32_t value;
    unsigned size;
    uint32_t cyclePeriod;  // 0x1006 written first
    uint32_t abort;
};
void PrintTo(const ObjCase &c, std::ostream *os) { *os << c.name; }

class SyncObjects : public SyncTest, public ::testing::WithParamInterface<ObjCase> {};

TEST_P(SyncObjects, WriteChecks) {
    const ObjCase &c = GetParam();
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1006, 0, c.cyclePeriod, 4));
    uint32_t before = 0;
    ASSERT_EQ(ABORT_NONE, sdoRead(c.index, 0, &before));
    EXPECT_EQ(sdoWrite(c.index, 0, c.value, c.size), c.abort);
    uint32_t after = 0;
    ASSERT_EQ(ABORT_NONE, sdoRead(c.index, 0, &after));
    EXPECT_EQ(after, c.abort == ABORT_NONE ? c.value : before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SyncObjects,
    ::testing::Values(ObjCase{"CobIdOther", 0x1005, 0x81, 4, 0, ABORT_NONE},
                      ObjCase{"CobIdBit31Ignored", 0x1005, 0x80000080u, 4, 0, ABORT_NONE},
                      ObjCase{"CobIdProducerRefused", 0x1005, 0x40000080u, 4, 0, ABORT_INVALID_VALUE},
                      ObjCase{"CobIdExtendedRefused", 0x1005, 0x20000080u, 4, 0, ABORT_INVALID_VALUE},
                      ObjCase{"CobIdAbove11Bits", 0x1005, 0x880u, 4, 0, ABORT_INVALID_VALUE},
                      ObjCase{"CobIdNmtRefused", 0x1005, 0x0u, 4, 0, ABORT_INVALID_VALUE},
                      ObjCase{"WindowAny", 0x1007, 123456, 4, 0, ABORT_NONE},
                      ObjCase{"Overflow0", 0x1019, 0, 1, 0, ABORT_NONE},
                      ObjCase{"Overflow1Refused", 0x1019, 1, 1, 0, ABORT_INVALID_VALUE},
                      ObjCase{"Overflow2", 0x1019, 2, 1, 0, ABORT_NONE},
                      ObjCase{"Overflow240", 0x1019, 240, 1, 0, ABORT_NONE},
                      ObjCase{"Overflow241Refused", 0x1019, 241, 1, 0, ABORT_INVALID_VALUE},
                      ObjCase{"OverflowWhileCycleRuns", 0x1019, 10, 1, 10000, ABORT_DEVICE_STATE}),
    case_names::ByName{});

// ------------------------------------------------------------ remote requests

struct RemoteCase {
    const char *name;
    uint8_t type;
    bool noRtr;     // COB-ID bit 30 set
    bool answered;  // the remote frame is answered
};
void PrintTo(const RemoteCase &c, std::ostream *os) { *os << c.name; }

class RemoteRequest : public SyncTest, public ::testing::WithParamInterface<RemoteCase> {};

// A remote frame on 0x1A0 is answered with the current data (type 252: the
// data of the last SYNC), or not at all.
TEST_P(RemoteRequest, AnsweredByType) {
    const RemoteCase &c = GetParam();
    invalidateTpdo();
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1800, 2, c.type, 1));
    writeCobId(0x1800, c.noRtr ? 0x400001A0u : 0x1A0u);
    start();
    ASSERT_EQ(RET_OK, coOdPutObj_u16(0x3000, 1, 0x0007));
    syncWith(false, 0);
    ASSERT_EQ(RET_OK, coOdPutObj_u16(0x3000, 1, 0x0009));
    takeSent();
    inject("1A0#R");
    const Frames f = takeSent("1A0");
    if (!c.answered) {
        EXPECT_TRUE(f.empty());
        return;
    }
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].substr(0, 8), c.type == 252 ? "1A0#0700" : "1A0#0900");
}

INSTANTIATE_TEST_SUITE_P(
    Types, RemoteRequest,
    ::testing::Values(RemoteCase{"Type252", 252, false, true}, RemoteCase{"Type253", 253, false, true},
                      RemoteCase{"Type254", 254, false, true}, RemoteCase{"Type255", 255, false, true},
                      RemoteCase{"Type1NotOnRequest", 1, false, false},
                      RemoteCase{"Type0NotOnRequest", 0, false, false}, RemoteCase{"Type255Bit30Set", 255, true, false},
                      RemoteCase{"Type254Bit30Set", 254, true, false}),
    case_names::ByName{});

// Type 252 answers nothing before its first SYNC; a remote frame of another
// PDO's identifier, or of a PDO that is invalid, is not answered.
TEST_F(SyncTest, RemoteRequestsWithoutData) {
    ASSERT_NO_FATAL_FAILURE(configureTpdo1(252, 0));
    start();
    takeSent();
    inject("1A0#R");
    EXPECT_TRUE(takeSent().empty());
    inject("2A0#R");
    inject("220#R");
    EXPECT_TRUE(nonSdo().empty());
}

// ------------------------------------------- PDO parameters while the PDO is valid

struct ValidCase {
    const char *name;
    uint16_t comm;  // 0x1800 (TPDO 1) or 0x1400 (RPDO 1), both valid
    uint8_t sub;
    uint32_t value;
    unsigned size;
    uint32_t abort;
};
void PrintTo(const ValidCase &c, std::ostream *os) { *os << c.name; }

class ValidParam : public SyncTest, public ::testing::WithParamInterface<ValidCase> {};

// Written on the valid PDO: accepted and read back, or refused and unchanged.
TEST_P(ValidParam, OnlyIdentifierInhibitAndStartValueLocked) {
    const ValidCase &c = GetParam();
    uint32_t before = 0;
    ASSERT_EQ(ABORT_NONE, sdoRead(c.comm, c.sub, &before));
    EXPECT_EQ(sdoWrite(c.comm, c.sub, c.value, c.size), c.abort);
    uint32_t after = 0;
    ASSERT_EQ(ABORT_NONE, sdoRead(c.comm, c.sub, &after));
    EXPECT_EQ(after, c.abort == ABORT_NONE ? c.value : before);
}

INSTANTIATE_TEST_SUITE_P(Writes, ValidParam,
                         ::testing::Values(ValidCase{"TypeSync", 0x1800, 2, 1, 1, ABORT_NONE},
                                           ValidCase{"TypeAcyclic", 0x1800, 2, 0, 1, ABORT_NONE},
                                           ValidCase{"Type240", 0x1800, 2, 240, 1, ABORT_NONE},
                                           ValidCase{"Type241Reserved", 0x1800, 2, 241, 1, ABORT_INVALID_VALUE},
                                           ValidCase{"Type251Reserved", 0x1800, 2, 251, 1, ABORT_INVALID_VALUE},
                                           ValidCase{"Type252", 0x1800, 2, 252, 1, ABORT_NONE},
                                           ValidCase{"Type253", 0x1800, 2, 253, 1, ABORT_NONE},
                                           ValidCase{"EventTimer", 0x1800, 5, 100, 2, ABORT_NONE},
                                           ValidCase{"InhibitLocked", 0x1800, 3, 10, 2, ABORT_INVALID_VALUE},
                                           ValidCase{"StartValueLocked", 0x1800, 6, 3, 1, ABORT_INVALID_VALUE},
                                           ValidCase{"IdentifierLocked", 0x1800, 1, 0x1A1, 4, ABORT_INVALID_VALUE},
                                           ValidCase{"Bit30MayChange", 0x1800, 1, 0x400001A0u, 4, ABORT_NONE},
                                           ValidCase{"RpdoTypeSync", 0x1400, 2, 5, 1, ABORT_NONE},
                                           ValidCase{"RpdoEventTimer", 0x1400, 5, 100, 2, ABORT_NONE},
                                           ValidCase{"RpdoType252Reserved", 0x1400, 2, 252, 1, ABORT_INVALID_VALUE},
                                           ValidCase{"RpdoInhibitLocked", 0x1400, 3, 10, 2, ABORT_INVALID_VALUE}),
                         case_names::ByName{});

// Types 252 and 253 need remote requests: refused with bit 30 set, and bit
// 30 refused while the type is one of them.
TEST_F(SyncTest, RemoteTypesAndBit30) {
    writeCobId(0x1800, 0x400001A0u);
    EXPECT_EQ(sdoWrite(0x1800, 2, 252, 1), ABORT_INVALID_VALUE);
    EXPECT_EQ(sdoWrite(0x1800, 2, 253, 1), ABORT_INVALID_VALUE);
    EXPECT_EQ(sdoWrite(0x1800, 2, 254, 1), ABORT_NONE);
    writeCobId(0x1800, 0x1A0u);
    EXPECT_EQ(sdoWrite(0x1800, 2, 253, 1), ABORT_NONE);
    EXPECT_EQ(sdoWrite(0x1800, 1, 0x400001A0u, 4), ABORT_INVALID_VALUE);
    EXPECT_EQ(readU32(0x1800, 1), 0x1A0u);
}

// A type changed on the running PDO takes effect at once: from event-driven
// to every SYNC and back.
TEST_F(SyncTest, TypeChangeOnARunningPdo) {
    start();
    takeSent();
    syncWith(false, 0);
    EXPECT_TRUE(takeSent("1A0").empty());
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1800, 2, 1, 1));
    syncWith(false, 0);
    EXPECT_EQ(takeSent("1A0").size(), 1u);
    ASSERT_EQ(ABORT_NONE, sdoWrite(0x1800, 2, 255, 1));
    syncWith(false, 0);
    EXPECT_TRUE(takeSent("1A0").empty());
}

}  // namespace
