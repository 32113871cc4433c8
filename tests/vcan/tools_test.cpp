// SPDX-License-Identifier: Apache-2.0
// Unmodified SocketCAN programs on the vcan bus: can-utils (cansend, candump,
// cangen), python-can's socketcan interface, and the vcan helper script.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "e2e_fixture.h"
#include "vcan/proto.h"

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kPycanNode = PYCAN_NODE_PATH;
const std::string kVcanScript = VCAN_SCRIPT_PATH;
const std::string kPycanBurst = PYCAN_BURST_PATH;
const std::string kPycanPeriodic = PYCAN_PERIODIC_PATH;
const std::string kBusClient = BUS_CLIENT_PATH;
const std::string kLinkProbe = LINK_PROBE_PATH;
const std::string kQueueProbe = QUEUE_PROBE_PATH;
const std::string kBcmProbe = BCM_PROBE_PATH;

bool haveProgram(const std::string &name) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

class ToolsTest : public e2e::BusTest {
  protected:
    // Runs a short program under libvcan and expects it to succeed.
    void run(const std::string &program, const std::vector<std::string> &args) {
        e2e::Process &p = start(program, args);
        EXPECT_EQ(p.waitExit(), 0) << program << ": " << p.output();
    }
    e2e::Process &startOnBus(const std::string &program, const std::vector<std::string> &args) {
        e2e::Process &p = start(program, args);
        EXPECT_TRUE(waitOnBus(p)) << program << ": " << p.output();
        return p;
    }
    // Runs the bus client in a mode the given number of times; each run must
    // end by itself, successfully, within the time-out.
    void expectEveryRunEnds(const std::string &mode, int runs, e2e::Millis timeout) {
        for (int i = 0; i < runs; i++) {
            e2e::Process &p = start(kBusClient, {mode, "300"});
            const auto code = p.waitExit(timeout);
            ASSERT_TRUE(code.has_value()) << mode << " run " << i << " hangs";
            ASSERT_EQ(*code, 0) << p.output();
        }
    }
};

TEST_F(ToolsTest, CansendReachesCandumpAndThePeer) {
    e2e::Process &dump = startOnBus("candump", {"-L", "can0"});
    run("cansend", {"can0", "123#DEADBEEF"});
    run("cansend", {"can0", "12345678#01"});
    run("cansend", {"can0", "123#R"});
    run("cansend", {"can0", "123##1AABBCC"});
    EXPECT_TRUE(dump.waitLine(" can0 123#DEADBEEF"));
    EXPECT_TRUE(dump.waitLine(" can0 12345678#01"));
    EXPECT_TRUE(dump.waitLine(" can0 123#R"));
    EXPECT_TRUE(dump.waitLine(" can0 123##1AABBCC"));
    ASSERT_TRUE(waitFrame("123##1AABBCC"));
    EXPECT_EQ(frames(), (std::vector<std::string>{"123#DEADBEEF", "12345678#01", "123#R", "123##1AABBCC"}));
}

TEST_F(ToolsTest, PeerFramesReachCandumpWithFilters) {
    e2e::Process &all = startOnBus("candump", {"-L", "can0"});
    e2e::Process &only = startOnBus("candump", {"-L", "can0,123:7FF"});
    ASSERT_TRUE(send("124#02"));
    ASSERT_TRUE(send("123#01"));
    EXPECT_TRUE(all.waitLine(" can0 124#02"));
    EXPECT_TRUE(all.waitLine(" can0 123#01"));
    ASSERT_TRUE(only.waitLine(" can0 123#01"));
    EXPECT_EQ(only.lines().size(), 1u) << only.output();
}

TEST_F(ToolsTest, ErrorFrameReachesOnlyTheErrorFilteredReader) {
    e2e::Process &errors = startOnBus("candump", {"-L", "can0,#FFFFFFFF"});
    e2e::Process &plain = startOnBus("candump", {"-L", "can0"});
    run("cansend", {"can0", "20000040#"});
    run("cansend", {"can0", "7FF#"});
    EXPECT_TRUE(errors.waitLine(" can0 20000040#"));
    EXPECT_TRUE(errors.waitLine(" can0 7FF#"));
    ASSERT_TRUE(plain.waitLine(" can0 7FF#"));
    EXPECT_EQ(plain.lines().size(), 1u) << plain.output();
    EXPECT_TRUE(waitFrame("20000040#"));  // the peer listens to error frames too
}

