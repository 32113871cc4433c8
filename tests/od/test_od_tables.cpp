// SPDX-License-Identifier: Apache-2.0
// The object dictionary on small local tables: calls before start-up, empty
// tables and objects without entries, a large table for the searches, and
// the storage classes the device itself does not use.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "case_names.h"
#include "co_odaccess.h"
#include "fake_services.h"
#include "ico_odaccess.h"

// Builds one descriptor; t picks the element in the storage array of its class and def the element
// in the matching array of constants that holds the default. For example descOf(1,
// CO_DTYPE_U16_VAR, 0, 0x07 | D, 1) keeps its value in v_u16[0] and is reset to c_u16[1], 0xFFFE.
// The default attribute 0x17 makes the entry take part in the reset, while 0x07 alone leaves it
// out.
static CO_OBJECT_DESC_T descOf(UNSIGNED8 sub, CO_DATA_TYPE_T dType, UNSIGNED16 t, UNSIGNED16 attr = 0x17,
                               UNSIGNED16 def = 0) {
    // The initialiser is positional, so it depends on the member order of CO_OBJECT_DESC_T.
    return CO_OBJECT_DESC_T{sub, dType, t, attr, def, 0, 0};
}

// ---- before coOdInitOdPtr ----

TEST(OdBeforeInit, EverythingAnswersNotFoundOrNoStorage) {
    // The test needs a dictionary with no tables installed; records left over from another test,
    // such as one for 0x1000, would turn these answers into hits.
    fakeServicesReset();
    const CO_OBJECT_DESC_T *p = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(0x1000, 0, &p), RET_IDX_NOT_FOUND);
    // A failed search must leave the caller's pointer as it was.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1000), 0);
    UNSIGNED8 u8 = 0;
    UNSIGNED32 u32 = 0;
    EXPECT_EQ(coOdGetObj_u8(0x1000, 0, &u8), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdPutObj_u32(0x1000, 0, 1), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdSetCobid(0x1800, 1, 0x181), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdGetDefaultVal_u32(0x1000, 0, &u32), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdDomainAddrSet(0x1000, 0, nullptr, 0), RET_IDX_NOT_FOUND);
    EXPECT_EQ(icoOdCheckObjAttr(0x6200, 1, 0x0E), RET_IDX_NOT_FOUND);
    void *pVar = nullptr;
    BOOL_T numeric = CO_FALSE;
    EXPECT_EQ(icoOdGetObjMapData(0x6200, 1, &pVar, &u8, &numeric), RET_IDX_NOT_FOUND);
    // Resetting the full index range without tables has to return quietly; there is no result to
    // check, only that the call comes back and that no service is called.
    icoOdReset(0x0000, 0xFFFF);

    // a plain entry has no storage yet
    const CO_OBJECT_DESC_T d = descOf(0, CO_DTYPE_U32_VAR, 0);
    // A descriptor passed in directly skips the search by index, so the answers are now about
    // storage: size 0, no value to read, and a write refused as an invalid parameter.
    EXPECT_EQ(coOdGetObjSize(&d), 0u);
    EXPECT_EQ(icoOdGetObj(&d, &u32, 0, 0, CO_TRUE), RET_VALUE_NOT_AVAILABLE);
    BOOL_T changed = CO_TRUE;
    EXPECT_EQ(icoOdPutObj(&d, &u32, 0, 0, CO_TRUE, &changed), RET_INVALID_PARAMETER);
    EXPECT_TRUE(fake.calls.empty());
}

// ---- degenerate tables ----

TEST(OdEmptyTable, NothingIsFound) {
    fakeServicesReset();
    // The arrays hold a real record for 0x1000, but they are installed with a count of 0, so the
    // probe at 0x1000 succeeds only if the count is ignored.
    static const CO_OD_ASSIGN_T assign[1] = {{0x1000, 1, 0, CO_ODTYPE_VAR, 0}};
    static const CO_OBJECT_DESC_T desc[1] = {descOf(0, CO_DTYPE_U8_VAR, 0)};
    static const CO_OD_DATA_VARIABLES_T vars{};
    coOdInitOdPtr(assign, 0, desc, 0, nullptr, &vars);
    // The probes take both ends of the index range, the unused record's own index and the index
    // just below it.
    for (UNSIGNED32 index : {0x0000u, 0x0FFFu, 0x1000u, 0x8000u, 0xFFFFu}) {
        const CO_OBJECT_DESC_T *p = nullptr;
        EXPECT_EQ(coOdGetObjDescPtr(UNSIGNED16(index), 0, &p), RET_IDX_NOT_FOUND) << index;
        EXPECT_EQ(icoOdGetNumberOfSubs(UNSIGNED16(index)), 0);
    }
    icoOdReset(0x0000, 0xFFFF);

    // no tables at all
    coOdInitOdPtr(nullptr, 5, nullptr, 5, nullptr, nullptr);
    // The counts say 5 but the pointers are null, so the lookup has to go by the pointers and must
    // not read five records.
    const CO_OBJECT_DESC_T *p = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(0x1000, 0, &p), RET_IDX_NOT_FOUND);
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1000), 0);
}

// A record holds the index, the number of entries, the highest sub-index, the object type and the
// position of its first descriptor. Record 0x1000 starts at position 0, as 0x2000 does, so a
// search that skips the entry count would hand out a descriptor of 0x2000. Record 0x3000 starts at
// 2, one past the end of desc.
TEST(OdZeroSubs, ObjectWithoutEntriesHasNoSubIndex) {
    fakeServicesReset();
    static UNSIGNED8 v[2] = {0, 0};
    static const UNSIGNED8 c[2] = {5, 6};
    static const CO_OD_ASSIGN_T assign[3] = {
        {0x1000, 0, 0, CO_ODTYPE_VAR, 0},  // no entries, first position
        {0x2000, 2, 1, CO_ODTYPE_ARRAY, 0},
        {0x3000, 0, 0, CO_ODTYPE_VAR, 2},  // no entries, after the last one
    };
    static const CO_OBJECT_DESC_T desc[2] = {descOf(0, CO_DTYPE_U8_VAR, 0, 0x17, 0),
                                             descOf(1, CO_DTYPE_U8_VAR, 1, 0x17, 1)};
    CO_OD_DATA_VARIABLES_T vars{};
    vars.odVar_u8 = v;
    vars.odConst_u8 = c;
    coOdInitOdPtr(assign, 3, desc, 2, nullptr, &vars);

    const CO_OBJECT_DESC_T *p = nullptr;
    // The counter is wider than UNSIGNED8 because an 8-bit one would wrap from 0xFF to 0 and the
    // loop would not end.
    for (unsigned sub = 0; sub <= 0xFF; sub++) {
        EXPECT_EQ(coOdGetObjDescPtr(0x1000, UNSIGNED8(sub), &p), RET_SUBIDX_NOT_FOUND) << sub;
        EXPECT_EQ(coOdGetObjDescPtr(0x3000, UNSIGNED8(sub), &p), RET_SUBIDX_NOT_FOUND) << sub;
    }
    EXPECT_EQ(icoOdGetNumberOfSubs(0x1000), 0);
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 1, &p), RET_OK);
    // The entry is found at the object's start position 0 plus 1 for its second descriptor.
    EXPECT_EQ(p, &desc[1]);
    EXPECT_EQ(v[0], 5) << "the reset at start-up";
    EXPECT_EQ(v[1], 6);
}

