// SPDX-License-Identifier: Apache-2.0
// Lookup, sizes, attributes and contents of the device's object dictionary.
#include <ostream>
#include <set>

#include "case_names.h"
#include "od_fixture.h"

// ---- lookup at and around the ends of the tables ----

struct LookupRow {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    // RET_OK also obliges the lookup to deliver the right entry; with any other code it must leave
    // the out-parameter alone.
    RET_T ret;
};

// GoogleTest finds this overload by the argument's type and prints the entry's name with a
// failure; without it the parameter would appear as raw bytes.
static void PrintTo(const LookupRow &r, std::ostream *os) { *os << case_names::indexSub(r.index, r.sub); }

// DeviceOd is already a fixture, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class OdLookup : public DeviceOd, public ::testing::WithParamInterface<LookupRow> {};

// The out-parameter starts at a local object that cannot be part of the table, so both a missing
// write on success and a stray write on failure show up.
TEST_P(OdLookup, FindsOrRefuses) {
    const LookupRow &r = GetParam();
    const CO_OBJECT_DESC_T sentinel{};
    const CO_OBJECT_DESC_T *p = &sentinel;
    EXPECT_EQ(coOdGetObjDescPtr(r.index, r.sub, &p), r.ret);
    if (r.ret == RET_OK) {
        const int pos = odTablePos(r.index, r.sub);
        // Fatal, because a negative position would be used as an index in the next line.
        ASSERT_GE(pos, 0) << "the row names an entry of the tables";
        EXPECT_EQ(p, &od_description[pos]);
    } else {
        EXPECT_EQ(p, &sentinel) << "out-parameter written on failure";
    }
}

// The rows sit at the edges a search can get wrong: below the first object 0x1000, in the gap at
// 0x1002, one past the last sub-index (0x1018:5, 0x6202:4) and just above the last object, 0x6202.
// Each index and sub-index pair may occur only once, as the test name is made from it.
INSTANTIATE_TEST_SUITE_P(
    Device, OdLookup,
    ::testing::Values(LookupRow{0x0000, 0, RET_IDX_NOT_FOUND}, LookupRow{0x0FFF, 0, RET_IDX_NOT_FOUND},
                      LookupRow{0x1000, 0, RET_OK}, LookupRow{0x1000, 1, RET_SUBIDX_NOT_FOUND},
                      LookupRow{0x1001, 0, RET_OK}, LookupRow{0x1002, 0, RET_IDX_NOT_FOUND},
                      LookupRow{0x1003, 1, RET_OK}, LookupRow{0x1003, 2, RET_SUBIDX_NOT_FOUND},
                      LookupRow{0x1018, 4, RET_OK}, LookupRow{0x1018, 5, RET_SUBIDX_NOT_FOUND},
                      LookupRow{0x1400, 0, RET_OK}, LookupRow{0x1A00, 2, RET_OK},
                      LookupRow{OD_ABSENT_INDEX, 0, RET_IDX_NOT_FOUND}, LookupRow{0x6200, 4, RET_SUBIDX_NOT_FOUND},
                      LookupRow{0x6202, 0, RET_OK}, LookupRow{0x6202, 3, RET_OK},
                      LookupRow{0x6202, 4, RET_SUBIDX_NOT_FOUND}, LookupRow{0x6202, 0xFF, RET_SUBIDX_NOT_FOUND},
                      LookupRow{0x6203, 0, RET_IDX_NOT_FOUND}, LookupRow{0xFFFF, 0, RET_IDX_NOT_FOUND}),
    case_names::ByIndexSub{});

// Asks all 256 sub-indices of every present object and sub-index 0 of every absent index. The
// expected answer comes from a plain scan of the tables, so it does not depend on the search being
// tested.
TEST_F(DeviceOd, EveryIndexAndSubIndexAnswersExactlyAsTheTables) {
    std::set<UNSIGNED32> present;
    for (const CO_OD_ASSIGN_T &obj : od_assign) {
        present.insert(obj.index);
        // Wider than a sub-index on purpose: an 8-bit counter would wrap from 0xFF to 0 and the
        // loop would not end.
        for (unsigned sub = 0; sub <= 0xFF; sub++) {
            int expected = -1;
            // Only the object's own slice is scanned, from odDescIdx for numberOfSubs entries. The
            // sub-index is compared with the stored one, so the scan does not assume that it
            // equals the position in the slice.
            for (unsigned k = 0; k < obj.numberOfSubs; k++) {
                if (od_description[obj.odDescIdx + k].subIndex == sub) {
                    expected = int(obj.odDescIdx + k);
                }
            }
            const CO_OBJECT_DESC_T *p = nullptr;
            const RET_T ret = coOdGetObjDescPtr(obj.index, UNSIGNED8(sub), &p);
            if (expected < 0) {
                EXPECT_EQ(ret, RET_SUBIDX_NOT_FOUND) << std::hex << obj.index << ":" << sub;
            } else {
                // Fatal here, as the pointer means nothing after a failed lookup; the refusal
                // above can go on to the next sub-index.
                ASSERT_EQ(ret, RET_OK) << std::hex << obj.index << ":" << sub;
                EXPECT_EQ(p, &od_description[expected]);
            }
        }
    }
    // 32 bits wide for the same reason as the sub-index counter, since 0xFFFF is the last value to
    // be tried.
    for (UNSIGNED32 index = 0; index <= 0xFFFF; index++) {
        if (present.count(index) == 0) {
            const CO_OBJECT_DESC_T *p = nullptr;
            // Stops at the first wrong answer, which keeps a broken search from reporting tens of
            // thousands of failures.
            ASSERT_EQ(coOdGetObjDescPtr(UNSIGNED16(index), 0, &p), RET_IDX_NOT_FOUND) << std::hex << index;
        }
    }
}