TEST_F(ToolsTest, PythonCanTalksWithCanUtils) {
    e2e::Process &dump = startOnBus("candump", {"-L", "can0"});
    e2e::Process &py = start(kPython, {kPycanNode, "3"});
    ASSERT_TRUE(py.waitLine("python-can ready")) << py.output();
    ASSERT_TRUE(waitOnBus(py));
    EXPECT_TRUE(dump.waitLine(" can0 321#C0FFEE"));
    EXPECT_TRUE(dump.waitLine(" can0 00012345##1000102030405060708090A0B"));
    run("cansend", {"can0", "456#0102"});
    run("cansend", {"can0", "20000040#"});
    EXPECT_TRUE(py.waitLineExact("rx 456#0102 data rx channel=can0")) << py.output();
    EXPECT_TRUE(py.waitLineExact("rx 20000040# error rx channel=can0")) << py.output();
    // Frames of two senders have no order between them (the hub, like a bus,
    // takes them as they come): the peer sends once the others are in.
    ASSERT_TRUE(send("7A0##0112233"));
    EXPECT_TRUE(py.waitLineExact("rx 7A0##0112233 data rx channel=can0")) << py.output();
    EXPECT_EQ(py.waitExit(), 0) << py.output();
}

// The hub holds about a frame per kilobyte of a reader's buffer, as a kernel
// does: candump asks for one that holds the whole burst (16 MB, SO_RCVBUFFORCE
// as root), so that however the two processes are scheduled nothing is lost.
TEST_F(ToolsTest, CangenTwentyThousandFramesReachCandumpWithoutLoss) {
    e2e::Process &dump = startOnBus("candump", {"-r", "16777216", "-L", "can0"});
    run("cangen", {"can0", "-g", "0", "-n", "20000", "-I", "123", "-L", "8", "-D", "i", "-p", "10"});
    ASSERT_TRUE(dump.waitLineCount(20000, e2e::Millis(60000))) << dump.lines().size() << " lines";
    // cangen's incrementing payload is a little-endian counter: every value once, in order.
    const auto lines = dump.lines();
    ASSERT_EQ(lines.size(), 20000u);
    for (std::size_t i = 0; i < lines.size(); i++) {
        const std::size_t hash = lines[i].find("#");
        ASSERT_NE(hash, std::string::npos) << lines[i];
        const std::string data = lines[i].substr(hash + 1);
        ASSERT_EQ(data.size(), 16u) << lines[i];
        unsigned long long v = 0;
        for (int b = 7; b >= 0; b--)
            v = (v << 8) | std::stoull(data.substr(static_cast<std::size_t>(b) * 2, 2), nullptr, 16);
        ASSERT_EQ(v, i) << lines[i];
    }
    EXPECT_EQ(hub().dropped(dump.pid()), 0);
}

TEST_F(ToolsTest, StoppedReaderDoesNotStallTheOthers) {
    // A small receive buffer: 5,000 frames are more than the hub holds for it.
    // With -d it reports its losses (SO_RXQ_OVFL) once it reads again.
    e2e::Process &stopped = startOnBus("candump", {"-d", "-r", "4096", "-L", "can0"});
    // the reader's buffer holds the whole burst (see above)
    e2e::Process &reader = startOnBus("candump", {"-r", "16777216", "-L", "can0"});
    stopped.signal(SIGSTOP);
    run("cangen", {"can0", "-g", "0", "-n", "5000", "-I", "100", "-L", "8", "-D", "i"});
    EXPECT_TRUE(reader.waitLineCount(5000, e2e::Millis(60000))) << reader.lines().size() << " lines";
    EXPECT_GT(hub().dropped(stopped.pid()), 0);
    EXPECT_EQ(hub().dropped(reader.pid()), 0);
    const long lost = hub().dropped(stopped.pid());
    stopped.signal(SIGCONT);
    // What the hub held for it comes first: once it is read there is room again.
    ASSERT_TRUE(stopped.waitLineCount(static_cast<std::size_t>(5000 - lost)))
        << stopped.lines().size() << " lines, " << lost << " lost";
    run("cansend", {"can0", "7FF#01"});  // queued after the losses: carries their count
    EXPECT_TRUE(stopped.waitLine("DROPCOUNT: dropped " + std::to_string(lost) + " CAN frames on 'can0'"))
        << stopped.output().substr(0, 200);
    const std::string summary = hub().stop();
    EXPECT_NE(summary.find("(pid " + std::to_string(stopped.pid()) + " candump): sent 0"), std::string::npos)
        << summary;
}

