// SPDX-License-Identifier: Apache-2.0
// vcan-hub: the bus process of the user-space CAN stand-in. One hub serves one or
// more interface names; each name is its own bus. Frames from one client go to
// every other client whose raw-socket settings accept them.
//
// The hub's rules:
// - Sends never block and no client ever holds up another: a frame that does not
//   fit into a reader's socket is dropped for that reader alone and counted (the
//   reader learns the count through SO_RXQ_OVFL, as from the kernel); a direct
//   client has a queue of its own at the hub first.
// - Every record is checked: frames no controller could send, empty or unknown
//   records, control requests on bus connections and descriptors sent
//   where none belong are dropped and counted as refused.
// - When the descriptor limit is reached, the listeners rest for a moment instead
//   of spinning on a connection they cannot accept.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bcm.h"
#include "vcan/proto.h"

namespace {

using Clock = std::chrono::steady_clock;
using vcan::CtlType;

volatile sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

constexpr auto kListenRest = std::chrono::milliseconds(100);  // after EMFILE
constexpr std::size_t kMinQueue = 64;
// What a queued frame counts against a reader's receive buffer, as a kernel
// counts a CAN frame's socket buffer.
constexpr std::size_t kBytesPerFrame = 1024;
constexpr std::size_t kDefaultQueue = 50000;
constexpr int kReadBudget = 64;  // records taken from one descriptor per turn

// A record as the hub sends it: frame plus own mark or trailer.
struct Record {
    std::uint8_t data[vcan::kFdMtu + vcan::kTrailer];
    std::size_t len;
};

// A CAN_BCM socket's broadcast manager, and what waits for the socket's
// reader and (on a paced bus) for the wire.
struct BcmState {
    explicit BcmState(bool anyDevice) : manager(anyDevice) {}
    vcan::Bcm manager;
    std::deque<std::vector<std::uint8_t>> toReader;  // messages that did not fit into the reader's socket
    std::deque<Record> toWire;                       // paced bus: frames behind the pending one
};

static_assert(vcan::kMaxRecord >= vcan::Bcm::kMaxRequest, "the hub takes every BCM request whole");
static_assert(vcan::kBcmOriginAt == offsetof(vcan::Bcm::Head, origin) && vcan::kBcmFromBus == vcan::Bcm::kOriginBus,
              "the manager marks a message's interface where the library looks for it");

struct Client {
    int fd = -1;    // the accepted connection
    int data = -1;  // where frames flow: fd, or the descriptor a library client handed over
    int id = 0;
    std::size_t bus = 0;
    pid_t pid = 0;
    std::string comm = "?";
    enum class Kind { Pending, Bus, Control } kind = Kind::Pending;
    vcan::Settings settings;
    std::deque<Record> outq;   // frames that did not fit into the reader's socket
    bool havePending = false;  // paced mode: the frame this node wants to send
    Record pending{};
    Clock::time_point pendingSince{};
    std::uint64_t sent = 0, received = 0, dropped = 0, refused = 0;
    bool dead = false;
    bool stopRequested = false;
    std::unique_ptr<BcmState> bcm;  // a CAN_BCM socket

