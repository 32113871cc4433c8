// SPDX-License-Identifier: Apache-2.0
// The I/O module's configuration file: valid files and what they give, every
// refusal with its exact message, and reading the file from disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "io_config.h"
#include "xorshift.h"

namespace {

// The group counts as text, so that the keys and messages in the tables below follow whatever the
// build sets. Namespace-scope strings are initialized in the order they are defined in this file,
// so these must stay above VALID_CASES and ERROR_CASES, which concatenate them.
const std::string IN_GROUPS = std::to_string(IO_IN_GROUPS);
const std::string OUT_GROUPS = std::to_string(IO_OUT_GROUPS);

// The defaults the format promises, built here from its description.
IO_CONFIG_T defaults() {
    // Zeroing leaves every line unused, the socket path empty, nodeId 0 and hasSerial false;
    // backend and debounceUs are then set on top. A new setting whose default is not zero needs
    // its own assignment here, or every valid case will expect 0 for it.
    IO_CONFIG_T c;
    memset(&c, 0, sizeof c);
    c.backend = IO_BACKEND_GPIO;
    c.debounceUs = 10000u;
    return c;
}

// Fills an expected entry the way the parser should. fileLine counts from 1 and includes blank and
// comment lines, since later "first on line N" messages depend on it. Names longer than the field
// are cut by snprintf, not reported.
void setLine(IO_LINE_CONF_T *e, const char *chip, const char *line, uint32_t flags, unsigned fileLine) {
    e->used = true;
    (void)snprintf(e->chip, sizeof e->chip, "%s", chip);
    (void)snprintf(e->line, sizeof e->line, "%s", line);
    e->flags = flags;
    e->fileLine = fileLine;
}

// g and b are array indexes, and the trace prints them as the key in the file: in[1][7] appears as
// "in 2.7", because groups count from 1 there and bits from 0.
void expectSameLine(const char *what, unsigned g, unsigned b, const IO_LINE_CONF_T &want, const IO_LINE_CONF_T &got) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(g + 1u) + "." + std::to_string(b));
    EXPECT_EQ(want.used, got.used);
    // The contents of an unused entry are left out of the comparison: the parser only has to clear
    // its used flag. If just one side is used, the check above has already reported it.
    if (want.used && got.used) {
        EXPECT_STREQ(want.chip, got.chip);
        EXPECT_STREQ(want.line, got.line);
        EXPECT_EQ(want.flags, got.flags);
        EXPECT_EQ(want.fileLine, got.fileLine);
    }
}

// Compares field by field, since a memcmp would also see padding, bytes behind string terminators
// and the contents of unused entries, which may differ in equal configurations. nodeId and serial
// are compared even when the file gives neither, so the parser has to set both to 0 then.
void expectSame(const IO_CONFIG_T &want, const IO_CONFIG_T &got) {
    EXPECT_EQ(want.nodeId, got.nodeId);
    EXPECT_EQ(want.hasSerial, got.hasSerial);
    EXPECT_EQ(want.serial, got.serial);
    EXPECT_EQ(want.backend, got.backend);
    EXPECT_EQ(want.debounceUs, got.debounceUs);
    EXPECT_STREQ(want.simSocket, got.simSocket);
    for (unsigned g = 0u; g < IO_IN_GROUPS; g++) {
        for (unsigned b = 0u; b < IO_GROUP_BITS; b++) {
            expectSameLine("in", g, b, want.in[g][b], got.in[g][b]);
        }
    }
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        for (unsigned b = 0u; b < IO_GROUP_BITS; b++) {
            expectSameLine("out", g, b, want.out[g][b], got.out[g][b]);
        }
    }
}

// Passes data and length rather than a C string, so a NUL byte inside the text reaches the parser.
// The name "dev.conf" is only the prefix expected in messages; no such file is opened.
bool parse(const std::string &text, IO_CONFIG_T *pConfig, std::string *pErr) {
    char err[256];
    // The filling makes a message that was never written visible: a successful parse must still
    // leave an empty string here, which GivesItsSettings checks.
    memset(err, 'x', sizeof err);
    const bool ok = io_config_parse("dev.conf", text.data(), text.size(), pConfig, err, sizeof err);
    *pErr = err;  // terminated in every case
    return ok;
}