TEST_F(ToolsTest, StoppingTheHubLooksLikeTheInterfaceGoingDown) {
    e2e::Process &exits = startOnBus("candump", {"can0"});
    e2e::Process &stays = startOnBus("candump", {"-D", "can0"});
    // candump names the interface of a failed read from the frames it has seen.
    ASSERT_TRUE(send("123#"));
    ASSERT_TRUE(exits.waitLine("123"));
    ASSERT_TRUE(stays.waitLine("123"));
    hub().stop();
    EXPECT_EQ(exits.waitExit(), 1);
    EXPECT_NE(exits.output().find("Network is down"), std::string::npos) << exits.output();
    EXPECT_TRUE(stays.waitLine("can0: interface down"));
    // Reported once, not in a loop: the program stays quiet afterwards.
    EXPECT_FALSE(stays.waitLine("interface down", e2e::Millis(300)));
    EXPECT_TRUE(stays.running());
    e2e::Process &late = start("cansend", {"can0", "123#"});
    EXPECT_NE(late.waitExit(), 0);

    // The interface comes back: the socket that stayed open receives again.
    ASSERT_TRUE(hub().start(ns()));
    peer().close();
    ASSERT_TRUE(peer().connect(ns()));
    ASSERT_TRUE(hub().waitClient(stays.pid())) << hub().status();
    run("cansend", {"can0", "456#01"});
    EXPECT_TRUE(stays.waitLine("456")) << stays.output();
}

// The self-pipe pattern: a signal handler writes while the main thread is inside
// the library. Each run must end by itself.
TEST_F(ToolsTest, SignalHandlerThatWritesNeverHangs) { expectEveryRunEnds("signal", 8, e2e::Millis(10000)); }

// subprocess in a threaded program: the child moves descriptors right after fork.
TEST_F(ToolsTest, ForkedChildThatDupsNeverHangs) { expectEveryRunEnds("fork", 3, e2e::Millis(60000)); }

// A master's node scan: a burst far beyond one socket buffer, sent with
// python-can's plain send(). A kernel socket queues it; so must the bus.
TEST_F(ToolsTest, PythonCanBurstIsQueuedNotRefused) {
    constexpr int kBurst = 2000;
    e2e::Process &py = start(kPython, {kPycanBurst, std::to_string(kBurst)});
    EXPECT_EQ(py.waitExit(e2e::Millis(60000)), 0) << py.output();
    EXPECT_TRUE(peer().waitFrameCount(kBurst, e2e::Millis(60000))) << frames().size() << " frames";
}

// What a CAN library checks at start, as lely-based programs do: the socket's
// address and the link (kind, state, bit timing) through rtnetlink, unpatched.
TEST_F(ToolsTest, LelyStyleProbeFindsACanInterface) {
    e2e::Process &probe = start(kLinkProbe, {"can0"});
    EXPECT_EQ(probe.waitExit(), 0) << probe.output();
    EXPECT_NE(probe.output().find("getsockname length 8 family 29"), std::string::npos) << probe.output();
    EXPECT_NE(probe.output().find("kind can state ERROR-ACTIVE bitrate 250000 sample-point 875 up"), std::string::npos)
        << probe.output();
    EXPECT_NE(probe.output().find("set bitrate 500000: Operation not permitted"), std::string::npos) << probe.output();
}