// With a single record, a search for a smaller index has to step below position 0, where an
// unsigned position would wrap to a huge value. The same holds for the sub-indices, which begin at
// 3 here, so 0 and 2 lie below the first entry and 5 above the last.
TEST(OdSingleObject, NoWrapAroundBelowTheFirstRecord) {
    fakeServicesReset();
    static const CO_OD_ASSIGN_T assign[1] = {{0x2000, 2, 4, CO_ODTYPE_ARRAY, 0}};
    static const CO_OBJECT_DESC_T desc[2] = {descOf(3, CO_DTYPE_U8_VAR, 0), descOf(4, CO_DTYPE_U8_VAR, 1)};
    static const CO_OD_DATA_VARIABLES_T vars{};
    coOdInitOdPtr(assign, 1, desc, 2, nullptr, &vars);
    const CO_OBJECT_DESC_T *p = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(0x1FFF, 3, &p), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x0000, 3, &p), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x2001, 3, &p), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 0, &p), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 2, &p), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 5, &p), RET_SUBIDX_NOT_FOUND);
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 4, &p), RET_OK);
    EXPECT_EQ(p, &desc[1]);
    EXPECT_EQ(coOdGetObjDescPtr(0x2000, 3, &p), RET_OK);
    EXPECT_EQ(p, &desc[0]);
}

// 300 objects with sub-indices 1, 3 and 255 (gaps), the last at index 0xFFFF.
TEST(OdLargeTable, BinarySearchFindsEveryEntryAndNothingElse) {
    fakeServicesReset();
    static CO_OD_ASSIGN_T assign[300];
    static CO_OBJECT_DESC_T desc[900];
    const UNSIGNED8 subs[3] = {1, 3, 255};
    std::set<UNSIGNED32> present;
    for (unsigned i = 0; i < 300; i++) {
        // The indices run from 0x0100 in steps of 7 up to 0x0926 for i = 298, leaving six absent
        // ones between neighbours; the last object then jumps to the top of the range.
        const UNSIGNED16 index = i == 299 ? 0xFFFF : UNSIGNED16(0x0100 + 7 * i);
        // Each object owns three descriptors in a row, so object i starts at 3 * i and the last
        // one fills 897 to 899. The highest sub-index is 255 although there are only three
        // entries.
        assign[i] = CO_OD_ASSIGN_T{index, 3, 255, CO_ODTYPE_STRUCT, UNSIGNED16(3 * i)};
        for (unsigned k = 0; k < 3; k++) {
            // Without the default attribute the reset at start-up passes over these entries, which
            // suits the empty set of variables installed below.
            desc[3 * i + k] = descOf(subs[k], CO_DTYPE_U8_VAR, 0, 0x07);
        }
        present.insert(index);
    }
    static const CO_OD_DATA_VARIABLES_T vars{};
    coOdInitOdPtr(assign, 300, desc, 900, nullptr, &vars);

    // A 32-bit counter is needed to get past 0xFFFF and leave the loop.
    for (UNSIGNED32 index = 0; index <= 0xFFFF; index++) {
        const CO_OBJECT_DESC_T *p = nullptr;
        // Sub-index 1 exists in every object of the table, so a refusal here can only come from
        // the index.
        if (present.count(index) == 0) {
            // An ASSERT ends the test at the first miss; an EXPECT could report tens of thousands
            // of them.
            ASSERT_EQ(coOdGetObjDescPtr(UNSIGNED16(index), 1, &p), RET_IDX_NOT_FOUND) << index;
        }
    }
    for (unsigned i = 0; i < 300; i++) {
        for (unsigned sub = 0; sub <= 0xFF; sub++) {
            const CO_OBJECT_DESC_T *p = nullptr;
            const RET_T ret = coOdGetObjDescPtr(assign[i].index, UNSIGNED8(sub), &p);
            // Translates the sub-index into its place among the object's three descriptors, or -1
            // for a gap. For i = 2 and sub = 255 it gives k = 2, so the expected descriptor is
            // desc[8].
            const int k = sub == 1 ? 0 : sub == 3 ? 1 : sub == 255 ? 2 : -1;
            if (k < 0) {
                ASSERT_EQ(ret, RET_SUBIDX_NOT_FOUND) << i << ":" << sub;
            } else {
                ASSERT_EQ(ret, RET_OK) << i << ":" << sub;
                ASSERT_EQ(p, &desc[3 * i + unsigned(k)]);
            }
        }
        // The count is the number of entries present, 3, and not the highest sub-index, 255.
        EXPECT_EQ(icoOdGetNumberOfSubs(assign[i].index), 3);
    }
}

// Small tables are looked up through an index built at start-up, larger ones
// by binary search; both must find exactly the objects present, however the
// indices crowd together. Rows: how many objects, and their indices.
struct LookupCase {
    const char *name;
    // May not exceed 64, the size of the static tables the test fills.
    unsigned count;
    // Gives the index of object i and must rise strictly with i, since the table has to be sorted
    // and free of duplicates. It is a plain function pointer, so a lambda used here cannot capture
    // anything.
    UNSIGNED16 (*indexOf)(unsigned i);
};

// GoogleTest picks this overload by the argument type and prints the row's name instead of its raw
// bytes.
static void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.name; }

class OdLookupTables : public ::testing::TestWithParam<LookupCase> {};