// ---- valid files ----

struct ValidCase {
    // Serves as the test's name too, so it has to be unique within its table and made of
    // characters GoogleTest accepts in a name, such as letters and digits.
    const char *name;
    std::string text;
    std::function<void(IO_CONFIG_T *)> expect;  // changes to the defaults
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name
// instead of a dump of its bytes. It must stay in the same namespace as the type.
void PrintTo(const ValidCase &c, std::ostream *os) { *os << c.name; }

// The parentheses matter: with braces, the count and the character would be taken as a list of two
// characters.
std::string repeat(char c, size_t n) { return std::string(n, c); }

// Each expect function names only what its text changes from defaults(), so a setting that leaks
// from one key into another field fails the comparison. A text that spells out a default, such as
// "debounce-us = 10000", needs no line in its function.
const ValidCase VALID_CASES[] = {
    {"Empty", "", [](IO_CONFIG_T *) {}},
    {"CommentsAndBlankLines", "# a comment\n\n   \t \n# node-id = 5\n", [](IO_CONFIG_T *) {}},
    {"DocumentedExample",
     "node-id = 5                    # optional\n"
     "serial = 0x00001234            # optional; 0x1018:4\n"
     "backend = gpio                 # gpio (default) or sim\n"
     "debounce-us = 10000\n"
     "sim-socket = /run/canopen-io/can0.sock   # sim only\n"
     "in 1.0 = gpiochip0 GPIO17 pull-up active-low\n"
     "in 1.1 = pinctrl-bcm2711 GPIO18\n"
     "out 1.0 = gpiochip0 27         # a line offset instead of a name\n",
     [](IO_CONFIG_T *c) {
         c->nodeId = 5u;
         c->hasSerial = true;
         c->serial = 0x1234u;
         (void)snprintf(c->simSocket, sizeof c->simSocket, "/run/canopen-io/can0.sock");
         setLine(&c->in[0][0], "gpiochip0", "GPIO17", IO_LINE_PULL_UP | IO_LINE_ACTIVE_LOW, 6u);
         setLine(&c->in[0][1], "pinctrl-bcm2711", "GPIO18", 0u, 7u);
         // The offset stays the text "27" in the same field as a line name; the parser does not
         // turn it into a number.
         setLine(&c->out[0][0], "gpiochip0", "27", 0u, 8u);
     }},
    {"BlanksAnywhere", "  node-id\t=\t127  \nserial=4294967295\nin   2.7   =   chip   line   active-low   # c\n",
     [](IO_CONFIG_T *c) {
         c->nodeId = 127u;
         c->hasSerial = true;
         // 4294967295 is 2^32 - 1, the largest serial accepted; SerialDecimalOver32Bits refuses
         // the next number.
         c->serial = 0xFFFFFFFFu;
         // "in 2.7" lands in in[1][7]: the group loses one, the bit stays. The build needs at
         // least two input groups for this case.
         setLine(&c->in[1][7], "chip", "line", IO_LINE_ACTIVE_LOW, 3u);
     }},
    {"NodeIdOne", "node-id = 1\n", [](IO_CONFIG_T *c) { c->nodeId = 1u; }},
    {"SerialUpperCaseHex", "serial = 0XABCDEF01\n",
     [](IO_CONFIG_T *c) {
         c->hasSerial = true;
         c->serial = 0xABCDEF01u;
     }},
    {"SerialZero", "serial = 0\n",
     [](IO_CONFIG_T *c) {
         // hasSerial is what tells a serial given as 0 from a file without one; the value alone is
         // 0 in both.
         c->hasSerial = true;
         c->serial = 0u;
     }},
    {"SimWithoutDebounce", "backend = sim\ndebounce-us = 0\n",
     [](IO_CONFIG_T *c) {
         c->backend = IO_BACKEND_SIM;
         c->debounceUs = 0u;
     }},
    {"LongestDebounce", "debounce-us = 1000000\n", [](IO_CONFIG_T *c) { c->debounceUs = 1000000u; }},
    {"CarriageReturns", "node-id = 9\r\n\r\nin 1.2 = c l pull-down\r\n",
     [](IO_CONFIG_T *c) {
         c->nodeId = 9u;
         setLine(&c->in[0][2], "c", "l", IO_LINE_PULL_DOWN, 3u);
     }},
    {"LastLineWithoutNewline", "backend = sim", [](IO_CONFIG_T *c) { c->backend = IO_BACKEND_SIM; }},
    {"EveryFlag", "in 1.0 = c a pull-down active-low\nin 1.1 = c b bias-disabled\nout 1.7 = c d active-low pull-up\n",
     [](IO_CONFIG_T *c) {
         // A bias and active-low may stand together in either order, and outputs take a bias as
         // well. Two different biases on one line are refused, as the ERROR_CASES show.
         setLine(&c->in[0][0], "c", "a", IO_LINE_PULL_DOWN | IO_LINE_ACTIVE_LOW, 1u);
         setLine(&c->in[0][1], "c", "b", IO_LINE_BIAS_DISABLED, 2u);
         setLine(&c->out[0][7], "c", "d", IO_LINE_ACTIVE_LOW | IO_LINE_PULL_UP, 3u);
     }},
    {"HighestGroups", "in " + IN_GROUPS + ".7 = c a\nout " + OUT_GROUPS + ".7 = c b\n",
     [](IO_CONFIG_T *c) {
         // The highest group a file may name equals the build's count and lands at index count -
         // 1. One group more is refused by InGroupAboveTheBuild and OutGroupAboveTheBuild.
         setLine(&c->in[IO_IN_GROUPS - 1u][7], "c", "a", 0u, 1u);
         setLine(&c->out[IO_OUT_GROUPS - 1u][7], "c", "b", 0u, 2u);
     }},
    {"SameLineNameOnTwoChips", "in 1.0 = gpiochip0 GPIO17\nout 1.0 = gpiochip1 GPIO17\n",
     [](IO_CONFIG_T *c) {
         // A line is identified by chip and name together, so the same name on another chip is no
         // duplicate. LineNamedTwiceInAndOut is the counterpart with both equal.
         setLine(&c->in[0][0], "gpiochip0", "GPIO17", 0u, 1u);
         setLine(&c->out[0][0], "gpiochip1", "GPIO17", 0u, 2u);
     }},
    {"HashEndsTheValue", "sim-socket = /tmp/a#b\n",
     [](IO_CONFIG_T *c) { (void)snprintf(c->simSocket, sizeof c->simSocket, "/tmp/a"); }},
    {"LongestLine", "node-id = 3 #" + repeat('-', 255u - 13u) + "\n", [](IO_CONFIG_T *c) { c->nodeId = 3u; }},
    {"LongestSocketPath", "sim-socket = /" + repeat('s', IO_SOCKET_PATH_MAX - 1u) + "\n",
     [](IO_CONFIG_T *c) {
         // The slash and IO_SOCKET_PATH_MAX - 1 letters make exactly IO_SOCKET_PATH_MAX bytes. The
         // terminator goes to index IO_SOCKET_PATH_MAX, so the field has to hold one byte more
         // than the longest path.
         c->simSocket[0] = '/';
         memset(c->simSocket + 1, 's', IO_SOCKET_PATH_MAX - 1u);
         c->simSocket[IO_SOCKET_PATH_MAX] = '\0';
     }},
    {"LongestNames", "out 2.0 = " + repeat('c', IO_NAME_MAX) + " " + repeat('l', IO_NAME_MAX) + "\n",
     [](IO_CONFIG_T *c) {
         // The temporary strings live until the end of this full expression, and setLine copies
         // them before that. "out 2.0" needs a build with at least two output groups.
         setLine(&c->out[1][0], repeat('c', IO_NAME_MAX).c_str(), repeat('l', IO_NAME_MAX).c_str(), 0u, 1u);
     }},
    // 256 lines of 255 bytes and their newlines: exactly the largest file.
    {"LargestFile",
     [] {
         // Built by a lambda that is called on the spot. The 255 comment lines of 256 bytes give
         // 65280, and the last line adds 256 to reach 65536.
         std::string t;
         for (unsigned i = 0u; i < 255u; i++) {
             t += "#" + repeat('-', 254u) + "\n";
         }
         // "node-id = 7 #" is 13 bytes, with 242 dashes 255, the longest line allowed. Having the
         // only setting on the last line proves that the file is read to its end.
         t += "node-id = 7 #" + repeat('-', 242u) + "\n";
         return t;
     }(),
     [](IO_CONFIG_T *c) { c->nodeId = 7u; }},
};

class ValidFile : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidFile, GivesItsSettings) {
    const ValidCase &tc = GetParam();
    IO_CONFIG_T want = defaults();
    tc.expect(&want);
    IO_CONFIG_T got;
    memset(&got, 0xA5, sizeof got);  // the parser sets every field
    std::string err;
    ASSERT_TRUE(parse(tc.text, &got, &err)) << err;
    EXPECT_EQ(err, "");
    expectSame(want, got);
}