// A reader that falls behind: the frames queued before its losses come
// without a drop count, the first one after them brings the count, as the
// kernel stage shows on the kernel with the same program.
TEST_F(ToolsTest, QueueProbeSeesTheKernelsDropCount) {
    e2e::Process &probe = start(kQueueProbe, {"can0"});
    EXPECT_EQ(probe.waitExit(), 0) << probe.output();
    EXPECT_NE(probe.output().find("none counted before the losses"), std::string::npos) << probe.output();
    EXPECT_NE(probe.output().find(" as lost\n"), std::string::npos) << probe.output();
}

// A program of another user on our hub (it runs as root here, so the
// program's library accepts the hub, and the hub refuses the program): bind
// fails with EACCES and the library's line says why, not "No such device".
TEST_F(ToolsTest, ProgramOfAnotherUserRefusedByTheHubGetsEacces) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user (uid 65534)";
    e2e::Process &probe =
        start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", kLinkProbe, "can0"});
    const auto code = probe.waitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1) << probe.output();
    EXPECT_NE(probe.output().find("vcan: the hub of this bus runs as another user and does not admit this one "
                                  "(VCAN_OTHER_USERS=1 in the hub's environment admits it)\n"),
              std::string::npos)
        << probe.output();
    EXPECT_NE(probe.output().find("probe: FAIL bind (Permission denied)"), std::string::npos) << probe.output();
    EXPECT_NE(hub().status().find(" refused users 1\n"), std::string::npos) << hub().status();
}

// The broadcast manager as python-can's cyclic tasks use it, with a raw
// socket of the probe's own: the program the kernel stage runs against the
// kernel, with the kernel's answers as its expectations.
TEST_F(ToolsTest, BcmProbeSeesTheKernelsBroadcastManager) {
    e2e::Process &probe = start(kBcmProbe, {"can0"});
    EXPECT_EQ(probe.waitExit(e2e::Millis(120000)), 0) << probe.output();
    for (const char *line : {"counted task: 5 frames", "count 1: no message", "after TX_DELETE: frames none",
                             "TX_READ of a task that does not exist: Invalid argument", "opcode 99: Invalid argument",
                             "frames 1 201#0255 from ifindex", "bcm-probe: ok"}) {
        EXPECT_NE(probe.output().find(line), std::string::npos) << line << " in:\n" << probe.output();
    }
}

struct IpCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::vector<std::string> expected;  // in the output
};
void PrintTo(const IpCase &c, std::ostream *os) { *os << c.name; }

class IpTest : public e2e::BusTest, public ::testing::WithParamInterface<IpCase> {};

TEST_P(IpTest, ShowsTheBusAsTheKernelShowsACanDevice) {
    if (!haveProgram("ip")) GTEST_SKIP() << "no ip (iproute2) here";
    const IpCase &c = GetParam();
    e2e::Process &ip = start("ip", c.args, c.env);
    EXPECT_EQ(ip.waitExit(), c.code) << ip.output();
    for (const auto &e : c.expected) EXPECT_NE(ip.output().find(e), std::string::npos) << e << " in:\n" << ip.output();
}

INSTANTIATE_TEST_SUITE_P(
    Vcan, IpTest,
    ::testing::Values(
        IpCase{"Details",
               {"-details", "link", "show", "can0"},
               {},
               0,
               {"can0: <NOARP,UP,LOWER_UP> mtu 72", "state UP", "link/can", "can <FD> state ERROR-ACTIVE",
                "bitrate 250000 sample-point 0.875", "clock 40000000"}},
        IpCase{"BitrateFromTheEnvironment",
               {"-details", "link", "show", "can0"},
               {"VCAN_BITRATE=500000"},
               0,
               {"bitrate 500000 sample-point 0.875"}},
        IpCase{"DumpOfTypeCan", {"link", "show", "type", "can"}, {}, 0, {"can0: <NOARP,UP,LOWER_UP>"}},
        IpCase{"SetBitrateRefused",
               {"link", "set", "can0", "type", "can", "bitrate", "500000"},
               {},
               2,
               {"RTNETLINK answers: Operation not permitted"}},
        IpCase{
            "SetDownRefused", {"link", "set", "can0", "down"}, {}, 2, {"RTNETLINK answers: Operation not permitted"}}),
    [](const auto &p) { return std::string(p.param.name); });