    bool attached() const { return data != fd; }
};

struct Bus {
    std::string name;
    int listenFd = -1;
    Clock::time_point restUntil{};  // listener not polled before (descriptor limit)
    bool inflight = false;          // paced mode: the frame currently on the wire
    Record inflightRec{};
    int inflightSender = 0;
    Clock::time_point inflightEnd{};
    Clock::time_point lastEnd{};
    // The clients that have left: only their counts are kept.
    std::uint64_t leftClients = 0, leftSent = 0, leftReceived = 0, leftDropped = 0, leftRefused = 0;
};

// A bus's counts over every client that joined it, present or gone.
struct Totals {
    std::uint64_t clients = 0, left = 0, sent = 0, received = 0, dropped = 0, refused = 0;
};

struct Options {
    std::vector<std::string> names;
    long bitrate = 0;
    long queue = static_cast<long>(kDefaultQueue);
    int readyFd = -1;
    bool daemon = false;
    bool ifNeeded = false;
    bool verbose = false;
    std::string log;
};

// Which descriptor of a client a record came from.
enum class Channel { Connection, Data };

// One entry of the poll set: a listener (client < 0) or a client's descriptor.
struct Watch {
    int bus = -1;
    int client = -1;
    Channel channel = Channel::Connection;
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
                (void)std::fprintf(stderr, "vcan-hub: %s in namespace %s: %s\n", name.c_str(), ns_.c_str(),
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
        // A paced frame leaves when its bit time is over. The kernel's default
        // timer slack (50 us) would add its own delay to every frame on the
        // wire, so the hub asks for wake-ups on time.
        if (paced()) (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        while (gStop == 0 && !stopNow_) {
            if (!waitAndServe(waitMask)) break;
            serviceBcm();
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
        for (const auto &c : clients_) line(*c);
        for (std::size_t b = 0; b < buses_.size(); b++) {
            const Totals t = totals(b);
            o << "vcan-hub: " << buses_[b].name << " in all: " << t.clients << " clients (" << t.left << " left), sent "
              << t.sent << ", received " << t.received << ", dropped " << t.dropped << "\n";
        }
        return o.str();
    }

    void closeAll() {
        for (const auto &c : clients_) closeClient(*c);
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

    // ---------------------------------------------------------------- the loop

    // Waits for the next event or deadline and serves what is ready; false on a
    // hard error.
    bool waitAndServe(const sigset_t &waitMask) {
        std::vector<struct pollfd> pfds;
        std::vector<Watch> watches;
        const auto now = Clock::now();
        watchListeners(now, pfds, watches);
        for (std::size_t i = 0; i < clients_.size(); i++) watchClient(i, pfds, watches);
        struct timespec ts {};
        const auto deadline = nextDeadline(now);
        if (deadline) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now).count();
            ts.tv_sec = static_cast<time_t>(std::max<long long>(0, ns) / 1000000000);
            ts.tv_nsec = static_cast<long>(std::max<long long>(0, ns) % 1000000000);
        }
        const int n = ::ppoll(pfds.data(), pfds.size(), deadline ? &ts : nullptr, &waitMask);
        if (n < 0 && errno != EINTR) {
            std::perror("vcan-hub: ppoll");
            return false;
        }
        for (std::size_t k = 0; n > 0 && k < pfds.size(); k++) {
            if (pfds[k].revents != 0) serve(watches[k], pfds[k].revents);
        }
        return true;
    }

    void watchListeners(Clock::time_point now, std::vector<struct pollfd> &pfds, std::vector<Watch> &watches) {
        for (std::size_t b = 0; b < buses_.size(); b++) {
            if (now < buses_[b].restUntil) continue;
            pfds.push_back({buses_[b].listenFd, POLLIN, 0});
            watches.push_back({static_cast<int>(b), -1, Channel::Connection});
        }
    }

    // A client's connection is always read (settings, hang-up); frames are not
    // taken from a paced client whose last frame still waits for the bus.
    void watchClient(std::size_t i, std::vector<struct pollfd> &pfds, std::vector<Watch> &watches) {
        const Client &c = *clients_[i];
        const bool takeFrames = !(paced() && c.havePending) || c.bcm;  // BCM requests never wait for the wire
        const short out = c.outq.empty() && !bcmWaits(c) ? 0 : POLLOUT;
        const int idx = static_cast<int>(i);
        if (!c.attached()) {
            const short ev = static_cast<short>((takeFrames || c.kind == Client::Kind::Control ? POLLIN : 0) | out);
            // A client that may not be read now is left out, so that its hang-up
            // does not wake the loop before its records can be taken.
            pfds.push_back({ev != 0 ? c.fd : -1, ev, 0});
            watches.push_back({-1, idx, Channel::Connection});
            return;
        }
        pfds.push_back({c.fd, POLLIN, 0});
        watches.push_back({-1, idx, Channel::Connection});
        const short ev = static_cast<short>((takeFrames ? POLLIN : 0) | out);
        pfds.push_back({ev != 0 ? c.data : -1, ev, 0});
        watches.push_back({-1, idx, Channel::Data});
    }

    void serve(const Watch &w, short revents) {
        if (w.client < 0) {
            acceptAll(static_cast<std::size_t>(w.bus));
            return;
        }
        Client &c = *clients_[static_cast<std::size_t>(w.client)];
        if ((revents & POLLOUT) != 0) flush(c);
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) readFrom(c, w.channel);
    }

    std::optional<Clock::time_point> nextDeadline(Clock::time_point now) const {
        std::optional<Clock::time_point> d;
        auto consider = [&d](Clock::time_point t) {
            if (!d || t < *d) d = t;
        };
        for (const auto &b : buses_) {
            if (now < b.restUntil) consider(b.restUntil);
            if (paced() && b.inflight) consider(b.inflightEnd - kEarlyWake);
        }
        bcmDeadline(now, consider);
        return d;
    }

    // ---------------------------------------------------------------- joining

    void acceptAll(std::size_t bus) {
        for (;;) {
            const int fd = ::accept4(buses_[bus].listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                addClient(bus, fd);
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays in the backlog: try again after a rest
                // instead of waking for it at once.
                buses_[bus].restUntil = Clock::now() + kListenRest;
                if (opt_.verbose) (void)std::fprintf(stderr, "vcan-hub: accept: %s\n", std::strerror(errno));
            }
            return;
        }
    }