// ---- number of sub-indices ----

TEST_F(DeviceOd, NumberOfSubsOfMappingObjectsAndAbsentIndices) {
    // Sub-index 0 counts as well, so 0x1600 with three mapped objects gives 4. An absent index is
    // no error here but gives 0, which tells it from the plain variable 0x1000 with its 1.
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1600), 4);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1A00), 3);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1000), 1);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x6202), 4);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1601), 0);
    EXPECT_EQ(icoOdGetNumberOfSubs(OD_ABSENT_INDEX), 0);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x0000), 0);
    EXPECT_EQ(icoOdGetNumberOfSubs(0xFFFF), 0);
}

// ---- sizes ----

struct SizeRow {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    // In bytes; for strings the capacity or the constant's length, for numbers the width of the
    // class.
    UNSIGNED32 size;
};

static void PrintTo(const SizeRow &r, std::ostream *os) { *os << case_names::indexSub(r.index, r.sub); }

class OdSize : public DeviceOd, public ::testing::WithParamInterface<SizeRow> {};

// The size is asked twice, first with the fake services offering their variables and then with
// null addresses, and has to be the same. A size taken by way of the service's variable would fail
// the second time.
TEST_P(OdSize, CapacityOrClassWidth) {
    const SizeRow &r = GetParam();
    EXPECT_EQ(coOdGetObjSize(odDesc(r.index, r.sub)), r.size);
    // The size of a service entry is its class width, also when the service
    // has no variable for it.
    fake.addressesNull = true;
    EXPECT_EQ(coOdGetObjSize(odDesc(r.index, r.sub)), r.size);
}

// The three string rows repeat the lengths stored beside the strings: 36 for the constant name,
// 256 and 100 for the two buffers. The others cover widths 1, 2 and 4, for service-owned entries
// as well as plain ones.
INSTANTIATE_TEST_SUITE_P(Device, OdSize,
                         ::testing::Values(SizeRow{0x1008, 0, 36}, SizeRow{0x2001, 0, 256}, SizeRow{0x2100, 0, 100},
                                           SizeRow{0x1014, 0, 4}, SizeRow{0x1003, 0, 1}, SizeRow{0x1015, 0, 2},
                                           SizeRow{0x1017, 0, 2}, SizeRow{0x1200, 2, 4}, SizeRow{0x1A00, 0, 1},
                                           SizeRow{0x1000, 0, 4}, SizeRow{0x1018, 0, 1}, SizeRow{0x3000, 2, 2},
                                           SizeRow{0x6202, 3, 1}),
                         case_names::ByIndexSub{});

// One buffer gets five characters and the other none, so a size measured with strlen would give 5
// and 0.
TEST_F(DeviceOd, StringSizesDoNotDependOnContents) {
    strcpy(uname, "Linux");
    strcpy(notification, "");
    EXPECT_EQ(coOdGetObjSize(odDesc(0x2001, 0)), 256u);
    EXPECT_EQ(coOdGetObjSize(odDesc(0x2100, 0)), 100u);
}

// ---- the device's entries: class, attributes, start-up value ----

struct EntryRow {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    CO_DATA_TYPE_T dType;
    UNSIGNED16 attr;
};

static void PrintTo(const EntryRow &r, std::ostream *os) { *os << case_names::indexSub(r.index, r.sub); }

class OdEntry : public DeviceOd, public ::testing::WithParamInterface<EntryRow> {};

// The same 52 entries as in the layout test, but reached by index and sub-index and with the
// attributes read through the access function, so a fault in the search shows here even if the
// tables are right.
TEST_P(OdEntry, ClassAndAttributes) {
    const EntryRow &r = GetParam();
    const CO_OBJECT_DESC_T *p = odDesc(r.index, r.sub);
    // A failed lookup has to end the test here, before the entry is dereferenced.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dType, r.dType);
    EXPECT_EQ(coOdGetObjAttribute(p), r.attr);
}