INSTANTIATE_TEST_SUITE_P(IoConfig, ValidFile, ::testing::ValuesIn(VALID_CASES), case_names::ByName{});

// ---- refusals ----

struct ErrorCase {
    const char *name;
    std::string text;
    // The whole message, prefix and line number included. RefusedFile compares it for equality, so
    // any change of the parser's wording has to be made here too.
    std::string message;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

// Shared by several expected messages, here and in the load tests. Like the group texts, these two
// must be defined before the table that concatenates them.
const std::string FLAGS_HINT = " (pull-up, pull-down, bias-disabled or active-low)";
const std::string BIAS_HINT = " together with another bias (pull-up, pull-down, bias-disabled)";

// Some texts depend on exact sizes. NulByte gives its length of 24 (12 for the first line, 10 for
// "serial = 1", the NUL and the newline), as a string built without a length would stop at the
// NUL. FileTooLarge is 65537 bytes, and its first line is too long as well, but the size is
// reported, without a line number. The limits 107 and 64 are written out in the messages, so a
// changed IO_SOCKET_PATH_MAX or IO_NAME_MAX needs new texts here.
const ErrorCase ERROR_CASES[] = {
    {"UnknownKey", "speed = 5\n", "dev.conf:1: unknown key 'speed'"},
    {"KeyIsCaseSensitive", "Node-ID = 5\n", "dev.conf:1: unknown key 'Node-ID'"},
    {"KeyOfTwoWords", "node-id x = 5\n", "dev.conf:1: unknown key 'node-id x'"},
    {"EntryKeyWithExtraWord", "in 1.0 x = c l\n", "dev.conf:1: unknown key 'in 1.0 x'"},
    {"EntryWithoutBit", "in = c l\n", "dev.conf:1: 'in' needs GROUP.BIT"},
    {"NoEqualsSign", "\n# c\nnode-id 5\n", "dev.conf:3: expected KEY = VALUE"},
    {"NoKey", " = 5\n", "dev.conf:1: missing key before '='"},
    {"NoValue", "node-id =   # none\n", "dev.conf:1: node-id: missing value"},
    {"EntryWithoutValue", "out 1.0 =\n", "dev.conf:1: out 1.0: missing value"},
    {"NodeIdZero", "node-id = 0\n", "dev.conf:1: node-id '0' is not a number from 1 to 127"},
    {"NodeId128", "node-id = 128\n", "dev.conf:1: node-id '128' is not a number from 1 to 127"},
    {"NodeIdHex", "node-id = 0x05\n", "dev.conf:1: node-id '0x05' is not a number from 1 to 127"},
    {"NodeIdSigned", "node-id = +5\n", "dev.conf:1: node-id '+5' is not a number from 1 to 127"},
    {"NodeIdTwoWords", "node-id = 5 6\n", "dev.conf:1: node-id '5 6' is not a number from 1 to 127"},
    {"NodeIdHuge", "node-id = 99999999999999999999\n",
     "dev.conf:1: node-id '99999999999999999999' is not a number from 1 to 127"},
    {"NodeIdTwice", "node-id = 5\n\nnode-id = 5\n", "dev.conf:3: node-id given twice (first on line 1)"},
    {"SerialOver32Bits", "serial = 0x100000000\n",
     "dev.conf:1: serial '0x100000000' is not a 32-bit number (decimal or 0x hex)"},
    {"SerialDecimalOver32Bits", "serial = 4294967296\n",
     "dev.conf:1: serial '4294967296' is not a 32-bit number (decimal or 0x hex)"},
    {"SerialBadHexDigit", "serial = 0x12G4\n",
     "dev.conf:1: serial '0x12G4' is not a 32-bit number (decimal or 0x hex)"},
    {"SerialPrefixOnly", "serial = 0x\n", "dev.conf:1: serial '0x' is not a 32-bit number (decimal or 0x hex)"},
    {"SerialNegative", "serial = -1\n", "dev.conf:1: serial '-1' is not a 32-bit number (decimal or 0x hex)"},
    {"SerialTwice", "serial = 1\nserial = 2\n", "dev.conf:2: serial given twice (first on line 1)"},
    {"BackendUnknown", "backend = gpiod\n", "dev.conf:1: backend 'gpiod' is neither gpio nor sim"},
    {"BackendIsCaseSensitive", "backend = SIM\n", "dev.conf:1: backend 'SIM' is neither gpio nor sim"},
    {"BackendTwice", "backend = sim\nbackend = sim\n", "dev.conf:2: backend given twice (first on line 1)"},
    {"DebounceTooLong", "debounce-us = 1000001\n",
     "dev.conf:1: debounce-us '1000001' is not a number from 0 to 1000000"},
    {"DebounceWithUnit", "debounce-us = 10ms\n", "dev.conf:1: debounce-us '10ms' is not a number from 0 to 1000000"},
    {"DebounceTwice", "debounce-us = 1\ndebounce-us = 1\n", "dev.conf:2: debounce-us given twice (first on line 1)"},
    {"SocketPathTooLong", "sim-socket = /" + repeat('s', IO_SOCKET_PATH_MAX) + "\n",
     "dev.conf:1: sim-socket is longer than 107 bytes"},
    {"SocketTwice", "sim-socket = a\nsim-socket = b\n", "dev.conf:2: sim-socket given twice (first on line 1)"},
    {"GroupZero", "in 0.0 = c l\n", "dev.conf:1: in group 0 is outside 1.." + IN_GROUPS},
    {"InGroupAboveTheBuild", "in " + std::to_string(IO_IN_GROUPS + 1u) + ".0 = c l\n",
     "dev.conf:1: in group " + std::to_string(IO_IN_GROUPS + 1u) + " is outside 1.." + IN_GROUPS},
    {"OutGroupAboveTheBuild", "out " + std::to_string(IO_OUT_GROUPS + 1u) + ".0 = c l\n",
     "dev.conf:1: out group " + std::to_string(IO_OUT_GROUPS + 1u) + " is outside 1.." + OUT_GROUPS},
    {"BitEight", "out 1.8 = c l\n", "dev.conf:1: out bit 8 is outside 0..7"},
    {"BitWithoutDot", "in 1 = c l\n", "dev.conf:1: 'in 1' is not 'in GROUP.BIT'"},
    {"BitNotANumber", "in 1.x = c l\n", "dev.conf:1: 'in 1.x' is not 'in GROUP.BIT'"},
    {"BitWithTwoDots", "in 1.0.0 = c l\n", "dev.conf:1: 'in 1.0.0' is not 'in GROUP.BIT'"},
    {"BitWithoutGroup", "out .0 = c l\n", "dev.conf:1: 'out .0' is not 'out GROUP.BIT'"},
    {"EntryWithChipOnly", "in 1.0 = gpiochip0\n", "dev.conf:1: in 1.0: expected CHIP LINE [FLAG...]"},
    {"EntryWithTooManyWords", "in 1.0 = c l a b c d e\n",
     "dev.conf:1: in 1.0: too many words (CHIP LINE and each flag once)"},
    {"BitNamedTwice", "in 1.0 = c a\nin 1.0 = c b\n", "dev.conf:2: in 1.0 named twice (first on line 1)"},
    {"LineNamedTwiceInAndOut", "in 1.0 = gpiochip0 GPIO17\n# x\nout 2.1 = gpiochip0 GPIO17 active-low\n",
     "dev.conf:3: gpiochip0 GPIO17 already serves in 1.0 (line 1)"},
    {"LineNamedTwiceByOutputs", "out 1.3 = c 27\nout 1.4 = c 27\n", "dev.conf:2: c 27 already serves out 1.3 (line 1)"},
    {"UnknownFlag", "in 1.0 = c l pullup\n", "dev.conf:1: unknown flag 'pullup'" + FLAGS_HINT},
    {"FlagTwice", "in 1.0 = c l active-low active-low\n", "dev.conf:1: flag 'active-low' given twice"},
    {"PullUpWithPullDown", "in 1.0 = c l pull-up pull-down\n", "dev.conf:1: flag 'pull-down'" + BIAS_HINT},
    {"PullUpWithBiasDisabled", "in 1.0 = c l pull-up active-low bias-disabled\n",
     "dev.conf:1: flag 'bias-disabled'" + BIAS_HINT},
    {"BiasDisabledWithPullDown", "out 1.0 = c l bias-disabled pull-down\n", "dev.conf:1: flag 'pull-down'" + BIAS_HINT},
    {"ChipNameTooLong", "in 1.0 = " + repeat('c', IO_NAME_MAX + 1u) + " l\n",
     "dev.conf:1: in 1.0: chip name longer than 64 bytes"},
    {"LineNameTooLong", "out 2.2 = c " + repeat('l', IO_NAME_MAX + 1u) + "\n",
     "dev.conf:1: out 2.2: line name longer than 64 bytes"},
    {"LineTooLong", "backend = sim\n#" + repeat('-', 255u) + "\n", "dev.conf:2: line longer than 255 bytes"},
    {"NulByte", std::string("node-id = 5\nserial = 1\0\n", 24), "dev.conf:2: NUL byte in the line"},
    {"ControlCharacter", "backend = \x1b[31msim\n", "dev.conf:1: control character 0x1B in the line"},
    {"DeleteCharacter", "# \x7f\n", "dev.conf:1: control character 0x7F in the line"},
    {"QuotedWordIsCut", "backend = " + repeat('b', 100u) + "\n",
     "dev.conf:1: backend '" + repeat('b', 40u) + "' is neither gpio nor sim"},
    {"FileTooLarge", repeat('#', 65536u) + "\n", "dev.conf: larger than 65536 bytes"},
    {"ErrorAfterCarriageReturns", "node-id = 5\r\n\r\n# c\r\nbackend = x\r\n",
     "dev.conf:4: backend 'x' is neither gpio nor sim"},
};

class RefusedFile : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusedFile, NamesFileLineAndWhat) {
    const ErrorCase &tc = GetParam();
    // Left uninitialized and not looked at after the call: these tests say nothing about the
    // configuration a refused file leaves behind.
    IO_CONFIG_T got;
    std::string err;
    EXPECT_FALSE(parse(tc.text, &got, &err));
    EXPECT_EQ(err, tc.message);
}

