// SPDX-License-Identifier: Apache-2.0
// Receive ring and transmit queue, through the fake driver and the
// communication task, with the COBs of the device's services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "candump.h"
#include "co_commtask.h"
#include "co_timer.h"
#include "fake_driver.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"
#include "runtime_fakes.h"

namespace {

// A reference that no COB in these tests has, used to request a transmission for an unknown COB.
constexpr COB_REFERENZ_T kNoCob = 0xFFFFu;

// The references of the COBs made in SetUp. They are plain members of one struct so that a test
// case can name one of them by a member pointer.
struct Cobs {
    COB_REFERENZ_T sdoRx, sdoTx, nmt, hb, emcy, tpdo, rpdo;
};

// The tests set up one COB for each service the queue treats in its own way and then act as
// application, as driver or as communication task.
class QueueTest : public ::testing::Test {
  protected:
    Cobs c{};

    void SetUp() override {
        fakeDrvReset();
        resetFakes();
        // The tick lasts 5000 us. The tick numbers expected by the inhibit tests are worked out
        // from this value.
        coTimerInit(5000);
        // Seven COBs are created here, and 7 is later used as a reference that doesn't exist. An
        // eighth COB would break that test.
        c.sdoRx = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_SDO_SERVER, 0);
        c.sdoTx = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_SDO_SERVER, 0);
        c.nmt = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_NMT, 0);
        c.hb = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_ERRCTRL, 0);
        c.emcy = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_EMCY_TRANSMIT, 0);
        c.tpdo = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT, 0);
        c.rpdo = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
        // The last argument fixes the frame length. A transmit PDO has 4 bytes, so a message with
        // first byte 1 is seen as 1A0#01000000.
        ASSERT_EQ(RET_OK, icoCobSet(c.sdoRx, 0x620, CO_COB_RTR_NONE, 8));
        ASSERT_EQ(RET_OK, icoCobSet(c.sdoTx, 0x5A0, CO_COB_RTR_NONE, 8));
        ASSERT_EQ(RET_OK, icoCobSet(c.nmt, 0x000, CO_COB_RTR_NONE, 2));
        ASSERT_EQ(RET_OK, icoCobSet(c.hb, 0x720, CO_COB_RTR_NONE, 1));
        ASSERT_EQ(RET_OK, icoCobSet(c.emcy, 0x0A0, CO_COB_RTR_NONE, 8));
        ASSERT_EQ(RET_OK, icoCobSet(c.tpdo, 0x1A0, CO_COB_RTR_NONE, 4));
        ASSERT_EQ(RET_OK, icoCobSet(c.rpdo, 0x220, CO_COB_RTR_NONE, 3));
        // Registered after resetFakes. Queue reports show up in the log as "comm" with the number
        // of the event.
        ASSERT_EQ(RET_OK, coEventRegister_COMM_EVENT(logCommEvent));
    }

    static CO_TRANS_DATA_T data(UNSIGNED8 b0, UNSIGNED8 b1 = 0) {
        CO_TRANS_DATA_T d{};
        d.data[0] = b0;
        d.data[1] = b1;
        return d;
    }

    // The data are a local variable, while the message may wait for many passes. The tests rely on
    // icoTransmitMessage taking over the bytes before it returns.
    RET_T send(COB_REFERENZ_T ref, UNSIGNED8 b0, UNSIGNED8 flags = 0) {
        const CO_TRANS_DATA_T d = data(b0);
        return icoTransmitMessage(ref, &d, flags);
    }

    // Enabling reports bus-on, which writes to the log. The reset afterwards removes those
    // entries, so tests that compare the whole log start from an empty one. The registered comm
    // indication stays in place.
    static void enable() {
        ASSERT_EQ(RET_OK, codrvCanEnable());
        resetFakes();
    }

    // Each pass releases written messages, handles at most one received message and polls the
    // driver, so tests choose n large enough for the queue to settle.
    static void passes(unsigned n) {
        for (unsigned i = 0; i < n; i++) coCommTask();
    }

    // Shows each handled message as the handler name and the frame in candump form, in the order
    // of the calls.
    static std::vector<std::string> handled() {
        std::vector<std::string> out;
        for (const auto &h : handlerCalls()) out.push_back(h.handler + " " + formatCandump(toFrame(h.rec.msg)));
        return out;
    }

    // All 8 bytes are copied, whatever the length. The flags for remote and extended frames aren't
    // carried over, so they don't show in the text made from the result.
    static FakeFrame toFrame(const CO_CAN_MSG_T &m) {
        FakeFrame f{};
        f.id = m.canCob.canId;
        f.len = m.len;
        std::memcpy(f.data, m.data, 8);
        return f;
    }
};

// ------------------------------------------------------------------- receive

