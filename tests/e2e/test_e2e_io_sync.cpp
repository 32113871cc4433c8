// SPDX-License-Identifier: Apache-2.0
// The I/O module's program with simulated lines on a private user-space bus,
// the test a bus peer sending raw frames: remote frames for each kind of
// transmit PDO (sampled at SYNC, on request only, event-driven, synchronous,
// and with COB-ID bit 30 set), and SYNC frames of the wrong length.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_fixture.h"

namespace {

using e2e::simCommand;

std::string hexByte(unsigned v) {
    char b[3];
    (void)snprintf(b, sizeof b, "%02X", v & 0xFFu);
    return b;
}

// Node 5 with simulated lines in a scratch directory of its own.
class IoSyncE2E : public e2e::BusTest {
  protected:
    void SetUp() override {
        e2e::BusTest::SetUp();
        char tmpl[] = "/tmp/e2e_iosync.XXXXXX";
        const char *d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        std::ofstream(dir_ + "/io.conf") << "backend = sim\n";
        sock_ = dir_ + "/state/sim.sock";
        io_ = &start(IO_PROGRAM_PATH, {"-n", "5", "-c", dir_ + "/io.conf", "-s", dir_ + "/state"}, {}, true);
        ASSERT_TRUE(waitFrame("705#00")) << io_->output();
        ASSERT_TRUE(io_->waitLine("canopen-io ")) << io_->output();
    }
    void TearDown() override {
        e2e::BusTest::TearDown();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // An expedited SDO exchange with node 5; its answer, or "" after the time-out.
    std::string sdo(const std::string &request) {
        EXPECT_TRUE(send(request));
        auto r = waitFrameMatching([](const std::string &f) { return f.rfind("585#", 0) == 0; });
        return r ? *r : std::string();
    }
    static std::string entry(unsigned idx, unsigned sub) { return hexByte(idx) + hexByte(idx >> 8u) + hexByte(sub); }
    std::string write8(unsigned idx, unsigned sub, unsigned v) {
        return sdo("605#2F" + entry(idx, sub) + hexByte(v) + "000000");
    }
    std::string write32(unsigned idx, unsigned sub, std::uint32_t v) {
        return sdo("605#23" + entry(idx, sub) + hexByte(v) + hexByte(v >> 8u) + hexByte(v >> 16u) + hexByte(v >> 24u));
    }
    static std::string ok(unsigned idx, unsigned sub) { return "585#60" + entry(idx, sub) + "00000000"; }
    static std::string abort(unsigned idx, unsigned sub, const std::string &code) {
        return "585#80" + entry(idx, sub) + code;
    }
    // TPDO 1 (0x6000:1, 0x6000:2) with a transmission type and COB-ID, set
    // while it is invalid.
    void tpdoOne(unsigned type, std::uint32_t cobId) {
        ASSERT_EQ(write32(0x1800, 1, 0x80000000u | cobId), ok(0x1800, 1));
        ASSERT_EQ(write8(0x1800, 2, type), ok(0x1800, 2));
        ASSERT_EQ(write32(0x1800, 1, cobId), ok(0x1800, 1));
    }
    // An input line set, and 0x6000:1 read back as the new value: whatever
    // the change sent was queued before that answer.
    void setInput(const std::string &line, unsigned readInput1) {
        ASSERT_EQ(simCommand(sock_, "set in " + line), "ok");
        const std::string want = "585#4F006001" + hexByte(readInput1) + "000000";
        for (int i = 0; i < 200; i++) {
            if (sdo("605#4000600100000000") == want) return;
        }
        FAIL() << "0x6000:1 never became 0x" << hexByte(readInput1) << "\n" << io_->output();
    }
    void operational() {
        ASSERT_TRUE(send("000#0105"));
        ASSERT_TRUE(io_->waitLine("NMT: OPERATIONAL")) << io_->output();
    }
    // No frame with this identifier among those after the mark, once node 5
    // answered an SDO request sent after them.
    void noFrameSince(std::size_t mark, const std::string &prefix) {
        EXPECT_EQ(sdo("605#4000100000000000"), "585#4300100091010300");
        const auto all = frames();
        for (std::size_t i = mark; i < all.size(); i++) {
            EXPECT_NE(all[i].rfind(prefix, 0), 0u) << "unexpected " << all[i];
        }
    }

    // Whether the frame is among those after the mark (the waits of setInput
    // have passed it).
    bool seenSince(std::size_t mark, const std::string &frame) const {
        const auto all = frames();
        for (std::size_t i = mark; i < all.size(); i++) {
            if (all[i] == frame) return true;
        }
        return false;
    }

    std::string dir_;
    std::string sock_;
    e2e::Process *io_ = nullptr;
};

TEST_F(IoSyncE2E, OnRequestOnlyAnswersEachRemoteFrameWithTheCurrentInputs) {
    tpdoOne(253, 0x185u);
    operational();
    const std::size_t mark = frames().size();
    setInput("1.0 1", 0x01);
    noFrameSince(mark, "185#"); /* neither entering OPERATIONAL nor the interrupt sends it */
    ASSERT_TRUE(send("185#R"));
    ASSERT_TRUE(waitFrame("185#0100")) << io_->output();
    setInput("1.1 1", 0x03);
    ASSERT_TRUE(send("185#R"));
    ASSERT_TRUE(waitFrame("185#0300")) << io_->output();
}

TEST_F(IoSyncE2E, SynchronousOnRequestAnswersWithTheInputsOfTheLastSync) {
    tpdoOne(252, 0x185u);
    operational();
    const std::size_t mark = frames().size();
    ASSERT_TRUE(send("185#R")); /* nothing sampled yet */
    setInput("1.0 1", 0x01);
    ASSERT_TRUE(send("080#"));
    noFrameSince(mark, "185#"); /* the SYNC samples, sends nothing */
    ASSERT_TRUE(send("185#R"));
    ASSERT_TRUE(waitFrame("185#0100")) << io_->output();
    setInput("1.1 1", 0x03);
    ASSERT_TRUE(send("185#R"));
    ASSERT_TRUE(waitFrame("185#0100")) << "the sample of the last SYNC\n" << io_->output();
    ASSERT_TRUE(send("080#"));
    ASSERT_TRUE(send("185#R"));
    ASSERT_TRUE(waitFrame("185#0300")) << io_->output();
}

TEST_F(IoSyncE2E, EventDrivenAnswersARemoteFrameToo) {
    tpdoOne(255, 0x185u);
    operational();
    ASSERT_TRUE(waitFrame("185#0000")); /* entering OPERATIONAL */
    const std::size_t mark = frames().size();
    setInput("1.4 1", 0x10);
    ASSERT_TRUE(seenSince(mark, "185#1000")) << "the interrupt\n" << io_->output();
    ASSERT_TRUE(send("185#R"));
    ASSERT_TRUE(waitFrame("185#1000")) << io_->output();
}

TEST_F(IoSyncE2E, SynchronousCyclicIgnoresRemoteFrames) {
    tpdoOne(1, 0x185u);
    operational();
    const std::size_t mark = frames().size();
    setInput("1.2 1", 0x04);
    ASSERT_TRUE(send("185#R"));
    noFrameSince(mark, "185#");
    ASSERT_TRUE(send("080#"));
    ASSERT_TRUE(waitFrame("185#0400")) << io_->output();
}

TEST_F(IoSyncE2E, BitThirtySetIgnoresRemoteFramesAndRefusesTheRemoteTypes) {
    tpdoOne(254, 0x40000185u);
    /* types 252 and 253 need remote frames */
    ASSERT_EQ(write32(0x1800, 1, 0xC0000185u), ok(0x1800, 1));
    EXPECT_EQ(write8(0x1800, 2, 253), abort(0x1800, 2, "30000906"));
    EXPECT_EQ(write8(0x1800, 2, 252), abort(0x1800, 2, "30000906"));
    ASSERT_EQ(write32(0x1800, 1, 0x40000185u), ok(0x1800, 1));
    operational();
    ASSERT_TRUE(waitFrame("185#0000")); /* entering OPERATIONAL */
    const std::size_t mark = frames().size();
    ASSERT_TRUE(send("185#R"));
    ASSERT_TRUE(send("185#R"));
    noFrameSince(mark, "185#");
    const std::size_t events = frames().size();
    setInput("1.0 1", 0x01);
    ASSERT_TRUE(seenSince(events, "185#0100")) << "still sent by events\n" << io_->output();
}

TEST_F(IoSyncE2E, SyncOfTheWrongLengthSendsEmcy8240UntilTheLengthIsRight) {
    operational();
    /* 0x1019 is 0: a SYNC without data */
    ASSERT_TRUE(send("080#07"));
    ASSERT_TRUE(waitFrame("085#4082110100000000")) << io_->output();
    ASSERT_TRUE(io_->waitLine("SYNC: 1 data bytes")) << io_->output();
    EXPECT_EQ(sdo("605#4001100000000000"), "585#4F01100011000000"); /* communication and generic bits */
    const std::size_t mark = frames().size();
    ASSERT_TRUE(send("080#0102"));
    noFrameSince(mark, "085#"); /* one EMCY while the error lasts */
    ASSERT_TRUE(send("080#"));
    /* the error reset names the error it ends, as each of the chain's */
    ASSERT_TRUE(waitFrame("085#0000000100000000")) << io_->output();
    EXPECT_EQ(sdo("605#4001100000000000"), "585#4F01100000000000");
    /* with a counter (0x1019 = 4) a SYNC carries one byte */
    ASSERT_EQ(write8(0x1019, 0, 4), ok(0x1019, 0));
    ASSERT_TRUE(send("080#"));
    ASSERT_TRUE(waitFrame("085#4082110000000000")) << io_->output();
    ASSERT_TRUE(send("080#01"));
    ASSERT_TRUE(waitFrame("085#0000000000000000")) << io_->output();
}

}  // namespace
