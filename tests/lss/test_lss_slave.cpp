// SPDX-License-Identifier: Apache-2.0
// The LSS slave by frames on the fake bus: each command in the waiting and
// the configuration state, configured and unconfigured, in the NMT states;
// switch selective and identify remote slave against matching and other
// identities; configure node-ID and its effect; store with and without the
// application's indication; fastscan bit by bit as a master runs it, against
// one slave and against two (the second in a forked process on the same
// requests).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "case_names.h"
#include "co_lss.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_store.h"
#include "fake_driver.h"
#include "stack_harness.h"

namespace {

struct Identity {
    uint32_t vendor, product, revision, serial;
};
constexpr Identity ID_A = {0x12345678u, 0x00000401u, 0x00010002u, 0xCAFE0001u};
constexpr Identity ID_B = {0x12345678u, 0x00000401u, 0x00010002u, 0xCAFE0101u};

// "7E5#" + cs, a 32-bit number, bytes 5..7; unused bytes 0.
std::string frame(unsigned id, uint8_t cs, uint32_t v = 0, uint8_t b5 = 0, uint8_t b6 = 0, uint8_t b7 = 0) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%03X#%02X%02X%02X%02X%02X%02X%02X%02X", id, cs, v & 0xFFu, (v >> 8) & 0xFFu,
                        (v >> 16) & 0xFFu, v >> 24, b5, b6, b7);
    return buf;
}
std::string req(uint8_t cs, uint32_t v = 0, uint8_t b5 = 0, uint8_t b6 = 0, uint8_t b7 = 0) {
    return frame(0x7E5, cs, v, b5, b6, b7);
}
std::string ans(uint8_t cs, uint32_t v = 0) { return frame(0x7E4, cs, v); }

// The harness's exchange for one request given as a string, too.
Frames exchange(const Frames &requests) { return ::exchange(requests); }
Frames exchange(const std::string &request) { return ::exchange(Frames{request}); }

const std::string TO_CONFIG = req(0x04, 1);
const std::string TO_WAITING = req(0x04, 0);

Identity identity = ID_A;
bool startUnconfigured = false;
bool withStore = false;
RET_T storeResult = RET_OK;
struct Told {
    CO_LSS_EVENT_T event;
    UNSIGNED16 value;
};
std::vector<Told> told;
std::vector<std::pair<unsigned, unsigned>> stored;

std::vector<CO_NMT_STATE_T> nmtStates;
RET_T onNmt(BOOL_T execute, CO_NMT_STATE_T state) {
    if (execute == CO_TRUE) nmtStates.push_back(state);
    return RET_OK;
}

void onLss(CO_LSS_EVENT_T event, UNSIGNED16 value) { told.push_back({event, value}); }
RET_T onStore(UNSIGNED8 nodeId, UNSIGNED8 bitRate) {
    stored.emplace_back(nodeId, bitRate);
    return storeResult;
}

RET_T init() {
    if (startUnconfigured && coNmtSetNodeId(CO_NODE_ID_UNCONFIGURED) != RET_OK) return RET_INVALID_PARAMETER;
    const RET_T ret = coCanOpenStackInit(nullptr);
    if (ret != RET_OK) return ret;
    const uint32_t parts[] = {identity.vendor, identity.product, identity.revision, identity.serial};
    for (UNSIGNED8 sub = 1; sub <= 4; sub++) {
        if (coOdPutObj_u32(0x1018, sub, parts[sub - 1]) != RET_OK) return RET_INTERNAL_ERROR;
    }
    if (coEventRegister_LSS(onLss) != RET_OK) return RET_INTERNAL_ERROR;
    return withStore ? coEventRegister_LSS_STORE(onStore) : RET_OK;
}

Frames start(bool unconfigured) {
    startUnconfigured = unconfigured;
    Frames startFrames;
    startStack(init, &startFrames);
    return startFrames;
}

// ---- each command in each state ----

enum Lss : uint8_t { WAITING, CONFIGURATION };

struct CommandCase {
    const char *name;
    bool unconfigured;
    uint8_t nmt;  // an NMT command first (0x01 start, 0x02 stop), 0 none
    Lss lss;      // the LSS state the request meets
    std::string request;
    Frames expected;
};
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

