// SPDX-License-Identifier: Apache-2.0
// SDO server over the whole stack with a small test dictionary that has what
// the device's dictionary lacks: writable server COB-IDs and client node-ID
// (0x1200:1..3), a write-only entry, an entry without bytes, a plain 32-bit
// number, a 20-byte string and a domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "class_table.h"
#include "co_drv.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_sdo.h"
#include "co_timer.h"
#include "fake_driver.h"
#include "gen_define.h"
#include "ico_nmt.h"
#include "ico_sdoserv.h"
#include "ico_service.h"
#include "stack_harness.h"

namespace {

const UNSIGNED8 constU8[] = {3u};
const UNSIGNED16 constU16[] = {0u};
UNSIGNED8 varU8[1];
UNSIGNED32 varU32[1];
char emptyBuf[1];
char text20[20];
const VIS_STRING visString[] = {emptyBuf, text20};
const UNSIGNED32 visStringLen[] = {0u, sizeof text20};
// a domain: the application sets and moves its buffer (coOdDomainAddrSet)
CO_DOMAIN_PTR domainBuffer = nullptr;
CO_DOMAIN_PTR *const domainPtr[] = {&domainBuffer};
UNSIGNED32 domainLen[] = {0u};

const CO_OD_DATA_VARIABLES_T vars = {
    constU8,      /* odConst_u8 */
    constU16,     /* odConst_u16 */
    nullptr,      /* odConst_u32 */
    nullptr,      /* odConst_r32 */
    varU8,        /* odVar_u8 */
    nullptr,      /* odVar_u16 */
    varU32,       /* odVar_u32 */
    nullptr,      /* odVar_r32 */
    nullptr,      /* odConst_i8 */
    nullptr,      /* odConst_i16 */
    nullptr,      /* odConst_i32 */
    nullptr,      /* odVar_i8 */
    nullptr,      /* odVar_i16 */
    nullptr,      /* odVar_i32 */
    nullptr,      /* odPtr_u8 */
    nullptr,      /* odPtr_u16 */
    nullptr,      /* odPtr_u32 */
    nullptr,      /* odPtr_i8 */
    nullptr,      /* odPtr_i16 */
    nullptr,      /* odPtr_i32 */
    nullptr,      /* odPtr_r32 */
    nullptr,      /* odConstVisString */
    nullptr,      /* odConstVisStringLen */
    visString,    /* odVisString */
    visStringLen, /* odVisStringLen */
    nullptr,      /* odOctetString */
    nullptr,      /* odOctetStringLen */
    domainPtr,    /* domainPtr */
    domainLen,    /* domainLen */
};

const CO_OD_ASSIGN_T assign[] = {
    {0x1017u, 1u, 0u, CO_ODTYPE_VAR, 0u}, {0x1200u, 4u, 3u, CO_ODTYPE_STRUCT, 1u}, {0x2000u, 1u, 0u, CO_ODTYPE_VAR, 5u},
    {0x2010u, 1u, 0u, CO_ODTYPE_VAR, 6u}, {0x2020u, 1u, 0u, CO_ODTYPE_VAR, 7u},    {0x2030u, 1u, 0u, CO_ODTYPE_VAR, 8u},
    {0x2040u, 1u, 0u, CO_ODTYPE_VAR, 9u},
};

const CO_OBJECT_DESC_T desc[] = {
    {0u, CO_DTYPE_U16_ERRCTRL, 0x1017u, 0x0007u, 0u, 0u, 0u},
    {0u, CO_DTYPE_U8_CONST, 0u, 0x0005u, 0u, 0u, 0u},
    {1u, CO_DTYPE_U32_SDO_SERVER, 1u, 0x0007u, 0u, 0u, 0u},
    {2u, CO_DTYPE_U32_SDO_SERVER, 1u, 0x0007u, 0u, 0u, 0u},
    {3u, CO_DTYPE_U8_SDO_SERVER, 1u, 0x0007u, 0u, 0u, 0u},
    {0u, CO_DTYPE_U8_VAR, 0u, 0x0006u, 0u, 0u, 0u},  // write-only
    {0u, CO_DTYPE_VS_PTR, 0u, 0x0003u, 0u, 0u, 0u},  // no bytes
    {0u, CO_DTYPE_VS_PTR, 1u, 0x0003u, 0u, 0u, 0u},
    {0u, CO_DTYPE_U32_VAR, 0u, 0x0007u, 0u, 0u, 0u},
    {0u, CO_DTYPE_DOMAIN, 0u, 0x0003u, 0u, 0u, 0u},
};

// The services this dictionary has, started as the device starts its own.
RET_T initSmallStack() {
    coOdInitOdPtr(assign, 7u, desc, 10u, nullptr, &vars);
    static const CO_SERVICE_DESC_T *const services[] = {&icoNmtService, &icoSdoServerService, &icoErrctrlService};
    static const TestClassTable classes = classTableOf({&icoNmtService, &icoSdoServerService, &icoErrctrlService});
    icoServicesInit(services, 3u, classes.data());
    coTimerInit(CO_TIMER_INTERVAL_US);
    coLedInit();
    RET_T ret = coSdoServerInit(1u);
    if (ret == RET_OK) ret = coErrorCtrlInit(0u, 0u);
    if (ret == RET_OK) ret = coNmtInit(0u);
    return ret;
}

class SdoParams : public ::testing::Test {
  protected:
    void SetUp() override {
        Frames startFrames;
        ASSERT_NO_FATAL_FAILURE(startStack(initSmallStack, &startFrames));
        ASSERT_EQ(startFrames, Frames{"720#00"});
    }
};

TEST_F(SdoParams, WriteOnlyEntryCannotBeReadButWritten) {
    EXPECT_EQ(exchange("620#4000200000000000"), Frames{"5A0#8000200001000106"});
    EXPECT_EQ(exchange("620#2F00200042000000"), Frames{"5A0#6000200000000000"});
    EXPECT_EQ(varU8[0], 0x42u);
}

TEST_F(SdoParams, EntryWithoutBytesHasNoDataToUpload) {
    EXPECT_EQ(exchange("620#4010200000000000"), Frames{"5A0#8010200024000008"});
    // nothing to store either: an unsized expedited write finds no room
    EXPECT_EQ(exchange("620#2210200041424344"), Frames{"5A0#8010200005000405"});
    // a segmented download of 0 bytes with one empty last segment is complete
    EXPECT_EQ(exchange({"620#2110200000000000", "620#0F00000000000000"}),
              (Frames{"5A0#6010200000000000", "5A0#2000000000000000"}));
    EXPECT_EQ(exchange("620#0F41000000000000"), Frames{"5A0#8010200001000405"});
}

TEST_F(SdoParams, SegmentedDownloadToServiceEntryIsRefused) {
    // the service's value check needs the value, which segments deliver too late
    EXPECT_EQ(exchange("620#2117100002000000"), Frames{"5A0#8017100000000106"});
    EXPECT_EQ(exchange("620#2100120104000000"), Frames{"5A0#8000120100000106"});
    UNSIGNED32 id = 0;
    ASSERT_EQ(coOdGetObj_u32(0x1200, 1, &id), RET_OK);
    EXPECT_EQ(id, 0x620u);
}

TEST_F(SdoParams, SegmentedDownloadToPlainNumberIsAccepted) {
    EXPECT_EQ(exchange({"620#2130200004000000", "620#0778563412000000", "620#4030200000000000"}),
              (Frames{"5A0#6030200000000000", "5A0#2000000000000000", "5A0#4330200078563412"}));
    EXPECT_EQ(varU32[0], 0x12345678u);
}

TEST_F(SdoParams, ShortExpeditedWriteToStringClearsTheRest) {
    std::memset(text20, '-', sizeof text20);
    EXPECT_EQ(exchange("620#2F20200041424344"), Frames{"5A0#6020200000000000"});  // n = 3: "A"
    EXPECT_EQ(std::string(text20, 4), std::string("A\0\0\0", 4));
    EXPECT_EQ(exchange("620#2320200041424344"), Frames{"5A0#6020200000000000"});  // four bytes
    EXPECT_EQ(std::string(text20, 5), std::string("ABCD\0", 5));
    for (size_t i = 4; i < sizeof text20; i++) ASSERT_EQ(text20[i], '\0') << i;
}

TEST_F(SdoParams, ClientNodeIdIsStoredOnly) {
    EXPECT_EQ(exchange({"620#2F00120305000000", "620#4000120300000000"}),
              (Frames{"5A0#6000120300000000", "5A0#4F00120305000000"}));
}

TEST_F(SdoParams, ValidRequestCobIdIsReplacedOnlyAfterMadeInvalid) {
    EXPECT_EQ(exchange("620#2300120130060000"), Frames{"5A0#8000120130000906"});  // 0x630 over valid 0x620
    EXPECT_EQ(exchange("620#2300120120060000"), Frames{"5A0#8000120130000906"});  // even the same value

    // invalid: accepted, answered, and the server stops receiving on 0x620
    EXPECT_EQ(exchange("620#2300120120060080"), Frames{"5A0#6000120100000000"});
    EXPECT_EQ(exchange("620#4000120100000000"), Frames{});

    // the application moves it to 0x630 (inside the exception range)
    ASSERT_EQ(coOdPutObj_u32(0x1200, 1, 0x630u), RET_OK);
    EXPECT_EQ(exchange("630#4000120100000000"), Frames{"5A0#4300120130060000"});
    EXPECT_EQ(exchange("620#4000120100000000"), Frames{});

    // the next reset communication brings the default back
    EXPECT_EQ(exchange("000#8220"), Frames{"720#00"});
    EXPECT_EQ(exchange("620#4000120100000000"), Frames{"5A0#4300120120060000"});
    EXPECT_EQ(exchange("630#4000120100000000"), Frames{});
}

TEST_F(SdoParams, ResponseCobIdChangedOverSdo) {
    // invalid: the server can no longer answer, not even this request
    EXPECT_EQ(exchange("620#23001202A0050080"), Frames{});
    EXPECT_EQ(exchange("620#4000120200000000"), Frames{});
    // a new identifier inside 0x581..0x5FF is accepted and answers on it
    EXPECT_EQ(exchange("620#23001202B0050000"), Frames{"5B0#6000120200000000"});
    EXPECT_EQ(exchange("620#23001202C0050000"), Frames{"5B0#8000120230000906"});
    EXPECT_EQ(exchange("620#4000120200000000"), Frames{"5B0#43001202B0050000"});
}

TEST_F(SdoParams, RestrictedIdentifiersRefusedWhileInvalid) {
    ASSERT_EQ(coOdPutObj_u32(0x1200, 2, 0x800005A0u), RET_OK);
    // 0x1F0 is not restricted: accepted, and the answer already comes from there
    ASSERT_EQ(exchange("620#23001202F0010000"), Frames{"1F0#6000120200000000"});
    EXPECT_EQ(exchange("620#4000120200000000"), Frames{"1F0#43001202F0010000"});
    ASSERT_EQ(coOdPutObj_u32(0x1200, 2, 0x800001F0u), RET_OK);
    // 0x701 (error control of node 1) is restricted; the refusal cannot be answered
    EXPECT_EQ(exchange("620#2300120201070000"), Frames{});
    UNSIGNED32 id = 0;
    ASSERT_EQ(coOdGetObj_u32(0x1200, 2, &id), RET_OK);
    EXPECT_EQ(id, 0x800001F0u);
    // nor is identifier 0 (NMT) behind bit 30
    EXPECT_EQ(exchange("620#2300120200000040"), Frames{});
    ASSERT_EQ(coOdGetObj_u32(0x1200, 2, &id), RET_OK);
    EXPECT_EQ(id, 0x800001F0u);
}

struct CheckRow {
    UNSIGNED16 sdoNr;
    UNSIGNED8 sub;
    UNSIGNED32 value;
    RET_T expected;
};

TEST_F(SdoParams, CobIdChecksWhileValid) {
    const CheckRow rows[] = {
        {1, 1, 0x630u, RET_SDO_INVALID_VALUE},
        {1, 1, 0x620u, RET_SDO_INVALID_VALUE},
        {1, 1, 0x80000630u, RET_OK},
        {1, 2, 0x5B0u, RET_SDO_INVALID_VALUE},
        {1, 2, 0x800005A0u, RET_OK},
        {1, 3, 0x630u, RET_SUBIDX_NOT_FOUND},
        {1, 0, 0x80000000u, RET_SUBIDX_NOT_FOUND},
        {2, 1, 0x80000000u, RET_SDO_TRANSFER_NOT_SUPPORTED},
    };
    for (const CheckRow &r : rows)
        EXPECT_EQ(icoSdoCheckObjLimitCobId(r.sdoNr, r.sub, r.value), r.expected)
            << r.sdoNr << "/" << int(r.sub) << " " << std::hex << r.value;
}

TEST_F(SdoParams, CobIdChecksWhileInvalidUseEachDirectionsExceptionRange) {
    ASSERT_EQ(coOdPutObj_u32(0x1200, 1, 0x80000620u), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1200, 2, 0x800005A0u), RET_OK);
    const CheckRow rows[] = {
        {1, 1, 0x630u, RET_OK},
        {1, 1, 0x601u, RET_OK},
        {1, 1, 0x67Fu, RET_OK},
        {1, 1, 0x680u, RET_OK},
        {1, 1, 0x181u, RET_OK},
        {1, 1, 0x20000630u, RET_OK},  // 29-bit value: never in a restricted range
        {1, 1, 0x000u, RET_SDO_INVALID_VALUE},
        {1, 1, 0x701u, RET_SDO_INVALID_VALUE},
        {1, 1, 0x5A0u, RET_SDO_INVALID_VALUE},
        {1, 1, 0x180u, RET_SDO_INVALID_VALUE},
        {1, 2, 0x5B0u, RET_OK},
        {1, 2, 0x581u, RET_OK},
        {1, 2, 0x630u, RET_SDO_INVALID_VALUE},
        {1, 2, 0x7FFu, RET_SDO_INVALID_VALUE},
        {1, 2, 0x050u, RET_SDO_INVALID_VALUE},
        // the flag bits do not hide the identifier
        {1, 1, 0x40000701u, RET_SDO_INVALID_VALUE},
        {1, 1, 0x20000000u, RET_SDO_INVALID_VALUE},
        {1, 1, 0x40000630u, RET_OK},
        {1, 2, 0x40000000u, RET_SDO_INVALID_VALUE},
        {1, 2, 0x600005B0u, RET_OK},
        {1, 2, 0x00000DA0u, RET_SDO_INVALID_VALUE},  // 11 bits cannot hold it: 0x5A0 on the bus
    };
    for (const CheckRow &r : rows)
        EXPECT_EQ(icoSdoCheckObjLimitCobId(r.sdoNr, r.sub, r.value), r.expected)
            << int(r.sub) << " " << std::hex << r.value;
}

