// SPDX-License-Identifier: Apache-2.0
// The shared options as a second program uses them: its own letters reach
// its handler, -i and -n are taken here, and the program learns where the
// node-ID came from. (The reference device's whole command line: tests/app.)
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "capture.h"
#include "device_options.h"

namespace {

// A program with the letters of the I/O module: -c FILE, -s DIR, -h; an
// unknown option ends its start with exit code 1.
struct Seen {
    int opt;
    std::string arg;
};
std::vector<Seen> seen;

int ioOption(int opt, const char *arg) {
    // A letter without an argument may bring a null pointer, from which a std::string must not be
    // built.
    seen.push_back({opt, (arg != nullptr) ? arg : ""});
    if (opt == 'h') return 0;
    if (opt == '?') return 1;
    // DEVICE_CONTINUE lets the parse go on to the next option; the 0 and 1 above end it and come
    // back as the action.
    return DEVICE_CONTINUE;
}

// In getopt's notation a colon means that the letter before it takes an argument, so c and s do
// and h does not. The default node-ID 255 lies outside the 1 to 127 that -n accepts, so a test can
// tell it from any ID given by option or environment.
const DEVICE_OPTIONS_T kIo = {"c:s:h", ioOption, 255u, stderr};

struct ParseResult {
    int action;
    std::string out;
    std::string err;
};

// Builds an argv as main() would get it and parses it with both output streams captured. The
// records in seen are those of the latest call only.
ParseResult parse(const std::vector<std::string> &args, const DEVICE_OPTIONS_T &program = kIo) {
    std::vector<std::string> store{"canopen-io"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of store, so store must be complete before this loop: a
    // later insert could move the strings and leave argv dangling.
    for (auto &s : store) argv.push_back(&s[0]);
    // The closing null is part of argv but not of argc, which is why the call below passes the
    // size of store.
    argv.push_back(nullptr);
    seen.clear();
    FdCapture out(1);
    FdCapture err(2);
    int action = device_parse_options(static_cast<int>(store.size()), argv.data(), &program);
    return {action, out.finish(), err.finish()};
}

class DeviceOptions : public ::testing::Test {
  protected:
    // A node-ID variable inherited from the caller's shell would take the place of the program's
    // default, so it is cleared before each test as well as after.
    void SetUp() override { ::unsetenv(DEVICE_NODE_ID_ENV); }
    void TearDown() override { ::unsetenv(DEVICE_NODE_ID_ENV); }
};

TEST_F(DeviceOptions, TheProgramsLettersReachItsHandlerInOrder) {
    ParseResult r = parse({"-c", "sim.conf", "-i", "vcan1", "-s", "/tmp/state"});
    EXPECT_EQ(r.action, DEVICE_CONTINUE);
    // Three options were given but two are seen: -i was taken by the shared parser and did not
    // reach the handler.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].opt, 'c');
    EXPECT_EQ(seen[0].arg, "sim.conf");
    EXPECT_EQ(seen[1].opt, 's');
    EXPECT_EQ(seen[1].arg, "/tmp/state");
    EXPECT_STREQ(can_interface_name, "vcan1");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(DeviceOptions, TheHandlersExitCodeEndsTheParseAtOnce) {
    ParseResult r = parse({"-h", "-n", "0"});
    EXPECT_EQ(r.action, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opt, 'h');
    EXPECT_EQ(r.err, "");  // the bad -n after it is never read
}

TEST_F(DeviceOptions, UnknownOptionGoesToTheHandlerAfterGetoptsComplaint) {
    ParseResult r = parse({"-x"});
    EXPECT_EQ(r.action, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opt, '?');
    // Only a part of getopt's message is compared, because its full wording belongs to the C
    // library.
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
}

TEST_F(DeviceOptions, DefaultsAreTheInterfaceCan0AndTheProgramsNodeId) {
    ParseResult r = parse({});
    EXPECT_EQ(r.action, DEVICE_CONTINUE);
    EXPECT_STREQ(can_interface_name, "can0");
    EXPECT_EQ(can_node_id, 255u);
    EXPECT_EQ(device_node_id_source(), DEVICE_NODE_ID_DEFAULT);
}

// The option beats the environment, and the environment beats the default. Each parse decides
// anew: the last one, with neither given, must not keep the 7 or the source of the call before it.
TEST_F(DeviceOptions, SourceOfTheNodeId) {
    parse({"-n", "7"});
    EXPECT_EQ(can_node_id, 7u);
    EXPECT_EQ(device_node_id_source(), DEVICE_NODE_ID_OPTION);
    ::setenv(DEVICE_NODE_ID_ENV, "9", 1);
    parse({});
    EXPECT_EQ(can_node_id, 9u);
    EXPECT_EQ(device_node_id_source(), DEVICE_NODE_ID_ENVIRONMENT);
    // The variable still says 9 here, so this is the case where both are given.
    parse({"-n", "7"});
    EXPECT_EQ(device_node_id_source(), DEVICE_NODE_ID_OPTION);
    ::unsetenv(DEVICE_NODE_ID_ENV);
    parse({});
    EXPECT_EQ(device_node_id_source(), DEVICE_NODE_ID_DEFAULT);
}

TEST_F(DeviceOptions, RefusalsGoToTheProgramsStream) {
    ParseResult r = parse({"-n", "128"});
    EXPECT_EQ(r.action, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid node-ID '128' from -n, use a number from 1 to 127\n");
    r = parse({"-i", "a/b"});
    EXPECT_EQ(r.action, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid interface name, use 1 to 15 characters without '/', ':' or spaces\n");
    ::setenv(DEVICE_NODE_ID_ENV, "", 1);
    r = parse({});
    EXPECT_EQ(r.action, 1);
    EXPECT_EQ(r.err, "invalid node-ID '' from CANOPEN_NODE_ID, use a number from 1 to 127\n");
}

// Pins the limit from both sides: 40 letters of the program's own are accepted and 41 are refused.
// The command line is empty, so the refusal can only come from the letters.
TEST_F(DeviceOptions, LettersThatDoNotFitEndTheStart) {
    const std::string many(41, 'x');
    // The struct keeps just the pointer from c_str(), so the string has to live until the parse is
    // over.
    const DEVICE_OPTIONS_T program = {many.c_str(), ioOption, 1u, stderr};
    EXPECT_EQ(parse({}, program).action, 1);
    const std::string fits(40, 'x');
    const DEVICE_OPTIONS_T fitting = {fits.c_str(), ioOption, 1u, stderr};
    EXPECT_EQ(parse({}, fitting).action, DEVICE_CONTINUE);
}

struct NodeIdText {
    const char *name;
    const char *text;  // nullptr: none
    bool valid;
    unsigned value;  // when valid
};

void PrintTo(const NodeIdText &c, std::ostream *os) { *os << c.name; }

class DeviceNodeIdText : public ::testing::TestWithParam<NodeIdText> {};

TEST_P(DeviceNodeIdText, ParsedOrLeftAlone) {
    const NodeIdText &c = GetParam();
    // No row expects 99, so finding it afterwards proves that a refused text leaves the caller's
    // value untouched.
    UNSIGNED8 nodeId = 99u;
    EXPECT_EQ(parse_node_id(c.text, &nodeId), c.valid);
    EXPECT_EQ(nodeId, c.valid ? c.value : 99u);
}

// Length counts as well as value: "007" passes as 7, while "0001" is refused for its fourth digit
// although it would be 1. The names become parts of the test names, so they must be unique and
// hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Device, DeviceNodeIdText,
                         ::testing::Values(NodeIdText{"Lowest", "1", true, 1}, NodeIdText{"Highest", "127", true, 127},
                                           NodeIdText{"LeadingZeros", "007", true, 7},
                                           NodeIdText{"Zero", "0", false, 0}, NodeIdText{"TooLarge", "128", false, 0},
                                           NodeIdText{"FourDigits", "0001", false, 0},
                                           NodeIdText{"Sign", "+5", false, 0}, NodeIdText{"Empty", "", false, 0},
                                           NodeIdText{"Null", nullptr, false, 0}),
                         [](const ::testing::TestParamInfo<NodeIdText> &p) { return std::string(p.param.name); });

}  // namespace