const CommandCase commandCases[] = {
    // configured node (32) in PRE-OPERATIONAL, waiting: only identify answers
    {"WaitInquireVendorSilent", false, 0, WAITING, req(0x5A), {}},
    {"WaitInquireNodeIdSilent", false, 0, WAITING, req(0x5E), {}},
    {"WaitConfigureNodeIdSilent", false, 0, WAITING, req(0x11, 5), {}},
    {"WaitBitTimingSilent", false, 0, WAITING, req(0x13, 0x0300), {}},
    {"WaitStoreSilent", false, 0, WAITING, req(0x17), {}},
    {"WaitConfiguredNonConfiguredSilent", false, 0, WAITING, req(0x4C), {}},
    {"WaitConfiguredFastscanSilent", false, 0, WAITING, req(0x51, 0, 0x80), {}},
    // configured node in the configuration state
    {"ConfInquireVendor", false, 0, CONFIGURATION, req(0x5A), {ans(0x5A, ID_A.vendor)}},
    {"ConfInquireProduct", false, 0, CONFIGURATION, req(0x5B), {ans(0x5B, ID_A.product)}},
    {"ConfInquireRevision", false, 0, CONFIGURATION, req(0x5C), {ans(0x5C, ID_A.revision)}},
    {"ConfInquireSerial", false, 0, CONFIGURATION, req(0x5D), {ans(0x5D, ID_A.serial)}},
    {"ConfInquireNodeId", false, 0, CONFIGURATION, req(0x5E), {ans(0x5E, 32)}},
    {"ConfNodeId1", false, 0, CONFIGURATION, req(0x11, 1), {ans(0x11, 0)}},
    {"ConfNodeId127", false, 0, CONFIGURATION, req(0x11, 127), {ans(0x11, 0)}},
    {"ConfNodeId255", false, 0, CONFIGURATION, req(0x11, 255), {ans(0x11, 0)}},
    {"ConfNodeId0OutOfRange", false, 0, CONFIGURATION, req(0x11, 0), {ans(0x11, 1)}},
    {"ConfNodeId128OutOfRange", false, 0, CONFIGURATION, req(0x11, 128), {ans(0x11, 1)}},
    {"ConfNodeId254OutOfRange", false, 0, CONFIGURATION, req(0x11, 254), {ans(0x11, 1)}},
    {"ConfBitTiming0", false, 0, CONFIGURATION, req(0x13, 0x0000), {ans(0x13, 0)}},
    {"ConfBitTiming8", false, 0, CONFIGURATION, req(0x13, 0x0800), {ans(0x13, 0)}},
    {"ConfBitTiming9Refused", false, 0, CONFIGURATION, req(0x13, 0x0900), {ans(0x13, 1)}},
    {"ConfBitTimingTable1Refused", false, 0, CONFIGURATION, req(0x13, 0x0001), {ans(0x13, 1)}},
    {"ConfActivateNoAnswer", false, 0, CONFIGURATION, req(0x15, 100), {}},
    {"ConfStoreWithoutIndication", false, 0, CONFIGURATION, req(0x17), {ans(0x17, 1)}},
    {"ConfFastscanSilent", false, 0, CONFIGURATION, req(0x51, 0, 0x80), {}},
    {"ConfUnknownCsSilent", false, 0, CONFIGURATION, req(0x20), {}},
    {"ConfShortFrameSilent", false, 0, CONFIGURATION, "7E5#5A", {}},
    {"ConfRemoteFrameSilent", false, 0, CONFIGURATION, "7E5#R", {}},
    {"ConfAnswerIdIgnored", false, 0, CONFIGURATION, frame(0x7E4, 0x5A), {}},
    // in OPERATIONAL and STOPPED alike
    {"OperationalInquireNodeId", false, 0x01, CONFIGURATION, req(0x5E), {ans(0x5E, 32)}},
    {"OperationalNodeId", false, 0x01, CONFIGURATION, req(0x11, 9), {ans(0x11, 0)}},
    {"OperationalWaitSilent", false, 0x01, WAITING, req(0x5D), {}},
    {"StoppedInquireSerial", false, 0x02, CONFIGURATION, req(0x5D), {ans(0x5D, ID_A.serial)}},
    {"StoppedNodeIdOutOfRange", false, 0x02, CONFIGURATION, req(0x11, 200), {ans(0x11, 1)}},
    // unconfigured node (255)
    {"UnconfWaitNonConfigured", true, 0, WAITING, req(0x4C), {ans(0x50)}},
    {"UnconfWaitFastscanReset", true, 0, WAITING, req(0x51, 0, 0x80), {ans(0x4F)}},
    {"UnconfWaitInquireSilent", true, 0, WAITING, req(0x5D), {}},
    {"UnconfWaitNodeIdSilent", true, 0, WAITING, req(0x11, 5), {}},
    {"UnconfConfInquireNodeId", true, 0, CONFIGURATION, req(0x5E), {ans(0x5E, 255)}},
    {"UnconfConfInquireVendor", true, 0, CONFIGURATION, req(0x5A), {ans(0x5A, ID_A.vendor)}},
    {"UnconfConfNodeId", true, 0, CONFIGURATION, req(0x11, 5), {ans(0x11, 0)}},
    {"UnconfConfNodeIdOutOfRange", true, 0, CONFIGURATION, req(0x11, 0x80), {ans(0x11, 1)}},
    {"UnconfConfNonConfigured", true, 0, CONFIGURATION, req(0x4C), {ans(0x50)}},
    {"UnconfConfFastscanSilent", true, 0, CONFIGURATION, req(0x51, 0, 0x80), {}},
    {"UnconfNmtStartThenInquire", true, 0x01, CONFIGURATION, req(0x5E), {ans(0x5E, 255)}},
};

class LssCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(LssCommand, AnswersAsTheStateSays) {
    const CommandCase &c = GetParam();
    identity = ID_A;
    ASSERT_NO_FATAL_FAILURE(start(c.unconfigured));
    if (c.nmt != 0) {
        char nmt[16];
        (void)std::snprintf(nmt, sizeof nmt, "000#%02X00", c.nmt);
        (void)exchange(nmt);  // a configured node's TPDO, when it starts
    }
    if (c.lss == CONFIGURATION) {
        ASSERT_EQ(exchange(TO_CONFIG), Frames{});
    }
    EXPECT_EQ(exchange(c.request), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Lss, LssCommand, ::testing::ValuesIn(commandCases), case_names::ByName{});

// ---- unconfigured start, node-ID taking effect ----

TEST(LssUnconfigured, NoBootUpNoNmtNoSdoUntilANodeIdWaits) {
    const Frames startFrames = start(true);
    EXPECT_EQ(startFrames, Frames{});
    EXPECT_EQ(coNmtGetNodeId(), CO_NODE_ID_UNCONFIGURED);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_COMM);
    // no NMT command (addressed to all, or to 255), not even a reset: the
    // NMT indication hears of no state, no SDO is answered on any channel
    nmtStates.clear();
    ASSERT_EQ(coEventRegister_NMT(onNmt), RET_OK);
    EXPECT_EQ(exchange(Frames{"000#0100", "000#01FF", "000#8200", "000#8100", "000#82FF"}), Frames{});
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_COMM);
    EXPECT_TRUE(nmtStates.empty());
    EXPECT_EQ(exchange(Frames{"6FF#4000100000000000", "620#4000100000000000", "67F#4000100000000000"}), Frames{});
    // the application's own request changes nothing either
    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_OPERATIONAL), RET_OK);
    runPasses();
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_COMM);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{});

    // a node-ID in the configuration state takes effect on the way back
    EXPECT_EQ(exchange(Frames{TO_CONFIG, req(0x11, 5)}), Frames{ans(0x11, 0)});
    EXPECT_EQ(coNmtGetNodeId(), CO_NODE_ID_UNCONFIGURED);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(exchange(TO_WAITING), Frames{"705#00"});
    EXPECT_EQ(nmtStates, (std::vector<CO_NMT_STATE_T>{CO_NMT_STATE_RESET_COMM, CO_NMT_STATE_PREOP}));
    EXPECT_EQ(coNmtGetNodeId(), 5u);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].event, CO_LSS_EVENT_NODE_ID);
    EXPECT_EQ(told[0].value, 5u);
    // now a node: SDO, NMT, and no longer non-configured
    EXPECT_EQ(exchange("605#4018100400000000"), Frames{"585#431810040100FECA"});
    (void)exchange("000#0105");  // its TPDO goes out
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
    EXPECT_EQ(exchange(req(0x4C)), Frames{});
    EXPECT_EQ(exchange(req(0x51, 0, 0x80)), Frames{});
}