    void addClient(std::size_t bus, int fd) {
        // Another user's program does not join (or ask for status): the bus
        // name is open to every local user, the bus is not.
        long uid = -1;
        if (!vcan::peerAllowed(fd, uid)) {
            // told why, so that its library can say so
            (void)::send(fd, &vcan::kRefusedMark, sizeof vcan::kRefusedMark, MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(fd);
            refusedUsers_++;
            if (opt_.verbose) {
                (void)std::fprintf(stderr, "vcan-hub: %s: refused a client of uid %ld (VCAN_OTHER_USERS=1 admits it)\n",
                                   buses_[bus].name.c_str(), uid);
            }
            return;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->data = fd;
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

    // ---------------------------------------------------------------- reading

    // One record from a descriptor; returns its length (records longer than the
    // buffer report their real length), 0 for an empty record, -1 for nothing
    // more now, -2 for hang-up. A descriptor that came with it lands in `passed`.
    static ssize_t receive(int fd, std::uint8_t *buf, std::size_t size, int &passed) {
        struct iovec iov {
            buf, size
        };
        alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int) * 4)];
        struct msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = cbuf;
        m.msg_controllen = sizeof cbuf;
        const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -1 : -2;
        passed = takeDescriptors(m);
        if (n == 0 && hungUp(fd)) return -2;
        return n;
    }

