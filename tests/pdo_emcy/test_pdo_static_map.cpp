// SPDX-License-Identifier: Apache-2.0
// A static receive mapping whose mapping object a dictionary routes to the
// PDO module and marks writable. The application's table is constant data:
// neither an SDO download nor the application's setter may write into it.
// The whole stack runs on a small dictionary of its own over the fake driver.
#include <gtest/gtest.h>

#include <cstdint>

#include "class_table.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_timer.h"
#include "fake_driver.h"
#include "gen_define.h"
#include "ico_nmt.h"
#include "ico_pdo.h"
#include "ico_sdoserv.h"
#include "ico_service.h"

namespace {

constexpr UNSIGNED16 RWN = CO_ATTR_READ | CO_ATTR_WRITE | CO_ATTR_NUM;

// One dummy entry (UNSIGNED8, index 0x0005): no variable behind it, so the
// table is plain constant data.
const PDO_MAP_TABLE_T staticMap = {1u, {{nullptr, 1u, CO_TRUE, 0x00050008u}}};

const UNSIGNED8 constU8[] = {1u, 2u};
// 0x1400:1 starts invalid, so the mapping may be changed at once.
const UNSIGNED32 constU32[] = {0x80000000u};
UNSIGNED8 varU8[1];

const CO_OD_ASSIGN_T assign[] = {
    {0x1400u, 2u, 1u, CO_ODTYPE_STRUCT, 0u},
    {0x1600u, 2u, 1u, CO_ODTYPE_STRUCT, 2u},
    {0x6200u, 2u, 1u, CO_ODTYPE_ARRAY, 4u},
};
const CO_OBJECT_DESC_T desc[] = {
    {0u, CO_DTYPE_U8_CONST, 1u, CO_ATTR_READ, 1u, 0u, 0u},
    {1u, CO_DTYPE_U32_RPDO, 1u, RWN, 0u, 0u, 0u},
    // the fault of this dictionary: a static mapping routed to the PDO module, writable
    {0u, CO_DTYPE_U8_RMAP, 1u, RWN, 0u, 0u, 0u},
    {1u, CO_DTYPE_U32_RMAP, 1u, RWN, 0u, 0u, 0u},
    {0u, CO_DTYPE_U8_CONST, 0u, CO_ATTR_READ, 0u, 0u, 0u},
    {1u, CO_DTYPE_U8_VAR, 0u, RWN | CO_ATTR_MAP, 0u, 0u, 0u},
};

CO_OD_DATA_VARIABLES_T variables() {
    CO_OD_DATA_VARIABLES_T v{};
    v.odConst_u8 = constU8;
    v.odConst_u32 = constU32;
    v.odVar_u8 = varU8;
    return v;
}

void passes() {
    for (int i = 0; i < 8; i++) coCommTask();
}

// Expedited download of one byte; the answer's command byte and its abort code (0: none).
struct SdoAnswer {
    UNSIGNED8 cmd;
    UNSIGNED32 abort;
};

SdoAnswer sdoWriteU8(UNSIGNED16 index, UNSIGNED8 sub, UNSIGNED8 value) {
    fakeDrvClearSent();
    FakeFrame f{};
    f.id = 0x600u + CO_NODE_ID;
    f.len = 8u;
    f.data[0] = 0x2Fu;
    f.data[1] = static_cast<UNSIGNED8>(index & 0xFFu);
    f.data[2] = static_cast<UNSIGNED8>(index >> 8u);
    f.data[3] = sub;
    f.data[4] = value;
    fakeDrvInject(f);
    passes();
    for (const FakeFrame &r : fakeDrvSent()) {
        if (r.id == 0x580u + CO_NODE_ID) {
            const UNSIGNED32 abort = static_cast<UNSIGNED32>(r.data[4]) | (static_cast<UNSIGNED32>(r.data[5]) << 8u) |
                                     (static_cast<UNSIGNED32>(r.data[6]) << 16u) |
                                     (static_cast<UNSIGNED32>(r.data[7]) << 24u);
            return {r.data[0], (r.data[0] == 0x80u) ? abort : 0u};
        }
    }
    ADD_FAILURE() << "no SDO answer";
    return {0u, 0xFFFFFFFFu};
}

class StaticMapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeDrvReset();
        const CO_OD_DATA_VARIABLES_T v = variables();
        coOdInitOdPtr(assign, 3u, desc, 6u, nullptr, &v);
        // this device's services
        static const CO_SERVICE_DESC_T *const services[] = {&icoNmtService, &icoSdoServerService, &icoPdoService};
        static const TestClassTable classes = classTableOf({&icoNmtService, &icoSdoServerService, &icoPdoService});
        icoServicesInit(services, 3u, classes.data());
        coTimerInit(CO_TIMER_INTERVAL_US);
        ASSERT_EQ(coSdoServerInit(1u), RET_OK);
        ASSERT_EQ(coPdoReceiveInit(1u, 254u, 0u, 0u, &staticMap), RET_OK);
        ASSERT_EQ(coNmtInit(0u), RET_OK);
        ASSERT_EQ(codrvCanEnable(), RET_OK);
        passes();
    }
};

TEST_F(StaticMapTest, TheMappingReadsAsTheApplicationsTable) {
    UNSIGNED8 cnt = 0xFFu;
    EXPECT_EQ(coOdGetObj_u8(0x1600u, 0u, &cnt), RET_OK);
    EXPECT_EQ(cnt, 1u);
    UNSIGNED32 entry = 0u;
    EXPECT_EQ(coOdGetObj_u32(0x1600u, 1u, &entry), RET_OK);
    EXPECT_EQ(entry, 0x00050008u);
}

TEST_F(StaticMapTest, SdoDownloadOfTheCountIsRefusedAndTheTableStays) {
    const SdoAnswer a = sdoWriteU8(0x1600u, 0u, 0u);
    EXPECT_EQ(a.cmd, 0x80u);
    EXPECT_NE(a.abort, 0u);
    EXPECT_EQ(staticMap.mapCnt, 1u);
    UNSIGNED8 cnt = 0xFFu;
    EXPECT_EQ(coOdGetObj_u8(0x1600u, 0u, &cnt), RET_OK);
    EXPECT_EQ(cnt, 1u);
}

TEST_F(StaticMapTest, ApplicationSetterOfTheCountIsRefusedAndTheTableStays) {
    EXPECT_EQ(coOdPutObj_u8(0x1600u, 0u, 0u), RET_INVALID_PARAMETER);
    EXPECT_EQ(staticMap.mapCnt, 1u);
}

}  // namespace