// A full ring is no loss: the frames wait in the socket and are read once the
// reader has made room, so no overflow is reported.
TEST_F(QueueTest, FramesWaitingInTheSocketWhileTheRingIsFullAreNoOverflow) {
    // Five frames against a ring of four. The data run from 010000 to 050000, so a lost or swapped
    // frame is visible.
    for (int i = 1; i <= 5; i++) fakeDrvInject("220#0" + std::to_string(i) + "0000");
    coCommTask();  // the poll stores four
    EXPECT_EQ(1u, fakeDrvPending()) << "the fifth frame waits in the socket";
    // Each pass takes one message, and the poll can then fetch the frame that waited. Eight passes
    // leave some to spare for five frames.
    passes(8);
    EXPECT_EQ((std::vector<std::string>{"pdorec 220#010000", "pdorec 220#020000", "pdorec 220#030000",
                                        "pdorec 220#040000", "pdorec 220#050000"}),
              handled());
    EXPECT_TRUE(logWith("comm 8").empty());
    EXPECT_EQ(0u, fakeDrvPending());
}

TEST_F(QueueTest, AFullRingAtPollTimeIsNoOverflow) {
    for (int i = 1; i <= 4; i++) fakeDrvInject("220#0" + std::to_string(i) + "0000");
    coCommTask();
    EXPECT_TRUE(logWith("comm").empty());
    // The poll of this pass finds the ring full while nothing waits.
    coCommTask();
    // The log holds the one handled message and nothing else, so the poll must not report an
    // overflow for a full ring as such.
    EXPECT_EQ((std::vector<std::string>{"pdorec"}), callLog());
    passes(5);
    EXPECT_EQ(4u, handlerCalls().size()) << "no frame was lost";
    EXPECT_TRUE(logWith("comm 8").empty());
}

// Asking for a slot while the ring is full marks nothing; only a frame that
// really finds no room is reported.
TEST_F(QueueTest, AskingForASlotOfAFullRingReportsNothingLater) {
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(nullptr, coQueueGetReceiveBuffer()) << i;
        coQueueReceiveBufferIsFilled();
    }
    EXPECT_EQ(nullptr, coQueueGetReceiveBuffer());
    // The queue's own cycle runs here, so a mark left behind by the refused request would turn
    // into a report now.
    icoQueueHandler();
    EXPECT_TRUE(logWith("comm 8").empty());
}

TEST_F(QueueTest, TakingTheLastMessageReportsEmptyBeforeHandingItOut) {
    // a state other than empty, so the empty report is passed on
    coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW);
    resetFakes();
    for (int i = 1; i <= 4; i++) fakeDrvInject("220#0" + std::to_string(i) + "0000");
    // The first pass only polls, the next four handle one frame each, and the last finds the ring
    // empty. The report "comm 9" stands before the fourth "pdorec", so a handler already sees the
    // ring reported as empty while it works on the last message.
    passes(6);
    EXPECT_EQ((std::vector<std::string>{"pdorec", "pdorec", "pdorec", "comm 9", "pdorec"}), callLog());
}

// Reads the ring directly, without the communication task, to show that the empty report comes
// from taking the message and not from the task.
TEST_F(QueueTest, ReaderSideReportsEmptyOnLastMessage) {
    // Sets the stored receive state to overflow. At start it counts as empty, and the report
    // expected below would be dropped as no change.
    coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW);
    resetFakes();
    for (int i = 0; i < 2; i++) {
        CO_CAN_MSG_T *slot = coQueueGetReceiveBuffer();
        ASSERT_NE(nullptr, slot);
        *slot = CO_CAN_MSG_T{};
        slot->canCob.canId = 0x620;
        slot->len = 8;
        slot->data[0] = static_cast<UNSIGNED8>(0x40 + i);
        coQueueReceiveBufferIsFilled();
    }
    CO_REC_DATA_T rec{};
    // One message is still left after this read, so nothing may be reported yet.
    ASSERT_EQ(CO_TRUE, icoQueueGetReceiveMessage(&rec));
    EXPECT_TRUE(callLog().empty());
    EXPECT_EQ(0x40u, rec.msg.data[0]);
    ASSERT_EQ(CO_TRUE, icoQueueGetReceiveMessage(&rec));
    EXPECT_EQ(std::vector<std::string>{"comm 9"}, callLog());
    EXPECT_EQ(0x41u, rec.msg.data[0]);
    // Service and number come from the COB that matched 0x620. The message in the ring carries
    // only the frame.
    EXPECT_EQ(CO_SERVICE_SDO_SERVER, rec.service);
    EXPECT_EQ(0u, rec.spec);
    EXPECT_EQ(CO_FALSE, icoQueueGetReceiveMessage(&rec));
}

// Counterpart to asking for a slot: a commit while the ring is full means a frame had no room, and
// this is reported at once as "comm 8".
TEST_F(QueueTest, RingHoldsFourAndCommitIntoFullRingIsRefused) {
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(nullptr, coQueueGetReceiveBuffer()) << i;
        coQueueReceiveBufferIsFilled();
    }
    EXPECT_EQ(nullptr, coQueueGetReceiveBuffer());
    // No slot was handed out before this call. The ring must keep its four messages and must not
    // move its write position onto one that is unread.
    coQueueReceiveBufferIsFilled();
    EXPECT_EQ(std::vector<std::string>{"comm 8"}, callLog());
}

// A frame in candump form and the handler it must reach. spec is compared only if there is a
// handler.
struct ClassifyCase {
    const char *frame;
    bool extended;
    const char *handler;  // nullptr: dropped
    UNSIGNED16 spec;
};