TEST(LssUnconfigured, WaitingWithoutANodeIdStaysUnconfigured) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    EXPECT_EQ(exchange(Frames{TO_CONFIG, req(0x11, 0), TO_WAITING}), Frames{ans(0x11, 1)});
    EXPECT_EQ(coNmtGetNodeId(), CO_NODE_ID_UNCONFIGURED);
    EXPECT_EQ(exchange(Frames{TO_CONFIG, req(0x11, 255), TO_WAITING}), Frames{ans(0x11, 0)});
    EXPECT_EQ(coNmtGetNodeId(), CO_NODE_ID_UNCONFIGURED);
    EXPECT_EQ(exchange(req(0x4C)), Frames{ans(0x50)});
    EXPECT_TRUE(told.empty());
}

TEST(LssConfigured, NewNodeIdAtTheNextResetCommunication) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    EXPECT_EQ(exchange(Frames{TO_CONFIG, req(0x11, 7), TO_WAITING}), Frames{ans(0x11, 0)});
    // still 32 until a reset communication
    EXPECT_EQ(coNmtGetNodeId(), 32u);
    EXPECT_EQ(exchange("620#4000100000000000").size(), 1u);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(exchange("000#8220"), Frames{"707#00"});
    EXPECT_EQ(coNmtGetNodeId(), 7u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].event, CO_LSS_EVENT_NODE_ID);
    EXPECT_EQ(told[0].value, 7u);
    EXPECT_EQ(exchange("620#4000100000000000"), Frames{});
    // LSS answers after the reset as before
    EXPECT_EQ(exchange(Frames{TO_CONFIG, req(0x5E)}), Frames{ans(0x5E, 7)});
}

TEST(LssConfigured, UnconfiguredAtTheNextResetWith255) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    EXPECT_EQ(exchange(Frames{TO_CONFIG, req(0x11, 255), TO_WAITING}), Frames{ans(0x11, 0)});
    EXPECT_EQ(coNmtGetNodeId(), 32u);
    EXPECT_EQ(exchange("000#8100"), Frames{});
    EXPECT_EQ(coNmtGetNodeId(), CO_NODE_ID_UNCONFIGURED);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_COMM);
    EXPECT_EQ(exchange(Frames{"620#4000100000000000", "000#0100"}), Frames{});
    EXPECT_EQ(exchange(req(0x4C)), Frames{ans(0x50)});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].value, 255u);
}

// ---- switch state selective ----

struct SelectiveCase {
    const char *name;
    Identity asked;
    bool skipProduct;  // the sequence without 0x41
    bool switches;
};
void PrintTo(const SelectiveCase &c, std::ostream *os) { *os << c.name; }

const SelectiveCase selectiveCases[] = {
    {"Matching", ID_A, false, true},
    {"OtherVendor", {ID_A.vendor + 1, ID_A.product, ID_A.revision, ID_A.serial}, false, false},
    {"OtherProduct", {ID_A.vendor, ID_A.product ^ 0x80000000u, ID_A.revision, ID_A.serial}, false, false},
    {"OtherRevision", {ID_A.vendor, ID_A.product, ID_A.revision - 1, ID_A.serial}, false, false},
    {"OtherSerial", ID_B, false, false},
    {"ProductLeftOut", ID_A, true, false},
};

class LssSelective : public ::testing::TestWithParam<SelectiveCase> {};

TEST_P(LssSelective, SwitchesOnlyTheWholeIdentity) {
    const SelectiveCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(false));
    Frames requests{req(0x40, c.asked.vendor)};
    if (!c.skipProduct) requests.push_back(req(0x41, c.asked.product));
    requests.push_back(req(0x42, c.asked.revision));
    requests.push_back(req(0x43, c.asked.serial));
    EXPECT_EQ(exchange(requests), c.switches ? Frames{ans(0x44)} : Frames{});
    // in the configuration state only where it answered
    EXPECT_EQ(exchange(req(0x5E)), c.switches ? Frames{ans(0x5E, 32)} : Frames{});
}
INSTANTIATE_TEST_SUITE_P(Lss, LssSelective, ::testing::ValuesIn(selectiveCases), case_names::ByName{});