// The hub forgets clients that left: no line of theirs in the status or the
// stop summary, their frames still in the bus's totals.
// Each socket sends one frame and is closed at once: every frame arrives, none
// is taken back by the library's handling of the closed connection.
TEST_F(ToolsTest, FrameWrittenJustBeforeCloseArrives) {
    constexpr int kSockets = 500;
    e2e::Process &p = start(kBusClient, {"close", std::to_string(kSockets)});
    EXPECT_EQ(p.waitExit(e2e::Millis(60000)), 0) << p.output();
    EXPECT_TRUE(peer().waitFrameCount(kSockets, e2e::Millis(30000))) << frames().size() << " frames";
    const auto seen = frames();
    for (int i = 0; i < kSockets; i++) {
        char want[16];
        (void)std::snprintf(want, sizeof want, "321#%02X%02X", i >> 8, i & 0xFF);
        ASSERT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want << " lost";
    }
}

TEST_F(ToolsTest, DepartedClientsLeaveOnlyTheirCounts) {
    constexpr int kRuns = 20;
    for (int i = 0; i < kRuns; i++) run("cansend", {"can0", "123#01"});
    ASSERT_TRUE(peer().waitFrameCount(kRuns));
    // Every one has left once the hub counts 20 departures (a client that
    // left before the hub looked at it may carry no name in the status).
    const std::string totals = "total can0 clients 21 left 20 sent 20 received 20 dropped 0 refused 0";
    std::string st;
    const auto until = std::chrono::steady_clock::now() + e2e::kTimeout;
    while ((st = hub().status()).find("left 20 ") == std::string::npos && std::chrono::steady_clock::now() < until) {
    }
    EXPECT_NE(st.find(totals), std::string::npos) << st;         // the test's peer is the one client still there
    EXPECT_EQ(std::count(st.begin(), st.end(), '\n'), 4) << st;  // hub, bus, the peer, totals
    const std::string summary = hub().stop();
    EXPECT_EQ(summary.find("cansend"), std::string::npos) << summary;
    EXPECT_NE(summary.find("can0 in all: 21 clients (20 left), sent 20, received 20, dropped 0"), std::string::npos)
        << summary;
}

// python-can's send_periodic runs on the broadcast manager (CAN_BCM sockets):
// the script checks what its own bus sees (20 frames, new data after
// modify_data, none after stop, a duration's count, remote frames); candump
// and the peer see the same frames as other programs on the bus.
TEST_F(ToolsTest, PythonCanSendPeriodicRunsOnTheBroadcastManager) {
    e2e::Process &dump = startOnBus("candump", {"-L", "can0"});
    e2e::Process &py = start(kPython, {kPycanPeriodic});
    for (const char *line : {"python-can ready", "periodic ok", "modified ok", "stopped, 0 after", "limited 10 of 10",
                             "remote ok, 0 after"}) {
        EXPECT_TRUE(py.waitLineExact(line, e2e::Millis(30000))) << line << ": " << py.output();
    }
    EXPECT_EQ(py.waitExit(e2e::Millis(30000)), 0) << py.output();
    EXPECT_TRUE(dump.waitLine(" can0 123#01020304"));
    EXPECT_TRUE(dump.waitLine(" can0 123#05060708"));
    EXPECT_TRUE(dump.waitLine(" can0 124#AA"));
    EXPECT_TRUE(dump.waitLine(" can0 701#R"));
    // The remote frames came last: every frame before them has reached the peer.
    ASSERT_TRUE(waitFrame("701#R"));
    const auto seen = frames();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "124#AA"), 10);
    EXPECT_GE(std::count(seen.begin(), seen.end(), "123#01020304"), 20);
    EXPECT_GE(std::count(seen.begin(), seen.end(), "123#05060708"), 20);
    const auto firstNew = std::find(seen.begin(), seen.end(), "123#05060708");
    EXPECT_EQ(std::find(firstNew, seen.end(), "123#01020304"), seen.end()) << "old data after modify_data";
}

