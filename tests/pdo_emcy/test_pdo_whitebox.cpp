// SPDX-License-Identifier: Apache-2.0
// White-box tests of co_pdo over fakes of its neighbours: mappings that the
// device's dictionary cannot produce (three entries, more than 8 bytes,
// dynamic receive mapping, static tables), initialisation failures, every
// transmission type, and the 8-byte bound of packing and unpacking.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

#include "co_pdo.h"
#include "ico_pdo.h"
#include "ico_queue.h"
#include "pdo_fakes.h"

namespace {

// The four attribute sets differ in a single flag each from the full one, which lets the mapping
// checks be told apart. RNM drops write access, RWM drops the numeric flag and RWN drops
// mappability. Only objects with RWNM pass both as transmit and as receive mapping.
constexpr UNSIGNED16 RWNM = CO_ATTR_READ | CO_ATTR_WRITE | CO_ATTR_NUM | CO_ATTR_MAP;
constexpr UNSIGNED16 RNM = CO_ATTR_READ | CO_ATTR_NUM | CO_ATTR_MAP;
constexpr UNSIGNED16 RWM = CO_ATTR_READ | CO_ATTR_WRITE | CO_ATTR_MAP;
constexpr UNSIGNED16 RWN = CO_ATTR_READ | CO_ATTR_WRITE | CO_ATTR_NUM;

// Application variables behind the mappable objects of deviceOd: v8a, v8b and v16 are 0x2000:1 to
// 3, v32a and v32b are 0x2000:5 and 6, ro8 is 0x2100:0 and noMap8 is 0x2300:0. They live outside
// the fixture because the constant tables below need their addresses, so SetUp has to clear them.
UNSIGNED8 v8a, v8b, ro8, noMap8;
UNSIGNED16 v16;
UNSIGNED32 v32a, v32b;
// Four raw bytes for 0x2200:0, the object without the numeric flag. It is cleared and mapped by
// length, with no room reserved for a terminator.
char str4[4];

// PDO numbers reported by pdoCallback, in order of arrival. The callback is a plain function
// without a context argument, so its record has to be at namespace scope.
std::vector<UNSIGNED16> pdoInds;
void pdoCallback(UNSIGNED16 pdoNr) { pdoInds.push_back(pdoNr); }

// Choices a test can make about the dictionary before it is built. The defaults give a receive
// mapping of 0x2000:1 and 0x2000:3, that is 1 + 2 = 3 bytes, and transmission type 254 in both
// directions.
struct OdOptions {
    bool txTypeDefault = true;  // 0x1800:2 / 0x1400:2 carry a default
    // All three receive entries are in the dictionary whatever this count is; it only decides how
    // many of them are active by default.
    UNSIGNED8 rxMapCnt = 2;
    // Each value is index (16 bits), sub-index (8 bits) and length in bits (8 bits): 0x20000310 is
    // 0x2000:3 with 0x10 = 16 bits.
    UNSIGNED32 rxMap[3] = {0x20000108u, 0x20000310u, 0x20000208u};
};

// Builds the dictionary row by row: index, sub-index, size in bytes, attributes, variable, whether
// a default exists, and the default. Communication and mapping rows have no variable, since their
// values are reached through the PDO module. COB-ID defaults are given without the node number:
// 0x180 becomes 0x1A0 after a reset. Two gaps matter to the tests: 0x1800:3 has no default, so the
// inhibit time given to the init survives a reset, and 0x2000:4 does not exist.
std::vector<FakeOdEntry> deviceOd(const OdOptions &o = OdOptions{}) {
    return {
        {0x1400, 0, 1, CO_ATTR_READ, nullptr, true, 5},
        {0x1400, 1, 4, RWN, nullptr, true, 0x200},
        {0x1400, 2, 1, RWN, nullptr, o.txTypeDefault, 254},
        {0x1400, 3, 2, RWN, nullptr, true, 0},
        {0x1400, 5, 2, RWN, nullptr, true, 0},
        {0x1600, 0, 1, RWN, nullptr, true, o.rxMapCnt},
        {0x1600, 1, 4, RWN, nullptr, true, o.rxMap[0]},
        {0x1600, 2, 4, RWN, nullptr, true, o.rxMap[1]},
        {0x1600, 3, 4, RWN, nullptr, true, o.rxMap[2]},
        {0x1800, 0, 1, CO_ATTR_READ, nullptr, true, 5},
        {0x1800, 1, 4, RWN, nullptr, true, 0x180},
        {0x1800, 2, 1, RWN, nullptr, o.txTypeDefault, 254},
        {0x1800, 3, 2, RWN, nullptr, false, 0},
        {0x1800, 5, 2, RWN, nullptr, true, 1000},
        {0x1A00, 0, 1, RWN, nullptr, true, 2},
        {0x1A00, 1, 4, RWN, nullptr, true, 0x20000108u},
        {0x1A00, 2, 4, RWN, nullptr, true, 0x20000310u},
        {0x1A00, 3, 4, RWN, nullptr, true, 0x20000520u},
        {0x2000, 1, 1, RWNM, &v8a, false, 0},
        {0x2000, 2, 1, RWNM, &v8b, false, 0},
        {0x2000, 3, 2, RWNM, &v16, false, 0},
        {0x2000, 5, 4, RWNM, &v32a, false, 0},
        {0x2000, 6, 4, RWNM, &v32b, false, 0},
        {0x2100, 0, 1, RNM, &ro8, false, 0},
        {0x2200, 0, 4, RWM, str4, false, 0},
        {0x2300, 0, 1, RWN, &noMap8, false, 0},
    };
}

// A static receive table over 0x2000:1 and 0x2000:2.
const PDO_MAP_TABLE_T staticRx = {2, {{&v8a, 1, CO_TRUE, 0x20000108u}, {&v8b, 1, CO_TRUE, 0x20000208u}, {}}};
// A static transmit table over 0x2000:3.
const PDO_MAP_TABLE_T staticTx = {1, {{&v16, 2, CO_TRUE, 0x20000310u}, {}, {}}};

// Shared steps for driving co_pdo by hand. The usual order is fakeOdSet, the init calls, resetComm
// to load defaults and make the PDOs valid, then operational. The first PDO initialised gets
// fakeCobs[0] and the next one fakeCobs[1], which is why tests that begin with the transmit PDO
// look for the receive COB at index 1.
class PdoWhiteBox : public ::testing::Test {
  protected:
    // The mapped variables and the callback record outlive a single test, so they are cleared
    // together with the fakes. Otherwise a value unpacked by one test could satisfy an expectation
    // in the next.
    void SetUp() override {
        fakesReset();
        v8a = v8b = ro8 = noMap8 = 0;
        v16 = 0;
        v32a = v32b = 0;
        std::memset(str4, 0, sizeof str4);
        pdoInds.clear();
    }
    // Reset communication as NMT runs it for the PDOs.
    static void resetComm() {
        // The state is set before the hooks of each phase run, and the defaults are loaded before
        // the reset hook. After the init a COB is still disabled; it is this whole sequence that
        // gives it its identifier and enables it if the default COB-ID is valid.
        fakeNmtState = CO_NMT_STATE_RESET_NODE;
        icoPdoSetDefaultValue();
        icoPdoReset();
        fakeNmtState = CO_NMT_STATE_PREOP;
        icoPdoPreOperational();
    }
    // Entering OPERATIONAL may already send a frame and start the event timer. Tests interested in
    // later frames clear fakeTx after this call.
    static void operational() {
        fakeNmtState = CO_NMT_STATE_OPERATIONAL;
        icoPdoOperational();
    }
    // A reference to the live parameter of PDO 1, so assigning to it bypasses every check. The
    // getter answers nullptr for a PDO that was not set up, so a successful init has to come
    // first. A change takes effect on the COB only after the matching ObjChanged hook.
    static UNSIGNED32 &trCobId() { return *static_cast<UNSIGNED32 *>(icoTrPdoGetObjectAddr(1, 1)); }
    static UNSIGNED32 &rxCobId() { return *static_cast<UNSIGNED32 *>(icoRecPdoGetObjectAddr(1, 1)); }
    // Bit 31 of the COB-ID marks a PDO as invalid. Setting it with OR leaves the identifier and
    // the other flags as they were, and the hook then disables the COB. A mapping can be changed
    // only in this state.
    static void invalidateTx() {
        trCobId() |= 0x80000000u;
        ASSERT_EQ(icoTrPdoObjChanged(1, 1), RET_OK);
    }
    // The receive counterpart of invalidateTx. A failing ASSERT_EQ in either helper returns from
    // the helper only, not from the calling test.
    static void invalidateRx() {
        rxCobId() |= 0x80000000u;
        ASSERT_EQ(icoRecPdoObjChanged(1, 1), RET_OK);
    }
    // Writes a mapping entry value as the dictionary does after the check.
    static RET_T writeTxEntry(UNSIGNED8 sub, UNSIGNED32 value) {
        // The entry is stored only if the check accepts it, so a refused value leaves the old
        // mapping in place. The check takes no sub-index: it looks at the PDO's state and at the
        // value.
        const RET_T r = icoTrMapCheckObjLimitMapEntry(1, value);
        if (r == RET_OK) *static_cast<UNSIGNED32 *>(icoTrMapGetObjectWriteAddr(1, sub)) = value;
        return r;
    }
    // Writing the count is what activates a mapping. The check adds up the lengths of the first n
    // entries, so those must be written beforehand; then the count is stored and the module told
    // to take the mapping over. Writing 0 first opens the entries for change.
    static RET_T writeTxCount(UNSIGNED8 n) {
        RET_T r = icoTrMapCheckObjLimitMapTable(1, 0, n);
        if (r != RET_OK) return r;
        *static_cast<UNSIGNED8 *>(icoTrMapGetObjectWriteAddr(1, 0)) = n;
        return icoTrPdoMapChanged(1);
    }
    // Same sequence as writeTxEntry, but with the stricter receive check, which also demands that
    // the object can be written and is numeric.
    static RET_T writeRxEntry(UNSIGNED8 sub, UNSIGNED32 value) {
        const RET_T r = icoRecMapCheckObjLimitMapEntry(1, value);
        if (r == RET_OK) *static_cast<UNSIGNED32 *>(icoRecMapGetObjectWriteAddr(1, sub)) = value;
        return r;
    }
    // Returns the check's own error without storing anything, or the result of the hook that takes
    // over the new mapping.
    static RET_T writeRxCount(UNSIGNED8 n) {
        RET_T r = icoRecMapCheckObjLimitMapTable(1, 0, n);
        if (r != RET_OK) return r;
        *static_cast<UNSIGNED8 *>(icoRecMapGetObjectWriteAddr(1, 0)) = n;
        return icoRecPdoMapChanged(1);
    }
    // Builds a received frame as the queue would hand it over. spec is the zero-based PDO index,
    // so 0 means PDO 1; the identifier is fixed at 0x220 and does not choose the PDO. The list
    // must fit the eight data bytes of a CAN frame, as the copy has no bound of its own.
    static CO_REC_DATA_T frame(std::initializer_list<UNSIGNED8> bytes, UNSIGNED16 spec = 0) {
        CO_REC_DATA_T rec{};
        rec.msg.canCob.canId = 0x220;
        rec.msg.len = static_cast<UNSIGNED8>(bytes.size());
        size_t i = 0;
        for (UNSIGNED8 b : bytes) rec.msg.data[i++] = b;
        rec.service = CO_SERVICE_PDO_RECEIVE;
        rec.spec = spec;
        return rec;
    }
};

// Follows a transmit PDO from init to its first frame, with nullptr as table meaning that the
// mapping comes from the dictionary. Default entries 0x20000108 and 0x20000310 give 1 + 2 bytes.
TEST_F(PdoWhiteBox, DynamicTransmitMappingFromTheDefaults) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    ASSERT_EQ(fakeCobs.size(), 1u);
    EXPECT_EQ(fakeCobs[0].service, CO_SERVICE_PDO_TRANSMIT);
    EXPECT_FALSE(fakeCobs[0].enabled);  // created invalid
    EXPECT_EQ(fakeCobs[0].len, 3u);     // 1 + 2 bytes
    resetComm();
    EXPECT_EQ(trCobId(), 0x1A0u);
    EXPECT_TRUE(fakeCobs[0].enabled);
    EXPECT_EQ(fakeCobs[0].cobId, 0x1A0u);
    EXPECT_EQ(fakeCobs[0].rtr, CO_COB_RTR);
    v8a = 0x11;
    // Multi-byte values go out low byte first, so 0x3322 appears as 0x22, 0x33 behind the single
    // byte of v8a.
    v16 = 0x3322;
    operational();
    ASSERT_EQ(fakeTx.size(), 1u);
    EXPECT_EQ(fakeTx[0].data, (std::vector<UNSIGNED8>{0x11, 0x22, 0x33}));
    ASSERT_FALSE(fakeTimerStarts.empty());
    // The event time is kept in milliseconds and the timer runs in microseconds: 1000 becomes
    // 1000000. The last start is examined because earlier ones are of no interest here.
    EXPECT_EQ(fakeTimerStarts.back().time, 1000000u);
    EXPECT_EQ(fakeTimerStarts.back().attr, CO_TIMER_ATTR_ROUNDDOWN_CYCLIC);
}