INSTANTIATE_TEST_SUITE_P(
    Device, OdEntry,
    ::testing::Values(EntryRow{0x1000, 0, CO_DTYPE_U32_VAR, 0x15}, EntryRow{0x1001, 0, CO_DTYPE_U8_EMCY, 0x05},
                      EntryRow{0x1003, 0, CO_DTYPE_U8_EMCY, 0x17}, EntryRow{0x1003, 1, CO_DTYPE_U32_EMCY, 0x15},
                      EntryRow{0x1008, 0, CO_DTYPE_VS_CONST, 0x11}, EntryRow{0x1014, 0, CO_DTYPE_U32_EMCY, 0x15},
                      EntryRow{0x1015, 0, CO_DTYPE_U16_EMCY, 0x17}, EntryRow{0x1017, 0, CO_DTYPE_U16_ERRCTRL, 0x07},
                      EntryRow{0x1018, 0, CO_DTYPE_U8_CONST, 0x15}, EntryRow{0x1018, 1, CO_DTYPE_U32_CONST, 0x15},
                      EntryRow{0x1018, 2, CO_DTYPE_U32_CONST, 0x15}, EntryRow{0x1018, 3, CO_DTYPE_U32_CONST, 0x15},
                      EntryRow{0x1018, 4, CO_DTYPE_U32_CONST, 0x15}, EntryRow{0x1029, 0, CO_DTYPE_U8_CONST, 0x15},
                      EntryRow{0x1029, 1, CO_DTYPE_U8_ERRCTRL, 0x17}, EntryRow{0x1029, 2, CO_DTYPE_U8_VAR, 0x07},
                      EntryRow{0x1200, 0, CO_DTYPE_U8_CONST, 0x35}, EntryRow{0x1200, 1, CO_DTYPE_U32_SDO_SERVER, 0x15},
                      EntryRow{0x1200, 2, CO_DTYPE_U32_SDO_SERVER, 0x15}, EntryRow{0x1400, 0, CO_DTYPE_U8_CONST, 0x35},
                      EntryRow{0x1400, 1, CO_DTYPE_U32_RPDO, 0x37}, EntryRow{0x1400, 2, CO_DTYPE_U8_RPDO, 0x07},
                      EntryRow{0x1400, 3, CO_DTYPE_U16_RPDO, 0x17}, EntryRow{0x1400, 4, CO_DTYPE_U8_RPDO, 0x07},
                      EntryRow{0x1400, 5, CO_DTYPE_U16_RPDO, 0x17}, EntryRow{0x1600, 0, CO_DTYPE_U8_CONST, 0x15},
                      EntryRow{0x1600, 1, CO_DTYPE_U32_CONST, 0x15}, EntryRow{0x1600, 2, CO_DTYPE_U32_CONST, 0x15},
                      EntryRow{0x1600, 3, CO_DTYPE_U32_CONST, 0x15}, EntryRow{0x1800, 0, CO_DTYPE_U8_CONST, 0x35},
                      EntryRow{0x1800, 1, CO_DTYPE_U32_TPDO, 0x37}, EntryRow{0x1800, 2, CO_DTYPE_U8_TPDO, 0x17},
                      EntryRow{0x1800, 3, CO_DTYPE_U16_TPDO, 0x17}, EntryRow{0x1800, 4, CO_DTYPE_U8_TPDO, 0x17},
                      EntryRow{0x1800, 5, CO_DTYPE_U16_TPDO, 0x17}, EntryRow{0x1A00, 0, CO_DTYPE_U8_TMAP, 0x17},
                      EntryRow{0x1A00, 1, CO_DTYPE_U32_TMAP, 0x17}, EntryRow{0x1A00, 2, CO_DTYPE_U32_TMAP, 0x17},
                      EntryRow{0x2001, 0, CO_DTYPE_VS_PTR, 0x01}, EntryRow{0x2002, 0, CO_DTYPE_U32_VAR, 0x15},
                      EntryRow{0x2100, 0, CO_DTYPE_VS_PTR, 0x13}, EntryRow{0x3000, 0, CO_DTYPE_U8_CONST, 0x15},
                      EntryRow{0x3000, 1, CO_DTYPE_U16_VAR, 0x0D}, EntryRow{0x3000, 2, CO_DTYPE_U16_VAR, 0x0D},
                      EntryRow{0x6200, 0, CO_DTYPE_U8_CONST, 0x15}, EntryRow{0x6200, 1, CO_DTYPE_U8_VAR, 0x1F},
                      EntryRow{0x6200, 2, CO_DTYPE_U8_VAR, 0x1F}, EntryRow{0x6200, 3, CO_DTYPE_U8_VAR, 0x1F},
                      EntryRow{0x6202, 0, CO_DTYPE_U8_CONST, 0x15}, EntryRow{0x6202, 1, CO_DTYPE_U8_VAR, 0x1F},
                      EntryRow{0x6202, 2, CO_DTYPE_U8_VAR, 0x1F}, EntryRow{0x6202, 3, CO_DTYPE_U8_VAR, 0x1F}),
    case_names::ByIndexSub{});