    // Keeps the first descriptor of a record, closes any other.
    static int takeDescriptors(struct msghdr &m) {
        int first = -1;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < n; i++) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (first < 0) {
                    first = fd;
                } else {
                    ::close(fd);
                }
            }
        }
        return first;
    }

    // An empty record and the end of the connection both read as 0 bytes.
    static bool hungUp(int fd) {
        struct pollfd p {
            fd, POLLRDHUP, 0
        };
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    void readFrom(Client &c, Channel ch) {
        std::uint8_t buf[vcan::kMaxRecord];
        const int fd = ch == Channel::Data ? c.data : c.fd;
        for (int budget = 0; budget < kReadBudget && !c.dead && !stopNow_; budget++) {
            if (ch == Channel::Data || !c.attached()) {
                if (paced() && c.havePending && !c.bcm) return;
            }
            int passed = -1;
            const ssize_t n = receive(fd, buf, sizeof buf, passed);
            if (n == -1) return;
            if (n == -2) {
                // A library client that closed its socket: the frames it wrote
                // before are still on their way, as with the kernel.
                if (ch == Channel::Connection && c.attached()) drain(c);
                c.dead = true;
                return;
            }
            take(c, ch, buf, static_cast<std::size_t>(n), passed);
        }
    }

    void drain(Client &c) {
        std::uint8_t buf[vcan::kMaxRecord];
        for (;;) {
            int passed = -1;
            const ssize_t n = receive(c.data, buf, sizeof buf, passed);
            if (n < 0) return;
            take(c, Channel::Data, buf, static_cast<std::size_t>(n), passed);
        }
    }

    void take(Client &c, Channel ch, const std::uint8_t *buf, std::size_t len, int passed) {
        if (c.bcm && ch == Channel::Data) {
            takeBcm(c, buf, len, passed);
        } else if (len > vcan::kMaxRecord || len == 0) {
            refuse(c, passed, "empty or oversized record");
        } else if (vcan::isFrameRecord(len)) {
            takeFrame(c, ch, buf, len, passed);
        } else {
            takeControl(c, ch, buf, len, passed);
        }
    }

    void refuse(Client &c, int passed, const char *why) {
        if (passed >= 0) ::close(passed);
        c.refused++;
        if (opt_.verbose) (void)std::fprintf(stderr, "vcan-hub: client %d: refused %s\n", c.id, why);
    }

    void takeFrame(Client &c, Channel ch, const std::uint8_t *buf, std::size_t len, int passed) {
        if (passed >= 0 || c.kind == Client::Kind::Control || (c.attached() && ch == Channel::Connection)) {
            refuse(c, passed, "frame on a control connection");
            return;
        }
        Record r{};
        std::memcpy(r.data, buf, len);
        r.len = len;
        // The library already applied the kernel's sender checks; a direct client
        // stands for a controller on the wire.
        const bool valid = c.attached() ? vcan::validTxFrame(r.data, len, c.settings.fdFrames)
                                        : vcan::acceptWireFrame(r.data, len, c.settings.fdFrames);
        if (!valid) {
            refuse(c, passed, "frame no controller could send");
            return;
        }
        c.kind = Client::Kind::Bus;  // a client that skipped its settings keeps the defaults
        c.sent++;
        if (paced()) {
            c.pending = r;
            c.havePending = true;
            c.pendingSince = Clock::now();
            pump(c.bus);
        } else {
            route(c.bus, r, c.id);
        }
    }

    void takeControl(Client &c, Channel ch, const std::uint8_t *buf, std::size_t len, int passed) {
        vcan::Settings s;
        const auto type = vcan::decodeControl(buf, len, s);
        if (!type || ch == Channel::Data) {
            refuse(c, passed, "unknown record");
            return;
        }
        switch (*type) {
        case CtlType::Settings:
            takeSettings(c, std::move(s), passed);
            return;
        case CtlType::Status:
        case CtlType::Stop:
            if (passed >= 0 || c.kind == Client::Kind::Bus) {
                refuse(c, passed, "control request on a bus connection");
                return;
            }
            c.kind = Client::Kind::Control;
            answerControl(c, *type);
            return;
        }
    }

    void takeSettings(Client &c, vcan::Settings s, int passed) {
        if (c.kind == Client::Kind::Control) {
            refuse(c, passed, "settings on a control connection");
            return;
        }
        if (!bcmSettingsFit(c, s, passed)) {
            refuse(c, passed, "a change of socket type");
            return;
        }
        if (passed >= 0) {
            if (c.kind != Client::Kind::Pending || !isRecordSocket(passed)) {
                refuse(c, passed, "descriptor where none belongs");
                return;
            }
            c.data = passed;
        }
        if (c.kind == Client::Kind::Pending && opt_.verbose) {
            (void)std::fprintf(stderr, "vcan-hub: %s client %d (pid %d %s) joined\n", buses_[c.bus].name.c_str(), c.id,
                               static_cast<int>(c.pid), c.comm.c_str());
        }
        c.kind = Client::Kind::Bus;
        // A direct client's receive buffer is the send buffer of its connection.
        if (!c.attached() && s.rcvbuf > 0 && s.rcvbuf != c.settings.rcvbuf) applyBuffer(c.fd, s.rcvbuf);
        c.settings = std::move(s);
        if (c.settings.bcm && !c.bcm) c.bcm = std::make_unique<BcmState>(c.settings.bcmAnyDevice);
    }

    static bool isRecordSocket(int fd) {
        int type = 0, domain = 0;
        socklen_t l1 = sizeof type, l2 = sizeof domain;
        return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l1) == 0 &&
               ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &l2) == 0 && type == SOCK_SEQPACKET &&
               domain == AF_UNIX;
    }

    void answerControl(Client &c, CtlType type) {
        if (type == CtlType::Stop) {
            c.stopRequested = true;
            stopNow_ = true;
            return;
        }
        const std::string st = status();
        ::send(c.fd, st.data(), st.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    // The kernel doubles the value it is given, so hand it half.
    static void applyBuffer(int fd, std::int32_t size) {
        const int half = std::max(1, size / 2);
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &half, sizeof half) != 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
        }
    }

    // ---------------------------------------------------------------- delivery

    void route(std::size_t bus, const Record &r, int sender) {
        for (const auto &cp : clients_) {
            Client &c = *cp;
            if (c.bus != bus || c.kind != Client::Kind::Bus || c.dead) continue;
            if (c.bcm) {
                bcmFrame(c, r);
                continue;
            }
            const bool own = c.id == sender;
            if (vcan::accepts(c.settings, r.data, r.len, own)) deliver(c, wireRecord(c, r, own));
        }
    }

    // The frame as this client gets it: with the trailer for library clients,
    // with the own mark for direct ones.
    static Record wireRecord(const Client &c, const Record &r, bool own) {
        Record out = r;
        if (c.attached()) {
            out.data[out.len++] = own ? vcan::kOwnFlag : 0;
            const auto drops = static_cast<std::uint32_t>(c.dropped);
            std::memcpy(out.data + out.len, &drops, sizeof drops);
            out.len += sizeof drops;
        } else if (own) {
            out.data[out.len++] = vcan::kOwnEchoMark;
        }
        return out;
    }

    std::size_t queueLimit(const Client &c) const {
        // A direct client's queue (and a CAN_BCM socket's messages): about a
        // frame per kilobyte of its receive buffer.
        if (c.settings.rcvbuf > 0) {
            return std::max(kMinQueue, static_cast<std::size_t>(c.settings.rcvbuf) / kBytesPerFrame);
        }
        return static_cast<std::size_t>(opt_.queue);
    }

    void deliver(Client &c, const Record &r) {
        if (c.outq.empty()) {
            const ssize_t n = ::send(c.data, r.data, r.len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                c.received++;
                return;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
                c.dead = true;
                return;
            }
        }
        // A library client's socket pair is its socket's receive buffer: the
        // library sizes it as the socket's (SO_RCVBUF as read back) and the
        // pair counts each frame against it as the kernel counts a CAN frame,
        // so it holds what a kernel socket holds. A frame that does not fit is
        // lost, as the kernel drops it.
        if (!c.attached() && c.outq.size() < queueLimit(c)) {
            c.outq.push_back(r);
        } else {
            c.dropped++;  // this reader is behind: it loses the frame, nobody waits
        }
    }

    static void flush(Client &c) {
        while (!c.outq.empty()) {
            const Record &r = c.outq.front();
            const ssize_t n = ::send(c.data, r.data, r.len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) c.dead = true;
                return;
            }
            c.received++;
            c.outq.pop_front();
        }
        if (c.bcm) flushBcm(c);
    }

    // ---------------------------------------------------------------- broadcast manager

    // A client is a CAN_BCM socket from its first settings on (those of a
    // library client, which hand over its descriptor) and never changes type.
    static bool bcmSettingsFit(const Client &c, const vcan::Settings &s, int passed) {
        if (s.bcm == (c.bcm != nullptr) && s.bcmAnyDevice == c.settings.bcmAnyDevice) return true;
        return c.kind == Client::Kind::Pending && passed >= 0 && !c.bcm;
    }

    // One write to a BCM socket: its manager carries it out, then the writer,
    // which waits on the descriptor that came with the write, gets the result
    // (the count a write returns, or a negative errno) as a 64-bit number.
    void takeBcm(Client &c, const std::uint8_t *buf, std::size_t len, int passed) {
        vcan::Bcm::Output out;
        const long result = c.bcm->manager.request(buf, std::min(len, vcan::kMaxRecord), len, Clock::now(), out);
        bcmCarryOut(c, out);
        if (passed < 0) return;
        const std::int64_t answer = result;
        (void)::send(passed, &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(passed);
    }

    void bcmCarryOut(Client &c, const vcan::Bcm::Output &out) {
        for (const auto &f : out.frames) bcmEmit(c, f);
        for (const auto &m : out.messages) deliverBcm(c, m);
    }

    // A frame of a BCM socket goes on the bus like any other; every raw
    // socket gets it (the broadcast manager's frames always loop back).
    void bcmEmit(Client &c, const std::vector<std::uint8_t> &f) {
        if (c.dead || !vcan::isFrameRecord(f.size())) return;
        Record r{};
        std::memcpy(r.data, f.data(), f.size());
        r.len = f.size();
        c.sent++;
        if (!paced()) {
            route(c.bus, r, c.id);
        } else if (!c.havePending) {
            c.pending = r;
            c.havePending = true;
            c.pendingSince = Clock::now();
            pump(c.bus);
        } else if (c.bcm->toWire.size() < kMinQueue) {
            c.bcm->toWire.push_back(r);
        } else {
            c.dropped++;  // as a full transmit queue drops it
        }
    }

    // A frame on the bus reaches the socket's filters. Frames they answer
    // with (replies to remote requests) go out on the next turn of the loop,
    // not from within this delivery.
    void bcmFrame(Client &c, const Record &r) {
        vcan::Bcm::Output out;
        c.bcm->manager.frame(r.data, r.len, Clock::now(), out);
        std::transform(out.frames.begin(), out.frames.end(), std::back_inserter(bcmLater_),
                       [&c](const auto &f) { return std::make_pair(c.id, f); });
        for (const auto &m : out.messages) deliverBcm(c, m);
    }

    // A message for the socket's reader; one that does not fit waits in the
    // socket's own queue, as frames do for a raw socket.
    void deliverBcm(Client &c, const std::vector<std::uint8_t> &m) {
        auto &q = c.bcm->toReader;
        if (q.empty()) {
            const ssize_t n = ::send(c.data, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                c.received++;
                return;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
                c.dead = true;
                return;
            }
        }
        if (q.size() < queueLimit(c)) {
            q.push_back(m);
        } else {
            c.dropped++;
        }
    }

    static bool bcmWaits(const Client &c) { return c.bcm && !c.bcm->toReader.empty(); }

    static void flushBcm(Client &c) {
        auto &q = c.bcm->toReader;
        while (!q.empty()) {
            const ssize_t n = ::send(c.data, q.front().data(), q.front().size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) c.dead = true;
                return;
            }
            c.received++;
            q.pop_front();
        }
    }

    // Every turn of the loop: the timers that are due, the frames filters
    // answered with, and (paced bus) the next frame of each BCM socket.
    void serviceBcm() {
        const auto now = Clock::now();
        for (const auto &cp : clients_) {
            Client &c = *cp;
            if (!c.bcm || c.dead) continue;
            vcan::Bcm::Output out;
            c.bcm->manager.expire(now, out);
            bcmCarryOut(c, out);
        }
        for (int n = 0; n < kReadBudget && !bcmLater_.empty(); n++) {
            const auto later = std::move(bcmLater_.front());
            bcmLater_.pop_front();
            const auto it = std::find_if(clients_.begin(), clients_.end(),
                                         [&later](const auto &c) { return c->id == later.first && c->bcm; });
            if (it != clients_.end()) bcmEmit(**it, later.second);
        }
        if (!paced()) return;
        for (const auto &cp : clients_) {
            Client &c = *cp;
            if (!c.bcm || c.dead || c.havePending || c.bcm->toWire.empty()) continue;
            c.pending = c.bcm->toWire.front();
            c.bcm->toWire.pop_front();
            c.havePending = true;
            c.pendingSince = now;
        }
    }

    template <typename F> void bcmDeadline(Clock::time_point now, F &consider) const {
        if (!bcmLater_.empty()) consider(now);
        for (const auto &c : clients_) {
            if (!c->bcm || c->dead) continue;
            if (const auto t = c->bcm->manager.nextDeadline()) consider(*t);
            if (paced() && !c->havePending && !c->bcm->toWire.empty()) consider(now);
        }
    }

    // ---------------------------------------------------------------- pacing

    // Paced mode: the frame on the wire leaves when its bit time is over; the next
    // one is the pending frame that wins arbitration.
    void pump(std::size_t bus) {
        Bus &b = buses_[bus];
        const auto now = Clock::now();
        for (;;) {
            if (b.inflight) {
                if (now + kEarlyWake < b.inflightEnd) return;
                waitUntil(b.inflightEnd);
                b.inflight = false;
                b.lastEnd = b.inflightEnd;
                route(bus, b.inflightRec, b.inflightSender);
                continue;
            }
            Client *best = arbitrationWinner(bus);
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

    // A timer wakes a process some tens of microseconds late, even without
    // timer slack, and a frame's end would be late by as much. The hub wakes
    // this much early and waits out the rest on the clock, so a frame leaves
    // at the end of its last bit, as on a wire.
    static constexpr std::chrono::microseconds kEarlyWake{50};

    static void waitUntil(Clock::time_point t) {
        while (Clock::now() < t) {
        }
    }

    Client *arbitrationWinner(std::size_t bus) {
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
        return best;
    }

    // ---------------------------------------------------------------- leaving

    static void closeClient(Client &c) {
        if (c.attached()) ::close(c.data);
        ::close(c.fd);
    }

    void reap() {
        for (auto it = clients_.begin(); it != clients_.end();) {
            Client &c = **it;
            if (!c.dead) {
                ++it;
                continue;
            }
            if (opt_.verbose && c.kind == Client::Kind::Bus) {
                (void)std::fprintf(stderr, "vcan-hub: %s client %d (pid %d %s) left\n", buses_[c.bus].name.c_str(),
                                   c.id, static_cast<int>(c.pid), c.comm.c_str());
            }
            c.dropped += c.outq.size();
            c.outq.clear();
            closeClient(c);
            if (c.kind == Client::Kind::Bus) forget(c);
            it = clients_.erase(it);
        }
    }

    // A client that left: its counts go into its bus's, its record goes.
    void forget(const Client &c) {
        Bus &b = buses_[c.bus];
        b.leftClients++;
        b.leftSent += c.sent;
        b.leftReceived += c.received;
        b.leftDropped += c.dropped;
        b.leftRefused += c.refused;
    }

    Totals totals(std::size_t b) const {
        const Bus &bus = buses_[b];
        Totals t{bus.leftClients, bus.leftClients, bus.leftSent, bus.leftReceived, bus.leftDropped, bus.leftRefused};
        for (const auto &c : clients_) {
            if (c->bus != b || c->kind != Client::Kind::Bus) continue;
            t.clients++;
            t.sent += c->sent;
            t.received += c->received;
            t.dropped += c->dropped;
            t.refused += c->refused;
        }
        return t;
    }

    // ---------------------------------------------------------------- status

    std::string status() const {
        std::ostringstream o;
        o << "hub pid " << ::getpid() << " namespace " << ns_ << " bitrate " << opt_.bitrate << " refused users "
          << refusedUsers_ << "\n";
        for (std::size_t b = 0; b < buses_.size(); b++) {
            const auto n = std::count_if(clients_.begin(), clients_.end(), [b](const auto &c) { return onBus(*c, b); });
            o << "bus " << buses_[b].name << " index " << vcan::ifIndexOf(ns_, buses_[b].name) << " clients " << n
              << "\n";
            for (const auto &c : clients_) {
                if (onBus(*c, b)) o << clientLine(*c) << "\n";
            }
            const Totals t = totals(b);
            o << "total " << buses_[b].name << " clients " << t.clients << " left " << t.left << " sent " << t.sent
              << " received " << t.received << " dropped " << t.dropped << " refused " << t.refused << "\n";
        }
        return o.str();
    }

    static bool onBus(const Client &c, std::size_t b) { return c.bus == b && c.kind == Client::Kind::Bus && !c.dead; }

    std::string clientLine(const Client &c) const {
        const auto &s = c.settings;
        char err[16];
        (void)std::snprintf(err, sizeof err, "0x%08X", s.errMask);
        std::ostringstream o;
        o << "client " << c.id << " pid " << c.pid << " comm " << c.comm << " sent " << c.sent << " received "
          << c.received << " dropped " << c.dropped << " queued " << c.outq.size() << " limit " << queueLimit(c)
          << " refused " << c.refused << " filters " << s.filters.size() << " errmask " << err << " fd "
          << (s.fdFrames ? 1 : 0) << " own " << (s.recvOwnMsgs ? 1 : 0);
        return o.str();
    }

    Options opt_;
    std::string ns_;
    std::vector<Bus> buses_;
    std::vector<std::unique_ptr<Client>> clients_;
    int lastId_ = 0;
    std::uint64_t refusedUsers_ = 0;  // connections of other users, closed at once
    bool stopNow_ = false;
    std::deque<std::pair<int, std::vector<std::uint8_t>>> bcmLater_;  // (client id, frame) for the next turn
};

void usage() {
    (void)std::fputs("usage: vcan-hub [options] [IFNAME...]      serve the buses (default can0)\n"
                     "       vcan-hub --list                     names with a hub in $VCAN_NS\n"
                     "       vcan-hub --status [IFNAME...]       state of the hubs (default: all)\n"
                     "       vcan-hub --stop [IFNAME...]         stop the hubs (default: all)\n"
                     "options:\n"
                     "  --bitrate N     pace frames like a bus of N bit/s (default: no pacing)\n"
                     "  --queue N       frames held for a reader that falls behind, when its receive\n"
                     "                  buffer does not say (default 50000); beyond, it loses them\n"
                     "  --daemon        detach once listening; --log FILE takes the output\n"
                     "  --if-needed     skip names that already have a hub; succeed if none is left\n"
                     "  --ready-fd FD   write one byte to FD once listening\n"
                     "  -v              report joins, departures and refused records\n"
                     "namespace: $VCAN_NS (default \"default\"), socket @vcan/<ns>/<ifname>\n",
                     stderr);
}

// --status / --stop: one request per distinct hub (a hub may serve several names).
int control(CtlType type, std::vector<std::string> names) {
    const std::string ns = vcan::currentNamespace();
    const bool all = names.empty();
    if (all) names = vcan::listBuses(ns);
    std::vector<std::string> seenHubs;
    auto seen = [&seenHubs](const std::optional<std::string> &reply) {
        return reply &&
               std::find(seenHubs.begin(), seenHubs.end(), reply->substr(0, reply->find('\n'))) != seenHubs.end();
    };
    int rc = 0;
    for (const auto &n : names) {
        if (!all && !vcan::busExists(ns, n)) {
            (void)std::fprintf(stderr, "vcan-hub: no hub for %s in namespace %s\n", n.c_str(), ns.c_str());
            rc = 1;
            continue;
        }
        const auto st = vcan::hubRequest(ns, n, CtlType::Status, 2000);
        if (seen(st)) continue;
        if (st) seenHubs.push_back(st->substr(0, st->find('\n')));
        const auto r = type == CtlType::Stop ? vcan::hubRequest(ns, n, CtlType::Stop, 5000) : st;
        if (!r) {
            rc = 1;
            continue;
        }
        (void)std::fputs(r->c_str(), stdout);
        // The listener disappears when the hub has exited.
        for (int i = 0; type == CtlType::Stop && i < 500 && vcan::busExists(ns, n); i++) ::usleep(10000);
    }
    if (all && names.empty() && type == CtlType::Status) {
        std::printf("no hub in namespace %s\n", ns.c_str());
    }
    return rc;
}

// A decimal number in [lo, hi] and nothing else ("12x", "", "-1", " 5" are no numbers).
std::optional<long> number(const std::string &text, long lo, long hi) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    long v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

struct Command {
    Options opt;
    std::optional<CtlType> ctl;
    bool list = false;
    bool help = false;
};

// An option without a value: sets it in cmd, false when a is none of them.
bool takeFlag(const std::string &a, Command &cmd) {
    if (a == "--daemon") {
        cmd.opt.daemon = true;
    } else if (a == "--if-needed") {
        cmd.opt.ifNeeded = true;
    } else if (a == "-v") {
        cmd.opt.verbose = true;
    } else if (a == "--list") {
        cmd.list = true;
    } else if (a == "--status") {
        cmd.ctl = CtlType::Status;
    } else if (a == "--stop") {
        cmd.ctl = CtlType::Stop;
    } else if (a == "-h" || a == "--help") {
        cmd.help = true;
    } else {
        return false;
    }
    return true;
}

// Parses the command line; nullopt (after a message) when it is malformed.
std::optional<Command> parse(const std::vector<std::string> &args) {
    Command cmd;
    auto numeric = [&args](std::size_t &i, long lo, long hi) -> std::optional<long> {
        const std::string &opt = args[i];
        if (i + 1 >= args.size()) {
            (void)std::fprintf(stderr, "vcan-hub: %s needs a value\n", opt.c_str());
            return std::nullopt;
        }
        const auto v = number(args[++i], lo, hi);
        if (!v)
            (void)std::fprintf(stderr, "vcan-hub: %s needs a number from %ld to %ld, not \"%s\"\n", opt.c_str(), lo, hi,
                               args[i].c_str());
        return v;
    };
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        std::optional<long> v = 0;
        if (a == "--bitrate") {
            v = numeric(i, 1, 100000000);
            cmd.opt.bitrate = v.value_or(0);
        } else if (a == "--queue") {
            v = numeric(i, 0, 10000000);
            cmd.opt.queue = v.value_or(0);
        } else if (a == "--ready-fd") {
            v = numeric(i, 0, std::numeric_limits<int>::max());
            cmd.opt.readyFd = static_cast<int>(v.value_or(-1));
        } else if (a == "--log") {
            if (i + 1 < args.size()) {
                cmd.opt.log = args[++i];
            } else {
                (void)std::fprintf(stderr, "vcan-hub: --log needs a value\n");
                v = std::nullopt;
            }
        } else if (takeFlag(a, cmd)) {
            // an option without a value
        } else if (!a.empty() && a[0] == '-') {
            (void)std::fprintf(stderr, "vcan-hub: unknown option %s\n", a.c_str());
            v = std::nullopt;
        } else {
            cmd.opt.names.push_back(a);
        }
        if (!v) return std::nullopt;
    }
    return cmd;
}