// Bit 30 of the COB-ID forbids remote requests. The PDO is made invalid first, then 0x400001A0 is
// written with bit 31 clear, which enables the COB again and sets its remote attribute in the same
// step.
TEST_F(PdoWhiteBox, NoRtrBitGivesACobWithoutRemoteRequests) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    resetComm();
    invalidateTx();
    EXPECT_FALSE(fakeCobs[0].enabled);
    EXPECT_EQ(icoTrPdoCheckObjLimitCobid(1, 0x400001A0u), RET_OK);
    trCobId() = 0x400001A0u;
    ASSERT_EQ(icoTrPdoObjChanged(1, 1), RET_OK);
    EXPECT_TRUE(fakeCobs[0].enabled);
    EXPECT_EQ(fakeCobs[0].rtr, CO_COB_RTR_NONE);
}

// Walks the order a remapping needs: PDO invalid, count 0, entries, count, PDO valid. The limit is
// tested on both sides, with 4 + 4 = 8 bytes accepted and one more dummy byte refused.
TEST_F(PdoWhiteBox, MappedLengthOfEightIsAcceptedAndNineRefused) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    resetComm();
    invalidateTx();
    EXPECT_EQ(writeTxEntry(1, 0x20000520u), RET_SDO_TRANSFER_NOT_SUPPORTED);  // count not 0
    ASSERT_EQ(writeTxCount(0), RET_OK);
    ASSERT_EQ(writeTxEntry(1, 0x20000520u), RET_OK);
    ASSERT_EQ(writeTxEntry(2, 0x20000620u), RET_OK);
    ASSERT_EQ(writeTxEntry(3, 0x00050008u), RET_OK);
    EXPECT_EQ(writeTxCount(3), RET_MAP_LEN_ERROR);  // 4 + 4 + 1
    // The refused count was not stored, so the mapping is still inactive and its entries can still
    // be used for the next attempt.
    EXPECT_EQ(*static_cast<const UNSIGNED8 *>(icoTrMapGetObjectAddr(1, 0)), 0u);
    EXPECT_EQ(writeTxCount(4), RET_MAP_LEN_ERROR);  // only three entry sub-indices
    ASSERT_EQ(writeTxCount(2), RET_OK);             // exactly 8 bytes
    // The COB takes the new length of 8 when the PDO becomes valid again, not when the count is
    // written.
    trCobId() = 0x1A0u;
    ASSERT_EQ(icoTrPdoObjChanged(1, 1), RET_OK);
    EXPECT_EQ(fakeCobs[0].len, 8u);
    v32a = 0x44332211u;
    v32b = 0x88776655u;
    operational();
    ASSERT_EQ(fakeTx.size(), 1u);
    EXPECT_EQ(fakeTx[0].data, (std::vector<UNSIGNED8>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

// Mapping value, result for the transmit and for the receive side.
class MapEntryCheck : public PdoWhiteBox, public ::testing::WithParamInterface<std::tuple<UNSIGNED32, RET_T, RET_T>> {};

// Runs the transmit check with the PDO invalid and the count 0, so that the result depends on the
// value alone. The receive PDO uses a static table because the dynamic mapping is already taken by
// the transmit PDO.
TEST_P(MapEntryCheck, TransmitSide) {
    const auto [value, tx, rx] = GetParam();
    (void)rx;
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    resetComm();
    invalidateTx();
    ASSERT_EQ(writeTxCount(0), RET_OK);
    EXPECT_EQ(icoTrMapCheckObjLimitMapEntry(1, value), tx);
}

// Here the transmit PDO is the static one, leaving the dynamic mapping to the receive PDO. The
// same value is checked in three states, and both refusals before the last one come from the
// state: even a mappable object is turned down while the PDO is valid or its count is not 0.
TEST_P(MapEntryCheck, ReceiveSide) {
    const auto [value, tx, rx] = GetParam();
    (void)tx;
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, &staticTx), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, nullptr), RET_OK);
    resetComm();
    EXPECT_EQ(icoRecMapCheckObjLimitMapEntry(1, value), RET_SDO_TRANSFER_NOT_SUPPORTED);  // valid
    invalidateRx();
    EXPECT_EQ(icoRecMapCheckObjLimitMapEntry(1, value), RET_SDO_TRANSFER_NOT_SUPPORTED);  // count not 0
    ASSERT_EQ(writeRxCount(0), RET_OK);
    EXPECT_EQ(icoRecMapCheckObjLimitMapEntry(1, value), rx);
}

