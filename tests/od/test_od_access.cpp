// SPDX-License-Identifier: Apache-2.0
// Typed and raw access, mapping queries, value checks and change dispatch on
// the device's object dictionary.
#include <array>
#include <ostream>
#include <vector>

#include "case_names.h"
#include "od_fixture.h"

// ---- typed accessors: each takes only the classes of its type ----

enum Acc { U8, U16, U32, I8, I16, I32, R32, NONE };

// The array is filled in the order of the Acc enumerators U8 to R32, so a result can be looked up
// as got[acc]. A reordering on either side would pair results with the wrong accessor. The values
// read are dropped and only the return codes matter.
static std::array<RET_T, 7> allGetters(UNSIGNED16 index, UNSIGNED8 sub) {
    UNSIGNED8 u8 = 0;
    UNSIGNED16 u16 = 0;
    UNSIGNED32 u32 = 0;
    INTEGER8 i8 = 0;
    INTEGER16 i16 = 0;
    INTEGER32 i32 = 0;
    REAL32 r32 = 0;
    return {coOdGetObj_u8(index, sub, &u8),  coOdGetObj_u16(index, sub, &u16), coOdGetObj_u32(index, sub, &u32),
            coOdGetObj_i8(index, sub, &i8),  coOdGetObj_i16(index, sub, &i16), coOdGetObj_i32(index, sub, &i32),
            coOdGetObj_r32(index, sub, &r32)};
}

// Each value is non-zero and is meant to differ from what the entry holds at the start of the
// test, because the matching setter is later expected to change the raw bytes. A new row whose
// entry already holds 0x5A, for instance, would fail that check although the write worked.
static RET_T setter(Acc acc, UNSIGNED16 index, UNSIGNED8 sub) {
    switch (acc) {
    case U8:
        return coOdPutObj_u8(index, sub, 0x5A);
    case U16:
        return coOdPutObj_u16(index, sub, 0x5A5A);
    case U32:
        return coOdPutObj_u32(index, sub, 0x5A5A5A5A);
    case I8:
        return coOdPutObj_i8(index, sub, -3);
    case I16:
        return coOdPutObj_i16(index, sub, -3);
    case I32:
        return coOdPutObj_i32(index, sub, -3);
    case R32:
        return coOdPutObj_r32(index, sub, 1.5f);
    case NONE:
        break;
    }
    // Reached for NONE alone. The callers loop from U8 to R32 or test for NONE first, so this code
    // turning up in a result means a caller broke that rule.
    return RET_INTERNAL_ERROR;
}

// Reads an entry whatever its class, so that it can be compared before and after a write. The
// buffer takes its length from coOdGetObjSize, and offset 0 with limit 0 asks for the entry from
// its start without a cut. The entry must exist, since odDesc records a missing one without ending
// the test.
static std::vector<UNSIGNED8> rawValue(UNSIGNED16 index, UNSIGNED8 sub) {
    const CO_OBJECT_DESC_T *p = odDesc(index, sub);
    std::vector<UNSIGNED8> v(coOdGetObjSize(p));
    EXPECT_EQ(icoOdGetObj(p, v.data(), 0, 0, CO_TRUE), RET_OK);
    return v;
}

// NONE in a column means that all seven accessors must refuse the entry. A constant such as
// 0x1018:0 has a getter but NONE as setter, and a string such as 0x2100:0 has NONE in both.
struct AccessRow {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    Acc getter;  // the one getter that takes the entry
    Acc setter;  // the one setter that takes the entry
};

static void PrintTo(const AccessRow &r, std::ostream *os) { *os << case_names::indexSub(r.index, r.sub); }

// WithParamInterface supplies just the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one that DeviceOd already has.
class OdTypedAccess : public DeviceOd, public ::testing::WithParamInterface<AccessRow> {};

