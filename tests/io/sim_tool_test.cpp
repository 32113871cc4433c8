// SPDX-License-Identifier: Apache-2.0
// canopen-io-sim, the control socket's command-line client, against the sim
// backend serviced by a loop thread of the test: its output and exit codes,
// its refusals, and watch until a signal or the device's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "sim_harness.h"

// Runs the command-line client as a child process against a simulated backend that lives in the
// test process, and checks what it prints and how it exits. The fixture opens the backend on a
// socket in a fresh directory, and a loop thread services it. A test spawns the program, collects
// its two output pipes while it runs, then reaps it for the exit status. The backend is shared
// between the test thread and the loop thread, so a test that touches it while the loop runs goes
// through the lock, which also wakes the loop.
extern char **environ;

namespace {

long long monotonicMs() {
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<long long>(ts.tv_sec) * 1000) + (ts.tv_nsec / 1000000);
}

// run() hands this clock to both nextDueMs() and service(), so due times and the moment of service
// are measured on the same scale.
unsigned long long monotonicNs() {
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull) + static_cast<unsigned long long>(ts.tv_nsec);
}

// The backend in a thread of its own, as the device's loop runs it; the test
// reaches it under the lock and then wakes the loop.
class SimLoop {
  public:
    // The backend is opened before the thread exists, so no lock is needed here. If the pipe
    // cannot be made the backend stays open, and stop() still closes it because that call does not
    // depend on the thread.
    bool start(const IO_CONFIG_T &config, char *err, size_t errSize) {
        if (!io_sim_lines.open(&config, simtest::recordChange, err, errSize)) {
            return false;
        }
        // Non-blocking, so neither a wake-up write into a full pipe nor the loop's read can hang a
        // thread.
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        loop = std::thread([this] { run(); });
        return true;
    }
    // May be called twice: the watch case that closes the device calls it, and TearDown() calls it
    // again. After the first join the thread is no longer joinable, so the pipe is not written or
    // closed a second time. The join comes before the backend's close, so the loop cannot service
    // a closed backend.
    void stop() {
        if (loop.joinable()) {
            (void)write(wake[1], "q", 1);
            loop.join();
            (void)close(wake[0]);
            (void)close(wake[1]);
        }
        io_sim_lines.close();
    }
    // The lock is released before the wake-up byte is written, so the woken loop can take it at
    // once. Without the byte the loop could sleep on in poll() with descriptors and a timeout
    // worked out before f() ran.
    template <class F> void locked(F f) {
        {
            std::lock_guard<std::mutex> hold(lock);
            f();
        }
        (void)write(wake[1], "r", 1);  // wait again with what changed
    }

  private:
    void run() {
        for (;;) {
            // One slot more than the backend may fill, for the read end of the wake pipe, which
            // goes in at index n behind the backend's descriptors.
            struct pollfd fds[IO_LINES_MAX_FDS + 1u];
            unsigned n = 0u;
            int timeout = -1;
            {
                // Held only while the wait is prepared and not across poll(); otherwise locked()
                // would block for as long as the loop is idle.
                std::lock_guard<std::mutex> hold(lock);
                n = io_sim_lines.pollFds(fds, IO_LINES_MAX_FDS);
                const uint32_t due = io_sim_lines.nextDueMs(monotonicNs());
                // 0xFFFFFFFF means nothing is due, which becomes poll()'s endless wait; other
                // values are a wait in milliseconds.
                timeout = (due == 0xFFFFFFFFu) ? -1 : static_cast<int>(due);
            }
            fds[n] = pollfd{wake[0], POLLIN, 0};
            if ((poll(fds, n + 1u, timeout) < 0) && (errno != EINTR)) {
                return;
            }
            if ((fds[n].revents & POLLIN) != 0) {
                char c[16];
                const ssize_t got = read(wake[0], c, sizeof c);
                // Several wake-ups may have piled up, so one read can return "rrq"; the quit byte
                // is looked for anywhere in it. Bytes beyond the 16 stay in the pipe and make the
                // next poll() return at once.
                if ((got > 0) && (memchr(c, 'q', static_cast<size_t>(got)) != nullptr)) {
                    return;
                }
            }
            std::lock_guard<std::mutex> hold(lock);
            // Only the first n entries belong to the backend; the wake pipe's entry is left out.
            io_sim_lines.service(fds, n, monotonicNs());
        }
    }
    std::mutex lock;
    std::thread loop;
    int wake[2] = {-1, -1};
};

// A run of the program with its standard output and error on pipes.
struct ToolRun {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string outText;
    std::string errText;
    int status = -1;  // the exit code, or 128 + the signal
};

