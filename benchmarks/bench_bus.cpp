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
#include <sys/un.h>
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
#include <filesystem>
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
    // One round's time in ms; below 0 when it was lost.
    void add(double t) {
        if (t < 0)
            lost++;
        else
            ms.push_back(t);
    }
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

// An expedited download of up to 4 bytes to a node (the reference device's
// 32 unless given); true when the device confirmed it.
bool download(Node &n, unsigned index, unsigned sub, unsigned value, unsigned size, unsigned node = 0x20) {
    n.drain();
    std::vector<unsigned char> req = {static_cast<unsigned char>(0x23 | ((4 - size) << 2)),
                                      static_cast<unsigned char>(index & 0xFF), static_cast<unsigned char>(index >> 8),
                                      static_cast<unsigned char>(sub)};
    for (unsigned k = 0; k < 4; k++) req.push_back(static_cast<unsigned char>(k < size ? (value >> (8 * k)) : 0));
    n.send(0x600 + node, req);
    struct can_frame f;
    return n.receive(0x580 + node, f, 1000) && f.data[0] == 0x60;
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

// Context switches of one thread, voluntary (its wake-ups) and not.
long contextSwitches(const std::string &statusPath) {
    std::ifstream st(statusPath);
    std::string line;
    long sum = 0;
    while (std::getline(st, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            const std::string field = line.substr(line.find(':') + 1);
            char *end = nullptr;
            errno = 0;
            const long n = std::strtol(field.c_str(), &end, 10);
            if (end != field.c_str() && errno == 0 && n >= 0) sum += n;
        }
    }
    return sum;
}

// The whole process: the sums over its threads (a device's helper threads
// live as long as it does).
ProcSample sample(pid_t pid) {
    ProcSample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    bool schedstat = true;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator(dir + "/task", ec)) {
        s.ctxt += contextSwitches(task.path().string() + "/status");
        // schedstat: nanoseconds on the CPU (finer than utime+stime in clock ticks)
        std::ifstream ss(task.path().string() + "/schedstat");
        unsigned long long runNs = 0;
        if (ss >> runNs)
            s.cpuMs += static_cast<double>(runNs) / 1e6;
        else
            schedstat = false;
    }
    if (!schedstat) {
        std::ifstream sf(dir + "/stat");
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

// A hub for the bus can0 of the namespace ns; its process once it listens,
// else -1.
pid_t startHub(const std::string &ns, long bitrate) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    std::vector<std::string> hubArgs = {BENCH_HUB_PATH, "--ready-fd", "3"};
    if (bitrate > 0) hubArgs.insert(hubArgs.begin() + 1, {"--bitrate", std::to_string(bitrate)});
    hubArgs.push_back("can0");
    const pid_t hub = spawn(hubArgs, {"VCAN_NS=" + ns}, ready[1]);
    close(ready[1]);
    char c;
    struct pollfd rp = {ready[0], POLLIN, 0};
    const bool up = poll(&rp, 1, 10000) == 1 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!up) {
        kill(hub, SIGTERM);
        waitpid(hub, nullptr, 0);
        return -1;
    }
    return hub;
}

// The write end of a pipe that a thread of this program reads as it comes
// (a device's console, as the journal or a terminal would read it), or -1.
int consoleReader() {
    int console[2] = {-1, -1};
    if (pipe2(console, O_CLOEXEC) != 0) return -1;
    // ends with the program, or at the end of the pipe when the device goes
    std::thread([fd = console[0]] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    }).detach();
    return console[1];
}

// A client of the I/O module's control socket (simulated lines): one text
// line each way per command, and the stream of a "watch".
class SimClient {
  public:
    SimClient() = default;
    SimClient(const SimClient &) = delete;
    SimClient &operator=(const SimClient &) = delete;
    ~SimClient() {
        if (fd_ >= 0) close(fd_);
    }
    // The socket is there once the module has opened its lines.
    bool connect(const std::string &path, int timeoutMs) {
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        if (path.size() >= sizeof a.sun_path) return false;
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return false;
            if (::connect(fd_, reinterpret_cast<const struct sockaddr *>(&a), sizeof a) == 0) return true;
            close(fd_);
            fd_ = -1;
            if (Clock::now() > end) return false;
            usleep(10000);
        }
    }
    bool send(const std::string &command) {
        const std::string line = command + "\n";
        return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }
    // The next line (without its newline) within timeoutMs.
    bool readLine(std::string &line, int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            struct pollfd p = {fd_, POLLIN, 0};
            if (left < 0 || poll(&p, 1, left) != 1) return false;
            char chunk[512];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // A command and its one answer line.
    bool command(const std::string &text, std::string &answer) { return send(text) && readLine(answer, 1000); }

  private:
    int fd_ = -1;
    std::string buffer_;
};