// The two directions differ in what they ask of an object. Transmitting needs only mappability,
// while receiving also needs write access and the numeric flag. A missing object is reported as
// missing index or sub-index on the transmit side, but as a plain mapping error on the receive
// side. Index 0x0005 is accepted as a dummy in both directions, index 0x0008 in neither.
INSTANTIATE_TEST_SUITE_P(Values, MapEntryCheck,
                         ::testing::Values(std::make_tuple(0x20000108u, RET_OK, RET_OK),         // writable numeric
                                           std::make_tuple(0x21000008u, RET_OK, RET_MAP_ERROR),  // read-only
                                           std::make_tuple(0x22000020u, RET_OK, RET_MAP_ERROR),  // not numeric
                                           std::make_tuple(0x23000008u, RET_MAP_ERROR, RET_MAP_ERROR),  // not mappable
                                           std::make_tuple(0x50000008u, RET_IDX_NOT_FOUND, RET_MAP_ERROR),
                                           std::make_tuple(0x20000408u, RET_SUBIDX_NOT_FOUND, RET_MAP_ERROR),
                                           std::make_tuple(0x00050008u, RET_OK, RET_OK),  // dummy
                                           std::make_tuple(0x00080008u, RET_MAP_ERROR, RET_MAP_ERROR)),
                         [](const ::testing::TestParamInfo<std::tuple<UNSIGNED32, RET_T, RET_T>> &p) {
                             char name[24];  // at most 13 characters: never cut
                             (void)std::snprintf(name, sizeof name, "Entry%08X", unsigned(std::get<0>(p.param)));
                             // The eight hex digits hold the complete mapping value, so every row
                             // gets a distinct name made of letters and digits, as GoogleTest
                             // requires.
                             return std::string(name);
                         });