TEST(LssSelectiveAgain, AMismatchNeedsTheWholeSequenceAgain) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    EXPECT_EQ(exchange(Frames{req(0x40, ID_A.vendor), req(0x41, 0), req(0x41, ID_A.product), req(0x42, ID_A.revision),
                              req(0x43, ID_A.serial)}),
              Frames{});
    EXPECT_EQ(exchange(Frames{req(0x40, ID_A.vendor), req(0x41, ID_A.product), req(0x42, ID_A.revision),
                              req(0x43, ID_A.serial)}),
              Frames{ans(0x44)});
}

// ---- identify remote slave ----

struct IdentifyCase {
    const char *name;
    uint32_t vendor, product, revLow, revHigh, serLow, serHigh;
    bool answers;
};
void PrintTo(const IdentifyCase &c, std::ostream *os) { *os << c.name; }

const IdentifyCase identifyCases[] = {
    {"WholeRanges", ID_A.vendor, ID_A.product, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, true},
    {"ExactBounds", ID_A.vendor, ID_A.product, ID_A.revision, ID_A.revision, ID_A.serial, ID_A.serial, true},
    {"RevisionBelowLow", ID_A.vendor, ID_A.product, ID_A.revision + 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, false},
    {"RevisionAboveHigh", ID_A.vendor, ID_A.product, 0, ID_A.revision - 1, 0, 0xFFFFFFFFu, false},
    {"SerialBelowLow", ID_A.vendor, ID_A.product, 0, 0xFFFFFFFFu, ID_A.serial + 1, 0xFFFFFFFFu, false},
    {"SerialAboveHigh", ID_A.vendor, ID_A.product, 0, 0xFFFFFFFFu, 0, ID_A.serial - 1, false},
    {"EmptyRange", ID_A.vendor, ID_A.product, 0, 0xFFFFFFFFu, ID_A.serial, ID_A.serial - 1, false},
    {"OtherVendor", ID_A.vendor ^ 1u, ID_A.product, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, false},
    {"OtherProduct", ID_A.vendor, 0, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, false},
};

// configured and unconfigured
class LssIdentify : public ::testing::TestWithParam<std::tuple<IdentifyCase, bool>> {};

TEST_P(LssIdentify, AnswersWhenEveryFieldIsInRange) {
    const IdentifyCase &c = std::get<0>(GetParam());
    {
        ASSERT_NO_FATAL_FAILURE(start(std::get<1>(GetParam())));
        for (Lss state : {WAITING, CONFIGURATION}) {
            if (state == CONFIGURATION) {
                ASSERT_EQ(exchange(TO_CONFIG), Frames{});
            }
            const Frames requests{req(0x46, c.vendor),  req(0x47, c.product), req(0x48, c.revLow),
                                  req(0x49, c.revHigh), req(0x4A, c.serLow),  req(0x4B, c.serHigh)};
            EXPECT_EQ(exchange(requests), c.answers ? Frames{ans(0x4F)} : Frames{});
            // the last request alone is no sequence
            EXPECT_EQ(exchange(req(0x4B, c.serHigh)), Frames{});
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Lss, LssIdentify, ::testing::Combine(::testing::ValuesIn(identifyCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<IdentifyCase, bool>> &p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "Unconfigured" : "Configured");
                         });

// ---- bit timing and store ----

TEST(LssBitTiming, ConfiguredAndActivatedAreTold) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    EXPECT_EQ(exchange(Frames{TO_CONFIG, req(0x13, 0x0300), req(0x13, 0x0901), req(0x15, 0x1234)}),
              (Frames{ans(0x13, 0), ans(0x13, 1)}));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].event, CO_LSS_EVENT_BIT_TIMING);
    EXPECT_EQ(told[0].value, 3u);
    EXPECT_EQ(told[1].event, CO_LSS_EVENT_ACTIVATE_BIT_TIMING);
    EXPECT_EQ(told[1].value, 0x1234u);
}

struct StoreCase {
    const char *name;
    RET_T result;
    Frames configure;  // before the store, in the configuration state
    Frames expected;   // the answers
    unsigned nodeId, bitRate;
};
void PrintTo(const StoreCase &c, std::ostream *os) { *os << c.name; }