INSTANTIATE_TEST_SUITE_P(IoConfig, RefusedFile, ::testing::ValuesIn(ERROR_CASES), case_names::ByName{});

// The message is cut to the buffer and always terminated; no buffer at all
// still gives the answer.
TEST(IoConfigMessage, IsCutToTheBuffer) {
    IO_CONFIG_T got;
    const char text[] = "speed = 5\n";
    // Room for 11 characters and the terminator: "dev.conf:1:" is exactly the first 11 of the full
    // message.
    char err[12];
    memset(err, 'x', sizeof err);
    // The length leaves out the literal's own terminator, which would otherwise count as a NUL
    // byte of the text.
    EXPECT_FALSE(io_config_parse("dev.conf", text, sizeof text - 1u, &got, err, sizeof err));
    EXPECT_STREQ(err, "dev.conf:1:");
    // With a single byte only the terminator fits, so the message is cut to nothing.
    char one[1] = {'x'};
    EXPECT_FALSE(io_config_parse("dev.conf", text, sizeof text - 1u, &got, one, sizeof one));
    EXPECT_EQ(one[0], '\0');
    EXPECT_FALSE(io_config_parse("dev.conf", text, sizeof text - 1u, &got, nullptr, 0u));
    // "node-id = 4" is 11 bytes long. A null buffer of size 0 must not be written on success
    // either, although a success otherwise leaves an empty message.
    EXPECT_TRUE(io_config_parse("dev.conf", "node-id = 4", 11u, &got, nullptr, 0u));
    EXPECT_EQ(got.nodeId, 4u);
}