TEST_F(SdoParams, HooksForUnknownServerOrSubIndex) {
    EXPECT_EQ(icoSdoCheckObjLimitNode(1), RET_OK);
    EXPECT_EQ(icoSdoCheckObjLimitNode(2), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoSdoObjChanged(2, 1), RET_SDO_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(icoSdoObjChanged(1, 3), RET_OK);
    EXPECT_EQ(icoSdoGetObjectAddr(2, 1), nullptr);
    EXPECT_EQ(icoSdoGetObjectAddr(1, 0), nullptr);
    EXPECT_EQ(icoSdoGetObjectAddr(1, 4), nullptr);
    EXPECT_NE(icoSdoGetObjectAddr(1, 3), nullptr);
}

TEST_F(SdoParams, Bit30InRequestCobIdInvalidatesBothAtServerReset) {
    ASSERT_EQ(coOdPutObj_u32(0x1200, 1, 0x40000620u), RET_OK);
    icoSdoServerReset();
    UNSIGNED32 rx = 0, tx = 0;
    ASSERT_EQ(coOdGetObj_u32(0x1200, 1, &rx), RET_OK);
    ASSERT_EQ(coOdGetObj_u32(0x1200, 2, &tx), RET_OK);
    EXPECT_EQ(rx, 0x80000000u);
    EXPECT_EQ(tx, 0x80000000u);
    EXPECT_EQ(exchange("620#4000120100000000"), Frames{});
    // reset communication sets the defaults first, so the server is back
    EXPECT_EQ(exchange("000#8220"), Frames{"720#00"});
    EXPECT_EQ(exchange("620#4000120100000000"), Frames{"5A0#4300120120060000"});
}

TEST_F(SdoParams, ResponseThatCannotBeQueuedEndsTheTransfer) {
    ASSERT_EQ(codrvCanDisable(), RET_OK);  // answers pile up in the five buffers
    Frames req(5, "620#4030200000000000");
    req.push_back("620#4020200000000000");  // segmented upload: its answer finds no buffer
    EXPECT_EQ(exchange(req), Frames{});
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    runPasses(10);
    EXPECT_EQ(fakeDrvSentCandump(), Frames(5, "5A0#4330200000000000"));
    // the upload never started
    EXPECT_EQ(exchange("620#6000000000000000"), Frames{"5A0#8020200001000405"});
}

TEST_F(SdoParams, TwoServerInitsRefused) { EXPECT_EQ(coSdoServerInit(1), RET_INVALID_PARAMETER); }

}  // namespace