const StoreCase storeCases[] = {
    {"Unchanged", RET_OK, {}, {ans(0x17, 0)}, 32, CO_LSS_BIT_RATE_NONE},
    {"NodeIdAndBitRate", RET_OK, {req(0x11, 12), req(0x13, 0x0200)}, {ans(0x11, 0), ans(0x13, 0), ans(0x17, 0)}, 12, 2},
    {"Unconfigure", RET_OK, {req(0x11, 255)}, {ans(0x11, 0), ans(0x17, 0)}, 255, CO_LSS_BIT_RATE_NONE},
    {"RefusedNodeIdNotStored", RET_OK, {req(0x11, 0)}, {ans(0x11, 1), ans(0x17, 0)}, 32, CO_LSS_BIT_RATE_NONE},
    {"StoreFails", RET_ERROR_STORE, {req(0x11, 12)}, {ans(0x11, 0), ans(0x17, 2)}, 12, CO_LSS_BIT_RATE_NONE},
};

class LssStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(LssStore, AsksTheApplication) {
    const StoreCase &c = GetParam();
    withStore = true;
    storeResult = c.result;
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_EQ(exchange(TO_CONFIG), Frames{});
    Frames requests = c.configure;
    requests.push_back(req(0x17));
    EXPECT_EQ(exchange(requests), c.expected);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, c.nodeId);
    EXPECT_EQ(stored[0].second, c.bitRate);
}
INSTANTIATE_TEST_SUITE_P(Lss, LssStore, ::testing::ValuesIn(storeCases), case_names::ByName{});