// A dummy entry takes up room in the frame without storing anything. The layout is one byte for
// v8a, two skipped bytes and two for v16, so a frame needs 5 bytes.
TEST_F(PdoWhiteBox, DynamicReceiveMappingWithDummySkipsItsBytes) {
    OdOptions o;
    o.rxMapCnt = 3;
    o.rxMap[0] = 0x20000108u;
    o.rxMap[1] = 0x00060010u;  // 2 dummy bytes
    o.rxMap[2] = 0x20000310u;
    fakeOdSet(deviceOd(o));
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, &staticTx), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, nullptr), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoCallback), RET_OK);
    resetComm();
    operational();
    CO_REC_DATA_T rec = frame({0xA1, 0xEE, 0xEE, 0x34, 0x12});
    icoPdoReceiveHandler(&rec);
    EXPECT_EQ(v8a, 0xA1);
    EXPECT_EQ(v16, 0x1234);
    EXPECT_EQ(pdoInds, (std::vector<UNSIGNED16>{1}));
    // A frame shorter than its mapping raises emergency 0x8210, the CANopen code for a PDO length
    // error, with the PDO number in the first of the extra bytes.
    rec = frame({0xA1, 0xEE, 0xEE, 0x34});  // 4 of 5 bytes
    icoPdoReceiveHandler(&rec);
    ASSERT_EQ(fakeEmcys.size(), 1u);
    EXPECT_EQ(fakeEmcys[0].code, 0x8210);
    EXPECT_EQ(fakeEmcys[0].bytes, (std::vector<UNSIGNED8>{1, 0, 0, 0, 0}));
    // 0x2000:3 sits behind the dummy and is still found, while 0x2000:2 is in the dictionary but
    // not in this mapping.
    EXPECT_EQ(coPdoObjIsMapped(1, 0x2000, 3), CO_TRUE);
    EXPECT_EQ(coPdoObjIsMapped(1, 0x2000, 1), CO_TRUE);
    EXPECT_EQ(coPdoObjIsMapped(1, 0x2000, 2), CO_FALSE);
}

// After remapping to the single 4-byte object 0x2000:5, the length check must use 4 bytes and not
// the earlier 3. The 3-byte frame therefore raises an emergency and leaves v32a untouched, and the
// 4-byte frame is unpacked low byte first.
TEST_F(PdoWhiteBox, RemappedReceivePdoTakesTheNewLengthWhenValid) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, &staticTx), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, nullptr), RET_OK);
    resetComm();
    invalidateRx();
    ASSERT_EQ(writeRxCount(0), RET_OK);
    ASSERT_EQ(writeRxEntry(1, 0x20000520u), RET_OK);
    ASSERT_EQ(writeRxCount(1), RET_OK);
    rxCobId() = 0x220u;
    ASSERT_EQ(icoRecPdoObjChanged(1, 1), RET_OK);
    EXPECT_EQ(fakeCobs[1].len, 4u);
    operational();
    CO_REC_DATA_T rec = frame({1, 2, 3});
    icoPdoReceiveHandler(&rec);
    EXPECT_EQ(fakeEmcys.size(), 1u);
    EXPECT_EQ(v32a, 0u);
    rec = frame({1, 2, 3, 4});
    icoPdoReceiveHandler(&rec);
    EXPECT_EQ(v32a, 0x04030201u);
    EXPECT_EQ(coPdoObjIsMapped(1, 0x2000, 5), CO_TRUE);
}

