// SPDX-License-Identifier: Apache-2.0
// The node-ID chosen at start (-n, CANOPEN_NODE_ID) and several devices side by
// side: different node-IDs share one bus, the same node-ID on the same bus of
// this host is refused at start with the holder of the claim named, whoever
// holds it, and the claim ends with the process.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "co_config.h"
#include "e2e_fixture.h"
#include "own_process.h"
#include "vcan/proto.h"

namespace {

// Small helpers turn a node number into the frame or console line expected of it, and the tests
// compare those with what the bus and the slave processes show. Each test waits for a slave's
// boot-up frame, or for its exit, before it goes on, so that requests meet a running device. Waits
// move forward through the received frames, whereas count looks at the whole recording and so
// finds answers that came twice or from the wrong node.
const std::string kBanner = "CANopen CiA 401 Linux example, compiled Jan 17 2016";

// Leading zeros stay, since frames are compared as text: 0x70A gives "70A" and 0x85 gives "085".
std::string hex3(unsigned id) {
    char b[8];
    (void)std::snprintf(b, sizeof b, "%03X", id);  // an 11-bit identifier: never cut
    return b;
}
std::string bootUp(unsigned node) { return hex3(0x700u + node) + "#00"; }
// An SDO upload request for object 0x1000, sub-index 0, with the index sent low byte first (00
// 10). Node 5 is asked on 605.
std::string deviceTypeRequest(unsigned node) { return hex3(0x600u + node) + "#4000100000000000"; }
// 0x43 marks an expedited answer with four data bytes, low byte first: 91 01 82 00 is 0x00820191,
// whose low half 0x0191 is 401, the device profile.
std::string deviceTypeAnswer(unsigned node) { return hex3(0x580u + node) + "#4300100091018200"; }
std::string nodeLine(unsigned node, const std::string &ifname = "can0") {
    return "node-ID " + std::to_string(node) + " on interface " + ifname;
}

class NodesE2E : public e2e::BusTest {
  protected:
    // Counts what has been recorded so far and does not wait. A result of 0 or 1 therefore means
    // something only after a wait for a frame that would come later.
    size_t count(const std::string &frame) const {
        const std::vector<std::string> f = frames();
        return static_cast<size_t>(std::count(f.begin(), f.end(), e2e::canonicalFrame(frame)));
    }
};

TEST_F(NodesE2E, DefaultNodeIdIsNamedRightAfterTheBanner) {
    e2e::Process &p = startSlave();
    ASSERT_TRUE(waitFrame(bootUp(CO_NODE_ID)));
    // The boot-up frame and the console arrive by separate ways, so the frame alone does not prove
    // that lines[0] and lines[1] exist yet.
    ASSERT_TRUE(p.waitLineCount(2));
    const std::vector<std::string> lines = p.lines();
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(lines[1], nodeLine(CO_NODE_ID));
}

TEST_F(NodesE2E, OptionSetsTheNodeIdOfEveryIdentifier) {
    e2e::Process &p = startSlave({"-n", "5"});
    ASSERT_TRUE(waitFrame("705#00")) << p.output();
    EXPECT_TRUE(waitFrame("085#3412010102030405"));  // the start-up emergency on 0x80 + 5
    EXPECT_TRUE(p.waitLineExact(nodeLine(5)));
    // Sent ahead of node 5's request, so that a wrong answer to it would be due before the one
    // awaited below.
    ASSERT_TRUE(send(deviceTypeRequest(32)));  // node 32's server: not this device
    ASSERT_TRUE(send(deviceTypeRequest(5)));
    EXPECT_TRUE(waitFrame(deviceTypeAnswer(5)));
    EXPECT_EQ(count(deviceTypeAnswer(32)), 0u);
    ASSERT_TRUE(send("000#0105"));  // start node 5
    EXPECT_TRUE(waitFrameMatching([](const std::string &f) { return f.rfind("185#", 0) == 0; }).has_value());
    ASSERT_TRUE(send("000#8205"));  // reset communication: boots as 5 again
    EXPECT_TRUE(waitFrame("705#00"));
}

TEST_F(NodesE2E, EnvironmentSetsTheNodeIdAndTheOptionWins) {
    e2e::Process &envSlave = startSlave({}, {"CANOPEN_NODE_ID=9"});
    ASSERT_TRUE(waitFrame("709#00")) << envSlave.output();
    EXPECT_TRUE(envSlave.waitLineExact(nodeLine(9)));
    // The first slave still holds node 9 here, so this one can boot as 10 (0x70A) only if the
    // option beats the variable.
    e2e::Process &both = startSlave({"-n", "10"}, {"CANOPEN_NODE_ID=9"});
    ASSERT_TRUE(waitFrame("70A#00")) << both.output();
    EXPECT_TRUE(both.waitLineExact(nodeLine(10)));
    ASSERT_TRUE(send(deviceTypeRequest(9)));
    EXPECT_TRUE(waitFrame(deviceTypeAnswer(9)));
    ASSERT_TRUE(send(deviceTypeRequest(10)));
    EXPECT_TRUE(waitFrame(deviceTypeAnswer(10)));
}

// One rejected setting; name becomes the test's suffix and line is the exact console line that
// follows the banner.
struct Refusal {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string line;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class NodeIdRefused : public NodesE2E, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NodeIdRefused, ExitOneWithTheReasonAndNothingOnTheBus) {
    e2e::Process &p = startSlave(GetParam().args, GetParam().env);
    // Waiting for the exit first makes the two checks below cover the whole run: the banner and
    // the reason are the only lines, and no boot-up went out.
    ASSERT_EQ(p.waitExit(), 1) << p.output();
    EXPECT_EQ(p.lines(), (std::vector<std::string>{kBanner, GetParam().line}));
    EXPECT_TRUE(frames().empty());
}

std::string fromOption(const std::string &v) {
    return "invalid node-ID '" + v + "' from -n, use a number from 1 to 127";
}
std::string fromEnv(const std::string &v) {
    return "invalid node-ID '" + v + "' from CANOPEN_NODE_ID, use a number from 1 to 127";
}

// 0 and 128 lie just outside the range 1 to 127, and "5x" begins with a valid number but must not
// pass as 5. An empty variable is refused as well, not treated as unset.
INSTANTIATE_TEST_SUITE_P(E2E, NodeIdRefused,
                         ::testing::Values(Refusal{"Zero", {"-n", "0"}, {}, fromOption("0")},
                                           Refusal{"Over127", {"-n", "128"}, {}, fromOption("128")},
                                           Refusal{"Text", {"-n", "abc"}, {}, fromOption("abc")},
                                           Refusal{"TrailingText", {"-n", "5x"}, {}, fromOption("5x")},
                                           Refusal{"Empty", {"-n", ""}, {}, fromOption("")},
                                           Refusal{"EnvZero", {}, {"CANOPEN_NODE_ID=0"}, fromEnv("0")},
                                           Refusal{"EnvOver127", {}, {"CANOPEN_NODE_ID=200"}, fromEnv("200")},
                                           Refusal{"EnvText", {}, {"CANOPEN_NODE_ID=abc"}, fromEnv("abc")},
                                           Refusal{"EnvEmpty", {}, {"CANOPEN_NODE_ID="}, fromEnv("")}),
                         [](const ::testing::TestParamInfo<Refusal> &i) { return i.param.name; });

TEST_F(NodesE2E, ThreeNodesShareOneBusEachOnItsOwnIdentifiers) {
    const unsigned nodes[] = {5, 6, 7};
    for (unsigned n : nodes) {
        e2e::Process &p = startSlave({"-n", std::to_string(n)});
        ASSERT_TRUE(waitFrame(bootUp(n))) << p.output();
    }
    for (unsigned n : nodes) {
        ASSERT_TRUE(send(deviceTypeRequest(n)));
        EXPECT_TRUE(waitFrame(deviceTypeAnswer(n)));
    }
    // NMT to all: each node boots again, in whatever order
    skipFrames();
    ASSERT_TRUE(send("000#8200"));
    std::set<std::string> booted;
    // The set keeps distinct boot-ups, so a node that boots twice cannot stand in for a missing
    // one; the wait ends when all three are in.
    EXPECT_TRUE(waitFrameMatching([&](const std::string &f) {
                    for (unsigned n : nodes) {
                        if (f == bootUp(n)) booted.insert(f);
                    }
                    return booted.size() == 3u;
                }).has_value())
        << ::testing::PrintToString(frames());
    // The recording still holds the answers from before skipFrames, so exactly one per node shows
    // that no device answered for another.
    for (unsigned n : nodes) {
        EXPECT_EQ(count(deviceTypeAnswer(n)), 1u) << n;
    }
}

const std::string kInUse = "node-ID 32 is already in use on can0 by another process of this host";

// The refused start's second line for a holder of this test's user.
std::string heldBy(pid_t pid, const std::string &command) {
    return "held by pid " + std::to_string(pid) + ", user " + ownUser() + " (uid " + std::to_string(::getuid()) +
           "), command " + command;
}

// The claim of node 32 on the bus's can0, as any local process can reach it.
std::string claimName(const std::string &ns) {
    return "canopen-node/" + std::to_string(vcan::ifIndexOf(ns, "can0")) + "/32";
}

struct sockaddr_un claimAddr(const std::string &ns, socklen_t *len) {
    const std::string name = claimName(ns);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::memcpy(&a.sun_path[1], name.data(), name.size());
    *len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1u + name.size());
    return a;
}

