// SPDX-License-Identifier: Apache-2.0
// NMT slave over the whole stack and the device's dictionary: commands as
// frames on the fake bus, the application's NMT callback, the green LED, the
// boot-up message and what the resets restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "co_drv.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_store.h"
#include "fake_driver.h"
#include "ico_nmt.h"
#include "stack_harness.h"

namespace {

// One call of the NMT callback. The equality operator lets EXPECT_EQ compare a whole sequence, so
// a missing, extra or swapped call fails.
struct NmtCall {
    BOOL_T execute;
    CO_NMT_STATE_T state;
    bool operator==(const NmtCall &o) const { return execute == o.execute && state == o.state; }
};
// Found by gtest when a comparison fails; the cast prints the state as a plain number.
std::ostream &operator<<(std::ostream &os, const NmtCall &c) {
    return os << "{" << c.execute << "," << static_cast<unsigned>(c.state) << "}";
}
using Calls = std::vector<NmtCall>;

// Grows with every call and is emptied by nobody but the tests, so a test that looks at one
// command clears it just before.
Calls nmtCalls;
// Returned only when the callback is asked (CO_FALSE); a told callback (CO_TRUE) answers RET_OK
// whatever stands here.
RET_T nmtAnswer = RET_OK;
CO_NMT_STATE_T stateSeenInExecute = CO_NMT_STATE_UNKNOWN;

// The call is recorded before the answer is chosen, so a refused question shows up in nmtCalls
// too. The state is read inside the told call, which shows whether the stack switches before or
// after telling.
RET_T nmtCb(BOOL_T execute, CO_NMT_STATE_T newState) {
    nmtCalls.push_back({execute, newState});
    if (execute == CO_TRUE) {
        stateSeenInExecute = coNmtGetState();
        return RET_OK;
    }
    return nmtAnswer;
}

// Registering greenCb already adds one entry, the current picture, so a test either expects that
// entry or clears the list first.
std::vector<bool> greenSwitches;
void greenCb(BOOL_T on) { greenSwitches.push_back(on == CO_TRUE); }

struct ErrCtrlCall {
    UNSIGNED8 node;
    CO_ERRCTRL_T what;
};
std::vector<ErrCtrlCall> errCtrlCalls;
void errCtrlCb(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T) { errCtrlCalls.push_back({nodeId, state}); }

// rfind with position 0 matches only at the start of the frame. The callers include the '#', so
// "1A0#" compares the complete identifier and not a data byte.
bool hasFrameWithId(const Frames &f, const std::string &idPrefix) {
    return std::any_of(f.begin(), f.end(), [&](const std::string &s) { return s.rfind(idPrefix, 0) == 0; });
}

// The device as it starts, with the NMT callback registered before the bus
// is enabled.
RET_T initWithNmtCallback() {
    // A failed init returns its own code and registers nothing. Since the registration follows the
    // init, the transitions made during the init do not reach nmtCalls.
    const RET_T ret = coCanOpenStackInit(nullptr);
    return ret != RET_OK ? ret : coEventRegister_NMT(nmtCb);
}

class NmtDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        Frames startFrames;
        // A fatal failure inside a helper leaves only the helper; the wrapper also ends SetUp, so
        // no test runs on a half-started stack.
        ASSERT_NO_FATAL_FAILURE(startStack(initWithNmtCallback, &startFrames));
        // The boot-up message: 0x700 + node 32 gives 0x720, with the single data byte 0.
        ASSERT_EQ(startFrames, Frames{"720#00"});
        ASSERT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    }
};

// Needs a process in which the stack has not been initialised yet; after an init the first two
// checks would see 32 and pre-operational.
TEST(NmtBeforeInit, NodeIdIs127AndStateResetNodeUntilFirstReset) {
    EXPECT_EQ(coNmtGetNodeId(), 127u);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_NODE);
    fakeDrvReset();
    ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    EXPECT_EQ(coNmtGetNodeId(), 32u);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
}

// A registration made earlier survives the init. Start-up enters at reset communication, not reset
// node, and both steps are told without being asked.
TEST(NmtBeforeInit, StartUpTransitionsReachCallbackRegisteredBeforeInit) {
    ASSERT_EQ(coEventRegister_NMT(nmtCb), RET_OK);
    fakeDrvReset();
    ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    EXPECT_EQ(nmtCalls, (Calls{{CO_TRUE, CO_NMT_STATE_RESET_COMM}, {CO_TRUE, CO_NMT_STATE_PREOP}}));
}

