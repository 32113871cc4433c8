// SPDX-License-Identifier: Apache-2.0
// End-to-end test support: a private CAN bus (vcan-hub in a namespace of its own),
// programs started on it under libvcan with stdout and stderr captured through one
// pipe, and a bus peer that sends frames and waits for frames in candump form.
//
//   #include "e2e_fixture.h"
//
//   class SlaveE2E : public e2e::BusTest {};
//
//   TEST_F(SlaveE2E, AnswersDeviceTypeUpload) {
//       e2e::Process &slave = startSlave();                 // build/bin/slave under libvcan
//       ASSERT_TRUE(slave.waitLine("== Going into application loop =="));
//       ASSERT_TRUE(waitFrame("720#00"));                    // boot-up
//       send("620#4000100000000000");
//       EXPECT_TRUE(waitFrame("5A0#4300100091018200"));
//   }
//
// Link co_e2e_support and add `add_dependencies(<test> slave)` so the slave is built.
// Waits search from a cursor: a successful wait moves it past the match, so a later
// wait sees only what came after; frames() and lines() keep everything. Waits never
// sleep for a fixed time: they return as soon as the awaited thing shows up, or
// false after the time-out (default 10 s). TearDown kills and reaps every process.
#ifndef E2E_FIXTURE_H
#define E2E_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kTimeout{10000};

// Paths fixed at build time.
std::string slavePath();
std::string preloadPath();
std::string hubPath();

// One mutex and condition variable shared by everything a test waits on.
struct Monitor {
    std::mutex m;
    std::condition_variable cv;
    // Waits until pred() (called with m held) is true; false on time-out.
    bool waitFor(const std::function<bool()> &pred, Millis timeout);
};

struct Spawn {
    std::string program;            // a path, or a name looked up in PATH
    std::vector<std::string> args;  // argv[1..]
    std::vector<std::string> env;   // extra "NAME=value" entries (override)
    std::string ns;                 // VCAN_NS for the child; empty: inherit
    bool preload = true;            // run under libvcan (LD_PRELOAD)
    int passFd = -1;                // handed to the child as descriptor 3
};

// A program in its own process group; its console is read into lines (split at
// '\n' and '\r', so in-place updates show up as lines too).
class Process {
  public:
    Process(const Spawn &how, std::shared_ptr<Monitor> mon);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    const std::string &program() const { return program_; }

    bool waitLine(const std::string &substring, Millis timeout = kTimeout);
    bool waitLineExact(const std::string &line, Millis timeout = kTimeout);
    std::optional<std::string> waitLineMatching(const std::function<bool(const std::string &)> &pred,
                                                Millis timeout = kTimeout);
    // Waits until at least n lines (complete ones) have been printed in total.
    bool waitLineCount(std::size_t n, Millis timeout = kTimeout);
    std::vector<std::string> lines() const;
    std::string output() const;

    bool running();
    // Exit code once the process ended (128 + signal number when a signal ended it)
    // and its console output was read to the end; nullopt if it is still running
    // after the time-out.
    std::optional<int> waitExit(Millis timeout = kTimeout);
    void signal(int sig);
    // SIGTERM to the group, SIGKILL after 5 s; reaps; returns the code as waitExit.
    int stop();

  private:
    void readLoop();
    void reap(int status);

    std::shared_ptr<Monitor> mon_;
    std::string program_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int pipe_ = -1;
    int wake_ = -1;  // eventfd that ends the reader
    bool reaped_ = false;
    bool stopped_ = false;
    int code_ = -1;
    std::thread reader_;
    // guarded by mon_->m
    std::string raw_;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t cursor_ = 0;
    bool eof_ = false;
};

