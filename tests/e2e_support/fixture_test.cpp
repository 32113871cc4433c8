// SPDX-License-Identifier: Apache-2.0
// Tests of the end-to-end fixture itself, with a small echo node standing in for
// the slave (the device's own end-to-end tests use startSlave()).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest-spi.h>

#include "e2e_fixture.h"

namespace {

// Drives the echo node through the fixture's process, bus and hub helpers and checks what comes
// back: frames, console lines, exit codes and the hub's counts. Most tests begin with startEcho(),
// which returns once the node has announced itself and is on the bus, so a frame sent next has a
// receiver. Waits move a cursor forward while frames() keeps the whole record, and several tests
// rely on that difference. The last test builds its own hubs and peers to hold two buses side by
// side.
const std::string kEcho = ECHO_NODE_PATH;

class FixtureTest : public e2e::BusTest {
  protected:
    // Uses EXPECT, since ASSERT needs a function returning void; a failed start is recorded and
    // the test goes on. The node prints its line only after bind(), and waitLine() is content with
    // part of it, so any offset matches.
    e2e::Process &startEcho(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {}) {
        e2e::Process &p = start(kEcho, args, env);
        EXPECT_TRUE(p.waitLine("echo node up")) << p.output();
        EXPECT_TRUE(waitOnBus(p));
        return p;
    }
};

TEST_F(FixtureTest, FrameRoundTripAndConsoleLine) {
    e2e::Process &echo = startEcho();
    ASSERT_TRUE(send("123#0102"));
    EXPECT_TRUE(waitFrame("124#0102"));
    EXPECT_TRUE(echo.waitLineExact("got 123 len 2"));
    // The peer's own frame is not among the received ones: only the answer, 0x123 + 1 = 0x124, is
    // there.
    EXPECT_EQ(frames(), std::vector<std::string>{"124#0102"});
    EXPECT_EQ(peer().sent(), std::vector<std::string>{"123#0102"});
}

TEST_F(FixtureTest, ArgumentsAndEnvironmentReachTheProgram) {
    // The node reads its argument as hex: 0x100 + 0x10 = 0x110.
    e2e::Process &echo = startEcho({"10"}, {"ECHO_GREETING=hi there"});
    const std::vector<std::string> expected{"greeting: hi there", "echo node up, offset 10"};
    EXPECT_EQ(echo.lines(), expected);
    ASSERT_TRUE(send("100#"));
    EXPECT_TRUE(waitFrame("110#"));
}

TEST_F(FixtureTest, WaitsConsumeInOrder) {
    startEcho();
    ASSERT_TRUE(send("201#AA"));
    ASSERT_TRUE(send("202#BB"));
    // Fits both answers, 202 and 203, so only the cursor decides which one each wait returns.
    auto isAnswer = [](const std::string &f) { return f.rfind("20", 0) == 0; };
    EXPECT_EQ(waitFrameMatching(isAnswer), "202#AA");
    EXPECT_EQ(waitFrameMatching(isAnswer), "203#BB");
    // Both answers are behind the cursor now; frames() still has them.
    EXPECT_FALSE(waitFrame("202#AA", e2e::Millis(200)));
    EXPECT_EQ(frames().size(), 2u);
}

TEST_F(FixtureTest, ExpectedFrameTextIsNormalised) {
    startEcho();
    ASSERT_TRUE(send("129#ab"));
    EXPECT_TRUE(waitFrame("12a#ab"));
}

TEST_F(FixtureTest, StderrIsCapturedToo) {
    e2e::Process &echo = startEcho();
    ASSERT_TRUE(send("7FE#"));
    EXPECT_TRUE(echo.waitLine("stderr says hello"));
    EXPECT_TRUE(waitFrame("7FF#"));  // (0x7FE + 1) & 0x7FF
}

TEST_F(FixtureTest, ExitCodeIsReported) {
    e2e::Process &echo = startEcho();
    ASSERT_TRUE(send("7FF#"));
    EXPECT_EQ(echo.waitExit(), 3);
    EXPECT_FALSE(echo.running());
    // Asked for after the exit, so output written just before the end must still be readable.
    EXPECT_TRUE(echo.waitLineExact("bye"));
}

TEST_F(FixtureTest, BadFrameTextFailsTheTest) {
    ::testing::TestPartResultArray results;
    // Declared outside the block so that the reporter is gone before the checks below; otherwise
    // their own failures would land in results too.
    bool sent;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        sent = send("12#3");
    }
    EXPECT_FALSE(sent);
    // Has to be an ASSERT: GetTestPartResult(0) aborts the program when the array is empty.
    ASSERT_EQ(results.size(), 1);
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("candump form"), std::string::npos);
}