// The frames before the last one only bring the node into the starting state; their callback calls
// are not compared.
struct CmdCase {
    const char *name;
    Frames frames;  // commands in order
    Calls calls;    // callback calls of the last command
    CO_NMT_STATE_T finalState;
};
std::ostream &operator<<(std::ostream &os, const CmdCase &c) { return os << c.name; }

class NmtCommands : public NmtDevice, public ::testing::WithParamInterface<CmdCase> {};

TEST_P(NmtCommands, CallbackSequenceAndState) {
    const Frames &f = GetParam().frames;
    // Writing i + 1 < size avoids an unsigned wrap for an empty list, but f.back() below still
    // needs at least one frame per case.
    for (size_t i = 0; i + 1 < f.size(); i++) exchange(Frames{f[i]});
    // Forgets the calls of the preparing commands. For StartFromStopped the stop is dropped here,
    // and only the question and the execute call of the start remain.
    nmtCalls.clear();
    exchange(Frames{f.back()});
    EXPECT_EQ(nmtCalls, GetParam().calls);
    EXPECT_EQ(coNmtGetState(), GetParam().finalState);
}

// Data is the command byte, then the node: 0x20 is this node (32), 0x00 all nodes, 0x21 another
// one. Commands are 01 start, 02 stop, 80 pre-operational, 81 reset node, 82 reset communication.
// Only a start is asked about first; the rest are told directly. A command for the state the node
// is already in causes no call, and both resets end in pre-operational.
const CmdCase cmdCases[] = {
    {"StartThisNode",
     {"000#0120"},
     {{CO_FALSE, CO_NMT_STATE_OPERATIONAL}, {CO_TRUE, CO_NMT_STATE_OPERATIONAL}},
     CO_NMT_STATE_OPERATIONAL},
    {"StartAllNodes",
     {"000#0100"},
     {{CO_FALSE, CO_NMT_STATE_OPERATIONAL}, {CO_TRUE, CO_NMT_STATE_OPERATIONAL}},
     CO_NMT_STATE_OPERATIONAL},
    {"StartFromStopped",
     {"000#0220", "000#0120"},
     {{CO_FALSE, CO_NMT_STATE_OPERATIONAL}, {CO_TRUE, CO_NMT_STATE_OPERATIONAL}},
     CO_NMT_STATE_OPERATIONAL},
    {"StartWhileOperationalDoesNothing", {"000#0120", "000#0100"}, {}, CO_NMT_STATE_OPERATIONAL},
    {"StartForOtherNodeIgnored", {"000#0121"}, {}, CO_NMT_STATE_PREOP},
    {"ThreeByteCommandIgnored", {"000#012000"}, {}, CO_NMT_STATE_PREOP},
    {"OneByteCommandIgnored", {"000#01"}, {}, CO_NMT_STATE_PREOP},
    {"UnknownSpecifierIgnored", {"000#0320"}, {}, CO_NMT_STATE_PREOP},
    {"Stop", {"000#0220"}, {{CO_TRUE, CO_NMT_STATE_STOPPED}}, CO_NMT_STATE_STOPPED},
    {"StopFromOperational", {"000#0120", "000#0200"}, {{CO_TRUE, CO_NMT_STATE_STOPPED}}, CO_NMT_STATE_STOPPED},
    {"EnterPreOperationalFromOperational",
     {"000#0120", "000#8020"},
     {{CO_TRUE, CO_NMT_STATE_PREOP}},
     CO_NMT_STATE_PREOP},
    {"EnterPreOperationalFromStopped", {"000#0220", "000#8000"}, {{CO_TRUE, CO_NMT_STATE_PREOP}}, CO_NMT_STATE_PREOP},
    {"EnterPreOperationalWhilePreOperational", {"000#8020"}, {}, CO_NMT_STATE_PREOP},
    {"ResetNode",
     {"000#0120", "000#8120"},
     {{CO_TRUE, CO_NMT_STATE_RESET_NODE}, {CO_TRUE, CO_NMT_STATE_RESET_COMM}, {CO_TRUE, CO_NMT_STATE_PREOP}},
     CO_NMT_STATE_PREOP},
    {"ResetCommunication",
     {"000#0120", "000#8200"},
     {{CO_TRUE, CO_NMT_STATE_RESET_COMM}, {CO_TRUE, CO_NMT_STATE_PREOP}},
     CO_NMT_STATE_PREOP},
    {"ResetCommunicationFromPreOperational",
     {"000#8220"},
     {{CO_TRUE, CO_NMT_STATE_RESET_COMM}, {CO_TRUE, CO_NMT_STATE_PREOP}},
     CO_NMT_STATE_PREOP},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Device, NmtCommands, ::testing::ValuesIn(cmdCases),
                         [](const ::testing::TestParamInfo<CmdCase> &p) { return std::string(p.param.name); });

