// SPDX-License-Identifier: Apache-2.0
// The simulated lines through their API, with real clients on the control
// socket: the socket file, the commands and their answers, inputs to
// onChange, outputs to watchers, the software debounce by given times, and
// the clients that misbehave (too many, too long lines, never reading).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "sim_harness.h"
#include "xorshift.h"

using simtest::ask;
using simtest::Client;
using simtest::readLine;

namespace {

// The group counts as text, for commands and messages that reach the last group of any build. They
// stand ahead of COMMAND_CASES because globals of one file are initialised in order and that table
// builds its strings from them.
const std::string IN_GROUPS = std::to_string(IO_IN_GROUPS);
const std::string OUT_GROUPS = std::to_string(IO_OUT_GROUPS);

// Holds what the suites share without deriving from a test class, so that both the plain and the
// parameterized suites can mix it in. setUpSim only chooses a path; a test opens the backend
// itself, with its own configuration lines.
class SimFixture {
  protected:
    void setUpSim() {
        dir = simtest::makeDir();
        path = dir + "/s.sock";
        simtest::changes.clear();
        // The clock goes back to the same start for each test, since a debounce test leaves it
        // advanced.
        simtest::nowNs = 1000000000ull;
    }
    void tearDownSim() {
        // Runs as well after a refused open and after a test that closed the backend itself, so
        // close has to accept a backend that is not open. It comes before the directory is
        // removed, while the socket file is still there to take away.
        io_sim_lines.close();
        simtest::removeDir(dir);
    }
    bool openSim(const std::string &moreLines = "") {
        config = simtest::simConfig(path, moreLines);
        // Emptied first, so that a message found after the call comes from this open and not from
        // an earlier one.
        err[0] = '\0';
        return io_sim_lines.open(&config, simtest::recordChange, err, sizeof err);
    }
    std::string dir;
    std::string path;
    IO_CONFIG_T config{};
    char err[256] = {};
};

class Sim : public ::testing::Test, protected SimFixture {
  protected:
    void SetUp() override { setUpSim(); }
    void TearDown() override { tearDownSim(); }
};

// ---- the socket file ----

// The device user's only, whatever the umask; gone after close.
TEST_F(Sim, SocketIsTheUsersOnlyAndRemovedAtClose) {
    // With a umask of 0 the system takes no permission bits away, so the 0600 expected below must
    // come from the backend. The old umask is put back before the first ASSERT, which could leave
    // the test early and let the change leak into later tests.
    const mode_t old = umask(0);
    const bool opened = openSim();
    (void)umask(old);
    ASSERT_TRUE(opened) << err;
    struct stat st = {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type and keeps the set-id and sticky bits along with the
    // permissions, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777u, 0600u);
    Client c(path);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(ask(c, "get in 1.0"), "0");
    io_sim_lines.close();
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    // ENOENT tells a file that is gone from one that merely cannot be looked at.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(simtest::backendFds(), 0u);
}

// A socket left by a device that died (nobody listens) is replaced.
TEST_F(Sim, StaleSocketIsReplaced) {
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(stale, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    (void)snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr), 0);
    // Listening once and then closing gives the file a dead owner's look: bind made the name, and
    // closing the descriptor does not unlink it.
    ASSERT_EQ(listen(stale, 1), 0);
    ASSERT_EQ(close(stale), 0);  // the file stays
    ASSERT_TRUE(openSim()) << err;
    Client c(path);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(ask(c, "set in 1.1 1"), "ok");
    EXPECT_EQ(ask(c, "get in 1.1"), "1");
}

// A close has to give back everything that open takes, the path included, or the second open on
// the same configuration would fail.
TEST_F(Sim, OpensAgainAfterClose) {
    ASSERT_TRUE(openSim()) << err;
    io_sim_lines.close();
    ASSERT_TRUE(openSim()) << err;
    Client c(path);
    EXPECT_EQ(ask(c, "get out 1.0"), "0");
}

TEST_F(Sim, SecondOpenIsRefused) {
    ASSERT_TRUE(openSim()) << err;
    // A buffer of its own keeps the refusal's message apart from the fixture's err.
    char again[256];
    EXPECT_FALSE(io_sim_lines.open(&config, simtest::recordChange, again, sizeof again));
    EXPECT_EQ(std::string(again), "sim socket " + path + ": the sim backend is open already");
    // The refused call must not have disturbed the first one: its socket file is still there and
    // still answered.
    Client c(path);
    EXPECT_EQ(ask(c, "get out 1.0"), "0");
}

// What lies at the socket's path before open, and the refusal it gives.
struct PathCase {
    const char *name;
    // Prepares the path (and may change it); returns the expected message.
    std::string (*prepare)(std::string *pPath, int *pKeepFd);
    bool fileStays;  // the thing at the path is left as it was
};

// Found by GoogleTest through the argument's type; a failing case is then shown by its name
// instead of its raw bytes.
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

// The file gets some content so that the size comparison in the test would notice a truncation.
std::string regularFile(std::string *pPath, int *) {
    FILE *f = fopen(pPath->c_str(), "w");
    if (f != nullptr) {
        (void)fputs("keep me\n", f);
        (void)fclose(f);
    }
    return "sim socket " + *pPath + ": exists and is not a socket (left as it is)";
}

std::string directory(std::string *pPath, int *) {
    (void)mkdir(pPath->c_str(), 0700);
    return "sim socket " + *pPath + ": exists and is not a socket (left as it is)";
}

std::string liveListener(std::string *pPath, int *pKeepFd) {
    *pKeepFd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding and listening is enough to count as alive, since the kernel completes a connection
    // into the backlog without any accept. The descriptor goes back through pKeepFd because the
    // listener must outlive this function; the fixture closes it.
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    (void)snprintf(addr.sun_path, sizeof addr.sun_path, "%s", pPath->c_str());
    (void)bind(*pKeepFd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr);
    (void)listen(*pKeepFd, 1);
    return "sim socket " + *pPath + ": another program listens on it";
}

// Puts the path below a directory that nobody made, as in /tmp/iosimXXXXXX/s.sock.d/s.sock, so the
// message ends in the system's text for ENOENT.
std::string missingDirectory(std::string *pPath, int *) {
    *pPath += ".d/s.sock";
    return "sim socket " + *pPath + ": No such file or directory";
}

std::string emptyPath(std::string *pPath, int *) {
    // simConfig leaves the sim-socket line out for an empty path, so this case covers a
    // configuration without a socket. The 107 in the message is the 108 bytes of sun_path less the
    // terminating zero.
    pPath->clear();
    return "sim backend: no socket path given, or one longer than 107 bytes";
}

// fileStays is false for the last two cases because nothing exists at their path that could be
// compared before and after.
const PathCase PATH_CASES[] = {
    {"RegularFile", regularFile, true},   {"Directory", directory, true},
    {"LiveListener", liveListener, true}, {"MissingDirectory", missingDirectory, false},
    {"EmptyPath", emptyPath, false},
};

class SimPath : public ::testing::TestWithParam<PathCase>, protected SimFixture {
  protected:
    void SetUp() override { setUpSim(); }
    // The rmdir is for the Directory case: removeDir only unlinks entries, and that does not work
    // on a directory. For the other cases it fails and the result is ignored. It has to come
    // before tearDownSim, which needs the outer directory empty to remove it.
    void TearDown() override {
        if (keepFd >= 0) {
            (void)close(keepFd);
        }
        (void)rmdir(path.c_str());
        tearDownSim();
    }
    int keepFd = -1;
};

TEST_P(SimPath, IsRefusedWithAClearError) {
    const PathCase &tc = GetParam();
    // Has to run before openSim, because it puts the obstacle in place and may change the path
    // that the configuration is built from.
    const std::string message = tc.prepare(&path, &keepFd);
    struct stat before = {};
    // Taken after prepare and before open, so the comparison below spans the refused open alone.
    const bool existed = (lstat(path.c_str(), &before) == 0);
    EXPECT_FALSE(openSim());
    EXPECT_EQ(std::string(err), message);
    EXPECT_EQ(simtest::backendFds(), 0u);
    if (tc.fileStays) {
        ASSERT_TRUE(existed);
        struct stat after = {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The same inode, mode and size together show that the entry was neither replaced nor
        // changed in permissions or length.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

INSTANTIATE_TEST_SUITE_P(IoSim, SimPath, ::testing::ValuesIn(PATH_CASES), case_names::ByName{});

// ---- commands and answers ----

struct Exchange {
    // Without the newline, which ask adds; a carriage return that belongs to a case is written
    // out.
    std::string command;
    std::string answer;
};

struct CommandCase {
    const char *name;
    std::string moreLines;  // of the configuration
    // Sent in order over one connection to one backend, so a level set by an earlier exchange
    // still holds in the later ones.
    std::vector<Exchange> exchanges;
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

// Groups count from 1 in commands, and the error cases use the build's count plus one to stay just
// outside the range. Bytes that do not print come back as '?'. The command with a zero byte is
// built with its length, 3 + 1 + 2 = 6, because a plain C string would stop after \"get\". The
// last exchange of the Errors case shows that the connection survived all the errors and that none
// of the refused sets took effect.
const CommandCase COMMAND_CASES[] = {
    {"InputsStartLow", "", {{"get in 1.0", "0"}, {"get in " + IN_GROUPS + ".7", "0"}}},
    {"SetThenGet",
     "",
     {{"set in 2.7 1", "ok"}, {"get in 2.7", "1"}, {"get in 2.6", "0"}, {"set in 2.7 0", "ok"}, {"get in 2.7", "0"}}},
    {"PullUpReadsHighUntilSet",
     "in 1.3 = sim x pull-up\n",
     {{"get in 1.3", "1"}, {"get in 1.2", "0"}, {"set in 1.3 0", "ok"}, {"get in 1.3", "0"}}},
    {"PullDownReadsLow", "in 1.3 = sim x pull-down\n", {{"get in 1.3", "0"}}},
    // The line's level, not the logical one: active-low shows on the input only in onChange.
    {"ActiveLowInputShowsItsLevel",
     "in 1.4 = sim x active-low\n",
     {{"get in 1.4", "0"}, {"set in 1.4 1", "ok"}, {"get in 1.4", "1"}}},
    {"OutputsStartLow", "", {{"get out 1.0", "0"}, {"get out " + OUT_GROUPS + ".7", "0"}}},
    {"ActiveLowOutputIdlesHigh", "out 2.3 = sim y active-low\n", {{"get out 2.3", "1"}, {"get out 2.2", "0"}}},
    {"BlanksBetweenWords", "", {{"set  in\t1.0    1", "ok"}, {"  get in 1.0  ", "1"}}},
    {"CarriageReturnEndsTheLine", "", {{"set in 1.0 1\r", "ok"}, {"get in 1.0\r", "1"}}},
    {"Watch", "", {{"watch", "ok"}, {"get out 1.0", "0"}}},
    {"Errors",
     "",
     {{"jump", "error: unknown command (set, get or watch): 'jump'"},
      {"GET in 1.0", "error: unknown command (set, get or watch): 'GET'"},
      {"", "error: empty line (set, get or watch)"},
      {"   ", "error: empty line (set, get or watch)"},
      {"set in " + std::to_string(IO_IN_GROUPS + 1u) + ".0 1",
       "error: group " + std::to_string(IO_IN_GROUPS + 1u) + " is outside 1.." + IN_GROUPS},
      {"get out " + std::to_string(IO_OUT_GROUPS + 1u) + ".0",
       "error: group " + std::to_string(IO_OUT_GROUPS + 1u) + " is outside 1.." + OUT_GROUPS},
      {"get in 0.0", "error: group 0 is outside 1.." + IN_GROUPS},
      {"set in 1.8 1", "error: bit 8 is outside 0..7"},
      {"set in 1.0 2", "error: the level is 0 or 1, not '2'"},
      {"set in 1.0 on", "error: the level is 0 or 1, not 'on'"},
      {"set out 1.0 1", "error: an output is driven by the device; only inputs can be set"},
      {"set in 1.0", "error: usage: set in GROUP.BIT 0|1"},
      {"set in 1.0 1 1", "error: usage: set in GROUP.BIT 0|1"},
      {"get in", "error: usage: get in|out GROUP.BIT"},
      {"get up 1.0", "error: usage: get in|out GROUP.BIT"},
      {"get in x", "error: not GROUP.BIT: 'x'"},
      {"get in 1.", "error: not GROUP.BIT: '1.'"},
      {"get in 1000.0", "error: not GROUP.BIT: '1000.0'"},
      {"watch now", "error: usage: watch"},
      {"\x01\x7f"
       "x",
       "error: unknown command (set, get or watch): '??x'"},
      {std::string("get\0in", 6), "error: unknown command (set, get or watch): 'get?in'"},
      {"get in 1.0", "0"}}},
};

class SimCommand : public ::testing::TestWithParam<CommandCase>, protected SimFixture {
  protected:
    void SetUp() override { setUpSim(); }
    void TearDown() override { tearDownSim(); }
};

TEST_P(SimCommand, IsAnsweredByOneLine) {
    const CommandCase &tc = GetParam();
    ASSERT_TRUE(openSim(tc.moreLines)) << err;
    Client c(path);
    ASSERT_TRUE(c.connected());
    for (const Exchange &e : tc.exchanges) {
        // An EXPECT, so one wrong answer does not hide those after it. Since ask takes exactly one
        // line, a command that gave two would shift every later answer and show up as well.
        EXPECT_EQ(ask(c, e.command), e.answer) << "command: " << e.command;
    }
}

INSTANTIATE_TEST_SUITE_P(IoSim, SimCommand, ::testing::ValuesIn(COMMAND_CASES), case_names::ByName{});

// Many commands in one write are answered in order, each by one line.
TEST_F(Sim, CommandsInOneWriteAreAnsweredInOrder) {
    ASSERT_TRUE(openSim()) << err;
    Client c(path);
    std::string batch;
    std::vector<std::string> want;
    // The bit runs through 0 to 7 and the level flips every eight rounds: i = 13 sets bit 5 to 1,
    // i = 21 sets it back to 0. Each get must see the set just before it, and the bad line shows
    // that an error does not stop the rest. The 40 rounds expect 120 answers.
    for (unsigned i = 0u; i < 40u; i++) {
        const std::string bit = std::to_string(i % 8u);
        batch += "set in 1." + bit + " " + std::to_string((i / 8u) % 2u) + "\nget in 1." + bit + "\nbad\n";
        want.push_back("ok");
        want.push_back(std::to_string((i / 8u) % 2u));
        want.push_back("error: unknown command (set, get or watch): 'bad'");
    }
    // All of it is sent before anything services the backend, so the commands are already waiting
    // together when it first reads.
    ASSERT_TRUE(c.sendText(batch));
    for (const std::string &w : want) {
        ASSERT_EQ(readLine(c), w);
    }
}

// A line of 255 bytes is a command; a longer one is answered once and
// dropped, and the connection goes on.
TEST_F(Sim, OverlongLineIsAnsweredOnceAndDropped) {
    ASSERT_TRUE(openSim()) << err;
    Client c(path);
    // The command takes 10 bytes, so 245 blanks make a line of exactly 255 and 246 blanks one byte
    // too many.
    EXPECT_EQ(ask(c, "get in 1.0" + std::string(245u, ' ')), "0");
    EXPECT_EQ(ask(c, "get in 1.0" + std::string(246u, ' ')), "error: line longer than 255 bytes");
    EXPECT_EQ(ask(c, "set in 1.0 1" + std::string(20000u, ' ')), "error: line longer than 255 bytes");
    // The 0 also shows that the overlong set was not carried out from its first bytes, although
    // they form a complete command.
    EXPECT_EQ(ask(c, "get in 1.0"), "0");
}

// Any bytes at all: each line is answered by exactly one line, and the
// connection stays usable.
TEST_F(Sim, AnyBytesGetOneAnswerALine) {
    ASSERT_TRUE(openSim()) << err;
    Client c(path);
    // A fixed seed gives the same bytes in each run, so a failing round can be repeated.
    Xorshift rng{401u};
    const char *const pieces[] = {"set ", "get ", "in ", "out ", "1.0 ", "2.7", " 1", " 0", "watch", "\t", "\r", "\n"};
    for (unsigned round = 0u; round < 30u; round++) {
        std::string soup;
        const unsigned len = static_cast<unsigned>(rng.next() % 1500u);
        for (unsigned i = 0u; i < len; i++) {
            // Picks 0 to 11 take a piece and 12 to 23 a random byte. The pieces make whole
            // commands likely enough that more than the unknown-command answer is exercised.
            const unsigned pick = static_cast<unsigned>(rng.next() % 24u);
            if (pick < 12u) {
                soup += pieces[pick];
            } else {
                soup += static_cast<char>(rng.next() & 0xFFu);
            }
        }
        // Ends the last line, so the number of newlines equals the number of answers due, and the
        // checks after the round start on a line of their own.
        soup += '\n';
        size_t lines = 0u;
        // Counted from the finished text, because a newline can come from the pieces as well as
        // from a random byte.
        for (const char ch : soup) {
            lines += (ch == '\n') ? 1u : 0u;
        }
        ASSERT_TRUE(c.sendText(soup));
        for (size_t i = 0u; i < lines; i++) {
            const std::string answer = readLine(c);
            const bool known = (answer == "ok") || (answer == "0") || (answer == "1") ||
                               (answer.rfind("error: ", 0) == 0) || (answer.rfind("out ", 0) == 0);
            ASSERT_TRUE(known) << "round " << round << " line " << i << ": " << answer;
            if (answer.rfind("out ", 0) == 0) {
                // At i = 0 the unsigned index wraps round, and the loop's increment brings it back
                // to 0, so the same answer is waited for again.
                i--;  // a watch line, not an answer
            }
        }
        // Proves after each round that no unread answer is left over and that no half-read command
        // sticks to the next one.
        ASSERT_EQ(ask(c, "set in 1.0 1"), "ok") << "round " << round;
        ASSERT_EQ(ask(c, "get in 1.0"), "1") << "round " << round;
    }
}

// A client that closes its side after its commands still gets the answers,
// the last line counting without its newline; then the connection goes.
TEST_F(Sim, HalfClosedClientGetsItsAnswers) {
    ASSERT_TRUE(openSim()) << err;
    Client c(path);
    // The second command has no newline, so only the end of the stream can complete it.
    ASSERT_TRUE(c.sendText("set in 1.5 1\nget in 1.5"));
    // Closes the sending direction alone; the client can still receive the answers.
    c.shutdownWrite();
    EXPECT_EQ(readLine(c), "ok");
    EXPECT_EQ(readLine(c), "1");
    EXPECT_EQ(readLine(c), "<eof>");
    // One descriptor is what remains with no client connected: the listening socket.
    ASSERT_TRUE(simtest::pump([] { return simtest::backendFds() == 1u; }));
}

TEST_F(Sim, VanishedClientIsForgotten) {
    ASSERT_TRUE(openSim()) << err;
    {
        Client c(path);
        EXPECT_EQ(ask(c, "watch"), "ok");
        // The listening socket and this one client.
        EXPECT_EQ(simtest::backendFds(), 2u);
    }
    // The client's destructor has closed its end, but the backend finds out only when it is
    // serviced, hence the pump.
    ASSERT_TRUE(simtest::pump([] { return simtest::backendFds() == 1u; }));
    // Changes outputs right after a watching client went away; the write must succeed without it.
    EXPECT_TRUE(io_sim_lines.writeOutputs(0u, 0xFFu, 0xFFu));
    Client d(path);
    EXPECT_EQ(ask(d, "get out 1.7"), "1");
}

// ---- inputs to onChange ----

struct InputCase {
    const char *name;
    std::string moreLines;
    // Waiting for each answer fixes the order in which the edges arrive and so the order of the
    // expected calls.
    std::vector<std::string> sets;       // each sent and answered before the next
    uint8_t startLevels[2];              // readInputs of groups 0 and 1 after open
    std::vector<simtest::Change> calls;  // atNs not compared
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

// Commands name groups from 1 and the calls from 0, so \"set in 2.5 1\" is group 1 with 0x20, and
// setting 2.0 after it gives 0x21, the whole group and not just the changed bit. A pull-up with
// active-low idles at physical 1, which is logical 0, so setting it to 0 reports 0x02. In
// PullUpStartsHigh the first set repeats the idle level and therefore yields no call.
const InputCase INPUT_CASES[] = {
    {"RiseAndFall", "", {"set in 1.0 1", "set in 1.0 0"}, {0x00u, 0x00u}, {{0u, 0u, 0x01u}, {0u, 0u, 0x00u}}},
    {"SameLevelAgainIsNoChange",
     "",
     {"set in 1.2 1", "set in 1.2 1", "set in 1.2 1"},
     {0x00u, 0x00u},
     {{0u, 0u, 0x04u}}},
    {"LevelsOfTheWholeGroup",
     "",
     {"set in 2.5 1", "set in 2.0 1", "set in 1.7 1"},
     {0x00u, 0x00u},
     {{0u, 1u, 0x20u}, {0u, 1u, 0x21u}, {0u, 0u, 0x80u}}},
    {"ActiveLowInverts",
     "in 1.0 = sim a active-low\n",
     {"set in 1.0 1", "set in 1.0 0"},
     {0x01u, 0x00u},
     {{0u, 0u, 0x00u}, {0u, 0u, 0x01u}}},
    {"PullUpActiveLowStartsLogicalLow",
     "in 2.1 = sim a pull-up active-low\n",
     {"set in 2.1 0"},
     {0x00u, 0x00u},
     {{0u, 1u, 0x02u}}},
    {"PullUpStartsHigh",
     "in 1.6 = sim a pull-up\n",
     {"set in 1.6 1", "set in 1.6 0"},
     {0x40u, 0x00u},
     {{0u, 0u, 0x00u}}},
};

class SimInput : public ::testing::TestWithParam<InputCase>, protected SimFixture {
  protected:
    void SetUp() override { setUpSim(); }
    void TearDown() override { tearDownSim(); }
};

void expectCalls(const std::vector<simtest::Change> &want, bool compareTimes) {
    // The ASSERT leaves this helper when the counts differ, which keeps the indexing below within
    // both vectors; the calling test goes on.
    ASSERT_EQ(simtest::changes.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(simtest::changes[i].group, want[i].group);
        EXPECT_EQ(simtest::changes[i].levels, want[i].levels);
        if (compareTimes) {
            EXPECT_EQ(simtest::changes[i].atNs, want[i].atNs);
        }
    }
}

TEST_P(SimInput, ChangesReachOnChangeAtOnce) {
    const InputCase &tc = GetParam();
    ASSERT_TRUE(openSim(tc.moreLines)) << err;
    EXPECT_EQ(io_sim_lines.readInputs(0u), tc.startLevels[0]);
    EXPECT_EQ(io_sim_lines.readInputs(1u), tc.startLevels[1]);
    EXPECT_TRUE(simtest::changes.empty());  // open calls nothing
    Client c(path);
    for (const std::string &s : tc.sets) {
        ASSERT_EQ(ask(c, s), "ok");
    }
    // The times are left out because this table gives 0 for each of them.
    expectCalls(tc.calls, false);
    // readInputs stands where the last call of each group left it.
    for (unsigned g = 0u; g < 2u; g++) {
        uint8_t want = tc.startLevels[g];
        for (const simtest::Change &ch : tc.calls) {
            // Keeps the latest level reported for group g; a group without calls stays at its
            // start level.
            want = (ch.group == g) ? ch.levels : want;
        }
        EXPECT_EQ(io_sim_lines.readInputs(g), want) << "group " << g;
    }
    // No debounce mask was set, so no level may be left waiting.
    EXPECT_EQ(io_sim_lines.nextDueMs(simtest::nowNs), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(IoSim, SimInput, ::testing::ValuesIn(INPUT_CASES), case_names::ByName{});

// Two edges in one write are two calls, in their order.
TEST_F(Sim, PulseInOneWriteIsTwoCalls) {
    ASSERT_TRUE(openSim()) << err;
    Client c(path);
    ASSERT_TRUE(c.sendText("set in 1.3 1\nset in 1.3 0\n"));
    EXPECT_EQ(readLine(c), "ok");
    EXPECT_EQ(readLine(c), "ok");
    // The second edge must not cancel the first: 0x08 is reported although the line is low again
    // by the end of the batch.
    expectCalls({{0u, 0u, 0x08u}, {0u, 0u, 0x00u}}, false);
}

TEST_F(Sim, GroupsOutsideTheBuildAreRefused) {
    ASSERT_TRUE(openSim()) << err;
    // Indices here count from 0, so the group count itself is the first one outside.
    EXPECT_EQ(io_sim_lines.readInputs(IO_IN_GROUPS), 0u);
    EXPECT_FALSE(io_sim_lines.setDebounce(IO_IN_GROUPS, 0xFFu));
    EXPECT_FALSE(io_sim_lines.writeOutputs(IO_OUT_GROUPS, 0xFFu, 0xFFu));
}

// ---- outputs ----

TEST_F(Sim, OutputsFollowMaskAndActiveLow) {
    ASSERT_TRUE(openSim("out 2.3 = sim q active-low\n")) << err;
    Client c(path);
    EXPECT_TRUE(io_sim_lines.writeOutputs(0u, 0x01u, 0xFFu));  // only bit 0 of the mask
    EXPECT_EQ(ask(c, "get out 1.0"), "1");
    EXPECT_EQ(ask(c, "get out 1.1"), "0");
    EXPECT_TRUE(io_sim_lines.writeOutputs(1u, 0x0Cu, 0x0Cu));
    EXPECT_EQ(ask(c, "get out 2.2"), "1");
    EXPECT_EQ(ask(c, "get out 2.3"), "0");  // logical 1 on an active-low line
    EXPECT_TRUE(io_sim_lines.writeOutputs(1u, 0x08u, 0x00u));
    EXPECT_EQ(ask(c, "get out 2.3"), "1");
    EXPECT_EQ(ask(c, "get out 2.2"), "1");  // outside the mask: kept
    EXPECT_EQ(ask(c, "get out 1.0"), "1");
}

// Each output line that changes is one line on every watching connection,
// its level as the line shows it; nothing for a write that changes nothing,
// nothing on a connection that does not watch.
TEST_F(Sim, WatchStreamsEachChangedLine) {
    ASSERT_TRUE(openSim("out 2.5 = sim q active-low\n")) << err;
    Client watcher(path);
    Client other(path);
    Client second(path);
    ASSERT_EQ(ask(watcher, "watch"), "ok");
    ASSERT_EQ(ask(second, "watch"), "ok");
    // Idles at 1 for being active-low, which is why driving it to logical 1 below streams a 0.
    EXPECT_EQ(ask(other, "get out 2.5"), "1");
    // 0x28 is bits 3 and 5, and the lines are expected in rising bit order on both watching
    // connections.
    EXPECT_TRUE(io_sim_lines.writeOutputs(1u, 0x28u, 0x28u));
    EXPECT_EQ(readLine(watcher), "out 2.3 1");
    EXPECT_EQ(readLine(watcher), "out 2.5 0");
    EXPECT_EQ(readLine(second), "out 2.3 1");
    EXPECT_EQ(readLine(second), "out 2.5 0");
    EXPECT_TRUE(io_sim_lines.writeOutputs(1u, 0x28u, 0x28u));  // no change
    EXPECT_TRUE(io_sim_lines.writeOutputs(0u, 0x00u, 0xFFu));  // empty mask
    EXPECT_EQ(ask(watcher, "get out 2.3"), "1");               // the next line is the answer
    // The mask covers bits 0 and 7, but bit 0 is 0 already, so only bit 7 gives a line.
    EXPECT_TRUE(io_sim_lines.writeOutputs(0u, 0x81u, 0x80u));
    EXPECT_EQ(readLine(watcher), "out 1.7 1");
    EXPECT_EQ(ask(other, "get out 1.7"), "1");  // the answer, no stream line before it
    EXPECT_EQ(readLine(second), "out 1.7 1");
}

// A watcher that never reads fills its buffer and is disconnected; the
// device goes on, for the others too.
TEST_F(Sim, StalledWatcherIsDisconnected) {
    ASSERT_TRUE(openSim()) << err;
    // The small receive buffer makes the connection fill up after fewer writes.
    Client stalled(path, 4096);
    Client other(path);
    ASSERT_EQ(ask(stalled, "watch"), "ok");
    // Comes after the answer to watch has been read; from here on the pump leaves this client's
    // data in the socket.
    stalled.setReading(false);
    EXPECT_EQ(ask(other, "get out 1.0"), "0");
    // The listening socket and two clients; the loop below watches for this count to fall.
    ASSERT_EQ(simtest::backendFds(), 3u);
    unsigned writes = 0u;
    // Nothing services the backend inside the loop, so the client has to be dropped without a call
    // to service. The upper bound ends the test should that never happen.
    for (; (writes < 1000000u) && (simtest::backendFds() == 3u); writes++) {
        // The first write drives 0 on a line that is 0 already and streams nothing; each write
        // after it flips the level and adds one line.
        EXPECT_TRUE(io_sim_lines.writeOutputs(0u, 0x01u, static_cast<uint8_t>(writes & 1u)));
    }
    EXPECT_EQ(simtest::backendFds(), 2u) << "after " << writes << " writes";
    // The last write drove (writes - 1) & 1.
    EXPECT_EQ(ask(other, "get out 1.0"), (writes % 2u == 0u) ? "1" : "0");
    // The stalled client reads what had gone out, then the end.
    stalled.setReading(true);
    ASSERT_TRUE(simtest::pump([&stalled] { return stalled.eof; }));
    // rfind with position 0 matches only at the very start. The \"ok\" was taken out by ask, so
    // the stream's first line comes first.
    EXPECT_EQ(stalled.received.rfind("out 1.0 ", 0), 0u);
}

// A client that sends commands and never reads their answers goes the same way.
TEST_F(Sim, ClientNotReadingItsAnswersIsDisconnected) {
    ASSERT_TRUE(openSim()) << err;
    Client greedy(path, 4096);
    greedy.setReading(false);
    std::string batch;
    // Each command is 11 bytes, so one batch of 2200 bytes asks for 200 answers.
    for (unsigned i = 0u; i < 200u; i++) {
        batch += "get in 1.0\n";
    }
    // Waits until the connection has been taken, because the count of 1 awaited next is also the
    // count before that.
    ASSERT_TRUE(simtest::pump([] { return simtest::backendFds() == 2u; }));
    // The condition does the sending itself, so each round of the pump offers more commands and
    // then lets the backend answer them. MSG_DONTWAIT is essential: a blocking send would stop the
    // one thread that also runs the backend. A batch cut short by a full buffer does no harm,
    // since any line gets some answer.
    ASSERT_TRUE(simtest::pump(
        [&] {
            (void)send(greedy.fd, batch.data(), batch.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            return simtest::backendFds() == 1u;
        },
        20000));
    Client other(path);
    EXPECT_EQ(ask(other, "get in 1.0"), "0");
}

// ---- connections ----

TEST_F(Sim, NinthConnectionIsRefused) {
    ASSERT_TRUE(openSim()) << err;
    // Held by pointer because a Client cannot be copied and the pump knows it by its address,
    // which must not change when the vector grows.
    std::vector<std::unique_ptr<Client>> served;
    for (unsigned i = 0u; i < 8u; i++) {
        served.push_back(std::make_unique<Client>(path));
        // The answer proves that this connection has been taken before the next one is made, so
        // the ninth really comes last.
        ASSERT_EQ(ask(*served.back(), "get in 1.0"), "0") << "connection " << i;
    }
    Client ninth(path);
    ASSERT_TRUE(ninth.connected());  // the kernel takes it; the device answers and closes
    EXPECT_EQ(readLine(ninth), "error: too many connections");
    EXPECT_EQ(readLine(ninth), "<eof>");
    // Refusing the ninth must leave the eight served connections working.
    for (const auto &c : served) {
        EXPECT_EQ(ask(*c, "get in 1.1"), "0");
    }
    served.erase(served.begin());
    // The listening socket and the seven clients left. The new client may connect only once the
    // backend has noticed the free place, or it would be refused too.
    ASSERT_TRUE(simtest::pump([] { return simtest::backendFds() == 8u; }));
    Client again(path);
    EXPECT_EQ(ask(again, "get in 1.0"), "0");
}

// ---- debounce ----

struct Step {
    // Steps are listed in rising time; two may share a time, as a check just before an edge does.
    unsigned long long atUs;  // from the start
    const char *command;      // nullptr: only service at that time
    // Remaining time is expected rounded up to whole milliseconds, so a caller that sleeps this
    // long does not wake early: 7500 us left gives 8, and 1 us left gives 1.
    uint32_t nextDueMs;       // nextDueMs after the step
};

struct DebounceCase {
    const char *name;
    std::string moreLines;
    uint8_t masks[2];  // setDebounce of groups 0 and 1
    std::vector<Step> steps;
    std::vector<simtest::Change> calls;  // atNs from the start, in ns
};

void PrintTo(const DebounceCase &c, std::ostream *os) { *os << c.name; }

// The answer of nextDueMs when no level is waiting.
constexpr uint32_t NONE = 0xFFFFFFFFu;

const DebounceCase DEBOUNCE_CASES[] = {
    {"PulseShorterThanThePeriodNeverShows",
     "debounce-us = 10000\n",
     {0x01u, 0x00u},
     {{0u, "set in 1.0 1", 10u},
      {2500u, nullptr, 8u},
      {9999u, nullptr, 1u},
      {9999u, "set in 1.0 0", NONE},
      {30000u, nullptr, NONE}},
     {}},
    {"LevelHeldForThePeriodPasses",
     "debounce-us = 10000\n",
     {0x01u, 0x00u},
     {{0u, "set in 1.0 1", 10u}, {9999u, nullptr, 1u}, {10000u, nullptr, NONE}},
     {{10000000u, 0u, 0x01u}}},
    {"BounceRestartsThePeriod",
     "debounce-us = 10000\n",
     {0x01u, 0x00u},
     {{0u, "set in 1.0 1", 10u},
      {3000u, "set in 1.0 0", NONE},
      {4000u, "set in 1.0 1", 10u},
      {13999u, nullptr, 1u},
      {14000u, nullptr, NONE}},
     {{14000000u, 0u, 0x01u}}},
    {"LongPulseIsTwoCalls",
     "debounce-us = 10000\n",
     {0x01u, 0x00u},
     {{0u, "set in 1.0 1", 10u}, {10000u, nullptr, NONE}, {12000u, "set in 1.0 0", 10u}, {22000u, nullptr, NONE}},
     {{10000000u, 0u, 0x01u}, {22000000u, 0u, 0x00u}}},
    {"UnfilteredBitPassesAtOnce",
     "debounce-us = 10000\n",
     {0x01u, 0x00u},
     {{0u, "set in 1.0 1", 10u}, {5000u, "set in 1.1 1", 5u}, {10000u, nullptr, NONE}},
     {{5000000u, 0u, 0x02u}, {10000000u, 0u, 0x03u}}},
    {"ActiveLowFilteredLine",
     "debounce-us = 10000\nin 1.2 = sim a active-low\n",
     {0x04u, 0x00u},
     {{0u, "set in 1.2 1", 10u}, {10000u, nullptr, NONE}},
     {{10000000u, 0u, 0x00u}}},
    // Serviced late: the levels pass in the order they matured, one call each.
    {"LateServicePassesInOrder",
     "debounce-us = 10000\n",
     {0xFFu, 0xFFu},
     {{0u, "set in 2.4 1", 10u},
      {1000u, "set in 1.6 1", 9u},
      {2000u, "set in 2.4 0", 9u},
      {3000u, "set in 2.4 1", 8u},
      {50000u, nullptr, NONE}},
     {{50000000u, 0u, 0x40u}, {50000000u, 1u, 0x10u}}},
    {"ZeroPeriodPassesAtOnce",
     "debounce-us = 0\n",
     {0xFFu, 0x00u},
     {{0u, "set in 1.0 1", NONE}, {1u, "set in 1.0 0", NONE}},
     {{0u, 0u, 0x01u}, {1000u, 0u, 0x00u}}},
    {"LongPeriod",
     "debounce-us = 1000000\n",
     {0x00u, 0x80u},
     {{0u, "set in 2.7 1", 1000u}, {999999u, nullptr, 1u}, {1000000u, nullptr, NONE}},
     {{1000000000u, 1u, 0x80u}}},
};

class SimDebounce : public ::testing::TestWithParam<DebounceCase>, protected SimFixture {
  protected:
    void SetUp() override { setUpSim(); }
    void TearDown() override { tearDownSim(); }
};

TEST_P(SimDebounce, LevelPassesAfterItsPeriod) {
    const DebounceCase &tc = GetParam();
    ASSERT_TRUE(openSim(tc.moreLines)) << err;
    // Set before any edge, since the mask decides whether an edge passes at once or waits.
    ASSERT_TRUE(io_sim_lines.setDebounce(0u, tc.masks[0]));
    ASSERT_TRUE(io_sim_lines.setDebounce(1u, tc.masks[1]));
    const unsigned long long start = simtest::nowNs;
    Client c(path);
    // Gets the connection accepted at the start time, so the first step measures the command
    // alone.
    ASSERT_EQ(ask(c, "get in 1.0"), "0");
    for (const Step &s : tc.steps) {
        // Set before the command goes out, because the pump inside ask hands this time to the
        // backend. However long the real exchange takes, the period sees only the step's time:
        // 2500 us is start + 2500000 ns.
        simtest::nowNs = start + (s.atUs * 1000u);
        if (s.command != nullptr) {
            ASSERT_EQ(ask(c, s.command), "ok");
        } else {
            // Without descriptors only time passes, so whatever is reported here comes from a
            // period that ran out.
            io_sim_lines.service(nullptr, 0u, simtest::nowNs);
        }
        EXPECT_EQ(io_sim_lines.nextDueMs(simtest::nowNs), s.nextDueMs) << "after the step at " << s.atUs << " us";
    }
    std::vector<simtest::Change> want = tc.calls;
    for (simtest::Change &ch : want) {
        // The table counts from the start of the test: 10000000 becomes 1010000000 with the
        // clock's start of one second.
        ch.atNs += start;
    }
    expectCalls(want, true);
}

INSTANTIATE_TEST_SUITE_P(IoSim, SimDebounce, ::testing::ValuesIn(DEBOUNCE_CASES), case_names::ByName{});

// A level still inside its period when the filter goes off passes at the
// next service, which nextDueMs asks for at once.
TEST_F(Sim, FilterOffReleasesAPendingLevel) {
    ASSERT_TRUE(openSim("debounce-us = 10000\n")) << err;
    ASSERT_TRUE(io_sim_lines.setDebounce(0u, 0x03u));
    Client c(path);
    ASSERT_EQ(ask(c, "set in 1.0 1"), "ok");
    ASSERT_EQ(ask(c, "set in 1.1 1"), "ok");
    EXPECT_TRUE(simtest::changes.empty());
    // Bit 0 leaves the filter while its level is still waiting; bit 1 stays in.
    ASSERT_TRUE(io_sim_lines.setDebounce(0u, 0x02u));
    // setDebounce itself reports nothing; a due time of 0 asks the caller to service without
    // delay.
    EXPECT_EQ(io_sim_lines.nextDueMs(simtest::nowNs), 0u);
    io_sim_lines.service(nullptr, 0u, simtest::nowNs);
    // Bit 1 is high on its line too but still waiting, so the call shows 0x01 and not 0x03.
    expectCalls({{0u, 0u, 0x01u}}, false);
    EXPECT_EQ(io_sim_lines.readInputs(0u), 0x01u);
    EXPECT_EQ(io_sim_lines.nextDueMs(simtest::nowNs), 10u);  // bit 1 still filtered
    // Ten milliseconds in nanoseconds, the full period: the clock has not moved since the edge on
    // bit 1.
    simtest::nowNs += 10000000u;
    io_sim_lines.service(nullptr, 0u, simtest::nowNs);
    expectCalls({{0u, 0u, 0x01u}, {0u, 0u, 0x03u}}, false);
}

}  // namespace