// At the descriptor limit the hub rests instead of spinning on the connections
// it cannot accept, and takes them once descriptors are free again.
class LimitedHubTest : public ::testing::Test {
  protected:
    std::shared_ptr<e2e::Monitor> mon_ = std::make_shared<e2e::Monitor>();
};

long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST_F(LimitedHubTest, DescriptorLimitDoesNotMakeTheHubSpin) {
#if defined(CO_SANITIZED)
    // The sanitizer runtimes open files of their own (type checks, reports) and
    // abort when they cannot: a hub at its descriptor limit is no case for them.
    GTEST_SKIP() << "hub built with sanitizers";
#endif
    const std::string ns = e2e::uniqueNamespace("limit");
    e2e::Spawn how;
    how.program = "prlimit";
    how.args = {"--nofile=12:12", e2e::hubPath(), "can0"};
    how.ns = ns;
    how.preload = false;
    e2e::Process hub(how, mon_);
    for (int i = 0; i < 500 && !vcan::busExists(ns, "can0"); i++) ::usleep(10000);
    ASSERT_TRUE(vcan::busExists(ns, "can0")) << hub.output();
    std::vector<int> conns;
    const auto a = vcan::hubAddress(ns, "can0");
    for (int i = 0; i < 16; i++) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<const struct sockaddr *>(&a.addr), a.len) == 0)
            conns.push_back(fd);
        else
            ::close(fd);
    }
    ASSERT_GE(conns.size(), 12u);
    const long before = cpuTicks(hub.pid());
    ::usleep(1500000);
    const long used = cpuTicks(hub.pid()) - before;
    // A spinning hub burns most of a core in 1.5 s (well over 50 ticks even on a
    // loaded machine); a resting one a few ticks at most.
    EXPECT_LT(used, 30) << "hub used " << used << " ticks of CPU in 1.5 s";
    for (int fd : conns) ::close(fd);
    // Once descriptors are free again it serves new connections.
    std::optional<std::string> st;
    const auto until = std::chrono::steady_clock::now() + e2e::kTimeout;
    while (!(st = vcan::hubRequest(ns, "can0", vcan::CtlType::Status, 2000)) &&
           std::chrono::steady_clock::now() < until) {
        ::usleep(50000);  // connection refused or not yet answered: ask again
    }
    EXPECT_TRUE(st.has_value()) << "hub running " << hub.running() << ": " << hub.output();
    hub.stop();
}

class VcanScriptTest : public ::testing::Test {
  protected:
    void SetUp() override { ns_ = e2e::uniqueNamespace("script"); }
    void TearDown() override { script({"down"}); }
    // Runs bin/vcan with arguments; returns the exit code, output in `out`.
    int script(const std::vector<std::string> &args, std::string *out = nullptr) {
        e2e::Spawn s;
        s.program = kVcanScript;
        s.args = args;
        s.ns = ns_;
        s.preload = false;
        s.env = {"VCAN_LOG_DIR=" + std::string(LOG_DIR)};
        e2e::Process p(s, mon_);
        const auto code = p.waitExit();
        p.stop();
        if (out != nullptr) *out = p.output();
        return code.value_or(-1);
    }
    std::shared_ptr<e2e::Monitor> mon_ = std::make_shared<e2e::Monitor>();
    std::string ns_;
};

