// SPDX-License-Identifier: Apache-2.0
// Communication task: dispatch of received messages, pending-work flags,
// CAN and queue state events with their indications and red LED conditions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "co_commtask.h"
#include "co_led.h"
#include "fake_driver.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"
#include "ico_service.h"
#include "runtime_fakes.h"

namespace {

// Each test starts with a reset driver and an empty call log. Handlers and indications write to
// that log, so a test can check order as well as number of calls.
class CommTaskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeDrvReset();
        resetFakes();
    }

    // Puts one frame into the receive ring the way the driver does, without
    // setting the message flag.
    static void putInRing(UNSIGNED32 id, bool rtr = false, UNSIGNED8 b0 = 0) {
        // Filling takes two steps: get the free slot, then commit it. The reader doesn't see the
        // message before the commit, so all fields must be written in between.
        CO_CAN_MSG_T *slot = coQueueGetReceiveBuffer();
        // ASSERT_NE leaves only this helper, and it compiles here because the helper returns void.
        // A caller that goes on finds the frame missing in its own checks.
        ASSERT_NE(nullptr, slot);
        *slot = CO_CAN_MSG_T{};
        slot->canCob.canId = id;
        slot->canCob.rtr = coBool(rtr);
        // A remote frame carries no data, so its length is 0. Other frames get one byte, which the
        // tests use to tell them apart.
        slot->len = rtr ? 0 : 1;
        slot->data[0] = b0;
        coQueueReceiveBufferIsFilled();
    }
};

// ------------------------------------------------------------------ dispatch

struct DispatchCase {
    // Service and type the COB is created with. The service decides which handler is called.
    CO_SERVICE_T service;
    CO_COB_TYPE_T type;
    // rtr is the setting of the COB and rtrFrame the kind of frame received. A transmit COB needs
    // both to be reached.
    CO_COB_RTR_T rtr;
    bool rtrFrame;
    const char *handler;  // nullptr: consumed without handler
};

void PrintTo(const DispatchCase &c, std::ostream *os) {
    *os << "service " << c.service << " -> " << (c.handler ? c.handler : "consumed");
}

// Joins the fixture with the parameter interface, so these tests get the reset in SetUp and
// putInRing along with their case.
class CommTaskDispatch : public CommTaskTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(CommTaskDispatch, MessageReachesTheHandlerOfItsService) {
    const DispatchCase k = GetParam();
    // The service number 4 must arrive as rec.spec. It is neither 0 nor 0xFFFF, so a default value
    // can't be mistaken for it.
    const COB_REFERENZ_T ref = icoCobCreate(k.type, k.service, 4);
    // 0x333 lies outside 0x701-0x77F. Frames in that range reach the error control without a COB,
    // which would hide whether the errctrl case was matched by its COB.
    ASSERT_EQ(RET_OK, icoCobSet(ref, 0x333, k.rtr, 1));
    putInRing(0x333, k.rtrFrame, 0x5C);
    // putInRing leaves the flag alone, and without it the pass wouldn't look into the ring.
    coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    coCommTask();
    if (k.handler == nullptr) {
        EXPECT_TRUE(handlerCalls().empty());
    } else {
        ASSERT_EQ(1u, handlerCalls().size());
        EXPECT_EQ(k.handler, handlerCalls()[0].handler);
        EXPECT_EQ(k.service, handlerCalls()[0].rec.service);
        EXPECT_EQ(4u, handlerCalls()[0].rec.spec);
        EXPECT_EQ(0x333u, handlerCalls()[0].rec.msg.canCob.canId);
    }
    // A service without handler must still have its message removed, or it would block the ring
    // for the messages behind it.
    CO_REC_DATA_T rec{};
    EXPECT_EQ(CO_FALSE, icoQueueGetReceiveMessage(&rec)) << "taken from the ring";
}