// Start-up with a full COB table (fresh process, nothing initialised).
namespace {

TEST(FullCobTable, ServerAndNmtInitReportNoCob) {
    for (unsigned i = 0; i < CO_COB_COUNTER - 1u; i++)
        ASSERT_NE(icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_CAN_DEBUG, 0), CO_COB_INVALID_REF);
    // room for the response COB only: the server is not counted
    EXPECT_EQ(coSdoServerInit(1u), RET_NO_COB_AVAILABLE);
    EXPECT_EQ(icoSdoGetObjectAddr(1, 1), nullptr);
    EXPECT_EQ(icoSdoCheckObjLimitNode(1), RET_SDO_TRANSFER_NOT_SUPPORTED);

    EXPECT_EQ(coNmtInit(0u), RET_NO_COB_AVAILABLE);
    EXPECT_EQ(coNmtGetNodeId(), 127u);  // no reset has run
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_NODE);
}

}  // namespace

// A domain's buffer may move while it is uploaded: each segment comes from
// where the domain is now, and a buffer now shorter than the transfer ends it
// with an abort instead of a read past its end.
TEST_F(SdoParams, SegmentsOfADomainFollowItsBuffer) {
    UNSIGNED8 first[16];
    UNSIGNED8 second[16];
    UNSIGNED8 shorter[4];
    // a domain's bytes, not texts: no terminator
    std::copy_n("0123456789ABCDEF", 16, first);
    std::copy_n("abcdefghijklmnop", 16, second);
    std::copy_n("wxyz", 4, shorter);
    ASSERT_EQ(coOdDomainAddrSet(0x2040, 0, first, 16), RET_OK);
    EXPECT_EQ(exchange({"620#4040200000000000", "620#6000000000000000"}),
              (Frames{"5A0#4140200010000000", "5A0#0030313233343536"}));
    ASSERT_EQ(coOdDomainAddrSet(0x2040, 0, second, 16), RET_OK);
    EXPECT_EQ(exchange("620#7000000000000000"), Frames{"5A0#1068696A6B6C6D6E"});
    ASSERT_EQ(coOdDomainAddrSet(0x2040, 0, shorter, 4), RET_OK);
    EXPECT_EQ(exchange("620#6000000000000000"), Frames{"5A0#8040200005000405"});
    // the server is free again: the 4-byte domain goes expedited
    EXPECT_EQ(exchange("620#4040200000000000"), Frames{"5A0#434020007778797A"});
}
