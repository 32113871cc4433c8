// SPDX-License-Identifier: Apache-2.0
// Stack start-up of the device: order and arguments of the initialisations,
// with fakes in place of the services.
#include <ostream>
#include <string>

#include "co_store.h"
#include "od_fixture.h"

// Only the fakes are cleared here. No dictionary is installed, because doing so is part of the
// start-up under test.
class StackInit : public ::testing::Test {
  protected:
    void SetUp() override { fakeServicesReset(); }
};

TEST_F(StackInit, InitialisesEverythingInOrder) {
    EXPECT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    // the device's list of services (gen_od_services.h) is handed over
    // first: NMT, SDO server, PDO, error control, EMCY
    const std::vector<FakeCall> expected = {
        {"icoServicesInit", {5}},
        {"coTimerInit", {5000}},
        {"coLedInit", {}},
        {"coSdoServerInit", {1}},
        {"coErrorCtrlInit", {0, 0}},
        {"coEmcyProducerInit", {}},
        {"coPdoTransmitInit", {1, 254, 0, 1000, 0, 0}},
        {"coPdoReceiveInit", {1, 254, 0, 0, 1}},
        {"coNmtInit", {0}},
    };
    EXPECT_EQ(fake.calls, expected);
    EXPECT_TRUE(fake.odReadyAtTimerInit) << "the dictionary is installed and reset first";
}

TEST_F(StackInit, ReceivePdoMappingRepeatsObject1600) {
    ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    const PDO_MAP_TABLE_T *map = fake.rpdoMapTable;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->mapCnt, 3);
    // k counts from 0 in the mapping table, while the dictionary's sub-indices start at 1 because
    // sub-index 0 holds the count.
    for (UNSIGNED8 k = 0; k < 3; k++) {
        const PDO_MAP_ENTRY_T &e = map->mapEntry[k];
        UNSIGNED32 val = 0;
        ASSERT_EQ(coOdGetObj_u32(0x1600, UNSIGNED8(k + 1), &val), RET_OK);
        EXPECT_EQ(e.val, val);
        EXPECT_EQ(e.len, 1);
        EXPECT_EQ(e.numeric, CO_TRUE);
        // the same variable the dictionary hands out for 0x6200:k+1
        void *pVar = nullptr;
        UNSIGNED8 len = 0;
        BOOL_T numeric = CO_FALSE;
        ASSERT_EQ(icoOdGetObjMapData(0x6200, UNSIGNED8(k + 1), &pVar, &len, &numeric), RET_OK);
        EXPECT_EQ(e.pVar, pVar);
    }
}

// callsMade is the position in the list that InitialisesEverythingInOrder expects: coSdoServerInit
// is third, hence 3. Adding an initialisation shifts the numbers of those after it.
struct FailRow {
    const char *failing;
    size_t callsMade;  // initialisations made up to and including the failing one
};

static void PrintTo(const FailRow &r, std::ostream *os) { *os << r.failing; }

class StackInitFailure : public StackInit, public ::testing::WithParamInterface<FailRow> {};

TEST_P(StackInitFailure, FirstFailureEndsStartUp) {
    fake.failInit = GetParam().failing;
    // Start-up has to pass this code on unchanged rather than replace it with one of its own.
    fake.failInitResult = RET_NO_COB_AVAILABLE;
    EXPECT_EQ(coCanOpenStackInit(nullptr), RET_NO_COB_AVAILABLE);
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_EQ(fake.calls.size(), GetParam().callsMade);
    EXPECT_EQ(fake.calls.back().fn, GetParam().failing);
}

INSTANTIATE_TEST_SUITE_P(Device, StackInitFailure,
                         ::testing::Values(FailRow{"coSdoServerInit", 4}, FailRow{"coErrorCtrlInit", 5},
                                           FailRow{"coEmcyProducerInit", 6}, FailRow{"coPdoTransmitInit", 7},
                                           FailRow{"coPdoReceiveInit", 8}, FailRow{"coNmtInit", 9}),
                         [](const ::testing::TestParamInfo<FailRow> &p) { return std::string(p.param.failing); });