// The I/O module's node-ID here, and its PDO 1 both ways.
constexpr unsigned kIoNode = 5;
constexpr canid_t kIoTpdo1 = 0x180 + kIoNode;
constexpr canid_t kIoRpdo1 = 0x200 + kIoNode;

// The I/O module with simulated lines as node 5 on the bus of namespace ns;
// its configuration, state directory and control socket in a scratch
// directory of its own.
struct IoModule {
    pid_t pid = -1;
    std::string dir;
    std::string socketPath;
};

bool startIo(const std::string &program, const std::string &ns, int consoleFd, IoModule &io) {
    char tmpl[] = "/tmp/bench_io_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    io.dir = tmpl;
    io.socketPath = io.dir + "/sim.sock";
    const std::string conf = io.dir + "/io.conf";
    std::ofstream(conf) << "backend = sim\nsim-socket = " << io.socketPath << "\n";
    io.pid = spawn({program, "-i", "can0", "-n", std::to_string(kIoNode), "-c", conf, "-s", io.dir + "/state"},
                   {"VCAN_NS=" + ns, "LD_PRELOAD=" BENCH_PRELOAD_PATH}, -1, consoleFd);
    return io.pid > 0;
}

void stopIo(IoModule &io) {
    if (io.pid > 0) {
        kill(io.pid, SIGTERM);
        waitpid(io.pid, nullptr, 0);
        io.pid = -1;
    }
    std::error_code ec;
    if (!io.dir.empty()) std::filesystem::remove_all(io.dir, ec);
}

// An input edge of line 1.0 to `level`, set on the control socket, to
// transmit PDO 1 on the bus holding it: the time in ms, or -1 when the PDO
// does not come, does not hold the level, or the command is not answered ok.
double edgeToTpdo(Node &peer, SimClient &control, unsigned level) {
    peer.drain();
    const auto t0 = Clock::now();
    if (!control.send(std::string("set in 1.0 ") + (level != 0 ? "1" : "0"))) return -1;
    struct can_frame f;
    const bool got = peer.receive(kIoTpdo1, f, 1000);
    const double ms = msSince(t0);
    std::string answer;
    if (!control.readLine(answer, 1000) || answer != "ok") return -1;
    return (got && f.len >= 1 && (f.data[0] & 1u) == level) ? ms : -1;
}

// Receive PDO 1 setting output 1.0 to `level` (the other outputs 0) to the
// line "out 1.0 LEVEL" of the watch connection: the time in ms, or -1.
double rpdoToLine(Node &peer, SimClient &watch, unsigned level) {
    const auto t0 = Clock::now();
    if (!peer.send(kIoRpdo1, {static_cast<unsigned char>(level), 0})) return -1;
    std::string line;
    if (!watch.readLine(line, 1000)) return -1;
    const double ms = msSince(t0);
    return line == "out 1.0 " + std::to_string(level) ? ms : -1;
}

// A SYNC (no counter) to the synchronous TPDO 1 it sends (type 1): the time
// in ms from the SYNC's send to the TPDO's receipt, or -1.
double syncToTpdo(Node &peer) {
    peer.drain();
    const auto t0 = Clock::now();
    if (!peer.send(0x080, {})) return -1;
    struct can_frame f;
    const bool got = peer.receive(kIoTpdo1, f, 1000);
    const double ms = msSince(t0);
    return got ? ms : -1;
}

// TPDO 1 with a transmission type, set while it is invalid.
bool tpdoOneType(Node &peer, unsigned type) {
    return download(peer, 0x1800, 1, 0x80000000u | kIoTpdo1, 4, kIoNode) &&
           download(peer, 0x1800, 2, type, 1, kIoNode) && download(peer, 0x1800, 1, kIoTpdo1, 4, kIoNode);
}

// The idle cost of the reference device and the I/O module over the same
// window of `seconds`, side by side.
void idleSideBySide(pid_t slave, pid_t io, int seconds, const char *what) {
    usleep(500000);
    const ProcSample s0 = sample(slave);
    const ProcSample i0 = sample(io);
    sleep(static_cast<unsigned>(seconds));
    const ProcSample s1 = sample(slave);
    const ProcSample i1 = sample(io);
    printf("idle in OPERATIONAL, %s (%d s): reference device %.1f wake-ups/s, CPU %.4f %%; I/O module %.1f "
           "wake-ups/s, CPU %.4f %%\n",
           what, seconds, static_cast<double>(s1.ctxt - s0.ctxt) / seconds, (s1.cpuMs - s0.cpuMs) / (seconds * 10.0),
           static_cast<double>(i1.ctxt - i0.ctxt) / seconds, (i1.cpuMs - i0.cpuMs) / (seconds * 10.0));
}

