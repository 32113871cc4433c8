// SPDX-License-Identifier: Apache-2.0
// The I/O module's start-up decisions: its command line, the node-ID's
// sources in their order, the state directory's default places, the
// directory's creation, the board's model and the serial number.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "device_options.h"
#include "io_start.h"
#include "scratch_dir.h"

namespace {

// A scratch directory of the test's own, removed afterwards.
class Scratch : public ScratchDir {
  public:
    Scratch() : ScratchDir("io_start_test") {}
    std::string file(const std::string &name, const std::string &content) const { return write(name, content); }
};

// The environment a case needs, restored afterwards.
class Env {
  public:
    // The old value is copied into a string before setenv or unsetenv runs, since either may
    // invalidate the pointer getenv returned. A null value unsets the variable, so what the
    // surrounding shell exports cannot reach the case. Only the pointer to the name is kept, so
    // the name must outlive the object; the callers pass constants.
    Env(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        // Kept apart from old_ so that a variable that was set but empty is restored as empty and
        // not unset.
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            (void)setenv(name, value, 1);
        } else {
            (void)unsetenv(name);
        }
    }
    ~Env() {
        if (had_) {
            (void)setenv(name_, old_.c_str(), 1);
        } else {
            (void)unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, perhaps after another Env had changed it.
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;

  private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// Runs io_parse_options as main would. The program's name is inserted before any pointer is taken,
// because the insertion moves the strings. The pointers in argv lead into args and are good only
// until this returns. An empty argument is still a valid pointer, to its terminator, which the
// cases with "" need.
int parse(std::vector<std::string> args, IO_OPTIONS_T *o) {
    args.insert(args.begin(), "canopen-io");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    // argv ends in a null pointer as in main; argc is taken from args and so does not count it.
    argv.push_back(nullptr);
    return io_parse_options(static_cast<int>(args.size()), argv.data(), o);
}

struct OptionCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores; the same holds for the other case tables.
    const char *name;
    std::vector<std::string> args;
    const char *envNodeId;  // CANOPEN_NODE_ID, null: unset
    int result;
    const char *configPath;  // when it goes on
    const char *stateDir;
    // 255 when neither the option nor the environment names one. Like the paths, it is compared
    // only when the result is DEVICE_CONTINUE.
    unsigned nodeId;
    DEVICE_NODE_ID_SOURCE_T source;
};

// Found by GoogleTest through argument-dependent lookup; a failing case then prints its name
// instead of the bytes of the struct.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

// Each row gives the arguments and the environment, then what must come out. NodeIdOption sets
// both sources, -n 5 and the environment's 7, and expects 5 with the option as source. Node-ID 128
// is refused from the option and 0 from the environment, so a bad value ends the start instead of
// falling through to the next source.
const OptionCase optionCases[] = {
    {"Defaults", {}, nullptr, DEVICE_CONTINUE, "/etc/canopen-io/can0.conf", "", 255u, DEVICE_NODE_ID_DEFAULT},
    {"InterfaceNamesTheDefaultFile",
     {"-i", "vcan3"},
     nullptr,
     DEVICE_CONTINUE,
     "/etc/canopen-io/vcan3.conf",
     "",
     255u,
     DEVICE_NODE_ID_DEFAULT},
    {"ConfigurationFile",
     {"-c", "/tmp/x.conf"},
     nullptr,
     DEVICE_CONTINUE,
     "/tmp/x.conf",
     "",
     255u,
     DEVICE_NODE_ID_DEFAULT},
    {"StateDirectory",
     {"-s", "/var/tmp/st"},
     nullptr,
     DEVICE_CONTINUE,
     "/etc/canopen-io/can0.conf",
     "/var/tmp/st",
     255u,
     DEVICE_NODE_ID_DEFAULT},
    {"NodeIdOption", {"-n", "5"}, "7", DEVICE_CONTINUE, "/etc/canopen-io/can0.conf", "", 5u, DEVICE_NODE_ID_OPTION},
    {"NodeIdEnvironment", {}, "7", DEVICE_CONTINUE, "/etc/canopen-io/can0.conf", "", 7u, DEVICE_NODE_ID_ENVIRONMENT},
    {"Help", {"-h"}, nullptr, 0, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"UnknownOption", {"-x"}, nullptr, 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"MissingArgument", {"-c"}, nullptr, 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"EmptyConfigurationFile", {"-c", ""}, nullptr, 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"EmptyStateDirectory", {"-s", ""}, nullptr, 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"TooLongPath", {"-c", std::string(5000, 'a')}, nullptr, 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"NodeIdOutOfRange", {"-n", "128"}, nullptr, 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"BadEnvironmentNodeId", {}, "0", 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
    {"StrayArgument", {"extra"}, nullptr, 1, nullptr, nullptr, 0u, DEVICE_NODE_ID_DEFAULT},
};

class IoStartOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(IoStartOptions, AreRead) {
    const OptionCase &c = GetParam();
    // Must stand before the parse, which reads the variable.
    Env env(DEVICE_NODE_ID_ENV, c.envNodeId);
    IO_OPTIONS_T o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int r = parse(c.args, &o);
    // Both captures are ended before the first ASSERT: a failing ASSERT leaves the test at once
    // and would otherwise leave the streams redirected for the tests after it.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string errText = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, c.result) << errText;
    if (r == 0) {
        EXPECT_NE(out.find("use: canopen-io"), std::string::npos) << out;
    }
    // An error is told on stderr alone, so that a caller reading stdout gets nothing from a
    // refused command line.
    if (r == 1) {
        EXPECT_FALSE(errText.empty());
        EXPECT_TRUE(out.empty()) << out;
    }
    // For help and errors the table holds null paths, which EXPECT_STREQ would not match with a
    // real string.
    if (r != DEVICE_CONTINUE) return;
    EXPECT_STREQ(o.configPath, c.configPath);
    EXPECT_STREQ(o.stateDir, c.stateDir);
    // The node-ID and its source are kept outside the options struct and outlast a case. When
    // cases share a process, the rows expecting 255 also show that a parse does not leave the
    // previous row's node-ID behind.
    EXPECT_EQ(can_node_id, c.nodeId);
    EXPECT_EQ(device_node_id_source(), c.source);
}

INSTANTIATE_TEST_SUITE_P(Table, IoStartOptions, ::testing::ValuesIn(optionCases),
                         [](const ::testing::TestParamInfo<OptionCase> &i) { return std::string(i.param.name); });

// -n, then CANOPEN_NODE_ID, then the node-ID LSS stored, then the
// configuration's node-id; none: 255 (unconfigured). The default state
// directory is named by the same sources without the stored one.
struct NodeIdCase {
    const char *name;
    std::vector<std::string> args;
    const char *envNodeId;
    unsigned lssNodeId;  // 255: none stored
    // 0 stands for a configuration without a node-id; 200, beyond 127, is treated the same way.
    unsigned configNodeId;
    unsigned nodeId;
    // The stored node-ID lies in the state directory itself, so it cannot help to name that
    // directory.
    unsigned dirNodeId;
};

void PrintTo(const NodeIdCase &c, std::ostream *os) { *os << c.name; }

// StoredBeforeTheFile shows the two answers parting: with 6 stored and 5 configured the node is 6,
// but the directory is named by 5. Without the configured one the node is still 6 and the
// directory gets 255.
const NodeIdCase nodeIdCases[] = {
    {"OptionWins", {"-n", "3"}, "4", 6u, 5u, 3u, 3u},
    {"EnvironmentBeforeTheStoredOne", {}, "4", 6u, 5u, 4u, 4u},
    {"StoredBeforeTheFile", {}, nullptr, 6u, 5u, 6u, 5u},
    {"StoredWithoutAFile", {}, nullptr, 6u, 0u, 6u, 255u},
    {"StoredUnconfiguredFallsToTheFile", {}, nullptr, 255u, 5u, 5u, 5u},
    {"TheFileLast", {}, nullptr, 255u, 5u, 5u, 5u},
    {"NoneIsUnconfigured", {}, nullptr, 255u, 0u, 255u, 255u},
    {"FileOutOfRangeIsNone", {}, nullptr, 255u, 200u, 255u, 255u},
};

class IoStartNodeId : public ::testing::TestWithParam<NodeIdCase> {};

TEST_P(IoStartNodeId, ComesFromTheFirstSource) {
    const NodeIdCase &c = GetParam();
    Env env(DEVICE_NODE_ID_ENV, c.envNodeId);
    IO_OPTIONS_T o;
    // Needed before the two calls below: they are given only the stored and the configured value,
    // and learn of -n and the environment through what the parse left behind.
    ASSERT_EQ(parse(c.args, &o), DEVICE_CONTINUE);
    EXPECT_EQ(io_choose_node_id(static_cast<UNSIGNED8>(c.lssNodeId), static_cast<UNSIGNED8>(c.configNodeId)), c.nodeId);
    EXPECT_EQ(io_state_dir_node_id(static_cast<UNSIGNED8>(c.configNodeId)), c.dirNodeId);
}

INSTANTIATE_TEST_SUITE_P(Table, IoStartNodeId, ::testing::ValuesIn(nodeIdCases),
                         [](const ::testing::TestParamInfo<NodeIdCase> &i) { return std::string(i.param.name); });

// -s, else $STATE_DIRECTORY (its first entry), else $XDG_STATE_HOME/..., else
// $HOME/.local/state/...
struct StateDirCase {
    const char *name;
    // Null and "" both mean that no directory was given.
    const char *given;
    // A list separated by colons. Its first entry is used as it stands, with no interface or
    // node-ID appended; an empty value counts as unset.
    const char *systemd;
    // Used only when absolute; "rel" is passed over and HOME decides.
    const char *xdg;
    const char *home;
    const char *want;  // null: refused
};

void PrintTo(const StateDirCase &c, std::ostream *os) { *os << c.name; }

// The test passes interface vcan0 and node-ID 5, so the places under XDG_STATE_HOME and HOME end
// in canopen-io/vcan0-5. That keeps the state of several modules of one user apart.
const StateDirCase stateDirCases[] = {
    {"OptionWins", "/srv/io", "/var/lib/canopen-io/can0", "/x", "/home/u", "/srv/io"},
    {"Systemd", nullptr, "/var/lib/canopen-io/can0", "/x", "/home/u", "/var/lib/canopen-io/can0"},
    {"SystemdFirstOfSeveral", "", "/var/lib/a:/var/lib/b", nullptr, "/home/u", "/var/lib/a"},
    {"XdgStateHome", nullptr, nullptr, "/home/u/.state", "/home/u", "/home/u/.state/canopen-io/vcan0-5"},
    {"XdgNotAbsoluteIsSkipped", nullptr, nullptr, "rel", "/home/u", "/home/u/.local/state/canopen-io/vcan0-5"},
    {"Home", nullptr, "", nullptr, "/home/u", "/home/u/.local/state/canopen-io/vcan0-5"},
    {"Nothing", nullptr, nullptr, nullptr, nullptr, nullptr},
};

class IoStartStateDir : public ::testing::TestWithParam<StateDirCase> {};

TEST_P(IoStartStateDir, IsChosen) {
    const StateDirCase &c = GetParam();
    // All three variables are set or unset for each row, as one left over from the shell could win
    // over the source under test.
    Env s("STATE_DIRECTORY", c.systemd);
    Env x("XDG_STATE_HOME", c.xdg);
    Env h("HOME", c.home);
    char out[IO_PATH_MAX + 1u] = "";
    char err[256] = "";
    const bool ok = io_state_dir(c.given, "vcan0", 5u, out, sizeof out, err, sizeof err);
    ASSERT_EQ(ok, c.want != nullptr) << err;
    if (ok) {
        EXPECT_STREQ(out, c.want);
    } else {
        // The refusal has to name the option that gets the user past it.
        EXPECT_NE(std::string(err).find("-s DIR"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IoStartStateDir, ::testing::ValuesIn(stateDirCases),
                         [](const ::testing::TestParamInfo<StateDirCase> &i) { return std::string(i.param.name); });

TEST(IoStartStateDir, TooLongIsRefused) {
    Env s("STATE_DIRECTORY", nullptr);
    // The temporary string lasts until the end of this statement, which is enough because setenv
    // copies the value. The path is absolute, so it is chosen, and its 301 characters cannot fit
    // the 64 bytes of out. It must be refused, neither cut short nor replaced by the place under
    // HOME.
    Env x("XDG_STATE_HOME", ("/" + std::string(300, 'x')).c_str());
    char out[64];
    char err[256] = "";
    EXPECT_FALSE(io_state_dir(nullptr, "can0", 1u, out, sizeof out, err, sizeof err));
    EXPECT_NE(std::string(err).find("too long"), std::string::npos) << err;
}

// The LSS configuration in the state directory: written atomically, read
// back; anything else in the file is refused with a line, never applied.
TEST(IoStartLss, WrittenAndReadBack) {
    Scratch scratch;
    char err[512] = "";
    // Starts at 0, which is not the expected value, so the 255 below proves that the read sets
    // both outputs even when there is no file.
    UNSIGNED8 nodeId = 0u;
    UNSIGNED8 bitRate = 0u;
    EXPECT_EQ(io_lss_read(scratch.dir().c_str(), &nodeId, &bitRate, err, sizeof err), IO_LSS_NONE);
    EXPECT_EQ(nodeId, 255u);
    EXPECT_EQ(bitRate, 255u);
    // The pairs take the edges: node-IDs 1 and 127, 255 for unconfigured, bit rate indexes 0 and
    // 8, and 255 for none. From the second pair on, the write also replaces an existing file.
    for (const auto &want : {std::pair<unsigned, unsigned>{7u, 3u}, {127u, 255u}, {255u, 0u}, {1u, 8u}}) {
        ASSERT_TRUE(io_lss_write(scratch.dir().c_str(), static_cast<UNSIGNED8>(want.first),
                                 static_cast<UNSIGNED8>(want.second), err, sizeof err))
            << err;
        ASSERT_EQ(io_lss_read(scratch.dir().c_str(), &nodeId, &bitRate, err, sizeof err), IO_LSS_READ) << err;
        EXPECT_EQ(nodeId, want.first);
        EXPECT_EQ(bitRate, want.second);
        // The text is written under this name first, and a finished write must not leave it
        // behind.
        EXPECT_NE(access((scratch.dir() + "/lss.conf.tmp").c_str(), F_OK), 0) << "the temporary file is left";
    }
}

TEST(IoStartLss, WriteIntoAMissingDirectoryFails) {
    char err[512] = "";
    EXPECT_FALSE(io_lss_write("/nonexistent/canopen-io", 5u, 3u, err, sizeof err));
    EXPECT_NE(std::string(err).find("LSS: cannot create /nonexistent/canopen-io/lss.conf.tmp"), std::string::npos)
        << err;
}

struct LssFileCase {
    const char *name;
    const char *content;
};

void PrintTo(const LssFileCase &c, std::ostream *os) { *os << c.name; }

// Only two exact lines, each ended by a newline, are accepted. The missing last newline matters:
// it is how a file cut off at its end is told from a whole one. 99999999999 does not fit 32 bits
// and must not wrap into the range. TooLong begins with two good lines, so the excess alone has to
// spoil it. An empty file is bad, unlike a missing one.
const LssFileCase badLssFiles[] = {
    {"Empty", ""},
    {"NodeIdZero", "node-id 0\nbit-rate-index 3\n"},
    {"NodeIdOutOfRange", "node-id 128\nbit-rate-index 3\n"},
    {"NodeIdTooLarge", "node-id 99999999999\nbit-rate-index 3\n"},
    {"BitRateReserved", "node-id 5\nbit-rate-index 9\n"},
    {"NoBitRate", "node-id 5\n"},
    {"NoNewlineAtTheEnd", "node-id 5\nbit-rate-index 3"},
    {"ALineMore", "node-id 5\nbit-rate-index 3\nx\n"},
    {"Torn", "node-id 5\nbit-ra"},
    {"AnotherKey", "node 5\nbit-rate-index 3\n"},
    {"Negative", "node-id -5\nbit-rate-index 3\n"},
    {"Hex", "node-id 0x05\nbit-rate-index 3\n"},
    {"Binary", "\x01\x02\x03"},
    {"TooLong", "node-id 5\nbit-rate-index 3\n                                                       \n"},
};

class IoStartLssBad : public ::testing::TestWithParam<LssFileCase> {};

TEST_P(IoStartLssBad, IsIgnoredWithALine) {
    Scratch scratch;
    (void)scratch.file("lss.conf", GetParam().content);
    char err[512] = "";
    UNSIGNED8 nodeId = 0u;
    UNSIGNED8 bitRate = 0u;
    EXPECT_EQ(io_lss_read(scratch.dir().c_str(), &nodeId, &bitRate, err, sizeof err), IO_LSS_BAD);
    // Nothing is taken over in part: BitRateReserved holds a good node-ID 5, yet both outputs must
    // be 255.
    EXPECT_EQ(nodeId, 255u);
    EXPECT_EQ(bitRate, 255u);
    EXPECT_NE(std::string(err).find("lss.conf"), std::string::npos) << err;
    EXPECT_NE(std::string(err).find("ignored"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Table, IoStartLssBad, ::testing::ValuesIn(badLssFiles),
                         [](const ::testing::TestParamInfo<LssFileCase> &i) { return std::string(i.param.name); });

TEST(IoStartMakeDir, CreatesTheMissingDirectoriesPrivate) {
    Scratch scratch;
    const std::string path = scratch.dir() + "/a/b/c";
    char err[512] = "";
    ASSERT_TRUE(io_make_dir(path.c_str(), err, sizeof err)) << err;
    // The parents made on the way are checked too, not just the last directory.
    for (const std::string &p : {scratch.dir() + "/a", scratch.dir() + "/a/b", path}) {
        struct stat st = {};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        // Compares the whole permission set, so a bit for group or others on any level fails the
        // test.
        EXPECT_EQ(st.st_mode & 0777u, 0700u) << p;
    }
    // The second call finds the whole path in place and must succeed, as it does at every start
    // after the first.
    EXPECT_TRUE(io_make_dir(path.c_str(), err, sizeof err)) << "an existing directory is taken";
}

TEST(IoStartMakeDir, RefusesAFileInTheWay) {
    Scratch scratch;
    const std::string file = scratch.file("f", "x");
    char err[512] = "";
    // Here the path itself exists but is a file; below, the file stands where a parent directory
    // is needed, so creating the directory fails and the message differs.
    EXPECT_FALSE(io_make_dir(file.c_str(), err, sizeof err));
    EXPECT_NE(std::string(err).find("is no directory"), std::string::npos) << err;
    EXPECT_FALSE(io_make_dir((file + "/sub").c_str(), err, sizeof err));
    EXPECT_NE(std::string(err).find("cannot create the directory"), std::string::npos) << err;
}

// 0x1009: the device tree's model (NUL-terminated), else DMI's product
// name (newline-terminated), else "unknown"; one printable line.
struct ModelCase {
    const char *name;
    const char *deviceTree;  // null: no such file
    const char *dmi;
    const char *want;
};

void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

// An empty or blank source counts as none and the next one is asked. A tab and 0x7f each become
// one question mark, so "A\tB\x7f" gives "A?B?".
const ModelCase modelCases[] = {
    {"DeviceTree", "Raspberry Pi 4 Model B Rev 1.4\0", "Standard PC\n", "Raspberry Pi 4 Model B Rev 1.4"},
    {"Dmi", nullptr, "Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9, 2009)"},
    {"EmptyDeviceTreeFallsBack", "", "ThinkPad X1\n", "ThinkPad X1"},
    {"Neither", nullptr, nullptr, "unknown"},
    {"BlankLinesAreNone", nullptr, "  \n", "unknown"},
    {"ControlCharactersReplaced", "A\tB\x7f", nullptr, "A?B?"},
};

class IoStartModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(IoStartModel, IsTheBoards) {
    const ModelCase &c = GetParam();
    Scratch scratch;
    // Writes the text with its terminating NUL, as the device tree does; the NUL must not show up
    // in the model. For the empty case the file therefore holds a single zero byte and still has
    // to fall back to DMI. A null gives a path that does not exist.
    const std::string dt = (c.deviceTree != nullptr)
                               ? scratch.file("model", std::string(c.deviceTree, strlen(c.deviceTree) + 1u))
                               : scratch.dir() + "/none1";
    const std::string dmi = (c.dmi != nullptr) ? scratch.file("product_name", c.dmi) : scratch.dir() + "/none2";
    char out[64];
    io_board_model(out, sizeof out, dt.c_str(), dmi.c_str());
    EXPECT_STREQ(out, c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, IoStartModel, ::testing::ValuesIn(modelCases),
                         [](const ::testing::TestParamInfo<ModelCase> &i) { return std::string(i.param.name); });

TEST(IoStartModel, ALongModelIsCut) {
    Scratch scratch;
    const std::string dt = scratch.file("model", std::string(200, 'M'));
    char out[64];
    io_board_model(out, sizeof out, dt.c_str(), "/nonexistent");
    // 64 bytes hold 63 characters and the terminator; a long model is shortened, not refused.
    EXPECT_EQ(std::string(out), std::string(63, 'M'));
}

// 0x1018:4: the configured serial, else one derived stably from the
// machine, the interface and the configuration file.
TEST(IoStartSerial, ConfiguredWins) {
    IO_CONFIG_T config = {};
    // The flag decides, not the number: the other test leaves it false and gets a derived serial.
    config.hasSerial = true;
    config.serial = 0x00001234u;
    EXPECT_EQ(io_serial_number(&config, "abc", "can0", "/etc/canopen-io/can0.conf"), 0x00001234u);
}

// Each comparison changes one input against the first call, the machine's by its last character
// alone. The last check uses parts that join to the same text, "mcan0/a", from "can0" with "/a"
// and from "can" with "0/a"; simply joining them before deriving the number would make the two
// equal.
TEST(IoStartSerial, DerivedStablyAndApart) {
    IO_CONFIG_T config = {};
    const uint32_t a = io_serial_number(&config, "0123456789abcdef", "can0", "/etc/canopen-io/can0.conf");
    EXPECT_EQ(a, io_serial_number(&config, "0123456789abcdef", "can0", "/etc/canopen-io/can0.conf"));
    EXPECT_NE(a, io_serial_number(&config, "0123456789abcdee", "can0", "/etc/canopen-io/can0.conf"));
    EXPECT_NE(a, io_serial_number(&config, "0123456789abcdef", "can1", "/etc/canopen-io/can0.conf"));
    EXPECT_NE(a, io_serial_number(&config, "0123456789abcdef", "can0", "/etc/canopen-io/other.conf"));
    // the parts do not run into each other
    EXPECT_NE(io_serial_number(&config, "m", "can0", "/a"), io_serial_number(&config, "m", "can", "0/a"));
}

}  // namespace