// Starts the program without waiting for it. The read ends of the pipes pass to the ToolRun, and
// readOutput() or finish() closes them.
bool spawnTool(const std::vector<std::string> &args, ToolRun *pRun) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 1
    // and 2 lose that flag and survive. With the parent's write ends closed after the spawn, end
    // of file then means that the program's side has closed its output.
    if ((pipe2(outPipe, O_CLOEXEC) != 0) || (pipe2(errPipe, O_CLOEXEC) != 0)) {
        return false;
    }
    // The emulator's words first, in a cross build; then the program.
    std::vector<std::string> words;
#ifdef CANOPEN_IO_SIM_EMULATOR
    const std::string emulator = CANOPEN_IO_SIM_EMULATOR;
    for (size_t at = 0; at < emulator.size();) {
        // Without a further space find() gives npos, and min() turns that into the end of the
        // string. "emu -L /x" yields three words; a doubled space gives end == at and adds none.
        const size_t end = std::min(emulator.find(' ', at), emulator.size());
        if (end > at) {
            words.push_back(emulator.substr(at, end - at));
        }
        at = end + 1;
    }
#endif
    words.emplace_back(CANOPEN_IO_SIM_PATH);
    words.insert(words.end(), args.begin(), args.end());
    // Filled only once words is complete: argv points into its strings, and growing the vector
    // could move them.
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    (void)posix_spawn_file_actions_init(&actions);
    (void)posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    (void)posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    const int rc = posix_spawnp(&pRun->pid, argv[0], &actions, nullptr, argv.data(), environ);
    (void)posix_spawn_file_actions_destroy(&actions);
    (void)close(outPipe[1]);
    (void)close(errPipe[1]);
    pRun->out = outPipe[0];
    pRun->err = errPipe[0];
    // posix_spawnp() returns its error number instead of setting errno.
    return rc == 0;
}

// Reads the program's output until done() holds or both pipes end, up to
// timeoutMs; false on the time-out.
template <class Done> bool readOutput(ToolRun *pRun, Done done, int timeoutMs = 10000) {
    const long long deadline = monotonicMs() + timeoutMs;
    // A true result does not prove that done() holds, since the pipes may have ended first;
    // callers therefore check the text afterwards. Both pipes are drained together, so the program
    // cannot stall on a full one while the other is being read.
    while (!done()) {
        // poll() skips a negative descriptor, so a pipe that has ended and been set to -1 needs no
        // special case.
        struct pollfd fds[2] = {{pRun->out, POLLIN, 0}, {pRun->err, POLLIN, 0}};
        if ((pRun->out < 0) && (pRun->err < 0)) {
            return true;
        }
        const long long left = deadline - monotonicMs();
        if (left <= 0) {
            return false;
        }
        if ((poll(fds, 2u, static_cast<int>(left)) < 0) && (errno != EINTR)) {
            return false;
        }
        int *fdOf[2] = {&pRun->out, &pRun->err};
        std::string *textOf[2] = {&pRun->outText, &pRun->errText};
        for (unsigned i = 0u; i < 2u; i++) {
            // Any event counts, not just POLLIN: a hang-up is reported as POLLHUP, and the read
            // that follows returns 0, which closes this end.
            if ((*fdOf[i] >= 0) && (fds[i].revents != 0)) {
                char buf[1024];
                const ssize_t got = read(*fdOf[i], buf, sizeof buf);
                if (got > 0) {
                    textOf[i]->append(buf, static_cast<size_t>(got));
                } else {
                    (void)close(*fdOf[i]);
                    *fdOf[i] = -1;
                }
            }
        }
    }
    return true;
}

// Reads to the end and reaps the program; false when it did not end in time
// (it is killed then).
bool finish(ToolRun *pRun) {
    // A condition that is never true makes readOutput() go on until both pipes end or the time
    // runs out.
    const bool ended = readOutput(pRun, [] { return false; });
    if (!ended) {
        (void)kill(pRun->pid, SIGKILL);
    }
    int wstatus = 0;
    if (waitpid(pRun->pid, &wstatus, 0) != pRun->pid) {
        return false;
    }
    // A program killed by SIGKILL gives 128 + 9 = 137, which cannot be mistaken for the exit codes
    // 0 to 2 that the tests expect.
    pRun->status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : (128 + WTERMSIG(wstatus));
    for (int *fd : {&pRun->out, &pRun->err}) {
        if (*fd >= 0) {
            (void)close(*fd);
        }
    }
    return ended;
}

