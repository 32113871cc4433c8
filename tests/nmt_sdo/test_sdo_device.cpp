// SPDX-License-Identifier: Apache-2.0
// SDO server over the whole stack and the device's own object dictionary:
// requests and answers as frames on the fake CAN bus (node-ID 32, requests
// on 0x620, answers on 0x5A0).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "co_drv.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_sdo.h"
#include "co_store.h"
#include "fake_driver.h"
#include "gen_define.h"
#include "stack_harness.h"

namespace {

// Runs each test against a freshly booted node 32. SetUp insists on the boot-up frame being the
// sole start traffic, so a test that then compares whole frame lists starts from a known state.
class SdoDevice : public StackTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function. Without the macro
        // this one would carry on with a stack that never started.
        ASSERT_NO_FATAL_FAILURE(StackTest::SetUp());
        // 0x700 + 32 = 0x720, and the data byte 00 marks a boot-up.
        ASSERT_EQ(startFrames, Frames{"720#00"});
    }
};

// One row of the frame table: the requests go out in order on one stack, and answers must match
// everything that comes back. An empty answers list therefore demands silence.
struct SdoCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // characters gtest accepts there, letters and digits.
    const char *name;
    Frames requests;
    Frames answers;
};

// gtest prints the row with this when a test fails; otherwise it would have to fall back on its
// own rendering of the struct.
std::ostream &operator<<(std::ostream &os, const SdoCase &c) { return os << c.name; }

class SdoFrames : public SdoDevice, public ::testing::WithParamInterface<SdoCase> {};

// The whole lists are compared, so a missing, extra or reordered frame fails the row.
TEST_P(SdoFrames, AnswersAsExpected) { EXPECT_EQ(exchange(GetParam().requests), GetParam().answers); }

// Multi-byte fields travel low byte first. In 5A0#4300100091018200 the command is 43, the index
// 0x1000, the sub-index 0 and the value 0x00820191. An answer starting with 80 is an abort: its
// last four bytes 00 00 02 06 read as 0x06020000. DeviceNameSegmented announces 0x24 = 36 bytes,
// hence five segments of 7 and a sixth with 1; its command 1D holds toggle 1, n = 6 unused bytes
// and c = 1 for the end. In EmptyLastSegmentAfterObjectFilled, 0C carries one byte without ending
// the transfer, and 1F (n = 7, c = 1) ends it with none.
const SdoCase sdoCases[] = {
    {"DeviceTypeExpedited", {"620#4000100000000000"}, {"5A0#4300100091018200"}},
    {"OneByteObject", {"620#4018100000000000"}, {"5A0#4F18100004000000"}},
    {"TwoByteObject", {"620#4017100000000000"}, {"5A0#4B17100000000000"}},
    {"SdoServerParameterSub0", {"620#4000120000000000"}, {"5A0#4F00120002000000"}},
    {"SdoServerRequestCobId", {"620#4000120100000000"}, {"5A0#4300120120060000"}},
    {"SdoServerResponseCobId", {"620#4000120200000000"}, {"5A0#43001202A0050000"}},
    {"DeviceNameSegmented",
     {"620#4008100000000000", "620#6000000000000000", "620#7000000000000000", "620#6000000000000000",
      "620#7000000000000000", "620#6000000000000000", "620#7000000000000000"},
     {"5A0#4108100024000000", "5A0#004C696E75782043", "5A0#10414E6F70656E20", "5A0#00736C6176652077",
      "5A0#1069746820343031", "5A0#002070726F66696C", "5A0#1D65000000000000"}},
    {"SameToggleTwiceThenNoTransfer",
     {"620#4008100000000000", "620#6000000000000000", "620#6000000000000000", "620#7000000000000000"},
     {"5A0#4108100024000000", "5A0#004C696E75782043", "5A0#8008100000000305", "5A0#8008100001000405"}},
    {"SevenDataBytesUnanswered", {"620#40001000000000"}, {}},
    {"BlockUploadRefusedWithRequestMultiplexer", {"620#A000100000000000"}, {"5A0#8000100001000405"}},
    {"BlockDownloadRefusedWithRequestMultiplexer", {"620#C018100200000000"}, {"5A0#8018100201000405"}},
    {"UndefinedSpecifierRefused", {"620#E000620100000000"}, {"5A0#8000620101000405"}},
    {"SegmentedDownloadWithoutSize", {"620#2000210000000000"}, {"5A0#8000210001000405"}},
    {"TwoBytesToFourByteNumeric", {"620#2B00180100000000"}, {"5A0#8000180110000706"}},
    {"FourBytesToTwoByteNumeric", {"620#2317100000000000"}, {"5A0#8017100010000706"}},
    {"SizeTooBigForString", {"620#2100210065000000"}, {"5A0#8000210010000706"}},
    {"UnsizedExpeditedPassesLengthCheck",
     {"620#2200620155000000", "620#4000620100000000"},
     {"5A0#6000620100000000", "5A0#4F00620155000000"}},
    {"ReadOnlyNumeric", {"620#2300100000000000"}, {"5A0#8000100002000106"}},
    {"ReadOnlyConstantMapping", {"620#2300160100000000"}, {"5A0#8000160102000106"}},
    {"ReadOnlyString", {"620#2101200000010000"}, {"5A0#8001200002000106"}},
    {"UnknownIndex", {"620#4000C00000000000"}, {"5A0#8000C00000000206"}},  // 0xC000: a reserved index
    {"IndexBelowFirstObject", {"620#4000010000000000"}, {"5A0#8000010000000206"}},
    {"UnknownSubIndex", {"620#4018100500000000"}, {"5A0#8018100511000906"}},
    {"UnknownSubIndexOnWrite", {"620#2F00620400000000"}, {"5A0#8000620411000906"}},
    {"EmptyErrorHistoryEntry", {"620#4003100100000000"}, {"5A0#8003100124000008"}},
    {"UploadSegmentWithoutTransfer", {"620#6000000000000000"}, {"5A0#8000000001000405"}},
    {"DownloadSegmentWithoutTransferKeepsLastMultiplexer",
     {"620#4000100000000000", "620#0000000000000000"},
     {"5A0#4300100091018200", "5A0#8000100001000405"}},
    {"NewInitiateDuringUploadEndsIt",
     {"620#4008100000000000", "620#4000100000000000", "620#6000000000000000", "620#4000100000000000"},
     {"5A0#4108100024000000", "5A0#8008100001000405", "5A0#8008100001000405", "5A0#4300100091018200"}},
    {"NewInitiateDuringDownloadEndsIt",
     {"620#2100210010000000", "620#2300100000000000", "620#0041424344454647"},
     {"5A0#6000210000000000", "5A0#8000210001000405", "5A0#8000210001000405"}},
    {"ClientAbortDuringUploadIsSilent",
     {"620#4008100000000000", "620#8008100000000000", "620#6000000000000000"},
     {"5A0#4108100024000000", "5A0#8008100001000405"}},
    {"ClientAbortWhenIdleIsSilent", {"620#8000100000000000"}, {}},
    {"WrongFirstDownloadToggle",
     {"620#2100210003000000", "620#1541424300000000"},
     {"5A0#6000210000000000", "5A0#8000210000000305"}},
    {"EmptyLastSegmentAfterObjectFilled",
     {"620#2100620101000000", "620#0C11000000000000", "620#1F00000000000000", "620#4000620100000000"},
     {"5A0#6000620100000000", "5A0#2000000000000000", "5A0#3000000000000000", "5A0#4F00620111000000"}},
};