TEST_F(NmtDevice, ExecuteCallSeesTheNewState) {
    exchange("000#0120");
    EXPECT_EQ(stateSeenInExecute, CO_NMT_STATE_OPERATIONAL);
}

TEST_F(NmtDevice, StartSendsTransmitPdoStopDoesNot) {
    // 0x180 + 32 gives 0x1A0, the identifier of the first transmit PDO.
    EXPECT_TRUE(hasFrameWithId(exchange("000#0120"), "1A0#"));
    EXPECT_FALSE(hasFrameWithId(exchange("000#0220"), "1A0#"));
}

TEST_F(NmtDevice, VetoKeepsPreOperationalWithoutExecuteCallOrPdo) {
    ASSERT_EQ(coEventRegister_LED_GREEN(greenCb), RET_OK);
    // Lets the pre-operational blinking get going first, so that the check below sees whether the
    // refused start disturbs it.
    runMs(1000);
    nmtAnswer = RET_ERROR_PRESENT_DEVICE_STATE;
    nmtCalls.clear();
    greenSwitches.clear();

    const Frames out = exchange("000#0120");
    EXPECT_EQ(nmtCalls, (Calls{{CO_FALSE, CO_NMT_STATE_OPERATIONAL}}));
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_EQ(out, Frames{});  // no PDO, no message about the refusal

    // the green LED keeps blinking: on and off alternate every 200 ms
    runMs(2000);
    // 2000 ms hold ten periods of 200 ms; asking for eight leaves room for the phase in which the
    // window begins. The minimum also keeps the loop from passing on an empty list.
    ASSERT_GE(greenSwitches.size(), 8u);
    for (size_t i = 1; i < greenSwitches.size(); i++) EXPECT_NE(greenSwitches[i], greenSwitches[i - 1]);
}

TEST_F(NmtDevice, StopIsNeverRefused) {
    // The same answer that vetoes a start has no effect here, because a stop reaches the callback
    // only with CO_TRUE.
    nmtAnswer = RET_ERROR_PRESENT_DEVICE_STATE;
    exchange("000#0220");
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_STOPPED);
}

TEST_F(NmtDevice, OperationalLightsGreenSteadily) {
    ASSERT_EQ(coEventRegister_LED_GREEN(greenCb), RET_OK);  // reports dark at once
    exchange("000#0120");
    runMs(3000);
    // The first entry comes from the registration, the second from the start. Any blinking within
    // the 3000 ms would add more.
    EXPECT_EQ(greenSwitches, (std::vector<bool>{false, true}));
}

TEST_F(NmtDevice, StoppedShowsSingleFlash) {
    ASSERT_EQ(coEventRegister_LED_GREEN(greenCb), RET_OK);
    exchange("000#0220");
    // Skips the change from blinking to the flash pattern; a single flash repeats every six
    // periods of 200 ms, so the window below covers two full cycles.
    runMs(400);
    greenSwitches.clear();
    runMs(2400);  // twelve periods: two flashes of one period each
    EXPECT_EQ(std::count(greenSwitches.begin(), greenSwitches.end(), true), 2);
}

TEST_F(NmtDevice, ResetNodeSendsBootUpAndRestoresApplicationObjects) {
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x33), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x2002, 0, 4711), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 99), RET_OK);
    EXPECT_EQ(exchange("000#8120"), Frames{"720#00"});
    // Each variable starts with a value other than the expected one, so a read that stores nothing
    // cannot pass.
    UNSIGNED8 u8 = 0xFF;
    UNSIGNED32 u32 = 1;
    UNSIGNED16 u16 = 0;
    ASSERT_EQ(coOdGetObj_u8(0x6200, 1, &u8), RET_OK);
    EXPECT_EQ(u8, 0u);
    ASSERT_EQ(coOdGetObj_u32(0x2002, 0, &u32), RET_OK);
    EXPECT_EQ(u32, 0u);
    ASSERT_EQ(coOdGetObj_u16(0x3000, 1, &u16), RET_OK);
    EXPECT_EQ(u16, 99u);  // no default: keeps its value
}

