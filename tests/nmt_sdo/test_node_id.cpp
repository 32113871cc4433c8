// SPDX-License-Identifier: Apache-2.0
// A node-ID chosen at run time (coNmtSetNodeId) over the whole stack and the
// device's dictionary: every identifier that follows the node-ID follows the
// chosen one, from the next reset communication on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co_nmt.h"
#include "co_odaccess.h"
#include "fake_driver.h"
#include "stack_harness.h"

namespace {

struct ErrCtrlCall {
    UNSIGNED8 node;
    CO_ERRCTRL_T what;
};
std::vector<ErrCtrlCall> errCtrlCalls;
void errCtrlCb(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T) { errCtrlCalls.push_back({nodeId, state}); }

// The device started as node 5 (not the build's node-ID).
RET_T initAsNode5() {
    const RET_T ret = coNmtSetNodeId(5u);
    if (ret != RET_OK) {
        return ret;
    }
    const RET_T init = coCanOpenStackInit(nullptr);
    return init != RET_OK ? init : coEventRegister_ERRCTRL(errCtrlCb);
}

// Expedited upload of a 4-byte entry from node `node`'s SDO server.
uint32_t upload32(unsigned node, uint16_t index, uint8_t sub) {
    char req[40];
    (void)snprintf(req, sizeof req, "%03X#40%02X%02X%02X00000000", 0x600u + node, index & 0xFFu, index >> 8, sub);
    const Frames got = exchange(req);
    char prefix[16];
    (void)snprintf(prefix, sizeof prefix, "%03X#43", 0x580u + node);  // both far below their buffers' sizes
    if (got.size() != 1u || got[0].rfind(prefix, 0) != 0) {
        ADD_FAILURE() << req << " -> " << ::testing::PrintToString(got);
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(std::stoul(got[0].substr(got[0].size() - 2, 2) + got[0].substr(got[0].size() - 4, 2) +
                                                got[0].substr(got[0].size() - 6, 2) +
                                                got[0].substr(got[0].size() - 8, 2),
                                            nullptr, 16));
}

class NodeId5 : public ::testing::Test {
  protected:
    void SetUp() override {
        errCtrlCalls.clear();
        Frames startFrames;
        ASSERT_NO_FATAL_FAILURE(startStack(initAsNode5, &startFrames));
        // boot-up on 0x700 + 5, then nothing of node 32
        ASSERT_EQ(startFrames, Frames{"705#00"});
        ASSERT_EQ(coNmtGetNodeId(), 5u);
    }
};

TEST_F(NodeId5, SdoServerAnswersOnItsOwnIdentifiersOnly) {
    EXPECT_EQ(exchange("605#4000100000000000"), Frames{"585#4300100091018200"});
    EXPECT_EQ(exchange("620#4000100000000000"), Frames{});
}

struct CobIdRow {
    uint16_t index;
    uint8_t sub;
    uint32_t cobId;
};

TEST_F(NodeId5, DefaultCobIdsFollowTheNodeId) {
    const CobIdRow rows[] = {
        {0x1200, 1, 0x605u},  // SDO requests
        {0x1200, 2, 0x585u},  // SDO responses
        {0x1400, 1, 0x205u},  // RPDO 1
        {0x1800, 1, 0x185u},  // TPDO 1
        {0x1014, 0, 0x085u},  // EMCY
    };
    for (const CobIdRow &r : rows) {
        EXPECT_EQ(upload32(5, r.index, r.sub) & 0x1FFFFFFFu, r.cobId) << std::hex << r.index << ":" << int(r.sub);
    }
}

TEST_F(NodeId5, NmtCommandsAddressedToNode5OnlyAndPdosOnItsIdentifiers) {
    EXPECT_EQ(exchange("000#0120"), Frames{});  // for node 32: not this node
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    const Frames started = exchange("000#0105");
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
    ASSERT_EQ(started.size(), 1u) << ::testing::PrintToString(started);
    EXPECT_EQ(started[0].rfind("185#", 0), 0u) << started[0];  // TPDO 1

    EXPECT_EQ(exchange("205#0A0B0C"), Frames{});  // RPDO 1 writes the outputs
    UNSIGNED8 out = 0u;
    EXPECT_EQ(coOdGetObj_u8(0x6200u, 2u, &out), RET_OK);
    EXPECT_EQ(out, 0x0Bu);
    // a short RPDO: the emergency on 0x80 + 5
    EXPECT_EQ(exchange("205#01"), Frames{"085#1082010100000000"});
}

TEST_F(NodeId5, HeartbeatOnItsIdentifier) {
    // 0x1017 = 100 ms: the first heartbeat at once, then one per period
    EXPECT_EQ(exchange("605#2B17100064000000"), (Frames{"705#7F", "585#6017100000000000"}));
    fakeDrvClearSent();
    runMs(100);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{"705#7F"});
}

TEST_F(NodeId5, DuplicateCheckWatchesItsOwnBootUpIdentifier) {
    (void)exchange(Frames{"720#00", "705#00"});
    ASSERT_EQ(errCtrlCalls.size(), 2u);
    EXPECT_EQ(errCtrlCalls[0].node, 32u);  // node 32 is another node now
    EXPECT_EQ(errCtrlCalls[0].what, CO_ERRCTRL_BOOTUP);
    EXPECT_EQ(errCtrlCalls[1].node, 5u);
    EXPECT_EQ(errCtrlCalls[1].what, CO_ERRCTRL_DUPLICATE_NODE_ID);
}

TEST_F(NodeId5, ANewNodeIdTakesEffectAtTheNextResetCommunication) {
    ASSERT_EQ(coNmtSetNodeId(7u), RET_OK);
    EXPECT_EQ(coNmtGetNodeId(), 5u);
    EXPECT_EQ(exchange("605#4000100000000000"), Frames{"585#4300100091018200"});
    EXPECT_EQ(exchange("000#8205"), Frames{"707#00"});  // addressed to 5, boots as 7
    EXPECT_EQ(coNmtGetNodeId(), 7u);
    EXPECT_EQ(exchange("607#4000100000000000"), Frames{"587#4300100091018200"});
    EXPECT_EQ(exchange("605#4000100000000000"), Frames{});
    // reset node keeps it too
    EXPECT_EQ(exchange("000#8107"), Frames{"707#00"});
}

TEST_F(NodeId5, OutOfRangeNodeIdsAreRefusedAndChangeNothing) {
    for (const unsigned bad : {0u, 128u, 255u}) {
        EXPECT_EQ(coNmtSetNodeId(static_cast<UNSIGNED8>(bad)), RET_INVALID_PARAMETER) << bad;
    }
    EXPECT_EQ(exchange("000#8200"), Frames{"705#00"});
    EXPECT_EQ(coNmtGetNodeId(), 5u);
}

TEST(NodeIdRange, BothEndsAreTaken) {
    Frames startFrames;
    ASSERT_EQ(coNmtSetNodeId(127u), RET_OK);
    ASSERT_NO_FATAL_FAILURE(startStack([] { return coCanOpenStackInit(nullptr); }, &startFrames));
    EXPECT_EQ(startFrames, Frames{"77F#00"});
    ASSERT_EQ(coNmtSetNodeId(1u), RET_OK);
    EXPECT_EQ(exchange("000#8200"), Frames{"701#00"});
    EXPECT_EQ(exchange("601#4000100000000000"), Frames{"581#4300100091018200"});
}

}  // namespace