// The lambda names each test after its row, so a failure reads as the row's name and not as an
// index.
INSTANTIATE_TEST_SUITE_P(Device, SdoFrames, ::testing::ValuesIn(sdoCases),
                         [](const ::testing::TestParamInfo<SdoCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------

std::string segment(UNSIGNED8 toggle, const char *seven) {
    // toggle is sent as the whole command byte: 0x00 and 0x10 both mean seven data bytes with more
    // to follow. A last segment needs n and c set and is spelled out by hand in the tests.
    // segment(0x00, "Hello, ") gives 620#0048656C6C6F2C20.
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "620#%02X", toggle);  // 6 characters: never cut
    std::string s(buf);
    // Exactly seven characters are read whatever the string's length, so the caller must pass at
    // least seven. The cast keeps a negative char from being sign-extended into eight hex digits.
    for (int i = 0; i < 7; i++) {
        (void)std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(seven[i]));
        s += buf;
    }
    return s;
}

TEST_F(SdoDevice, SegmentedDownloadReplacesTheWholeText) {
    // The filler makes leftovers visible: a zero after the text can then only come from the
    // download itself.
    std::memset(notification, 'x', sizeof notification);
    // "Hello, CANopen!" (15 bytes): 7 + 7 + 1, the last with n = 6 and c set
    const Frames answers =
        exchange({"620#210021000F000000", segment(0x00, "Hello, "), segment(0x10, "CANopen"), "620#0D21000000000000"});
    // Each segment's confirmation repeats its toggle bit, so the answers run 20, 30, 20.
    EXPECT_EQ(answers,
              (Frames{"5A0#6000210000000000", "5A0#2000000000000000", "5A0#3000000000000000", "5A0#2000000000000000"}));
    EXPECT_EQ(std::string(notification, 15), "Hello, CANopen!");
    for (size_t i = 15; i < sizeof notification; i++) ASSERT_EQ(notification[i], '\0') << i;

    // and reads back through a segmented upload
    const Frames up = exchange({"620#4000210000000000", "620#6000000000000000"});
    // Has to be fatal, because the next lines index both elements.
    ASSERT_EQ(up.size(), 2u);
    // The announced size is 0x64 = 100, the size of the object's buffer and not the 15 characters
    // of the text.
    EXPECT_EQ(up[0], "5A0#4100210064000000");
    EXPECT_EQ(up[1], "5A0#0048656C6C6F2C20");
}

