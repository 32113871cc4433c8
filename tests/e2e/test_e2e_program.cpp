// SPDX-License-Identifier: Apache-2.0
// The slave program's command line and start-up as a user sees them.
#include <dirent.h>
#include <limits.h>
#include <linux/can.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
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

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A whole decimal number as the shell or the kernel writes it (a newline may
// follow); false for anything else.
bool wholeNumber(const std::string &text, long &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && errno == 0 && (std::string(end).empty() || std::string(end) == "\n");
}

// Waits (bounded: 10 s) until a file exists.
bool waitForFile(const std::string &path) {
    for (int i = 0; i < 1000; i++) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The notification command gets the standard descriptors only, all three on
// /dev/null (nothing of the CAN socket, so it can never write on the bus as
// the device), and of the environment only what a desktop notification
// needs: not the device's preload, not its other settings. A stand-in
// notify-send tells its pid and waits while the test looks at it.
TEST_F(ProgramE2E, NotificationCommandInheritsNoDescriptorAndLittleEnvironment) {
    char tmpl[] = "/tmp/e2e_notify_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string script = dir + "/notify-send";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo stand-in output; echo stand-in error >&2\n"
                             "echo $$ > '" +
                                 dir +
                                 "/pid.tmp'\n"
                                 "mv '" +
                                 dir + "/pid.tmp' '" + dir +
                                 "/pid'\n"
                                 "n=0\n"
                                 "while [ ! -e '" +
                                 dir + "/go' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const char *path = getenv("PATH");
    e2e::Process &p = startSlave(
        {}, {"PATH=" + dir + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "DEVICE_ONLY_SETTING=1", "DISPLAY=:7"});
    ASSERT_TRUE(p.waitLine("== Going into application loop =="));
    ASSERT_TRUE(waitForFile(dir + "/pid")) << p.output();
    const std::string pidText = readFile(dir + "/pid");
    long pid = 0;
    ASSERT_TRUE(wholeNumber(pidText, pid) && pid > 0) << "pid written by the stand-in: \"" << pidText << '"';
    const std::string proc = "/proc/" + std::to_string(pid);

    // its descriptors but the shell's own copy of the script
    std::vector<std::string> open;
    if (DIR *d = opendir((proc + "/fd").c_str())) {
        while (const struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[PATH_MAX] = {};
            const std::string link = proc + "/fd/" + e->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) < 0 || script == target) continue;
            open.push_back(std::string(e->d_name) + " -> " + target);
        }
        closedir(d);
    }
    std::sort(open.begin(), open.end());
    std::string env = readFile(proc + "/environ");
    std::replace(env.begin(), env.end(), '\0', '\n');
    std::ofstream(dir + "/go").close();
    EXPECT_EQ(open, (std::vector<std::string>{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"}));
    EXPECT_EQ(env.rfind("PATH=" + dir + ":", 0) == 0 || env.find("\nPATH=" + dir + ":") != std::string::npos, true)
        << env;
    EXPECT_NE(env.find("DISPLAY=:7\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("LD_PRELOAD="), std::string::npos) << env;
    EXPECT_EQ(env.find("VCAN_"), std::string::npos) << env;
    EXPECT_EQ(env.find("DEVICE_ONLY_SETTING"), std::string::npos) << env;
    EXPECT_EQ(p.output().find("stand-in"), std::string::npos) << p.output();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_FALSE(ec) << dir << ": " << ec.message();
}

// Started by a supervisor that leaks descriptors (1100 open), the device's CAN
// socket gets a number above 1023, out of reach of select(): it still answers
// and sends its heartbeat.
TEST_F(ProgramE2E, CanSocketAboveDescriptor1023Works) {
    const std::string wrapper = "import os, resource, sys\n"
                                "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
                                "want = 4096 if hard == resource.RLIM_INFINITY else max(min(4096, hard), soft)\n"
                                "resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))\n"
                                "for _ in range(1100):\n"
                                "    os.set_inheritable(os.open('/dev/null', os.O_RDONLY), True)\n"
                                "os.execv(sys.argv[1], sys.argv[1:])\n";
    e2e::Process &p = start("/usr/bin/python3", {"-c", wrapper, e2e::slavePath()});
    ASSERT_TRUE(p.waitLine("== Going into application loop ==")) << p.output();
    ASSERT_TRUE(waitFrame("720#00")) << p.output();
    // the premise: the CAN socket's number is above FD_SETSIZE - 1
    int highest = -1;
    const std::string fdDir = "/proc/" + std::to_string(p.pid()) + "/fd";
    if (DIR *d = opendir(fdDir.c_str())) {
        while (const struct dirent *e = readdir(d)) {
            char target[PATH_MAX] = {};
            const std::string link = fdDir + "/" + e->d_name;
            long fd = -1;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0 &&
                wholeNumber(e->d_name, fd)) {
                highest = std::max(highest, static_cast<int>(fd));
            }
        }
        closedir(d);
    }
    EXPECT_GE(highest, 1024);
    ASSERT_TRUE(send("620#4000100000000000"));
    EXPECT_TRUE(waitFrame("5A0#4300100091018200")) << p.output();
    ASSERT_TRUE(send("620#2B17100064000000"));  // heartbeat every 100 ms
    EXPECT_TRUE(waitFrame("5A0#6017100000000000"));
    EXPECT_TRUE(waitFrame("720#7F"));
    EXPECT_TRUE(waitFrame("720#7F"));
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
    EXPECT_TRUE(p.waitLineExact("no CAN raw sockets in this kernel: load them (sudo modprobe can_raw), or run on the "
                                "user-space bus: build/bin/vcan run -- " +
                                e2e::slavePath()));
    EXPECT_TRUE(p.waitLineExact("error init CAN driver /dev/can0"));
}

}  // namespace