// Only len bytes count: the text need not end with a terminator.
TEST(IoConfigMessage, ReadsOnlyTheGivenLength) {
    IO_CONFIG_T got;
    char err[128];
    const char text[] = "node-id = 12junk";
    // The first 12 bytes are "node-id = 12". A parser that read on would see "12junk" and refuse
    // it.
    ASSERT_TRUE(io_config_parse("dev.conf", text, 12u, &got, err, sizeof err)) << err;
    EXPECT_EQ(got.nodeId, 12u);
}

// Any text: parsed, or refused with one line that names the file and a
// line of it, within the buffer.
TEST(IoConfigBytes, AnyTextGetsADefinedAnswer) {
    // The fixed seed gives the same texts on every run, so a round number in a failure can be
    // reproduced. Adding or removing a piece changes all the texts that follow from it.
    Xorshift rng{401u};
    // Fragments of the real format, so that many texts get past the first checks and reach the
    // handling of values, entries and flags, which purely random bytes would seldom do.
    const char *const pieces[] = {"in ",         "out ",       "1.0",       "2.7 ",     " = ",      "=",
                                  "\n",          "#",          "node-id",   "serial",   "backend",  "sim",
                                  "0x",          "12",         "gpiochip0", " GPIO17 ", "pull-up ", "active-low",
                                  "debounce-us", "sim-socket", "\r\n",      "\t",       " ",        "9"};
    const size_t pieceCount = sizeof pieces / sizeof pieces[0];
    unsigned parsed = 0u;
    for (unsigned round = 0u; round < 2000u; round++) {
        std::string text;
        // From 0 to 59 pieces. With 0 the text is empty, which is a valid file.
        const unsigned len = static_cast<unsigned>(rng.next() % 60u);
        for (unsigned i = 0u; i < len; i++) {
            // The two numbers past the end of the table stand for a random byte: with 24 pieces, 2
            // picks in 26. Such a byte can be anything, NUL and control characters included.
            const unsigned pick = static_cast<unsigned>(rng.next() % (pieceCount + 2u));
            text += (pick < pieceCount) ? std::string(pieces[pick])
                                        : std::string(1u, static_cast<char>(rng.next() & 0xFFu));
        }
        IO_CONFIG_T got;
        // Smaller than some messages on purpose of the check below: an unknown flag quoted with 40
        // characters and followed by its hint takes more than 96 bytes, so cutting is covered too.
        char err[96];
        memset(err, 'x', sizeof err);
        if (io_config_parse("dev.conf", text.data(), text.size(), &got, err, sizeof err)) {
            parsed++;
            EXPECT_STREQ(err, "");
            continue;
        }
        // strnlen stops at the end of the buffer, so a missing terminator shows as errLen equal to
        // sizeof err. The ASSERT then ends the test before the lines below read err as a C string.
        const size_t errLen = strnlen(err, sizeof err);
        ASSERT_LT(errLen, sizeof err) << "round " << round;
        // Searching backwards from position 0 can only match at the start, so this checks for the
        // prefix.
        EXPECT_EQ(std::string(err).rfind("dev.conf:", 0), 0u) << err;
        EXPECT_EQ(strchr(err, '\n'), nullptr) << err;
    }
    EXPECT_GT(parsed, 0u);  // the mix makes valid files too
}