TEST_F(VcanScriptTest, UpIsIdempotentRunUsesTheBusDownStopsIt) {
    std::string out;
    ASSERT_EQ(script({"up"}, &out), 0) << out;
    ASSERT_EQ(script({"up"}, &out), 0) << out;
    ASSERT_EQ(script({"status"}, &out), 0) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n') >= 2, true) << out;
    std::istringstream st(out);
    std::string line;
    int hubs = 0;
    while (std::getline(st, line)) hubs += line.rfind("hub pid ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(hubs, 1) << out;
    EXPECT_NE(out.find("bus can0 index"), std::string::npos) << out;

    e2e::Spawn dumpHow;
    dumpHow.program = kVcanScript;
    dumpHow.args = {"run", "--", "candump", "-L", "can0"};
    dumpHow.ns = ns_;
    dumpHow.preload = false;  // the script preloads the library itself
    dumpHow.env = {"VCAN_LOG_DIR=" + std::string(LOG_DIR)};
    e2e::Process dump(dumpHow, mon_);
    const auto until = std::chrono::steady_clock::now() + e2e::kTimeout;
    while (script({"status"}, &out) == 0 && out.find("comm candump") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
    }
    ASSERT_NE(out.find("comm candump"), std::string::npos) << out;
    ASSERT_EQ(script({"run", "cansend", "can0", "321#AB"}, &out), 0) << out;
    EXPECT_TRUE(dump.waitLine(" can0 321#AB")) << dump.output();

    ASSERT_EQ(script({"down"}, &out), 0) << out;
    EXPECT_NE(out.find("candump): sent 0, received 1, dropped 0"), std::string::npos) << out;
    EXPECT_EQ(dump.waitExit(), 1);  // its interface went away
    ASSERT_EQ(script({"status"}, &out), 0);
    EXPECT_NE(out.find("no hub"), std::string::npos) << out;
}

TEST_F(VcanScriptTest, RunStartsTheHubWhenNeededAndStopsItAfterwards) {
    std::string out;
    ASSERT_EQ(script({"run", "--", "cansend", "can0", "100#"}, &out), 0) << out;
    // The hub it started for cansend is gone with cansend: nothing is left running.
    ASSERT_EQ(script({"status"}, &out), 0) << out;
    EXPECT_NE(out.find("no hub"), std::string::npos) << out;
    // The command's own exit code comes back.
    EXPECT_NE(script({"run", "--", "cansend", "can0", "not-a-frame"}, &out), 0) << out;
}

TEST_F(VcanScriptTest, RunLeavesAHubThatOthersStillUse) {
    e2e::Spawn dumpHow;
    dumpHow.program = kVcanScript;
    dumpHow.args = {"run", "--", "candump", "-L", "can0"};
    dumpHow.ns = ns_;
    dumpHow.preload = false;
    dumpHow.env = {"VCAN_LOG_DIR=" + std::string(LOG_DIR)};
    e2e::Process dump(dumpHow, mon_);  // starts the hub
    std::string out;
    const auto until = std::chrono::steady_clock::now() + e2e::kTimeout;
    while (script({"status"}, &out) == 0 && out.find("comm candump") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
    }
    ASSERT_NE(out.find("comm candump"), std::string::npos) << out;
    ASSERT_EQ(script({"run", "cansend", "can0", "321#AB"}, &out), 0) << out;
    EXPECT_TRUE(dump.waitLine(" can0 321#AB")) << dump.output();
    ASSERT_EQ(script({"status"}, &out), 0) << out;
    EXPECT_NE(out.find("comm candump"), std::string::npos) << out;  // the hub candump uses stays
    // Ctrl-C (to the whole process group, as a terminal sends it) ends candump;
    // its run stops the hub it started.
    ::kill(-dump.pid(), SIGINT);
    EXPECT_TRUE(dump.waitExit().has_value()) << dump.output();
    ASSERT_EQ(script({"status"}, &out), 0) << out;
    EXPECT_NE(out.find("no hub"), std::string::npos) << out;
}

TEST(VcanHubOptions, MalformedNumbersAreRejected) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bitrate", "250k"},
        {"--bitrate", "-1"},
        {"--bitrate", ""},
        {"--bitrate", "0x10"},
        {"--bitrate", "0"},
        {"--queue", "12x"},
        {"--queue", "99999999999999999999"},
        {"--ready-fd", "3a"},
        {"--ready-fd", " 3"},
        {"--bitrate"},
    };
    auto mon = std::make_shared<e2e::Monitor>();
    for (const auto &args : cases) {
        e2e::Spawn how;
        how.program = e2e::hubPath();
        how.args = args;
        how.args.push_back("can0");
        how.ns = e2e::uniqueNamespace("opts");
        how.preload = false;
        e2e::Process p(how, mon);
        const auto code = p.waitExit();
        p.stop();
        EXPECT_EQ(code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << p.output();
    }
}

}  // namespace