TEST_F(NmtDevice, ResetCommunicationKeepsApplicationObjectsRestoresCommunication) {
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x33), RET_OK);
    // a heartbeat time written over SDO returns to its default 0
    const Frames hbSet = exchange("620#2B171000E8030000");
    // The request wrote 0x03E8, that is 1000 ms, to 0x1017. The answer is searched for rather than
    // compared with the whole list, so other frames sent meanwhile, such as a heartbeat, do no
    // harm.
    ASSERT_NE(std::find(hbSet.begin(), hbSet.end(), "5A0#6017100000000000"), hbSet.end());
    EXPECT_EQ(exchange("000#8220"), Frames{"720#00"});
    UNSIGNED8 u8 = 0;
    UNSIGNED16 hb = 1;
    ASSERT_EQ(coOdGetObj_u8(0x6200, 1, &u8), RET_OK);
    EXPECT_EQ(u8, 0x33u);
    ASSERT_EQ(coOdGetObj_u16(0x1017, 0, &hb), RET_OK);
    EXPECT_EQ(hb, 0u);
    // Boot-up and heartbeat share the identifier 0x720, so the boot-up must be removed before
    // looking for heartbeats. At the old 1000 ms setting, the 2000 ms window would show some.
    fakeDrvClearSent();
    runMs(2000);
    EXPECT_FALSE(hasFrameWithId(fakeDrvSentCandump(), "720#"));  // no heartbeat
}

TEST_F(NmtDevice, ResetNodeEmptiesTheTransmitQueue) {
    // Frames that the driver could not send yet are dropped by reset
    // application; the boot-up of the reset goes out alone.
    ASSERT_EQ(codrvCanDisable(), RET_OK);
    // Reads 0x1000 while the driver is disabled. If the reset left this answer in the queue, it
    // would appear as a 5A0 frame in the final comparison.
    exchange("620#4000100000000000");  // answer stays queued
    fakeDrvInject("000#8120");
    runPasses(4);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    // Cleared after enabling, so the comparison covers just what the next four passes send.
    fakeDrvClearSent();
    runPasses(4);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{"720#00"});
}

TEST_F(NmtDevice, LocalRequestsBehaveLikeCommands) {
    nmtCalls.clear();
    // The callbacks and the new state are checked without a pass in between: a local request takes
    // effect before it returns.
    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_OPERATIONAL), RET_OK);
    EXPECT_EQ(nmtCalls, (Calls{{CO_FALSE, CO_NMT_STATE_OPERATIONAL}, {CO_TRUE, CO_NMT_STATE_OPERATIONAL}}));
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);

    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_STOPPED), RET_OK);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_STOPPED);
    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_PREOP), RET_OK);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);

    nmtAnswer = RET_ERROR_PRESENT_DEVICE_STATE;  // the veto applies; the result stays RET_OK
    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_OPERATIONAL), RET_OK);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);

    nmtCalls.clear();
    fakeDrvClearSent();
    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_RESET_COMM), RET_OK);
    EXPECT_EQ(nmtCalls, (Calls{{CO_TRUE, CO_NMT_STATE_RESET_COMM}, {CO_TRUE, CO_NMT_STATE_PREOP}}));
    // Unlike the state change, the boot-up message needs passes of the communication task to get
    // out.
    runPasses(3);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{"720#00"});

    nmtCalls.clear();
    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_RESET_NODE), RET_OK);
    EXPECT_EQ(
        nmtCalls,
        (Calls{{CO_TRUE, CO_NMT_STATE_RESET_NODE}, {CO_TRUE, CO_NMT_STATE_RESET_COMM}, {CO_TRUE, CO_NMT_STATE_PREOP}}));
}

// Covers the named unknown state and a number that matches no command. Both are rejected before
// the callback is asked, and the state stays.
TEST_F(NmtDevice, LocalRequestWithoutCommandIsRefused) {
    nmtCalls.clear();
    EXPECT_EQ(coNmtLocalStateReq(CO_NMT_STATE_UNKNOWN), RET_INVALID_PARAMETER);
    EXPECT_EQ(coNmtLocalStateReq(static_cast<CO_NMT_STATE_T>(0x33)), RET_INVALID_PARAMETER);
    EXPECT_TRUE(nmtCalls.empty());
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
}

TEST_F(NmtDevice, BootUpOfOtherNodeReachesErrorControl) {
    ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlCb), RET_OK);
    exchange("705#00");
    // Fatal on purpose: the lines below index the first element, which must exist.
    ASSERT_EQ(errCtrlCalls.size(), 1u);
    // 0x705 is 0x700 + node 5.
    EXPECT_EQ(errCtrlCalls[0].node, 5u);
    EXPECT_EQ(errCtrlCalls[0].what, CO_ERRCTRL_BOOTUP);
    // not one data byte: not an error-control frame
    exchange("705#0000");
    exchange("705#");
    // Still one: the two-byte and the empty frame added nothing.
    EXPECT_EQ(errCtrlCalls.size(), 1u);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
}

TEST_F(NmtDevice, NmtCobIsReceiveOnIdentifierZero) {
    EXPECT_EQ(icoCobGet(icoGetNmtCob()), 0u);  // valid, identifier 0
}

}  // namespace