void PrintTo(const ClassifyCase &c, std::ostream *os) {
    *os << c.frame << (c.extended ? " ext" : "") << " -> " << (c.handler ? c.handler : "dropped");
}

class QueueClassify : public QueueTest, public ::testing::WithParamInterface<ClassifyCase> {};

// Frames are first matched against the COBs. One without a match goes to the error control if it
// is a standard frame in 0x701-0x77F and is dropped otherwise.
TEST_P(QueueClassify, ReceivedFrameGoesToItsService) {
    const ClassifyCase k = GetParam();
    FakeFrame f = parseCandump(k.frame);
    CO_CAN_MSG_T *slot = coQueueGetReceiveBuffer();
    ASSERT_NE(nullptr, slot);
    *slot = CO_CAN_MSG_T{};
    // Keeps the 29 identifier bits. The frame format is set from the case below, so the same text
    // can be tested in both formats.
    slot->canCob.canId = f.id & 0x1FFFFFFFu;
    slot->canCob.extended = coBool(k.extended);
    slot->len = f.len;
    std::memcpy(slot->data, f.data, 8);
    coQueueReceiveBufferIsFilled();
    coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    coCommTask();
    if (k.handler == nullptr) {
        EXPECT_TRUE(handlerCalls().empty());
    } else {
        ASSERT_EQ(1u, handlerCalls().size());
        EXPECT_EQ(k.handler, handlerCalls()[0].handler);
        EXPECT_EQ(k.spec, handlerCalls()[0].rec.spec);
        EXPECT_EQ(f.len, handlerCalls()[0].rec.msg.len);
        // Only the f.len bytes that belong to the frame are compared.
        EXPECT_EQ(0, std::memcmp(f.data, handlerCalls()[0].rec.msg.data, f.len));
    }
    CO_REC_DATA_T rec{};
    EXPECT_EQ(CO_FALSE, icoQueueGetReceiveMessage(&rec)) << "the message was taken either way";
}

// The number 0xFFFF marks a message that reached the error control without a COB. 720#05 gets it
// too: the device's own heartbeat COB is a transmit COB without RTR, so it doesn't match and the
// range applies. For the same reason 5A0 doesn't match the SDO transmit COB, and outside the range
// it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Frames, QueueClassify,
    // other nodes' error-control frames (0x701..0x77F) go to the error
    // control, as a COB of its own would; 0x700 is no node's
    ::testing::Values(ClassifyCase{"705#05", false, "errctrl", 0xFFFF}, ClassifyCase{"700#00", false, nullptr, 0},
                      ClassifyCase{"77F#7F", false, "errctrl", 0xFFFF}, ClassifyCase{"780#00", false, nullptr, 0},
                      ClassifyCase{"705#05", true, nullptr, 0}, ClassifyCase{"123#1122", false, nullptr, 0},
                      ClassifyCase{"000#0120", false, "nmt", 0}, ClassifyCase{"620#4000100000000000", false, "sdo", 0},
                      ClassifyCase{"220#010203", false, "pdorec", 0},
                      ClassifyCase{"5A0#4300100091018200", false, nullptr, 0},
                      ClassifyCase{"720#05", false, "errctrl", 0xFFFF}));

// The first pass reads all three frames and the second reaches 705 in one go. Frames of no
// interest therefore don't use up a pass each, which matters on a busy bus.
TEST_F(QueueTest, UnmatchedFramesAreSkippedUntilOneMatches) {
    fakeDrvInject("123#00");
    fakeDrvInject("7A0#00");
    fakeDrvInject("705#7F");
    passes(2);
    EXPECT_EQ(std::vector<std::string>{"errctrl 705#7F"}, handled());
}

// ------------------------------------------------------------------ transmit

TEST_F(QueueTest, NothingIsWrittenBeforeTheDriverIsEnabled) {
    // A request is accepted while the driver is off and waits in its buffer. The passes in between
    // must neither release nor reorder what waits.
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0x60));
    ASSERT_EQ(RET_OK, send(c.hb, 0x00));
    passes(3);
    EXPECT_TRUE(fakeDrvSent().empty());
    enable();
    passes(3);
    EXPECT_EQ((std::vector<std::string>{"5A0#6000000000000000", "720#00"}), fakeDrvSentCandump());
}

// There are five transmit buffers. The fifth request succeeds and reports full, "comm 10"; the
// sixth is refused and reports overflow, "comm 11". The caller gets the error code as well, so it
// can try again.
TEST_F(QueueTest, SixthRequestOverflowsAndFifthReportsFull) {
    for (UNSIGNED8 i = 1; i <= 4; i++) ASSERT_EQ(RET_OK, send(c.sdoTx, i));
    EXPECT_TRUE(callLog().empty());
    ASSERT_EQ(RET_OK, send(c.sdoTx, 5));
    EXPECT_EQ(std::vector<std::string>{"comm 10"}, callLog());
    EXPECT_EQ(RET_DRV_TRANS_BUFFER_FULL, send(c.sdoTx, 6));
    EXPECT_EQ((std::vector<std::string>{"comm 10", "comm 11"}), callLog());
    // Also clears the log, which is why only the report of the empty queue is expected at the end.
    enable();
    passes(8);
    const std::vector<std::string> sent = fakeDrvSentCandump();
    ASSERT_EQ(5u, sent.size());
    for (size_t i = 0; i < 5; i++) EXPECT_EQ("5A0#0" + std::to_string(i + 1) + "00000000000000", sent[i]);
    EXPECT_EQ(std::vector<std::string>{"comm 12"}, callLog()) << "the queue ran empty";
}