bool validNames(const std::string &ns, const std::vector<std::string> &names) {
    if (!vcan::validName(ns)) {
        (void)std::fprintf(stderr, "vcan-hub: invalid VCAN_NS \"%s\"\n", ns.c_str());
        return false;
    }
    const auto bad = std::find_if(names.begin(), names.end(),
                                  [](const std::string &n) { return !vcan::validName(n) || n.size() >= IFNAMSIZ; });
    if (bad != names.end()) {
        (void)std::fprintf(stderr, "vcan-hub: invalid interface name \"%s\"\n", bad->c_str());
        return false;
    }
    return true;
}

void installSignals() {
    (void)::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Every client costs one or two descriptors: take what the system allows.
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// --daemon: the parent reports and leaves; returns true in the parent.
bool detach(const Options &opt, const Hub &hub, const std::string &ns, int &rc) {
    const pid_t p = ::fork();
    if (p < 0) {
        std::perror("vcan-hub: fork");
        rc = 1;
        return true;
    }
    if (p > 0) {
        std::printf("vcan-hub: %s up in namespace %s (pid %d)\n", hub.busNames().c_str(), ns.c_str(),
                    static_cast<int>(p));
        rc = 0;
        return true;
    }
    ::setsid();
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int logFd =
        opt.log.empty() ? nullFd : ::open(opt.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ::dup2(nullFd, 0);
    ::dup2(logFd >= 0 ? logFd : nullFd, 1);
    ::dup2(logFd >= 0 ? logFd : nullFd, 2);
    return false;
}

void signalReady(int fd) {
    if (fd < 0) return;
    const char one = '1';
    if (::write(fd, &one, 1) != 1) std::perror("vcan-hub: ready-fd");
    ::close(fd);
}

int serveBuses(const Options &opt, const std::string &ns) {
    installSignals();
    Hub hub(opt);
    if (!hub.listen()) return 1;
    if (hub.empty()) return 0;  // --if-needed and everything already served
    int rc = 0;
    if (opt.daemon && detach(opt, hub, ns, rc)) return rc;
    signalReady(opt.readyFd);
    if (opt.verbose) {
        (void)std::fprintf(stderr, "vcan-hub: serving %s in namespace %s\n", hub.busNames().c_str(), ns.c_str());
    }
    hub.run();
    const std::string s = hub.summary();
    (void)std::fputs(s.c_str(), stderr);
    hub.answerStops();
    hub.closeAll();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    auto cmd = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!cmd) {
        usage();
        return 2;
    }
    if (cmd->help) {
        usage();
        return 0;
    }
    const std::string ns = vcan::currentNamespace();
    if (!validNames(ns, cmd->opt.names)) return 2;
    if (cmd->list) {
        for (const auto &n : vcan::listBuses(ns)) std::printf("%s\n", n.c_str());
        return 0;
    }
    if (cmd->ctl) return control(*cmd->ctl, cmd->opt.names);
    if (cmd->opt.names.empty()) cmd->opt.names.push_back("can0");
    return serveBuses(cmd->opt, ns);
}
