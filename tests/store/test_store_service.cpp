// SPDX-License-Identifier: Apache-2.0
// The store service of the stack: 0x1010 / 0x1011 as read and written over
// SDO, the signatures, the device without a state directory, the deferred
// SDO answer, and the load hook after each reset of the dictionary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "store_fixture.h"

namespace {

// Drives the store objects 0x1010 and 0x1011 at two levels. The suites built on StoreTest check
// what the objects read, which signatures they take and which files appear. DeferredAnswer
// registers recording hooks instead, so a test decides through saveResult what the hook returns
// and through coStoreDone when a pending save ends. Requests go in as frames on 620 and answers
// are looked for on 5A0. The hooks write to vectors shared by the whole file, which SetUp clears
// before the stack starts.
constexpr uint32_t SAVE = CO_STORE_SIGNATURE_SAVE;
constexpr uint32_t LOAD = CO_STORE_SIGNATURE_LOAD;
constexpr uint32_t ABORT_STORE = 0x08000020u;

class StoreObjects : public StoreTest {};

TEST_F(StoreObjects, EverySetReadsOneWhereTheDeviceCanSave) {
    for (uint16_t index : {uint16_t{0x1010}, uint16_t{0x1011}}) {
        EXPECT_EQ(readU32(index, 0), 3u) << std::hex << index;
        // The unary plus turns the uint8_t into an int, so a failure prints the sub-index as a
        // number and not as a character.
        for (uint8_t sub = 1; sub <= 3; sub++) EXPECT_EQ(readU32(index, sub), 1u) << std::hex << index << ":" << +sub;
    }
}

class NoStateDirectory : public StoreTest {
  protected:
    void beforeStart() override { available = false; }
};

TEST_F(NoStateDirectory, EverySetReadsZeroAndASaveIsRefused) {
    for (uint16_t index : {uint16_t{0x1010}, uint16_t{0x1011}}) {
        for (uint8_t sub = 1; sub <= 3; sub++) EXPECT_EQ(readU32(index, sub), 0u) << std::hex << index << ":" << +sub;
    }
    EXPECT_EQ(command(0x1010, 1, SAVE), ABORT_STORE);
    EXPECT_EQ(command(0x1011, 1, LOAD), ABORT_STORE);
    EXPECT_FALSE(fileExists(path(CO_STORE_SET_COMM)));
}

// A value written to a store object and the abort it must give.
struct SignatureCase {
    const char *name;
    uint16_t index;
    uint8_t sub;
    uint32_t value;
    uint32_t abort;
};
// GoogleTest finds this by argument lookup; without it the struct would be printed as raw bytes,
// among them the name pointer, which can differ from run to run.
void PrintTo(const SignatureCase &c, std::ostream *os) { *os << c.name; }

class Signatures : public StoreTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(Signatures, OnlyTheObjectsOwnSignatureIsTaken) {
    const SignatureCase &c = GetParam();
    EXPECT_EQ(command(c.index, c.sub, c.value), c.abort);
    // a refused write leaves nothing stored and the sub-index reading 1
    if (c.abort != 0u && c.sub >= 1u && c.sub <= 3u) {
        EXPECT_FALSE(fileExists(path(CO_STORE_SET_COMM)));
        EXPECT_FALSE(fileExists(path(CO_STORE_SET_APPL)));
        EXPECT_EQ(readU32(c.index, c.sub), 1u);
    }
}

// The signature is text in little-endian order: "save" is 73 61 76 65 on the bus, so the number is
// 0x65766173, and 0x73617665 would go out as "evas". The last two rows send a value that cannot be
// the reason for the refusal: sub 4 gets the right signature, and sub 0 gets the 3 it already
// reads.
INSTANTIATE_TEST_SUITE_P(Store, Signatures,
                         ::testing::Values(SignatureCase{"SaveAll", 0x1010, 1, SAVE, 0u},
                                           SignatureCase{"SaveComm", 0x1010, 2, SAVE, 0u},
                                           SignatureCase{"SaveAppl", 0x1010, 3, SAVE, 0u},
                                           SignatureCase{"SaveTakesNoLoad", 0x1010, 1, LOAD, ABORT_STORE},
                                           SignatureCase{"SaveTakesNoZero", 0x1010, 2, 0u, ABORT_STORE},
                                           SignatureCase{"SaveTakesNoOne", 0x1010, 3, 1u, ABORT_STORE},
                                           SignatureCase{"SaveBytesReversed", 0x1010, 1, 0x73617665u, ABORT_STORE},
                                           SignatureCase{"RestoreAll", 0x1011, 1, LOAD, 0u},
                                           SignatureCase{"RestoreComm", 0x1011, 2, LOAD, 0u},
                                           SignatureCase{"RestoreAppl", 0x1011, 3, LOAD, 0u},
                                           SignatureCase{"RestoreTakesNoSave", 0x1011, 1, SAVE, ABORT_STORE},
                                           SignatureCase{"RestoreTakesNoOne", 0x1011, 2, 1u, ABORT_STORE},
                                           SignatureCase{"SubFourIsNone", 0x1010, 4, SAVE, ABORT_NO_SUBINDEX},
                                           SignatureCase{"SubZeroIsConstant", 0x1010, 0, 3u, ABORT_READ_ONLY}),
                         case_names::ByName{});

// ---- the deferred answer, with a save of the test's own ----

std::vector<unsigned> loads;
// What recordSave returns. SetUp does not reset it, so a test that changes it has to put
// RET_PENDING back for those that follow.
RET_T saveResult = RET_PENDING;
std::vector<unsigned> saves;
RET_T recordLoad(UNSIGNED8 set) {
    loads.push_back(set);
    return RET_OK;
}
RET_T recordSave(UNSIGNED8 sub) {
    saves.push_back(sub);
    return saveResult;
}
const CO_STORE_IND_T recording = {recordLoad, recordSave, recordSave};

class DeferredAnswer : public StackTest {
  protected:
    void SetUp() override {
        loads.clear();
        saves.clear();
        // Registered before the stack starts, since the start already calls the load hook and one
        // test checks those calls.
        ASSERT_EQ(coStoreRegister(&recording, CO_TRUE), RET_OK);
        StackTest::SetUp();
    }
    // The save request, unanswered.
    void requestSave() {
        fakeDrvClearSent();
        // An expedited download of four bytes: 23 is the command, 10 10 the index 0x1010 low byte
        // first, 01 the sub-index, then "save".
        inject("620#2310100173617665");
        ASSERT_EQ(saves, std::vector<unsigned>{1u});
        ASSERT_TRUE(sent("5A0").empty()) << "answered before the save ended";
    }
};

TEST_F(DeferredAnswer, TheAnswerComesWhenTheSaveEnds) {
    // A failed ASSERT in requestSave returns only from that helper; the wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(requestSave());
    runMs(50);
    EXPECT_TRUE(sent("5A0").empty());
    coStoreDone(RET_OK);
    runPasses();
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#6010100100000000"}));
    // the server is free again
    fakeDrvClearSent();
    EXPECT_EQ(readU32(0x1010, 1), 1u);
}

TEST_F(DeferredAnswer, AFailedSaveIsAborted) {
    ASSERT_NO_FATAL_FAILURE(requestSave());
    coStoreDone(RET_ERROR_STORE);
    runPasses();
    // 80 is an abort; 20 00 00 08 is 0x08000020, low byte first.
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#8010100120000008"}));
}

TEST_F(DeferredAnswer, ASaveDoneAtOnceIsAnsweredAtOnce) {
    saveResult = RET_OK;
    fakeDrvClearSent();
    inject("620#2310100273617665");
    // No coStoreDone and no further passes: the hook's own result is enough for the answer.
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#6010100200000000"}));
    saveResult = RET_ERROR_STORE;
    fakeDrvClearSent();
    inject("620#2310100373617665");
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#8010100320000008"}));
    saveResult = RET_PENDING;
}

TEST_F(DeferredAnswer, HeartbeatsGoOnWhileTheAnswerWaits) {
    ASSERT_EQ(sdoWrite(0x1017, 0, 50, 2), ABORT_NONE);
    ASSERT_NO_FATAL_FAILURE(requestSave());
    runMs(500);
    // 500 ms at a 50 ms period make about ten heartbeats; the limit of 8 leaves room for timing at
    // the ends.
    EXPECT_GE(sent("720").size(), 8u);
    EXPECT_TRUE(sent("5A0").empty());
    coStoreDone(RET_OK);
    runPasses();
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#6010100100000000"}));
}

TEST_F(DeferredAnswer, RequestsWhileTheAnswerWaitsAreNotAnswered) {
    ASSERT_NO_FATAL_FAILURE(requestSave());
    inject("620#4017100000000000");  // an upload of 0x1017
    EXPECT_TRUE(sent("5A0").empty());
    coStoreDone(RET_OK);
    runPasses();
    // Exactly one frame: the upload is dropped for good, not kept and answered after the save.
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#6010100100000000"}));
}

TEST_F(DeferredAnswer, TheClientsAbortGivesTheAnswerUp) {
    ASSERT_NO_FATAL_FAILURE(requestSave());
    inject("620#8010100100000008");
    coStoreDone(RET_OK);
    runPasses();
    EXPECT_TRUE(sent("5A0").empty());
    EXPECT_EQ(readU32(0x1017, 0), 0u);  // free for the next request
}

TEST_F(DeferredAnswer, AResetCommunicationGivesTheAnswerUp) {
    ASSERT_NO_FATAL_FAILURE(requestSave());
    resetComm();
    fakeDrvClearSent();
    coStoreDone(RET_OK);
    runPasses();
    EXPECT_TRUE(sent("5A0").empty());
}

TEST_F(DeferredAnswer, NoAnswerInStopped) {
    ASSERT_NO_FATAL_FAILURE(requestSave());
    stop();
    coStoreDone(RET_OK);
    runPasses();
    EXPECT_TRUE(sent("5A0").empty());
    preop();
    // The read shows that the unsent answer does not keep the server busy once the device has left
    // stopped.
    EXPECT_EQ(readU32(0x1017, 0), 0u);
}

TEST_F(DeferredAnswer, ARestoreWaitsLikeASave) {
    fakeDrvClearSent();
    inject("620#231110036C6F6164");
    EXPECT_EQ(saves, std::vector<unsigned>{3u});
    EXPECT_TRUE(sent("5A0").empty());
    coStoreDone(RET_OK);
    runPasses();
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#6011100300000000"}));
}

// ---- the load hook ----

TEST_F(DeferredAnswer, TheStartLoadsApplicationThenCommunication) { EXPECT_EQ(loads, (std::vector<unsigned>{3u, 2u})); }

TEST_F(DeferredAnswer, AResetCommunicationLoadsCommunicationOnly) {
    // Drops the 3 and 2 recorded by the start in SetUp, so that only the reset's calls are
    // compared.
    loads.clear();
    resetComm();
    EXPECT_EQ(loads, (std::vector<unsigned>{2u}));
}

TEST_F(DeferredAnswer, AResetNodeLoadsBoth) {
    loads.clear();
    nmt(0x81);
    EXPECT_EQ(loads, (std::vector<unsigned>{3u, 2u}));
}

}  // namespace