struct ConstRow {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    // Wide enough for both classes; U8 constants are widened before the comparison.
    UNSIGNED32 value;
};

static void PrintTo(const ConstRow &r, std::ostream *os) { *os << case_names::indexSub(r.index, r.sub); }

class OdConstValue : public DeviceOd, public ::testing::WithParamInterface<ConstRow> {};

// A constant has to give the same number by two routes, as its current value and as its default.
// The class selects the access function, because the functions are specific to one width.
TEST_P(OdConstValue, ReadsItsValueAndItsDefaultAgrees) {
    const ConstRow &r = GetParam();
    const CO_OBJECT_DESC_T *p = odDesc(r.index, r.sub);
    ASSERT_NE(p, nullptr);
    UNSIGNED32 value = 0;
    UNSIGNED32 def = 0;
    if (p->dType == CO_DTYPE_U8_CONST) {
        UNSIGNED8 v8 = 0;
        UNSIGNED8 d8 = 0;
        ASSERT_EQ(coOdGetObj_u8(r.index, r.sub, &v8), RET_OK);
        ASSERT_EQ(coOdGetDefaultVal_u8(r.index, r.sub, &d8), RET_OK);
        value = v8;
        def = d8;
    } else {
        // Whatever is not a U8 constant has to be a U32 one, so a row naming a variable or a
        // service entry fails instead of being read with the wrong width.
        ASSERT_EQ(p->dType, CO_DTYPE_U32_CONST);
        ASSERT_EQ(coOdGetObj_u32(r.index, r.sub, &value), RET_OK);
        ASSERT_EQ(coOdGetDefaultVal_u32(r.index, r.sub, &def), RET_OK);
    }
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(def, r.value);
}

// The vendor ID is a literal here, while the layout test takes it from CO_VENDOR_ID; a build with
// another ID fails this row only.
INSTANTIATE_TEST_SUITE_P(Device, OdConstValue,
                         ::testing::Values(ConstRow{0x1018, 0, 4}, ConstRow{0x1018, 1, 0x1234ABCD},
                                           ConstRow{0x1018, 2, 0}, ConstRow{0x1018, 3, 0}, ConstRow{0x1018, 4, 0},
                                           ConstRow{0x1029, 0, 2}, ConstRow{0x1200, 0, 2}, ConstRow{0x1400, 0, 5},
                                           ConstRow{0x1600, 0, 3}, ConstRow{0x1600, 1, 0x62000108},
                                           ConstRow{0x1600, 2, 0x62000208}, ConstRow{0x1600, 3, 0x62000308},
                                           ConstRow{0x1800, 0, 5}, ConstRow{0x3000, 0, 2}, ConstRow{0x6200, 0, 3},
                                           ConstRow{0x6202, 0, 3}),
                         case_names::ByIndexSub{});

TEST_F(DeviceOd, DeviceNameIsTheConstantStringWithoutTerminator) {
    char buf[40];
    // The filler makes the first byte after the text recognisable: 36 characters are expected in a
    // buffer of 40, so buf[36] must still hold it.
    memset(buf, '#', sizeof(buf));
    ASSERT_EQ(icoOdGetObj(odDesc(0x1008, 0), buf, 0, 0, CO_FALSE), RET_OK);
    // The length is given because the copied text has no terminator to stop at.
    EXPECT_EQ(std::string(buf, 36), "Linux CANopen slave with 401 profile");
    EXPECT_EQ(buf[36], '#');
}

// The SDO server stages a download to a string or domain entry whole before
// the entry takes it: every writable one must fit its staging buffer.
TEST_F(DeviceOd, EveryWritableStringFitsTheSdoDownloadBuffer) {
    int strings = 0;
    for (const CO_OBJECT_DESC_T &d : od_description) {
        // Read-only entries cannot be downloaded and numeric ones are not strings, so both are
        // passed over. 0x2001 is left out as read-only; with its 256 bytes it would exceed the
        // buffer of 100 if it became writable.
        if ((d.attr & CO_ATTR_WRITE) == 0u || (d.attr & CO_ATTR_NUM) != 0u) continue;
        strings++;
        // Equality is allowed and needed: 0x2100 takes exactly 100 bytes.
        EXPECT_LE(coOdGetObjSize(&d), CO_SDO_DOWNLOAD_BUFFER) << "table entry " << (&d - od_description);
    }
    // Without this the test would also pass if the filter let nothing through.
    EXPECT_GE(strings, 1) << "0x2100 at least";
}
