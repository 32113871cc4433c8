// SPDX-License-Identifier: Apache-2.0
// Bus benchmark: the real device on a user-space bus of its own, measured as a
// master sees it. Prints the expedited SDO round trip (median, p99), the
// segmented upload times of 0x1008 and 0x2001, loss and latency with unrelated
// traffic on the bus (3000 frames/s; on a paced bus, more than it carries), the device's idle wake-ups and CPU
// (from /proc), and in OPERATIONAL an RPDO followed by an SDO read of the output it set (median, p99). Not part
// of the test run.
// --syscalls N counts the device's system calls with strace instead: per
// expedited upload (N of them, one at a time), per heartbeat frame of
// another node (N at 1000/s) and per RPDO with its read-back by SDO (N, in
// OPERATIONAL), then ends.
//
//   build/bin/bench_bus [--slave PATH] [--bitrate N] [--count N] [--idle-seconds N] [--period-seconds N]
//                       [--syscalls N] [--console null|pipe]
//
// --console pipe gives the device a pipe for its console (stdout) that is read
// as it comes, instead of /dev/null.
// --bitrate N paces the bus like one of N bit/s (vcan-hub --bitrate); without it
// the bus is unpaced. --slave runs another build of the device (for example
// the previous one, to compare). --period-seconds N then watches a 100 ms
// heartbeat and a 50 ms transmit PDO for N seconds: spread of the periods and
// drift.
#include <fcntl.h>
#include <linux/can.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <linux/sockios.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vcan/proto.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A direct client of the hub (below the socket API).
class Node {
  public:
    // listen: false for a node that only sends (it takes no frames at all)
    bool connect(const std::string &ns, bool listen = true) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        const vcan::HubAddress a = vcan::hubAddress(ns, "can0");
        if (::connect(fd_, reinterpret_cast<const struct sockaddr *>(&a.addr), a.len) != 0) return false;
        vcan::Settings settings;
        if (!listen) settings.filters.clear();
        const auto rec = vcan::encodeSettings(settings);
        if (::send(fd_, rec.data(), rec.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rec.size())) return false;
        int queued = 1;
        for (int i = 0; i < 10000 && ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued > 0; i++) usleep(100);
        return queued == 0;
    }
    ~Node() {
        if (fd_ >= 0) close(fd_);
    }
    bool send(canid_t id, const std::vector<unsigned char> &data) {
        struct can_frame f;
        memset(&f, 0, sizeof f);
        f.can_id = id;
        f.len = static_cast<unsigned char>(data.size());
        memcpy(f.data, data.data(), data.size());
        return ::send(fd_, &f, sizeof f, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof f);
    }
    // Next frame with identifier `id` within timeoutMs; others are skipped.
    bool receive(canid_t id, struct can_frame &f, int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            struct pollfd p = {fd_, POLLIN, 0};
            if (left < 0 || poll(&p, 1, left) != 1) return false;
            unsigned char buf[vcan::kFdMtu + 8];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n != static_cast<ssize_t>(vcan::kClassicMtu)) continue;
            memcpy(&f, buf, sizeof f);
            if (f.can_id == id) return true;
        }
    }
    // Next frame of any identifier within timeoutMs, with the time it was read.
    bool receiveAny(struct can_frame &f, Clock::time_point &at, int timeoutMs) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        unsigned char buf[vcan::kFdMtu + 8];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        at = Clock::now();
        if (n != static_cast<ssize_t>(vcan::kClassicMtu)) return false;
        memcpy(&f, buf, sizeof f);
        return true;
    }
    void drain() {
        unsigned char buf[vcan::kFdMtu + 8];
        while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

  private:
    int fd_ = -1;
};

// stdin and stdout on /dev/null, or stdout on outFd when it is given
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env, int passFd = -1,
            int outFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(outFd >= 0 ? outFd : null, 1);
    if (passFd >= 0) dup2(passFd, 3);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

struct Stats {
    std::vector<double> ms;
    int lost = 0;
    double pct(double p) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
    }
};

// One expedited upload of index/sub; the round trip in ms, or -1 when lost.
double expedited(Node &n, unsigned index, unsigned sub, int timeoutMs = 1000) {
    n.drain();
    const auto t0 = Clock::now();
    n.send(0x620, {0x40, static_cast<unsigned char>(index & 0xFF), static_cast<unsigned char>(index >> 8),
                   static_cast<unsigned char>(sub), 0, 0, 0, 0});
    struct can_frame f;
    if (!n.receive(0x5A0, f, timeoutMs)) return -1;
    return msSince(t0);
}

