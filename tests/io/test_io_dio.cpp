// SPDX-License-Identifier: Apache-2.0
// The digital I/O layer on the whole stack with the module's dictionary,
// over the fake CAN driver and a fake line backend, time driven by ticks:
// inputs with polarity and active-low, the interrupt masks per edge and the
// global enable deciding which changes send TPDO 1 (inhibit time respected),
// outputs with polarity and filter mask from SDO writes and RPDOs, and the
// values at start and after a reset node. Node-ID 32: TPDO 1 on 0x1A0, RPDO 1
// on 0x220, each mapping the groups' first two bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "fake_lines.h"
#include "io_app.h"
#include "io_dio.h"
#include "stack_harness.h"

namespace {

class IoDio : public StackTest {
  protected:
    void SetUp() override {
        fakeLinesReset();
        ASSERT_NO_FATAL_FAILURE(StackTest::SetUp());
        startModule();
    }
    // As the program does after the stack's start: the indications, the
    // backend, the layer.
    static void startModule() {
        ASSERT_TRUE(io_app_register());
        char err[8];
        ASSERT_TRUE(fake_lines.open(nullptr, io_app_input_changed, err, sizeof err));
        io_dio_start(&fake_lines);
    }
    static uint8_t readU8(uint16_t index, uint8_t sub) { return static_cast<uint8_t>(readU32(index, sub)); }
    static void writeU8(uint16_t index, uint8_t sub, uint8_t value) {
        ASSERT_EQ(sdoWrite(index, sub, value, 1), ABORT_NONE) << std::hex << index << ":" << unsigned(sub);
    }
    // OPERATIONAL, with the frames that entering it sends dropped.
    static void operational() {
        start();
        runPasses();
        fakeDrvClearSent();
    }
};

// Input group 1: the physical level, the configuration's active-low and
// 0x6002 together give 0x6000.
struct InputCase {
    const char *name;
    uint8_t activeLow;
    uint8_t polarity;
    uint8_t physical;
    uint8_t want;
};

const InputCase inputCases[] = {
    {"Plain", 0x00, 0x00, 0x5A, 0x5A},
    {"PolarityInverts", 0x00, 0xFF, 0x5A, 0xA5},
    {"PolarityOfSomeBits", 0x00, 0x0F, 0x5A, 0x55},
    {"ActiveLowInverts", 0xFF, 0x00, 0x5A, 0xA5},
    {"ActiveLowThenPolarity", 0xF0, 0x0F, 0x00, 0xFF},
    {"BothCancel", 0x81, 0x81, 0x81, 0x81},
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class IoDioInputs : public IoDio, public ::testing::WithParamInterface<InputCase> {};

TEST_P(IoDioInputs, ReadInputFollowsTheLines) {
    const InputCase &c = GetParam();
    fakeLinesSetActiveLow(0, c.activeLow);
    writeU8(0x6002, 1, c.polarity);
    fakeLinesSetInputs(0, c.physical);
    EXPECT_EQ(readU8(0x6000, 1), c.want);
    EXPECT_EQ(readU8(0x6000, 2), 0u);  // the other group untouched
    // a new polarity applies at once to the lines as they are
    writeU8(0x6002, 1, static_cast<uint8_t>(c.polarity ^ 0xFFu));
    EXPECT_EQ(readU8(0x6000, 1), static_cast<uint8_t>(c.want ^ 0xFFu));
}

INSTANTIATE_TEST_SUITE_P(Table, IoDioInputs, ::testing::ValuesIn(inputCases), case_names::ByName{});

// One change of input group 2 from `from` to `to` with the masks and the
// global enable given: TPDO 1 (0x6000:1, 0x6000:2) is sent or not.
struct InterruptCase {
    const char *name;
    uint8_t enable;
    uint8_t any;
    uint8_t rising;
    uint8_t falling;
    uint8_t from;
    uint8_t to;
    bool sent;
};

const InterruptCase interruptCases[] = {
    {"AnyChangeByDefault", 1, 0xFF, 0x00, 0x00, 0x00, 0x01, true},
    {"AnyChangeFalling", 1, 0xFF, 0x00, 0x00, 0x01, 0x00, true},
    {"AnyChangeOfAnotherBit", 1, 0x01, 0x00, 0x00, 0x00, 0x02, false},
    {"GlobalEnableOff", 0, 0xFF, 0xFF, 0xFF, 0x00, 0x01, false},
    {"RisingOnlyRises", 1, 0x00, 0x01, 0x00, 0x00, 0x01, true},
    {"RisingOnlyNotOnFall", 1, 0x00, 0x01, 0x00, 0x01, 0x00, false},
    {"FallingOnlyFalls", 1, 0x00, 0x00, 0x80, 0x80, 0x00, true},
    {"FallingOnlyNotOnRise", 1, 0x00, 0x00, 0x80, 0x00, 0x80, false},
    {"RisingOfOneBitWhileAnotherFalls", 1, 0x00, 0x02, 0x00, 0x01, 0x02, true},
    {"NoMaskNoInterrupt", 1, 0x00, 0x00, 0x00, 0x00, 0xFF, false},
};

void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.name; }

class IoDioInterrupts : public IoDio, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(IoDioInterrupts, SendTheTpdoOrNot) {
    const InterruptCase &c = GetParam();
    writeU8(0x6005, 0, c.enable);
    writeU8(0x6006, 2, c.any);
    writeU8(0x6007, 2, c.rising);
    writeU8(0x6008, 2, c.falling);
    fakeLinesSetInputs(1, c.from);
    operational();
    fakeLinesSetInputs(1, c.to);
    runPasses();
    const Frames want = c.sent ? Frames{"1A0#00" + case_names::hex(c.to, 2)} : Frames{};
    EXPECT_EQ(sent("1A0"), want);
    EXPECT_EQ(readU8(0x6000, 2), c.to);  // 0x6000 follows the lines either way
}

INSTANTIATE_TEST_SUITE_P(Table, IoDioInterrupts, ::testing::ValuesIn(interruptCases), case_names::ByName{});

// 0x6005 is BOOLEAN: 0 and 1 only.
TEST_F(IoDio, GlobalEnableTakesOnlyZeroOrOne) {
    EXPECT_EQ(sdoWrite(0x6005, 0, 2, 1), ABORT_INVALID_VALUE);
    EXPECT_EQ(readU8(0x6005, 0), 1u);
    EXPECT_EQ(sdoWrite(0x6005, 0, 0, 1), ABORT_NONE);
    EXPECT_EQ(readU8(0x6005, 0), 0u);
}

// Outside OPERATIONAL 0x6000 follows the lines, but no PDO is sent; a TPDO
// that does not map the group, or is not valid, sends nothing either.
TEST_F(IoDio, NoTpdoOutsideOperational) {
    fakeLinesSetInputs(0, 0x01);
    EXPECT_EQ(readU8(0x6000, 1), 0x01u);
    stop();
    fakeLinesSetInputs(0, 0x03);
    runPasses();
    EXPECT_EQ(sent("1A0"), Frames{});
    preop();
    EXPECT_EQ(readU8(0x6000, 1), 0x03u);
    EXPECT_EQ(sent("1A0"), Frames{});
}

TEST_F(IoDio, OnlyTheTpdosThatMapTheGroupSend) {
    // TPDO 1 maps group 1 only; TPDO 2 (0x2A0, made valid) maps group 2.
    invalidateTpdo();
    writeTpdoMapping({0x60000108u}, 1);
    validateTpdo();
    ASSERT_EQ(sdoWrite(0x1A01, 1, 0x60000208u, 4), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x1A01, 0, 1, 1), ABORT_NONE);
    writeCobId(0x1801, 0x2A0u);
    operational();
    fakeLinesSetInputs(1, 0x10);
    runPasses();
    EXPECT_EQ(sent("1A0"), Frames{});
    EXPECT_EQ(takeSent("2A0"), Frames{"2A0#10"});
    fakeLinesSetInputs(0, 0x20);
    runPasses();
    EXPECT_EQ(sent("1A0"), Frames{"1A0#20"});
    EXPECT_EQ(sent("2A0"), Frames{});
}