// ---- from disk ----

class IoConfigLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the six X in place. Each test gets a directory
        // of its own, so tests run at the same time don't meet. If this fails, GoogleTest skips
        // the body but still calls TearDown, with an empty dir and no files.
        char tmpl[] = "/tmp/ioconfXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so everything a test creates has to be in files;
        // otherwise the directory stays behind in /tmp.
        for (const std::string &f : files) {
            (void)unlink(f.c_str());
        }
        (void)rmdir(dir.c_str());
    }
    // Creates a file in the test's directory, lists it for TearDown and returns its full path,
    // which the load tests expect as the prefix of the message.
    std::string write(const char *name, const std::string &text) {
        const std::string path = dir + "/" + name;
        // Binary mode and a counted fwrite put the bytes on disk exactly as given.
        FILE *f = fopen(path.c_str(), "wb");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // compiles only in void functions.
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            EXPECT_EQ(fwrite(text.data(), 1u, text.size(), f), text.size());
            EXPECT_EQ(fclose(f), 0);
        }
        files.push_back(path);
        return path;
    }
    std::string dir;
    std::vector<std::string> files;
    IO_CONFIG_T config{};
    // Large enough for the temporary path and the longest message expected below, as these tests
    // compare the text uncut.
    char err[512] = {};
};