// Fills a table from the row, installs it and then asks for all 65536 indices, comparing each
// answer with a std::set that was built independently of the lookup.
TEST_P(OdLookupTables, EveryObjectIsFoundAndNoOtherIndex) {
    fakeServicesReset();
    const LookupCase &c = GetParam();
    // The arrays are shared by all rows, and a row overwrites only its first count records. When
    // the rows run in their listed order, LastIndex has 29 old records of Spread32 behind its own
    // three, and these must not be found. The addresses stay the same too, so each installation
    // has to start afresh from the new contents.
    static CO_OD_ASSIGN_T assign[64];
    static CO_OBJECT_DESC_T desc[64];
    ASSERT_LE(c.count, 64u);
    std::set<UNSIGNED32> present;
    for (unsigned i = 0; i < c.count; i++) {
        assign[i] = CO_OD_ASSIGN_T{c.indexOf(i), 1, 0, CO_ODTYPE_VAR, UNSIGNED16(i)};
        desc[i] = descOf(0, CO_DTYPE_U8_VAR, 0, 0x07);
        // insert() reports false in second when the index is already there, so a row with
        // duplicates stops here instead of confusing the lookup.
        ASSERT_TRUE(present.insert(assign[i].index).second) << "indices must be unique";
        if (i > 0) {
            ASSERT_LT(assign[i - 1].index, assign[i].index) << "the table is sorted";
        }
    }
    static const CO_OD_DATA_VARIABLES_T vars{};
    coOdInitOdPtr(assign, UNSIGNED16(c.count), desc, UNSIGNED16(c.count), nullptr, &vars);

    for (UNSIGNED32 index = 0; index <= 0xFFFF; index++) {
        const CO_OBJECT_DESC_T *p = nullptr;
        const RET_T ret = coOdGetObjDescPtr(UNSIGNED16(index), 0, &p);
        if (present.count(index) == 0) {
            ASSERT_EQ(ret, RET_IDX_NOT_FOUND) << std::hex << index;
        } else {
            ASSERT_EQ(ret, RET_OK) << std::hex << index;
            // Every object has one descriptor at its own position, so the distance from desc tells
            // which object was found. The record at that position must then carry the index that
            // was asked for.
            ASSERT_EQ(p - desc, assign[p - desc].odDescIdx);
            ASSERT_EQ(assign[p - desc].index, index);
        }
    }
}

// The rows vary both size and crowding. Neighbours32 is one dense run, PageAligned32 goes from
// 0x0100 to 0x2000 with a low byte of zero throughout, and Spread32 goes from 0x03FF to 0x7FFF
// with equal low ten bits. LastIndex ends at 0xFFFF, where index + 1 would wrap, and Neighbours64
// leaves every odd index between its objects absent.
INSTANTIATE_TEST_SUITE_P(
    Od, OdLookupTables,
    ::testing::Values(LookupCase{"OneObject", 1, [](unsigned) { return UNSIGNED16(0x1000); }},
                      LookupCase{"Neighbours32", 32, [](unsigned i) { return UNSIGNED16(0x2000 + i); }},
                      LookupCase{"PageAligned32", 32, [](unsigned i) { return UNSIGNED16(0x100 * (i + 1)); }},
                      LookupCase{"Spread32", 32, [](unsigned i) { return UNSIGNED16(0x0400 * i + 0x3FF); }},
                      LookupCase{"LastIndex", 3, [](unsigned i) { return UNSIGNED16(0xFFFD + i); }},
                      LookupCase{"Neighbours33", 33, [](unsigned i) { return UNSIGNED16(0x2000 + i); }},
                      LookupCase{"Neighbours64", 64, [](unsigned i) { return UNSIGNED16(0x6000 + 2 * i); }}),
    case_names::ByName{});

// ---- the storage classes the device does not use ----

static UNSIGNED8 v_u8[2];
static UNSIGNED16 v_u16[2];
static UNSIGNED32 v_u32[2];
static INTEGER8 v_i8[2];
static INTEGER16 v_i16[2];
static INTEGER32 v_i32[2];
static REAL32 v_r32[2];
// These arrays serve twice, as the values of the constant classes and as the defaults of the
// others: c_i8[1] is both the value of 0x2002:0 and the default of 0x2003:3. The two elements
// differ, so using the wrong one shows up.
static const UNSIGNED8 c_u8[2] = {7, 0x81};
static const UNSIGNED16 c_u16[2] = {0x1234, 0xFFFE};
static const UNSIGNED32 c_u32[2] = {0x89ABCDEF, 5};
static const INTEGER8 c_i8[2] = {-5, 100};
static const INTEGER16 c_i16[2] = {-1234, 7};
static const INTEGER32 c_i32[2] = {-123456, 9};
static const REAL32 c_r32[2] = {2.5f, -0.25f};
// These variables belong to the application; the dictionary reaches them only through the address
// tables that follow.
static UNSIGNED8 a_u8;
static UNSIGNED16 a_u16;
static UNSIGNED32 a_u32;
static INTEGER8 a_i8;
static INTEGER16 a_i16;
static INTEGER32 a_i32;
static REAL32 a_r32;
static UNSIGNED8 *const p_u8[1] = {&a_u8};
static UNSIGNED16 *const p_u16[1] = {&a_u16};
static UNSIGNED32 *const p_u32[1] = {&a_u32};
static INTEGER8 *const p_i8[1] = {&a_i8};
static INTEGER16 *const p_i16[1] = {&a_i16};
static INTEGER32 *const p_i32[1] = {&a_i32};
static REAL32 *const p_r32[1] = {&a_r32};
// The dictionary sees only the address of a string buffer, so its capacity has to be given in a
// separate length array at the same position. os_len must match the size of os_buf.
static OCTET_STRING os_buf[8];
static OCTET_STRING *const p_os[1] = {os_buf};
static const UNSIGNED32 os_len[1] = {8};
// Longer than an 8-bit length can express, which the mapping test relies on.
static char big[300];
static const VIS_STRING p_vs[1] = {big};
static const UNSIGNED32 vs_len[1] = {300};
// coOdDomainAddrSet() fills in this address and the length in domLen at run time, unlike the
// string buffers, whose addresses are fixed.
static CO_DOMAIN_PTR domAddr;
static CO_DOMAIN_PTR *const p_dom[1] = {&domAddr};
static UNSIGNED32 domLen[1];

// Marks an entry that has a default, to be combined with the access bits in the table below.
static const UNSIGNED16 D = CO_ATTR_DEFVAL;