// A dynamic transmit PDO and a static receive PDO exist side by side. The transmit frame must
// still follow its own mapping (v8a, then v16), which shows that handling the static table did not
// disturb the dynamic one, and the constant table must still point to v8a.
TEST_F(PdoWhiteBox, CheckingAStaticTableNeverWritesIntoTheSlot) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    resetComm();
    EXPECT_EQ(fakeCobs[1].len, 2u);
    EXPECT_EQ(staticRx.mapEntry[0].pVar, &v8a);
    v8a = 0x01;
    v16 = 0x0302;
    operational();
    ASSERT_EQ(fakeTx.size(), 1u);
    EXPECT_EQ(fakeTx[0].data, (std::vector<UNSIGNED8>{0x01, 0x02, 0x03}));
    // The static mapping object reads the application's table.
    EXPECT_EQ(*static_cast<const UNSIGNED8 *>(icoRecMapGetObjectAddr(1, 0)), 2u);
    EXPECT_EQ(*static_cast<const UNSIGNED32 *>(icoRecMapGetObjectAddr(1, 2)), 0x20000208u);
}

// Both directions share one dynamic mapping. The transmit PDO has it, so a second init without a
// table fails after its COB was already created. The failed PDO has no parameters to read, and the
// same number can then be initialised with a static table.
TEST_F(PdoWhiteBox, SecondDynamicPdoFindsThePoolEmpty) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    EXPECT_EQ(coPdoReceiveInit(1, 254, 0, 0, nullptr), RET_MAP_LEN_ERROR);
    EXPECT_EQ(fakeCobs.size(), 2u);  // the COB stays reserved
    EXPECT_EQ(icoRecPdoGetObjectAddr(1, 1), nullptr);
    // not counted: a retry is possible
    EXPECT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    EXPECT_NE(icoRecPdoGetObjectAddr(1, 1), nullptr);
}

// Without any 0x1A00 rows there is nothing to build a dynamic mapping from. The init reports this
// as a length error and the PDO does not come into being.
TEST_F(PdoWhiteBox, MissingMappingDefaultsFailTheInit) {
    std::vector<FakeOdEntry> od;
    for (const auto &e : deviceOd())
        if (e.index != 0x1A00) od.push_back(e);
    fakeOdSet(od);
    EXPECT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_MAP_LEN_ERROR);
    EXPECT_EQ(icoTrPdoGetObjectAddr(1, 1), nullptr);
}

// With no COB to be had, both inits fail without using up their place, so the same calls work once
// the limit is raised. After that each direction holds its one PDO and a further init is refused.
TEST_F(PdoWhiteBox, NoCobLeft) {
    fakeOdSet(deviceOd());
    fakeCobLimit = 0;
    EXPECT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_NO_COB_AVAILABLE);
    EXPECT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_NO_COB_AVAILABLE);
    fakeCobLimit = 7;
    EXPECT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    EXPECT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    EXPECT_EQ(coPdoTransmitInit(2, 254, 0, 1000, 0, nullptr), RET_INVALID_PARAMETER);
    EXPECT_EQ(coPdoReceiveInit(2, 254, 0, 0, &staticRx), RET_INVALID_PARAMETER);
}

// A static table of 12 bytes: counted, but its COB is never enabled and
// nothing is packed beyond 8 bytes.
const PDO_MAP_TABLE_T tooLong = {
    3, {{&v32a, 4, CO_TRUE, 0x20000520u}, {&v32b, 4, CO_TRUE, 0x20000620u}, {nullptr, 4, CO_TRUE, 0x00070020u}}};

// Unlike an init that finds the dynamic mapping taken, this failure still occupies the PDO's
// place, so the second call gets a different error. The COB keeps length 0 and stays disabled
// through reset and OPERATIONAL, which is why a request is answered with RET_COB_DISABLED.
TEST_F(PdoWhiteBox, OverlongStaticTransmitTable) {
    fakeOdSet(deviceOd());
    EXPECT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, &tooLong), RET_MAP_LEN_ERROR);
    EXPECT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, &tooLong), RET_INVALID_PARAMETER);  // counted
    EXPECT_FALSE(fakeCobs[0].enabled);
    EXPECT_EQ(fakeCobs[0].len, 0u);
    resetComm();
    EXPECT_FALSE(fakeCobs[0].enabled);
    operational();
    EXPECT_EQ(coPdoReqNr(1, 0), RET_COB_DISABLED);
    EXPECT_TRUE(fakeTx.empty());
}

// The receive direction treats the 12-byte table alike: an error from the init, length 0, and a
// COB that the default COB-ID, though valid, does not enable.
TEST_F(PdoWhiteBox, OverlongStaticReceiveTable) {
    fakeOdSet(deviceOd());
    EXPECT_EQ(coPdoReceiveInit(1, 254, 0, 0, &tooLong), RET_MAP_LEN_ERROR);
    EXPECT_EQ(fakeCobs[0].len, 0u);
    resetComm();
    EXPECT_FALSE(fakeCobs[0].enabled);
}