// Takes the claim's name before the device does, as any local user can:
// listening or bound only. -1 on failure.
int squat(const std::string &ns, bool listening) {
    socklen_t len = 0;
    const struct sockaddr_un a = claimAddr(ns, &len);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const struct sockaddr *>(&a), len) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(NodesE2E, SameNodeIdOnTheSameBusIsRefusedAndFreedWhenTheFirstEnds) {
    e2e::Process &first = startSlave({"-n", "32"});
    ASSERT_TRUE(waitFrame("720#00")) << first.output();
    e2e::Process &twin = startSlave({"-n", "32"});
    ASSERT_EQ(twin.waitExit(), 16) << twin.output();
    EXPECT_TRUE(twin.waitLineExact(kInUse));
    EXPECT_EQ(twin.lines().back(), heldBy(first.pid(), "slave")) << twin.output();
    // the twin sent nothing: one boot-up, one answer per request
    ASSERT_TRUE(send(deviceTypeRequest(32)));
    ASSERT_TRUE(waitFrame(deviceTypeAnswer(32)));
    EXPECT_EQ(count("720#00"), 1u);
    EXPECT_EQ(count(deviceTypeAnswer(32)), 1u);

    // The claim is the process's: once it has ended (killed, no clean-up of
    // its own), the node-ID is free again.
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitExit().has_value());
    skipFrames();
    e2e::Process &again = startSlave({"-n", "32"});
    EXPECT_TRUE(waitFrame("720#00")) << again.output();
    EXPECT_TRUE(again.running());
}

