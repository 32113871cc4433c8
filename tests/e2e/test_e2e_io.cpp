// SPDX-License-Identifier: Apache-2.0
// The I/O module's program on a private user-space bus with simulated lines:
// the node-ID's sources, guarding, the refused starts (exit 1 with one line,
// 16 for a node-ID in use), the clean end on SIGTERM and SIGINT, the stored
// parameters across restarts and kills, and the unconfigured start numbered
// over LSS.
#include <fcntl.h>
#include <signal.h>

#include <cstdint>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace {

// A scratch directory with configuration files, removed afterwards.
class Files {
  public:
    Files() {
        char tmpl[] = "/tmp/e2e_io.XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir_ = (d != nullptr) ? d : "/tmp";
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;
    std::string write(const std::string &name, const std::string &content) const {
        const std::string full = dir_ + "/" + name;
        std::ofstream(full) << content;
        return full;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

class IoE2E : public e2e::BusTest {
  protected:
    e2e::Process &startIo(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        return start(IO_PROGRAM_PATH, args, env, true);
    }
    // An expedited SDO exchange with node 5; its answer, or "" after the time-out.
    std::string sdo(const std::string &request) {
        EXPECT_TRUE(send(request));
        auto r = waitFrameMatching([](const std::string &f) { return f.rfind("585#", 0) == 0; });
        return r ? *r : std::string();
    }
    Files files;
};

using e2e::simCommand;

// Where the node-ID comes from: -n, then CANOPEN_NODE_ID, then the file.
struct NodeIdCase {
    const char *name;
    bool option;      // -n 3
    const char *env;  // CANOPEN_NODE_ID, null: not set
    bool inFile;      // node-id = 9
    const char *bootUp;
};

void PrintTo(const NodeIdCase &c, std::ostream *os) { *os << c.name; }

const NodeIdCase nodeIdCases[] = {
    {"OptionFirst", true, "8", true, "703#00"},
    {"EnvironmentSecond", false, "8", true, "708#00"},
    {"FileLast", false, nullptr, true, "709#00"},
};

class IoE2ENodeId : public IoE2E, public ::testing::WithParamInterface<NodeIdCase> {};

TEST_P(IoE2ENodeId, ComesFromTheFirstSource) {
    const NodeIdCase &c = GetParam();
    const std::string conf = files.write("io.conf", std::string("backend = sim\n") + (c.inFile ? "node-id = 9\n" : ""));
    std::vector<std::string> args = {"-c", conf, "-s", files.path("state")};
    if (c.option) {
        args.insert(args.end(), {"-n", "3"});
    }
    std::vector<std::string> env;
    if (c.env != nullptr) {
        env.push_back(std::string("CANOPEN_NODE_ID=") + c.env);
    }
    e2e::Process &io = startIo(args, env);
    EXPECT_TRUE(waitFrame(c.bootUp)) << io.output();
}

INSTANTIATE_TEST_SUITE_P(Table, IoE2ENodeId, ::testing::ValuesIn(nodeIdCases),
                         [](const ::testing::TestParamInfo<NodeIdCase> &i) { return std::string(i.param.name); });

// A refused start: exit 1 and one line that says what is wrong.
struct RefusalCase {
    const char *name;
    const char *config;  // null: no -c
    std::vector<std::string> args;
    const char *line;  // a part of the line
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

const RefusalCase refusalCases[] = {
    {"NoConfigurationFile",
     nullptr,
     {"-i", "vcanio9", "-n", "5"},
     "no configuration file /etc/canopen-io/vcanio9.conf"},
    {"ConfigurationFileUnreadable", "", {"-n", "5", "-c", "/nonexistent/io.conf"}, "/nonexistent/io.conf"},
    {"ConfigurationFileInvalid", "backend = sim\ncolour = blue\n", {"-n", "5"}, ":2: "},
    {"BadOption", "backend = sim\n", {"-n", "5", "-x"}, "use: canopen-io"},
    {"NoSuchInterface", "backend = sim\n", {"-n", "5", "-i", "can9"}, "cannot open the CAN interface can9"},
    {"NoSuchGpioChip", "in 1.0 = gpiochip99 GPIO4\n", {"-n", "5"}, "gpio: in 1.0 (line 1): chip gpiochip99 not found"},
};

class IoE2ERefusal : public IoE2E, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IoE2ERefusal, EndsTheStartWithExitCode1) {
    const RefusalCase &c = GetParam();
    std::vector<std::string> args = c.args;
    if ((c.config != nullptr) && (c.config[0] != '\0')) {
        args.insert(args.end(), {"-c", files.write("io.conf", c.config)});
    }
    args.insert(args.end(), {"-s", files.path("state")});
    e2e::Process &io = startIo(args);
    const auto code = io.waitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1) << io.output();
    EXPECT_NE(io.output().find(c.line), std::string::npos) << io.output();
    // The reason is the last line, and the driver's lines of the reference
    // device's console (its receive buffer, the bit rate) are not there.
    const std::string out = io.output();
    if (std::string(c.name) != "BadOption") {
        const size_t last = out.rfind('\n', out.size() - 2u);
        EXPECT_NE(out.find(c.line, (last == std::string::npos) ? 0u : last), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("setting bitrate"), std::string::npos) << out;
    EXPECT_EQ(out.find("rxbuf"), std::string::npos) << out;
    if (std::string(c.name) == "NoConfigurationFile") {
        EXPECT_NE(io.output().find("backend = sim"), std::string::npos) << io.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IoE2ERefusal, ::testing::ValuesIn(refusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

// The same node-ID twice on one interface: the second start ends with 16.
TEST_F(IoE2E, NodeIdInUseEndsWith16) {
    const std::string conf = files.write("io.conf", "backend = sim\n");
    e2e::Process &first = startIo({"-n", "5", "-c", conf, "-s", files.path("a")});
    ASSERT_TRUE(waitFrame("705#00")) << first.output();
    e2e::Process &second = startIo({"-n", "5", "-c", conf, "-s", files.path("b")});
    const auto code = second.waitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 16) << second.output();
    EXPECT_NE(second.output().find("node-ID 5 is already in use on can0"), std::string::npos) << second.output();
    EXPECT_TRUE(first.running());
}

// SIGTERM and SIGINT: the lines released, a last line, exit 0.
struct SignalCase {
    const char *name;
    int sig;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

const SignalCase signalCases[] = {{"Sigterm", SIGTERM}, {"Sigint", SIGINT}};

class IoE2ESignal : public IoE2E, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(IoE2ESignal, EndsCleanly) {
    const SignalCase &c = GetParam();
    const std::string conf = files.write("io.conf", "backend = sim\n");
    e2e::Process &io = startIo({"-n", "5", "-c", conf, "-s", files.path("state")});
    ASSERT_TRUE(waitFrame("705#00")) << io.output();
    ASSERT_TRUE(io.waitLine("canopen-io ")) << io.output();
    io.signal(c.sig);
    const auto code = io.waitExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << io.output();
    const std::vector<std::string> lines = io.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("canopen-io: stopped by ") + c.name[0] +
                                (c.sig == SIGTERM ? "IGTERM" : "IGINT") + ", lines released")
        << io.output();
    EXPECT_EQ(access((files.path("state") + "/sim.sock").c_str(), F_OK), -1) << "the sim socket is left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, IoE2ESignal, ::testing::ValuesIn(signalCases),
                         [](const ::testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.name); });

#if defined(CO_SANITIZED)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

// A guarding master: each remote frame on 0x705 answered with the NMT state
// and a toggling bit 7, in every state.
TEST_F(IoE2E, AnswersGuardingRequestsWithTogglingBytes) {
    const std::string conf = files.write("io.conf", "backend = sim\n");
    e2e::Process &io = startIo({"-n", "5", "-c", conf, "-s", files.path("state")});
    ASSERT_TRUE(waitFrame("705#00")) << io.output();
    for (const char *answer : {"705#7F", "705#FF", "705#7F"}) {
        ASSERT_TRUE(send("705#R"));
        EXPECT_TRUE(waitFrame(answer)) << answer << "\n" << io.output();
    }
    ASSERT_TRUE(send("000#0105"));
    ASSERT_TRUE(io.waitLine("NMT: OPERATIONAL"));
    ASSERT_TRUE(send("705#R"));
    EXPECT_TRUE(waitFrame("705#85")) << io.output();
    ASSERT_TRUE(send("000#0205"));
    ASSERT_TRUE(io.waitLine("NMT: STOPPED"));
    ASSERT_TRUE(send("705#R"));
    EXPECT_TRUE(waitFrame("705#04")) << io.output();
    // reset communication: the boot-up, and the toggle starts at 0 again
    ASSERT_TRUE(send("000#8205"));
    ASSERT_TRUE(waitFrame("705#00")) << io.output();
    ASSERT_TRUE(send("705#R"));
    EXPECT_TRUE(waitFrame("705#7F")) << io.output();
}

// A master that stops guarding: with guard time 50 ms and life time factor 2,
// the module says so once 100 ms pass without a request, and again when
// requests come back.
TEST_F(IoE2E, TellsOfAMasterThatStopsGuarding) {
    const std::string conf = files.write("io.conf", "backend = sim\n");
    e2e::Process &io = startIo({"-n", "5", "-c", conf, "-s", files.path("state")});
    ASSERT_TRUE(waitFrame("705#00")) << io.output();
    EXPECT_EQ(sdo("605#2B0C100032000000"), "585#600C100000000000");
    EXPECT_EQ(sdo("605#2F0D100002000000"), "585#600D100000000000");
    EXPECT_EQ(sdo("605#400C100000000000"), "585#4B0C100032000000");
    ASSERT_TRUE(send("705#R"));
    ASSERT_TRUE(waitFrame("705#7F")) << io.output();
    // the master goes quiet
    EXPECT_TRUE(io.waitLine("guarding: life time passed without a guarding request")) << io.output();
    ASSERT_TRUE(send("705#R"));
    EXPECT_TRUE(waitFrame("705#FF")) << io.output();
    EXPECT_TRUE(io.waitLine("guarding: requests again")) << io.output();
    // a heartbeat time ends life guarding; requests get no answer meanwhile
    EXPECT_EQ(sdo("605#2B17100064000000"), "585#6017100000000000");
    EXPECT_TRUE(io.waitLine("guarding: life guarding ended")) << io.output();
}

// Once running, the module takes no heap memory: SDO reads and writes, NMT
// commands, receive PDOs driving outputs, inputs set through the sim socket
// sending TPDOs. Only the start may allocate (counted by a preloaded library).
TEST_F(IoE2E, NoHeapAllocationOnceRunning) {
    if (kSanitizerAllocator) {
        GTEST_SKIP() << "the sanitizer runtime owns the allocator";
    }
    const std::string counts = files.write("counts", std::string(sizeof(std::uint64_t), '\0'));
    const int fd = open(counts.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto allocations = [fd] {
        std::uint64_t n = 0;
        EXPECT_EQ(pread(fd, &n, sizeof n, 0), static_cast<ssize_t>(sizeof n));
        return n;
    };
    const std::string conf = files.write("io.conf", "backend = sim\n");
    const std::string sock = files.path("state") + "/sim.sock";
    e2e::Process &io =
        startIo({"-n", "5", "-c", conf, "-s", files.path("state")},
                {"ALLOC_COUNT_FILE=" + counts, "LD_PRELOAD=" + e2e::preloadPath() + ":" + ALLOC_COUNT_PATH});
    ASSERT_TRUE(waitFrame("705#00")) << io.output();
    ASSERT_TRUE(io.waitLine("canopen-io ")) << io.output();
    const std::uint64_t atStart = allocations();
    EXPECT_GT(atStart, 0u) << "the counting library is not in the module";

    EXPECT_EQ(sdo("605#4000100000000000"), "585#4300100091010300");
    EXPECT_EQ(sdo("605#2B17100064000000"), "585#6017100000000000");  // heartbeat every 100 ms
    EXPECT_EQ(sdo("605#2F00620181000000"), "585#6000620100000000");
    EXPECT_EQ(simCommand(sock, "get out 1.7"), "1");
    ASSERT_TRUE(send("000#0105"));
    ASSERT_TRUE(io.waitLine("NMT: OPERATIONAL"));
    for (int i = 1; i <= 20; i++) {
        char frame[32];
        (void)snprintf(frame, sizeof frame, "205#%02X00", i);
        ASSERT_TRUE(send(frame));
    }
    ASSERT_TRUE(io.waitLine("RPDO 1: out 0x14 0x00")) << io.output();
    for (const char *line : {"in 1.0", "in 2.3", "in 1.1"}) {
        EXPECT_EQ(simCommand(sock, std::string("set ") + line + " 1"), "ok");
    }
    ASSERT_TRUE(waitFrame("185#0308")) << io.output();
    EXPECT_EQ(simCommand(sock, "get in 2.3"), "1");
    ASSERT_TRUE(waitFrame("705#05"));
    ASSERT_TRUE(waitFrame("705#05"));
    EXPECT_EQ(allocations(), atStart);
    (void)close(fd);
}

// Stored parameters: 0x1017 (communication) and 0x6005 (application) changed,
// saved with "save", kept across a restart; "load" drops them, and the next
// start has the defaults again. A wrong signature is refused.
class IoE2EStore : public IoE2E {
  protected:
    e2e::Process &startModule(const std::vector<std::string> &env = {}) {
        return startIo({"-n", "5", "-c", files.write("io.conf", "backend = sim\n"), "-s", files.path("state")}, env);
    }
    // Started and booted: its start's storage lines are in its output.
    e2e::Process &startBooted(const std::vector<std::string> &env = {}) {
        skipFrames();
        e2e::Process &io = startModule(env);
        EXPECT_TRUE(waitFrame("705#00")) << io.output();
        EXPECT_TRUE(io.waitLine("canopen-io ")) << io.output();
        return io;
    }
    std::string heartbeat() { return sdo("605#4017100000000000"); }
    std::string interruptEnable() { return sdo("605#4005600000000000"); }
    void change() {
        EXPECT_EQ(sdo("605#2B17100064000000"), "585#6017100000000000");  // heartbeat 100 ms
        EXPECT_EQ(sdo("605#2F05600000000000"), "585#6005600000000000");  // interrupts off
    }
};

TEST_F(IoE2EStore, SavedValuesSurviveARestartAndRestoreBringsTheDefaults) {
    e2e::Process &first = startBooted();
    const std::string defaultHeartbeat = heartbeat();
    EXPECT_EQ(interruptEnable(), "585#4F05600001000000");
    EXPECT_EQ(sdo("605#4010100100000000"), "585#4310100101000000") << "0x1010:1 says it saves on command";
    change();
    EXPECT_EQ(sdo("605#2310100173617666"), "585#8010100120000008") << "another signature";
    EXPECT_EQ(sdo("605#2310100173617665"), "585#6010100100000000") << first.output();  // "save"
    EXPECT_TRUE(first.waitLine("storage: done")) << first.output();
    EXPECT_EQ(first.stop(), 0);

    e2e::Process &second = startBooted();
    EXPECT_NE(second.output().find("comm.store loaded"), std::string::npos) << second.output();
    EXPECT_NE(second.output().find("appl.store loaded"), std::string::npos) << second.output();
    // every value of a set saved as it was fits (the unused mapping slots' 0 too)
    EXPECT_EQ(second.output().find(" skipped: "), std::string::npos) << second.output();
    EXPECT_EQ(heartbeat(), "585#4B17100064000000") << second.output();
    EXPECT_EQ(interruptEnable(), "585#4F05600000000000") << second.output();
    EXPECT_EQ(sdo("605#231110016C6F6164"), "585#6011100100000000") << second.output();  // "load"
    EXPECT_TRUE(second.waitLine("storage: done")) << second.output();
    EXPECT_EQ(second.stop(), 0);

    e2e::Process &third = startBooted();
    EXPECT_EQ(heartbeat(), defaultHeartbeat) << third.output();
    EXPECT_EQ(interruptEnable(), "585#4F05600001000000") << third.output();
    EXPECT_EQ(third.output().find("loaded"), std::string::npos) << third.output();
}

// A damaged file is ignored whole: the defaults, a line naming it, EMCY 0x6300.
TEST_F(IoE2EStore, ADamagedFileIsIgnoredWithAnEmergency) {
    e2e::Process &first = startBooted();
    const std::string defaultHeartbeat = heartbeat();
    change();
    EXPECT_EQ(sdo("605#2310100273617665"), "585#6010100200000000") << first.output();  // communication only
    EXPECT_EQ(first.stop(), 0);
    std::string bytes;
    {
        std::ifstream in(files.path("state") + "/comm.store", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 20u);
    bytes[bytes.size() - 6u] = static_cast<char>(bytes[bytes.size() - 6u] ^ 0x10);
    std::ofstream(files.path("state") + "/comm.store", std::ios::binary) << bytes;

    e2e::Process &second = startBooted();
    EXPECT_NE(second.output().find("comm.store ignored: checksum wrong"), std::string::npos) << second.output();
    EXPECT_TRUE(waitFrame("085#0063010000000000")) << second.output();
    EXPECT_EQ(heartbeat(), defaultHeartbeat) << second.output();
}

// A kill in the middle of a save, stopped at the rename of the temporary
// file: before it the old set stays, after it the new one is there; never a
// mixture, never a refused start.
struct KillCase {
    const char *name;
    const char *when;
    bool newSet;
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

const KillCase killCases[] = {{"BeforeTheRename", "before", false}, {"AfterTheRename", "after", true}};

class IoE2EStoreKill : public IoE2EStore, public ::testing::WithParamInterface<KillCase> {};

bool waitForFile(const std::string &path) {
    const auto end = std::chrono::steady_clock::now() + e2e::kTimeout;
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_P(IoE2EStoreKill, LeavesTheOldSetOrTheNew) {
    const KillCase &c = GetParam();
    // the old set: heartbeat 300 ms, interrupts on
    e2e::Process &first = startBooted();
    EXPECT_EQ(sdo("605#2B1710002C010000"), "585#6017100000000000");
    EXPECT_EQ(sdo("605#2310100173617665"), "585#6010100100000000") << first.output();
    EXPECT_EQ(first.stop(), 0);

    const std::string mark = files.path("stopped");
    e2e::Process &second = startBooted({"STOP_AT_RENAME=" + std::string(c.when), "STOP_AT_RENAME_MARK=" + mark,
                                        "LD_PRELOAD=" + e2e::preloadPath() + ":" + STOP_AT_RENAME_PATH});
    change();
    EXPECT_TRUE(send("605#2310100173617665"));  // "save", never answered: the process stops in it
    ASSERT_TRUE(waitForFile(mark)) << second.output();
    second.signal(SIGKILL);
    ASSERT_TRUE(second.waitExit().has_value());

    e2e::Process &third = startBooted();
    EXPECT_NE(third.output().find("comm.store loaded"), std::string::npos) << third.output();
    EXPECT_EQ(third.output().find("ignored"), std::string::npos) << third.output();
    EXPECT_EQ(heartbeat(), c.newSet ? "585#4B17100064000000" : "585#4B1710002C010000") << third.output();
    EXPECT_EQ(access((files.path("state") + "/comm.store.tmp").c_str(), F_OK) == 0, !c.newSet)
        << "the temporary file of the killed save";
}

INSTANTIATE_TEST_SUITE_P(Table, IoE2EStoreKill, ::testing::ValuesIn(killCases),
                         [](const ::testing::TestParamInfo<KillCase> &i) { return std::string(i.param.name); });

// Without any node-ID the module starts unconfigured: no boot-up, no SDO,
// LSS only. LSS gives it node-ID 7 and stores it; back in the waiting state
// it boots as node 7, and the next start without -n boots as node 7 again.
TEST_F(IoE2E, StartsUnconfiguredAndKeepsTheNodeIdLssStored) {
    const std::string conf = files.write("io.conf", "backend = sim\nserial = 0x00001234\n");
    e2e::Process &first = startIo({"-c", conf, "-s", files.path("state")});
    ASSERT_TRUE(first.waitLine("node-ID 255 (unconfigured: LSS only)")) << first.output();
    EXPECT_TRUE(send("000#8100"));              // reset all: an unconfigured node hears no NMT
    EXPECT_TRUE(send("7E5#0401000000000000"));  // switch global: configuration
    EXPECT_TRUE(send("7E5#5D00000000000000"));  // inquire serial
    ASSERT_TRUE(waitFrame("7E4#5D34120000000000")) << first.output();
    EXPECT_TRUE(send("7E5#5E00000000000000"));  // inquire node-ID
    ASSERT_TRUE(waitFrame("7E4#5EFF000000000000")) << first.output();
    EXPECT_TRUE(send("7E5#1380000000000000"));  // bit timing of an unknown table
    ASSERT_TRUE(waitFrame("7E4#1301000000000000")) << first.output();
    EXPECT_TRUE(send("7E5#1300030000000000"));  // 250 kbit/s
    ASSERT_TRUE(waitFrame("7E4#1300000000000000")) << first.output();
    EXPECT_TRUE(send("7E5#1500000000000000"));  // activate bit timing: a console line, no answer
    EXPECT_TRUE(first.waitLine("LSS: activate bit timing")) << first.output();
    EXPECT_TRUE(send("7E5#1107000000000000"));  // node-ID 7
    ASSERT_TRUE(waitFrame("7E4#1100000000000000")) << first.output();
    EXPECT_TRUE(send("7E5#1700000000000000"));  // store configuration
    ASSERT_TRUE(waitFrame("7E4#1700000000000000")) << first.output();
    EXPECT_TRUE(first.waitLine("LSS: stored node-ID 7, bit-rate index 3")) << first.output();
    for (const std::string &f : frames()) {
        const unsigned long id = std::strtoul(f.substr(0, f.find('#')).c_str(), nullptr, 16);
        EXPECT_FALSE((id >= 0x700u) && (id <= 0x77Fu)) << "a boot-up or heartbeat while unconfigured: " << f;
    }
    EXPECT_TRUE(send("7E5#0400000000000000"));  // switch global: waiting
    ASSERT_TRUE(waitFrame("707#00")) << first.output();
    EXPECT_TRUE(first.waitLine("LSS: node-ID 7 in effect")) << first.output();
    EXPECT_TRUE(send("607#4018100400000000"));
    EXPECT_TRUE(waitFrame("587#4318100434120000")) << first.output();
    EXPECT_EQ(first.stop(), 0);

    std::string stored;
    {
        std::ifstream in(files.path("state") + "/lss.conf");
        stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(stored, "node-id 7\nbit-rate-index 3\n");
    skipFrames();
    e2e::Process &second = startIo({"-c", conf, "-s", files.path("state")});
    EXPECT_TRUE(waitFrame("707#00")) << second.output();
    EXPECT_TRUE(second.waitLine("LSS: stored node-ID 7, bit-rate index 3")) << second.output();
    // -n still comes first
    EXPECT_EQ(second.stop(), 0);
    skipFrames();
    e2e::Process &third = startIo({"-n", "9", "-c", conf, "-s", files.path("state")});
    EXPECT_TRUE(waitFrame("709#00")) << third.output();
}

// A stored LSS file that is damaged is named and ignored: the start goes on
// with the next source.
TEST_F(IoE2E, ADamagedLssFileIsIgnored) {
    const std::string conf = files.write("io.conf", "backend = sim\nnode-id = 9\n");
    std::filesystem::create_directories(files.path("state"));
    files.write("state/lss.conf", "node-id 300\n");
    e2e::Process &io = startIo({"-c", conf, "-s", files.path("state")});
    EXPECT_TRUE(waitFrame("709#00")) << io.output();
    EXPECT_TRUE(io.waitLine("lss.conf is no stored LSS configuration: ignored")) << io.output();
}

}  // namespace