// Writing through the addresses skips the length check, so a mapping of 4 + 4 + 4 = 12 bytes
// becomes active on a valid PDO. Packing has to bound itself, by the frame and by the number of
// entries.
TEST_F(PdoWhiteBox, PackingStopsAtEightBytesAfterAnUncheckedCount) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    resetComm();
    operational();
    fakeTx.clear();
    // The application's typed access writes the mapping without checks.
    *static_cast<UNSIGNED32 *>(icoTrMapGetObjectWriteAddr(1, 1)) = 0x20000520u;
    *static_cast<UNSIGNED32 *>(icoTrMapGetObjectWriteAddr(1, 2)) = 0x20000620u;
    *static_cast<UNSIGNED32 *>(icoTrMapGetObjectWriteAddr(1, 3)) = 0x20000520u;
    *static_cast<UNSIGNED8 *>(icoTrMapGetObjectWriteAddr(1, 0)) = 3;
    // The hook accepts the oversized mapping and leaves the COB at its 3 bytes, because the PDO
    // was not made valid anew.
    ASSERT_EQ(icoTrPdoMapChanged(1), RET_OK);
    v32a = 0x04030201u;
    v32b = 0x08070605u;
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    ASSERT_EQ(fakeTx.size(), 1u);
    EXPECT_EQ(fakeTx[0].data, (std::vector<UNSIGNED8>{1, 2, 3}));  // the COB still has 3 bytes
    // A count beyond the table is bounded too.
    *static_cast<UNSIGNED8 *>(icoTrMapGetObjectWriteAddr(1, 0)) = 200;
    EXPECT_EQ(icoTrPdoMapChanged(1), RET_OK);
    // With a count of 200 only the three existing entries can be used. The request still succeeds,
    // and sub-index 4 has no address.
    EXPECT_EQ(coPdoReqNr(1, 0), RET_OK);
    EXPECT_EQ(icoTrMapGetObjectAddr(1, 4), nullptr);
}

// The receive side of the same bound: two 4-byte objects fill the frame, and the third entry would
// start at byte 8. It must be left out, so v8a keeps its 0.
TEST_F(PdoWhiteBox, UnpackingStopsAtEightBytesAfterAnUncheckedCount) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, &staticTx), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, nullptr), RET_OK);
    resetComm();
    operational();
    *static_cast<UNSIGNED32 *>(icoRecMapGetObjectWriteAddr(1, 1)) = 0x20000520u;
    *static_cast<UNSIGNED32 *>(icoRecMapGetObjectWriteAddr(1, 2)) = 0x20000620u;
    *static_cast<UNSIGNED32 *>(icoRecMapGetObjectWriteAddr(1, 3)) = 0x20000108u;
    *static_cast<UNSIGNED8 *>(icoRecMapGetObjectWriteAddr(1, 0)) = 3;
    ASSERT_EQ(icoRecPdoMapChanged(1), RET_OK);
    CO_REC_DATA_T rec = frame({1, 2, 3, 4, 5, 6, 7, 8});
    icoPdoReceiveHandler(&rec);
    EXPECT_EQ(v32a, 0x04030201u);
    EXPECT_EQ(v32b, 0x08070605u);
    EXPECT_EQ(v8a, 0u);  // would lie beyond the frame
}

// Transmission type, then: frames on entering OPERATIONAL, coPdoReqNr result
// and frames, frames for a remote request, event timer running, inhibit on the COB.
struct TypeCase {
    // Types 0 to 240 accept a request without sending at once; 241 to 252 send but have neither
    // event timer nor inhibit time; 253 sends only on a remote request; 254 and 255 send in every
    // way and use both times.
    UNSIGNED8 type;
    size_t onStart;
    RET_T request;
    size_t requestFrames;
    size_t rtrFrames;
    bool timer;
    // The inhibit time handed to the COB. The init is always given 7, which reaches the COB only
    // for the event-driven types 254 and 255.
    UNSIGNED16 inhibit;
};

std::string typeCaseName(const TypeCase &c) { return "Type" + std::to_string(c.type); }

void PrintTo(const TypeCase &c, std::ostream *os) { *os << typeCaseName(c); }

class TransmissionType : public PdoWhiteBox, public ::testing::WithParamInterface<TypeCase> {};

// One row is run through start, request and remote request, with fakeTx cleared in between so that
// each count stands for one trigger.
TEST_P(TransmissionType, DecidesWhatIsSent) {
    const TypeCase &c = GetParam();
    OdOptions o;
    o.txTypeDefault = false;  // keep the type given to the init
    fakeOdSet(deviceOd(o));
    ASSERT_EQ(coPdoTransmitInit(1, c.type, 7, 1000, 0, nullptr), RET_OK);
    // Checked before and after the reset: with no default for 0x1800:3 or the type, loading the
    // defaults must leave the values from the init alone.
    EXPECT_EQ(fakeCobs[0].inhibit, c.inhibit);
    resetComm();
    EXPECT_EQ(fakeCobs[0].inhibit, c.inhibit);
    EXPECT_EQ(*static_cast<UNSIGNED8 *>(icoTrPdoGetObjectAddr(1, 2)), c.type);
    operational();
    EXPECT_EQ(fakeTx.size(), c.onStart);
    EXPECT_EQ(fakeActiveTimers().size(), c.timer ? 1u : 0u);
    fakeTx.clear();
    EXPECT_EQ(coPdoReqNr(1, 0), c.request);
    EXPECT_EQ(fakeTx.size(), c.requestFrames);
    fakeTx.clear();
    // The zeroed record has spec 0, which addresses the first transmit PDO.
    CO_REC_DATA_T rtr{};
    rtr.msg.canCob.rtr = CO_TRUE;
    rtr.service = CO_SERVICE_PDO_TRANSMIT;
    icoPdoRtrHandler(&rtr);
    EXPECT_EQ(fakeTx.size(), c.rtrFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Types, TransmissionType,
    ::testing::Values(TypeCase{0, 0, RET_OK, 0, 0, false, 0}, TypeCase{1, 0, RET_OK, 0, 0, false, 0},
                      TypeCase{240, 0, RET_OK, 0, 0, false, 0}, TypeCase{241, 1, RET_OK, 1, 1, false, 0},
                      TypeCase{252, 1, RET_OK, 1, 1, false, 0},
                      TypeCase{253, 0, RET_PARAMETER_INCOMPATIBLE, 0, 1, false, 0},
                      TypeCase{254, 1, RET_OK, 1, 1, true, 7}, TypeCase{255, 1, RET_OK, 1, 1, true, 7}),
    [](const ::testing::TestParamInfo<TypeCase> &p) { return typeCaseName(p.param); });

// The timer is cyclic, so the same handle can expire twice and each expiry gives one frame. The
// pre-operational hook also serves for STOPPED: it has to end the timer, or the PDO would go on
// being triggered outside OPERATIONAL.
TEST_F(PdoWhiteBox, EventTimerSendsThroughTheRequest) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    resetComm();
    operational();
    fakeTx.clear();
    const auto active = fakeActiveTimers();
    ASSERT_EQ(active.size(), 1u);
    fakeTimerExpire(active[0]);
    fakeTimerExpire(active[0]);
    EXPECT_EQ(fakeTx.size(), 2u);
    fakeNmtState = CO_NMT_STATE_STOPPED;
    icoPdoPreOperational();
    EXPECT_TRUE(fakeActiveTimers().empty());
}