// The two transmit services are reached by remote frames, because a transmit COB matches nothing
// else. The four cases with nullptr have a matching COB but no handler for their service.
INSTANTIATE_TEST_SUITE_P(
    Services, CommTaskDispatch,
    ::testing::Values(DispatchCase{CO_SERVICE_SDO_SERVER, CO_COB_TYPE_RECEIVE, CO_COB_RTR_NONE, false, "sdo"},
                      DispatchCase{CO_SERVICE_NMT, CO_COB_TYPE_RECEIVE, CO_COB_RTR_NONE, false, "nmt"},
                      DispatchCase{CO_SERVICE_ERRCTRL, CO_COB_TYPE_TRANSMIT, CO_COB_RTR, true, "errctrl"},
                      DispatchCase{CO_SERVICE_PDO_TRANSMIT, CO_COB_TYPE_TRANSMIT, CO_COB_RTR, true, "pdortr"},
                      DispatchCase{CO_SERVICE_PDO_RECEIVE, CO_COB_TYPE_RECEIVE, CO_COB_RTR_NONE, false, "pdorec"},
                      DispatchCase{CO_SERVICE_SDO_CLIENT, CO_COB_TYPE_RECEIVE, CO_COB_RTR_NONE, false, nullptr},
                      DispatchCase{CO_SERVICE_EMCY_RECEIVE, CO_COB_TYPE_RECEIVE, CO_COB_RTR_NONE, false, nullptr},
                      DispatchCase{CO_SERVICE_SYNC_RECEIVE, CO_COB_TYPE_RECEIVE, CO_COB_RTR_NONE, false, nullptr},
                      DispatchCase{CO_SERVICE_CAN_DEBUG, CO_COB_TYPE_RECEIVE, CO_COB_RTR_NONE, false, nullptr}));

// The dispatch knows the services only from the list it was handed: a
// service the device does not list is not reached, and nothing else is
// called on bus-off.
TEST_F(CommTaskTest, OnlyTheListedServicesAreReached) {
    // The descriptor names one handler, no second callback and one service. With the services the
    // other tests use, bus-off logs "errbeh". Here that entry must be missing.
    static const CO_SERVICE_DESC_T onlyNmt = {
        {[](const CO_REC_DATA_T *) { callLog().push_back("own nmt"); }}, nullptr, {CO_SERVICE_NMT}};
    static const CO_SERVICE_DESC_T *const list[] = {&onlyNmt};
    registerServices(list, 1u);
    // This COB is enabled and matches its frame, so only the missing service keeps the frame from
    // a handler.
    const COB_REFERENZ_T sdoRef = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_SDO_SERVER, 0);
    ASSERT_EQ(RET_OK, icoCobSet(sdoRef, 0x620, CO_COB_RTR_NONE, 1));
    const COB_REFERENZ_T nmtRef = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_NMT, 0);
    ASSERT_EQ(RET_OK, icoCobSet(nmtRef, 0x000, CO_COB_RTR_NONE, 1));
    putInRing(0x620);
    putInRing(0x000);
    coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    // A pass handles one message. The first takes the SDO frame and drops it, the second hands the
    // NMT frame to the listed handler.
    coCommTask();
    coCommTask();
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_TRUE(handlerCalls().empty());
    // No "can" entries appear because no CAN state indication is registered. The LED calls are
    // made regardless.
    EXPECT_EQ((std::vector<std::string>{"own nmt", "led 6 0", "led 2 0", "led 6 1"}), callLog());
}

// One message per pass keeps a burst of frames from holding up the caller. The price is that the
// flag must stay set until a pass finds the ring empty.
TEST_F(CommTaskTest, ThreeMessagesTakeThreePassesAndTheFlagClearsInTheFourth) {
    const COB_REFERENZ_T ref = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
    ASSERT_EQ(RET_OK, icoCobSet(ref, 0x220, CO_COB_RTR_NONE, 3));
    // The first data byte numbers the frames 1 to 3, so the loop below can check that they are
    // handled in the order of arrival.
    for (UNSIGNED8 i = 1; i <= 3; i++) putInRing(0x220, false, i);
    coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    for (size_t pass = 1; pass <= 3; pass++) {
        coCommTask();
        ASSERT_EQ(pass, handlerCalls().size());
        EXPECT_EQ(pass, handlerCalls().back().rec.msg.data[0]);
    }
    // the flag is still set after the third: a frame put in without a new
    // flag is handled in the fourth pass
    putInRing(0x220, false, 4);
    coCommTask();
    EXPECT_EQ(4u, handlerCalls().size());
    // this pass finds the ring empty and clears the flag
    coCommTask();
    // Frame 5 is put in after the flag was cleared. It waits in the ring until the flag is set
    // again and isn't lost.
    putInRing(0x220, false, 5);
    coCommTask();
    EXPECT_EQ(4u, handlerCalls().size()) << "flag cleared: the ring is not looked at";
    coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    coCommTask();
    EXPECT_EQ(5u, handlerCalls().size());
}