// With an inhibit time (0x1800:3, 100 us units) a change is sent at once,
// the changes during the inhibit time once, with the newest value, when it
// ends; none is lost and none is sent twice.
struct InhibitCase {
    const char *name;
    uint16_t inhibit;              // 100 us
    std::vector<uint8_t> changes;  // levels of group 1 set within the inhibit time
};

void PrintTo(const InhibitCase &c, std::ostream *os) { *os << c.name; }

const InhibitCase inhibitCases[] = {
    {"OneChangeInside", 500, {0x02}},
    {"ThreeChangesInside", 500, {0x02, 0x03, 0x04}},
    {"BackToTheFirstValue", 1000, {0x02, 0x01}},
    {"ManyChangesLongInhibit", 2000, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
};

class IoDioInhibit : public IoDio, public ::testing::WithParamInterface<InhibitCase> {};

TEST_P(IoDioInhibit, SendsTheNewestValueOnceWhenItEnds) {
    const InhibitCase &c = GetParam();
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1800, 3, c.inhibit, 2), ABORT_NONE);
    validateTpdo();
    const unsigned inhibitMs = c.inhibit / 10u;
    operational();
    runMs(inhibitMs + 15u);  // the inhibit time of the frame that entering OPERATIONAL sent
    fakeDrvClearSent();
    fakeLinesSetInputs(0, 0x01);
    runPasses();
    EXPECT_EQ(takeSent("1A0"), Frames{"1A0#0100"});
    for (uint8_t level : c.changes) {
        fakeLinesSetInputs(0, level);
        runPasses();
    }
    runMs(inhibitMs / 2u);
    EXPECT_EQ(sent("1A0"), Frames{}) << "within the inhibit time";
    runMs(inhibitMs / 2u + 15u);  // past its end (ticks of 5 ms, one more)
    EXPECT_EQ(takeSent("1A0"), Frames{"1A0#" + case_names::hex(c.changes.back(), 2) + "00"});
    runMs(2u * inhibitMs);
    EXPECT_EQ(sent("1A0"), Frames{}) << "sent once";
}