TEST_F(SdoDevice, SegmentedDownloadOverflowIsRefusedAndNothingWrittenPastTheBuffer) {
    std::memset(notification, 'x', sizeof notification);
    // The announced size fits exactly, so the initiate request is accepted and the overflow can
    // only show up while segments arrive.
    Frames req{"620#2100210064000000"};  // announces 100 bytes, the buffer's size
    Frames expected{"5A0#6000210000000000"};
    for (int i = 0; i < 14; i++) {  // 98 bytes
        // The toggle bit starts at 0 and flips with each segment. A wrong one would end the
        // transfer for a different reason than the one tested here.
        req.push_back(segment(i % 2 == 0 ? 0x00 : 0x10, "ABCDEFG"));
        expected.push_back(i % 2 == 0 ? "5A0#2000000000000000" : "5A0#3000000000000000");
    }
    // Fourteen segments went before, so the toggle is 0 again. 98 + 7 = 105 bytes would exceed the
    // 100.
    req.push_back(segment(0x00, "HIJKLMN"));  // 7 more: only 2 bytes of space left
    // Abort code 0x05040005, out of memory; the request after it meets no open transfer and gets
    // 0x05040001.
    expected.push_back("5A0#8000210005000405");
    req.push_back(segment(0x10, "OPQRSTU"));  // the transfer is over
    expected.push_back("5A0#8000210001000405");

    EXPECT_EQ(exchange(req), expected);
    // aborted: the old text stays whole
    for (size_t i = 0; i < sizeof notification; i++) ASSERT_EQ(notification[i], 'x') << i;
}

TEST_F(SdoDevice, ShortExpeditedWriteToStringHoldsOnlyTheAnnouncedBytes) {
    // With the filler in place, both a stray "CD" and an untouched tail would be noticed.
    std::memset(notification, 'x', sizeof notification);
    // two bytes "AB" announced (n = 2), the frame's padding bytes are "CD"
    EXPECT_EQ(exchange("620#2B00210041424344"), Frames{"5A0#6000210000000000"});
    // The explicit length 3 takes the terminator into the comparison; a plain literal would stop
    // before it.
    EXPECT_EQ(std::string(notification, 3), std::string("AB\0", 3));
    for (size_t i = 2; i < sizeof notification; i++) ASSERT_EQ(notification[i], '\0') << i;
}

// A text written over a longer one, then a transfer that does not complete:
// the requests after "HelloWorld!" was written, and the text then.
struct TextCase {
    const char *name;
    Frames requests;
    // The text expected in the object afterwards; every byte behind it must be zero.
    std::string text;
};
// gtest finds this overload through the argument's namespace and uses it to show the row in
// failure messages.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

// Puts a long text in place before each row, so that a shorter write has old characters to leave
// behind and an aborted one has something to damage.
class SdoText : public StackTest, public ::testing::WithParamInterface<TextCase> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StackTest::SetUp());
        // 0x0B = 11 bytes: seven in the first segment, then command 17 (toggle 1, n = 3, c = 1)
        // with the four bytes "rld!".
        exchange({"620#210021000B000000", segment(0x00, "HelloWo"), "620#17726C6421000000"});
        ASSERT_EQ(std::string(notification), "HelloWorld!");
    }
};

TEST_P(SdoText, HoldsExactlyTheLastCompletedWrite) {
    // The answers are ignored on purpose of the check: only the object's content decides the row.
    exchange(GetParam().requests);
    EXPECT_EQ(std::string(notification), GetParam().text);
    // Catches remains of the longer text. Overwriting just three bytes with "Bye" would leave
    // "ByeloWorld!".
    for (size_t i = GetParam().text.size(); i < sizeof notification; i++) ASSERT_EQ(notification[i], '\0') << i;
}