// The last number of a record is the position of its first descriptor in cls_desc, the sum of all
// entry counts before it: 4 + 4 + 4 = 12 for 0x2003 and 12 + 7 = 19 for 0x2004. Adding an entry to
// one object therefore shifts the start of each later one. Object 0x2006 has a single entry whose
// sub-index is 3, so its count and its highest sub-index differ.
static const CO_OD_ASSIGN_T cls_assign[] = {
    {0x2000, 4, 3, CO_ODTYPE_ARRAY, 0},   {0x2001, 4, 3, CO_ODTYPE_STRUCT, 4},  {0x2002, 4, 3, CO_ODTYPE_STRUCT, 8},
    {0x2003, 7, 6, CO_ODTYPE_STRUCT, 12}, {0x2004, 3, 2, CO_ODTYPE_STRUCT, 19}, {0x2005, 6, 5, CO_ODTYPE_STRUCT, 22},
    {0x2006, 1, 3, CO_ODTYPE_STRUCT, 28}, {0x2007, 2, 1, CO_ODTYPE_STRUCT, 29}, {0x2008, 1, 0, CO_ODTYPE_VAR, 31},
};

// The descriptors stand in the order of cls_assign, with rising sub-indices inside each object.
// The string and domain entries carry D as well, so the reset test shows that their class keeps
// them out of the reset, not a missing attribute.
static const CO_OBJECT_DESC_T cls_desc[] = {
    // 0x2000 plain unsigned: defaults at element 1, sub 3 without default
    descOf(0, CO_DTYPE_U8_VAR, 0, 0x07 | D, 1),
    descOf(1, CO_DTYPE_U16_VAR, 0, 0x07 | D, 1),
    descOf(2, CO_DTYPE_U32_VAR, 0, 0x07 | D, 1),
    descOf(3, CO_DTYPE_U8_VAR, 1, 0x07, 1),
    // 0x2001 signed and real variables
    descOf(0, CO_DTYPE_I8_VAR, 0, 0x07 | D, 0),
    descOf(1, CO_DTYPE_I16_VAR, 0, 0x07 | D, 0),
    descOf(2, CO_DTYPE_I32_VAR, 0, 0x07 | D, 0),
    descOf(3, CO_DTYPE_R32_VAR, 0, 0x07 | D, 0),
    // 0x2002 signed and real constants
    descOf(0, CO_DTYPE_I8_CONST, 1, 0x05 | D, 1),
    descOf(1, CO_DTYPE_I16_CONST, 1, 0x05 | D, 1),
    descOf(2, CO_DTYPE_I32_CONST, 1, 0x05 | D, 1),
    descOf(3, CO_DTYPE_R32_CONST, 1, 0x05 | D, 1),
    // 0x2003 application variables
    descOf(0, CO_DTYPE_U8_PTR, 0, 0x07 | D, 0),
    descOf(1, CO_DTYPE_U16_PTR, 0, 0x07 | D, 0),
    descOf(2, CO_DTYPE_U32_PTR, 0, 0x07 | D, 0),
    descOf(3, CO_DTYPE_I8_PTR, 0, 0x07 | D, 1),
    descOf(4, CO_DTYPE_I16_PTR, 0, 0x07 | D, 0),
    descOf(5, CO_DTYPE_I32_PTR, 0, 0x07 | D, 0),
    descOf(6, CO_DTYPE_R32_PTR, 0, 0x07 | D, 1),
    // 0x2004 octet string, long visible string, domain
    descOf(0, CO_DTYPE_OS_PTR, 0, 0x0B | D),
    descOf(1, CO_DTYPE_VS_PTR, 0, 0x0B | D),
    descOf(2, CO_DTYPE_DOMAIN, 0, 0x03 | D),
    // 0x2005 classes without a service in this system
    descOf(0, CO_DTYPE_U8_SDO_CLIENT, 1, 0x17, 0),
    descOf(1, CO_DTYPE_U32_SDO_CLIENT, 1, 0x17, 0),
    descOf(2, CO_DTYPE_U8_SYNC, 1, 0x17, 1),
    descOf(3, CO_DTYPE_U32_SYNC, 1, 0x17, 0),
    descOf(4, CO_DTYPE_U32_TIME, 1, 0x17, 1),
    descOf(5, CO_DTYPE_U32_STORE, 1, 0x17, 0),
    // 0x2006 node-ID of SDO server 1, mappable
    descOf(3, CO_DTYPE_U8_SDO_SERVER, 1, 0x0F, 0),
    // 0x2007 receive mapping of PDO 1
    descOf(0, CO_DTYPE_U8_RMAP, 1, 0x17, 1),
    descOf(1, CO_DTYPE_U32_RMAP, 1, 0x17, 0),
    // 0x2008 a class number the stack does not know
    descOf(0, static_cast<CO_DATA_TYPE_T>(49), 0, 0x1F, 0),
};

// Starts from a value-initialised structure, so a member that is not assigned stays null and its
// class counts as having no storage. Strings and domains need two members each, the address table
// and the length array.
static CO_OD_DATA_VARIABLES_T allVars() {
    CO_OD_DATA_VARIABLES_T v{};
    v.odConst_u8 = c_u8;
    v.odConst_u16 = c_u16;
    v.odConst_u32 = c_u32;
    v.odConst_r32 = c_r32;
    v.odVar_u8 = v_u8;
    v.odVar_u16 = v_u16;
    v.odVar_u32 = v_u32;
    v.odVar_r32 = v_r32;
    v.odConst_i8 = c_i8;
    v.odConst_i16 = c_i16;
    v.odConst_i32 = c_i32;
    v.odVar_i8 = v_i8;
    v.odVar_i16 = v_i16;
    v.odVar_i32 = v_i32;
    v.odPtr_u8 = p_u8;
    v.odPtr_u16 = p_u16;
    v.odPtr_u32 = p_u32;
    v.odPtr_i8 = p_i8;
    v.odPtr_i16 = p_i16;
    v.odPtr_i32 = p_i32;
    v.odPtr_r32 = p_r32;
    v.odVisString = p_vs;
    v.odVisStringLen = vs_len;
    v.odOctetString = p_os;
    v.odOctetStringLen = os_len;
    v.domainPtr = p_dom;
    v.domainLen = domLen;
    return v;
}