INSTANTIATE_TEST_SUITE_P(Table, IoDioInhibit, ::testing::ValuesIn(inhibitCases), case_names::ByName{});

// Output group 2: 0x6200 XOR 0x6202 on the lines 0x6208 lets through; the
// others keep the level they had (all 1 before the masked write here).
struct OutputCase {
    const char *name;
    uint8_t filterMask;
    uint8_t polarity;
    uint8_t value;
    uint8_t lines;
};

const OutputCase outputCases[] = {
    {"AllLinesFollow", 0xFF, 0x00, 0x5A, 0x5A},     {"PolarityInverts", 0xFF, 0xFF, 0x5A, 0xA5},
    {"PolarityOfSomeBits", 0xFF, 0x0F, 0x00, 0x0F}, {"MaskKeepsTheOthers", 0x0F, 0x00, 0x00, 0xF0},
    {"MaskNone", 0x00, 0x00, 0x00, 0xFF},           {"MaskAndPolarity", 0x3C, 0x04, 0x00, 0xC7},
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

class IoDioOutputs : public IoDio, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(IoDioOutputs, LinesFollowTheObjects) {
    const OutputCase &c = GetParam();
    writeU8(0x6200, 2, 0xFF);
    ASSERT_EQ(fakeLinesOutput(1), 0xFFu);
    (void)fakeLinesTakeWrites();
    writeU8(0x6208, 2, c.filterMask);
    writeU8(0x6202, 2, c.polarity);
    writeU8(0x6200, 2, c.value);
    EXPECT_EQ(fakeLinesOutput(1), c.lines);
    EXPECT_EQ(fakeLinesOutput(0), 0u);
    for (const FakeLineWrite &w : fakeLinesTakeWrites()) {
        EXPECT_EQ(w.group, 1u);
        EXPECT_EQ(w.mask & ~c.filterMask & 0xFFu, 0u) << "a masked line was written after the first write";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IoDioOutputs, ::testing::ValuesIn(outputCases), case_names::ByName{});

// An SDO write drives the lines at once, one write of its group, only the
// lines that change.
TEST_F(IoDio, SdoWriteDrivesItsGroupOnce) {
    (void)fakeLinesTakeWrites();
    writeU8(0x6200, 2, 0x80);
    EXPECT_EQ(fakeLinesTakeWrites(), (std::vector<FakeLineWrite>{{1u, 0x80, 0x80}}));
    writeU8(0x6200, 2, 0x80);  // the same value: nothing to drive
    EXPECT_EQ(fakeLinesTakeWrites(), std::vector<FakeLineWrite>{});
    writeU8(0x6200, 2, 0x81);
    EXPECT_EQ(fakeLinesTakeWrites(), (std::vector<FakeLineWrite>{{1u, 0x01, 0x01}}));
}

// RPDO 1 (0x220, 0x6200:1 and 0x6200:2) drives both groups as it arrives:
// one write per group that changes.
TEST_F(IoDio, RpdoDrivesTheLines) {
    operational();
    (void)fakeLinesTakeWrites();
    inject("220#0501");
    EXPECT_EQ(fakeLinesOutput(0), 0x05u);
    EXPECT_EQ(fakeLinesOutput(1), 0x01u);
    EXPECT_EQ(fakeLinesTakeWrites(), (std::vector<FakeLineWrite>{{0u, 0x05, 0x05}, {1u, 0x01, 0x01}}));
    inject("220#0701");  // group 2 the same
    EXPECT_EQ(fakeLinesTakeWrites(), (std::vector<FakeLineWrite>{{0u, 0x02, 0x02}}));
    inject("220#0701");
    EXPECT_EQ(fakeLinesTakeWrites(), std::vector<FakeLineWrite>{});
    EXPECT_EQ(readU8(0x6200, 1), 0x07u);
}

// A refused write is counted and tried again at the next change.
TEST_F(IoDio, RefusedWriteIsTriedAgain) {
    fakeLinesFailNextWrite();
    writeU8(0x6200, 1, 0x01);
    EXPECT_EQ(fakeLinesOutput(0), 0u);
    EXPECT_EQ(io_dio_write_failures(), 1u);
    writeU8(0x6200, 1, 0x03);
    EXPECT_EQ(fakeLinesOutput(0), 0x03u);
}

// The filter (0x6003) is the backend's debounce, per group.
TEST_F(IoDio, FilterConstantSetsTheDebounce) {
    writeU8(0x6003, 2, 0x0F);
    EXPECT_EQ(fakeLinesDebounce(1), 0x0Fu);
    EXPECT_EQ(fakeLinesDebounce(0), 0u);
    writeU8(0x6003, 2, 0x00);
    EXPECT_EQ(fakeLinesDebounce(1), 0u);
}

// At start: the inputs as the lines are, every output group driven once to
// 0 XOR polarity, the filters off.
TEST(IoDioStart, ReadsInputsAndDrivesOutputs) {
    fakeLinesReset();
    Frames frames;
    ASSERT_NO_FATAL_FAILURE(startStack([] { return coCanOpenStackInit(nullptr); }, &frames));
    fakeLinesSetActiveLow(1, 0x80);
    fakeLinesSetInputs(0, 0x42, false);
    ASSERT_TRUE(io_app_register());
    char err[8];
    ASSERT_TRUE(fake_lines.open(nullptr, io_app_input_changed, err, sizeof err));
    io_dio_start(&fake_lines);
    UNSIGNED8 in1 = 0;
    UNSIGNED8 in2 = 0;
    ASSERT_EQ(coOdGetObj_u8(0x6000, 1, &in1), RET_OK);
    ASSERT_EQ(coOdGetObj_u8(0x6000, 2, &in2), RET_OK);
    EXPECT_EQ(in1, 0x42u);
    EXPECT_EQ(in2, 0x80u);
    std::vector<FakeLineWrite> want;
    for (unsigned g = 0; g < IO_OUT_GROUPS; g++) {
        want.push_back({g, 0xFF, 0x00});
        EXPECT_EQ(fakeLinesDebounce(g < IO_IN_GROUPS ? g : 0), 0u);
    }
    EXPECT_EQ(fakeLinesTakeWrites(), want);
}

// After a reset node 0x6200, 0x6202 and 0x6208 have their defaults: the
// lines are driven to 0; the inputs are read anew (a change the backend did
// not report is seen), the filters are off again.
TEST_F(IoDio, ResetNodeDrivesZeroAndReadsInputs) {
    writeU8(0x6202, 1, 0x0F);
    writeU8(0x6200, 1, 0xFF);
    writeU8(0x6208, 2, 0x00);
    writeU8(0x6200, 2, 0x55);  // kept out by the mask
    writeU8(0x6003, 1, 0xFF);
    ASSERT_EQ(fakeLinesOutput(0), 0xF0u);
    ASSERT_EQ(fakeLinesOutput(1), 0x00u);
    fakeLinesSetInputs(0, 0x33, false);
    (void)fakeLinesTakeWrites();
    nmt(0x81);
    runPasses();
    EXPECT_EQ(readU8(0x6200, 1), 0u);
    EXPECT_EQ(readU8(0x6202, 1), 0u);
    EXPECT_EQ(fakeLinesOutput(0), 0x00u);
    EXPECT_EQ(fakeLinesOutput(1), 0x00u);
    EXPECT_EQ(fakeLinesTakeWrites(), (std::vector<FakeLineWrite>{{0u, 0xF0, 0x00}}));
    EXPECT_EQ(readU8(0x6000, 1), 0x33u);
    EXPECT_EQ(fakeLinesDebounce(0), 0u);
}

// A reset communication keeps the application objects: outputs unchanged,
// inputs read anew.
TEST_F(IoDio, ResetCommunicationKeepsTheOutputs) {
    writeU8(0x6200, 1, 0x81);
    fakeLinesSetInputs(1, 0x44, false);
    (void)fakeLinesTakeWrites();
    resetComm();
    runPasses();
    EXPECT_EQ(fakeLinesOutput(0), 0x81u);
    EXPECT_EQ(fakeLinesTakeWrites(), std::vector<FakeLineWrite>{});
    EXPECT_EQ(readU8(0x6000, 2), 0x44u);
}

}  // namespace