TEST_F(QueueTest, RequestsForUnknownOrDisabledCobsQueueNothing) {
    // SetUp created the references 0 to 6, so 7 is the first unknown one.
    EXPECT_EQ(RET_EVENT_NO_RESSOURCE, send(7, 1));
    EXPECT_EQ(RET_EVENT_NO_RESSOURCE, send(kNoCob, 1));
    ASSERT_EQ(RET_OK, icoCobDisable(c.tpdo));
    // A disabled COB has a code of its own, so a caller can tell it from a COB that doesn't exist.
    EXPECT_EQ(RET_COB_DISABLED, send(c.tpdo, 1));
    EXPECT_EQ(RET_INVALID_PARAMETER, icoTransmitMessage(c.sdoTx, nullptr, 0));
    enable();
    passes(3);
    EXPECT_TRUE(fakeDrvSent().empty());
}

struct DupCase {
    const char *name;
    // A member pointer is needed because the cases are built before SetUp has created the COBs.
    // The test resolves it with c.*(k.cob).
    COB_REFERENZ_T Cobs::*cob;
    bool sameData;
    size_t frames;
};

void PrintTo(const DupCase &c, std::ostream *os) { *os << c.name; }

class QueueDuplicates : public QueueTest, public ::testing::WithParamInterface<DupCase> {};

TEST_P(QueueDuplicates, SecondRequestWhileTheFirstWaits) {
    const DupCase k = GetParam();
    const COB_REFERENZ_T ref = c.*(k.cob);
    ASSERT_EQ(RET_OK, send(ref, 0x11));
    // A suppressed duplicate also returns RET_OK: the waiting message already carries the same
    // data, so for the caller the request is fulfilled.
    EXPECT_EQ(RET_OK, send(ref, k.sameData ? 0x11 : 0x22));
    // Enabled only now, so that the first message is still waiting when the second request is
    // made.
    enable();
    passes(4);
    EXPECT_EQ(k.frames, fakeDrvSent().size());
}

// Heartbeat, emergency and PDO messages are dropped if the same data already wait. SDO answers are
// exempt, because the client expects an answer to each of its requests even if the bytes are
// equal.
INSTANTIATE_TEST_SUITE_P(
    Services, QueueDuplicates,
    ::testing::Values(DupCase{"heartbeat_same", &Cobs::hb, true, 1}, DupCase{"heartbeat_diff", &Cobs::hb, false, 2},
                      DupCase{"emcy_same", &Cobs::emcy, true, 1}, DupCase{"emcy_diff", &Cobs::emcy, false, 2},
                      DupCase{"tpdo_same", &Cobs::tpdo, true, 1}, DupCase{"tpdo_diff", &Cobs::tpdo, false, 2},
                      DupCase{"sdo_same", &Cobs::sdoTx, true, 2}, DupCase{"sdo_diff", &Cobs::sdoTx, false, 2}),
    [](const ::testing::TestParamInfo<DupCase> &i) { return std::string(i.param.name); });

// With the driver enabled, the first message is written within the request. Duplicates are looked
// for only among messages still waiting, so the second one goes out although no pass has released
// the first yet.
TEST_F(QueueTest, SameHeartbeatAfterTheFirstWasWrittenIsSentAgain) {
    enable();
    ASSERT_EQ(RET_OK, send(c.hb, 0x05));
    ASSERT_EQ(RET_OK, send(c.hb, 0x05));
    passes(3);
    EXPECT_EQ((std::vector<std::string>{"720#05", "720#05"}), fakeDrvSentCandump());
}

// The overwrite changes the data in place, so the PDO still leaves between the two SDO messages:
// A1, 02, A2. Queued anew, it would have come last.
TEST_F(QueueTest, OverwriteKeepsThePlaceOfTheWaitingMessage) {
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0xA1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 0x01));
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0xA2));
    ASSERT_EQ(RET_OK, send(c.tpdo, 0x02, CO_TRANS_FLAG_OVERWRITE));
    enable();
    passes(5);
    EXPECT_EQ((std::vector<std::string>{"5A0#A100000000000000", "1A0#02000000", "5A0#A200000000000000"}),
              fakeDrvSentCandump());
    // nothing waiting: the overwrite request takes a new buffer
    ASSERT_EQ(RET_OK, send(c.tpdo, 0x03, CO_TRANS_FLAG_OVERWRITE));
    passes(2);
    EXPECT_EQ(4u, fakeDrvSent().size());
    EXPECT_EQ("1A0#03000000", fakeDrvSentCandump().back());
}