// Installs the tables anew for each test, and that installation also puts the variables with a
// default back to it. What the reset leaves out, v_u8[1] and os_buf, keeps its contents from one
// test to the next, so no test may count on their starting values.
class OdClasses : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeServicesReset();
        // The reset does not touch a domain, so address and length are cleared by hand; otherwise
        // the address could still point to a local buffer of a test that has ended.
        domAddr = nullptr;
        domLen[0] = 0;
        const CO_OD_DATA_VARIABLES_T vars = allVars();
        coOdInitOdPtr(cls_assign, sizeof(cls_assign) / sizeof(cls_assign[0]), cls_desc,
                      sizeof(cls_desc) / sizeof(cls_desc[0]), nullptr, &vars);
    }
    // EXPECT records a failure without stopping, so an entry that is not in cls_desc yields a null
    // pointer which the caller passes on. Ask only for entries that exist.
    static const CO_OBJECT_DESC_T *desc(UNSIGNED16 index, UNSIGNED8 sub) {
        const CO_OBJECT_DESC_T *p = nullptr;
        EXPECT_EQ(coOdGetObjDescPtr(index, sub, &p), RET_OK);
        return p;
    }
};

// Each value follows from the def number of its descriptor: 0x2000:0 has def 1 and gets c_u8[1] =
// 0x81, while 0x2003:0 has def 0 and gets c_u8[0] = 7 through the address in p_u8.
TEST_F(OdClasses, StartUpResetFillsEveryVariableClass) {
    EXPECT_EQ(v_u8[0], 0x81);
    EXPECT_EQ(v_u16[0], 0xFFFE);
    EXPECT_EQ(v_u32[0], 5u);
    EXPECT_EQ(v_i8[0], -5);
    EXPECT_EQ(v_i16[0], -1234);
    EXPECT_EQ(v_i32[0], -123456);
    EXPECT_EQ(v_r32[0], 2.5f);
    EXPECT_EQ(a_u8, 7);
    EXPECT_EQ(a_u16, 0x1234);
    EXPECT_EQ(a_u32, 0x89ABCDEFu);
    EXPECT_EQ(a_i8, 100);
    EXPECT_EQ(a_i16, -1234);
    EXPECT_EQ(a_i32, -123456);
    EXPECT_EQ(a_r32, -0.25f);
    // Filling in defaults is not reported to any service.
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(OdClasses, ResetRestoresOnlyEntriesWithDefault) {
    // This element is the storage of 0x2000:3, the one plain variable in the table without D.
    v_u8[1] = 0x99;
    a_i32 = 1;
    v_r32[0] = 9.0f;
    memset(os_buf, 'x', sizeof(os_buf));
    UNSIGNED8 dom[2] = {1, 2};
    ASSERT_EQ(coOdDomainAddrSet(0x2004, 2, dom, 2), RET_OK);
    icoOdReset(0x2000, 0x2FFF);
    EXPECT_EQ(v_u8[1], 0x99) << "0x2000:3 has no default";
    EXPECT_EQ(a_i32, -123456);
    EXPECT_EQ(v_r32[0], 2.5f);
    EXPECT_EQ(os_buf[0], 'x') << "strings are not reset";
    // Both the domain's address and the bytes behind it survive the reset.
    EXPECT_EQ(domAddr, dom);
    EXPECT_EQ(dom[0], 1);
}

// Writes and reads back values that need the full width and sign of their type: -30000 does not
// fit into 8 bits, nor -2000000000 into 16. The constants come from element 1 of their arrays.
TEST_F(OdClasses, SignedAndRealAccessors) {
    EXPECT_EQ(coOdPutObj_i8(0x2001, 0, -100), RET_OK);
    EXPECT_EQ(coOdPutObj_i16(0x2001, 1, -30000), RET_OK);
    EXPECT_EQ(coOdPutObj_i32(0x2001, 2, -2000000000), RET_OK);
    EXPECT_EQ(coOdPutObj_r32(0x2001, 3, 3.75f), RET_OK);
    INTEGER8 i8 = 0;
    INTEGER16 i16 = 0;
    INTEGER32 i32 = 0;
    REAL32 r32 = 0;
    EXPECT_EQ(coOdGetObj_i8(0x2001, 0, &i8), RET_OK);
    EXPECT_EQ(coOdGetObj_i16(0x2001, 1, &i16), RET_OK);
    EXPECT_EQ(coOdGetObj_i32(0x2001, 2, &i32), RET_OK);
    EXPECT_EQ(coOdGetObj_r32(0x2001, 3, &r32), RET_OK);
    EXPECT_EQ(i8, -100);
    EXPECT_EQ(i16, -30000);
    EXPECT_EQ(i32, -2000000000);
    EXPECT_EQ(r32, 3.75f);

    EXPECT_EQ(coOdGetObj_i8(0x2002, 0, &i8), RET_OK);
    EXPECT_EQ(coOdGetObj_i16(0x2002, 1, &i16), RET_OK);
    EXPECT_EQ(coOdGetObj_i32(0x2002, 2, &i32), RET_OK);
    EXPECT_EQ(coOdGetObj_r32(0x2002, 3, &r32), RET_OK);
    EXPECT_EQ(i8, 100);
    EXPECT_EQ(i16, 7);
    EXPECT_EQ(i32, 9);
    EXPECT_EQ(r32, -0.25f);
    EXPECT_EQ(coOdPutObj_i8(0x2002, 0, 1), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdPutObj_i16(0x2002, 1, 1), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdPutObj_i32(0x2002, 2, 1), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdPutObj_r32(0x2002, 3, 1), RET_OD_ACCESS_ERROR);
    BOOL_T changed = CO_FALSE;
    // The refusal depends on the level: the typed setters answer a constant with an access error,
    // while the call that takes a descriptor finds nothing writable and reports an invalid
    // parameter.
    EXPECT_EQ(icoOdPutObj(desc(0x2002, 3), &r32, 0, 0, CO_TRUE, &changed), RET_INVALID_PARAMETER);

    // a signed entry is not an unsigned one
    UNSIGNED8 u8 = 0;
    // The accessor must match the entry's type, not just its width: 0x2001:3 is a REAL32 of four
    // bytes, and both 32-bit integer accessors refuse it.
    EXPECT_EQ(coOdGetObj_u8(0x2001, 0, &u8), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdPutObj_u32(0x2001, 3, 1), RET_OD_ACCESS_ERROR);
    EXPECT_EQ(coOdGetObj_i32(0x2001, 3, &i32), RET_OD_ACCESS_ERROR);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(OdClasses, PointerClassesReachTheApplicationVariables) {
    EXPECT_EQ(coOdPutObj_u8(0x2003, 0, 0xAB), RET_OK);
    EXPECT_EQ(coOdPutObj_u16(0x2003, 1, 0xABCD), RET_OK);
    EXPECT_EQ(coOdPutObj_u32(0x2003, 2, 0x01020304), RET_OK);
    EXPECT_EQ(coOdPutObj_i8(0x2003, 3, -1), RET_OK);
    EXPECT_EQ(coOdPutObj_i16(0x2003, 4, -2), RET_OK);
    EXPECT_EQ(coOdPutObj_i32(0x2003, 5, -3), RET_OK);
    EXPECT_EQ(coOdPutObj_r32(0x2003, 6, 0.5f), RET_OK);
    EXPECT_EQ(a_u8, 0xAB);
    EXPECT_EQ(a_u16, 0xABCD);
    EXPECT_EQ(a_u32, 0x01020304u);
    EXPECT_EQ(a_i8, -1);
    EXPECT_EQ(a_i16, -2);
    EXPECT_EQ(a_i32, -3);
    EXPECT_EQ(a_r32, 0.5f);
    // The application changes its variable behind the dictionary's back, and the next read must
    // see it. On the bus 0x0102 goes out low byte first, as 02 01.
    a_u16 = 0x0102;
    UNSIGNED8 bus[2] = {};
    EXPECT_EQ(icoOdGetObj(desc(0x2003, 1), bus, 0, 0, CO_FALSE), RET_OK);
    EXPECT_EQ(bus[0], 0x02);
    EXPECT_EQ(bus[1], 0x01);
    // The size is that of the REAL32 pointed to, not of the pointer.
    EXPECT_EQ(coOdGetObjSize(desc(0x2003, 6)), 4u);
    UNSIGNED16 def16 = 0;
    // The default comes from c_u16[0] and is unaffected by the 0x0102 now in the variable.
    EXPECT_EQ(coOdGetDefaultVal_u16(0x2003, 1, &def16), RET_OK);
    EXPECT_EQ(def16, 0x1234);
}

TEST_F(OdClasses, OctetStringAndLongStringMapping) {
    const CO_OBJECT_DESC_T *os = desc(0x2004, 0);
    EXPECT_EQ(coOdGetObjSize(os), 8u);
    BOOL_T changed = CO_TRUE;
    EXPECT_EQ(icoOdPutObj(os, "ABCDEFGHIJ", 0, 0, CO_FALSE, &changed), RET_OK);
    EXPECT_EQ(std::string(os_buf, 8), "ABCDEFGH");
    // changed was set to CO_TRUE beforehand, so the call itself must have cleared it; a string
    // write does not report a change.
    EXPECT_EQ(changed, CO_FALSE);

    void *pVar = nullptr;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_TRUE;
    EXPECT_EQ(icoOdGetObjMapData(0x2004, 0, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(pVar, os_buf);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(numeric, CO_FALSE);
    // a 300-byte string cannot fit any PDO: its length must not wrap to 44
    EXPECT_EQ(icoOdGetObjMapData(0x2004, 1, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(pVar, big);
    EXPECT_EQ(len, 255);
}

TEST_F(OdClasses, DomainUsesTheBufferSetByTheApplication) {
    const CO_OBJECT_DESC_T *d = desc(0x2004, 2);
    UNSIGNED8 out[8] = {};
    EXPECT_EQ(coOdGetObjSize(d), 0u);
    EXPECT_EQ(icoOdGetObj(d, out, 0, 0, CO_FALSE), RET_VALUE_NOT_AVAILABLE);

    UNSIGNED8 first[4] = {1, 2, 3, 4};
    EXPECT_EQ(coOdDomainAddrSet(0x2004, 2, first, sizeof(first)), RET_OK);
    EXPECT_EQ(coOdGetObjSize(d), 4u);
    // Offset 1 with size 0 copies what is left of the four bytes, 2, 3 and 4, into out[0] to
    // out[2]. The zero in out[3] shows that the copy stopped there.
    EXPECT_EQ(icoOdGetObj(d, out, 1, 0, CO_FALSE), RET_OK);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 0) << "read past the domain";

    UNSIGNED8 second[6] = {};
    // Setting a second buffer replaces address and length together; the write below must land in
    // second and leave first alone.
    EXPECT_EQ(coOdDomainAddrSet(0x2004, 2, second, sizeof(second)), RET_OK);
    BOOL_T changed = CO_TRUE;
    const UNSIGNED8 data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(icoOdPutObj(d, data, 0, 0, CO_FALSE, &changed), RET_OK);
    // Eight bytes are offered but the domain holds six, so the last one stored is data[5] = 4.
    EXPECT_EQ(second[5], 4);
    EXPECT_EQ(first[0], 1);
    // An offset equal to the length leaves no room for even one byte, which is an error and not an
    // empty write.
    EXPECT_EQ(icoOdPutObj(d, data, 6, 0, CO_FALSE, &changed), RET_OUT_OF_MEMORY);
    EXPECT_TRUE(fake.calls.empty()) << "setting a domain notifies nobody";
}

// Two refusals have to be kept apart. RET_OD_ACCESS_ERROR means that the accessor does not take
// this class at all; for the classes it does take, a getter answers RET_VALUE_NOT_AVAILABLE and a
// setter RET_INVALID_PARAMETER because there is no storage behind them.
TEST_F(OdClasses, ClassesWithoutServiceHaveNoStorage) {
    UNSIGNED8 u8 = 0;
    UNSIGNED32 u32 = 0;
    EXPECT_EQ(coOdGetObj_u8(0x2005, 0, &u8), RET_VALUE_NOT_AVAILABLE);  // SDO client
    EXPECT_EQ(coOdPutObj_u8(0x2005, 0, 1), RET_INVALID_PARAMETER);
    EXPECT_EQ(coOdGetObj_u32(0x2005, 1, &u32), RET_VALUE_NOT_AVAILABLE);
    EXPECT_EQ(coOdGetObj_u8(0x2005, 2, &u8), RET_VALUE_NOT_AVAILABLE);  // SYNC
    EXPECT_EQ(coOdPutObj_u32(0x2005, 3, 1), RET_INVALID_PARAMETER);
    EXPECT_EQ(coOdGetObj_u32(0x2005, 4, &u32), RET_OD_ACCESS_ERROR);  // TIME: setter only
    EXPECT_EQ(coOdPutObj_u32(0x2005, 4, 1), RET_INVALID_PARAMETER);
    EXPECT_EQ(coOdGetObj_u32(0x2005, 5, &u32), RET_VALUE_NOT_AVAILABLE);  // STORE: getter only
    EXPECT_EQ(coOdPutObj_u32(0x2005, 5, 1), RET_OD_ACCESS_ERROR);
    // For these classes the size follows from the class alone and is known without storage, unlike
    // a plain variable, whose size is 0 when its array is missing.
    EXPECT_EQ(coOdGetObjSize(desc(0x2005, 0)), 1u);
    EXPECT_EQ(coOdGetObjSize(desc(0x2005, 3)), 4u);
    EXPECT_EQ(coOdGetObjSize(desc(0x2005, 5)), 4u);
    EXPECT_EQ(coOdGetObjSize(desc(0x2008, 0)), 0u);
    EXPECT_EQ(icoOdGetObj(desc(0x2008, 0), &u32, 0, 0, CO_FALSE), RET_VALUE_NOT_AVAILABLE);
    EXPECT_TRUE(fake.calls.empty());
}

// A default can be read even where the value has no storage, since it comes from the constants:
// c_u8[0] = 7 for 0x2005:0 and c_u32[1] = 5 for 0x2005:4. The getters accept their own set of
// classes, so the SDO server's node-ID is refused here although coOdGetObj_u8() can read it.
TEST_F(OdClasses, DefaultGetterClassSets) {
    UNSIGNED8 u8 = 0;
    UNSIGNED32 u32 = 0;
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2005, 0, &u8), RET_OK);  // SDO client, 8 bits
    EXPECT_EQ(u8, 7);
    EXPECT_EQ(coOdGetDefaultVal_u32(0x2005, 1, &u32), RET_SDO_DATA_TYPE_NOT_MATCH);
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2005, 2, &u8), RET_OK);  // SYNC
    EXPECT_EQ(u8, 0x81);
    EXPECT_EQ(coOdGetDefaultVal_u32(0x2005, 4, &u32), RET_OK);  // TIME
    EXPECT_EQ(u32, 5u);
    EXPECT_EQ(coOdGetDefaultVal_u32(0x2005, 5, &u32), RET_SDO_DATA_TYPE_NOT_MATCH);  // STORE
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2006, 3, &u8), RET_SDO_DATA_TYPE_NOT_MATCH);    // SDO server
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2007, 0, &u8), RET_OK);                         // receive mapping
    EXPECT_EQ(u8, 0x81);
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2001, 0, &u8), RET_SDO_DATA_TYPE_NOT_MATCH);  // signed
}