// A hub serving one bus (default can0) in a namespace of its own.
class Hub {
  public:
    explicit Hub(std::shared_ptr<Monitor> mon);
    ~Hub();
    // Starts vcan-hub and returns once it listens. extraArgs e.g. {"--bitrate", "250000"}.
    bool start(const std::string &ns, const std::vector<std::string> &ifnames = {"can0"},
               const std::vector<std::string> &extraArgs = {});
    // SIGTERM; returns the hub's closing summary (per-client frame and drop counts).
    std::string stop();
    bool running() const { return proc_ != nullptr; }
    const std::string &ns() const { return ns_; }
    std::string status(const std::string &ifname = "can0") const;
    // True once a process with this pid has bound a socket on the bus.
    bool waitClient(pid_t pid, Millis timeout = kTimeout, const std::string &ifname = "can0") const;
    // Frames the hub dropped for that client so far (-1: not on the bus).
    long dropped(pid_t pid, const std::string &ifname = "can0") const;
    // True once the hub has dropped at least n frames for that client.
    bool waitDropped(pid_t pid, long n, Millis timeout = kTimeout, const std::string &ifname = "can0") const;
    // A signal to the hub process (SIGSTOP holds the whole bus up, SIGCONT resumes it).
    void signal(int sig);

  private:
    std::shared_ptr<Monitor> mon_;
    std::unique_ptr<Process> proc_;
    std::string ns_;
};

// The test's own node on the bus: a direct hub client. Sees every frame of others
// (error frames too), never its own.
class Peer {
  public:
    explicit Peer(std::shared_ptr<Monitor> mon);
    ~Peer();
    bool connect(const std::string &ns, const std::string &ifname = "can0");
    void close();
    // Sends a frame in candump form ("620#4000100000000000", "123#R", "20000040#",
    // "12345678#00", "123##1AABB"); false (and a test failure) on bad text or bus error.
    bool send(const std::string &frame);
    bool waitFrame(const std::string &frame, Millis timeout = kTimeout);
    std::optional<std::string> waitFrameMatching(const std::function<bool(const std::string &)> &pred,
                                                 Millis timeout = kTimeout);
    bool waitFrameCount(std::size_t n, Millis timeout = kTimeout);
    std::vector<std::string> frames() const;
    std::vector<std::string> sent() const;
    void skipFrames();  // later waits see only frames that arrive after this call

  private:
    void readLoop();

    std::shared_ptr<Monitor> mon_;
    int fd_ = -1;
    std::thread reader_;
    // guarded by mon_->m
    std::vector<std::string> frames_;
    std::vector<std::string> sent_;
    std::size_t cursor_ = 0;
};

// Candump text in its canonical form (upper-case hex), or the text itself if it
// is no frame.
std::string canonicalFrame(const std::string &frame);

// GoogleTest fixture: hub + peer per test, processes killed in TearDown.
class BusTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Extra vcan-hub options for a test class (e.g. {"--bitrate", "250000"}).
    virtual std::vector<std::string> hubArgs() const { return {}; }

    Process &startSlave(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {});
    Process &start(const std::string &program, const std::vector<std::string> &args = {},
                   const std::vector<std::string> &env = {}, bool preload = true);
    bool waitOnBus(const Process &p, Millis timeout = kTimeout) { return hub_.waitClient(p.pid(), timeout); }

    bool send(const std::string &frame) { return peer_.send(frame); }
    bool waitFrame(const std::string &frame, Millis timeout = kTimeout) { return peer_.waitFrame(frame, timeout); }
    std::optional<std::string> waitFrameMatching(const std::function<bool(const std::string &)> &pred,
                                                 Millis timeout = kTimeout) {
        return peer_.waitFrameMatching(pred, timeout);
    }
    std::vector<std::string> frames() const { return peer_.frames(); }
    void skipFrames() { peer_.skipFrames(); }

    const std::string &ns() const { return ns_; }
    Hub &hub() { return hub_; }
    Peer &peer() { return peer_; }
    std::shared_ptr<Monitor> monitor() const { return mon_; }

  private:
    std::shared_ptr<Monitor> mon_ = std::make_shared<Monitor>();
    std::string ns_;
    Hub hub_{mon_};
    Peer peer_{mon_};
    std::vector<std::unique_ptr<Process>> procs_;
};

// A namespace name no other test process uses.
std::string uniqueNamespace(const std::string &prefix = "e2e");

// One command to an I/O module's sim socket (a unix socket of its own, not
// on the bus) and its answer line; "" when it could not be asked.
std::string simCommand(const std::string &socketPath, const std::string &command);

}  // namespace e2e

#endif