TEST_F(CommTaskTest, UnknownWorkEventIsIgnored) {
    const COB_REFERENZ_T ref = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
    ASSERT_EQ(RET_OK, icoCobSet(ref, 0x220, CO_COB_RTR_NONE, 3));
    putInRing(0x220);
    // A frame is waiting in the ring, so if the unknown value 7 set the message flag by mistake,
    // the handler would be called.
    coCommTaskSet(static_cast<CO_COMMTASK_EVENT_T>(7));
    coCommTask();
    EXPECT_TRUE(handlerCalls().empty());
}

// A pass handles pending work first and polls the driver at its end, so an injected frame reaches
// its handler one pass later. The test sets no message flag: storing a polled frame has to do
// that.
TEST_F(CommTaskTest, PollReadsFramesFromTheDriver) {
    const COB_REFERENZ_T ref = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_SDO_SERVER, 0);
    ASSERT_EQ(RET_OK, icoCobSet(ref, 0x620, CO_COB_RTR_NONE, 8));
    fakeDrvInject("620#4000100000000000");
    coCommTask();
    EXPECT_TRUE(handlerCalls().empty()) << "read in the poll at the end of the pass";
    coCommTask();
    ASSERT_EQ(1u, handlerCalls().size());
    EXPECT_EQ("sdo", handlerCalls()[0].handler);
    EXPECT_EQ(0x40u, handlerCalls()[0].rec.msg.data[0]);
    EXPECT_EQ(8u, handlerCalls()[0].rec.msg.len);
}

// ---------------------------------------------------------------- CAN state