class SimTool : public ::testing::Test {
  protected:
    void SetUp() override { startSim(); }
    void TearDown() override { stopSim(); }
    // Runs anew for each test, so levels set by one case do not reach the next. The recorded
    // changes are global and are cleared before the loop thread starts.
    void startSim() {
        dir = simtest::makeDir();
        path = dir + "/s.sock";
        simtest::changes.clear();
        // Output 2.5 is active-low, so it reads 1 while its logical level is 0; the get and watch
        // tests rely on this.
        const IO_CONFIG_T config = simtest::simConfig(path, "out 2.5 = sim q active-low\n");
        char err[256];
        ASSERT_TRUE(sim.start(config, err, sizeof err)) << err;
    }
    void stopSim() {
        sim.stop();
        simtest::removeDir(dir);
    }
    ToolRun runTool(const std::vector<std::string> &args) {
        ToolRun run;
        EXPECT_TRUE(spawnTool(args, &run));
        EXPECT_TRUE(finish(&run)) << "canopen-io-sim did not end";
        return run;
    }
    std::string dir;
    std::string path;
    SimLoop sim;
};

// ---- one command ----

const char *const SOCKET = "@socket";  // replaced by the backend's socket

struct ToolCase {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string errPart;  // contained in standard error ("" : nothing there)
    int status;
};

void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

const std::string USAGE = "usage: canopen-io-sim SOCKET COMMAND...";

// The statuses fall into three groups: 0 for success, 1 when the backend answers with an error,
// which goes to standard output, and 2 when the program itself gives up and writes to standard
// error. Limits are overstepped clearly: "get " plus 300 letters is 304 bytes against 255, and the
// path of 121 bytes exceeds 107.
const ToolCase TOOL_CASES[] = {
    {"GetInput", {SOCKET, "get", "in", "1.0"}, "0\n", "", 0},
    {"SetInput", {SOCKET, "set", "in", "1.2", "1"}, "ok\n", "", 0},
    {"GetActiveLowOutput", {SOCKET, "get", "out", "2.5"}, "1\n", "", 0},
    {"WordsJoinedBySpaces", {SOCKET, "get out", "2.3"}, "0\n", "", 0},
    {"ErrorAnswerExits1", {SOCKET, "set", "in", "1.0", "7"}, "error: the level is 0 or 1, not '7'\n", "", 1},
    {"UnknownCommandExits1", {SOCKET, "jump", "high"}, "error: unknown command (set, get or watch): 'jump'\n", "", 1},
    {"NoArguments", {}, "", USAGE, 2},
    {"SocketWithoutCommand", {SOCKET}, "", USAGE, 2},
    {"EmptyWord", {SOCKET, "get", "", "1.0"}, "", "empty word or line break in the command", 2},
    {"LineBreakInAWord", {SOCKET, "get in 1.0\nset in 1.0 1"}, "", "empty word or line break in the command", 2},
    {"CommandTooLong", {SOCKET, "get", std::string(300u, 'a')}, "", "command longer than 255 bytes", 2},
    {"NoSuchSocket",
     {"/nonexistent/canopen-io/s.sock", "get", "in", "1.0"},
     "",
     "canopen-io-sim: cannot connect to /nonexistent/canopen-io/s.sock: No such file or directory",
     2},
    {"SocketPathTooLong",
     {"/" + std::string(120u, 'p'), "get", "in", "1.0"},
     "",
     "the socket path is empty or longer than 107 bytes",
     2},
    {"Help", {"-h"}, USAGE + "  (set in G.B 0|1, get in G.B, get out G.B, watch)\n", "", 0},
};

class SimToolCase : public SimTool, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(SimToolCase, PrintsTheAnswerAndExits) {
    const ToolCase &tc = GetParam();
    std::vector<std::string> args = tc.args;
    for (std::string &a : args) {
        // The table is built before any socket exists, so the placeholder is exchanged here for
        // this test's path.
        a = (a == SOCKET) ? path : a;
    }
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, tc.status);
    EXPECT_EQ(run.outText, tc.out);
    if (tc.errPart.empty()) {
        EXPECT_EQ(run.errText, "");
    } else {
        EXPECT_NE(run.errText.find(tc.errPart), std::string::npos) << run.errText;
    }
}

INSTANTIATE_TEST_SUITE_P(IoSim, SimToolCase, ::testing::ValuesIn(TOOL_CASES), case_names::ByName{});