TEST_F(IoConfigLoad, ReadsAValidFile) {
    const std::string path = write("sim.conf", "backend = sim\nin 2.3 = sim x pull-up\n");
    ASSERT_TRUE(io_config_load(path.c_str(), &config, err, sizeof err)) << err;
    EXPECT_EQ(config.backend, IO_BACKEND_SIM);
    // "in 2.3" is group index 1, bit 3.
    EXPECT_TRUE(config.in[1][3].used);
    EXPECT_EQ(config.in[1][3].flags, IO_LINE_PULL_UP);
}

TEST_F(IoConfigLoad, ErrorNamesThePath) {
    const std::string path = write("bad.conf", "backend = sim\nin 1.0 = c l shiny\n");
    EXPECT_FALSE(io_config_load(path.c_str(), &config, err, sizeof err));
    // Unlike the parse tests, the prefix here is the path handed to io_config_load, in full and
    // not just the file name.
    EXPECT_EQ(std::string(err), path + ":2: unknown flag 'shiny'" + FLAGS_HINT);
}

TEST_F(IoConfigLoad, MissingFile) {
    const std::string path = dir + "/none.conf";
    EXPECT_FALSE(io_config_load(path.c_str(), &config, err, sizeof err));
    // The reason is the C library's text for ENOENT. No line number follows the path, since no
    // text was read.
    EXPECT_EQ(std::string(err), path + ": No such file or directory");
}