// Type 10 is synchronous, so a complete frame is held back: no variable changes and no callback
// runs. The default type is left out of the dictionary, as the reset would otherwise replace 10 by
// 254.
TEST_F(PdoWhiteBox, SynchronousReceivePdoHoldsItsData) {
    OdOptions o;
    o.txTypeDefault = false;
    fakeOdSet(deviceOd(o));
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, &staticTx), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 10, 0, 0, &staticRx), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoCallback), RET_OK);
    resetComm();
    *static_cast<UNSIGNED16 *>(icoRecPdoGetObjectAddr(1, 5)) = 50;  // deadline 50 ms
    // The deadline was set after the reset, which loads the default of 0, and before OPERATIONAL.
    // It is started by a received frame, 50 ms as 50000 microseconds, and is not cyclic.
    operational();
    fakeTimerStarts.clear();  // the transmit PDO's event timer
    CO_REC_DATA_T rec = frame({0x11, 0x22});
    icoPdoReceiveHandler(&rec);
    EXPECT_EQ(v8a, 0u);
    EXPECT_EQ(v8b, 0u);
    EXPECT_TRUE(pdoInds.empty());
    EXPECT_TRUE(fakeEmcys.empty());
    ASSERT_EQ(fakeTimerStarts.size(), 1u);  // the deadline runs for synchronous PDOs too
    EXPECT_EQ(fakeTimerStarts[0].time, 50000u);
    EXPECT_EQ(fakeTimerStarts[0].attr, CO_TIMER_ATTR_ROUNDDOWN);
    // The length is checked on arrival and not put off with the data, so one byte instead of two
    // raises the emergency right away.
    rec = frame({0x11});
    icoPdoReceiveHandler(&rec);
    EXPECT_EQ(fakeEmcys.size(), 1u);
}

// Only index 0 exists. Index 1 must not touch v8a although the frame has the right length, and the
// empty frame for index 7 must not count as a length error.
TEST_F(PdoWhiteBox, FrameForAnUnknownPdoIndexIsIgnored) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    resetComm();
    operational();
    CO_REC_DATA_T rec = frame({1, 2}, 1);
    icoPdoReceiveHandler(&rec);
    EXPECT_EQ(v8a, 0u);
    rec = frame({}, 7);
    icoPdoReceiveHandler(&rec);
    EXPECT_TRUE(fakeEmcys.empty());
}

// PDO 5 has its parameters at 0x1800 + 4 = 0x1804 and no predefined identifier. From the default
// 0x40000185 only the no-remote flag survives: the identifier is cleared and bit 31 set, giving
// 0xC0000000.
TEST_F(PdoWhiteBox, PdoBeyondThePredefinedSetIsInvalidByDefault) {
    std::vector<FakeOdEntry> od = deviceOd();
    od.push_back({0x1804, 1, 4, RWN, nullptr, true, 0x40000185u});
    fakeOdSet(od);
    const PDO_MAP_TABLE_T empty = {0, {{}, {}, {}}};
    ASSERT_EQ(coPdoTransmitInit(5, 254, 0, 0, 0, &empty), RET_OK);
    resetComm();
    EXPECT_EQ(*static_cast<UNSIGNED32 *>(icoTrPdoGetObjectAddr(5, 1)), 0xC0000000u);
    EXPECT_FALSE(fakeCobs[0].enabled);
}

// For PDO 1 the two top bits of the default are kept and the identifier is put together from 0x200
// and the node number 0x20. So 0xC0000555 turns into 0xC0000220, and since bit 31 is set the COB
// stays disabled.
TEST_F(PdoWhiteBox, DefaultFlagsOfThePredefinedSetAreKept) {
    std::vector<FakeOdEntry> od;
    for (auto e : deviceOd()) {
        if (e.index == 0x1400 && e.sub == 1) e.def = 0xC0000555u;  // identifier bits are ignored
        od.push_back(e);
    }
    fakeOdSet(od);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    resetComm();
    EXPECT_EQ(rxCobId(), 0xC0000220u);
    EXPECT_FALSE(fakeCobs[0].enabled);
}

// Every hook answers for an unknown PDO number.
// The checks before a communication parameter is written, for both widths
// and both directions: a valid PDO takes only a new event time; an invalid
// one the inhibit time (16 bits), the transmission types an SDO client may
// set (the event-driven ones, 254 and 255, in both directions) and the SYNC
// start value (8 bits); any other sub-index of a width does not exist.
struct CommCheckCase {
    bool transmit;
    bool wide;  // the 16-bit check (no value), else the 8-bit one
    UNSIGNED8 sub;
    // Used by the 8-bit check only. The 16-bit rows carry 0, as that check is asked about the
    // sub-index alone.
    UNSIGNED8 value;
    RET_T whileValid;
    RET_T whileInvalid;
};