TEST_P(OdTypedAccess, OnlyTheMatchingAccessorTakesTheEntry) {
    const AccessRow &r = GetParam();
    const std::array<RET_T, 7> got = allGetters(r.index, r.sub);
    // NONE lies outside the loop, so for a row with NONE as getter the comparison is false each
    // time and every getter must answer RET_OD_ACCESS_ERROR.
    for (int a = U8; a <= R32; a++) {
        EXPECT_EQ(got[size_t(a)], a == r.getter ? RET_OK : RET_OD_ACCESS_ERROR) << "getter " << a;
    }

    // The snapshot has to come before the first setter call, as it serves both checks below:
    // unchanged after the refused setters, changed after the matching one.
    const std::vector<UNSIGNED8> before = rawValue(r.index, r.sub);
    for (int a = U8; a <= R32; a++) {
        if (a != r.setter) {
            EXPECT_EQ(setter(Acc(a), r.index, r.sub), RET_OD_ACCESS_ERROR) << "setter " << a;
        }
    }
    EXPECT_EQ(rawValue(r.index, r.sub), before) << "a refused setter changed the value";
    // The streamed message is evaluated only when the expectation fails, and then the list has an
    // element, so front() is not called on an empty vector.
    EXPECT_TRUE(fake.calls.empty()) << "a refused setter notified " << fake.calls.front();
    // The matching setter runs last. Run earlier, it would change the value and could notify an
    // owner, and the two checks on the refused setters could no longer tell who did it.
    if (r.setter != NONE) {
        EXPECT_EQ(setter(r.setter, r.index, r.sub), RET_OK);
        EXPECT_NE(rawValue(r.index, r.sub), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Device, OdTypedAccess,
    ::testing::Values(AccessRow{0x1000, 0, U32, U32}, AccessRow{0x1001, 0, U8, U8}, AccessRow{0x1003, 1, U32, U32},
                      AccessRow{0x1008, 0, NONE, NONE}, AccessRow{0x1014, 0, U32, U32}, AccessRow{0x1015, 0, U16, U16},
                      AccessRow{0x1017, 0, U16, U16}, AccessRow{0x1018, 0, U8, NONE}, AccessRow{0x1018, 1, U32, NONE},
                      AccessRow{0x1029, 1, U8, U8}, AccessRow{0x1029, 2, U8, U8}, AccessRow{0x1200, 1, U32, U32},
                      AccessRow{0x1400, 2, U8, U8}, AccessRow{0x1400, 3, U16, U16}, AccessRow{0x1600, 1, U32, NONE},
                      AccessRow{0x1800, 1, U32, U32}, AccessRow{0x1A00, 0, U8, U8}, AccessRow{0x1A00, 1, U32, U32},
                      AccessRow{0x2001, 0, NONE, NONE}, AccessRow{0x2100, 0, NONE, NONE},
                      AccessRow{0x3000, 1, U16, U16}, AccessRow{0x6200, 1, U8, U8}),
    case_names::ByIndexSub{});

// A failed lookup has to win over the class check. 0x6200 ends at sub-index 3, so 4 is the first
// one missing. 0x1018 holds constants that refuse setters with RET_OD_ACCESS_ERROR, yet its
// missing sub-index 5 must give RET_SUBIDX_NOT_FOUND.
TEST_F(DeviceOd, TypedAccessorsPassLookupFailuresThrough) {
    for (RET_T r : allGetters(OD_ABSENT_INDEX, 0)) {
        EXPECT_EQ(r, RET_IDX_NOT_FOUND);
    }
    for (RET_T r : allGetters(0x6200, 4)) {
        EXPECT_EQ(r, RET_SUBIDX_NOT_FOUND);
    }
    EXPECT_EQ(coOdPutObj_u8(OD_ABSENT_INDEX, 0, 1), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdPutObj_u8(0x6200, 4, 1), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(coOdPutObj_u32(0x1018, 5, 1), RET_SUBIDX_NOT_FOUND);
}

TEST_F(DeviceOd, DeviceTypeIsRefusedAs8BitAndReadsAs32Bit) {
    // The preset 0x77 shows that a refused getter leaves the caller's variable alone; a truncated
    // read would have left 0x91, the low byte of the device type.
    UNSIGNED8 u8 = 0x77;
    EXPECT_EQ(coOdGetObj_u8(0x1000, 0, &u8), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(u8, 0x77);
    UNSIGNED32 u32 = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1000, 0, &u32), RET_OK);
    // In CiA 301 the low 16 bits of object 0x1000 carry the device profile number: 0x0191 is 401,
    // the profile that the device name mentions too.
    EXPECT_EQ(u32, 0x00820191u);
}

// The write attribute limits bus access and not the typed setters. 0x2002:0 has the attributes
// 0x15 and 0x3000:1 has 0x0D, both without the write bit 0x02, and still the application's setters
// succeed.
TEST_F(DeviceOd, ApplicationWritesEntriesThatAreReadOnlyOnTheBus) {
    EXPECT_EQ(coOdPutObj_u32(0x2002, 0, 0x00012345), RET_OK);
    UNSIGNED32 pid = 0;
    EXPECT_EQ(coOdGetObj_u32(0x2002, 0, &pid), RET_OK);
    EXPECT_EQ(pid, 0x00012345u);
    // a bus read of the same entry: least significant byte first
    UNSIGNED8 bus[4] = {};
    // The last argument is CO_FALSE here, unlike in rawValue, and gives the CANopen byte order on
    // any host: 0x00012345 arrives as 45 23 01 00.
    EXPECT_EQ(icoOdGetObj(odDesc(0x2002, 0), bus, 0, 4, CO_FALSE), RET_OK);
    EXPECT_EQ(bus[0], 0x45);
    EXPECT_EQ(bus[1], 0x23);
    EXPECT_EQ(bus[2], 0x01);
    EXPECT_EQ(bus[3], 0x00);

    EXPECT_EQ(coOdPutObj_u16(0x3000, 1, 4711), RET_OK);
    EXPECT_EQ(coOdPutObj_u16(0x3000, 2, 289), RET_OK);
    UNSIGNED16 c1 = 0;
    UNSIGNED16 c2 = 0;
    EXPECT_EQ(coOdGetObj_u16(0x3000, 1, &c1), RET_OK);
    EXPECT_EQ(coOdGetObj_u16(0x3000, 2, &c2), RET_OK);
    EXPECT_EQ(c1, 4711);
    EXPECT_EQ(c2, 289);
    EXPECT_TRUE(fake.calls.empty()) << "a plain variable has no owner to notify";
}

// All six bytes are written before the first is read back. If two entries shared a variable, the
// later write would show up in the earlier entry, which a read straight after each write would
// miss.
TEST_F(DeviceOd, OutputBytesAreSeparateVariables) {
    const UNSIGNED8 vals[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (UNSIGNED8 s = 1; s <= 3; s++) {
        ASSERT_EQ(coOdPutObj_u8(0x6200, s, vals[s - 1]), RET_OK);
        // The second half of vals belongs to 0x6202: sub-index 1 takes vals[3], which is 0x44, and
        // sub-index 3 takes vals[5], which is 0x66. The six values differ, so any mix-up between
        // the objects is visible.
        ASSERT_EQ(coOdPutObj_u8(0x6202, s, vals[s + 2]), RET_OK);
    }
    for (UNSIGNED8 s = 1; s <= 3; s++) {
        UNSIGNED8 out = 0;
        UNSIGNED8 pol = 0;
        EXPECT_EQ(coOdGetObj_u8(0x6200, s, &out), RET_OK);
        EXPECT_EQ(coOdGetObj_u8(0x6202, s, &pol), RET_OK);
        EXPECT_EQ(out, vals[s - 1]);
        EXPECT_EQ(pol, vals[s + 2]);
    }
    // 0x1029:2 is a plain U8 variable like the output bytes, so a wrong variable index in the
    // table could make them overlap. The preset 0xFF keeps a getter that writes nothing from
    // passing as 0.
    UNSIGNED8 err2 = 0xFF;
    EXPECT_EQ(coOdGetObj_u8(0x1029, 2, &err2), RET_OK);
    EXPECT_EQ(err2, 0) << "0x1029:2 shares storage with an output byte";
}

// The fake's storage is set or inspected directly and the dictionary is used from the other side.
// This proves that the accessors work on the address the service hands out and keep no copy of
// their own.
TEST_F(DeviceOd, ServiceEntriesLiveInTheService) {
    fake.hbTime = 1234;
    fake.tpdo.cobId = 0x1A0;
    // The array starts at 0 but the mapping entries at sub-index 1, so entry[1] is 0x1A00:2. The
    // value follows the CiA 301 mapping layout: index 0x3000, sub-index 0x02, length 0x10, which
    // is 16 bits.
    fake.tmap.entry[1] = 0x30000210;
    UNSIGNED16 hb = 0;
    UNSIGNED32 cob = 0;
    UNSIGNED32 map = 0;
    EXPECT_EQ(coOdGetObj_u16(0x1017, 0, &hb), RET_OK);
    EXPECT_EQ(coOdGetObj_u32(0x1800, 1, &cob), RET_OK);
    EXPECT_EQ(coOdGetObj_u32(0x1A00, 2, &map), RET_OK);
    EXPECT_EQ(hb, 1234);
    EXPECT_EQ(cob, 0x1A0u);
    EXPECT_EQ(map, 0x30000210u);

    // The opposite direction: the typed setter must reach the service's own variable.
    EXPECT_EQ(coOdPutObj_u16(0x1015, 0, 25), RET_OK);
    EXPECT_EQ(fake.emcyInhibit, 25);
    EXPECT_EQ(coOdPutObj_u8(0x1400, 2, 1), RET_OK);
    EXPECT_EQ(fake.rpdo.transType, 1);
}

TEST_F(DeviceOd, ServiceWithoutVariableFailsReadAndWriteWithoutNotifying) {
    // From here the address hooks answer null. The entries are still in the dictionary, so lookup
    // succeeds and the failure comes from the access itself: RET_VALUE_NOT_AVAILABLE for a read,
    // RET_INVALID_PARAMETER for a write.
    fake.addressesNull = true;
    UNSIGNED8 buf[4] = {1, 2, 3, 4};
    // Preset to CO_TRUE so that a write of CO_FALSE on the failure path would be noticed. Callers
    // can rely on this flag only after RET_OK.
    BOOL_T changed = CO_TRUE;
    EXPECT_EQ(icoOdGetObj(odDesc(0x1017, 0), buf, 0, 0, CO_FALSE), RET_VALUE_NOT_AVAILABLE);
    EXPECT_EQ(icoOdPutObj(odDesc(0x1017, 0), buf, 0, 0, CO_FALSE, &changed), RET_INVALID_PARAMETER);
    EXPECT_EQ(changed, CO_TRUE) << "*pChanged written on failure";
    UNSIGNED32 u32 = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1800, 1, &u32), RET_VALUE_NOT_AVAILABLE);
    EXPECT_EQ(coOdPutObj_u32(0x1800, 1, 0x181), RET_INVALID_PARAMETER);
    EXPECT_TRUE(fake.calls.empty());
}

// ---- constants ----

TEST_F(DeviceOd, ConstantsRefuseEveryWrite) {
    // The two write paths refuse a constant with different codes: the typed setters with
    // RET_OD_ACCESS_ERROR, the raw write with RET_INVALID_PARAMETER. Code that handles refusals
    // has to know which path it took.
    EXPECT_EQ(coOdPutObj_u8(0x1018, 0, 9), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdPutObj_u32(0x1600, 1, 0), RET_OD_ACCESS_ERROR);
    const UNSIGNED8 data[4] = {9, 9, 9, 9};
    BOOL_T changed = CO_TRUE;
    EXPECT_EQ(icoOdPutObj(odDesc(0x1008, 0), data, 0, 0, CO_FALSE, &changed), RET_INVALID_PARAMETER);
    // The refusal must not depend on the last argument, so CO_TRUE is tried here and CO_FALSE in
    // the calls around it.
    EXPECT_EQ(icoOdPutObj(odDesc(0x1018, 0), data, 0, 0, CO_TRUE, &changed), RET_INVALID_PARAMETER);
    EXPECT_EQ(icoOdPutObj(odDesc(0x1600, 2), data, 0, 0, CO_FALSE, &changed), RET_INVALID_PARAMETER);
    EXPECT_EQ(changed, CO_TRUE);

    // A return code alone would not prove that nothing was stored, so the constants are read back.
    // 0x62000208 still names 0x6200:2 with 8 bits, and the device name still begins with its own
    // letter and not with the byte 9.
    UNSIGNED8 n = 0;
    UNSIGNED32 e = 0;
    EXPECT_EQ(coOdGetObj_u8(0x1018, 0, &n), RET_OK);
    EXPECT_EQ(coOdGetObj_u32(0x1600, 2, &e), RET_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(e, 0x62000208u);
    EXPECT_EQ(rawValue(0x1008, 0).at(0), 'L');
    EXPECT_TRUE(fake.calls.empty());
}

// ---- raw access with offset and limit ----

TEST_F(DeviceOd, DeviceNameReadInParts) {
    // The third argument is the offset and the fourth the limit in bytes. The '#' fill shows where
    // copying stopped: limit 4 gives "Linu" and leaves the fifth byte alone.
    const CO_OBJECT_DESC_T *p = odDesc(0x1008, 0);
    char buf[8];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(icoOdGetObj(p, buf, 0, 4, CO_FALSE), RET_OK);
    EXPECT_EQ(std::string(buf, 5), "Linu#");

    memset(buf, '#', sizeof(buf));
    // The name has 36 bytes, so from offset 35 one byte is left. The limit of 7 is an upper bound
    // and not a demand, hence RET_OK with the single byte 'e'.
    EXPECT_EQ(icoOdGetObj(p, buf, 35, 7, CO_FALSE), RET_OK);
    EXPECT_EQ(std::string(buf, 2), "e#");

    memset(buf, '#', sizeof(buf));
    // An offset equal to the size is already out of range and yields an error, not an empty
    // success. The largest 32-bit offset is tried as well because adding even 1 to it wraps to 0,
    // which a check based on a sum could let through.
    EXPECT_EQ(icoOdGetObj(p, buf, 36, 7, CO_FALSE), RET_OUT_OF_MEMORY);
    EXPECT_EQ(icoOdGetObj(p, buf, 0xFFFFFFFFu, 0, CO_FALSE), RET_OUT_OF_MEMORY);
    EXPECT_EQ(std::string(buf, 1), "#");
}

TEST_F(DeviceOd, KernelLineReadsTheWholeBuffer) {
    strcpy(uname, "Linux version 6.1.0");
    // This byte lies far behind the string's terminator. It arrives only if the read copies the
    // whole 256-byte capacity and does not stop at the first zero, as a strlen-based length would.
    uname[255] = 'Z';
    UNSIGNED8 buf[300];
    memset(buf, 0xEE, sizeof(buf));
    EXPECT_EQ(icoOdGetObj(odDesc(0x2001, 0), buf, 0, 0, CO_FALSE), RET_OK);
    EXPECT_EQ(memcmp(buf, uname, 256), 0);
    // The destination is larger than the entry, so an intact byte 256 shows that the copy ended
    // exactly at the capacity.
    EXPECT_EQ(buf[256], 0xEE);
}

TEST_F(DeviceOd, NotificationWrittenInSegmentsStaysInsideItsBuffer) {
    const CO_OBJECT_DESC_T *p = odDesc(0x2100, 0);
    // The '.' fill makes each untouched byte visible, including the position where a terminator
    // would land.
    memset(notification, '.', sizeof(notification));
    BOOL_T changed = CO_TRUE;
    // The first segment fills bytes 0 to 6 and the second starts at offset 7, so the caller has to
    // carry the offset forward. *pChanged goes from CO_TRUE to CO_FALSE even though the bytes
    // differ: for this string it does not report a change.
    EXPECT_EQ(icoOdPutObj(p, "Hello, ", 0, 7, CO_FALSE, &changed), RET_OK);
    EXPECT_EQ(changed, CO_FALSE);
    EXPECT_EQ(icoOdPutObj(p, "world", 7, 5, CO_FALSE, &changed), RET_OK);
    EXPECT_EQ(std::string(notification, 13), "Hello, world.") << "no terminator is added";

    // a write near the end is cut to the buffer's capacity
    char tail[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    // With 100 bytes of capacity and offset 98, two bytes fit. Limit 0 sets no cut of its own, so
    // 'A' and 'B' are stored, the other six are dropped and the result is still RET_OK. Offset 100
    // leaves no room and fails.
    EXPECT_EQ(icoOdPutObj(p, tail, 98, 0, CO_FALSE, &changed), RET_OK);
    EXPECT_EQ(notification[98], 'A');
    EXPECT_EQ(notification[99], 'B');
    EXPECT_EQ(icoOdPutObj(p, tail, 100, 1, CO_FALSE, &changed), RET_OUT_OF_MEMORY);
    EXPECT_TRUE(fake.calls.empty()) << "the raw write notifies nobody";
}

// ---- PDO mapping queries ----

TEST_F(DeviceOd, DummyMappingEntries) {
    struct Dummy {
        UNSIGNED16 index;
        RET_T ret;
        UNSIGNED8 len;
    };
    // Indices 0x0001 to 0x0007 are the static data types of CiA 301 from BOOLEAN to UNSIGNED32. A
    // PDO may map them as placeholders to skip bytes, so what counts is their length: 2 for 0x0003
    // and 4 for 0x0007.
    const Dummy rows[] = {{0x0000, RET_MAP_ERROR, 0}, {0x0001, RET_OK, 1},       {0x0002, RET_OK, 1},
                          {0x0003, RET_OK, 2},        {0x0004, RET_OK, 4},       {0x0005, RET_OK, 1},
                          {0x0006, RET_OK, 2},        {0x0007, RET_OK, 4},       {0x0008, RET_MAP_ERROR, 0},
                          {0x0010, RET_MAP_ERROR, 0}, {0x001F, RET_MAP_ERROR, 0}};
    for (const Dummy &d : rows) {
        int dummyVar = 0;
        void *pVar = &dummyVar;
        UNSIGNED8 len = 0xAA;
        BOOL_T numeric = CO_FALSE;
        // The sub-index 0x33 is arbitrary and must not matter for a dummy entry.
        EXPECT_EQ(icoOdGetObjMapData(d.index, 0x33, &pVar, &len, &numeric), d.ret) << d.index;
        // For these indices the address and the numeric flag are written even when the result is
        // RET_MAP_ERROR, while the length keeps its preset 0xAA. A null address together with
        // RET_OK therefore means a dummy, and a user of the result must test for it before storing
        // data.
        EXPECT_EQ(pVar, nullptr) << d.index;
        EXPECT_EQ(numeric, CO_TRUE) << d.index;
        EXPECT_EQ(len, d.ret == RET_OK ? d.len : 0xAA) << d.index;
    }
}

TEST_F(DeviceOd, MappedCounterIsTheEntrysVariable) {
    void *pVar = nullptr;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_FALSE;
    // The address is fetched before the value is written. That the new value is then seen through
    // it shows a pointer to the live variable, which stays usable after later writes.
    ASSERT_EQ(icoOdGetObjMapData(0x3000, 1, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(numeric, CO_TRUE);
    ASSERT_NE(pVar, nullptr);
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0xBEEF), RET_OK);
    UNSIGNED16 seen = 0;
    // memcpy reads the two bytes without assuming that the address is aligned for a 16-bit access.
    memcpy(&seen, pVar, 2);
    EXPECT_EQ(seen, 0xBEEF);

    // what a receive PDO stores through the address, the application reads
    ASSERT_EQ(icoOdGetObjMapData(0x6200, 3, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(len, 1);
    *static_cast<UNSIGNED8 *>(pVar) = 0x33;
    UNSIGNED8 out = 0;
    EXPECT_EQ(coOdGetObj_u8(0x6200, 3, &out), RET_OK);
    EXPECT_EQ(out, 0x33);
}

TEST_F(DeviceOd, UnmappableOrAbsentEntriesWriteNothing) {
    struct Row {
        UNSIGNED16 index;
        UNSIGNED8 sub;
        RET_T ret;
    };
    // The first four rows exist but lack the mapping attribute, the next two fail in lookup.
    // 0x0020 is the first index past the dummy range: 0x001F still gives RET_MAP_ERROR, this one
    // is looked up like any object.
    const Row rows[] = {{0x1000, 0, RET_MAP_ERROR},        {0x1A00, 1, RET_MAP_ERROR},
                        {0x2002, 0, RET_MAP_ERROR},        {0x6200, 0, RET_MAP_ERROR},
                        {0x6200, 4, RET_SUBIDX_NOT_FOUND}, {OD_ABSENT_INDEX, 1, RET_IDX_NOT_FOUND},
                        {0x0020, 0, RET_IDX_NOT_FOUND}};
    for (const Row &r : rows) {
        int dummyVar = 0;
        void *pVar = &dummyVar;
        UNSIGNED8 len = 0xAA;
        BOOL_T numeric = CO_FALSE;
        EXPECT_EQ(icoOdGetObjMapData(r.index, r.sub, &pVar, &len, &numeric), r.ret) << std::hex << r.index;
        // Unlike the dummy indices, these failures leave all three outputs as the caller set them.
        EXPECT_EQ(pVar, &dummyVar);
        EXPECT_EQ(len, 0xAA);
        EXPECT_EQ(numeric, CO_FALSE);
    }
}

TEST_F(DeviceOd, ReceiveMappingAttributeCheck) {
    // The check passes when every requested bit is set in the entry. 0x3000:1 has 0x0D, and 0x0D &
    // 0x0E is 0x0C, so the write bit 0x02 is missing. 0x6200:1 has 0x1F and contains all of 0x0E.
    const UNSIGNED16 rx = CO_ATTR_WRITE | CO_ATTR_NUM | CO_ATTR_MAP;
    ASSERT_EQ(rx, 0x000E);
    EXPECT_EQ(icoOdCheckObjAttr(0x3000, 1, rx), RET_MAP_ERROR) << "mappable but not writable";
    EXPECT_EQ(icoOdCheckObjAttr(0x6200, 1, rx), RET_OK);
    EXPECT_EQ(icoOdCheckObjAttr(0x6202, 3, rx), RET_OK);
    EXPECT_EQ(icoOdCheckObjAttr(0x0007, 0, rx), RET_OK);
    // Dummy indices pass without a look at attributes, even with all bits requested. This includes
    // 0x0000, which icoOdGetObjMapData refuses, so a mapping is not accepted on the strength of
    // this check alone.
    EXPECT_EQ(icoOdCheckObjAttr(0x0000, 9, 0xFFFF), RET_OK);
    EXPECT_EQ(icoOdCheckObjAttr(0x1000, 0, rx), RET_MAP_ERROR);
    EXPECT_EQ(icoOdCheckObjAttr(0x1000, 0, CO_ATTR_READ | CO_ATTR_NUM), RET_OK);
    EXPECT_EQ(icoOdCheckObjAttr(0x2100, 0, rx), RET_MAP_ERROR);
    EXPECT_EQ(icoOdCheckObjAttr(0x6200, 4, rx), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(icoOdCheckObjAttr(OD_ABSENT_INDEX, 1, rx), RET_IDX_NOT_FOUND);
}

// ---- value checks before a bus write ----

struct LimitRow {
    CO_DATA_TYPE_T dType;
    const char *hook;  // nullptr: no hook is asked
    // Arguments as the fake records them, in call order. The 16-bit PDO hooks are expected with
    // {7, 3} and no value.
    std::vector<UNSIGNED32> args;
    RET_T ownResult;  // result when no hook is asked
};

static void PrintTo(const LimitRow &r, std::ostream *os) { *os << odClassName(r.dType); }

// No dictionary is set up, because the test passes a descriptor it builds itself. That way classes
// can be tried that the device's tables do not use.
class OdLimits : public ::testing::TestWithParam<LimitRow> {
  protected:
    void SetUp() override { fakeServicesReset(); }
};

// tableIdx 7, sub-index 3; data bytes 81 02 03 84 are 0x84030281 in CANopen order
TEST_P(OdLimits, DispatchesToTheOwningService) {
    const LimitRow &r = GetParam();
    const CO_OBJECT_DESC_T d{3, r.dType, 7, 0x17, 0, 0, 0};
    // An 8-bit hook must receive 0x81 alone and a 32-bit hook the first four bytes. The 0xEE bytes
    // behind them would appear in the recorded value if a check read too far.
    const UNSIGNED8 data[8] = {0x81, 0x02, 0x03, 0x84, 0xEE, 0xEE, 0xEE, 0xEE};
    // Two rounds with different hook results show that the hook's answer is returned unchanged,
    // and that a class without a hook gives its own result whatever the fake is set to.
    for (RET_T hookResult : {RET_OK, RET_SDO_INVALID_VALUE}) {
        // Without this the second round would find two recorded calls and fail the count below.
        fake.calls.clear();
        fake.checkResult = hookResult;
        const RET_T ret = icoOdCheckObjLimits(&d, data);
        if (r.hook == nullptr) {
            EXPECT_EQ(ret, r.ownResult);
            EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
        } else {
            EXPECT_EQ(ret, hookResult);
            ASSERT_EQ(fake.calls.size(), 1u);
            EXPECT_EQ(fake.calls[0], (FakeCall{r.hook, r.args}));
        }
    }
}

static const UNSIGNED32 U32V = 0x84030281u;

INSTANTIATE_TEST_SUITE_P(
    AllClasses, OdLimits,
    ::testing::Values(LimitRow{CO_DTYPE_U8_VAR, nullptr, {}, RET_OK}, LimitRow{CO_DTYPE_U16_VAR, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_U32_VAR, nullptr, {}, RET_OK}, LimitRow{CO_DTYPE_U8_CONST, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_U32_PTR, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_I32_CONST, nullptr, {}, RET_OK}, LimitRow{CO_DTYPE_VS_PTR, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_VS_CONST, nullptr, {}, RET_OK}, LimitRow{CO_DTYPE_OS_PTR, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_DOMAIN, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_U8_SDO_SERVER, "icoSdoCheckObjLimitNode", {7}, RET_OK},
                      LimitRow{CO_DTYPE_U32_SDO_SERVER, "icoSdoCheckObjLimitCobId", {7, 3, U32V}, RET_OK},
                      LimitRow{CO_DTYPE_U8_SDO_CLIENT, nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{CO_DTYPE_U32_SDO_CLIENT, nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{CO_DTYPE_U8_TPDO, "icoTrPdoCheckObjLimit_u8", {7, 3, 0x81}, RET_OK},
                      LimitRow{CO_DTYPE_U16_TPDO, "icoTrPdoCheckObjLimit_u16", {7, 3}, RET_OK},
                      LimitRow{CO_DTYPE_U32_TPDO, "icoTrPdoCheckObjLimitCobid", {7, U32V}, RET_OK},
                      LimitRow{CO_DTYPE_U8_RPDO, "icoRecPdoCheckObjLimit_u8", {7, 3, 0x81}, RET_OK},
                      LimitRow{CO_DTYPE_U16_RPDO, "icoRecPdoCheckObjLimit_u16", {7, 3}, RET_OK},
                      LimitRow{CO_DTYPE_U32_RPDO, "icoRecPdoCheckObjLimitCobid", {7, U32V}, RET_OK},
                      LimitRow{CO_DTYPE_U8_TMAP, "icoTrMapCheckObjLimitMapTable", {7, 3, 0x81}, RET_OK},
                      LimitRow{CO_DTYPE_U32_TMAP, "icoTrMapCheckObjLimitMapEntry", {7, U32V}, RET_OK},
                      LimitRow{CO_DTYPE_U8_RMAP, "icoRecMapCheckObjLimitMapTable", {7, 3, 0x81}, RET_OK},
                      LimitRow{CO_DTYPE_U32_RMAP, "icoRecMapCheckObjLimitMapEntry", {7, U32V}, RET_OK},
                      LimitRow{CO_DTYPE_U8_ERRCTRL, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_U16_ERRCTRL, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_U32_ERRCTRL, nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{CO_DTYPE_U8_SYNC, nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{CO_DTYPE_U32_SYNC, nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{CO_DTYPE_U8_EMCY, "icoEmcyCheckObjLimitHist", {3, 0x81}, RET_OK},
                      LimitRow{CO_DTYPE_U16_EMCY, nullptr, {}, RET_OK},
                      LimitRow{CO_DTYPE_U32_EMCY, "icoEmcyCheckObjLimitCobid", {7, 3, U32V}, RET_OK},
                      LimitRow{CO_DTYPE_U32_TIME, nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{CO_DTYPE_U32_STORE, nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{CO_DTYPE_R32_VAR, nullptr, {}, RET_OK}, LimitRow{CO_DTYPE_R32_PTR, nullptr, {}, RET_OK},
                      LimitRow{static_cast<CO_DATA_TYPE_T>(49), nullptr, {}, RET_OD_ACCESS_ERROR},
                      LimitRow{static_cast<CO_DATA_TYPE_T>(255), nullptr, {}, RET_OD_ACCESS_ERROR}),
    ByOdClass{});

TEST_F(DeviceOd, LimitChecksOnTheDeviceEntries) {
    // The bytes are the largest value of both entries, 255 for the output and 65535 for 0x1017.
    // Both classes accept any value without asking a service.
    const UNSIGNED8 data[4] = {0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(icoOdCheckObjLimits(odDesc(0x6200, 1), data), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(odDesc(0x1017, 0), data), RET_OK);
    EXPECT_TRUE(fake.calls.empty());

    // Read least significant byte first this is 0x80000281. Bit 31 is the CiA 301 mark for a
    // COB-ID that is not in use, and it has to reach the hooks along with the rest.
    const UNSIGNED8 cob[4] = {0x81, 0x02, 0x00, 0x80};
    EXPECT_EQ(icoOdCheckObjLimits(odDesc(0x1400, 1), cob), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(odDesc(0x1014, 0), cob), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(odDesc(0x1200, 2), cob), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(odDesc(0x1003, 0), cob), RET_OK);
    EXPECT_EQ(icoOdCheckObjLimits(odDesc(0x1A00, 0), cob), RET_OK);
    // The first argument shows what the tables store as table index: service number 1 for PDO, SDO
    // and mapping, but the object index 0x1014 for the EMCY COB-ID. The history check starts with
    // sub-index 0 instead.
    const std::vector<FakeCall> expected = {
        {"icoRecPdoCheckObjLimitCobid", {1, 0x80000281}}, {"icoEmcyCheckObjLimitCobid", {0x1014, 0, 0x80000281}},
        {"icoSdoCheckObjLimitCobId", {1, 2, 0x80000281}}, {"icoEmcyCheckObjLimitHist", {0, 0x81}},
        {"icoTrMapCheckObjLimitMapTable", {1, 0, 0x81}},
    };
    EXPECT_EQ(fake.calls, expected);
}

// ---- change dispatch ----

struct ChangeRow {
    CO_DATA_TYPE_T dType;
    const char *hook;  // nullptr: nobody is told
    std::vector<UNSIGNED32> args;
};

static void PrintTo(const ChangeRow &r, std::ostream *os) { *os << odClassName(r.dType); }

class OdChange : public ::testing::TestWithParam<ChangeRow> {
  protected:
    void SetUp() override { fakeServicesReset(); }
};

TEST_P(OdChange, TellsTheOwnerFromClassAndTableIndex) {
    const ChangeRow &r = GetParam();
    const CO_OBJECT_DESC_T d{3, r.dType, 7, 0x17, 0, 0, 0};
    for (RET_T hookResult : {RET_OK, RET_SDO_TRANSFER_NOT_SUPPORTED}) {
        // The owner has to be told for CO_FALSE as well as CO_TRUE, with the same arguments.
        // Writing the old value again is thus still an event for the service.
        for (BOOL_T changed : {CO_TRUE, CO_FALSE}) {
            fake.calls.clear();
            fake.changeResult = hookResult;
            const RET_T ret = icoEventObjectChanged(&d, 0x4321, changed);
            if (r.hook == nullptr) {
                // The fake is set to an error in the second round, so RET_OK here also shows that
                // no hook result leaks into classes without an owner.
                EXPECT_EQ(ret, RET_OK);
                EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
            } else {
                EXPECT_EQ(ret, hookResult);
                ASSERT_EQ(fake.calls.size(), 1u);
                EXPECT_EQ(fake.calls[0], (FakeCall{r.hook, r.args}));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllClasses, OdChange,
    ::testing::Values(
        ChangeRow{CO_DTYPE_U8_VAR, nullptr, {}}, ChangeRow{CO_DTYPE_U32_VAR, nullptr, {}},
        ChangeRow{CO_DTYPE_U16_PTR, nullptr, {}}, ChangeRow{CO_DTYPE_VS_PTR, nullptr, {}},
        ChangeRow{CO_DTYPE_DOMAIN, nullptr, {}}, ChangeRow{CO_DTYPE_R32_VAR, nullptr, {}},
        ChangeRow{CO_DTYPE_U8_SDO_SERVER, nullptr, {}}, ChangeRow{CO_DTYPE_U32_SDO_SERVER, "icoSdoObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U8_SDO_CLIENT, nullptr, {}}, ChangeRow{CO_DTYPE_U32_SDO_CLIENT, nullptr, {}},
        ChangeRow{CO_DTYPE_U8_TPDO, "icoTrPdoObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U16_TPDO, "icoTrPdoObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U32_TPDO, "icoTrPdoObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U8_RPDO, "icoRecPdoObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U16_RPDO, "icoRecPdoObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U32_RPDO, "icoRecPdoObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U8_TMAP, "icoTrPdoMapChanged", {7}}, ChangeRow{CO_DTYPE_U32_TMAP, nullptr, {}},
        ChangeRow{CO_DTYPE_U8_RMAP, "icoRecPdoMapChanged", {7}}, ChangeRow{CO_DTYPE_U32_RMAP, nullptr, {}},
        ChangeRow{CO_DTYPE_U8_ERRCTRL, "icoErrCtrlObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U16_ERRCTRL, "icoErrCtrlObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U32_ERRCTRL, "icoErrCtrlObjChanged", {7, 3}}, ChangeRow{CO_DTYPE_U8_SYNC, nullptr, {}},
        ChangeRow{CO_DTYPE_U32_SYNC, nullptr, {}}, ChangeRow{CO_DTYPE_U8_EMCY, "icoEmcyObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U16_EMCY, "icoEmcyObjChanged", {7, 3}},
        ChangeRow{CO_DTYPE_U32_EMCY, "icoEmcyObjChanged", {7, 3}}, ChangeRow{CO_DTYPE_U32_TIME, nullptr, {}},
        ChangeRow{CO_DTYPE_U32_STORE, nullptr, {}}, ChangeRow{static_cast<CO_DATA_TYPE_T>(200), nullptr, {}}),
    ByOdClass{});

TEST_F(DeviceOd, WritesNotifyTheOwnerOfTheEntry) {
    // Nine writes lead to seven notifications, because the mapping entry 0x1A00:1 and the plain
    // variable 0x3000:1 have nobody to tell. The mapping entry is written before its count, since
    // the count is what triggers the notification.
    EXPECT_EQ(coOdPutObj_u16(0x1017, 0, 1000), RET_OK);
    EXPECT_EQ(coOdPutObj_u32(0x1A00, 1, 0x30000110), RET_OK);
    EXPECT_EQ(coOdPutObj_u8(0x1A00, 0, 2), RET_OK);
    EXPECT_EQ(coOdPutObj_u32(0x1200, 1, 0x620), RET_OK);
    EXPECT_EQ(coOdPutObj_u16(0x3000, 1, 7), RET_OK);
    EXPECT_EQ(coOdPutObj_u8(0x1029, 1, 1), RET_OK);
    EXPECT_EQ(coOdPutObj_u32(0x1014, 0, 0xA0), RET_OK);
    EXPECT_EQ(coOdPutObj_u16(0x1400, 5, 100), RET_OK);
    EXPECT_EQ(coOdPutObj_u8(0x1800, 4, 0), RET_OK);
    const std::vector<FakeCall> expected = {
        {"icoErrCtrlObjChanged", {0x1017, 0}}, {"icoTrPdoMapChanged", {1}},        {"icoSdoObjChanged", {1, 1}},
        {"icoErrCtrlObjChanged", {0x1029, 1}}, {"icoEmcyObjChanged", {0x1014, 0}}, {"icoRecPdoObjChanged", {1, 5}},
        {"icoTrPdoObjChanged", {1, 4}},
    };
    EXPECT_EQ(fake.calls, expected);
    // the owner sees the new value when it is told
    const std::vector<UNSIGNED32> values = {1000, 2, 0x620, 1, 0xA0, 100, 0};
    // The fake notes the stored value inside each hook. A setter that notified first and stored
    // afterwards would show the old values here, for example not 1000 for 0x1017.
    EXPECT_EQ(fake.valueAtChange, values);
    // The mapping entry that notified nobody must still have been stored.
    EXPECT_EQ(fake.tmap.entry[0], 0x30000110u);
}

TEST_F(DeviceOd, OwnersRefusalIsReturnedAndTheValueStays) {
    // The setter stores first and then asks the owner, and it does not roll back. An error from a
    // typed setter therefore does not mean that the entry kept its old value.
    fake.changeResult = RET_SDO_INVALID_VALUE;
    EXPECT_EQ(coOdPutObj_u16(0x1017, 0, 250), RET_SDO_INVALID_VALUE);
    EXPECT_EQ(fake.hbTime, 250);
}

// CiA 301 wants a COB-ID disabled before its identifier changes. The first write is therefore
// 0x80000000, bit 31 alone without any of the old 0x1A0, and the second is the new 0x1A1. The
// owner is told both times.
TEST_F(DeviceOd, CobIdChangeIsTwoNotifiedWrites) {
    fake.tpdo.cobId = 0x1A0;
    EXPECT_EQ(coOdSetCobid(0x1800, 1, 0x1A1), RET_OK);
    const std::vector<FakeCall> expected = {{"icoTrPdoObjChanged", {1, 1}}, {"icoTrPdoObjChanged", {1, 1}}};
    EXPECT_EQ(fake.calls, expected);
    const std::vector<UNSIGNED32> values = {0x80000000u, 0x1A1};
    EXPECT_EQ(fake.valueAtChange, values);
    EXPECT_EQ(fake.tpdo.cobId, 0x1A1u);
}

TEST_F(DeviceOd, CobIdChangeStopsAfterAFailedFirstWrite) {
    fake.emcyCobId = 0xA0;
    fake.changeResult = RET_SDO_INVALID_VALUE;
    EXPECT_EQ(coOdSetCobid(0x1014, 0, 0xA1), RET_SDO_INVALID_VALUE);
    ASSERT_EQ(fake.calls.size(), 1u);
    // Only the first write happened, so the entry is left disabled. The old 0xA0 is not restored,
    // and a caller that gets an error has to set a COB-ID again.
    EXPECT_EQ(fake.emcyCobId, 0x80000000u);

    // Clears the call recorded above, so that the final check speaks for the two refused changes
    // alone: one fails because 0x1018:1 is a constant, the other in lookup.
    fakeServicesReset();
    EXPECT_EQ(coOdSetCobid(0x1018, 1, 0x181), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdSetCobid(0x1018, 7, 0x181), RET_SUBIDX_NOT_FOUND);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(DeviceOd, DomainBufferOnlyForDomains) {
    UNSIGNED8 buf[4] = {};
    EXPECT_EQ(coOdDomainAddrSet(0x1000, 0, buf, sizeof(buf)), RET_SDO_DATA_TYPE_NOT_MATCH);
    // 0x2100:0 is a writable string with a buffer of its own, but its class is not a domain, so
    // its address must not be replaced either.
    EXPECT_EQ(coOdDomainAddrSet(0x2100, 0, buf, sizeof(buf)), RET_SDO_DATA_TYPE_NOT_MATCH);
    EXPECT_EQ(coOdDomainAddrSet(OD_ABSENT_INDEX, 0, buf, sizeof(buf)), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdDomainAddrSet(0x1000, 1, buf, sizeof(buf)), RET_SUBIDX_NOT_FOUND);
    // The refused call for 0x1000:0 must not have redirected the entry to buf, which holds zeros.
    UNSIGNED32 devType = 0;
    EXPECT_EQ(coOdGetObj_u32(0x1000, 0, &devType), RET_OK);
    EXPECT_EQ(devType, 0x00820191u);
}