// A whole segmented upload; the time in ms and the byte count, or -1.
double segmented(Node &n, unsigned index, size_t &bytes) {
    n.drain();
    const auto t0 = Clock::now();
    n.send(0x620,
           {0x40, static_cast<unsigned char>(index & 0xFF), static_cast<unsigned char>(index >> 8), 0, 0, 0, 0, 0});
    struct can_frame f;
    if (!n.receive(0x5A0, f, 1000) || (f.data[0] & 0xE2) != 0x40) return -1;
    bytes = 0;
    unsigned char toggle = 0;
    for (;;) {
        n.send(0x620, {static_cast<unsigned char>(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
        if (!n.receive(0x5A0, f, 1000) || (f.data[0] & 0xE0) != 0x00) return -1;
        bytes += 7u - ((f.data[0] >> 1) & 7u);
        if ((f.data[0] & 1) != 0) break;
        toggle ^= 0x10;
    }
    return msSince(t0);
}

// An expedited download of up to 4 bytes; true when the device confirmed it.
bool download(Node &n, unsigned index, unsigned sub, unsigned value, unsigned size) {
    n.drain();
    std::vector<unsigned char> req = {static_cast<unsigned char>(0x23 | ((4 - size) << 2)),
                                      static_cast<unsigned char>(index & 0xFF), static_cast<unsigned char>(index >> 8),
                                      static_cast<unsigned char>(sub)};
    for (unsigned k = 0; k < 4; k++) req.push_back(static_cast<unsigned char>(k < size ? (value >> (8 * k)) : 0));
    n.send(0x620, req);
    struct can_frame f;
    return n.receive(0x5A0, f, 1000) && f.data[0] == 0x60;
}

// Receive PDO 1 (0x220: the outputs 0x6200:1 to 3) followed at once by an
// expedited upload of 0x6200:1: the time from the PDO to the answer in ms, or
// -1 when the answer is lost or does not hold the value just written. The
// device must be OPERATIONAL.
double rpdoReadBack(Node &n, unsigned char value) {
    n.drain();
    const auto t0 = Clock::now();
    n.send(0x220, {value, static_cast<unsigned char>(value ^ 0x55u), static_cast<unsigned char>(~value)});
    n.send(0x620, {0x40, 0x00, 0x62, 0x01, 0, 0, 0, 0});
    struct can_frame f;
    if (!n.receive(0x5A0, f, 1000)) return -1;
    const double ms = msSince(t0);
    return (f.data[0] == 0x4F && f.data[4] == value) ? ms : -1;
}

// Into OPERATIONAL (NMT start of node 32); true once a receive PDO is
// applied there.
bool startNode(Node &n) { return n.send(0x000, {0x01, 0x20}) && rpdoReadBack(n, 0x5A) >= 0; }

// Periods of a cyclic frame as a consumer sees them: spread, and drift (the
// time from the second to the last frame against the count of periods).
void printPeriods(const char *what, const std::vector<Clock::time_point> &at, double nominalMs) {
    if (at.size() < 2) {
        printf("%s: %zu frames, no period\n", what, at.size());
        return;
    }
    Stats p;
    for (size_t i = 1; i < at.size(); i++)
        p.ms.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
    // Drift from the second frame on: the first period starts at an arbitrary
    // phase of the tick (a timer started between two ticks).
    const double span = std::chrono::duration<double, std::milli>(at.back() - at[1]).count();
    const double drift = span - nominalMs * static_cast<double>(at.size() - 2);
    printf("%s every %.0f ms: %zu periods, min %.2f ms, median %.2f ms, max %.2f ms, drift %+.2f ms over %.0f s\n",
           what, nominalMs, p.ms.size(), p.pct(0.0), p.pct(0.5), p.pct(1.0), drift, span / 1000.0);
}

struct ProcSample {
    long ctxt = 0;
    double cpuMs = 0;
};

ProcSample sample(pid_t pid) {
    ProcSample s;
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(st, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            const std::string field = line.substr(line.find(':') + 1);
            char *end = nullptr;
            errno = 0;
            const long n = std::strtol(field.c_str(), &end, 10);
            if (end != field.c_str() && errno == 0 && n >= 0) s.ctxt += n;
        }
    }
    // schedstat: nanoseconds on the CPU (finer than utime+stime in clock ticks)
    std::ifstream ss("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long runNs = 0;
    if (ss >> runNs) {
        s.cpuMs = static_cast<double>(runNs) / 1e6;
    } else {
        std::ifstream sf("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(sf)), std::istreambuf_iterator<char>());
        std::istringstream rest(all.substr(all.rfind(')') + 2));
        std::string field;
        unsigned long long ut = 0, stt = 0;
        for (int i = 3; i <= 15 && rest >> field; i++) {
            if (i == 14) ut = std::stoull(field);
            if (i == 15) stt = std::stoull(field);
        }
        s.cpuMs = static_cast<double>(ut + stt) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return s;
}

// System calls of the device while `work` runs, counted by strace -c attached
// for just that time: the total, and the table strace prints (in `table`).
// -1 when strace cannot be started or attached.
long syscallsDuring(pid_t dev, const std::function<void()> &work, std::string &table) {
    if (std::strlen(STRACE_PATH) == 0) return -1;
    char path[] = "/tmp/bench_bus_strace_XXXXXX";
    const int tmp = mkstemp(path);
    if (tmp < 0) return -1;
    close(tmp);
    const std::string pidText = std::to_string(dev);
    const pid_t tracer = spawn({STRACE_PATH, "-c", "-f", "-o", path, "-p", pidText}, {});
    // attached once the device names the tracer in its status
    bool attached = false;
    for (int i = 0; i < 1000 && !attached; i++) {
        std::ifstream st("/proc/" + pidText + "/status");
        std::string line;
        while (std::getline(st, line))
            if (line.rfind("TracerPid:", 0) == 0) attached = std::strtol(line.c_str() + 10, nullptr, 10) == tracer;
        if (!attached) usleep(10000);
    }
    if (attached) work();
    usleep(100000);  // the device has taken the last frames
    kill(tracer, SIGINT);
    waitpid(tracer, nullptr, 0);
    std::ifstream out(path);
    table.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    unlink(path);
    if (!attached) return -1;
    // "100.00    0.000123           1       123        12 total"
    const size_t at = table.rfind("total");
    if (at == std::string::npos) return -1;
    const size_t lineStart = table.rfind('\n', at) + 1;
    std::istringstream fields(table.substr(lineStart, at - lineStart));
    std::string pct, secs, usecs;
    long calls = -1;
    fields >> pct >> secs >> usecs >> calls;
    return calls;
}

// A whole decimal number from min to max, else false.
template <typename T> bool parseNumber(const char *text, long min, long max, T *pValue) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    *pValue = static_cast<T>(v);
    return true;
}

int usage() {
    (void)fprintf(stderr,
                  "usage: bench_bus [--slave PATH] [--bitrate N] [--count N] [--idle-seconds N] [--period-seconds N]\n"
                  "                 [--syscalls N] [--console null|pipe]\n"
                  "  --bitrate 0 (the default) leaves the bus unpaced; --count and --idle-seconds are at least 1\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string slave = BENCH_SLAVE_PATH;
    long bitrate = 0;
    int count = 2000;
    int idleSeconds = 10;
    int periodSeconds = 0;
    int syscallCount = 0;
    bool consolePipe = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char *value = argv[i + 1];
        bool ok = true;
        if (a == "--slave")
            slave = value;
        else if (a == "--bitrate")
            ok = parseNumber(value, 0, 1000000, &bitrate);
        else if (a == "--count")
            ok = parseNumber(value, 1, 10000000, &count);
        else if (a == "--idle-seconds")
            ok = parseNumber(value, 1, 86400, &idleSeconds);
        else if (a == "--period-seconds")
            ok = parseNumber(value, 0, 86400, &periodSeconds);
        else if (a == "--syscalls")
            ok = parseNumber(value, 0, 1000000, &syscallCount);
        else if (a == "--console")
            ok = (std::strcmp(value, "null") == 0 || std::strcmp(value, "pipe") == 0) &&
                 (consolePipe = std::strcmp(value, "pipe") == 0, true);
        else
            ok = false;
        if (!ok) return usage();
    }
    const std::string ns = "bench-" + std::to_string(getpid());
    const std::string nsEnv = "VCAN_NS=" + ns;

    int ready[2];
    if (pipe(ready) != 0) return 1;
    std::vector<std::string> hubArgs = {BENCH_HUB_PATH, "--ready-fd", "3"};
    if (bitrate > 0) hubArgs.insert(hubArgs.begin() + 1, {"--bitrate", std::to_string(bitrate)});
    hubArgs.push_back("can0");
    const pid_t hub = spawn(hubArgs, {nsEnv}, ready[1]);
    close(ready[1]);
    char c;
    struct pollfd rp = {ready[0], POLLIN, 0};
    if (poll(&rp, 1, 10000) != 1 || read(ready[0], &c, 1) != 1) {
        (void)fprintf(stderr, "vcan-hub did not start\n");
        return 1;
    }
    setenv("VCAN_NS", ns.c_str(), 1);

    Node master;
    if (!master.connect(ns)) {
        (void)fprintf(stderr, "cannot reach the hub\n");
        return 1;
    }
    // --console pipe: the device's console is a pipe that a thread of this
    // program reads as it comes, as the journal or a terminal would
    int console[2] = {-1, -1};
    if (consolePipe && pipe2(console, O_CLOEXEC) != 0) return 1;
    if (consolePipe) {
        // ends with the program, or at the end of the pipe when the device goes
        std::thread([fd = console[0]] {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        }).detach();
    }
    const pid_t dev = spawn({slave}, {nsEnv, "LD_PRELOAD=" BENCH_PRELOAD_PATH}, -1, console[1]);
    if (consolePipe) close(console[1]);
    struct can_frame f;
    if (!master.receive(0x720, f, 10000)) {
        (void)fprintf(stderr, "no boot-up from %s\n", slave.c_str());
        return 1;
    }
    usleep(300000);  // start-up frames and the first LED passes are over

    if (syscallCount > 0) {
        // The device's system calls per frame, counted by strace: requests
        // answered one at a time, then another node's heartbeats at 1000/s.
        std::string table;
        long lost = 0;
        long calls = syscallsDuring(
            dev,
            [&] {
                for (int i = 0; i < syscallCount; i++)
                    if (expedited(master, 0x1000, 0) < 0) lost++;
            },
            table);
        if (calls < 0) {
            (void)fprintf(stderr, "strace could not count the device's system calls%s\n",
                          std::strlen(STRACE_PATH) == 0 ? " (no strace at configure time)" : "");
            return 1;
        }
        printf("system calls per expedited upload (%d, %ld lost): %.2f\n%s", syscallCount, lost,
               static_cast<double>(calls) / syscallCount, table.c_str());
        Node other;
        if (!other.connect(ns, false)) return 1;
        calls = syscallsDuring(
            dev,
            [&] {
                const auto t0 = Clock::now();
                for (int i = 0; i < syscallCount; i++) {
                    while (msSince(t0) < i) usleep(200);
                    other.send(0x701, {0x05});
                }
            },
            table);
        printf("system calls per heartbeat of another node (%d at 1000/s): %.2f\n%s", syscallCount,
               static_cast<double>(calls) / syscallCount, table.c_str());
        if (!startNode(master)) return 1;
        lost = 0;
        calls = syscallsDuring(
            dev,
            [&] {
                for (int i = 0; i < syscallCount; i++)
                    if (rpdoReadBack(master, static_cast<unsigned char>(i)) < 0) lost++;
            },
            table);
        printf("system calls per RPDO and read-back by SDO (%d, %ld lost): %.2f\n%s", syscallCount, lost,
               static_cast<double>(calls) / syscallCount, table.c_str());
        kill(dev, SIGTERM);
        waitpid(dev, nullptr, 0);
        kill(hub, SIGTERM);
        waitpid(hub, nullptr, 0);
        return calls < 0 ? 1 : 0;
    }

    printf("device %s, bus %s, console %s\n", slave.c_str(),
           bitrate > 0 ? ("paced at " + std::to_string(bitrate) + " bit/s").c_str() : "unpaced",
           consolePipe ? "a pipe read as it comes" : "/dev/null");
    if (bitrate > 0) {
        // two frames of 8 data bytes, 47 + 64 bits each
        printf("wire time of an expedited exchange: %.3f ms\n", 2.0 * 111.0 * 1000.0 / static_cast<double>(bitrate));
    }

    Stats rt;
    for (int i = 0; i < count; i++) {
        const double ms = expedited(master, 0x1000, 0);
        if (ms < 0)
            rt.lost++;
        else
            rt.ms.push_back(ms);
    }
    printf("expedited upload 0x1000 (%d): median %.3f ms, p99 %.3f ms, max %.3f ms, lost %d\n", count, rt.pct(0.5),
           rt.pct(0.99), rt.pct(1.0), rt.lost);

    for (unsigned index : {0x1008u, 0x2001u}) {
        Stats seg;
        size_t bytes = 0;
        for (int i = 0; i < std::max(20, count / 20); i++) {
            const double ms = segmented(master, index, bytes);
            if (ms < 0)
                seg.lost++;
            else
                seg.ms.push_back(ms);
        }
        printf("segmented upload 0x%04X (%zu bytes): median %.3f ms, p99 %.3f ms, failed %d\n", index, bytes,
               seg.pct(0.5), seg.pct(0.99), seg.lost);
    }

    {
        Node other;
        if (!other.connect(ns, false)) return 1;
        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        // Unpaced: 3000 frames/s of traffic the device does not listen to. Paced:
        // other nodes keep the bus full (more frames than it carries), half of
        // them with identifiers above the SDO channel's in priority (0x180..),
        // half below (0x680..). Traffic that is all of higher priority than the
        // SDO identifiers and fills the bus starves them by arbitration, on any
        // device; this measures what the device adds on a full bus.
        const double perMs = bitrate > 0 ? 1.2 * static_cast<double>(bitrate) / 111.0 / 1000.0 : 3.0;
        std::thread load([&] {
            const auto t0 = Clock::now();
            long n = 0;
            std::uint32_t coin = 0x2545F491u;  // xorshift: no fixed phase against the requests
            while (!stop.load()) {
                const long due = static_cast<long>(msSince(t0) * perMs);
                for (; n < due; n++) {
                    coin ^= coin << 13u;
                    coin ^= coin >> 17u;
                    coin ^= coin << 5u;
                    const canid_t base = (bitrate > 0 && (coin & 1u) != 0u) ? 0x680u : 0x180u;
                    other.send(base + static_cast<canid_t>((n / 2) % 0x20), {1, 2, 3, 4, 5, 6, 7, 8});
                }
                usleep(1000);
            }
            sent.store(n);
        });
        Stats bg;
        const int n = std::max(200, count / 4);
        const auto t0 = Clock::now();
        for (int i = 0; i < n; i++) {
            const double ms = expedited(master, 0x1000, 0, 1000);
            if (ms < 0)
                bg.lost++;
            else
                bg.ms.push_back(ms);
        }
        const double secs = msSince(t0) / 1000.0;
        stop.store(true);
        load.join();
        printf("with %.0f unrelated frames/s%s: %d requests, lost %d (%.1f %%), median %.3f ms, p99 %.3f ms\n",
               static_cast<double>(sent.load()) / secs,
               bitrate > 0 ? " offered (bus full, half above the SDO identifiers in priority)" : "", n, bg.lost,
               100.0 * bg.lost / n, bg.pct(0.5), bg.pct(0.99));
    }

    usleep(500000);
    const ProcSample a = sample(dev);
    sleep(static_cast<unsigned>(idleSeconds));
    const ProcSample b = sample(dev);
    printf("idle in PRE-OPERATIONAL (%d s): %.1f wake-ups/s, CPU %.3f %% of one core\n", idleSeconds,
           static_cast<double>(b.ctxt - a.ctxt) / idleSeconds, (b.cpuMs - a.cpuMs) / (idleSeconds * 10.0));

    {
        // An RPDO that sets the outputs and an SDO read of one of them right
        // behind it: the answer after the PDO's work (its console lines).
        if (!startNode(master)) {
            (void)fprintf(stderr, "the device did not apply a receive PDO in OPERATIONAL\n");
            return 1;
        }
        Stats rb;
        for (int i = 0; i < count; i++) {
            const double ms = rpdoReadBack(master, static_cast<unsigned char>(i));
            if (ms < 0)
                rb.lost++;
            else
                rb.ms.push_back(ms);
        }
        printf("RPDO then read-back 0x6200:1 (%d): median %.3f ms, p99 %.3f ms, max %.3f ms, lost %d\n", count,
               rb.pct(0.5), rb.pct(0.99), rb.pct(1.0), rb.lost);
    }

    if (periodSeconds > 0) {
        // heartbeat every 100 ms; transmit PDO 1 (transmission type 254 by
        // default) on its event timer every 50 ms in OPERATIONAL
        if (!download(master, 0x1017, 0, 100, 2) || !download(master, 0x1800, 5, 50, 2)) {
            (void)fprintf(stderr, "the device refused the period settings\n");
            return 1;
        }
        master.send(0x000, {0x01, 0x20});
        std::vector<Clock::time_point> heartbeats, pdos;
        const auto end = Clock::now() + std::chrono::seconds(periodSeconds);
        while (Clock::now() < end) {
            struct can_frame fr;
            Clock::time_point at;
            if (!master.receiveAny(fr, at, 200)) continue;
            if (fr.can_id == 0x720) heartbeats.push_back(at);
            if (fr.can_id == 0x1A0) pdos.push_back(at);
        }
        printPeriods("heartbeat", heartbeats, 100.0);
        printPeriods("transmit PDO 1", pdos, 50.0);
    }

    kill(dev, SIGTERM);
    waitpid(dev, nullptr, 0);
    kill(hub, SIGTERM);
    waitpid(hub, nullptr, 0);
    return 0;
}
