// SPDX-License-Identifier: Apache-2.0
// Command line rules and the kernel version line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "app.h"
#include "capture.h"

namespace {

// Compared for equality with the whole captured output, so a change in the wording or line breaks
// of the usage text must be made here too. The default node-ID comes from CO_NODE_ID, so a build
// with another default still matches.
const std::string kUsage = "use: slave* [-D device] [-i interface] [-n node-ID]\nDefault CAN device is can0\n"
                           "Node-ID 1..127 from -n or CANOPEN_NODE_ID, default " +
                           std::to_string(CO_NODE_ID) + "\n";
const char kBadInterface[] = "invalid interface name, use 1 to 15 characters without '/', ':' or spaces\n";
const char kBitrateHint[] = "Use the ip tool to set baudrate as user root\n";

// One command line and what it must lead to. The device is checked even when the action ends the
// start, so it shows which options took effect before the parse stopped.
struct OptionCase {
    const char *name;
    std::vector<std::string> args;  // without the program name
    int action;                     // APP_CONTINUE or the exit code
    std::string device;             // can_device_name afterwards
    std::string out;                // exactly what is printed on stdout
    std::string errContains;        // part of getopt's complaint; empty: stderr stays empty
};

// googletest finds this overload by argument type and prints the case's name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

struct ParseResult {
    int action;
    std::string out;
    std::string err;
};

// Runs parse_options on a private, writable argument vector while both output streams are
// captured. getopt's scan position is not reset here, so calling this repeatedly in one process
// relies on parse_options starting its scan afresh.
ParseResult parse(const std::vector<std::string> &args) {
    std::vector<std::string> store{"slave"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // Pointers are taken only once store is complete: adding a string later could move the others
    // and leave argv dangling.
    for (auto &s : store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    FdCapture out(1);
    FdCapture err(2);
    // The count comes from store, not argv, because argc leaves out the closing null: {"-D",
    // "can1"} gives argc 3 with four entries in argv.
    int action = parse_options(static_cast<int>(store.size()), argv.data());
    return {action, out.finish(), err.finish()};
}

// Both names are 60 characters long, more than the 49 kept. The one with a slash keeps its own
// first 49; the plain one gets "/dev/" (5) first, so only 44 of its characters remain.
const std::string k60Slash = "/" + std::string(59, 'n');
const std::string k60Plain = std::string(60, 'p');

class AppOptionRules : public ::testing::TestWithParam<OptionCase> {};

TEST_P(AppOptionRules, ActionDeviceAndOutput) {
    const OptionCase &c = GetParam();
    ParseResult r = parse(c.args);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(std::string(can_device_name), c.device);
    EXPECT_EQ(r.out, c.out);
    // An empty errContains needs its own branch: find("") succeeds on every string, so the search
    // below would accept unexpected output on stderr.
    if (c.errContains.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
    }
}

// The first option that ends the parse decides: "-h -b 500" gives 0 and the usage text, not the 1
// of -b, while "-D can3 -b 125" has already stored /dev/can3 when -b refuses. An unknown option or
// a lacking argument also gives 0 with usage on stdout, plus getopt's complaint on stderr. The
// case names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    App, AppOptionRules,
    ::testing::Values(
        OptionCase{"NoOptions", {}, APP_CONTINUE, "/dev/can0", "", ""},
        OptionCase{"PlainNameGetsDevPrefix", {"-D", "can1"}, APP_CONTINUE, "/dev/can1", "", ""},
        OptionCase{"AttachedArgument", {"-Dcan7"}, APP_CONTINUE, "/dev/can7", "", ""},
        OptionCase{"DotNameUnchanged", {"-D", "./x"}, APP_CONTINUE, "./x", "", ""},
        OptionCase{"SlashNameUnchanged", {"-D", "/dev/can0"}, APP_CONTINUE, "/dev/can0", "", ""},
        OptionCase{"LongSlashNameCutTo49", {"-D", k60Slash}, APP_CONTINUE, k60Slash.substr(0, 49), "", ""},
        OptionCase{"LongPlainNameCutTo49", {"-D", k60Plain}, APP_CONTINUE, "/dev/" + k60Plain.substr(0, 44), "", ""},
        OptionCase{"LastDeviceWins", {"-D", "can1", "-D", "./second"}, APP_CONTINUE, "./second", "", ""},
        OptionCase{"BitrateRefused", {"-b", "500"}, 1, "/dev/can0", kBitrateHint, ""},
        OptionCase{"BitrateAfterDevice", {"-D", "can3", "-b", "125"}, 1, "/dev/can3", kBitrateHint, ""},
        OptionCase{"Help", {"-h"}, 0, "/dev/can0", kUsage, ""},
        OptionCase{"HelpBeforeBitrate", {"-h", "-b", "500"}, 0, "/dev/can0", kUsage, ""},
        OptionCase{"UnknownOption", {"-x"}, 0, "/dev/can0", kUsage, "invalid option"},
        OptionCase{"DeviceWithoutArgument", {"-D"}, 0, "/dev/can0", kUsage, "requires an argument"},
        OptionCase{"BitrateWithoutArgument", {"-b"}, 0, "/dev/can0", kUsage, "requires an argument"}),
    [](const ::testing::TestParamInfo<OptionCase> &p) { return std::string(p.param.name); });

// -i chooses the interface; -D never does. A name the kernel would refuse ends the start.
struct InterfaceCase {
    const char *name;
    std::vector<std::string> args;
    int action;
    std::string interface;  // can_interface_name afterwards (when the parse goes on)
    std::string out;
};

void PrintTo(const InterfaceCase &c, std::ostream *os) { *os << c.name; }

class AppInterfaceRules : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(AppInterfaceRules, ActionInterfaceAndOutput) {
    const InterfaceCase &c = GetParam();
    ParseResult r = parse(c.args);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.out, c.out);
    // A refused name is reported on stdout, so stderr stays empty in each of these cases. Command
    // lines that make getopt complain cannot go into this table.
    EXPECT_EQ(r.err, "");
    if (c.action == APP_CONTINUE) {
        EXPECT_EQ(std::string(can_interface_name), c.interface);
    }
}

// The 15 and 16 character cases sit on either side of the Linux limit, where a name and its
// terminator share 16 bytes. "." and ".." are refused as whole names, though neither contains a
// character the message lists.
INSTANTIATE_TEST_SUITE_P(
    App, AppInterfaceRules,
    ::testing::Values(InterfaceCase{"Default", {}, APP_CONTINUE, "can0", ""},
                      InterfaceCase{"Chosen", {"-i", "can1"}, APP_CONTINUE, "can1", ""},
                      InterfaceCase{"DeviceNameLeavesItAlone", {"-D", "can5"}, APP_CONTINUE, "can0", ""},
                      InterfaceCase{"BothTogether", {"-D", "x", "-i", "vcan3"}, APP_CONTINUE, "vcan3", ""},
                      InterfaceCase{"LastWins", {"-i", "can1", "-i", "can2"}, APP_CONTINUE, "can2", ""},
                      InterfaceCase{
                          "FifteenCharacters", {"-i", std::string(15, 'c')}, APP_CONTINUE, std::string(15, 'c'), ""},
                      InterfaceCase{"SixteenCharacters", {"-i", std::string(16, 'c')}, 1, "", kBadInterface},
                      InterfaceCase{"Empty", {"-i", ""}, 1, "", kBadInterface},
                      InterfaceCase{"Slash", {"-i", "../can0"}, 1, "", kBadInterface},
                      InterfaceCase{"Colon", {"-i", "can0:1"}, 1, "", kBadInterface},
                      InterfaceCase{"Space", {"-i", "can 0"}, 1, "", kBadInterface},
                      InterfaceCase{"Dot", {"-i", "."}, 1, "", kBadInterface},
                      InterfaceCase{"DotDot", {"-i", ".."}, 1, "", kBadInterface}),
    [](const ::testing::TestParamInfo<InterfaceCase> &p) { return std::string(p.param.name); });

// Kept out of the table above because getopt writes to stderr here. A lacking argument gives usage
// and 0, unlike an empty one (-i ""), which is refused with 1.
TEST(AppOptions, InterfaceWithoutArgumentShowsUsage) {
    ParseResult r = parse({"-i"});
    EXPECT_EQ(r.action, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_NE(r.err.find("requires an argument"), std::string::npos) << r.err;
}

TEST(AppOptions, DefaultIsRestoredOnEveryParse) {
    parse({"-D", "can9", "-i", "can8"});
    // These two must hold before the second parse: had the first one changed nothing, finding the
    // defaults afterwards would prove nothing.
    ASSERT_STREQ(can_device_name, "/dev/can9");
    ASSERT_STREQ(can_interface_name, "can8");
    ParseResult r = parse({});
    EXPECT_EQ(r.action, APP_CONTINUE);
    EXPECT_STREQ(can_device_name, "/dev/can0");
    EXPECT_STREQ(can_interface_name, "can0");
}

// -n, or CANOPEN_NODE_ID without -n, sets the node-ID; a bad value ends the
// start with a message naming where it came from.
struct NodeIdCase {
    const char *name;
    std::vector<std::string> args;
    // Null and "" are different cases: unset falls back to the default, while set but empty is
    // refused like any other bad value.
    const char *env;  // CANOPEN_NODE_ID; nullptr: unset
    int action;
    unsigned nodeId;  // can_node_id afterwards (when the parse goes on)
    std::string out;
};

void PrintTo(const NodeIdCase &c, std::ostream *os) { *os << c.name; }

class AppNodeIdRules : public ::testing::TestWithParam<NodeIdCase> {
  protected:
    // The environment belongs to the whole process, so a value left behind would reach the parses
    // of later tests.
    void TearDown() override { ::unsetenv("CANOPEN_NODE_ID"); }
};

TEST_P(AppNodeIdRules, ActionNodeIdAndOutput) {
    const NodeIdCase &c = GetParam();
    // Sets or clears the variable for each case, so a value from the shell that started the tests
    // cannot change the result.
    if (c.env != nullptr) {
        ::setenv("CANOPEN_NODE_ID", c.env, 1);
    } else {
        ::unsetenv("CANOPEN_NODE_ID");
    }
    ParseResult r = parse(c.args);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.action == APP_CONTINUE) {
        EXPECT_EQ(static_cast<unsigned>(can_node_id), c.nodeId);
    }
}

// v is the text as the message shows it, which may be shorter than what was passed: 40 nines are
// reported as 16.
std::string badOption(const std::string &v) {
    return "invalid node-ID '" + v + "' from -n, use a number from 1 to 127\n";
}
std::string badEnv(const std::string &v) {
    return "invalid node-ID '" + v + "' from CANOPEN_NODE_ID, use a number from 1 to 127\n";
}

// Only short, purely decimal text counts. " 5", "-5", "5x" and "0x20" are refused although strtol
// would take a number from them. "007" is 7, yet the ten digits of "0000000005" are too many.
// 4294967301 is 2^32 + 5, which would pass as 5 if it were cut to 32 bits. With -n given, the
// environment is not judged at all, so "abc" there does no harm.
INSTANTIATE_TEST_SUITE_P(
    App, AppNodeIdRules,
    ::testing::Values(
        NodeIdCase{"Default", {}, nullptr, APP_CONTINUE, CO_NODE_ID, ""},
        NodeIdCase{"Option", {"-n", "5"}, nullptr, APP_CONTINUE, 5, ""},
        NodeIdCase{"OptionAttached", {"-n127"}, nullptr, APP_CONTINUE, 127, ""},
        NodeIdCase{"OptionLowest", {"-n", "1"}, nullptr, APP_CONTINUE, 1, ""},
        NodeIdCase{"OptionLeadingZero", {"-n", "007"}, nullptr, APP_CONTINUE, 7, ""},
        NodeIdCase{"LastOptionWins", {"-n", "5", "-n", "6"}, nullptr, APP_CONTINUE, 6, ""},
        NodeIdCase{"Environment", {}, "9", APP_CONTINUE, 9, ""},
        NodeIdCase{"OptionWinsOverEnvironment", {"-n", "5"}, "9", APP_CONTINUE, 5, ""},
        NodeIdCase{"OptionWinsOverBadEnvironment", {"-n", "5"}, "abc", APP_CONTINUE, 5, ""},
        NodeIdCase{"Zero", {"-n", "0"}, nullptr, 1, 0, badOption("0")},
        NodeIdCase{"TooLarge", {"-n", "128"}, nullptr, 1, 0, badOption("128")},
        NodeIdCase{"Text", {"-n", "abc"}, nullptr, 1, 0, badOption("abc")},
        NodeIdCase{"TrailingText", {"-n", "5x"}, nullptr, 1, 0, badOption("5x")},
        NodeIdCase{"Empty", {"-n", ""}, nullptr, 1, 0, badOption("")},
        NodeIdCase{"Negative", {"-n", "-5"}, nullptr, 1, 0, badOption("-5")},
        NodeIdCase{"Hexadecimal", {"-n", "0x20"}, nullptr, 1, 0, badOption("0x20")},
        NodeIdCase{"Blank", {"-n", " 5"}, nullptr, 1, 0, badOption(" 5")},
        NodeIdCase{"ManyDigits", {"-n", "0000000005"}, nullptr, 1, 0, badOption("0000000005")},
        NodeIdCase{"Huge", {"-n", "4294967301"}, nullptr, 1, 0, badOption("4294967301")},
        NodeIdCase{"LongTextIsCut", {"-n", std::string(40, '9')}, nullptr, 1, 0, badOption(std::string(16, '9'))},
        NodeIdCase{"EnvironmentZero", {}, "0", 1, 0, badEnv("0")},
        NodeIdCase{"EnvironmentTooLarge", {}, "200", 1, 0, badEnv("200")},
        NodeIdCase{"EnvironmentText", {}, "abc", 1, 0, badEnv("abc")},
        NodeIdCase{"EnvironmentTrailingText", {}, "5x", 1, 0, badEnv("5x")},
        NodeIdCase{"EnvironmentEmpty", {}, "", 1, 0, badEnv("")}),
    [](const ::testing::TestParamInfo<NodeIdCase> &p) { return std::string(p.param.name); });

TEST(AppOptions, NodeIdWithoutArgumentShowsUsage) {
    ParseResult r = parse({"-n"});
    EXPECT_EQ(r.action, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_NE(r.err.find("requires an argument"), std::string::npos) << r.err;
}

// The variable must be unset, since the second parse has no -n and would take its node-ID from
// there instead of the default.
TEST(AppOptions, NodeIdDefaultIsRestoredOnEveryParse) {
    ::unsetenv("CANOPEN_NODE_ID");
    parse({"-n", "99"});
    ASSERT_EQ(can_node_id, 99u);
    EXPECT_EQ(parse({}).action, APP_CONTINUE);
    EXPECT_EQ(can_node_id, CO_NODE_ID);
}

TEST(AppUsage, PrintsTheThreeLines) {
    FdCapture out(1);
    usage();
    EXPECT_EQ(out.finish(), kUsage);
}

// Returns the path of a new file holding content; the caller removes it. The checks are EXPECT
// because googletest's ASSERT macros can only be used in functions returning void.
std::string writeTemp(const std::string &content) {
    char name[] = "/tmp/app_version_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    FILE *fp = fdopen(fd, "w");
    EXPECT_NE(fp, nullptr) << name;
    if (fp != nullptr) {
        EXPECT_GE(fputs(content.c_str(), fp), 0) << name;
        // fclose also closes the descriptor from mkstemp. It must come before the return: buffered
        // text reaches the file only here, and so does a late write error.
        EXPECT_EQ(fclose(fp), 0) << name;
    }
    return name;
}

TEST(AppVersion, ReadsTheFirstLineOfProcVersion) {
    std::ifstream in("/proc/version");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    get_version();
    // At most 255 characters are kept, the newline among them: a line of 254 still ends in "\n",
    // one of 255 or more loses it.
    EXPECT_EQ(std::string(uname), line.substr(0, 255) + (line.size() < 255 ? "\n" : ""));
    EXPECT_EQ(std::string(uname).rfind("Linux version", 0), 0u);
}

TEST(AppVersion, KeepsOnlyTheFirstLineWithItsNewline) {
    std::string path = writeTemp("Linux version 1.2.3\nsecond line\n");
    read_version(path.c_str());
    EXPECT_EQ(remove(path.c_str()), 0) << path;
    EXPECT_STREQ(uname, "Linux version 1.2.3\n");
}

TEST(AppVersion, LongLineIsCutTo255Characters) {
    std::string path = writeTemp(std::string(300, 'v') + "\n");
    read_version(path.c_str());
    EXPECT_EQ(remove(path.c_str()), 0) << path;
    // The newline was character 301 of the file, so the cut text ends without one.
    EXPECT_EQ(std::string(uname), std::string(255, 'v'));
}

TEST(AppVersion, UnreadableFileGivesTheFixedText) {
    read_version("/nonexistent/dir/version");
    // The text names /proc/version whatever path was passed in.
    EXPECT_STREQ(uname, "can't open /proc/version");
}

}  // namespace