// The third of five messages is the PDO. Replacing its data works with no buffer free, while the
// request without the flag needs a sixth buffer and is refused.
TEST_F(QueueTest, OverwriteOfAFullQueueNeedsNoBuffer) {
    for (UNSIGNED8 i = 1; i <= 5; i++) ASSERT_EQ(RET_OK, send(i == 3 ? c.tpdo : c.sdoTx, i));
    EXPECT_EQ(RET_OK, send(c.tpdo, 0x33, CO_TRANS_FLAG_OVERWRITE));
    EXPECT_EQ(RET_DRV_TRANS_BUFFER_FULL, send(c.tpdo, 0x44));
    enable();
    passes(8);
    ASSERT_EQ(5u, fakeDrvSent().size());
    // The new data leave at the place of the third message, index 2.
    EXPECT_EQ("1A0#33000000", fakeDrvSentCandump()[2]);
}

// A request on a receive COB asks the other node for its data, so the frame is remote and the byte
// 0x55 isn't sent. It is written within the request, without a pass.
TEST_F(QueueTest, ReceiveCobSendsARemoteRequest) {
    enable();
    ASSERT_EQ(RET_OK, send(c.rpdo, 0x55));
    EXPECT_EQ(std::vector<std::string>{"220#R"}, fakeDrvSentCandump());
}

// Identifier and length are taken over when the message is queued. The first still leaves as 1A0
// with 4 bytes although the COB has since moved to 1A5 with 2.
TEST_F(QueueTest, MessageKeepsTheIdentifierItWasQueuedWith) {
    ASSERT_EQ(RET_OK, send(c.tpdo, 0x01));
    ASSERT_EQ(RET_OK, icoCobSet(c.tpdo, 0x1A5, CO_COB_RTR_NONE, 2));
    ASSERT_EQ(RET_OK, send(c.tpdo, 0x02));
    enable();
    passes(3);
    EXPECT_EQ((std::vector<std::string>{"1A0#01000000", "1A5#0200"}), fakeDrvSentCandump());
}

// ------------------------------------------------------------------- inhibit

// Runs tick + pass until nothing more is sent or the limit; returns the tick
// number (0 = before any tick) at which each frame was written.
std::vector<unsigned> writeTicks(unsigned maxTicks) {
    std::vector<unsigned> at;
    // Counts the frames already assigned to a tick. It starts at 0, so frames written before the
    // call are counted as tick 0.
    size_t seen = 0;
    auto collect = [&](unsigned tick) {
        for (; seen < fakeDrvSent().size(); seen++) at.push_back(tick);
    };
    coCommTask();
    collect(0);
    // All maxTicks ticks are run, even if nothing more is sent. Other tests use this to let an
    // inhibit time run out.
    for (unsigned tick = 1; tick <= maxTicks; tick++) {
        // The tick comes before the pass, so a message freed by a timer at this tick is written in
        // the same round and gets its number.
        coTimerTick();
        coCommTask();
        collect(tick);
    }
    return at;
}

TEST_F(QueueTest, InhibitTimeSpacesMessagesFromTheirRelease) {
    enable();
    // 100 units of 100 us are 10 ms, which is two ticks of 5 ms.
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    ASSERT_EQ(RET_OK, send(c.tpdo, 1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));
    ASSERT_EQ(RET_OK, send(c.tpdo, 3));
    // the first goes at once; each later one three ticks after the previous
    // one was released (the pass after its write): the two ticks of 10 ms
    // and the one already begun when the release came between two ticks
    EXPECT_EQ((std::vector<unsigned>{0, 3, 7}), writeTicks(10));
    EXPECT_EQ((std::vector<std::string>{"1A0#01000000", "1A0#02000000", "1A0#03000000"}), fakeDrvSentCandump());
}

// The inhibit time (100 us units) and the tick at which the second message
// is written; the first was written and released between ticks 0 and 1.
struct InhibitTicksCase {
    UNSIGNED16 inhibit;
    unsigned secondAt;
};

void PrintTo(const InhibitTicksCase &c, std::ostream *os) { *os << "inhibit " << c.inhibit; }

class QueueInhibitRounding : public QueueTest, public ::testing::WithParamInterface<InhibitTicksCase> {};

TEST_P(QueueInhibitRounding, InhibitRoundsUpToTicks) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, GetParam().inhibit));
    ASSERT_EQ(RET_OK, send(c.tpdo, 1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));
    EXPECT_EQ((std::vector<unsigned>{0, GetParam().secondAt}), writeTicks(6));
    // the first may have gone just before tick 1: only the ticks after it
    // count whole, and they must cover the inhibit time
    EXPECT_GE((GetParam().secondAt - 1u) * 5000u, GetParam().inhibit * 100u) << "the inhibit time ran short";
}

// The values sit on both sides of a tick limit. 50 units are 5000 us, exactly one tick, plus the
// one already begun: tick 2. 51 units need a second tick and give 3; 101 units are 10100 us, need
// three ticks and give 4.
INSTANTIATE_TEST_SUITE_P(Times, QueueInhibitRounding,
                         ::testing::Values(InhibitTicksCase{1, 2}, InhibitTicksCase{50, 2}, InhibitTicksCase{51, 3},
                                           InhibitTicksCase{100, 3}, InhibitTicksCase{101, 4}));

