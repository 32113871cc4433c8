// SPDX-License-Identifier: Apache-2.0
// The generated tables of the device against its documented object table:
// every entry's class, attributes, value or default and storage position, the
// object list, the contents and sizes of the storage arrays and the static
// mapping of receive PDO 1. The tables are included here directly (not linked),
// so the test sees the module's private arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "case_names.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "gen_define.h"

#include "gen_od_tables.h"

namespace {

// Where an entry's value lives: a storage array, or the service that owns it.
enum Store { U8, U16, U32, CU8, CU32, CVS, VS, EMCY, ERRCTRL, SDO, RPDO, TPDO, TMAP };

// Row i is held against od_description[i], so the order of the rows is itself under test and a new
// entry has to go in at its table position. The per-entry test compares everything except the
// index, which the object list test matches through od_assign.
struct Row {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    CO_DATA_TYPE_T cls;
    UNSIGNED16 attr;
    UNSIGNED32 value;  // the constant's value, or the default; strings: none
    Store store;
    // EMCY and error control rows carry the object index itself here, such as 0x1017; SDO, PDO and
    // mapping rows carry 1.
    UNSIGNED16 pos;  // element of the array, or the service's table index
};

// Taken from the build's macro so that the layout holds for whichever vendor ID is configured. It
// is expected twice: as the value of 0x1018:1 and as od_const_u32[0].
constexpr UNSIGNED32 VENDOR = CO_VENDOR_ID;

// The device's documented object table, in table order.
const Row rows[] = {
    {0x1000, 0, CO_DTYPE_U32_VAR, 0x0015, 0x00820191, U32, 2},
    {0x1001, 0, CO_DTYPE_U8_EMCY, 0x0005, 0, EMCY, 0x1001},
    {0x1003, 0, CO_DTYPE_U8_EMCY, 0x0017, 0, EMCY, 0x1003},
    {0x1003, 1, CO_DTYPE_U32_EMCY, 0x0015, 0, EMCY, 0x1003},
    {0x1008, 0, CO_DTYPE_VS_CONST, 0x0011, 0, CVS, 0},
    {0x1014, 0, CO_DTYPE_U32_EMCY, 0x0015, 0x80, EMCY, 0x1014},
    {0x1015, 0, CO_DTYPE_U16_EMCY, 0x0017, 0, EMCY, 0x1015},
    {0x1017, 0, CO_DTYPE_U16_ERRCTRL, 0x0007, 0, ERRCTRL, 0x1017},
    {0x1018, 0, CO_DTYPE_U8_CONST, 0x0015, 4, CU8, 1},
    {0x1018, 1, CO_DTYPE_U32_CONST, 0x0015, VENDOR, CU32, 0},
    {0x1018, 2, CO_DTYPE_U32_CONST, 0x0015, 0, CU32, 1},
    {0x1018, 3, CO_DTYPE_U32_CONST, 0x0015, 0, CU32, 1},
    {0x1018, 4, CO_DTYPE_U32_CONST, 0x0015, 0, CU32, 1},
    {0x1029, 0, CO_DTYPE_U8_CONST, 0x0015, 2, CU8, 2},
    {0x1029, 1, CO_DTYPE_U8_ERRCTRL, 0x0017, 0, ERRCTRL, 0x1029},
    {0x1029, 2, CO_DTYPE_U8_VAR, 0x0007, 0, U8, 2},
    {0x1200, 0, CO_DTYPE_U8_CONST, 0x0035, 2, CU8, 2},
    {0x1200, 1, CO_DTYPE_U32_SDO_SERVER, 0x0015, 0x600, SDO, 1},
    {0x1200, 2, CO_DTYPE_U32_SDO_SERVER, 0x0015, 0x580, SDO, 1},
    {0x1400, 0, CO_DTYPE_U8_CONST, 0x0035, 5, CU8, 4},
    {0x1400, 1, CO_DTYPE_U32_RPDO, 0x0037, 0x200, RPDO, 1},
    {0x1400, 2, CO_DTYPE_U8_RPDO, 0x0007, 0xFE, RPDO, 1},
    {0x1400, 3, CO_DTYPE_U16_RPDO, 0x0017, 0, RPDO, 1},
    {0x1400, 4, CO_DTYPE_U8_RPDO, 0x0007, 0, RPDO, 1},
    {0x1400, 5, CO_DTYPE_U16_RPDO, 0x0017, 0, RPDO, 1},
    {0x1600, 0, CO_DTYPE_U8_CONST, 0x0015, 3, CU8, 3},
    {0x1600, 1, CO_DTYPE_U32_CONST, 0x0015, 0x62000108, CU32, 3},
    {0x1600, 2, CO_DTYPE_U32_CONST, 0x0015, 0x62000208, CU32, 4},
    {0x1600, 3, CO_DTYPE_U32_CONST, 0x0015, 0x62000308, CU32, 11},
    {0x1800, 0, CO_DTYPE_U8_CONST, 0x0035, 5, CU8, 4},
    {0x1800, 1, CO_DTYPE_U32_TPDO, 0x0037, 0x180, TPDO, 1},
    {0x1800, 2, CO_DTYPE_U8_TPDO, 0x0017, 0xFE, TPDO, 1},
    {0x1800, 3, CO_DTYPE_U16_TPDO, 0x0017, 0, TPDO, 1},
    {0x1800, 4, CO_DTYPE_U8_TPDO, 0x0017, 0, TPDO, 1},
    {0x1800, 5, CO_DTYPE_U16_TPDO, 0x0017, 1000, TPDO, 1},
    {0x1A00, 0, CO_DTYPE_U8_TMAP, 0x0017, 2, TMAP, 1},
    {0x1A00, 1, CO_DTYPE_U32_TMAP, 0x0017, 0x30000110, TMAP, 1},
    {0x1A00, 2, CO_DTYPE_U32_TMAP, 0x0017, 0x30000210, TMAP, 1},
    {0x2001, 0, CO_DTYPE_VS_PTR, 0x0001, 0, VS, 0},
    {0x2002, 0, CO_DTYPE_U32_VAR, 0x0015, 0, U32, 3},
    {0x2100, 0, CO_DTYPE_VS_PTR, 0x0013, 0, VS, 1},
    {0x3000, 0, CO_DTYPE_U8_CONST, 0x0015, 2, CU8, 2},
    {0x3000, 1, CO_DTYPE_U16_VAR, 0x000D, 0, U16, 0},
    {0x3000, 2, CO_DTYPE_U16_VAR, 0x000D, 2, U16, 1},
    {0x6200, 0, CO_DTYPE_U8_CONST, 0x0015, 3, CU8, 3},
    {0x6200, 1, CO_DTYPE_U8_VAR, 0x001F, 0, U8, 4},
    {0x6200, 2, CO_DTYPE_U8_VAR, 0x001F, 0, U8, 6},
    {0x6200, 3, CO_DTYPE_U8_VAR, 0x001F, 0, U8, 7},
    {0x6202, 0, CO_DTYPE_U8_CONST, 0x0015, 3, CU8, 3},
    {0x6202, 1, CO_DTYPE_U8_VAR, 0x001F, 0, U8, 5},
    {0x6202, 2, CO_DTYPE_U8_VAR, 0x001F, 0, U8, 8},
    {0x6202, 3, CO_DTYPE_U8_VAR, 0x001F, 0, U8, 9},
};

// The default at defValIdx, in the constant array of the class's width.
UNSIGNED32 defaultOf(const CO_OBJECT_DESC_T &d) {
    // The class width is in bytes, and four falls to the default branch. String entries must not
    // come here, since the numeric arrays hold nothing for them; the entry test branches them off
    // first. For 0x1800:5 the width is 2 and the documented 1000 is element 2 of od_const_u16.
    switch (coOdClassWidth(d.dType)) {
    case 1:
        return od_const_u8[d.defValIdx];
    case 2:
        return od_const_u16[d.defValIdx];
    default:
        return od_const_u32[d.defValIdx];
    }
}

// The parameter is a position and not a Row, because the same number has to select both the
// documented row and the generated entry.
class OdLayout : public ::testing::TestWithParam<unsigned> {};

// Class, attributes and position are compared for every row; how the value is checked then depends
// on the store, as constants, strings and changeable entries keep their default in different ways.
TEST_P(OdLayout, EntryIsTheDocumentedOne) {
    const Row &r = rows[GetParam()];
    const CO_OBJECT_DESC_T &d = od_description[GetParam()];
    EXPECT_EQ(d.subIndex, r.sub);
    EXPECT_EQ(d.dType, r.cls);
    EXPECT_EQ(d.attr, r.attr);
    EXPECT_EQ(d.tableIdx, r.pos);
    // No entry of this device has a limit of its own, so both limit indices stay at 0.
    EXPECT_EQ(d.limitMinIdx, 0u);
    EXPECT_EQ(d.limitMaxIdx, 0u);
    // Constants may share an element: 0x1018:2, 3 and 4 all point at od_const_u32[1], which holds
    // 0. Changing such an element for one entry changes the others with it.
    if (r.store == CU8 || r.store == CU32) {
        EXPECT_EQ(d.defValIdx, d.tableIdx) << "a constant is its own default";
        EXPECT_EQ(r.store == CU8 ? od_const_u8[d.tableIdx] : od_const_u32[d.tableIdx], r.value);
    } else if (r.store == CVS) {
        EXPECT_EQ(d.defValIdx, d.tableIdx);
        // The string is built from pointer and stored length, not up to a terminator, so a wrong
        // length fails here even when the characters are right.
        EXPECT_EQ(std::string(od_const_vis_string[d.tableIdx], od_const_vis_string_len[d.tableIdx]),
                  "Linux CANopen slave with 401 profile");
    } else if (r.store == VS) {
        EXPECT_EQ(d.defValIdx, 0u);
    } else {
        // Variables and service-owned entries meet here, whether or not a reset restores them.
        // 0x3000:2, for instance, documents 2, which is od_const_u16[1], so its defValIdx has to
        // be 1 although the variable itself is element 1 of od_u16.
        EXPECT_EQ(defaultOf(d), r.value) << "default at od_const_*[" << d.defValIdx << "]";
    }
}

// "Idx1018Sub1": the row's entry.
struct RowName {
    // GoogleTest needs a distinct name per parameter; no two rows share both index and sub-index,
    // so the pair is enough.
    std::string operator()(const ::testing::TestParamInfo<unsigned> &param) const {
        return case_names::indexSub(rows[param.param].index, rows[param.param].sub);
    }
};

// Range leaves out its end, so the 52 rows give the positions 0 to 51.
INSTANTIATE_TEST_SUITE_P(Device, OdLayout, ::testing::Range(0u, static_cast<unsigned>(sizeof(rows) / sizeof(rows[0]))),
                         RowName{});

// N is deduced from the array's type, so a pointer does not compile here instead of giving a wrong
// count. This is why the tables must be visible as arrays in this test.
template <typename T, unsigned N> constexpr unsigned count(const T (&)[N]) { return N; }

// The expected slice of each object is worked out from rows, not written down again: the test
// walks rows once and counts how many consecutive ones carry the object's index.
TEST(OdLayoutTables, ObjectListIsTheDocumentedOne) {
    struct Obj {
        UNSIGNED16 index;
        CO_ODTYPE_T code;
    };
    const Obj objects[] = {
        {0x1000, CO_ODTYPE_VAR},    {0x1001, CO_ODTYPE_VAR},    {0x1003, CO_ODTYPE_ARRAY},  {0x1008, CO_ODTYPE_VAR},
        {0x1014, CO_ODTYPE_VAR},    {0x1015, CO_ODTYPE_VAR},    {0x1017, CO_ODTYPE_VAR},    {0x1018, CO_ODTYPE_STRUCT},
        {0x1029, CO_ODTYPE_ARRAY},  {0x1200, CO_ODTYPE_STRUCT}, {0x1400, CO_ODTYPE_STRUCT}, {0x1600, CO_ODTYPE_STRUCT},
        {0x1800, CO_ODTYPE_STRUCT}, {0x1A00, CO_ODTYPE_STRUCT}, {0x2001, CO_ODTYPE_VAR},    {0x2002, CO_ODTYPE_VAR},
        {0x2100, CO_ODTYPE_VAR},    {0x3000, CO_ODTYPE_ARRAY},  {0x6200, CO_ODTYPE_ARRAY},  {0x6202, CO_ODTYPE_ARRAY},
    };
    // Fatal, because the loop below uses positions in objects to index od_assign.
    ASSERT_EQ(count(od_assign), count(objects));
    ASSERT_EQ(count(od_description), count(rows));
    EXPECT_EQ(CO_OD_OBJECT_CNT, 20u);
    EXPECT_EQ(CO_OD_ENTRY_CNT, 52u);
    // First row of the current object, the running sum of the sub-index counts before it.
    unsigned at = 0;
    for (unsigned i = 0; i < count(objects); i++) {
        const CO_OD_ASSIGN_T &a = od_assign[i];
        SCOPED_TRACE(case_names::indexSub(objects[i].index, 0));
        EXPECT_EQ(a.index, objects[i].index);
        EXPECT_EQ(a.odType, objects[i].code);
        EXPECT_EQ(a.odDescIdx, at);
        unsigned subs = 0;
        // The bound is tested before the row is read, which ends the count for the last object,
        // 0x6202. For 0x1018 the walk starts at 8, finds five rows and moves on to 13, where
        // 0x1029 begins.
        while (at + subs < count(rows) && rows[at + subs].index == a.index) {
            subs++;
        }
        EXPECT_EQ(a.numberOfSubs, subs);
        // The highest sub-index is a number and not a count: 0x1400 has six entries and a highest
        // sub-index of 5.
        EXPECT_EQ(a.highestSub, rows[at + subs - 1].sub);
        at += subs;
    }
    // The positions the documentation names: 0x1018 at 8, 0x1400 at 19, 0x6202 at 48.
    EXPECT_EQ(od_assign[7].odDescIdx, 8u);
    EXPECT_EQ(od_assign[10].odDescIdx, 19u);
    EXPECT_EQ(od_assign[19].odDescIdx, 48u);
}

TEST(OdLayoutTables, StorageArraysHaveTheirSizesAndContents) {
    // The sizes cannot be read off the rows: these use only elements 2 and 4 to 9 of od_u8, 0 and
    // 1 of od_u16, and 2 and 3 of od_u32.
    EXPECT_EQ(count(od_u8), 10u);
    EXPECT_EQ(count(od_u16), 3u);
    EXPECT_EQ(count(od_u32), 4u);
    const UNSIGNED8 u8[] = {0, 4, 2, 3, 5, 0xFE};
    // The counts must agree before memcmp, which compares as many bytes as the expected array has.
    ASSERT_EQ(count(od_const_u8), count(u8));
    EXPECT_EQ(0, std::memcmp(od_const_u8, u8, sizeof(u8)));
    const UNSIGNED16 u16[] = {0, 2, 1000};
    ASSERT_EQ(count(od_const_u16), count(u16));
    EXPECT_EQ(0, std::memcmp(od_const_u16, u16, sizeof(u16)));
    // The order matters as much as the values, because entries refer to these by position:
    // 0x1600:3 names element 11, so its 0x62000308 has to stand there and not beside the other two
    // mapping words.
    const UNSIGNED32 u32[] = {VENDOR, 0,     0x30000110, 0x62000108, 0x62000208, 0x200,     0x80,
                              0x600,  0x580, 0x180,      0x00820191, 0x62000308, 0x30000210};
    ASSERT_EQ(count(od_const_u32), count(u32));
    // Compared one by one so that a failure names the element.
    for (unsigned i = 0; i < count(u32); i++) {
        EXPECT_EQ(od_const_u32[i], u32[i]) << "od_const_u32[" << i << "]";
    }
    ASSERT_EQ(count(od_const_vis_string), 1u);
    EXPECT_EQ(od_const_vis_string_len[0], 36u);
    ASSERT_EQ(count(od_vis_string), 2u);
    // Pointers are compared here, not text: the dictionary has to refer to the application's own
    // buffers.
    EXPECT_EQ(od_vis_string[0], uname);
    EXPECT_EQ(od_vis_string[1], notification);
    // These are capacities of the buffers, whatever text they hold at the moment.
    EXPECT_EQ(od_vis_string_len[0], 256u);
    EXPECT_EQ(od_vis_string_len[1], 100u);
}

TEST(OdLayoutTables, DataVariablesNameTheArraysAndNothingElse) {
    const CO_OD_DATA_VARIABLES_T &v = od_data_variables;
    EXPECT_EQ(v.odConst_u8, od_const_u8);
    EXPECT_EQ(v.odConst_u16, od_const_u16);
    EXPECT_EQ(v.odConst_u32, od_const_u32);
    EXPECT_EQ(v.odVar_u8, od_u8);
    EXPECT_EQ(v.odVar_u16, od_u16);
    EXPECT_EQ(v.odVar_u32, od_u32);
    EXPECT_EQ(v.odConstVisString, od_const_vis_string);
    EXPECT_EQ(v.odConstVisStringLen, od_const_vis_string_len);
    EXPECT_EQ(v.odVisString, od_vis_string);
    EXPECT_EQ(v.odVisStringLen, od_vis_string_len);
    // Collected as plain void pointers so that members of different types can go through one loop;
    // a failure reports the position in this list.
    const void *others[] = {v.odConst_r32,   v.odVar_r32,        v.odConst_i8, v.odConst_i16, v.odConst_i32,
                            v.odVar_i8,      v.odVar_i16,        v.odVar_i32,  v.odPtr_u8,    v.odPtr_u16,
                            v.odPtr_u32,     v.odPtr_i8,         v.odPtr_i16,  v.odPtr_i32,   v.odPtr_r32,
                            v.odOctetString, v.odOctetStringLen, v.domainPtr,  v.domainLen};
    ASSERT_EQ(count(others), 19u);
    for (unsigned i = 0; i < count(others); i++) {
        EXPECT_EQ(others[i], nullptr) << "pointer " << i << " of the 19 unused ones";
    }
}

TEST(OdLayoutTables, StaticMappingOfReceivePdo1IsTheOutputBytes) {
    // The loop below reads three entries, so a different count has to stop the test first.
    ASSERT_EQ(mapTableRPDO1.mapCnt, 3u);
    const struct {
        const void *pVar;
        // A mapping word packs index, sub-index and length in bits: 0x62000108 is 0x6200:1 with 8
        // bits, which matches the len of 1 byte expected below. The variables are the od_u8
        // elements that the rows give for 0x6200:1 to 3, namely 4, 6 and 7, so they are not
        // adjacent.
        UNSIGNED32 val;
    } want[] = {{&od_u8[4], 0x62000108}, {&od_u8[6], 0x62000208}, {&od_u8[7], 0x62000308}};
    for (unsigned k = 0; k < 3; k++) {
        EXPECT_EQ(mapTableRPDO1.mapEntry[k].pVar, want[k].pVar) << "entry " << k;
        EXPECT_EQ(mapTableRPDO1.mapEntry[k].len, 1u) << "entry " << k;
        EXPECT_EQ(mapTableRPDO1.mapEntry[k].numeric, CO_TRUE) << "entry " << k;
        EXPECT_EQ(mapTableRPDO1.mapEntry[k].val, want[k].val) << "entry " << k;
    }
}

// The counts the stack is sized by, derived from the dictionary and its services.
TEST(OdLayoutTables, CountsAreTheDevicesTableSizes) {
    EXPECT_EQ(CO_COB_COUNTER, 7u);  // NMT, SDO rx and tx, error control, EMCY, TPDO 1, RPDO 1
    EXPECT_EQ(CO_REC_BUFFER_COUNTS, 5u);
    EXPECT_EQ(CO_TR_BUFFER_COUNTS, 5u);
    EXPECT_EQ(CO_SDO_SERVER_CNT, 1u);
    EXPECT_EQ(CO_SDO_DOWNLOAD_BUFFER, 100u);  // 0x2100, the largest writable entry
    EXPECT_EQ(CO_PDO_TRANSMIT_CNT, 1u);
    EXPECT_EQ(CO_PDO_RECEIVE_CNT, 1u);
    // Set by receive PDO 1 with its three entries; 0x1A00 maps two.
    EXPECT_EQ(CO_PDO_MAX_MAP_ENTRIES, 3u);
    // Only 0x1A00 has entries of the TMAP classes; the mapping in 0x1600 is made of constants.
    EXPECT_EQ(CO_PDO_DYN_MAP_TABLES, 1u);
    // Matches 0x1003, whose only entry after sub-index 0 is sub-index 1.
    EXPECT_EQ(CO_EMCY_ERROR_HISTORY, 1u);
}

}  // namespace