TEST(LssStoreRegister, OneSlotAndNoNull) {
    EXPECT_EQ(coEventRegister_LSS_STORE(nullptr), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(coEventRegister_LSS_STORE(onStore), RET_OK);
    EXPECT_EQ(coEventRegister_LSS_STORE(onStore), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(coEventRegister_LSS(nullptr), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(coEventRegister_LSS(onLss), RET_OK);
    EXPECT_EQ(coEventRegister_LSS(onLss), RET_EVENT_NO_RESSOURCE);
}

// ---- fastscan ----

// The bus as the master sees it: a request goes to every slave, the answer
// is whether any slave answered with 0x4F, and every frame sent is kept.
class Bus {
  public:
    virtual ~Bus() = default;
    virtual Frames send(const std::string &request) = 0;
    bool answered(const std::string &request) {
        const Frames f = send(request);
        return std::count(f.begin(), f.end(), ans(0x4F)) > 0;
    }
};

class OwnStack : public Bus {
  public:
    Frames send(const std::string &request) override { return exchange(request); }
};

// The master's fastscan: restart; for each part, bits 31..0 one at a time
// (a bit is 1 where no slave answers with it 0), then the part confirmed
// with bitChecked 0, naming the next part (after the serial: the vendor-ID
// again, which ends the scan). False when no slave answers the restart.
bool fastscan(Bus &bus, Identity *pFound, int *pRequests) {
    *pRequests = 1;
    if (!bus.answered(req(0x51, 0, 0x80))) return false;
    uint32_t parts[4] = {};
    for (uint8_t sub = 0; sub < 4; sub++) {
        uint32_t id = 0;
        for (int bit = 31; bit >= 0; bit--) {
            ++*pRequests;
            if (!bus.answered(req(0x51, id, static_cast<uint8_t>(bit), sub, sub))) id |= 1u << bit;
        }
        ++*pRequests;
        const uint8_t next = static_cast<uint8_t>((sub + 1) % 4);
        if (!bus.answered(req(0x51, id, 0, sub, next))) {
            ADD_FAILURE() << "part " << int(sub) << " 0x" << std::hex << id << " not confirmed";
            return false;
        }
        parts[sub] = id;
    }
    *pFound = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

struct ScanCase {
    const char *name;
    Identity id;
};
void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

const ScanCase scanCases[] = {
    {"Mixed", ID_A},
    {"AllZero", {0u, 0u, 0u, 0u}},
    {"AllOnes", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    {"Alternating", {0xAAAAAAAAu, 0x55555555u, 0x80000001u, 0x7FFFFFFEu}},
    {"SerialLowBitOnly", {0x12345678u, 0x00000401u, 0x00010002u, 0x00000001u}},
};

class LssFastscan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(LssFastscan, FindsTheIdentityBitByBitAndLeavesItInConfiguration) {
    identity = GetParam().id;
    ASSERT_NO_FATAL_FAILURE(start(true));
    OwnStack bus;
    Identity found{};
    int requests = 0;
    ASSERT_TRUE(fastscan(bus, &found, &requests));
    EXPECT_EQ(requests, 1 + 4 * 33);
    EXPECT_EQ(found.vendor, identity.vendor);
    EXPECT_EQ(found.product, identity.product);
    EXPECT_EQ(found.revision, identity.revision);
    EXPECT_EQ(found.serial, identity.serial);
    // the found slave is in the configuration state and takes no more part
    EXPECT_EQ(exchange(req(0x5D)), Frames{ans(0x5D, identity.serial)});
    EXPECT_EQ(exchange(req(0x51, 0, 0x80)), Frames{});
}
INSTANTIATE_TEST_SUITE_P(Lss, LssFastscan, ::testing::ValuesIn(scanCases), case_names::ByName{});

struct FastscanStepCase {
    const char *name;
    std::string request;
    bool answers;
};
void PrintTo(const FastscanStepCase &c, std::ostream *os) { *os << c.name; }

// After the restart, the slave compares the vendor-ID (part 0).
const FastscanStepCase fastscanSteps[] = {
    {"TopBitMatches", req(0x51, 0x00000000u, 31, 0, 0), true},  // vendor bit 31 is 0
    {"TopBitDiffers", req(0x51, 0x80000000u, 31, 0, 0), false},
    {"LowBitsNotChecked", req(0x51, 0x12340000u, 16, 0, 0), true},
    {"CheckedBitDiffers", req(0x51, 0x12350000u, 16, 0, 0), false},
    {"WholeVendor", req(0x51, ID_A.vendor, 0, 0, 1), true},
    {"OtherPartNotCompared", req(0x51, ID_A.product, 0, 1, 2), false},
    {"BitChecked32", req(0x51, ID_A.vendor, 32, 0, 0), false},
    {"BitChecked7F", req(0x51, ID_A.vendor, 0x7F, 0, 0), false},
    {"PartOutOfRange", req(0x51, ID_A.vendor, 0, 4, 0), false},
    {"NextOutOfRange", req(0x51, ID_A.vendor, 0, 0, 4), false},
};

class LssFastscanStep : public ::testing::TestWithParam<FastscanStepCase> {};

TEST_P(LssFastscanStep, AnswersWhileTheCheckedBitsMatch) {
    const FastscanStepCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_EQ(exchange(req(0x51, 0, 0x80)), Frames{ans(0x4F)});
    EXPECT_EQ(exchange(c.request), c.answers ? Frames{ans(0x4F)} : Frames{});
}
INSTANTIATE_TEST_SUITE_P(Lss, LssFastscanStep, ::testing::ValuesIn(fastscanSteps), case_names::ByName{});

TEST(LssFastscanParts, TheNextPartIsTheOneNamedAndTheRestartForgetsIt) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_EQ(exchange(req(0x51, 0, 0x80)), Frames{ans(0x4F)});
    // the vendor confirmed, naming the serial next: product is skipped
    EXPECT_EQ(exchange(req(0x51, ID_A.vendor, 0, 0, 3)), Frames{ans(0x4F)});
    EXPECT_EQ(exchange(req(0x51, ID_A.product, 0, 1, 2)), Frames{});
    EXPECT_EQ(exchange(req(0x51, ID_A.serial, 8, 3, 3)), Frames{ans(0x4F)});
    // a restart: the vendor-ID again
    EXPECT_EQ(exchange(req(0x51, 0, 0x80)), Frames{ans(0x4F)});
    EXPECT_EQ(exchange(req(0x51, ID_A.serial, 8, 3, 3)), Frames{});
    EXPECT_EQ(exchange(req(0x51, ID_A.vendor, 0, 0, 3)), Frames{ans(0x4F)});
    // the serial confirmed with the vendor-ID next: found
    EXPECT_EQ(exchange(req(0x51, ID_A.serial, 0, 3, 0)), Frames{ans(0x4F)});
    EXPECT_EQ(exchange(req(0x5E)), Frames{ans(0x5E, 255)});
}

// A second slave in a forked copy of this process: it was started with its
// own identity, takes every request the master sends and hands back what it
// sent. The child ends when the pipe to it closes.
class TwoSlaves : public Bus {
  public:
    bool startPeer(const Identity &peerId) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            childLoop(peerId, toChild[0], fromChild[1]);
        }
        close(toChild[0]);
        close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        return true;
    }
    ~TwoSlaves() override {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) (void)waitpid(pid_, nullptr, 0);
    }
    Frames send(const std::string &request) override {
        Frames own = exchange(request);
        const Frames peer = peerExchange(request);
        own.insert(own.end(), peer.begin(), peer.end());
        return own;
    }
    Frames peerExchange(const std::string &request) {
        char buf[64] = {};
        (void)std::snprintf(buf, sizeof buf, "%s", request.c_str());
        Frames out;
        if (write(to_, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) return {"peer gone"};
        for (;;) {
            if (!readAll(from_, buf, sizeof buf)) return {"peer gone"};
            if (buf[0] == '\0') return out;
            out.emplace_back(buf);
        }
    }

  private:
    static bool readAll(int fd, char *buf, size_t n) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = read(fd, buf + got, n - got);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    [[noreturn]] static void childLoop(const Identity &peerId, int in, int out) {
        for (UNSIGNED8 sub = 1; sub <= 4; sub++) {
            const uint32_t parts[] = {peerId.vendor, peerId.product, peerId.revision, peerId.serial};
            (void)coOdPutObj_u32(0x1018, sub, parts[sub - 1]);
        }
        char buf[64];
        while (readAll(in, buf, sizeof buf)) {
            for (const std::string &f : exchange(std::string(buf))) {
                char line[64] = {};
                (void)std::snprintf(line, sizeof line, "%s", f.c_str());
                if (write(out, line, sizeof line) != static_cast<ssize_t>(sizeof line)) _exit(1);
            }
            char end[64] = {};
            if (write(out, end, sizeof end) != static_cast<ssize_t>(sizeof end)) _exit(1);
        }
        _exit(0);
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

struct PairCase {
    const char *name;
    Identity a, b;
};
void PrintTo(const PairCase &c, std::ostream *os) { *os << c.name; }

const PairCase pairCases[] = {
    {"SerialsDifferInBit8", ID_A, ID_B},
    {"SerialsDifferInBit0", ID_A, {ID_A.vendor, ID_A.product, ID_A.revision, ID_A.serial ^ 1u}},
    {"SerialsDifferInBit31", ID_A, {ID_A.vendor, ID_A.product, ID_A.revision, ID_A.serial ^ 0x80000000u}},
    {"VendorsDiffer", ID_A, {0x00000001u, ID_A.product, ID_A.revision, ID_A.serial}},
    {"RevisionsDiffer", ID_A, {ID_A.vendor, ID_A.product, ID_A.revision + 1, ID_A.serial}},
};

class LssFastscanPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(LssFastscanPair, FindsEachSlaveOnceAndNumbersIt) {
    const PairCase &c = GetParam();
    identity = c.a;
    ASSERT_NO_FATAL_FAILURE(start(true));
    TwoSlaves bus;
    ASSERT_TRUE(bus.startPeer(c.b));

    const auto same = [](const Identity &x, const Identity &y) {
        return x.vendor == y.vendor && x.product == y.product && x.revision == y.revision && x.serial == y.serial;
    };
    std::vector<Identity> found;
    Frames bootUps;
    for (uint8_t nodeId = 1; nodeId <= 3; nodeId++) {
        Identity one{};
        int requests = 0;
        if (!fastscan(bus, &one, &requests)) break;
        found.push_back(one);
        EXPECT_TRUE(same(one, c.a) || same(one, c.b))
            << "found no slave's identity, serial 0x" << std::hex << one.serial;
        // only the found one is in the configuration state: one answer
        EXPECT_EQ(bus.send(req(0x11, nodeId)), Frames{ans(0x11, 0)});
        const Frames f = bus.send(TO_WAITING);
        bootUps.insert(bootUps.end(), f.begin(), f.end());
    }
    ASSERT_EQ(found.size(), 2u) << "the third scan must find nobody";
    EXPECT_FALSE(same(found[0], found[1]));
    EXPECT_EQ(bootUps, (Frames{"701#00", "702#00"}));
    // this process's slave got the node-ID of the scan that found it
    EXPECT_EQ(coNmtGetNodeId(), same(found[0], c.a) ? 1u : 2u);
}
INSTANTIATE_TEST_SUITE_P(Lss, LssFastscanPair, ::testing::ValuesIn(pairCases), case_names::ByName{});

}  // namespace
