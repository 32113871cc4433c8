// vcan-hub: the bus process of the user-space CAN stand-in. One hub serves one or
// more interface names; each name is its own bus. Frames from one client go to
// every other client whose raw-socket settings accept them. Sends never block:
// a client that stops reading gets a short grace period (so a fast reader that
// was briefly descheduled loses nothing), then its frames are dropped and counted
// while the rest of the bus runs on.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vcan/proto.h"

namespace {

using Clock = std::chrono::steady_clock;
using vcan::CtlType;

volatile sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

struct Record {
    std::uint8_t data[vcan::kFdMtu + 1];
    std::size_t len;
};

struct Client {
    int fd = -1;
    int id = 0;
    std::size_t bus = 0;
    pid_t pid = 0;
    std::string comm = "?";
    enum class Kind { Pending, Bus, Control } kind = Kind::Pending;
    vcan::Settings settings;
    std::deque<Record> outq;  // waiting for room during the grace period
    Clock::time_point lagDeadline{};
    bool stalled = false;       // grace expired: drop until it reads again
    bool wantWritable = false;  // poll for room to leave the stalled state
    bool havePending = false;   // paced mode: the frame this node wants to send
    Record pending{};
    Clock::time_point pendingSince{};
    std::uint64_t sent = 0, received = 0, dropped = 0;
    bool dead = false;
    bool stopRequested = false;
};

struct Bus {
    std::string name;
    int listenFd = -1;
    bool inflight = false;  // paced mode: the frame currently on the wire
    Record inflightRec{};
    int inflightSender = 0;
    Clock::time_point inflightEnd{};
    Clock::time_point lastEnd{};
};

struct Options {
    std::vector<std::string> names;
    long bitrate = 0;
    int graceMs = 500;
    int readyFd = -1;
    bool daemon = false;
    bool ifNeeded = false;
    bool verbose = false;
    std::string log;
};

class Hub {
  public:
    explicit Hub(Options o) : opt_(std::move(o)), ns_(vcan::currentNamespace()) {}