struct Squatter {
    const char *name;
    bool listening;
};

void PrintTo(const Squatter &s, std::ostream *os) { *os << s.name; }

class NodeIdSquatted : public NodesE2E, public ::testing::WithParamInterface<Squatter> {};

// Any local user can take the claim's name first. The start is refused with
// the holder named as far as the kernel names it, and once the holder is
// gone the next start (the service's next try) runs.
TEST_P(NodeIdSquatted, StartIsRefusedWithTheHolderAndRunsOnceItIsGone) {
    const int fd = squat(ns(), GetParam().listening);
    ASSERT_GE(fd, 0) << claimName(ns());
    e2e::Process &refused = startSlave({"-n", "32"});
    const std::optional<int> code = refused.waitExit();
    ::close(fd);
    ASSERT_EQ(code, 16) << refused.output();
    const std::string holder = GetParam().listening ? heldBy(::getpid(), ownCommand())
                                                    : "held by a socket that takes no connections (@" +
                                                          claimName(ns()) + "), so the kernel names no process";
    // the refusal is the end of the output: the two lines, nothing after
    const std::vector<std::string> lines = refused.lines();
    const auto inUse = std::find(lines.begin(), lines.end(), kInUse);
    ASSERT_NE(inUse, lines.end()) << refused.output();
    EXPECT_EQ(std::vector<std::string>(inUse, lines.end()), (std::vector<std::string>{kInUse, holder}));
    EXPECT_TRUE(frames().empty());

    e2e::Process &next = startSlave({"-n", "32"});
    EXPECT_TRUE(waitFrame("720#00")) << next.output();
    EXPECT_TRUE(next.running());
}