// What the program sets reaches the device's inputs, and a later run reads it.
TEST_F(SimTool, SetReachesTheDevice) {
    EXPECT_EQ(runTool({path, "set", "in", "2.6", "1"}).outText, "ok\n");
    const ToolRun get = runTool({path, "get", "in", "2.6"});
    EXPECT_EQ(get.outText, "1\n");
    EXPECT_EQ(get.status, 0);
    sim.locked([] {
        // Groups count from 0 here but from 1 in commands, so 2.6 is group 1, bit 6: 1 << 6 =
        // 0x40.
        EXPECT_EQ(io_sim_lines.readInputs(1u), 0x40u);
        // ASSERT leaves only the lambda, not the test; it guards the indexing below.
        ASSERT_EQ(simtest::changes.size(), 1u);
        EXPECT_EQ(simtest::changes[0].group, 1u);
        EXPECT_EQ(simtest::changes[0].levels, 0x40u);
    });
    // The second argument selects the bits and the third gives their levels: bit 4 of group 0 is
    // output 1.4.
    sim.locked([] { EXPECT_TRUE(io_sim_lines.writeOutputs(0u, 0x10u, 0x10u)); });
    EXPECT_EQ(runTool({path, "get", "out", "1.4"}).outText, "1\n");
}

// A socket that takes the command and closes without an answer.
TEST_F(SimTool, NoAnswerExits2) {
    const std::string silent = dir + "/silent.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    (void)snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    ToolRun run;
    ASSERT_TRUE(spawnTool({silent, "get", "in", "1.0"}, &run));
    struct pollfd pfd = {fd, POLLIN, 0};
    // Waiting with a limit before accept() and read() keeps the test from hanging if the program
    // never connects or sends.
    ASSERT_EQ(poll(&pfd, 1u, 10000), 1);
    const int conn = accept(fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    char line[64];
    pfd = pollfd{conn, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1u, 10000), 1);
    // The command is read before the connection is closed; on Linux, closing a Unix socket with
    // unread data gives the peer a reset instead of a plain end of file.
    EXPECT_EQ(read(conn, line, sizeof line), 11);  // "get in 1.0\n"
    (void)close(conn);
    (void)close(fd);
    ASSERT_TRUE(finish(&run));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.outText, "");
    EXPECT_NE(run.errText.find("closed the connection without an answer"), std::string::npos) << run.errText;
}

// ---- watch ----

enum class WatchEnd { Sigterm, Sigint, DeviceCloses };

struct WatchCase {
    const char *name;
    WatchEnd end;
};

void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.name; }

const WatchCase WATCH_CASES[] = {
    {"UntilSigterm", WatchEnd::Sigterm},
    {"UntilSigint", WatchEnd::Sigint},
    {"UntilTheDeviceCloses", WatchEnd::DeviceCloses},
};

class SimToolWatch : public SimTool, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(SimToolWatch, PrintsEveryStreamedLine) {
    ToolRun run;
    ASSERT_TRUE(spawnTool({path, "watch"}, &run));
    // The outputs are changed only after the "ok" has arrived, when the watch is known to be
    // accepted; an earlier change might not be streamed.
    ASSERT_TRUE(readOutput(&run, [&run] { return run.outText.find('\n') != std::string::npos; })) << run.errText;
    ASSERT_EQ(run.outText, "ok\n");
    // 0x28 is bits 3 and 5. Both go to logical 1, but 2.5 is active-low, so its line reports 0.
    sim.locked([] { EXPECT_TRUE(io_sim_lines.writeOutputs(1u, 0x28u, 0x28u)); });
    const std::string want = "ok\nout 2.3 1\nout 2.5 0\n";
    // Waits for the length, not the exact text, so wrong output ends the wait early and shows up
    // in the comparison at the end.
    ASSERT_TRUE(readOutput(&run, [&] { return run.outText.size() >= want.size(); })) << run.outText;
    // Only bit 3 is selected, so 2.5 keeps its level and a single line follows.
    sim.locked([] { EXPECT_TRUE(io_sim_lines.writeOutputs(1u, 0x08u, 0x00u)); });
    const std::string more = want + "out 2.3 0\n";
    ASSERT_TRUE(readOutput(&run, [&] { return run.outText.size() >= more.size(); })) << run.outText;
    switch (GetParam().end) {
    case WatchEnd::Sigterm:
        ASSERT_EQ(kill(run.pid, SIGTERM), 0);
        break;
    case WatchEnd::Sigint:
        ASSERT_EQ(kill(run.pid, SIGINT), 0);
        break;
    case WatchEnd::DeviceCloses:
        sim.stop();
        break;
    }
    ASSERT_TRUE(finish(&run));
    // The program must end by itself with 0 even on a signal; dying from SIGTERM would show here
    // as 128 + 15 = 143.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.outText, more);
    EXPECT_EQ(run.errText, "");
}

INSTANTIATE_TEST_SUITE_P(IoSim, SimToolWatch, ::testing::ValuesIn(WATCH_CASES), case_names::ByName{});

}  // namespace