// "TpdoU16Sub3", "RpdoU8Sub2Value253": direction, width, sub-index and the
// value the 8-bit check is given.
std::string commCheckName(const CommCheckCase &c) {
    std::string name = c.transmit ? "Tpdo" : "Rpdo";
    name += c.wide ? "U16" : "U8";
    name += "Sub" + std::to_string(c.sub);
    if (!c.wide) {
        name += "Value" + std::to_string(c.value);
    }
    return name;
}

void PrintTo(const CommCheckCase &c, std::ostream *os) { *os << commCheckName(c); }

class CommParamCheck : public PdoWhiteBox, public ::testing::WithParamInterface<CommCheckCase> {};

// Puts the same question twice, first with the PDO valid after the reset and then invalid, so that
// a row shows exactly what validity changes.
TEST_P(CommParamCheck, AnswersBySubIndexWidthAndValidity) {
    const CommCheckCase &c = GetParam();
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    resetComm();
    // Picks one of four hooks from direction and width. It reads the row anew on each call and has
    // no state, so a differing second answer can come only from the PDO.
    const auto check = [&c]() {
        if (c.transmit) {
            return c.wide ? icoTrPdoCheckObjLimit_u16(1, c.sub) : icoTrPdoCheckObjLimit_u8(1, c.sub, c.value);
        }
        return c.wide ? icoRecPdoCheckObjLimit_u16(1, c.sub) : icoRecPdoCheckObjLimit_u8(1, c.sub, c.value);
    };
    EXPECT_EQ(check(), c.whileValid);
    if (c.transmit) {
        invalidateTx();
    } else {
        invalidateRx();
    }
    EXPECT_EQ(check(), c.whileInvalid);
}

// Short names to keep the rows below readable. While a PDO is valid the 8-bit check answers BAD
// even for sub-indices that do not exist; NOSUB shows up there only once it is invalid.
constexpr RET_T OK = RET_OK;
constexpr RET_T BAD = RET_SDO_INVALID_VALUE;
constexpr RET_T NOSUB = RET_SUBIDX_NOT_FOUND;
INSTANTIATE_TEST_SUITE_P(Cases, CommParamCheck,
                         ::testing::Values(
                             // 16 bits: 3 only while invalid, 5 always, others do not exist
                             CommCheckCase{true, true, 3, 0, BAD, OK}, CommCheckCase{true, true, 5, 0, OK, OK},
                             CommCheckCase{true, true, 2, 0, NOSUB, NOSUB},
                             CommCheckCase{true, true, 4, 0, NOSUB, NOSUB},
                             CommCheckCase{true, true, 6, 0, NOSUB, NOSUB}, CommCheckCase{false, true, 3, 0, BAD, OK},
                             CommCheckCase{false, true, 5, 0, OK, OK}, CommCheckCase{false, true, 1, 0, NOSUB, NOSUB},
                             // 8 bits: nothing while valid; 2 by type, 6 accepted, others do not exist
                             CommCheckCase{true, false, 2, 253, BAD, BAD}, CommCheckCase{true, false, 2, 252, BAD, BAD},
                             CommCheckCase{true, false, 2, 254, BAD, OK}, CommCheckCase{true, false, 2, 255, BAD, OK},
                             CommCheckCase{true, false, 6, 7, BAD, OK}, CommCheckCase{true, false, 4, 0, BAD, NOSUB},
                             CommCheckCase{true, false, 3, 0, BAD, NOSUB}, CommCheckCase{true, false, 5, 0, BAD, NOSUB},
                             CommCheckCase{false, false, 2, 253, BAD, BAD},
                             CommCheckCase{false, false, 2, 254, BAD, OK}, CommCheckCase{false, false, 6, 0, BAD, OK},
                             CommCheckCase{false, false, 5, 0, BAD, NOSUB}),
                         [](const ::testing::TestParamInfo<CommCheckCase> &p) { return commCheckName(p.param); });

// Number 2 was never initialised. The values passed would be acceptable for PDO 1 in a suitable
// state, so the refusals come from the number: address getters answer nullptr, checks and change
// hooks an error code.
TEST_F(PdoWhiteBox, UnknownPdoNumber) {
    fakeOdSet(deviceOd());
    ASSERT_EQ(coPdoTransmitInit(1, 254, 0, 1000, 0, nullptr), RET_OK);
    ASSERT_EQ(coPdoReceiveInit(1, 254, 0, 0, &staticRx), RET_OK);
    resetComm();
    EXPECT_EQ(icoTrPdoGetObjectAddr(2, 1), nullptr);
    EXPECT_EQ(icoRecPdoGetObjectAddr(2, 1), nullptr);
    EXPECT_EQ(icoTrMapGetObjectAddr(2, 0), nullptr);
    EXPECT_EQ(icoRecMapGetObjectAddr(2, 0), nullptr);
    EXPECT_EQ(icoTrPdoCheckObjLimit_u8(2, 2, 254), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoTrPdoCheckObjLimit_u16(2, 5), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoTrPdoCheckObjLimitCobid(2, 0x1A1), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoTrPdoObjChanged(2, 1), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoRecPdoCheckObjLimit_u8(2, 2, 254), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoRecPdoCheckObjLimit_u16(2, 5), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoRecPdoCheckObjLimitCobid(2, 0x221), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoRecPdoObjChanged(2, 1), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoTrMapCheckObjLimitMapTable(2, 0, 1), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoRecMapCheckObjLimitMapTable(2, 0, 1), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoTrMapCheckObjLimitMapEntry(2, 0x20000108u), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoRecMapCheckObjLimitMapEntry(2, 0x20000108u), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoTrPdoMapChanged(2), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoRecPdoMapChanged(2), RET_SDO_TRANSFER_NOT_SUPPORTED);
    // PDO numbers start at 1, so 0 must be answered as not mapped, although 0x2000:1 is in the
    // receive mapping of PDO 1.
    EXPECT_EQ(coPdoObjIsMapped(0, 0x2000, 1), CO_FALSE);
}

}  // namespace