    // Binds every listener; returns false on a hard error. Names already served
    // by another hub are skipped with --if-needed.
    bool listen() {
        for (const auto &name : opt_.names) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                std::perror("vcan-hub: socket");
                return false;
            }
            const auto a = vcan::hubAddress(ns_, name);
            if (::bind(fd, reinterpret_cast<const struct sockaddr *>(&a.addr), a.len) != 0) {
                const int e = errno;
                ::close(fd);
                if (e == EADDRINUSE && opt_.ifNeeded) continue;
                std::fprintf(stderr, "vcan-hub: %s in namespace %s: %s\n", name.c_str(), ns_.c_str(),
                             e == EADDRINUSE ? "already has a hub" : std::strerror(e));
                return false;
            }
            if (::listen(fd, 64) != 0) {
                std::perror("vcan-hub: listen");
                ::close(fd);
                return false;
            }
            Bus b;
            b.name = name;
            b.listenFd = fd;
            buses_.push_back(b);
        }
        return true;
    }

    bool empty() const { return buses_.empty(); }
    std::string busNames() const {
        std::string s;
        for (const auto &b : buses_) s += (s.empty() ? "" : " ") + b.name;
        return s;
    }

    void run() {
        sigset_t all, old;
        sigemptyset(&all);
        sigaddset(&all, SIGINT);
        sigaddset(&all, SIGTERM);
        sigprocmask(SIG_BLOCK, &all, &old);
        sigset_t waitMask = old;
        sigdelset(&waitMask, SIGINT);
        sigdelset(&waitMask, SIGTERM);

        while (gStop == 0 && !stopNow_) {
            std::vector<struct pollfd> pfds;
            std::vector<int> owner;  // -1 - bus index for listeners, else client index
            for (std::size_t i = 0; i < buses_.size(); i++) {
                pfds.push_back({buses_[i].listenFd, POLLIN, 0});
                owner.push_back(-1 - static_cast<int>(i));
            }
            for (std::size_t i = 0; i < clients_.size(); i++) {
                Client &c = *clients_[i];
                short ev = 0;
                const bool paused = c.kind == Client::Kind::Bus && busPaused(c.bus);
                if (c.kind == Client::Kind::Control || (!paused && !(paced() && c.havePending))) ev |= POLLIN;
                if (!c.outq.empty() || c.wantWritable) ev |= POLLOUT;
                // A client that may not be read now is left out entirely, so that its
                // hang-up does not wake the loop before its records can be taken.
                pfds.push_back({ev != 0 ? c.fd : -1, ev, 0});
                owner.push_back(static_cast<int>(i));
            }
            struct timespec ts {};
            const struct timespec *tsp = nullptr;
            const auto deadline = nextDeadline();
            if (deadline) {
                const auto d = std::max(Clock::duration::zero(), *deadline - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
                ts.tv_sec = static_cast<time_t>(ns / 1000000000);
                ts.tv_nsec = static_cast<long>(ns % 1000000000);
                tsp = &ts;
            }
            const int n = ::ppoll(pfds.data(), pfds.size(), tsp, &waitMask);
            if (n < 0 && errno != EINTR) {
                std::perror("vcan-hub: ppoll");
                break;
            }
            if (n > 0) {
                for (std::size_t k = 0; k < pfds.size(); k++) {
                    if (pfds[k].revents == 0) continue;
                    if (owner[k] < 0) {
                        acceptAll(static_cast<std::size_t>(-1 - owner[k]));
                        continue;
                    }
                    Client &c = *clients_[static_cast<std::size_t>(owner[k])];
                    if ((pfds[k].revents & POLLOUT) != 0) flush(c);
                    if ((pfds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readFrom(c);
                }
            }
            expireGrace();
            if (paced()) {
                for (std::size_t b = 0; b < buses_.size(); b++) pump(b);
            }
            reap();
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }

    std::string summary() const {
        std::ostringstream o;
        o << "vcan-hub: stopped, namespace " << ns_ << "\n";
        auto line = [&o, this](const Client &c) {
            if (c.kind != Client::Kind::Bus) return;
            o << "vcan-hub: " << buses_[c.bus].name << " client " << c.id << " (pid " << c.pid << " " << c.comm
              << "): sent " << c.sent << ", received " << c.received << ", dropped " << c.dropped << "\n";
        };
        for (const auto &c : departed_) line(c);
        for (const auto &c : clients_) line(*c);
        return o.str();
    }

    void closeAll() {
        for (auto &c : clients_) ::close(c->fd);
        for (auto &b : buses_) ::close(b.listenFd);
        clients_.clear();
    }

    // Answers a pending stop request after the summary is final.
    void answerStops() {
        const std::string s = summary();
        for (auto &c : clients_) {
            if (c->stopRequested) ::send(c->fd, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }

  private:
    bool paced() const { return opt_.bitrate > 0; }

    bool busPaused(std::size_t bus) const {
        return std::any_of(clients_.begin(), clients_.end(),
                           [bus](const std::unique_ptr<Client> &c) { return c->bus == bus && !c->outq.empty(); });
    }

    std::optional<Clock::time_point> nextDeadline() const {
        std::optional<Clock::time_point> d;
        auto take = [&d](Clock::time_point t) {
            if (!d || t < *d) d = t;
        };
        for (const auto &c : clients_) {
            if (!c->outq.empty()) take(c->lagDeadline);
        }
        if (paced()) {
            for (std::size_t b = 0; b < buses_.size(); b++) {
                if (busPaused(b)) continue;
                if (buses_[b].inflight) take(buses_[b].inflightEnd);
            }
        }
        return d;
    }

    void acceptAll(std::size_t bus) {
        for (;;) {
            const int fd = ::accept4(buses_[bus].listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            auto c = std::make_unique<Client>();
            c->fd = fd;
            c->id = ++lastId_;
            c->bus = bus;
            struct ucred cred {};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
                c->pid = cred.pid;
                std::ifstream comm("/proc/" + std::to_string(cred.pid) + "/comm");
                std::string name;
                if (std::getline(comm, name) && !name.empty()) c->comm = name;
            }
            clients_.push_back(std::move(c));
        }
    }

    void readFrom(Client &c) {
        std::uint8_t buf[vcan::kMaxRecord];
        for (int budget = 0; budget < 64 && !c.dead; budget++) {
            if (c.kind == Client::Kind::Bus && busPaused(c.bus)) return;
            if (paced() && c.havePending) return;
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
            if (n == 0) {
                c.dead = true;
                return;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.dead = true;
                return;
            }
            const auto len = static_cast<std::size_t>(n);
            if (len > sizeof buf) continue;  // oversized record: not ours, ignore
            if (vcan::isFrameRecord(len)) {
                if (c.kind == Client::Kind::Control) continue;
                c.kind = Client::Kind::Bus;  // a client that skipped its settings keeps the defaults
                c.sent++;
                Record r{};
                std::memcpy(r.data, buf, len);
                r.len = len;
                if (paced()) {
                    c.pending = r;
                    c.havePending = true;
                    c.pendingSince = Clock::now();
                    pump(c.bus);
                } else {
                    route(c.bus, r, c.id);
                }
                continue;
            }
            vcan::Settings s;
            const auto type = vcan::decodeControl(buf, len, s);
            if (!type) {
                if (opt_.verbose) std::fprintf(stderr, "vcan-hub: client %d: bad control record\n", c.id);
                continue;
            }
            switch (*type) {
            case CtlType::Settings:
                if (c.kind == Client::Kind::Control) break;
                if (c.kind == Client::Kind::Pending && opt_.verbose) {
                    std::fprintf(stderr, "vcan-hub: %s client %d (pid %d %s) joined\n", buses_[c.bus].name.c_str(),
                                 c.id, static_cast<int>(c.pid), c.comm.c_str());
                }
                c.kind = Client::Kind::Bus;
                if (s.rcvbuf > 0 && s.rcvbuf != c.settings.rcvbuf) applyBuffer(c, s.rcvbuf);
                c.settings = std::move(s);
                break;
            case CtlType::Status: {
                if (c.kind == Client::Kind::Pending) c.kind = Client::Kind::Control;
                const std::string st = status();
                ::send(c.fd, st.data(), st.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            }
            case CtlType::Stop:
                if (c.kind == Client::Kind::Pending) c.kind = Client::Kind::Control;
                c.stopRequested = true;
                stopNow_ = true;
                return;
            }
        }
    }

    // The client's receive buffer is the send buffer of its connection; the kernel
    // doubles the value it is given, so hand it half.
    static void applyBuffer(Client &c, std::int32_t size) {
        const int half = std::max(1, size / 2);
        if (::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUFFORCE, &half, sizeof half) != 0) {
            ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
        }
    }

    void route(std::size_t bus, const Record &r, int sender) {
        for (auto &cp : clients_) {
            Client &c = *cp;
            if (c.bus != bus || c.kind != Client::Kind::Bus || c.dead) continue;
            const bool own = c.id == sender;
            if (!vcan::accepts(c.settings, r.data, r.len, own)) continue;
            Record out = r;
            if (own) out.data[out.len++] = vcan::kOwnEchoMark;
            deliver(c, out);
        }
    }

    void deliver(Client &c, const Record &r) {
        if (!c.outq.empty()) {
            c.outq.push_back(r);
            return;
        }
        const ssize_t n = ::send(c.fd, r.data, r.len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            c.received++;
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            if (c.stalled) {
                c.dropped++;
                c.wantWritable = true;
            } else {
                c.outq.push_back(r);
                c.lagDeadline = Clock::now() + std::chrono::milliseconds(opt_.graceMs);
            }
            return;
        }
        c.dead = true;
    }

    static void flush(Client &c) {
        while (!c.outq.empty()) {
            const Record &r = c.outq.front();
            const ssize_t n = ::send(c.fd, r.data, r.len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) c.dead = true;
                return;
            }
            c.received++;
            c.outq.pop_front();
        }
        if (c.wantWritable) {
            c.wantWritable = false;
            c.stalled = false;
        }
    }

    void expireGrace() {
        const auto now = Clock::now();
        for (auto &c : clients_) {
            if (!c->outq.empty() && now >= c->lagDeadline) {
                c->dropped += c->outq.size();
                c->outq.clear();
                c->stalled = true;
                c->wantWritable = true;
                if (opt_.verbose) {
                    std::fprintf(stderr, "vcan-hub: client %d (pid %d %s) stopped reading\n", c->id,
                                 static_cast<int>(c->pid), c->comm.c_str());
                }
            }
        }
    }

    // Paced mode: the frame on the wire leaves when its bit time is over; the next
    // one is the pending frame that wins arbitration.
    void pump(std::size_t bus) {
        Bus &b = buses_[bus];
        const auto now = Clock::now();
        while (!busPaused(bus)) {
            if (b.inflight) {
                if (now < b.inflightEnd) return;
                b.inflight = false;
                b.lastEnd = b.inflightEnd;
                route(bus, b.inflightRec, b.inflightSender);
                continue;
            }
            Client *best = nullptr;
            std::uint32_t bestKey = 0;
            for (auto &c : clients_) {
                if (c->bus != bus || !c->havePending || c->dead) continue;
                canid_t id;
                std::memcpy(&id, c->pending.data, sizeof id);
                const std::uint32_t key = vcan::arbitrationKey(id);
                if (best == nullptr || key < bestKey) {
                    best = c.get();
                    bestKey = key;
                }
            }
            if (best == nullptr) return;
            const auto start = std::max(b.lastEnd, best->pendingSince);
            const double secs = static_cast<double>(vcan::frameBits(best->pending.data, best->pending.len)) /
                                static_cast<double>(opt_.bitrate);
            b.inflightEnd = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
            b.inflightRec = best->pending;
            b.inflightSender = best->id;
            b.inflight = true;
            best->havePending = false;
        }
    }

    void reap() {
        for (auto it = clients_.begin(); it != clients_.end();) {
            Client &c = **it;
            if (!c.dead) {
                ++it;
                continue;
            }
            if (opt_.verbose && c.kind == Client::Kind::Bus) {
                std::fprintf(stderr, "vcan-hub: %s client %d (pid %d %s) left\n", buses_[c.bus].name.c_str(), c.id,
                             static_cast<int>(c.pid), c.comm.c_str());
            }
            c.dropped += c.outq.size();
            c.outq.clear();
            ::close(c.fd);
            if (c.kind == Client::Kind::Bus) departed_.push_back(std::move(c));
            it = clients_.erase(it);
        }
    }

    std::string status() const {
        std::ostringstream o;
        o << "hub pid " << ::getpid() << " namespace " << ns_ << " bitrate " << opt_.bitrate << "\n";
        for (std::size_t b = 0; b < buses_.size(); b++) {
            std::size_t n = 0;
            for (const auto &c : clients_) n += (c->bus == b && c->kind == Client::Kind::Bus && !c->dead) ? 1u : 0u;
            o << "bus " << buses_[b].name << " index " << vcan::ifIndexOf(buses_[b].name) << " clients " << n << "\n";
            for (const auto &c : clients_) {
                if (c->bus != b || c->kind != Client::Kind::Bus || c->dead) continue;
                const auto &s = c->settings;
                char err[16];
                std::snprintf(err, sizeof err, "0x%08X", s.errMask);
                o << "client " << c->id << " pid " << c->pid << " comm " << c->comm << " sent " << c->sent
                  << " received " << c->received << " dropped " << c->dropped << " stalled " << (c->stalled ? 1 : 0)
                  << " filters " << s.filters.size() << " errmask " << err << " fd " << (s.fdFrames ? 1 : 0) << " own "
                  << (s.recvOwnMsgs ? 1 : 0) << "\n";
            }
        }
        return o.str();
    }

    Options opt_;
    std::string ns_;
    std::vector<Bus> buses_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<Client> departed_;
    int lastId_ = 0;
    bool stopNow_ = false;
};

void usage() {
    std::fputs("usage: vcan-hub [options] [IFNAME...]      serve the buses (default can0)\n"
               "       vcan-hub --list                     names with a hub in $VCAN_NS\n"
               "       vcan-hub --status [IFNAME...]       state of the hubs (default: all)\n"
               "       vcan-hub --stop [IFNAME...]         stop the hubs (default: all)\n"
               "options:\n"
               "  --bitrate N     pace frames like a bus of N bit/s (default: no pacing)\n"
               "  --grace-ms N    how long a client that stops reading may hold up the bus (default 500)\n"
               "  --daemon        detach once listening; --log FILE takes the output\n"
               "  --if-needed     skip names that already have a hub; succeed if none is left\n"
               "  --ready-fd FD   write one byte to FD once listening\n"
               "  -v              report joins, departures and stalled clients\n"
               "namespace: $VCAN_NS (default \"default\"), socket @vcan/<ns>/<ifname>\n",
               stderr);
}

// --status / --stop: one request per distinct hub (a hub may serve several names).
int control(CtlType type, std::vector<std::string> names) {
    const std::string ns = vcan::currentNamespace();
    const bool all = names.empty();
    if (all) names = vcan::listBuses(ns);
    std::vector<std::string> seenHubs;
    int rc = 0;
    for (const auto &n : names) {
        if (!all && !vcan::busExists(ns, n)) {
            std::fprintf(stderr, "vcan-hub: no hub for %s in namespace %s\n", n.c_str(), ns.c_str());
            rc = 1;
            continue;
        }
        if (type == CtlType::Stop) {
            const auto pidOf = vcan::hubRequest(ns, n, CtlType::Status, 2000);
            if (pidOf &&
                std::find(seenHubs.begin(), seenHubs.end(), pidOf->substr(0, pidOf->find('\n'))) != seenHubs.end()) {
                continue;
            }
            const auto r = vcan::hubRequest(ns, n, CtlType::Stop, 5000);
            if (!r) {
                rc = 1;
                continue;
            }
            if (pidOf) seenHubs.push_back(pidOf->substr(0, pidOf->find('\n')));
            std::fputs(r->c_str(), stdout);
            // The listener disappears when the hub has exited.
            for (int i = 0; i < 500 && vcan::busExists(ns, n); i++) ::usleep(10000);
        } else {
            const auto r = vcan::hubRequest(ns, n, CtlType::Status, 2000);
            if (!r) {
                rc = 1;
                continue;
            }
            const std::string head = r->substr(0, r->find('\n'));
            if (std::find(seenHubs.begin(), seenHubs.end(), head) != seenHubs.end()) continue;
            seenHubs.push_back(head);
            std::fputs(r->c_str(), stdout);
        }
    }
    if (all && names.empty() && type == CtlType::Status) {
        std::printf("no hub in namespace %s\n", ns.c_str());
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<CtlType> ctl;
    bool list = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "vcan-hub: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return args[++i];
        };
        if (a == "--bitrate") {
            opt.bitrate = std::strtol(value().c_str(), nullptr, 10);
        } else if (a == "--grace-ms") {
            opt.graceMs = std::max(0, static_cast<int>(std::strtol(value().c_str(), nullptr, 10)));
        } else if (a == "--ready-fd") {
            opt.readyFd = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
        } else if (a == "--log") {
            opt.log = value();
        } else if (a == "--daemon") {
            opt.daemon = true;
        } else if (a == "--if-needed") {
            opt.ifNeeded = true;
        } else if (a == "-v") {
            opt.verbose = true;
        } else if (a == "--list") {
            list = true;
        } else if (a == "--status") {
            ctl = CtlType::Status;
        } else if (a == "--stop") {
            ctl = CtlType::Stop;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else {
            opt.names.push_back(a);
        }
    }
    const std::string ns = vcan::currentNamespace();
    if (!vcan::validName(ns)) {
        std::fprintf(stderr, "vcan-hub: invalid VCAN_NS \"%s\"\n", ns.c_str());
        return 2;
    }
    for (const auto &n : opt.names) {
        if (!vcan::validName(n) || n.size() >= IFNAMSIZ) {
            std::fprintf(stderr, "vcan-hub: invalid interface name \"%s\"\n", n.c_str());
            return 2;
        }
    }
    if (list) {
        for (const auto &n : vcan::listBuses(ns)) std::printf("%s\n", n.c_str());
        return 0;
    }
    if (ctl) return control(*ctl, opt.names);
    if (opt.bitrate < 0) {
        std::fprintf(stderr, "vcan-hub: invalid bit rate\n");
        return 2;
    }
    if (opt.names.empty()) opt.names.push_back("can0");

    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Hub hub(opt);
    if (!hub.listen()) return 1;
    if (hub.empty()) return 0;  // --if-needed and everything already served

    if (opt.daemon) {
        const pid_t p = ::fork();
        if (p < 0) {
            std::perror("vcan-hub: fork");
            return 1;
        }
        if (p > 0) {
            std::printf("vcan-hub: %s up in namespace %s (pid %d)\n", hub.busNames().c_str(), ns.c_str(),
                        static_cast<int>(p));
            return 0;
        }
        ::setsid();
        const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int logFd =
            opt.log.empty() ? nullFd : ::open(opt.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::dup2(nullFd, 0);
        ::dup2(logFd >= 0 ? logFd : nullFd, 1);
        ::dup2(logFd >= 0 ? logFd : nullFd, 2);
    }
    if (opt.readyFd >= 0) {
        const char one = '1';
        if (::write(opt.readyFd, &one, 1) != 1) std::perror("vcan-hub: ready-fd");
        ::close(opt.readyFd);
    }
    if (opt.verbose) {
        std::fprintf(stderr, "vcan-hub: serving %s in namespace %s\n", hub.busNames().c_str(), ns.c_str());
    }
    hub.run();
    const std::string s = hub.summary();
    std::fputs(s.c_str(), stderr);
    hub.answerStops();
    hub.closeAll();
    return 0;
}