// The I/O module's cases, beside the reference device `slave` (which must be
// OPERATIONAL, reached through `master`): 0 when all ran.
int runIoCases(const std::string &program, const std::string &ns, long bitrate, bool consolePipe, int count,
               int idleSeconds, int heartbeatMs, Node &master, pid_t slave) {
    const std::string ioNs = ns + "-io";
    const pid_t hub = startHub(ioNs, bitrate);
    if (hub < 0) {
        (void)fprintf(stderr, "vcan-hub did not start for the I/O module\n");
        return 1;
    }
    int rc = 1;
    IoModule io;
    {
        Node peer;
        SimClient control;
        SimClient watch;
        std::string answer;
        const int consoleFd = consolePipe ? consoleReader() : -1;
        const bool started = peer.connect(ioNs) && startIo(program, ioNs, consoleFd, io);
        if (consoleFd >= 0) close(consoleFd);
        struct can_frame f;
        if (!started) {
            (void)fprintf(stderr, "cannot start %s\n", program.c_str());
        } else if (!peer.receive(0x700 + kIoNode, f, 10000)) {
            (void)fprintf(stderr, "no boot-up from %s\n", program.c_str());
        } else if (!control.connect(io.socketPath, 5000) || !watch.connect(io.socketPath, 5000) ||
                   !watch.command("watch", answer) || answer != "ok") {
            (void)fprintf(stderr, "no control socket at %s\n", io.socketPath.c_str());
        } else if (!(peer.send(0x000, {0x01, kIoNode}) && download(peer, 0x1017, 0, 0, 2, kIoNode))) {
            // the SDO answer follows the NMT start: OPERATIONAL from here
            (void)fprintf(stderr, "the I/O module did not answer after its NMT start\n");
        } else {
            printf("I/O module %s, simulated lines, node %u on a bus of its own, OPERATIONAL, default PDO mapping\n",
                   program.c_str(), kIoNode);
            Stats edge;
            for (int i = 0; i < count; i++) {
                edge.add(edgeToTpdo(peer, control, static_cast<unsigned>((i + 1) & 1)));
            }
            printf("input edge on the control socket to TPDO 1 0x%03X (%d): median %.3f ms, p99 %.3f ms, max %.3f ms, "
                   "lost %d\n",
                   kIoTpdo1, count, edge.pct(0.5), edge.pct(0.99), edge.pct(1.0), edge.lost);
            Stats out;
            for (int i = 0; i < count; i++) {
                out.add(rpdoToLine(peer, watch, static_cast<unsigned>((i + 1) & 1)));
            }
            printf("RPDO 1 0x%03X to the watch line of output 1.0 (%d): median %.3f ms, p99 %.3f ms, max %.3f ms, "
                   "lost %d\n",
                   kIoRpdo1, count, out.pct(0.5), out.pct(0.99), out.pct(1.0), out.lost);
            if (tpdoOneType(peer, 1)) {
                Stats sync;
                for (int i = 0; i < count; i++) {
                    const double ms = syncToTpdo(peer);
                    if (ms < 0)
                        sync.lost++;
                    else
                        sync.ms.push_back(ms);
                }
                printf("SYNC 0x080 to the synchronous TPDO 1 0x%03X, type 1 (%d): median %.3f ms, p99 %.3f ms, "
                       "max %.3f ms, lost %d\n",
                       kIoTpdo1, count, sync.pct(0.5), sync.pct(0.99), sync.pct(1.0), sync.lost);
            }
            if (!tpdoOneType(peer, 255)) (void)fprintf(stderr, "TPDO 1 did not take its type back\n");

            // Idle: both OPERATIONAL, the module with every input line (16)
            // simulated and a watching client connected.
            const std::string hbText = "producer heartbeat " + std::to_string(heartbeatMs) + " ms";
            if (download(master, 0x1017, 0, 0, 2)) {
                idleSideBySide(slave, io.pid, idleSeconds, "no heartbeat");
                if (download(master, 0x1017, 0, static_cast<unsigned>(heartbeatMs), 2) &&
                    download(peer, 0x1017, 0, static_cast<unsigned>(heartbeatMs), 2, kIoNode)) {
                    idleSideBySide(slave, io.pid, idleSeconds, hbText.c_str());
                    // the module's filter (0x6003) on for its 16 inputs
                    if (download(peer, 0x6003, 1, 0xFF, 1, kIoNode) && download(peer, 0x6003, 2, 0xFF, 1, kIoNode)) {
                        idleSideBySide(slave, io.pid, idleSeconds, (hbText + ", module's input filter on").c_str());
                        rc = 0;
                    }
                }
            }
            (void)download(master, 0x1017, 0, 0, 2);
            if (rc != 0) (void)fprintf(stderr, "a device refused its heartbeat or filter setting\n");
        }
    }
    stopIo(io);
    kill(hub, SIGTERM);
    waitpid(hub, nullptr, 0);
    return rc;
}

