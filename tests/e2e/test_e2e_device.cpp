// SPDX-License-Identifier: Apache-2.0
// The device end to end: the real slave on a private bus, a peer acting as the
// NMT master and SDO client. Frames are in candump form.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using std::chrono::steady_clock;

bool startsWith(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

// Data bytes of a candump frame "ID#HEX".
std::vector<unsigned> bytesOf(const std::string &frame) {
    std::vector<unsigned> out;
    const std::string hex = frame.substr(frame.find('#') + 1);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class DeviceE2E : public e2e::BusTest {
  protected:
    e2e::Process *slave = nullptr;

    void bootDevice() {
        slave = &startSlave();
        ASSERT_TRUE(slave->waitLine("== Going into application loop ==")) << slave->output();
        ASSERT_TRUE(waitFrame("720#00")) << slave->output();
        ASSERT_TRUE(waitFrame("0A0#3412010102030405"));
    }

    // One SDO request; the response frame, or "" when none came.
    std::string sdo(const std::string &request, e2e::Millis timeout = e2e::kTimeout) {
        EXPECT_TRUE(send(request));
        auto r = waitFrameMatching([](const std::string &f) { return startsWith(f, "5A0#"); }, timeout);
        return r ? *r : std::string();
    }

    void nmt(const std::string &cmd) { ASSERT_TRUE(send("000#" + cmd)); }

    std::optional<std::string> nextFrameOf(const std::string &id, e2e::Millis timeout = e2e::kTimeout) {
        return waitFrameMatching([&](const std::string &f) { return startsWith(f, id + "#"); }, timeout);
    }
};

TEST_F(DeviceE2E, SdoAnsweredInPreOperationalAndOperationalNotInStopped) {
    bootDevice();
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
    nmt("0120");
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 5"));
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
    nmt("0200");
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 4"));
    EXPECT_EQ(sdo("620#4000100000000000", e2e::Millis(1500)), "");
    nmt("8000");
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 127"));
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
}

TEST_F(DeviceE2E, ResetCommunicationAndResetNodeSendBootUp) {
    bootDevice();
    nmt("8220");
    EXPECT_TRUE(slave->waitLine("nmtInd: New NMT state 129"));
    EXPECT_TRUE(waitFrame("720#00"));
    nmt("8100");
    EXPECT_TRUE(slave->waitLine("nmtInd: New NMT state 128"));
    EXPECT_TRUE(slave->waitLine("nmtInd: New NMT state 129"));
    EXPECT_TRUE(slave->waitLine("nmtInd: New NMT state 127"));
    EXPECT_TRUE(waitFrame("720#00"));
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
}

TEST_F(DeviceE2E, TransmitPdoCarriesTheCountersEverySecondWhileOperational) {
    bootDevice();
    nmt("0100");
    std::vector<steady_clock::time_point> seen;
    for (int i = 0; i < 4; i++) {
        auto f = nextFrameOf("1A0");
        ASSERT_TRUE(f.has_value());
        seen.push_back(steady_clock::now());
        const auto b = bytesOf(*f);
        ASSERT_EQ(b.size(), 4u) << *f;
        EXPECT_EQ((b[0] | b[1] << 8) + (b[2] | b[3] << 8), 5000u) << *f;
    }
    // Three periods of the 1000 ms event timer; the exact period (200 ticks) is
    // checked in the unit tests, here only that it is the event timer at work.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(seen.back() - seen[1]).count() / 2;
    EXPECT_GT(ms, 700);
    EXPECT_LT(ms, 1500);
    nmt("0200");
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 4"));
    skipFrames();
    EXPECT_FALSE(nextFrameOf("1A0", e2e::Millis(2500)).has_value());
}

TEST_F(DeviceE2E, ReceivePdoWritesTheOutputsOnlyWhenOperational) {
    bootDevice();
    ASSERT_TRUE(send("220#112233"));
    EXPECT_EQ(sdo("620#4000620100000000"), "5A0#4F00620100000000");
    nmt("0100");
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 5"));
    ASSERT_TRUE(send("220#112233"));
    EXPECT_TRUE(slave->waitLine("pdoInd: pdo 1 received"));
    EXPECT_TRUE(slave->waitLine("digout port: 3, value:0x33,  51"));
    EXPECT_EQ(sdo("620#4000620100000000"), "5A0#4F00620111000000");
    EXPECT_EQ(sdo("620#4000620200000000"), "5A0#4F00620222000000");
    EXPECT_EQ(sdo("620#4000620300000000"), "5A0#4F00620333000000");
    // Too short: an emergency with the PDO number, the outputs keep their values.
    ASSERT_TRUE(send("220#4455"));
    EXPECT_TRUE(waitFrame("0A0#1082010100000000"));
    EXPECT_EQ(sdo("620#4000620100000000"), "5A0#4F00620111000000");
}

TEST_F(DeviceE2E, HeartbeatFollowsTheNmtState) {
    bootDevice();
    EXPECT_EQ(sdo("620#2B171000E8030000"), "5A0#6017100000000000");
    EXPECT_TRUE(waitFrame("720#7F"));
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(waitFrame("720#7F"));
    // One period, not an immediate repeat (loose: delivery times jitter on a busy machine).
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GT(ms, 500);
    nmt("0100");
    EXPECT_TRUE(waitFrame("720#05"));
    nmt("0200");
    EXPECT_TRUE(waitFrame("720#04"));
    EXPECT_EQ(sdo("620#2B17100000000000", e2e::Millis(1500)), "");  // no SDO in STOPPED
    nmt("8000");
    EXPECT_EQ(sdo("620#2B17100000000000"), "5A0#6017100000000000");
    skipFrames();
    EXPECT_FALSE(nextFrameOf("720", e2e::Millis(2500)).has_value());
}

// The bus goes away under a running device (its hub stops, as an interface
// goes down): one line about it and the bus reported off, not a line per
// heartbeat; the device keeps running.
TEST_F(DeviceE2E, LosingTheBusIsReportedOnce) {
    bootDevice();
    EXPECT_EQ(sdo("620#2B17100014000000"), "5A0#6017100000000000");  // heartbeat every 20 ms
    ASSERT_TRUE(waitFrame("720#7F"));
    hub().stop();
    ASSERT_TRUE(slave->waitLine("write: Network is down")) << slave->output();
    EXPECT_TRUE(slave->waitLine("CAN: Bus Off"));
    // A hundred heartbeats fall due meanwhile.
    EXPECT_FALSE(slave->waitLine("write:", e2e::Millis(2000))) << slave->output();
    EXPECT_TRUE(slave->running());
}

// The bus comes back: nothing written before it went away leaves afterwards
// as it was. OPERATIONAL with a 100 ms heartbeat, the hub stops (bus-off;
// the error behaviour makes the node PRE-OPERATIONAL), a hub serves the bus
// again: the first heartbeat carries the current state, no heartbeat of
// OPERATIONAL and no transmit PDO follow, and the device answers.
TEST_F(DeviceE2E, NothingStaleLeavesOnceTheBusIsBack) {
    bootDevice();
    EXPECT_EQ(sdo("620#2B17100064000000"), "5A0#6017100000000000");
    nmt("0100");
    ASSERT_TRUE(waitFrame("720#05"));
    ASSERT_TRUE(nextFrameOf("1A0").has_value());
    hub().stop();
    peer().close();
    // the error behaviour runs before the bus-off indication
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 127")) << slave->output();
    ASSERT_TRUE(slave->waitLine("CAN: Bus Off")) << slave->output();
    ASSERT_TRUE(hub().start(ns()));
    ASSERT_TRUE(peer().connect(ns()));
    const std::size_t back = frames().size();
    skipFrames();
    const auto first = nextFrameOf("720");
    ASSERT_TRUE(first.has_value()) << slave->output();
    EXPECT_EQ(*first, "720#7F");
    EXPECT_TRUE(slave->waitLine("CAN: Bus On"));
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
    const auto stale = [](const std::string &f) { return startsWith(f, "1A0#") || f == "720#05"; };
    EXPECT_FALSE(waitFrameMatching(stale, e2e::Millis(1500)).has_value());
    const std::vector<std::string> all = frames();
    for (std::size_t i = back; i < all.size(); i++) EXPECT_FALSE(stale(all[i])) << all[i];
}

// Frames that arrive while the device is held up (SIGSTOP) beyond what its
// socket holds are lost: the device says so once per burst of losses, when
// it reads again, and goes on answering.
TEST_F(DeviceE2E, FramesLostWhileTheDeviceIsHeldUpAreReportedOncePerBurst) {
    bootDevice();
    const std::string overrun = "COMM-Event CAN Overrun";
    auto lines = [this, &overrun] {
        std::size_t n = 0;
        for (const auto &l : slave->lines()) n += l.find(overrun) != std::string::npos ? 1u : 0u;
        return n;
    };
    for (std::size_t burst = 1; burst <= 2; burst++) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        const long before = hub().dropped(slave->pid());
        slave->signal(SIGSTOP);
        // heartbeats of another node: taken by the device's filter, quiet on its console
        for (int i = 0; i < 3000; i++) ASSERT_TRUE(send("705#05"));
        ASSERT_TRUE(hub().waitDropped(slave->pid(), before + 1));
        slave->signal(SIGCONT);
        // The losses come with the next frame queued after them (one that
        // arrives while the socket is still full is lost as well).
        bool reported = false;
        for (int i = 0; i < 50 && !reported; i++) {
            ASSERT_TRUE(send("705#05"));
            reported = slave->waitLine(overrun, e2e::Millis(200));
        }
        ASSERT_TRUE(reported) << slave->output();
        EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
        // more frames with room to spare: no more reports of this burst
        for (int i = 0; i < 20; i++) ASSERT_TRUE(send("705#05"));
        EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
        EXPECT_EQ(lines(), burst) << slave->output();
    }
}

// The bus is held up (the hub stopped, as a controller that cannot send):
// the interface's transmit queue fills and refuses the device's writes. The
// device says so once, keeps its heartbeat waiting instead of spinning, and
// once the bus moves again says that the queue has room and goes on.
TEST_F(DeviceE2E, FullTransmitQueueWhileTheBusIsHeldUp) {
    bootDevice();
    EXPECT_EQ(sdo("620#2B1710000A000000"), "5A0#6017100000000000");  // heartbeat every 10 ms
    ASSERT_TRUE(waitFrame("720#7F"));
    hub().signal(SIGSTOP);
    const bool refused = slave->waitLine("write: No buffer space available");
    hub().signal(SIGCONT);
    ASSERT_TRUE(refused) << slave->output();
    ASSERT_TRUE(slave->waitLine("write: transmit queue has room again after ")) << slave->output();
    skipFrames();
    ASSERT_TRUE(waitFrame("720#7F"));
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
    EXPECT_TRUE(slave->running());
}

TEST_F(DeviceE2E, BootUpOfAnotherNodeReachesTheApplication) {
    bootDevice();
    ASSERT_TRUE(send("705#00"));
    EXPECT_TRUE(slave->waitLine("hbInd: HB Event 0 node 5 nmtState: 127"));
}

TEST_F(DeviceE2E, MappingProcedureChangesTheTransmitPdoUntilResetCommunication) {
    bootDevice();
    EXPECT_EQ(sdo("620#2F0062015A000000"), "5A0#6000620100000000");  // output 1 = 0x5A
    EXPECT_EQ(sdo("620#23001801A0010080"), "5A0#6000180100000000");  // TPDO 1 invalid
    EXPECT_EQ(sdo("620#2F001A0000000000"), "5A0#60001A0000000000");  // no entries
    EXPECT_EQ(sdo("620#23001A0108010062"), "5A0#60001A0100000000");  // 0x6200:1, 8 bits
    EXPECT_EQ(sdo("620#2F001A0001000000"), "5A0#60001A0000000000");  // one entry
    EXPECT_EQ(sdo("620#23001801A0010000"), "5A0#6000180100000000");  // valid again
    nmt("0100");
    EXPECT_TRUE(waitFrame("1A0#5A"));
    nmt("8200");
    ASSERT_TRUE(waitFrame("720#00"));
    EXPECT_EQ(sdo("620#40001A0000000000"), "5A0#4F001A0002000000");
    EXPECT_EQ(sdo("620#4000180100000000"), "5A0#43001801A0010000");
    nmt("0100");
    auto f = nextFrameOf("1A0");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(bytesOf(*f).size(), 4u) << *f;
}

}  // namespace