struct StateCase {
    // Used as the last part of the test name, so it may hold only letters, digits and underscores.
    const char *name;
    std::vector<CO_COMM_STATE_EVENT_T> events;
    // The complete log expected after all events, in order. An empty list means that the events
    // must cause no call at all.
    std::vector<std::string> log;
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class CommTaskCanState : public CommTaskTest, public ::testing::WithParamInterface<StateCase> {};

// Events are compared with the stored CAN state, and an event that doesn't change it is dropped.
// The whole log is compared, so an indication or LED call too many fails just like a missing one.
TEST_P(CommTaskCanState, IndicationsAndRedLedOncePerChange) {
    ASSERT_EQ(RET_OK, coEventRegister_CAN_STATE(logCanState));
    ASSERT_EQ(RET_OK, coEventRegister_COMM_EVENT(logCommEvent));
    for (CO_COMM_STATE_EVENT_T e : GetParam().events) coCommStateEvent(e);
    EXPECT_EQ(GetParam().log, callLog());
}

// Bus-on clears both red LED conditions, whichever was set: 6 is switched on by bus-off and 2 by
// error passive.
const std::vector<std::string> busOn = {"can 1", "led 6 0", "led 2 0"};
// The error behaviour runs before the application is told of the state, and the LED follows last.
const std::vector<std::string> busOff = {"errbeh", "can 0", "led 6 1"};
const std::vector<std::string> passive = {"can 2", "led 2 1"};

// Joins the expected blocks into one list, so each case reads as the sequence of states it passes
// through.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The state at start already counts as bus-off, so a first bus-off logs nothing. ACTIVE is treated
// as bus-on and BUS_OFF_RECOVERY as bus-off: after passive, ACTIVE logs the bus-on block and the
// BUS_ON behind it is no change. Unknown values such as 42 are ignored.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CommTaskCanState,
    ::testing::Values(
        StateCase{"bus_on", {CO_COMM_STATE_EVENT_BUS_ON}, busOn},
        StateCase{"bus_on_twice", {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_ON}, busOn},
        StateCase{"bus_off_at_start", {CO_COMM_STATE_EVENT_BUS_OFF}, {}},
        StateCase{"bus_off", {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_OFF}, cat({busOn, busOff})},
        StateCase{"bus_off_twice",
                  {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_OFF, CO_COMM_STATE_EVENT_BUS_OFF},
                  cat({busOn, busOff})},
        StateCase{"off_passive_on",
                  {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_OFF, CO_COMM_STATE_EVENT_PASSIVE,
                   CO_COMM_STATE_EVENT_BUS_ON},
                  cat({busOn, busOff, passive, busOn})},
        // A controller restart (reported as bus-on) re-arms the error behaviour.
        StateCase{"off_restart_off",
                  {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_OFF, CO_COMM_STATE_EVENT_BUS_ON,
                   CO_COMM_STATE_EVENT_BUS_OFF},
                  cat({busOn, busOff, busOn, busOff})},
        StateCase{"passive_twice",
                  {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_PASSIVE, CO_COMM_STATE_EVENT_PASSIVE},
                  cat({busOn, passive})},
        StateCase{"active_is_bus_on",
                  {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_PASSIVE, CO_COMM_STATE_EVENT_ACTIVE,
                   CO_COMM_STATE_EVENT_BUS_ON},
                  cat({busOn, passive, busOn})},
        StateCase{"recovery_is_bus_off",
                  {CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY},
                  cat({busOn, busOff})},
        StateCase{"none_ignored", {CO_COMM_STATE_EVENT_NONE, static_cast<CO_COMM_STATE_EVENT_T>(42)}, {}}),
    [](const ::testing::TestParamInfo<StateCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------- queue events

class CommTaskQueueState : public CommTaskTest, public ::testing::WithParamInterface<StateCase> {};

// The receive and the transmit queue each have a stored state, and the application hears of an
// event when it changes the state of its queue. The number behind "comm" is the event passed on.
TEST_P(CommTaskQueueState, PassedOnOnlyOnAChangeOfTheQueueState) {
    ASSERT_EQ(RET_OK, coEventRegister_CAN_STATE(logCanState));
    ASSERT_EQ(RET_OK, coEventRegister_COMM_EVENT(logCommEvent));
    for (CO_COMM_STATE_EVENT_T e : GetParam().events) coCommStateEvent(e);
    EXPECT_EQ(GetParam().log, callLog());
}

// The start states differ: the receive queue counts as empty, so its first empty event is dropped,
// while the first empty event of the transmit queue is reported. In queues_are_separate the second
// receive overflow is dropped although a transmit event came in between, since that didn't touch
// the receive state.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CommTaskQueueState,
    ::testing::Values(StateCase{"rec_overflow_twice",
                                {CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW, CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW},
                                {"comm 8"}},
                      StateCase{"rec_overflow_empty_overflow",
                                {CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW, CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY,
                                 CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW},
                                {"comm 8", "comm 9", "comm 8"}},
                      StateCase{"first_rec_empty_not_indicated", {CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY}, {}},
                      StateCase{"first_tr_empty_indicated",
                                {CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY, CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY},
                                {"comm 12"}},
                      StateCase{"tr_full_overflow_empty",
                                {CO_COMM_STATE_EVENT_TR_QUEUE_FULL, CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW,
                                 CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW, CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY},
                                {"comm 10", "comm 11", "comm 12"}},
                      StateCase{"queues_are_separate",
                                {CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW, CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW,
                                 CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW},
                                {"comm 8", "comm 11"}},
                      StateCase{"overrun_is_a_receive_state",
                                {CO_COMM_STATE_EVENT_CAN_OVERRUN, CO_COMM_STATE_EVENT_REC_QUEUE_FULL,
                                 CO_COMM_STATE_EVENT_REC_QUEUE_FULL},
                                {"comm 6", "comm 7"}},
                      StateCase{"bus_events_not_passed_to_comm",
                                {CO_COMM_STATE_EVENT_PASSIVE, CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY},
                                {"can 2", "led 2 1", "comm 12"}}),
    [](const ::testing::TestParamInfo<StateCase> &i) { return std::string(i.param.name); });

TEST_F(CommTaskTest, ErrorFramesFromTheDriverChangeTheCanState) {
    ASSERT_EQ(RET_OK, coEventRegister_CAN_STATE(logCanState));
    // Enabling the driver reports bus-on, which is the first block of the expected log. Without
    // it, the bus-off that follows would be no change and log nothing.
    ASSERT_EQ(RET_OK, codrvCanEnable());
    // The log shows how the driver reports the two injected errors: 0x40 ends in bus-off and 0x20
    // in error passive. The second one takes effect within the pass that follows it.
    fakeDrvInjectError(0x40);
    coCommTask();
    fakeDrvInjectError(0x20);
    coCommTask();
    EXPECT_EQ(cat({busOn, busOff, passive}), callLog());
}

// ------------------------------------------------------------ no registrations

TEST_F(CommTaskTest, WithoutRegistrationsEventsStillDriveLedAndErrorBehaviour) {
    // Compared with the sequences above, only the "can" entries are missing. LED and error
    // behaviour must not depend on an application having registered.
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_EQ((std::vector<std::string>{"led 6 0", "led 2 0", "errbeh", "led 6 1"}), callLog());
}

}  // namespace
