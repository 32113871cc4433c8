// SPDX-License-Identifier: Apache-2.0
// The event-driven main loop end to end: requests answered as they come, a
// busy bus, receive filters that follow a moved identifier, a console nobody
// reads, and no heap allocation once running. Functional checks with generous
// time-outs, no timing bounds.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace {

bool startsWith(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

class LoopE2E : public e2e::BusTest {
  protected:
    e2e::Process *slave = nullptr;

    void bootDevice(const std::vector<std::string> &env = {}) {
        slave = &startSlave({}, env);
        ASSERT_TRUE(slave->waitLine("== Going into application loop ==")) << slave->output();
        ASSERT_TRUE(waitFrame("720#00"));
        ASSERT_TRUE(waitFrame("0A0#3412010102030405"));
    }

    std::string sdo(const std::string &request, e2e::Millis timeout = e2e::kTimeout) {
        EXPECT_TRUE(send(request));
        auto r = waitFrameMatching([](const std::string &f) { return startsWith(f, "5A0#"); }, timeout);
        return r ? *r : std::string();
    }

    // A request right after a flood larger than the device's receive buffer
    // may be dropped with the flood's tail, on a kernel as here: asked again
    // after a time-out, as a master does (up to 5 times).
    std::string sdoAfterFlood(const std::string &request) {
        for (int i = 0; i < 5; i++) {
            const std::string answer = sdo(request, e2e::Millis(3000));
            if (!answer.empty()) return answer;
        }
        return std::string();
    }
};

// A burst of requests sent at once, more than the receive ring holds: every
// one is answered, in order.
TEST_F(LoopE2E, BurstOfSdoRequestsIsAnsweredCompletely) {
    bootDevice();
    constexpr int kBurst = 40;
    for (int i = 0; i < kBurst; i++) {
        // alternately the device type and the error register
        ASSERT_TRUE(send(i % 2 == 0 ? "620#4000100000000000" : "620#4001100000000000"));
    }
    for (int i = 0; i < kBurst; i++) {
        auto r = waitFrameMatching([](const std::string &f) { return startsWith(f, "5A0#"); });
        ASSERT_TRUE(r.has_value()) << "answer " << i << " missing";
        EXPECT_EQ(*r, i % 2 == 0 ? "5A0#4300100091018200" : "5A0#4F01100000000000") << i;
    }
}

// Unrelated traffic of 3000 frames a second from another node: no request is
// lost.
TEST_F(LoopE2E, NoRequestLostUnderUnrelatedTraffic) {
    bootDevice();
    e2e::Peer other(monitor());
    ASSERT_TRUE(other.connect(ns()));
    std::atomic<bool> stop{false};
    std::thread load([&] {
        unsigned n = 0;
        while (!stop.load()) {
            char frame[32];
            (void)snprintf(frame, sizeof frame, "%03X#%08X", 0x180u + (n % 0x20u),
                           n);  // at most 12 characters: never cut
            other.send(frame);
            n++;
            if (n % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int answered = 0;
    for (int i = 0; i < 100; i++) {
        if (sdo("620#4000100000000000", e2e::Millis(3000)) == "5A0#4300100091018200") answered++;
    }
    stop.store(true);
    load.join();
    EXPECT_EQ(answered, 100);
}

// The kernel filter follows the receive PDO to its new identifier: frames on
// the new one are taken, on the old one no longer.
TEST_F(LoopE2E, ReceivePdoTakesItsNewIdentifierOnly) {
    bootDevice();
    EXPECT_EQ(sdo("620#2300140120020080"), "5A0#6000140100000000");  // 0x1400:1 invalid
    EXPECT_EQ(sdo("620#2300140130020000"), "5A0#6000140100000000");  // 0x230, valid
    ASSERT_TRUE(send("000#0120"));
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 5"));
    ASSERT_TRUE(send("220#445566"));
    ASSERT_TRUE(send("230#778899"));
    ASSERT_TRUE(slave->waitLine("pdoInd: pdo 1 received"));
    EXPECT_TRUE(slave->waitLine("digout port: 1, value:0x77, 119")) << slave->output();
    EXPECT_EQ(sdo("620#4000620100000000"), "5A0#4F00620177000000");
    // And back: after reset communication the default 0x220 again.
    ASSERT_TRUE(send("000#8220"));
    ASSERT_TRUE(waitFrame("720#00"));
    ASSERT_TRUE(send("000#0120"));
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 5"));
    ASSERT_TRUE(send("230#010101"));
    ASSERT_TRUE(send("220#ABCDEF"));
    ASSERT_TRUE(slave->waitLine("digout port: 1, value:0xab, 171")) << slave->output();
    EXPECT_EQ(sdo("620#4000620100000000"), "5A0#4F006201AB000000");
}

// A master that moves the receive PDO and sends its first frame on the new
// identifier as soon as the change is confirmed: every such frame is taken,
// because the answer leaves only once the kernel filter lets the new
// identifier in.
TEST_F(LoopE2E, ReceivePdoRightAfterItsNewCobIdIsConfirmedIsTaken) {
    bootDevice();
    ASSERT_TRUE(send("000#0120"));
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 5"));
    unsigned old = 0x220u;
    for (int i = 1; i <= 40; i++) {
        const unsigned id = (i % 2 == 0) ? 0x230u : 0x240u;
        char invalid[40];
        char valid[40];
        char pdo[32];
        char line[48];
        (void)snprintf(invalid, sizeof invalid, "620#23001401%02X%02X0080", old & 0xFFu, old >> 8);
        (void)snprintf(valid, sizeof valid, "620#23001401%02X%02X0000", id & 0xFFu, id >> 8);
        (void)snprintf(pdo, sizeof pdo, "%03X#%02X0000", id, i);
        (void)snprintf(line, sizeof line, "digout port: 1, value:0x%02x", i);
        ASSERT_EQ(sdo(invalid), "5A0#6000140100000000") << i;
        ASSERT_EQ(sdo(valid), "5A0#6000140100000000") << i;
        ASSERT_TRUE(send(pdo));
        ASSERT_TRUE(slave->waitLine(line)) << "receive PDO " << i << " on 0x" << std::hex << id << " was lost";
        old = id;
    }
}

// A burst of receive PDOs, more than the receive ring holds: they wait in the
// socket, every one is taken, and none is reported as lost.
TEST_F(LoopE2E, BurstLargerThanTheRingIsNoOverflow) {
    bootDevice();
    ASSERT_TRUE(send("000#0120"));
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 5"));
    constexpr int kBurst = 60;
    for (int i = 1; i <= kBurst; i++) {
        char frame[32];
        (void)snprintf(frame, sizeof frame, "220#%02X0000", i);
        ASSERT_TRUE(send(frame));
    }
    char last[64];
    (void)snprintf(last, sizeof last, "digout port: 1, value:0x%02x", kBurst);
    ASSERT_TRUE(slave->waitLine(last)) << slave->output();
    size_t received = 0;
    for (const std::string &line : slave->lines()) {
        if (line == "pdoInd: pdo 1 received") received++;
    }
    EXPECT_EQ(received, static_cast<size_t>(kBurst));
    EXPECT_EQ(slave->output().find("Rec Queue Overflow"), std::string::npos);
}

// Standard output is a pipe that nobody reads while a flood of receive PDOs
// asks for thousands of console lines: the device keeps answering, and once
// the pipe is read the dropped lines are reported.
TEST_F(LoopE2E, ConsoleNobodyReadsDoesNotHoldUpTheBus) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    e2e::Spawn how;
    how.program = "/bin/sh";
    how.args = {"-c", "exec \"$0\" >&3", e2e::slavePath()};
    how.ns = ns();
    how.passFd = pipeFds[1];
    auto dev = std::make_unique<e2e::Process>(how, monitor());
    close(pipeFds[1]);
    ASSERT_TRUE(waitFrame("720#00"));
    ASSERT_TRUE(waitFrame("0A0#3412010102030405"));
    ASSERT_TRUE(send("000#0120"));
    ASSERT_TRUE(waitFrameMatching([](const std::string &f) { return startsWith(f, "1A0#"); }));
    for (int i = 0; i < 1500; i++) {
        char frame[32];
        (void)snprintf(frame, sizeof frame, "220#%02X%02X%02X", i & 0xFF, (i >> 8) & 0xFF, 0x5A);
        ASSERT_TRUE(send(frame));
    }
    EXPECT_EQ(sdoAfterFlood("620#4000100000000000"), "5A0#4300100091018200");
    EXPECT_EQ(sdo("620#4000620300000000"), "5A0#4F0062035A000000");

    // Now read the pipe: the start-up lines, then a notice of the dropped lines.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find("lines dropped") == std::string::npos && std::chrono::steady_clock::now() < until) {
        char buf[65536];
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        // output flows again: new console lines come with the next events
        ASSERT_TRUE(send("220#010203"));
        struct pollfd p = {pipeFds[0], POLLIN, 0};
        poll(&p, 1, 200);
    }
    close(pipeFds[0]);
    EXPECT_NE(text.find("== Going into application loop =="), std::string::npos);
    EXPECT_NE(text.find("console: "), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find(" lines dropped\n"), std::string::npos);
}

// Standard output is a terminal whose reader has stalled (a pseudo-terminal
// whose master side nobody reads, as an SSH session whose network hangs): a
// flood of console lines fills it, and the device still answers and sends
// its heartbeat.
TEST_F(LoopE2E, TerminalNobodyReadsDoesNotHoldUpTheBus) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << "no pseudo-terminal";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const char *name = ptsname(master);
    ASSERT_NE(name, nullptr);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{master};
    e2e::Spawn how;
    how.program = "/bin/sh";
    how.args = {"-c", "exec \"$0\" >\"$1\"", e2e::slavePath(), name};
    how.ns = ns();
    auto dev = std::make_unique<e2e::Process>(how, monitor());
    ASSERT_TRUE(waitFrame("720#00"));
    ASSERT_TRUE(waitFrame("0A0#3412010102030405"));
    ASSERT_TRUE(send("000#0120"));
    ASSERT_TRUE(waitFrameMatching([](const std::string &f) { return startsWith(f, "1A0#"); }));
    for (int i = 0; i < 3000; i++) {
        char frame[32];
        (void)snprintf(frame, sizeof frame, "220#%02X%02X%02X", i & 0xFF, (i >> 8) & 0xFF, 0x5A);
        ASSERT_TRUE(send(frame));
    }
    EXPECT_EQ(sdoAfterFlood("620#2B17100064000000"), "5A0#6017100000000000");  // heartbeat every 100 ms
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
    EXPECT_EQ(sdo("620#4000620300000000"), "5A0#4F0062035A000000");
    skipFrames();
    EXPECT_TRUE(waitFrame("720#05"));
    EXPECT_TRUE(waitFrame("720#05"));
    EXPECT_TRUE(dev->running());
}

#if defined(CO_SANITIZED)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

// Reads the running count of a process's heap allocations that the
// alloc_count library keeps in a shared file.
std::uint64_t allocations(int fd) {
    std::uint64_t n = 0;
    EXPECT_EQ(pread(fd, &n, sizeof n, 0), static_cast<ssize_t>(sizeof n));
    return n;
}

// Once running, the device takes no heap memory, whatever the bus asks of it:
// expedited and segmented uploads and downloads (the last one runs the
// notification command), NMT commands, receive PDOs with their console
// lines, and its own heartbeats and transmit PDOs. Counted from the boot-up
// on; only start-up may allocate. Changes of a COB-ID are left out: the bus
// stand-in builds its control records for a filter change on the heap, where
// the kernel's CAN layer takes a system call. The driver sets its first filter
// before the boot-up leaves, so those records are counted before the first
// sample is taken, whatever the machine's load.
TEST_F(LoopE2E, NoHeapAllocationOnceRunning) {
    if (kSanitizerAllocator) {
        GTEST_SKIP() << "the sanitizer runtime owns the allocator";
    }
    char path[] = "/tmp/alloc-count-XXXXXX";
    char emptyDir[] = "/tmp/alloc-count-path-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_NE(mkdtemp(emptyDir), nullptr);
    struct Cleanup {
        const char *file;
        const char *dir;
        int fd;
        ~Cleanup() {
            close(fd);
            unlink(file);
            rmdir(dir);
        }
    } cleanup{path, emptyDir, fd};
    ASSERT_EQ(ftruncate(fd, sizeof(std::uint64_t)), 0);
    ASSERT_NO_FATAL_FAILURE(bootDevice({"ALLOC_COUNT_FILE=" + std::string(path),
                                        "LD_PRELOAD=" + e2e::preloadPath() + ":" + ALLOC_COUNT_PATH,
                                        // notify-send is not found: the spawn fails at once
                                        "PATH=" + std::string(emptyDir)}));
    const std::uint64_t atStart = allocations(fd);
    EXPECT_GT(atStart, 0u) << "the counting library is not in the device";

    EXPECT_EQ(sdo("620#2B17100064000000"), "5A0#6017100000000000");  // heartbeat every 100 ms
    EXPECT_EQ(sdo("620#4000100000000000"), "5A0#4300100091018200");
    EXPECT_EQ(sdo("620#4008100000000000"), "5A0#4108100024000000");  // 36-byte name
    for (int i = 0; i < 6; i++) {
        const std::string toggle = (i % 2 == 0) ? "60" : "70";
        EXPECT_TRUE(startsWith(sdo("620#" + toggle + "00000000000000"), "5A0#")) << i;
    }
    EXPECT_EQ(sdo("620#210021000A000000"), "5A0#6000210000000000");  // "HelloWorld"
    EXPECT_EQ(sdo("620#0048656C6C6F576F"), "5A0#2000000000000000");
    EXPECT_EQ(sdo("620#19726C6400000000"), "5A0#3000000000000000");
    ASSERT_TRUE(send("000#0120"));
    ASSERT_TRUE(slave->waitLine("nmtInd: New NMT state 5"));
    for (int i = 1; i <= 20; i++) {
        char frame[32];
        (void)snprintf(frame, sizeof frame, "220#%02X0000", i);
        ASSERT_TRUE(send(frame));
    }
    ASSERT_TRUE(slave->waitLine("digout port: 1, value:0x14")) << slave->output();
    EXPECT_EQ(sdo("620#2F00620155000000"), "5A0#6000620100000000");
    ASSERT_TRUE(waitFrameMatching([](const std::string &f) { return startsWith(f, "1A0#"); }));
    ASSERT_TRUE(waitFrame("720#05"));
    ASSERT_TRUE(waitFrame("720#05"));
    EXPECT_EQ(allocations(fd), atStart);
}

}  // namespace