// The services keep a parameter that has no default as it is, reading the
// default straight into it: a refused default getter leaves the caller's
// variable alone (no object, wrong type, no array of defaults).
TEST_F(OdClasses, RefusedDefaultGetterLeavesTheVariableAlone) {
    // The pattern tells an untouched variable from one that was cleared on failure.
    UNSIGNED8 u8 = 0xA5;
    UNSIGNED16 u16 = 0xA5A5;
    UNSIGNED32 u32 = 0xA5A5A5A5u;
    EXPECT_EQ(coOdGetDefaultVal_u16(0x1000, 0, &u16), RET_IDX_NOT_FOUND);
    EXPECT_EQ(coOdGetDefaultVal_u32(0x2005, 1, &u32), RET_SDO_DATA_TYPE_NOT_MATCH);
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2001, 0, &u8), RET_SDO_DATA_TYPE_NOT_MATCH);
    // Installing the same objects without arrays gives the third kind of refusal: object and type
    // fit, but there is no default to read.
    static const CO_OD_DATA_VARIABLES_T none{};
    coOdInitOdPtr(cls_assign, sizeof(cls_assign) / sizeof(cls_assign[0]), cls_desc,
                  sizeof(cls_desc) / sizeof(cls_desc[0]), nullptr, &none);
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2000, 0, &u8), RET_VALUE_NOT_AVAILABLE);
    EXPECT_EQ(coOdGetDefaultVal_u16(0x2003, 1, &u16), RET_VALUE_NOT_AVAILABLE);
    EXPECT_EQ(u8, 0xA5);
    EXPECT_EQ(u16, 0xA5A5);
    EXPECT_EQ(u32, 0xA5A5A5A5u);
}