// With this flag, a message that would have to wait is refused instead of held back. The caller
// keeps control and can send newer data later.
TEST_F(QueueTest, InhibitFlagRefusesWhileTheTimerRuns) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    // Accepted, because no timer runs yet: the inhibit time starts when the message is released
    // and not when it is requested.
    ASSERT_EQ(RET_OK, send(c.tpdo, 1, CO_TRANS_FLAG_INHIBIT));
    coCommTask();  // release starts the inhibit timer
    EXPECT_EQ(RET_INHIBIT_ACTIVE, send(c.tpdo, 2, CO_TRANS_FLAG_INHIBIT));
    EXPECT_EQ(RET_OK, send(c.emcy, 2, CO_TRANS_FLAG_INHIBIT)) << "other COBs are not held";
    // The inhibit time of 100 units ends at the third tick, so the PDO may be sent again after
    // these four.
    writeTicks(4);
    EXPECT_EQ((std::vector<std::string>{"1A0#01000000", "0A0#0200000000000000"}), fakeDrvSentCandump());
    EXPECT_EQ(RET_OK, send(c.tpdo, 3, CO_TRANS_FLAG_INHIBIT));
    EXPECT_EQ("1A0#03000000", fakeDrvSentCandump().back());
}

TEST_F(QueueTest, InhibitZeroFlushesWaitingMessagesOldestFirst) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    ASSERT_EQ(RET_OK, send(c.tpdo, 1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));
    ASSERT_EQ(RET_OK, send(c.tpdo, 3));
    ASSERT_EQ(RET_OK, send(c.tpdo, 4));
    // Releases the first message, which starts the timer. The other three are held back at this
    // point.
    coCommTask();
    ASSERT_EQ(1u, fakeDrvSent().size());
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 0));
    passes(6);  // no tick: nothing waits for a timer any more
    EXPECT_EQ((std::vector<std::string>{"1A0#01000000", "1A0#02000000", "1A0#03000000", "1A0#04000000"}),
              fakeDrvSentCandump());
    // The queue may be reported empty once, after the last held message. A report between two of
    // them would come too early.
    EXPECT_EQ(std::vector<std::string>{"comm 12"}, logWith("comm"));
}

TEST_F(QueueTest, InhibitZeroStopsTheRunningTimer) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.emcy, 100));
    ASSERT_EQ(RET_OK, send(c.emcy, 1));
    coCommTask();  // released: the inhibit timer runs
    // Setting 0 has to stop the running timer as well as clear the value, or the next message
    // would still be held until the timer ended.
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.emcy, 0));
    ASSERT_EQ(RET_OK, send(c.emcy, 2));
    // The second message has already been written, so the new inhibit time can't hold it back. No
    // pass or tick is needed before the check.
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.emcy, 100));
    EXPECT_EQ((std::vector<std::string>{"0A0#0100000000000000", "0A0#0200000000000000"}), fakeDrvSentCandump())
        << "without an inhibit time the second goes at once";
}

// Reads the timer in the COB entry itself, since a disabled COB can't send and a timer left
// running wouldn't show on the bus.
TEST_F(QueueTest, DisableAllStopsEveryInhibitTimer) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.emcy, 100));
    ASSERT_EQ(RET_OK, send(c.emcy, 1));
    coCommTask();
    icoCobDisableAll();
    EXPECT_EQ(CO_FALSE, coTimerIsActive(&icoCobGetPointer(c.emcy)->inhibitTimer));
}

TEST_F(QueueTest, DropTransmitEmptiesBothLists) {
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.emcy, 100));
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0xA1));
    ASSERT_EQ(RET_OK, send(c.emcy, 1));  // waiting for the driver
    ASSERT_EQ(RET_OK, send(c.emcy, 2));  // held back by the inhibit time
    icoQueueDropTransmit();
    // Requested after the drop, to show that the queue is still usable and that the earlier
    // messages don't come back with the next one.
    ASSERT_EQ(RET_OK, send(c.hb, 0x00));
    enable();
    // Six ticks are longer than the inhibit time, so a held message that survived would be sent
    // and seen.
    writeTicks(6);
    EXPECT_EQ(std::vector<std::string>{"720#00"}, fakeDrvSentCandump());
}

// Held messages wait in a list of their own, so the SDO message requested after them overtakes the
// second PDO.
TEST_F(QueueTest, HeldMessagesOfOneCobDoNotBlockOthers) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    ASSERT_EQ(RET_OK, send(c.tpdo, 1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0x60));
    passes(2);
    EXPECT_EQ((std::vector<std::string>{"1A0#01000000", "5A0#6000000000000000"}), fakeDrvSentCandump());
    EXPECT_TRUE(logWith("comm 12").empty()) << "a message is still held back";
}

// The first message is already written and can't be changed. The overwrite reaches the second,
// which is held back, so 02 never appears on the bus and 09 takes its place.
TEST_F(QueueTest, OverwriteReachesTheOldestHeldMessage) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    ASSERT_EQ(RET_OK, send(c.tpdo, 1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));
    ASSERT_EQ(RET_OK, send(c.tpdo, 9, CO_TRANS_FLAG_OVERWRITE));
    writeTicks(6);
    EXPECT_EQ((std::vector<std::string>{"1A0#01000000", "1A0#09000000"}), fakeDrvSentCandump());
}