// The completed writes end with c = 1: 09 has n = 4 and so carries three bytes, 0F has n = 7 and
// carries none. Expedited 27 has n = 1, again three bytes. The unfinished rows announce 0x14 = 20
// bytes but deliver seven acceptable ones, so the abort, the repeated toggle, the new request or
// the reset hits a transfer that already holds data.
INSTANTIATE_TEST_SUITE_P(
    Writes, SdoText,
    ::testing::Values(TextCase{"ShorterSegmented", {"620#2100210003000000", "620#0942796500000000"}, "Bye"},
                      TextCase{"ShorterExpedited", {"620#2700210042796500"}, "Bye"},
                      TextCase{"Empty", {"620#2100210000000000", "620#0F00000000000000"}, ""},
                      TextCase{"AbortedByTheClient",
                               {"620#2100210014000000", segment(0x00, "Goodbye"), "620#8000210000000000"},
                               "HelloWorld!"},
                      TextCase{"AbortedForToggle",
                               {"620#2100210014000000", segment(0x00, "Goodbye"), segment(0x00, "Goodbye")},
                               "HelloWorld!"},
                      TextCase{"AbortedByANewRequest",
                               {"620#2100210014000000", segment(0x00, "Goodbye"), "620#4000100000000000"},
                               "HelloWorld!"},
                      TextCase{"UnfinishedAtResetCommunication",
                               {"620#2100210014000000", segment(0x00, "Goodbye"), "000#8220"},
                               "HelloWorld!"}),
    [](const ::testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

TEST_F(SdoDevice, StoppedNodeIsSilentUntilStarted) {
    // NMT commands carry the command and then the node: 02 stops, 0x20 is node 32.
    EXPECT_EQ(exchange("000#0220"), Frames{});
    ASSERT_EQ(coNmtGetState(), CO_NMT_STATE_STOPPED);
    EXPECT_EQ(exchange("620#4000100000000000"), Frames{});
    EXPECT_EQ(exchange("620#2F00620155000000"), Frames{});
    // Starts at a value the object should not hold, so that the 0 below must come from the
    // dictionary.
    UNSIGNED8 v = 0xFF;
    ASSERT_EQ(coOdGetObj_u8(0x6200, 1, &v), RET_OK);
    EXPECT_EQ(v, 0);  // the write in STOPPED did nothing

    Frames afterStart = exchange({"000#0120", "620#4000100000000000"});
    // starting sends transmit PDO 1; the SDO answer comes as well
    ASSERT_FALSE(afterStart.empty());
    // Only the last frame is compared, since the PDO sent on starting comes before it.
    EXPECT_EQ(afterStart.back(), "5A0#4300100091018200");
}

TEST_F(SdoDevice, UnfinishedTransferEndsSilentlyAtResetCommunication) {
    // The 36-byte name needs segments, so this answer leaves a transfer open for the reset to end.
    ASSERT_EQ(exchange("620#4008100000000000"), Frames{"5A0#4108100024000000"});
    EXPECT_EQ(exchange("000#8220"), Frames{"720#00"});
    // No transfer is open any more, hence 0x05040001. The abort still names 0x1008: the server's
    // last multiplexer outlives the reset.
    EXPECT_EQ(exchange("620#6000000000000000"), Frames{"5A0#8008100001000405"});
}

// ---------------------------------------------------------------------------
// an open segmented transfer without a request for 1 s is aborted (0x05040000)

// A request comes between two ticks, so the time-out falls due at the 201st
// tick after it (1005 ms in ticks of 5 ms): the first that lies a whole
// second after the request wherever it came in its tick.

// One step of a timed exchange: let waitMs pass, then send the requests;
// expected is everything the device sends meanwhile.
struct TimedStep {
    // Passes before the requests go out, so it measures the gap since the previous step's
    // requests.
    unsigned waitMs;
    Frames requests;
    // Frames from the wait come first, then the answers to the requests.
    Frames expected;
};
struct TimeoutCase {
    const char *name;
    // Run in order on one stack without a restart between them; each step builds on the transfer
    // state the one before left.
    std::vector<TimedStep> steps;
};
void PrintTo(const TimeoutCase &c, std::ostream *os) { *os << c.name; }

class SdoTimeout : public SdoDevice, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SdoTimeout, StepsAnswerAsExpected) {
    size_t n = 0;
    for (const TimedStep &step : GetParam().steps) {
        // Drops frames of earlier steps, so each step accounts only for its own.
        fakeDrvClearSent();
        runMs(step.waitMs);
        // Collected before the requests are sent, which keeps frames from the wait ahead of the
        // answers.
        Frames got = fakeDrvSentCandump();
        const Frames answers = exchange(step.requests);
        got.insert(got.end(), answers.begin(), answers.end());
        // Not fatal, so the later steps still run and the step number tells which one differed.
        EXPECT_EQ(got, step.expected) << "step " << n;
        n++;
    }
}

const char *const UPLOAD_0X1008 = "620#4008100000000000";
// Announces 0x24 = 36 bytes, so the transfer stays open until six segments have been fetched.
const char *const UPLOAD_0X1008_ANSWER = "5A0#4108100024000000";

const TimeoutCase timeoutCases[] = {
    {"AbandonedUploadIsAbortedAndTheServerFreed",
     {{0, {UPLOAD_0X1008}, {UPLOAD_0X1008_ANSWER}},
      {1000, {}, {}},
      {5, {}, {"5A0#8008100000000405"}},
      {0, {"620#6000000000000000"}, {"5A0#8008100001000405"}},  // the transfer is over
      {0, {"620#4000100000000000"}, {"5A0#4300100091018200"}}}},
    {"AbandonedDownloadIsAbortedAndTheServerFreed",
     {{0, {"620#2100210014000000", "620#00476F6F64627965"}, {"5A0#6000210000000000", "5A0#2000000000000000"}},
      {1000, {}, {}},
      {5, {}, {"5A0#8000210000000405"}},
      {0, {"620#4000100000000000"}, {"5A0#4300100091018200"}}}},
    {"EveryRequestRestartsTheTimeout",
     {{0, {UPLOAD_0X1008}, {UPLOAD_0X1008_ANSWER}},
      {900, {"620#6000000000000000"}, {"5A0#004C696E75782043"}},
      {900, {"620#7000000000000000"}, {"5A0#10414E6F70656E20"}},
      {900, {"620#6000000000000000"}, {"5A0#00736C6176652077"}},
      {900, {"620#7000000000000000"}, {"5A0#1069746820343031"}},
      {900, {"620#6000000000000000"}, {"5A0#002070726F66696C"}},
      {900, {"620#7000000000000000"}, {"5A0#1D65000000000000"}},
      {2000, {}, {}}}},
    // the abort comes a full second after the last request, however the
    // requests before it were spaced
    {"TheAbortComesOneSecondAfterTheLastRequest",
     {{0, {UPLOAD_0X1008}, {UPLOAD_0X1008_ANSWER}},
      {600, {"620#6000000000000000"}, {"5A0#004C696E75782043"}},
      {5, {"620#7000000000000000"}, {"5A0#10414E6F70656E20"}},
      {700, {"620#6000000000000000"}, {"5A0#00736C6176652077"}},
      {1000, {}, {}},
      {5, {}, {"5A0#8008100000000405"}},
      {0, {"620#7000000000000000"}, {"5A0#8008100001000405"}}}},
    {"FinishedAndRefusedTransfersLeaveNothingToAbort",
     {{0, {"620#4000100000000000", "620#2300100000000000"}, {"5A0#4300100091018200", "5A0#8000100002000106"}},
      {0, {UPLOAD_0X1008, "620#8008100000000000"}, {UPLOAD_0X1008_ANSWER}},
      {2000, {}, {}}}},
    {"StoppedNodeEndsTheTransferSilently",
     {{0, {UPLOAD_0X1008, "000#0220"}, {UPLOAD_0X1008_ANSWER}},
      {1005, {"000#8020"}, {}},
      {0, {"620#6000000000000000"}, {"5A0#8008100001000405"}}}},
};

INSTANTIATE_TEST_SUITE_P(Device, SdoTimeout, ::testing::ValuesIn(timeoutCases),
                         [](const ::testing::TestParamInfo<TimeoutCase> &p) { return std::string(p.param.name); });

TEST_F(SdoDevice, AbandonedDownloadLeavesTheTextAsItWas) {
    std::memset(notification, 0, sizeof notification);
    std::memcpy(notification, "old", sizeof "old");
    ASSERT_EQ(exchange({"620#2100210014000000", segment(0x00, "Goodbye")}),
              (Frames{"5A0#6000210000000000", "5A0#2000000000000000"}));
    runMs(1005);
    EXPECT_EQ(std::string(notification), "old");
    // the server takes the next transfer from its start
    EXPECT_EQ(exchange({"620#2100210003000000", "620#094E657700000000"}),
              (Frames{"5A0#6000210000000000", "5A0#2000000000000000"}));
    EXPECT_EQ(std::string(notification), "New");
}

// A pass that came late (ticks counted, no pass run) takes the request that
// waits before the timers catch up; the timers are then delayed, not fired
// early. The abort still comes a full second after the last request.
Frames sdoFrames(const Frames &frames) {
    // Keeps the SDO answers and drops other traffic such as heartbeats, whose number depends on
    // how timers catch up. rfind with position 0 tests for a prefix only.
    Frames out;
    for (const std::string &f : frames) {
        if (f.rfind("5A0#", 0) == 0) out.push_back(f);
    }
    return out;
}

TEST_F(SdoDevice, AfterALatePassTheAbortComesOneSecondAfterTheLastRequest) {
    // a heartbeat every 100 ms: a timer that falls due during the late pass
    ASSERT_EQ(sdoFrames(exchange("620#2B17100064000000")), Frames{"5A0#6017100000000000"});
    fakeDrvClearSent();
    fakeDrvInject(UPLOAD_0X1008);
    coCommTask();  // the request waits in the ring
    for (int i = 0; i < 50; i++) coTimerTick();
    runPasses();  // the request opens the transfer, then the timers run 250 ms late
    ASSERT_EQ(sdoFrames(fakeDrvSentCandump()), Frames{UPLOAD_0X1008_ANSWER});
    ASSERT_EQ(sdoFrames(exchange("620#6000000000000000")), Frames{"5A0#004C696E75782043"});
    fakeDrvClearSent();
    runMs(1000);
    EXPECT_EQ(sdoFrames(fakeDrvSentCandump()), Frames{});
    runMs(5);
    EXPECT_EQ(sdoFrames(fakeDrvSentCandump()), Frames{"5A0#8008100000000405"});
}

// The request that opens a transfer in a late pass starts the time-out there:
// the abort comes a full second after the request (1.005 s in ticks), however
// late the timer check of that pass. The request and an NMT command wait in
// the ring while the ticks come; the heartbeat of 100 ms falls due after 20.
struct LatePassCase {
    const char *name;
    int ticksWaiting;
};
void PrintTo(const LatePassCase &c, std::ostream *os) { *os << c.name; }

class SdoLatePass : public SdoDevice, public ::testing::WithParamInterface<LatePassCase> {};

TEST_P(SdoLatePass, TheTimeoutRunsFromTheRequestThatOpenedTheTransfer) {
    ASSERT_EQ(sdoFrames(exchange("620#2B17100064000000")), Frames{"5A0#6017100000000000"});
    fakeDrvClearSent();
    fakeDrvInject(UPLOAD_0X1008);
    fakeDrvInject("000#0120");
    coCommTask();  // both wait in the ring
    for (int i = 0; i < GetParam().ticksWaiting; i++) coTimerTick();
    runPasses();  // the request opens the transfer, the timers run, the node starts
    ASSERT_EQ(sdoFrames(fakeDrvSentCandump()), Frames{UPLOAD_0X1008_ANSWER});
    ASSERT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
    fakeDrvClearSent();
    runMs(1000);
    EXPECT_EQ(sdoFrames(fakeDrvSentCandump()), Frames{}) << "aborted before a second had passed";
    runMs(5);
    EXPECT_EQ(sdoFrames(fakeDrvSentCandump()), Frames{"5A0#8008100000000405"});
}

INSTANTIATE_TEST_SUITE_P(Device, SdoLatePass,
                         ::testing::Values(LatePassCase{"NoTimerDue", 19}, LatePassCase{"HeartbeatJustDue", 20},
                                           LatePassCase{"OneTickLate", 21}, LatePassCase{"NinetyTicksLate", 109}),
                         [](const ::testing::TestParamInfo<LatePassCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// application callbacks

struct Call {
    // CO_FALSE when the application is asked for permission, CO_TRUE when it is told that the
    // access goes ahead.
    BOOL_T execute;
    UNSIGNED8 sdoNr;
    UNSIGNED16 index;
    UNSIGNED8 subIndex;
    UNSIGNED32 valueSeen;  // 0x6200:1 or 0x2002 at the time of the call
    // Lets EXPECT_EQ compare whole call lists, so number, order and arguments of the calls are
    // checked together.
    bool operator==(const Call &o) const {
        return execute == o.execute && sdoNr == o.sdoNr && index == o.index && subIndex == o.subIndex &&
               valueSeen == o.valueSeen;
    }
};
std::ostream &operator<<(std::ostream &os, const Call &c) {
    // The int casts make the 8-bit fields print as numbers and not as characters. std::hex stays
    // set on a stream, so std::dec puts it back for whatever is printed next.
    return os << "{" << c.execute << "," << int(c.sdoNr) << "," << std::hex << c.index << "," << int(c.subIndex) << ","
              << c.valueSeen << std::dec << "}";
}

// The callbacks take no context argument, so they record their calls here and take their answers
// from the variables below.
std::vector<Call> readCalls, writeCalls, checkCalls;
// What each callback returns when asked. The execute round returns RET_OK whatever is set here.
RET_T readAnswer = RET_OK, writeAnswer = RET_OK, checkAnswer = RET_OK;
UNSIGNED8 checkData[4];

// Reads the first output straight from the dictionary, so a callback can record whether the new
// value was already stored when it ran.
UNSIGNED32 out1() {
    UNSIGNED8 v = 0;
    (void)coOdGetObj_u8(0x6200, 1, &v);
    return v;
}

RET_T readCb(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    // valueSeen is a fixed 0 here; the read tests look at the rounds and the address only.
    readCalls.push_back({execute, sdoNr, index, subIndex, 0});
    // the execute round may refresh the value before it is read
    if (execute == CO_TRUE && index == 0x2002) (void)coOdPutObj_u32(0x2002, 0, 0x12345678u);
    return execute == CO_TRUE ? RET_OK : readAnswer;
}
RET_T writeCb(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    // out1() shows the new value here, as the write callback runs after the store.
    writeCalls.push_back({execute, sdoNr, index, subIndex, out1()});
    return execute == CO_TRUE ? RET_OK : writeAnswer;
}
RET_T checkCb(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData) {
    // out1() still shows the old value here, as the check comes before the store.
    checkCalls.push_back({execute, sdoNr, index, subIndex, out1()});
    // Copies four bytes whatever the object's size, so pData must have four readable bytes; a test
    // looks only at those its object uses.
    std::memcpy(checkData, pData, 4);
    return execute == CO_TRUE ? RET_OK : checkAnswer;
}

class SdoCallbacks : public SdoDevice {
  protected:
    void SetUp() override {
        // The stack has to be up first; the callbacks are registered on the running server.
        SdoDevice::SetUp();
        ASSERT_EQ(coEventRegister_SDO_SERVER_READ(readCb), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(checkCb), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(writeCb), RET_OK);
    }
};

TEST_F(SdoCallbacks, ReadIsAskedThenToldBeforeTheValueIsRead) {
    // 78 56 34 12 is 0x12345678 low byte first, the value readCb stores in its execute round. Its
    // arrival proves that the server fetches the value after that round.
    EXPECT_EQ(exchange("620#4002200000000000"), Frames{"5A0#4302200078563412"});
    EXPECT_EQ(readCalls, (std::vector<Call>{{CO_FALSE, 1, 0x2002, 0, 0}, {CO_TRUE, 1, 0x2002, 0, 0}}));
    EXPECT_TRUE(writeCalls.empty());
    EXPECT_TRUE(checkCalls.empty());
}

TEST_F(SdoCallbacks, ReadIsNotAskedForSegments) {
    exchange({"620#4008100000000000", "620#6000000000000000"});
    // Both calls belong to the initiate request, one per round; the segment request adds none.
    EXPECT_EQ(readCalls.size(), 2u);
}

// The reasons an application gives for a refusal, and the abort the client gets.
TEST_F(SdoCallbacks, ReadRefusedAbortsWithTheCallbacksReason) {
    // Abort codes again stand low byte first: 30 00 09 06 is 0x06090030.
    const struct {
        RET_T reason;
        const char *abort;
    } rows[] = {
        {RET_SDO_INVALID_VALUE, "5A0#8000100030000906"},
        {RET_NO_READ_PERM, "5A0#8000100001000106"},
        {RET_HARDWARE_ERROR, "5A0#8000100000000606"},
        {RET_ERROR_STORE, "5A0#8000100020000008"},
        {RET_ERROR_PRESENT_DEVICE_STATE, "5A0#8000100022000008"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.abort);
        readAnswer = r.reason;
        readCalls.clear();
        EXPECT_EQ(exchange("620#4000100000000000"), Frames{r.abort});
        // One asking call and no execute round: a refusal ends the access there.
        EXPECT_EQ(readCalls, (std::vector<Call>{{CO_FALSE, 1, 0x1000, 0, 0}}));
    }
}

TEST_F(SdoCallbacks, ReadNotAskedForUnknownObject) {
    exchange("620#4000610000000000");
    // The lookup in the dictionary comes before the question, so the application never hears of
    // objects that do not exist.
    EXPECT_TRUE(readCalls.empty());
}

TEST_F(SdoCallbacks, ExpeditedWriteRefusedByWriteCallbackRestoresOldValue) {
    // A value other than 0 makes a restored old value distinguishable from a cleared one.
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x11), RET_OK);
    writeAnswer = RET_SDO_INVALID_VALUE;
    EXPECT_EQ(exchange("620#2F00620155000000"), Frames{"5A0#8000620130000906"});
    // asked once, after the new value had been stored; no execute round
    EXPECT_EQ(writeCalls, (std::vector<Call>{{CO_FALSE, 1, 0x6200, 1, 0x55}}));
    // The callback saw 0x55 stored, yet 0x11 is back: the server keeps the old value until the
    // application has agreed.
    EXPECT_EQ(out1(), 0x11u);
}

TEST_F(SdoCallbacks, ExpeditedWriteRunsAllThreeRounds) {
    EXPECT_EQ(exchange("620#2F00620155000000"), Frames{"5A0#6000620100000000"});
    // Both check rounds saw 0 and both write rounds below saw 0x55. The store therefore lies
    // between them: check asked, check told, store, write asked, write told.
    EXPECT_EQ(checkCalls, (std::vector<Call>{{CO_FALSE, 1, 0x6200, 1, 0}, {CO_TRUE, 1, 0x6200, 1, 0}}));
    EXPECT_EQ(checkData[0], 0x55);
    EXPECT_EQ(writeCalls, (std::vector<Call>{{CO_FALSE, 1, 0x6200, 1, 0x55}, {CO_TRUE, 1, 0x6200, 1, 0x55}}));
    EXPECT_EQ(out1(), 0x55u);
}

TEST_F(SdoCallbacks, CheckWriteRefusalStoresNothingAndSkipsWriteCallback) {
    checkAnswer = RET_ERROR_PRESENT_DEVICE_STATE;
    EXPECT_EQ(exchange("620#2F00620155000000"), Frames{"5A0#8000620122000008"});
    // Only the asking round ran, so nothing was stored and no later callback had a reason to run.
    EXPECT_EQ(checkCalls.size(), 1u);
    EXPECT_TRUE(writeCalls.empty());
    EXPECT_EQ(out1(), 0u);
}

TEST_F(SdoCallbacks, SegmentedWriteCallbackRunsAfterTheLastSegmentAndRefusalRestoresTheText) {
    std::memset(notification, 0, sizeof notification);
    std::memcpy(notification, "old", sizeof "old");
    writeAnswer = RET_SDO_INVALID_VALUE;
    // 0x0A = 10 bytes: seven, then command 19 (toggle 1, n = 4, c = 1) with "789".
    const Frames answers = exchange({"620#210021000A000000", segment(0x00, "0123456"), "620#1937383900000000"});
    // The refusal takes the place of the last segment's confirmation, so the client learns of it
    // before it counts the transfer as done.
    EXPECT_EQ(answers, (Frames{"5A0#6000210000000000", "5A0#2000000000000000", "5A0#8000210030000906"}));
    ASSERT_EQ(writeCalls.size(), 1u);  // asked after the last segment only
    EXPECT_EQ(writeCalls[0].index, 0x2100);
    EXPECT_EQ(std::string(notification), "old");
}

// A number can come in segments too: staged like a text, stored whole after
// the last segment, and put back when the application refuses it.
TEST_F(SdoCallbacks, SegmentedWriteOfANumberRefusedRestoresTheOldNumber) {
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x11), RET_OK);
    writeAnswer = RET_SDO_INVALID_VALUE;
    // Command 0D has n = 6 and c = 1: the single byte 0x55 is both first and last segment.
    const Frames answers = exchange({"620#2100620101000000", "620#0D55000000000000"});
    EXPECT_EQ(answers, (Frames{"5A0#6000620100000000", "5A0#8000620130000906"}));
    // asked once, after the last segment, with the new value in place
    EXPECT_EQ(writeCalls, (std::vector<Call>{{CO_FALSE, 1, 0x6200, 1, 0x55}}));
    EXPECT_EQ(out1(), 0x11u);
    writeAnswer = RET_OK;
    writeCalls.clear();
    // The same transfer with consent. It also shows that the refusal before left the server ready
    // for a new one.
    EXPECT_EQ(exchange({"620#2100620101000000", "620#0D66000000000000"}),
              (Frames{"5A0#6000620100000000", "5A0#2000000000000000"}));
    EXPECT_EQ(writeCalls, (std::vector<Call>{{CO_FALSE, 1, 0x6200, 1, 0x66}, {CO_TRUE, 1, 0x6200, 1, 0x66}}));
    EXPECT_EQ(out1(), 0x66u);
}

// ---------------------------------------------------------------------------

TEST_F(SdoDevice, SecondServerInitIsRefused) {
    EXPECT_EQ(coSdoServerInit(2), RET_INVALID_PARAMETER);
    // Server 1 keeps working after the refused call.
    EXPECT_EQ(exchange("620#4000100000000000"), Frames{"5A0#4300100091018200"});
}

TEST_F(SdoDevice, ServerParameterEntriesAreTheServersCobIds) {
    UNSIGNED32 v = 0;
    ASSERT_EQ(coOdGetObj_u32(0x1200, 1, &v), RET_OK);
    // 0x600 + 32 for requests; the responses below use 0x580 + 32 = 0x5A0.
    EXPECT_EQ(v, 0x620u);
    ASSERT_EQ(coOdGetObj_u32(0x1200, 2, &v), RET_OK);
    EXPECT_EQ(v, 0x5A0u);
    // Tries to move the request identifier to 0x630 and is refused with 0x06010002.
    EXPECT_EQ(exchange("620#2300120130060000"), Frames{"5A0#8000120102000106"});  // read-only here
}

}  // namespace