TEST_F(IoConfigLoad, DirectoryIsNoFile) {
    // On Linux a directory can be opened for reading, so a successful open does not yet show that
    // there is a file to read.
    EXPECT_FALSE(io_config_load(dir.c_str(), &config, err, sizeof err));
    EXPECT_EQ(std::string(err), dir + ": not a regular file");
}

// A FIFO nobody writes to is refused at once, not waited on.
TEST_F(IoConfigLoad, FifoIsRefusedWithoutWaiting) {
    const std::string path = dir + "/fifo";
    // Opening a FIFO for reading normally blocks until a writer opens it. No writer ever comes
    // here, so a loader that waited would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Not made through write(), so it has to be listed by hand for TearDown.
    files.push_back(path);
    EXPECT_FALSE(io_config_load(path.c_str(), &config, err, sizeof err));
    EXPECT_EQ(std::string(err), path + ": not a regular file");
}

TEST_F(IoConfigLoad, FileOverTheLimit) {
    // 65537 bytes up to the newline and 70000 more, 135537 in all: well past the limit, not just
    // one byte over it as in FileTooLarge.
    const std::string path = write("big.conf", repeat('#', 65536u) + "\n" + repeat('#', 70000u));
    EXPECT_FALSE(io_config_load(path.c_str(), &config, err, sizeof err));
    EXPECT_EQ(std::string(err), path + ": larger than 65536 bytes");
}

TEST_F(IoConfigLoad, UnreadableFile) {
    // Permission bits do not stop root from reading, so the load would succeed and the expectation
    // below would fail.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const std::string path = write("secret.conf", "backend = sim\n");
    // With mode 0 even the owner cannot open the file. TearDown can still remove it, since unlink
    // needs write permission on the directory, not on the file.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_FALSE(io_config_load(path.c_str(), &config, err, sizeof err));
    EXPECT_EQ(std::string(err), path + ": Permission denied");
}

}  // namespace