// The search for duplicates covers held messages too. Eight ticks would be enough for a third
// message, which leaves at tick 7, so its absence isn't just a matter of time.
TEST_F(QueueTest, DuplicateOfAHeldMessageQueuesNothing) {
    enable();
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    ASSERT_EQ(RET_OK, send(c.tpdo, 1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));
    writeTicks(8);
    EXPECT_EQ((std::vector<std::string>{"1A0#01000000", "1A0#02000000"}), fakeDrvSentCandump());
}

// ------------------------------------------------------ the bus went away

// Nothing written before the interface went down leaves afterwards as it
// was: the message the driver could not write and everything queued or held
// back by an inhibit time is dropped, and every buffer is free again.
TEST_F(QueueTest, DropUnsentDropsTheHeldAndTheQueuedMessages) {
    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    // A heartbeat with a state other than 0. With data 0 it would be the boot-up, which is kept.
    ASSERT_EQ(RET_OK, send(c.hb, 0x05));
    ASSERT_EQ(RET_OK, send(c.tpdo, 1));
    ASSERT_EQ(RET_OK, send(c.tpdo, 2));  // held back by the inhibit time
    ASSERT_EQ(RET_OK, send(c.emcy, 3));
    ASSERT_EQ(RET_OK, send(c.sdoTx, 4));
    // The test takes the place of the driver here: it fetches a message and holds it as if the
    // write had failed. The five requests above have used all five buffers.
    CO_CAN_MSG_T *held = coQueueGetNextTransmitMessage();
    ASSERT_NE(nullptr, held);
    ASSERT_EQ(0x720u, held->canCob.canId);

    // CO_TRUE tells the driver that its message was dropped too. It must forget the pointer,
    // because the buffer may be used for another message from now on.
    EXPECT_EQ(CO_TRUE, coQueueDropUnsent(held)) << "the driver lets go of it";
    EXPECT_EQ(nullptr, coQueueGetNextTransmitMessage());
    coQueueMsgTransmitted(held);  // a late report of the dropped message changes nothing
    // Five accepted requests and a refused sixth show that the held, the queued and the inhibited
    // messages all gave back their buffers, each of them once.
    for (UNSIGNED8 i = 1; i <= 5; i++) ASSERT_EQ(RET_OK, send(c.sdoTx, i)) << "five buffers free";
    EXPECT_EQ(RET_DRV_TRANS_BUFFER_FULL, send(c.sdoTx, 6));
    enable();
    writeTicks(6);
    EXPECT_EQ((std::vector<std::string>{"5A0#0100000000000000", "5A0#0200000000000000", "5A0#0300000000000000",
                                        "5A0#0400000000000000", "5A0#0500000000000000"}),
              fakeDrvSentCandump());
}

// The boot-up is kept, held by the driver or still queued: nothing later
// announces the node.
TEST_F(QueueTest, DropUnsentKeepsTheBootUp) {
    // The boot-up is the message of the error-control COB with data 0.
    ASSERT_EQ(RET_OK, send(c.hb, 0x00));
    ASSERT_EQ(RET_OK, send(c.emcy, 1));
    CO_CAN_MSG_T *held = coQueueGetNextTransmitMessage();
    ASSERT_NE(nullptr, held);
    // With CO_FALSE the driver stays the owner of the buffer and has to write the message and
    // report it as usual.
    EXPECT_EQ(CO_FALSE, coQueueDropUnsent(held)) << "the driver keeps the boot-up";
    EXPECT_EQ(nullptr, coQueueGetNextTransmitMessage()) << "the emergency was dropped";
    coQueueMsgTransmitted(held);
    // The report only marks the message as written. This pass frees the buffer.
    coCommTask();

    // The order is turned round for the second half: now the driver holds the emergency, and the
    // boot-up is still in the queue when everything unsent is dropped.
    ASSERT_EQ(RET_OK, send(c.emcy, 2));
    ASSERT_EQ(RET_OK, send(c.hb, 0x00));
    held = coQueueGetNextTransmitMessage();
    ASSERT_NE(nullptr, held);
    ASSERT_EQ(0x0A0u, held->canCob.canId);
    EXPECT_EQ(CO_TRUE, coQueueDropUnsent(held));
    enable();
    passes(3);
    EXPECT_EQ(std::vector<std::string>{"720#00"}, fakeDrvSentCandump());
}

// ---------------------------------------------------------------- queue init