TEST_F(OdClasses, SdoServerNodeAndReceiveMappingGoToTheirServices) {
    fake.sdoNode = 0x7F;
    UNSIGNED8 u8 = 0;
    EXPECT_EQ(coOdGetObj_u8(0x2006, 3, &u8), RET_OK);
    EXPECT_EQ(u8, 0x7F);
    EXPECT_EQ(coOdPutObj_u8(0x2006, 3, 0x10), RET_OK);
    EXPECT_EQ(fake.sdoNode, 0x10);
    void *pVar = nullptr;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_FALSE;
    // The mapping hands out the address of the service's own variable, so a mapped PDO works on
    // the live node-ID and not on a copy.
    EXPECT_EQ(icoOdGetObjMapData(0x2006, 3, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(pVar, &fake.sdoNode);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(numeric, CO_TRUE);

    EXPECT_EQ(coOdPutObj_u32(0x2007, 1, 0x62000108), RET_OK);
    EXPECT_EQ(coOdPutObj_u8(0x2007, 0, 1), RET_OK);
    // Sub-index 1 of the mapping object is entry 0 of the service's table, because sub-index 0
    // holds the number of entries.
    EXPECT_EQ(fake.rmap.entry[0], 0x62000108u);
    // The two mapping writes together lead to a single call, with argument 1, and the node-ID
    // write before them leads to none.
    const std::vector<FakeCall> expected = {{"icoRecPdoMapChanged", {1}}};
    EXPECT_EQ(fake.calls, expected) << "the 8-bit SDO server class has no change handler";
}

TEST_F(OdClasses, MissingArraysMeanNoStorage) {
    static const CO_OD_DATA_VARIABLES_T none{};
    // Object 0x2000:0 would be reset to 0x81 if its array were installed; with a null odVar_u8 the
    // value must survive the installation.
    v_u8[0] = 0x42;
    coOdInitOdPtr(cls_assign, sizeof(cls_assign) / sizeof(cls_assign[0]), cls_desc,
                  sizeof(cls_desc) / sizeof(cls_desc[0]), nullptr, &none);
    EXPECT_EQ(v_u8[0], 0x42);
    // One entry each of the plain, real, constant, pointer, string and domain classes. The search
    // itself still works, since it needs only the object tables and not the variables.
    for (const CO_OBJECT_DESC_T *d : {desc(0x2000, 0), desc(0x2001, 3), desc(0x2002, 1), desc(0x2003, 6),
                                      desc(0x2004, 0), desc(0x2004, 1), desc(0x2004, 2)}) {
        UNSIGNED32 buf = 0;
        BOOL_T changed = CO_TRUE;
        EXPECT_EQ(coOdGetObjSize(d), 0u);
        EXPECT_EQ(icoOdGetObj(d, &buf, 0, 0, CO_FALSE), RET_VALUE_NOT_AVAILABLE);
        EXPECT_EQ(icoOdPutObj(d, &buf, 0, 0, CO_FALSE, &changed), RET_INVALID_PARAMETER);
    }
    UNSIGNED8 u8 = 0;
    EXPECT_EQ(coOdGetDefaultVal_u8(0x2000, 0, &u8), RET_VALUE_NOT_AVAILABLE);
    // The object exists, so the answer is about the missing address table and not about the index.
    EXPECT_EQ(coOdDomainAddrSet(0x2004, 2, nullptr, 0), RET_VALUE_NOT_AVAILABLE);
}

// A string's size is the capacity in its length array, whether or not its
// buffers are there; a domain's needs its address table as well. Without
// the buffers nothing is read or written.
TEST_F(OdClasses, LengthArraysAloneSizeStringsButNotDomains) {
    CO_OD_DATA_VARIABLES_T lengths{};
    lengths.odVisStringLen = vs_len;
    lengths.odOctetStringLen = os_len;
    lengths.domainLen = domLen;
    // A length other than zero makes sure that the size of 0 expected for the domain comes from
    // its missing address table.
    domLen[0] = 4;
    coOdInitOdPtr(cls_assign, sizeof(cls_assign) / sizeof(cls_assign[0]), cls_desc,
                  sizeof(cls_desc) / sizeof(cls_desc[0]), nullptr, &lengths);
    EXPECT_EQ(coOdGetObjSize(desc(0x2004, 0)), 8u);
    EXPECT_EQ(coOdGetObjSize(desc(0x2004, 1)), 300u);
    EXPECT_EQ(coOdGetObjSize(desc(0x2004, 2)), 0u);
    UNSIGNED8 buf[8] = {};
    BOOL_T changed = CO_TRUE;
    for (UNSIGNED8 sub = 0; sub <= 2; sub++) {
        EXPECT_EQ(icoOdGetObj(desc(0x2004, sub), buf, 0, sizeof(buf), CO_FALSE), RET_VALUE_NOT_AVAILABLE) << int(sub);
        EXPECT_EQ(icoOdPutObj(desc(0x2004, sub), buf, 0, sizeof(buf), CO_FALSE, &changed), RET_INVALID_PARAMETER)
            << int(sub);
    }
    // Starts as a valid address, so the null pointer below must have been stored by the call.
    // RET_OK alone therefore does not promise a usable variable, and a caller has to look at pVar
    // as well.
    void *pVar = buf;
    UNSIGNED8 len = 0;
    BOOL_T numeric = CO_TRUE;
    EXPECT_EQ(icoOdGetObjMapData(0x2004, 0, &pVar, &len, &numeric), RET_OK);
    EXPECT_EQ(pVar, nullptr);
    EXPECT_EQ(len, 8);
}

// ---- copy helpers ----

// The short copies load before they store: every size and every overlap in
// either direction gives what memmove gives.
TEST(OdCopy, EverySizeAndOverlapAsMemmove) {
    // The sizes go beyond 8, the largest size used with icoOdCopy8(). The farthest write starts at
    // 11 and covers 12 bytes, ending at 22, still inside the 24-byte buffers.
    for (unsigned size = 0; size <= 12; size++) {
        for (int shift = -3; shift <= 3; shift++) {
            UNSIGNED8 got[24];
            UNSIGNED8 want[24];
            // All bytes differ, so one copied to the wrong place or loaded after it was
            // overwritten is noticed; comparing whole buffers also reveals writes outside the
            // target range.
            for (unsigned k = 0; k < sizeof(got); k++) got[k] = want[k] = UNSIGNED8(0xA0 + k);
            const unsigned from = 8;
            const unsigned to = unsigned(int(from) + shift);
            icoOdCopy(&got[to], &got[from], size);
            std::memmove(&want[to], &want[from], size);
            ASSERT_EQ(std::memcmp(got, want, sizeof(got)), 0) << "size " << size << " shift " << shift;
            if (size <= 8) {
                // The first copy has altered got, so the pattern is restored before the second
                // function is tried; want still holds the result of memmove.
                for (unsigned k = 0; k < sizeof(got); k++) got[k] = UNSIGNED8(0xA0 + k);
                icoOdCopy8(&got[to], &got[from], size);
                ASSERT_EQ(std::memcmp(got, want, sizeof(got)), 0) << "size " << size << " shift " << shift;
            }
        }
    }
}

TEST(OdCopy, BothPathsCopyBytesUnchanged) {
    const UNSIGNED8 src[4] = {0x01, 0x02, 0x03, 0x04};
    for (UNSIGNED16 numeric : {UNSIGNED16(0), UNSIGNED16(CO_ATTR_NUM)}) {
        // The fifth byte is a guard: the copy covers four bytes and must leave 0xEE behind them.
        UNSIGNED8 dst[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(coNumMemcpyPack(dst, src, 4, numeric, 0), CO_FALSE);
        EXPECT_EQ(memcmp(dst, src, 4), 0);
        EXPECT_EQ(dst[4], 0xEE);
        UNSIGNED8 out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        // Three of the four bytes are copied, an odd size that matches no integer type, and out[3]
        // must stay as it was.
        coNumMemcpyUnpack(out, src, 3, numeric, 0);
        EXPECT_EQ(memcmp(out, src, 3), 0);
        EXPECT_EQ(out[3], 0xEE);
    }
    // CANopen byte order equals the host's on the little-endian target
    const UNSIGNED32 v = 0x11223344;
    UNSIGNED8 bus[4] = {};
    coNumMemcpyUnpack(bus, &v, 4, CO_ATTR_NUM, 0);
    EXPECT_EQ(bus[0], 0x44);
    EXPECT_EQ(bus[3], 0x11);
}