// The reference device's cases: SDO round trips and segmented uploads, with
// unrelated traffic, idle in PRE-OPERATIONAL, then an RPDO with its read-back
// (OPERATIONAL from there on). 0 when all ran.
int runSlaveCases(Node &master, const std::string &ns, long bitrate, int count, int idleSeconds, pid_t dev) {
    Stats rt;
    for (int i = 0; i < count; i++) {
        rt.add(expedited(master, 0x1000, 0));
    }
    printf("expedited upload 0x1000 (%d): median %.3f ms, p99 %.3f ms, max %.3f ms, lost %d\n", count, rt.pct(0.5),
           rt.pct(0.99), rt.pct(1.0), rt.lost);

    for (unsigned index : {0x1008u, 0x2001u}) {
        Stats seg;
        size_t bytes = 0;
        for (int i = 0; i < std::max(20, count / 20); i++) {
            seg.add(segmented(master, index, bytes));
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
            bg.add(expedited(master, 0x1000, 0, 1000));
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
            rb.add(rpdoReadBack(master, static_cast<unsigned char>(i)));
        }
        printf("RPDO then read-back 0x6200:1 (%d): median %.3f ms, p99 %.3f ms, max %.3f ms, lost %d\n", count,
               rb.pct(0.5), rb.pct(0.99), rb.pct(1.0), rb.lost);
    }
    return 0;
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
                  "                 [--syscalls N] [--console null|pipe] [--io PATH] [--cases all|slave|io]\n"
                  "                 [--heartbeat-ms N]\n"
                  "  --bitrate 0 (the default) leaves the bus unpaced; --count and --idle-seconds are at least 1\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string slave = BENCH_SLAVE_PATH;
    std::string ioProgram = BENCH_IO_PATH;
    bool slaveCases = true;
    bool ioCases = true;
    int heartbeatMs = 100;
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
        else if (a == "--io")
            ioProgram = value;
        else if (a == "--cases")
            ok =
                (std::strcmp(value, "all") == 0 || std::strcmp(value, "slave") == 0 || std::strcmp(value, "io") == 0) &&
                (slaveCases = std::strcmp(value, "io") != 0, ioCases = std::strcmp(value, "slave") != 0, true);
        else if (a == "--heartbeat-ms")
            ok = parseNumber(value, 1, 65535, &heartbeatMs);
        else if (a == "--syscalls")
            ok = parseNumber(value, 0, 1000000, &syscallCount);
        else if (a == "--console")
            ok = (std::strcmp(value, "null") == 0 || std::strcmp(value, "pipe") == 0) &&
                 (consolePipe = std::strcmp(value, "pipe") == 0, true);
        else
            ok = false;
        if (!ok) return usage();
    }
    if (ioCases && ioProgram.empty()) {
        (void)fprintf(stderr, "this build has no canopen-io: give one with --io PATH, or --cases slave\n");
        return 2;
    }
    const std::string ns = "bench-" + std::to_string(getpid());
    const std::string nsEnv = "VCAN_NS=" + ns;

    const pid_t hub = startHub(ns, bitrate);
    if (hub < 0) {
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
    const int console = consolePipe ? consoleReader() : -1;
    if (consolePipe && console < 0) return 1;
    const pid_t dev = spawn({slave}, {nsEnv, "LD_PRELOAD=" BENCH_PRELOAD_PATH}, -1, console);
    if (console >= 0) close(console);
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

    if (slaveCases && runSlaveCases(master, ns, bitrate, count, idleSeconds, dev) != 0) return 1;
    if (ioCases) {
        // the reference device OPERATIONAL beside the module
        if (!startNode(master) ||
            runIoCases(ioProgram, ns, bitrate, consolePipe, count, idleSeconds, heartbeatMs, master, dev) != 0)
            return 1;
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
