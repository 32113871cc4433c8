// SPDX-License-Identifier: Apache-2.0
// The I/O module's program with simulated lines on a private user-space bus
// that goes away and comes back: the outputs go to their error values at
// once when the interface goes down, also with nothing to send, the node
// leaves OPERATIONAL, the bus back brings EMCY 0x8140 and its reset, and the
// outputs follow the master again only after NMT start and a new RPDO. The
// CAN health object 0x2110 counts what happened, and the starts of the
// process with the same state directory.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

bool startsWith(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

using e2e::simCommand;

// The data bytes of a frame in candump form, as text.
std::string dataOf(const std::string &frame) {
    const size_t hash = frame.find('#');
    return (hash == std::string::npos) ? std::string() : frame.substr(hash + 1u);
}

// The value of an expedited upload answer of node 5 ("585#43...": 4 bytes,
// little-endian); nullopt for anything else.
std::optional<unsigned long> uploadedU32(const std::string &answer) {
    if (!startsWith(answer, "585#43") || answer.size() != 20u) return std::nullopt;
    unsigned long v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8u) | std::stoul(answer.substr(12u + 2u * static_cast<unsigned>(i), 2u), nullptr, 16);
    return v;
}

// Node 5 with simulated lines; the state directory stays for the test.
class IoHealthE2E : public e2e::BusTest {
  protected:
    void SetUp() override {
        e2e::BusTest::SetUp();
        char tmpl[] = "/tmp/e2e_iohealth.XXXXXX";
        const char *d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        std::ofstream(dir_ + "/io.conf") << "backend = sim\n";
        sock_ = dir_ + "/state/sim.sock";
    }
    void TearDown() override {
        e2e::BusTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    e2e::Process &startModule() {
        skipFrames();
        e2e::Process &io =
            start(IO_PROGRAM_PATH, {"-n", "5", "-c", dir_ + "/io.conf", "-s", dir_ + "/state"}, {}, true);
        EXPECT_TRUE(waitFrame("705#00")) << io.output();
        EXPECT_TRUE(io.waitLine("canopen-io ")) << io.output();
        return io;
    }
    // An expedited SDO exchange with node 5; its answer, or "" after the time-out.
    std::string sdo(const std::string &request) {
        EXPECT_TRUE(send(request));
        auto r = waitFrameMatching([](const std::string &f) { return startsWith(f, "585#"); });
        return r ? *r : std::string();
    }
    // 0x2110:sub read by SDO.
    std::optional<unsigned long> health(unsigned sub) {
        char req[32];
        (void)snprintf(req, sizeof req, "605#401021%02X00000000", sub);
        const std::string answer = sdo(req);
        const auto v = uploadedU32(answer);
        EXPECT_TRUE(v.has_value()) << answer;
        return v;
    }
    // Output lines "G.B" and the levels the sim socket must show for them.
    void expectOutputs(const std::vector<std::pair<const char *, const char *>> &want, const std::string &when) {
        for (const auto &w : want) {
            EXPECT_EQ(simCommand(sock_, std::string("get out ") + w.first), w.second) << when << ": out " << w.first;
        }
    }
    std::string dir_;
    std::string sock_;
};

// Group 1 driven to 0xF0 by the master, its error value 0x01; group 2 to
// 0xAA, its error value 0x00 (the default); then 0x0F 0x55 once back.
const std::vector<std::pair<const char *, const char *>> kDriven = {
    {"1.0", "0"}, {"1.1", "0"}, {"1.4", "1"}, {"1.7", "1"}, {"2.0", "0"}, {"2.1", "1"}, {"2.7", "1"}};
const std::vector<std::pair<const char *, const char *>> kErrorValues = {
    {"1.0", "1"}, {"1.1", "0"}, {"1.4", "0"}, {"1.7", "0"}, {"2.0", "0"}, {"2.1", "0"}, {"2.7", "0"}};
const std::vector<std::pair<const char *, const char *>> kDrivenAgain = {
    {"1.0", "1"}, {"1.1", "1"}, {"1.4", "0"}, {"1.7", "0"}, {"2.0", "1"}, {"2.1", "0"}, {"2.7", "0"}};

struct BusLossCase {
    const char *name;
    unsigned heartbeatMs;  // 0x1017; 0: the module sends nothing of its own
};

void PrintTo(const BusLossCase &c, std::ostream *os) { *os << c.name; }

const BusLossCase busLossCases[] = {{"Heartbeat50ms", 50u}, {"NoHeartbeat", 0u}};

class IoHealthBusLoss : public IoHealthE2E, public ::testing::WithParamInterface<BusLossCase> {};

TEST_P(IoHealthBusLoss, OutputsGoSafeAndFollowAgainOnlyAfterStartAndANewPdo) {
    const BusLossCase &c = GetParam();
    e2e::Process &io = startModule();
    char hb[32];
    (void)snprintf(hb, sizeof hb, "605#2B171000%02X000000", c.heartbeatMs);
    ASSERT_EQ(sdo(hb), "585#6017100000000000");
    ASSERT_EQ(sdo("605#2F07620101000000"), "585#6007620100000000");  // 0x6207:1 = 0x01
    ASSERT_TRUE(send("000#0105"));
    ASSERT_TRUE(io.waitLine("NMT: OPERATIONAL")) << io.output();
    ASSERT_TRUE(send("205#F0AA"));
    ASSERT_TRUE(io.waitLine("RPDO 1: out 0xf0 0xaa, lines 0xf0 0xaa")) << io.output();
    expectOutputs(kDriven, "driven");

    hub().stop();
    peer().close();
    // The interface is gone: with nothing to write the read says so.
    ASSERT_TRUE(io.waitLine("error values: out 0xf0 0xaa, lines 0x01 0x00")) << io.output();
    expectOutputs(kErrorValues, "bus away");
    const std::string away = io.output();
    EXPECT_NE(away.find("CAN: bus-off"), std::string::npos) << away;
    EXPECT_NE(away.find("NMT: PRE-OPERATIONAL"), std::string::npos) << away;
    if (c.heartbeatMs == 0u) {
        EXPECT_NE(away.find("read: Network is down"), std::string::npos) << away;
    } else {
        EXPECT_NE(away.find(": Network is down"), std::string::npos) << away;
    }

    // The bus back; the module held up meanwhile, so that the peer is on it
    // before the module's first frame.
    io.signal(SIGSTOP);
    ASSERT_TRUE(hub().start(ns()));
    ASSERT_TRUE(peer().connect(ns()));
    skipFrames();
    io.signal(SIGCONT);
    ASSERT_TRUE(waitOnBus(io)) << io.output();
    if (c.heartbeatMs == 0u) {
        // nothing of its own to send: the master's first frame brings it back
        ASSERT_TRUE(send("705#R"));
    }
    const auto busOff = waitFrameMatching([](const std::string &f) { return startsWith(f, "085#4081"); });
    ASSERT_TRUE(busOff.has_value()) << io.output();
    const std::string offData = dataOf(*busOff);
    ASSERT_EQ(offData.size(), 16u) << *busOff;
    EXPECT_NE(std::stoul(offData.substr(4u, 2u), nullptr, 16) & 0x10u, 0u) << "communication bit: " << *busOff;
    const auto reset = waitFrameMatching([](const std::string &f) { return startsWith(f, "085#0000"); });
    ASSERT_TRUE(reset.has_value()) << io.output();
    EXPECT_TRUE(io.waitLine("CAN: bus-on")) << io.output();
    // the reset carries the error register as it is afterwards
    const std::string reg = sdo("605#4001100000000000");
    ASSERT_TRUE(startsWith(reg, "585#4F011000")) << reg;
    EXPECT_EQ(dataOf(*reset).substr(4u, 2u), reg.substr(12u, 2u)) << *reset << " vs " << reg;
    EXPECT_EQ(dataOf(*reset).substr(6u), "0000000000") << *reset;

    // Still pre-operational: a PDO is not taken, the outputs stay safe.
    ASSERT_TRUE(send("705#R"));
    ASSERT_TRUE(waitFrameMatching([](const std::string &f) { return f == "705#7F" || f == "705#FF"; }).has_value());
    ASSERT_TRUE(send("205#0F55"));
    ASSERT_EQ(health(5u), 1ul);
    expectOutputs(kErrorValues, "pre-operational");
    // Started again: still safe until a new value comes.
    ASSERT_TRUE(send("000#0105"));
    ASSERT_TRUE(io.waitLine("NMT: OPERATIONAL")) << io.output();
    ASSERT_EQ(sdo("605#4000100000000000"), "585#4300100091010300");
    expectOutputs(kErrorValues, "operational, no new value");
    ASSERT_TRUE(send("205#0F55"));
    ASSERT_TRUE(io.waitLine("RPDO 1: out 0x0f 0x55, lines 0x0f 0x55")) << io.output();
    expectOutputs(kDrivenAgain, "a new value");

    // One loss of the interface, no bus-off or passive report of a
    // controller, the first start of the state directory.
    EXPECT_EQ(health(5u), 1ul);
    EXPECT_EQ(health(3u), 0ul);
    EXPECT_EQ(health(4u), 0ul);
    EXPECT_EQ(health(6u), 1ul);
    EXPECT_EQ(health(2u), 0ul);
    if (c.heartbeatMs == 0u) {
        // nothing was written while the bus was away
        EXPECT_EQ(health(1u), 0ul);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IoHealthBusLoss, ::testing::ValuesIn(busLossCases),
                         [](const ::testing::TestParamInfo<BusLossCase> &i) { return std::string(i.param.name); });

// 0x2110: sub-index 0 says 6, the entries are read-only; the counts start
// at 0 with each process, the starts grow by one across a restart with the
// same state directory.
TEST_F(IoHealthE2E, CountsStartWithTheProcessAndStartsGrow) {
    e2e::Process &first = startModule();
    EXPECT_EQ(sdo("605#4010210000000000"), "585#4F10210006000000");
    EXPECT_EQ(sdo("605#2310210105000000"), "585#8010210102000106");  // read only
    for (unsigned sub = 1u; sub <= 5u; sub++) EXPECT_EQ(health(sub), 0ul) << "0x2110:" << sub;
    EXPECT_EQ(health(6u), 1ul);
    EXPECT_EQ(first.stop(), 0) << first.output();
    e2e::Process &second = startModule();
    EXPECT_EQ(health(6u), 2ul) << second.output();
    EXPECT_EQ(health(5u), 0ul);
    // mapped into a transmit PDO, the count goes out with it
    ASSERT_EQ(sdo("605#2301180185020080"), "585#6001180100000000");  // TPDO 2 invalid
    ASSERT_EQ(sdo("605#2F011A0000000000"), "585#60011A0000000000");
    ASSERT_EQ(sdo("605#23011A0120061021"), "585#60011A0100000000");  // 0x2110:6, 32 bits
    ASSERT_EQ(sdo("605#2F011A0001000000"), "585#60011A0000000000");
    ASSERT_EQ(sdo("605#2301180185020000"), "585#6001180100000000");  // COB-ID 0x285, valid
    ASSERT_EQ(sdo("605#2F011802FE000000"), "585#6001180200000000");  // event-driven
    ASSERT_EQ(sdo("605#2B01180564000000"), "585#6001180500000000");  // every 100 ms
    ASSERT_TRUE(send("000#0105"));
    EXPECT_TRUE(waitFrame("285#02000000")) << second.output();
    // a reset node gives the entries their defaults: the figures are put again
    skipFrames();
    ASSERT_TRUE(send("000#8105"));
    ASSERT_TRUE(waitFrame("705#00")) << second.output();
    EXPECT_EQ(health(6u), 2ul) << second.output();
}

// Frames lost while the module is held up (SIGSTOP) beyond what its socket
// holds: counted in 0x2110:2 once it reads again.
TEST_F(IoHealthE2E, FramesLostWhileHeldUpAreCounted) {
    e2e::Process &io = startModule();
    const long before = hub().dropped(io.pid());
    io.signal(SIGSTOP);
    // SYNCs: taken by the module's filter, nothing to do before OPERATIONAL
    for (int i = 0; i < 3000; i++) ASSERT_TRUE(send("080#"));
    ASSERT_TRUE(hub().waitDropped(io.pid(), before + 1));
    io.signal(SIGCONT);
    // The losses come with the next frame queued after them (one that
    // arrives while the socket is still full is lost as well).
    bool reported = false;
    for (int i = 0; i < 50 && !reported; i++) {
        ASSERT_TRUE(send("080#"));
        reported = io.waitLine("error: received frames lost, EMCY 0x8110", e2e::Millis(200));
    }
    ASSERT_TRUE(reported) << io.output();
    // the figure is taken before each pass: the answer after the one that read the loss
    (void)health(2u);
    const auto lost = health(2u);
    ASSERT_TRUE(lost.has_value());
    EXPECT_GT(*lost, 0ul);
    EXPECT_LE(*lost, static_cast<unsigned long>(hub().dropped(io.pid()) - before));
}

// Writes refused while the bus is held up (the hub stopped): counted in
// 0x2110:1.
TEST_F(IoHealthE2E, RefusedWritesAreCounted) {
    e2e::Process &io = startModule();
    ASSERT_EQ(sdo("605#2B1710000A000000"), "585#6017100000000000");  // heartbeat every 10 ms
    ASSERT_TRUE(waitFrame("705#7F"));
    hub().signal(SIGSTOP);
    const bool refused = io.waitLine("write: No buffer space available");
    hub().signal(SIGCONT);
    ASSERT_TRUE(refused) << io.output();
    ASSERT_TRUE(io.waitLine("write: transmit queue has room again after ")) << io.output();
    (void)health(1u);
    const auto count = health(1u);
    ASSERT_TRUE(count.has_value());
    EXPECT_GT(*count, 0ul);
    EXPECT_EQ(health(5u), 0ul);
}

}  // namespace