TEST_F(QueueTest, InitDropsEverythingAndTheNextRequestUsesBufferZero) {
    // Sends one message through the queue to learn the address of the first buffer. The pass below
    // frees it again before the queue is filled.
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0x01));
    CO_CAN_MSG_T *pBuf0 = coQueueGetNextTransmitMessage();
    ASSERT_NE(nullptr, pBuf0);
    coQueueMsgTransmitted(pBuf0);
    coCommTask();

    ASSERT_EQ(RET_OK, icoCobSetInhibit(c.tpdo, 100));
    // Messages 2 to 5 and the held message 6 use all five buffers, so the init finds both lists in
    // use.
    for (UNSIGNED8 i = 2; i <= 5; i++) ASSERT_EQ(RET_OK, send(i == 2 ? c.tpdo : c.sdoTx, i));
    ASSERT_EQ(RET_OK, send(c.tpdo, 6));  // held back behind message 2
    // a received message is dropped as well
    ASSERT_NE(nullptr, coQueueGetReceiveBuffer());
    coQueueReceiveBufferIsFilled();

    // Resets the queues but not the COB table: the references from SetUp are still used for the
    // requests below.
    coQueueInit();
    CO_REC_DATA_T rec{};
    EXPECT_EQ(CO_FALSE, icoQueueGetReceiveMessage(&rec));

    ASSERT_EQ(RET_OK, send(c.sdoTx, 0x07));
    EXPECT_EQ(pBuf0, coQueueGetNextTransmitMessage());
    EXPECT_EQ(0x07u, pBuf0->data[0]);
    coQueueMsgTransmitted(pBuf0);
    coCommTask();
    // all five free again
    resetFakes();
    // Full must be reported at the fifth request and no earlier. One buffer lost in the init would
    // bring the report at the fourth and fail the fifth.
    for (UNSIGNED8 i = 1; i <= 5; i++) ASSERT_EQ(RET_OK, send(c.sdoTx, i));
    EXPECT_EQ(std::vector<std::string>{"comm 10"}, callLog());
    enable();
    passes(7);
    EXPECT_EQ(5u, fakeDrvSent().size());
}

TEST_F(QueueTest, InitWhileTheDriverHoldsAFailedMessage) {
    enable();
    // Lets the next write fail, so the driver keeps a pointer into a queue buffer. The init must
    // not free that buffer while the driver can still read it.
    fakeDrvFailWrite(1);
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0xA1));
    EXPECT_TRUE(fakeDrvSent().empty()) << "the write failed; the driver keeps the message";
    coQueueInit();
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0xB2));
    passes(3);
    // the held buffer was not refilled under the driver: both frames intact
    EXPECT_EQ((std::vector<std::string>{"5A0#A100000000000000", "5A0#B200000000000000"}), fakeDrvSentCandump());
    // and it was given back: five buffers usable
    ASSERT_EQ(RET_OK, codrvCanDisable());
    resetFakes();
    for (UNSIGNED8 i = 1; i <= 5; i++) EXPECT_EQ(RET_OK, send(c.sdoTx, i));
    EXPECT_EQ(std::vector<std::string>{"comm 10"}, callLog());
}

TEST_F(QueueTest, StaleTransmittedReportsAreIgnored) {
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0x01));
    CO_CAN_MSG_T *p = coQueueGetNextTransmitMessage();
    ASSERT_NE(nullptr, p);
    coQueueMsgTransmitted(p);
    coCommTask();  // released
    // The new message gets the buffer that p points to, which the check for a stale report needs.
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0x02));
    // The buffer belongs to the queue but hasn't been handed out again. If this report counted,
    // message 0x02 would be released without having been sent.
    coQueueMsgTransmitted(p);  // the same buffer again, not handed out this time
    CO_CAN_MSG_T foreign{};
    // Points to itself and not to a queue buffer. The queue must recognise that the message isn't
    // one of its own, and must accept null in the same way.
    foreign.handle = &foreign;
    coQueueMsgTransmitted(&foreign);
    coQueueMsgTransmitted(nullptr);
    enable();
    passes(3);
    EXPECT_EQ(std::vector<std::string>{"5A0#0200000000000000"}, fakeDrvSentCandump());
}

// A driver may hold several messages at once and report them in another order. Buffers are
// released from the head of the queue, so a later message that is done waits for the earlier one.
TEST_F(QueueTest, LaterMessagesAreHandedOverBeforeEarlierOnesAreReleased) {
    ASSERT_EQ(RET_OK, send(c.sdoTx, 0x01));
    ASSERT_EQ(RET_OK, send(c.hb, 0x05));
    CO_CAN_MSG_T *a = coQueueGetNextTransmitMessage();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0x5A0u, a->canCob.canId);
    EXPECT_EQ(CO_TRUE, a->canCob.transmit);
    CO_CAN_MSG_T *b = coQueueGetNextTransmitMessage();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0x720u, b->canCob.canId);
    EXPECT_EQ(nullptr, coQueueGetNextTransmitMessage());
    coQueueMsgTransmitted(b);
    coCommTask();
    EXPECT_TRUE(logWith("comm 12").empty()) << "the head is not written yet";
    // With the head written as well, one pass releases both messages, and the queue is reported
    // empty once.
    coQueueMsgTransmitted(a);
    coCommTask();
    EXPECT_EQ(std::vector<std::string>{"comm 12"}, logWith("comm"));
}

// The queue runs empty twice, but the stored transmit state is still empty from the first time.
// Requests that don't fill the queue report nothing, so the second time is no change.
TEST_F(QueueTest, FirstTransmitEmptyIsIndicatedOnce) {
    enable();
    ASSERT_EQ(RET_OK, send(c.hb, 0x05));
    passes(3);
    ASSERT_EQ(RET_OK, send(c.hb, 0x7F));
    passes(3);
    EXPECT_EQ(std::vector<std::string>{"comm 12"}, logWith("comm"));
}

}  // namespace