TEST_F(FixtureTest, StopEndsProgramsThatIgnoreSigterm) {
    // The shell ignores SIGTERM and its sleep inherits that, so only SIGKILL ends either of them.
    e2e::Process &sh = start("/bin/sh", {"-c", "trap '' TERM; sleep 1000 & echo child $!; wait"}, {}, false);
    const auto line = sh.waitLineMatching([](const std::string &l) { return l.rfind("child ", 0) == 0; });
    ASSERT_TRUE(line);
    // Skips the six characters of "child ": "child 4711" gives 4711.
    const pid_t child = static_cast<pid_t>(std::stol(line->substr(6)));
    EXPECT_EQ(sh.stop(), 128 + SIGKILL);
    EXPECT_FALSE(sh.running());
    // The helper the program started dies too (SIGKILL is delivered asynchronously;
    // at most a zombie remains, awaiting its new parent).
    auto gone = [child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, comm, state;
        // No stat file means the process is gone; otherwise the third field is its state.
        return !(stat >> pid >> comm >> state) || state == "Z";
    };
    const auto until = std::chrono::steady_clock::now() + e2e::kTimeout;
    while (!gone() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(e2e::Millis(1));
    EXPECT_TRUE(gone());
}

TEST_F(FixtureTest, HubSummaryCountsFrames) {
    e2e::Process &echo = startEcho();
    ASSERT_TRUE(send("300#01"));
    ASSERT_TRUE(waitFrame("301#01"));
    const std::string line = "(pid " + std::to_string(echo.pid()) + " e2e_echo_node): sent 1, received 1, dropped 0";
    EXPECT_NE(hub().status().find("comm e2e_echo_node sent 1 received 1 dropped 0"), std::string::npos);
    echo.stop();
    // The hub drops the node's record in its own time after the process ends, so poll, but not
    // beyond kTimeout.
    const auto until = std::chrono::steady_clock::now() + e2e::kTimeout;
    while (hub().status().find("comm e2e_echo_node") != std::string::npos && std::chrono::steady_clock::now() < until) {
    }
    // The node has left: its record is gone, its frames stay in the bus's
    // totals (the test's peer sent and received the other two).
    const std::string summary = hub().stop();
    EXPECT_EQ(summary.find(line), std::string::npos) << summary;
    EXPECT_NE(summary.find("can0 in all: 2 clients (1 left), sent 2, received 2, dropped 0"), std::string::npos)
        << summary;
}

TEST(FixtureNamespaces, TwoBusesWithTheSameNameStayApart) {
    auto mon = std::make_shared<e2e::Monitor>();
    e2e::Hub a(mon), b(mon);
    ASSERT_TRUE(a.start(e2e::uniqueNamespace()));
    ASSERT_TRUE(b.start(e2e::uniqueNamespace()));
    EXPECT_NE(a.ns(), b.ns());
    e2e::Peer pa(mon), pb(mon), pb2(mon);
    ASSERT_TRUE(pa.connect(a.ns()));
    ASSERT_TRUE(pb.connect(b.ns()));
    // A second peer on b gives pb something to receive, which shows that bus b works.
    ASSERT_TRUE(pb2.connect(b.ns()));
    // Sent before 222#22, so a stray copy has had its chance to show up by the time pb is checked.
    ASSERT_TRUE(pa.send("111#11"));
    ASSERT_TRUE(pb2.send("222#22"));
    EXPECT_TRUE(pb.waitFrame("222#22"));
    EXPECT_EQ(pb.frames(), std::vector<std::string>{"222#22"});
    EXPECT_TRUE(pa.frames().empty());
}

}  // namespace