INSTANTIATE_TEST_SUITE_P(E2E, NodeIdSquatted,
                         ::testing::Values(Squatter{"Listening", true}, Squatter{"BoundOnly", false}),
                         [](const ::testing::TestParamInfo<Squatter> &i) { return i.param.name; });

// Every refused start asks the holder who it is; a running device takes those
// questions, idle or not, so their number never fills its queue and each
// later one is still answered with its credentials.
TEST_F(NodesE2E, TheRunningDeviceAnswersEveryQuestionOfARefusedStart) {
    e2e::Process &first = startSlave({"-n", "32"});
    ASSERT_TRUE(waitFrame("720#00")) << first.output();
    ASSERT_TRUE(first.waitLineExact("== Going into application loop =="));
    socklen_t len = 0;
    const struct sockaddr_un a = claimAddr(ns(), &len);
    for (int i = 0; i < 100; i++) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const struct sockaddr *>(&a), len), 0)
            << "question " << i << ": " << std::strerror(errno);
        struct ucred cred {};
        socklen_t credLen = sizeof cred;
        EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen), 0);
        EXPECT_EQ(cred.pid, first.pid()) << "question " << i;
        // the device takes the connection and closes it: the end shows here
        struct pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, static_cast<int>(e2e::kTimeout.count())), 1) << "question " << i;
        char byte = 0;
        EXPECT_EQ(::read(fd, &byte, 1), 0) << "question " << i;
        ::close(fd);
    }
    EXPECT_TRUE(first.running());
    // and a refused start still names it
    e2e::Process &twin = startSlave({"-n", "32"});
    ASSERT_EQ(twin.waitExit(), 16) << twin.output();
    EXPECT_EQ(twin.lines().back(), heldBy(first.pid(), "slave"));
}

TEST_F(NodesE2E, SameNodeIdOnAnotherInterfaceOrBusIsNoTwin) {
    e2e::Process &here = startSlave();
    ASSERT_TRUE(waitFrame(bootUp(CO_NODE_ID))) << here.output();

    // another interface of the same namespace
    e2e::Hub can1Hub(monitor());
    // The hub and the peer are ready before the slave starts, because the boot-up is sent once at
    // start and would otherwise be missed.
    ASSERT_TRUE(can1Hub.start(ns(), {"can1"}));
    e2e::Peer can1Peer(monitor());
    ASSERT_TRUE(can1Peer.connect(ns(), "can1"));
    e2e::Process &onCan1 = startSlave({"-i", "can1"});
    EXPECT_TRUE(can1Peer.waitFrame(bootUp(CO_NODE_ID))) << onCan1.output();
    EXPECT_TRUE(onCan1.waitLineExact(nodeLine(CO_NODE_ID, "can1")));

    // a can0 of another bus (another VCAN_NS, as another network namespace)
    const std::string otherNs = ns() + "-b";
    e2e::Hub otherHub(monitor());
    ASSERT_TRUE(otherHub.start(otherNs, {"can0"}));
    e2e::Peer otherPeer(monitor());
    ASSERT_TRUE(otherPeer.connect(otherNs));
    // Interface name and node-ID both equal those of the first slave; only the bus differs.
    e2e::Process &elsewhere = startSlave({}, {"VCAN_NS=" + otherNs});
    EXPECT_TRUE(otherPeer.waitFrame(bootUp(CO_NODE_ID))) << elsewhere.output();
    EXPECT_TRUE(here.running());
    EXPECT_TRUE(onCan1.running());
    EXPECT_TRUE(elsewhere.running());
    // The extra hubs and peers are locals of this test, while the fixture hands out the processes
    // by reference, so these two are stopped before their buses go away.
    elsewhere.stop();
    onCan1.stop();
}

}  // namespace
