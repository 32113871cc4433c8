// The slave program's command line and start-up as a user sees them.
#include <limits.h>
#include <linux/can.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "co_config.h"
#include "e2e_fixture.h"

namespace {

class ProgramE2E : public e2e::BusTest {};

TEST_F(ProgramE2E, HelpPrintsUsageAndExitsZero) {
    e2e::Process &p = start(e2e::slavePath(), {"-h"});
    ASSERT_EQ(p.waitExit(), 0);
    const std::vector<std::string> expected{
        "CANopen CiA 401 Linux example, compiled Jan 17 2016", "use: slave* [-D device] [-i interface] [-n node-ID]",
        "Default CAN device is can0",
        "Node-ID 1..127 from -n or CANOPEN_NODE_ID, default " + std::to_string(CO_NODE_ID)};
    EXPECT_EQ(p.lines(), expected);
}

TEST_F(ProgramE2E, BitRateIsRefusedBeforeAnyCanAccess) {
    e2e::Process &p = start(e2e::slavePath(), {"-b", "500"});
    ASSERT_EQ(p.waitExit(), 1);
    const std::vector<std::string> expected{"CANopen CiA 401 Linux example, compiled Jan 17 2016",
                                            "Use the ip tool to set baudrate as user root"};
    EXPECT_EQ(p.lines(), expected);
    EXPECT_TRUE(frames().empty());
}

TEST_F(ProgramE2E, UnknownOptionShowsTheParsersComplaintAndUsage) {
    e2e::Process &p = start(e2e::slavePath(), {"-x"});
    ASSERT_EQ(p.waitExit(), 0);
    EXPECT_TRUE(p.waitLine("invalid option -- 'x'"));
    EXPECT_TRUE(p.waitLineExact("use: slave* [-D device] [-i interface] [-n node-ID]"));
}

struct DeviceName {
    std::string name;
    std::vector<std::string> args;
    std::string shown;
};

void PrintTo(const DeviceName &d, std::ostream *os) { *os << d.shown; }

class ProgramDeviceName : public ProgramE2E, public ::testing::WithParamInterface<DeviceName> {};

TEST_P(ProgramDeviceName, ShownInTheDriverMessage) {
    e2e::Process &p = startSlave(GetParam().args);
    EXPECT_TRUE(p.waitLineExact("successful initialized CAN driver " + GetParam().shown + " with bit rate 250 Kbit/s"))
        << p.output();
    EXPECT_TRUE(waitFrame("720#00"));  // the name is only shown: the bus is can0
}

const std::string k60(60, 'n');

INSTANTIATE_TEST_SUITE_P(E2E, ProgramDeviceName,
                         ::testing::Values(DeviceName{"Default", {}, "/dev/can0"},
                                           DeviceName{"BareName", {"-D", "can1"}, "/dev/can1"},
                                           DeviceName{"DotPath", {"-D", "./x"}, "./x"},
                                           DeviceName{"SlashPath", {"-D", "/dev/can0"}, "/dev/can0"},
                                           DeviceName{"LastWins", {"-D", "a", "-D", "can7"}, "/dev/can7"},
                                           DeviceName{"CutTo49", {"-D", k60}, "/dev/" + k60.substr(0, 44)}),
                         [](const ::testing::TestParamInfo<DeviceName> &i) { return i.param.name; });

TEST_F(ProgramE2E, InterfaceOptionChoosesTheBus) {
    e2e::Hub can1Hub(monitor());
    ASSERT_TRUE(can1Hub.start(ns(), {"can1"}));
    e2e::Peer can1Peer(monitor());
    ASSERT_TRUE(can1Peer.connect(ns(), "can1"));
    e2e::Process &p = startSlave({"-i", "can1"});
    ASSERT_TRUE(can1Peer.waitFrame("720#00")) << p.output();
    EXPECT_TRUE(can1Peer.send("620#4000100000000000"));
    EXPECT_TRUE(can1Peer.waitFrame("5A0#4300100091018200"));
    // The name shown stays the -D one; nothing reached can0.
    EXPECT_TRUE(p.waitLineExact("successful initialized CAN driver /dev/can0 with bit rate 250 Kbit/s"));
    EXPECT_TRUE(frames().empty()) << ::testing::PrintToString(frames());
    p.stop();
}

TEST_F(ProgramE2E, UnknownInterfaceEndsTheStart) {
    e2e::Process &p = startSlave({"-i", "can7"});
    ASSERT_EQ(p.waitExit(), 1);
    // The failing step names the interface, then the device name is shown.
    EXPECT_TRUE(p.waitLine("SIOCGIFINDEX: can7: ")) << p.output();
    EXPECT_TRUE(p.waitLineExact("error init CAN driver /dev/can0")) << p.output();
    EXPECT_TRUE(frames().empty());
}

// Started with stdin and stdout closed, the first descriptors the program
// opens would take their numbers and console lines would go into the CAN
// socket. They are held on /dev/null instead.
TEST_F(ProgramE2E, ClosedStandardDescriptorsAreHeldOnDevNull) {
    e2e::Process &p = start("/bin/sh", {"-c", "exec \"$0\" <&- >&-", e2e::slavePath()});
    ASSERT_TRUE(waitFrame("720#00"));
    ASSERT_TRUE(waitFrame("0A0#3412010102030405"));
    ASSERT_TRUE(send("620#4000100000000000"));
    EXPECT_TRUE(waitFrame("5A0#4300100091018200"));
    for (int fd = 0; fd <= 1; fd++) {
        const std::string link = "/proc/" + std::to_string(p.pid()) + "/fd/" + std::to_string(fd);
        char target[PATH_MAX] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << link;
    }
    for (const std::string &f : frames()) {
        EXPECT_TRUE(f == "720#00" || f == "0A0#3412010102030405" || f == "5A0#4300100091018200") << f;
    }
}

// Under systemd (stdout is the journal's stream, JOURNAL_STREAM names it) and
// with NO_COLOR the console has no escape codes and no LED redraws: one plain
// line per change of an LED's state. The NMT commands change the green LED's
// state (blinking, on, single flash), while its blinking alone prints nothing.
struct PlainMode {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

void PrintTo(const PlainMode &m, std::ostream *os) { *os << m.name; }

class ProgramPlainConsole : public ProgramE2E, public ::testing::WithParamInterface<PlainMode> {};

TEST_P(ProgramPlainConsole, NoEscapeCodesAndOneLinePerLedState) {
    const PlainMode &m = GetParam();
    e2e::Process &p = start(m.program, m.args, m.env);
    ASSERT_TRUE(waitFrame("720#00")) << p.output();
    EXPECT_TRUE(p.waitLineExact("LEDs: green blinking, red off")) << p.output();
    ASSERT_TRUE(send("000#0120"));
    EXPECT_TRUE(p.waitLineExact("LEDs: green on, red off")) << p.output();
    ASSERT_TRUE(send("000#0220"));
    EXPECT_TRUE(p.waitLineExact("LEDs: green single flash, red off")) << p.output();
    ASSERT_TRUE(send("000#8020"));
    EXPECT_TRUE(p.waitLineExact("nmtInd: New NMT state 127"));
    // The green LED blinks on (200 ms per step): five heartbeats of 100 ms
    // later it has switched at least twice, and no line came of it.
    EXPECT_TRUE(p.waitLineExact("LEDs: green blinking, red off")) << p.output();
    const std::size_t before = p.lines().size();
    ASSERT_TRUE(send("620#2B17100064000000"));
    ASSERT_TRUE(waitFrame("5A0#6017100000000000"));
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(waitFrame("720#7F")) << i;
    }
    const std::string out = p.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_EQ(p.lines().size(), before) << out;
}

INSTANTIATE_TEST_SUITE_P(E2E, ProgramPlainConsole,
                         ::testing::Values(PlainMode{"NoColor", e2e::slavePath(), {}, {"NO_COLOR=1"}},
                                           // stdout's own device:inode, as systemd sets it for the journal's stream
                                           PlainMode{"Journal",
                                                     "/bin/sh",
                                                     {"-c",
                                                      "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) exec \"$0\"",
                                                      e2e::slavePath()},
                                                     {}}),
                         [](const ::testing::TestParamInfo<PlainMode> &i) { return i.param.name; });

// On a terminal, and wherever stdout is not the journal's stream, the LED
// line stays as it is, escape codes and carriage return included.
TEST_F(ProgramE2E, LedLineStaysWhenJournalStreamNamesAnotherStream) {
    e2e::Process &p = startSlave({}, {"JOURNAL_STREAM=1:1"});
    ASSERT_TRUE(waitFrame("720#00"));
    EXPECT_TRUE(p.waitLine("> \x1b[1m\x1b[32m")) << p.output();
    EXPECT_EQ(p.output().find("LEDs:"), std::string::npos);
}

TEST_F(ProgramE2E, WithoutKernelCanOrUserSpaceBusTheDriverInitFails) {
    const int s = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s >= 0) {
        close(s);
        GTEST_SKIP() << "this kernel has SocketCAN";
    }
    e2e::Process &p = start(e2e::slavePath(), {}, {}, /*preload=*/false);
    ASSERT_EQ(p.waitExit(), 1);
    EXPECT_TRUE(p.waitLineExact("CANopen CiA 401 Linux example, compiled Jan 17 2016"));
    EXPECT_TRUE(p.waitLineExact("socket: Address family not supported by protocol"));
    EXPECT_TRUE(p.waitLineExact("error init CAN driver /dev/can0"));
}

}  // namespace
