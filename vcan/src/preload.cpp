// SPDX-License-Identifier: Apache-2.0
// libvcan.so: preloaded into unmodified SocketCAN programs, it turns raw CAN
// sockets into connections to the vcan hub of the bound interface name.
//
// socket(PF_CAN, SOCK_RAW, CAN_RAW) returns one end (A) of an AF_UNIX
// SOCK_SEQPACKET pair; the library keeps the other end (B) and hands it to the hub
// when the socket is bound. So select, poll, epoll, O_NONBLOCK, SO_TIMESTAMP(NS)
// and SO_RCVBUF work on A natively, and A stays the same open file for the
// socket's whole life: when the hub goes away and comes back, B is simply handed
// to the new hub (the kernel's raw socket likewise survives its interface going
// down and up). A separate control connection to the hub carries the socket's
// CAN_RAW settings; its hang-up tells the library that the hub is gone.
//
// Everything a signal handler or a forked child may reach is free of locks: the
// descriptor table is an array of atomic pointers indexed by descriptor, socket
// state is atomic, and settings are double-buffered so readers never wait. A
// watcher thread notices a hub that went away (then every reader gets ENETDOWN
// once) and reconnects when a hub serves the name again.
//
// Deliberate choices:
// - Descriptors above kMaxFd and more than kMaxSockets CAN sockets per process are
//   refused (EMFILE / ENOMEM); the tables are fixed so that no call allocates.
// - A vfork child (it shares our memory) never changes the table: its closes and
//   dups are its own, the parent's sockets stay tracked.
// - Sockets inherited by a fork child work there, but only the process that
//   created a socket reconnects it after a hub restart.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/bcm.h>
#include <linux/can/raw.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vcan/link.h"
#include "vcan/proto.h"

// glibc's fortified entry points: their names are the C library's (reserved
// identifiers by the C++ rules), taken over as they are.
extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
ssize_t __read_chk(int fd, void *buf, size_t nbytes, size_t buflen);
ssize_t __recv_chk(int fd, void *buf, size_t len, size_t buflen, int flags);
ssize_t __recvfrom_chk(int fd, void *buf, size_t len, size_t buflen, int flags, struct sockaddr *addr,
                       socklen_t *addrlen);
[[noreturn]] void __chk_fail(void);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int fcntl64(int fd, int cmd, ...);
}

// Only the interposed C functions leave the library.
#define VCAN_EXPORT __attribute__((visibility("default")))

namespace {

// Address length of a raw CAN socket (up to can_ifindex): what the kernel
// reports for received frames and by getsockname, and the least bind and
// sendto take.
constexpr socklen_t kCanAddrLen = 8;
constexpr int kWaitMs = 2000;
constexpr int kMaxFd = 1 << 16;
constexpr std::size_t kMaxSockets = 512;
constexpr int kRetryMs = 100;  // how often a socket whose hub is gone looks for a new one

// ------------------------------------------------------------ real functions

// Resolved once by the constructor; a call before it resolves on the spot (dlsym
// is idempotent, so a race only repeats the look-up). No static guard variables:
// their lock could be held by the code a signal interrupted.
void *resolve(std::atomic<void *> &slot, const char *name) {
    void *p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return p;
}

template <typename F> F asFunction(void *p) {
    F f;
    static_assert(sizeof f == sizeof p, "function pointer size");
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// clang-format off
#define VCAN_REAL_LIST(X) \
    X(socket) \
    X(socketpair) \
    X(bind) \
    X(connect) \
    X(getsockname) \
    X(getpeername) \
    X(setsockopt) \
    X(getsockopt) \
    X(ioctl) \
    X(read) \
    X(readv) \
    X(recv) \
    X(recvfrom) \
    X(recvmsg) \
    X(recvmmsg) \
    X(write) \
    X(writev) \
    X(send) \
    X(sendto) \
    X(sendmsg) \
    X(sendmmsg) \
    X(close) \
    X(close_range) \
    X(closefrom) \
    X(dup) \
    X(dup2) \
    X(dup3) \
    X(fcntl) \
    X(poll) \
    X(if_nametoindex) \
    X(if_indextoname)
// clang-format on

namespace real {
// fn is the name being declared, which takes no parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define VCAN_REAL_SLOT(fn) std::atomic<void *> fn{nullptr};
VCAN_REAL_LIST(VCAN_REAL_SLOT)
#undef VCAN_REAL_SLOT
}  // namespace real

#define REAL(fn) asFunction<decltype(&::fn)>(resolve(real::fn, #fn))

int fail(int e) {
    errno = e;
    return -1;
}

pid_t currentPid() { return static_cast<pid_t>(::syscall(SYS_getpid)); }

// ------------------------------------------------------------ socket state

enum class State : int { Free, Unbound, Up, Down };

// The CAN_RAW settings of a socket as plain data (no allocation to copy them).
// Plain zero-initialised data (so the tables stay in .bss and a fork child does
// not copy them); fresh sockets get defaultSettings().
struct RawSettings {
    bool loopback;
    bool recvOwnMsgs;
    bool fdFrames;
    bool joinFilters;
    std::uint32_t errMask;
    std::int32_t rcvbuf;
    std::uint32_t count;
    struct can_filter filters[vcan::kMaxFilters];
    bool bcm;           // a CAN_BCM socket
    bool bcmAnyDevice;  // connected to interface 0
};

// The kernel's defaults: loopback on, one filter that takes every frame.
void defaultSettings(RawSettings &r) {
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    r.loopback = true;
    r.count = 1;
}

struct Sock {
    std::atomic<int> refs{0};  // descriptors that refer to it
    std::atomic<State> state{State::Free};
    std::atomic<pid_t> owner{0};  // the process that reconnects it
    std::atomic<unsigned> generation{0};
    std::atomic<int> data{-1};  // our end (B) of the pair
    std::atomic<int> ctl{-1};   // control connection to the hub
    std::atomic<int> boundIndex{0};
    std::atomic<int> busIndex{0};
    std::atomic<bool> fdFrames{false};
    std::atomic<bool> rxqOvfl{false};
    std::atomic<long long> lastRxNs{-1};
    // A CAN_BCM socket: its writes and reads go to its broadcast manager in the hub.
    std::atomic<bool> bcm{false};
    vcan::HubAddress hub{};  // written before the state becomes Up, fixed after
    // Settings: two slots; `version` names the current one (its low bit) and
    // changes once per update. Readers retry if it changed while they copied,
    // writers take `writing` (reset in a fork child).
    std::atomic<unsigned> version{0};
    std::atomic<bool> writing{false};
    RawSettings *slot;  // two slots in gSettings
};

static_assert(std::atomic<Sock *>::is_always_lock_free, "descriptor table must be lock-free");
static_assert(std::atomic<long long>::is_always_lock_free, "time stamps must be lock-free");

Sock gSocks[kMaxSockets];
RawSettings gSettings[kMaxSockets][2];
std::atomic<Sock *> gTable[kMaxFd];
std::atomic<int> gHighFd{-1};        // highest descriptor ever tracked
std::atomic<pid_t> gPid{0};          // this process (updated in a fork child)
std::atomic<int> gWake{-1};          // eventfd of the watcher
std::atomic<bool> gWatching{false};  // the watcher thread runs

// A vfork child runs in our memory: it must leave the table alone.
bool sharedWithParent() { return currentPid() != gPid.load(std::memory_order_relaxed); }

void wakeWatcher() {
    const int w = gWake.load(std::memory_order_acquire);
    if (w < 0) return;
    const std::uint64_t one = 1;
    (void)REAL(write)(w, &one, sizeof one);
}

void readSettings(Sock &s, RawSettings &out) {
    for (;;) {
        const unsigned v = s.version.load(std::memory_order_acquire);
        std::memcpy(static_cast<void *>(&out), &s.slot[v & 1u], sizeof out);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.version.load(std::memory_order_relaxed) == v) return;
    }
}

// Writes the next settings into the spare slot and makes them current. Fails with
// EAGAIN only if another update of the same socket is in progress (two threads, or
// a signal handler that interrupted one).
int writeSettings(Sock &s, const RawSettings &next) {
    bool expected = false;
    int spins = 0;
    while (!s.writing.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        expected = false;
        if (++spins > 1000) return EAGAIN;
        sched_yield();
    }
    const unsigned v = s.version.load(std::memory_order_relaxed);
    std::memcpy(static_cast<void *>(&s.slot[(v + 1u) & 1u]), &next, sizeof next);
    s.fdFrames.store(next.fdFrames, std::memory_order_relaxed);
    s.version.store(v + 1u, std::memory_order_release);
    s.writing.store(false, std::memory_order_release);
    return 0;
}

Sock *find(int fd) {
    if (fd < 0 || fd >= kMaxFd) return nullptr;
    return gTable[fd].load(std::memory_order_acquire);
}

void closeFd(std::atomic<int> &slot) {
    const int fd = slot.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) REAL(close)(fd);
}

void release(Sock *s) {
    if (s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // No longer up before the control connection closes: the watcher sees it
    // close and must not take that for the hub's hang-up, whose handling
    // drains the data channel, frames the hub has yet to read included.
    s->state.store(State::Unbound, std::memory_order_release);
    closeFd(s->ctl);
    closeFd(s->data);
    s->generation.fetch_add(1, std::memory_order_relaxed);
    s->state.store(State::Free, std::memory_order_release);
    wakeWatcher();
}

void track(int fd, Sock *s) {
    if (fd < 0 || fd >= kMaxFd) return;
    if (s != nullptr) s->refs.fetch_add(1, std::memory_order_acq_rel);
    Sock *old = gTable[fd].exchange(s, std::memory_order_acq_rel);
    if (s != nullptr) {
        int high = gHighFd.load(std::memory_order_relaxed);
        while (fd > high && !gHighFd.compare_exchange_weak(high, fd)) {
        }
    }
    if (old != nullptr) release(old);
}

void untrack(int fd) {
    if (find(fd) == nullptr || sharedWithParent()) return;
    track(fd, nullptr);
}

Sock *allocate() {
    for (auto &s : gSocks) {
        State expected = State::Free;
        if (s.refs.load(std::memory_order_acquire) == 0 &&
            s.state.compare_exchange_strong(expected, State::Unbound, std::memory_order_acq_rel)) {
            s.owner.store(currentPid(), std::memory_order_relaxed);
            s.boundIndex.store(0);
            s.busIndex.store(0);
            s.rxqOvfl.store(false);
            s.lastRxNs.store(-1);
            s.bcm.store(false);
            s.writing.store(false);
            s.slot = gSettings[&s - gSocks];
            defaultSettings(s.slot[0]);
            defaultSettings(s.slot[1]);
            s.fdFrames.store(false);
            s.version.store(0, std::memory_order_release);
            return &s;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------ hub connection

long elapsedMs(const struct timespec &t0) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
}

// Sends one control record (with a descriptor to hand over, if dataFd >= 0),
// waiting for room up to kWaitMs.
int sendControl(int ctl, const std::vector<std::uint8_t> &rec, int dataFd) {
    struct iovec iov {
        const_cast<std::uint8_t *>(rec.data()), rec.size()
    };
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (dataFd >= 0) {
        m.msg_control = cbuf;
        m.msg_controllen = sizeof cbuf;
        struct cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &dataFd, sizeof dataFd);
    }
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        if (REAL(sendmsg)(ctl, &m, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        const long left = kWaitMs - elapsedMs(t0);
        if (left <= 0) return ETIMEDOUT;
        struct pollfd p {
            ctl, POLLOUT, 0
        };
        REAL(poll)(&p, 1, static_cast<int>(left));
    }
}

// Waits until the hub has taken everything sent on the control connection, so
// that settings are in force when setsockopt or bind returns (as with the kernel).
// False if the hub did not take it in time or is gone.
bool waitTaken(int fd) {
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    long pauseNs = 20000;
    for (;;) {
        int queued = 0;
        if (REAL(ioctl)(fd, SIOCOUTQ, &queued) != 0) return false;
        if (queued <= 0) break;
        if (elapsedMs(t0) >= kWaitMs) return false;
        struct timespec d {
            0, pauseNs
        };
        nanosleep(&d, nullptr);
        pauseNs = std::min(pauseNs * 2, 1000000L);
    }
    struct pollfd p {
        fd, POLLIN, 0
    };
    return REAL(poll)(&p, 1, 0) == 0;  // the hub never writes here: any event is its hang-up
}

std::vector<std::uint8_t> encode(const RawSettings &r) {
    vcan::Settings s;
    s.loopback = r.loopback;
    s.recvOwnMsgs = r.recvOwnMsgs;
    s.fdFrames = r.fdFrames;
    s.joinFilters = r.joinFilters;
    s.errMask = r.errMask;
    s.rcvbuf = r.rcvbuf;
    s.filters.assign(r.filters, r.filters + r.count);
    s.bcm = r.bcm;
    s.bcmAnyDevice = r.bcmAnyDevice;
    return vcan::encodeSettings(s);
}

// Discards what the program wrote while no hub could take it.
void drainData(Sock &s) {
    const int b = s.data.load(std::memory_order_acquire);
    std::uint8_t buf[vcan::kFdMtu + 8];
    while (b >= 0 && REAL(recv)(b, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

// The hub is gone: writes fail with ENETDOWN from now on, and the next read
// reports ENETDOWN once (a one-byte record the library queues for the reader),
// like the error a kernel socket gets when its interface goes down.
void goDown(Sock &s, int deadCtl) {
    State up = State::Up;
    if (!s.state.compare_exchange_strong(up, State::Down, std::memory_order_acq_rel)) return;
    int expected = deadCtl;
    if (deadCtl >= 0 && s.ctl.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) REAL(close)(deadCtl);
    drainData(s);
    const int b = s.data.load(std::memory_order_acquire);
    const std::uint8_t mark = vcan::kDownMark;
    if (b >= 0) (void)REAL(send)(b, &mark, sizeof mark, MSG_DONTWAIT | MSG_NOSIGNAL);
    wakeWatcher();
}

bool ctlAlive(int ctl) {
    struct pollfd p {
        ctl, POLLIN, 0
    };
    return REAL(poll)(&p, 1, 0) == 0;  // the hub never writes here: any event is its hang-up
}

// The hub closed the connection with its refusal of this process's user. A
// hub that closed before it read what was sent makes the first read report
// ECONNRESET; the refusal follows.
bool refusedByHub(int ctl) {
    std::uint8_t mark = 0;
    ssize_t n = REAL(recv)(ctl, &mark, sizeof mark, MSG_DONTWAIT);
    if (n < 0 && errno == ECONNRESET) n = REAL(recv)(ctl, &mark, sizeof mark, MSG_DONTWAIT);
    return n == 1 && mark == vcan::kRefusedMark;
}

// Connects a control connection to the hub at `hub` and hands it the socket's
// end of the pair with its settings. Returns the connection or -1 (errno set:
// EACCES for a hub of another user, which `hubRefused` tells apart from a hub
// that refused this process's user).
int attach(Sock &s, const vcan::HubAddress &hub, int waitMs, bool *hubRefused = nullptr) {
    const int c = REAL(socket)(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c < 0) return -1;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        if (REAL(connect)(c, reinterpret_cast<const struct sockaddr *>(&hub.addr), hub.len) == 0) break;
        const int e = errno;
        if (e == EINTR || (e == EAGAIN && elapsedMs(t0) < waitMs)) {  // listener backlog full
            struct timespec d {
                0, 1000000
            };
            nanosleep(&d, nullptr);
            continue;
        }
        REAL(close)(c);
        return fail(e);
    }
    // A hub of another user is not served by: it would see and could answer
    // everything this process sends.
    long uid = -1;
    if (!vcan::peerAllowed(c, uid)) {
        REAL(close)(c);
        return fail(EACCES);
    }
    RawSettings cur;
    readSettings(s, cur);
    drainData(s);
    int e = sendControl(c, encode(cur), s.data.load(std::memory_order_acquire));
    if (e == 0 && !waitTaken(c)) e = ENODEV;  // a hub that is just going away
    if (e != 0) {
        if (refusedByHub(c)) {
            e = EACCES;
            if (hubRefused != nullptr) *hubRefused = true;
        }
        REAL(close)(c);
        return fail(e);
    }
    return c;
}

// Settings changed while up: tell the hub, and wait until they are in force.
void pushSettings(Sock &s) {
    const int c = s.ctl.load(std::memory_order_acquire);
    if (c < 0 || s.state.load(std::memory_order_acquire) != State::Up) return;
    RawSettings cur;
    readSettings(s, cur);
    if (sendControl(c, encode(cur), -1) == 0) (void)waitTaken(c);
}

// ------------------------------------------------------------ watcher thread

void reconnect(Sock &s) {
    const int c = attach(s, s.hub, 0);
    if (c < 0) return;
    const unsigned v = s.version.load(std::memory_order_acquire);
    s.ctl.store(c, std::memory_order_release);
    State down = State::Down;
    if (!s.state.compare_exchange_strong(down, State::Up, std::memory_order_acq_rel)) {
        closeFd(s.ctl);
        return;
    }
    if (s.version.load(std::memory_order_acquire) != v) pushSettings(s);  // changed while we attached
}

long long monotonicMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The watcher's poll set: its wake-up descriptor first, then the control
// connection of each of this process's sockets that is up.
struct WatchSet {
    struct pollfd p[kMaxSockets + 1];
    Sock *who[kMaxSockets + 1];
    int ctls[kMaxSockets + 1];
    nfds_t n = 0;
    bool anyDown = false;
};

void collectWatched(WatchSet &w, pid_t me) {
    w.n = 0;
    w.anyDown = false;
    w.p[w.n] = {gWake.load(), POLLIN, 0};
    w.who[w.n++] = nullptr;
    for (auto &s : gSocks) {
        if (s.owner.load(std::memory_order_relaxed) != me) continue;
        const State st = s.state.load(std::memory_order_acquire);
        if (st == State::Down) w.anyDown = true;
        const int c = s.ctl.load(std::memory_order_acquire);
        if (st != State::Up || c < 0) continue;
        w.ctls[w.n] = c;
        w.who[w.n] = &s;
        w.p[w.n++] = {c, POLLIN, 0};
    }
}

// Takes the wake-up and every hang-up of poll's r events; true when a socket
// went down.
bool takeEvents(const WatchSet &w, int r) {
    if (r <= 0) return false;
    if ((w.p[0].revents & POLLIN) != 0) {
        std::uint64_t v;
        (void)REAL(read)(w.p[0].fd, &v, sizeof v);
    }
    bool wentDown = false;
    for (nfds_t i = 1; i < w.n; i++) {
        if (w.p[i].revents == 0) continue;
        goDown(*w.who[i], w.ctls[i]);
        wentDown = true;
    }
    return wentDown;
}

void reconnectAll(pid_t me) {
    for (auto &s : gSocks) {
        if (s.owner.load(std::memory_order_relaxed) == me && s.state.load() == State::Down) reconnect(s);
    }
}

void *watch(void *) {
    long long nextTry = 0;  // a hub that just went away is not looked for at once
    WatchSet w;
    for (;;) {
        const pid_t me = gPid.load(std::memory_order_relaxed);
        collectWatched(w, me);
        const int r = REAL(poll)(w.p, w.n, w.anyDown ? kRetryMs : -1);
        if (takeEvents(w, r)) nextTry = monotonicMs() + kRetryMs;
        if (!w.anyDown) nextTry = std::max(nextTry, monotonicMs() + kRetryMs);
        if (monotonicMs() < nextTry) continue;
        nextTry = monotonicMs() + kRetryMs;
        reconnectAll(me);
    }
    return nullptr;
}

void startWatcher() {
    bool expected = false;
    if (!gWatching.compare_exchange_strong(expected, true)) return;
    const int w = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    gWake.store(w, std::memory_order_release);
    // The watcher takes no signals: the program's handlers run in its own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&t, &attr, watch, nullptr) != 0) gWatching.store(false);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A fork child: only the forking thread exists, so no update is in progress and
// no watcher runs; the inherited sockets belong to the parent's watcher.
void onForkChild() {
    gPid.store(currentPid(), std::memory_order_relaxed);
    const int w = gWake.exchange(-1);
    if (w >= 0) REAL(close)(w);
    gWatching.store(false);
    for (auto &s : gSocks) {
        if (s.writing.load(std::memory_order_relaxed)) s.writing.store(false);
    }
}

// ------------------------------------------------------------ CAN socket calls

void fillAddr(struct sockaddr *addr, socklen_t *addrlen, int ifindex) {
    if (addr == nullptr || addrlen == nullptr) return;
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = ifindex;
    std::memcpy(addr, &a, std::min<std::size_t>(static_cast<std::size_t>(*addrlen), kCanAddrLen));
    *addrlen = kCanAddrLen;
}

// getsockname as the kernel answers it for a raw CAN socket: the address up
// to can_ifindex (family and bound interface), cut to the caller's buffer,
// and that length reported whatever the buffer's size; the rest of the
// buffer is not written.
int canGetsockname(const Sock &s, struct sockaddr *addr, socklen_t *len) {
    if (len == nullptr) return fail(EFAULT);
    if (static_cast<int>(*len) < 0) return fail(EINVAL);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*len), kCanAddrLen);
    if (n > 0 && addr == nullptr) return fail(EFAULT);
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = s.state.load() == State::Unbound ? 0 : s.boundIndex.load();
    if (n > 0) std::memcpy(addr, &a, n);
    *len = kCanAddrLen;
    return 0;
}

std::size_t iovTotal(const struct iovec *iov, std::size_t n) {
    std::size_t t = 0;
    for (std::size_t i = 0; i < n; i++) t += iov[i].iov_len;
    return t;
}

void scatter(const struct iovec *iov, std::size_t n, const std::uint8_t *src, std::size_t len) {
    for (std::size_t i = 0; i < n && len > 0; i++) {
        const std::size_t k = std::min(len, iov[i].iov_len);
        if (k > 0) std::memcpy(iov[i].iov_base, src, k);
        src += k;
        len -= k;
    }
}

// Adds the kernel's SO_RXQ_OVFL message (drops of this socket so far, as
// stamped when the frame was queued) after the control messages the real
// recvmsg delivered. Like the kernel, only once the count is not 0.
void addDropCount(struct msghdr *msg, std::size_t room, std::uint32_t drops) {
    const std::size_t used = msg->msg_controllen;
    const std::size_t at = CMSG_ALIGN(used);
    if (msg->msg_control == nullptr || at + CMSG_SPACE(sizeof drops) > room) {
        msg->msg_flags |= MSG_CTRUNC;
        return;
    }
    auto *c = reinterpret_cast<struct cmsghdr *>(static_cast<char *>(msg->msg_control) + at);
    std::memset(c, 0, CMSG_SPACE(sizeof drops));
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SO_RXQ_OVFL;
    c->cmsg_len = CMSG_LEN(sizeof drops);
    std::memcpy(CMSG_DATA(c), &drops, sizeof drops);
    msg->msg_controllen = at + CMSG_SPACE(sizeof drops);
}

// A record of the hub holds a frame and the hub's trailer (flags, drop count).
bool isFrameRecord(std::size_t len) {
    return len == vcan::kClassicMtu + vcan::kTrailer || len == vcan::kFdMtu + vcan::kTrailer;
}

// ------------------------------------------------------------ CAN_BCM sockets
//
// A BCM socket is a socket pair and a hub connection as a raw one is; the hub
// keeps its broadcast manager (tasks, filters, timers), so its frames go out
// on time while the program is busy. A write is one request record on the
// pair with a descriptor attached, the writing end of a fresh pair on which
// the hub answers with what the write returns: the kernel's BCM answers every
// write at once (EINVAL for an unknown operation ...). Each write has its own
// answer pair, so threads, signal handlers and forked children may write
// without locks; nothing here allocates. A read is one message of the
// manager as the hub sent it.

int canBind(Sock &s, const struct sockaddr *addr, socklen_t len);
int newCanSocket(int type);

// Marks the settings the hub gets as those of a BCM socket.
void markBcm(Sock &s, bool anyDevice) {
    RawSettings next;
    readSettings(s, next);
    next.bcm = true;
    next.bcmAnyDevice = anyDevice;
    (void)writeSettings(s, next);
}

// SO_TYPE, SO_DOMAIN, SO_PROTOCOL and SO_RXQ_OVFL of a CAN socket.
int socketLevelValue(const Sock &s, int opt) {
    const bool bcm = s.bcm.load();
    switch (opt) {
    case SO_TYPE:
        return bcm ? SOCK_DGRAM : SOCK_RAW;
    case SO_DOMAIN:
        return AF_CAN;
    case SO_PROTOCOL:
        return bcm ? CAN_BCM : CAN_RAW;
    default:
        return s.rxqOvfl.load() ? 1 : 0;
    }
}

int newBcmSocket(int type) {
    const int fd = newCanSocket(type);
    Sock *s = find(fd);
    if (s == nullptr) return fd;
    s->bcm.store(true);
    markBcm(*s, false);
    return fd;
}

// connect() names the interface: a known one, or 0 (every interface: the
// socket may filter there but not send).
int bcmConnect(Sock &s, const struct sockaddr *addr, socklen_t len) {
    if (len < kCanAddrLen) return fail(EINVAL);
    if (addr == nullptr) return fail(EFAULT);
    if (s.state.load() != State::Unbound) return fail(EISCONN);
    struct sockaddr_can a {};
    std::memcpy(&a, addr, kCanAddrLen);
    a.can_family = AF_CAN;  // the kernel's connect of a BCM socket does not look at the family
    markBcm(s, a.can_ifindex == 0);
    return canBind(s, reinterpret_cast<const struct sockaddr *>(&a), kCanAddrLen);
}

ssize_t bcmSendmsg(int fd, Sock &s, const struct msghdr *msg, int flags) {
    const State st = s.state.load(std::memory_order_acquire);
    if (st == State::Unbound) return fail(ENOTCONN);
    if (iovTotal(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen)) < sizeof(struct bcm_msg_head)) {
        return fail(EINVAL);
    }
    if (st == State::Down) return fail(ENETDOWN);
    const int c = s.ctl.load(std::memory_order_acquire);
    if (c < 0 || !ctlAlive(c)) {
        goDown(s, c);
        return fail(ENETDOWN);
    }
    int answer[2];
    if (REAL(socketpair)(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, answer) != 0) return -1;
    alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr m {};
    m.msg_iov = msg->msg_iov;
    m.msg_iovlen = msg->msg_iovlen;
    m.msg_control = cbuf;
    m.msg_controllen = sizeof cbuf;
    struct cmsghdr *cm = CMSG_FIRSTHDR(&m);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &answer[1], sizeof(int));
    ssize_t sent;
    do {
        sent = REAL(sendmsg)(fd, &m, MSG_NOSIGNAL | (flags & MSG_DONTWAIT));
    } while (sent < 0 && errno == EINTR);
    const int e = errno;
    REAL(close)(answer[1]);
    if (sent < 0) {
        REAL(close)(answer[0]);
        return fail(e);
    }
    // The hub answers once it has carried the request out; a hub that went
    // away first leaves the answer pair closed (the library's watcher
    // discards what the hub did not take).
    std::int64_t result = 0;
    ssize_t n;
    do {
        n = REAL(recv)(answer[0], &result, sizeof result, 0);
    } while (n < 0 && errno == EINTR);
    REAL(close)(answer[0]);
    if (n != static_cast<ssize_t>(sizeof result)) return fail(ENETDOWN);
    if (result < 0) return fail(static_cast<int>(-result));
    return static_cast<ssize_t>(result);
}

// The kernel takes a BCM socket's operations on the interface it is
// connected to; an address given with a write is not looked at.
ssize_t bcmSend(int fd, Sock &s, const void *buf, std::size_t len, int flags) {
    if (buf == nullptr && len > 0) return fail(EFAULT);
    struct iovec iov {
        const_cast<void *>(buf), len
    };
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    return bcmSendmsg(fd, s, &m, flags);
}

// The byte at `at` of what a read left in its buffers, or -1 past them.
int byteAt(const struct iovec *iov, std::size_t n, std::size_t at) {
    for (std::size_t i = 0; i < n; i++) {
        if (at < iov[i].iov_len) return static_cast<const std::uint8_t *>(iov[i].iov_base)[at];
        at -= iov[i].iov_len;
    }
    return -1;
}

void zeroAt(const struct iovec *iov, std::size_t n, std::size_t at, std::size_t len) {
    for (std::size_t i = 0; i < n && len > 0; i++) {
        if (at >= iov[i].iov_len) {
            at -= iov[i].iov_len;
            continue;
        }
        const std::size_t k = std::min(len, iov[i].iov_len - at);
        std::memset(static_cast<std::uint8_t *>(iov[i].iov_base) + at, 0, k);
        len -= k;
        at = 0;
    }
}

// One message of the manager (a head and its frames), cut to the reader's
// buffer as the kernel does (without MSG_TRUNC). The hub's down mark is the
// only one-byte record: it reads as ENETDOWN. The address is the interface
// the hub marked in the head's padding (vcan::kBcmOriginAt), which the reader
// gets back as zeros.
ssize_t bcmRecvmsg(int fd, Sock &s, struct msghdr *msg, int flags) {
    void *name = msg->msg_name;
    socklen_t namelen = msg->msg_namelen;
    msg->msg_name = nullptr;
    msg->msg_namelen = 0;
    const ssize_t r = REAL(recvmsg)(fd, msg, (flags & ~MSG_TRUNC) | MSG_TRUNC);
    msg->msg_name = name;
    msg->msg_namelen = namelen;
    if (r < 0) return -1;
    if (r == 1) return fail(ENETDOWN);
    msg->msg_flags &= ~MSG_TRUNC;
    const auto iovn = static_cast<std::size_t>(msg->msg_iovlen);
    const std::size_t cap = iovTotal(msg->msg_iov, iovn);
    const std::size_t got = std::min(static_cast<std::size_t>(r), cap);
    // A buffer too short to hold the mark names the bus.
    const int origin = got > vcan::kBcmOriginAt ? byteAt(msg->msg_iov, iovn, vcan::kBcmOriginAt) : vcan::kBcmFromBus;
    if (got > vcan::kBcmOriginAt)
        zeroAt(msg->msg_iov, iovn, vcan::kBcmOriginAt, std::min<std::size_t>(4, got - vcan::kBcmOriginAt));
    if (name != nullptr) {
        fillAddr(static_cast<struct sockaddr *>(name), &msg->msg_namelen,
                 (origin & vcan::kBcmFromBus) != 0 ? s.busIndex.load() : 0);
    } else {
        msg->msg_namelen = 0;
    }
    return static_cast<ssize_t>(got);
}

// Hands one frame record (`len` bytes in `buf`) to the reader's message as
// recvmsg does; `got` is what the real call left in the library's own header
// (control data already in the reader's buffer, its length and the flags).
// Returns the count recvmsg returns.
ssize_t deliverRecord(Sock &s, const std::uint8_t *buf, std::size_t len, struct msghdr *msg, const struct msghdr &got,
                      int flags) {
    const std::size_t real = len - vcan::kTrailer;
    const bool own = (buf[real] & vcan::kOwnFlag) != 0;
    std::uint32_t drops;
    std::memcpy(&drops, buf + real + 1, sizeof drops);
    const std::size_t cap = iovTotal(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen));
    scatter(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen), buf, std::min(real, cap));
    const std::size_t room = msg->msg_controllen;
    msg->msg_controllen = got.msg_controllen;
    msg->msg_flags = got.msg_flags & ~MSG_TRUNC;
    if (real > cap) msg->msg_flags |= MSG_TRUNC;
    if (own) msg->msg_flags |= MSG_DONTROUTE | MSG_CONFIRM;
    if (s.rxqOvfl.load(std::memory_order_relaxed) && drops != 0) addDropCount(msg, room, drops);
    if ((flags & MSG_PEEK) == 0) {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        s.lastRxNs.store(static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec, std::memory_order_relaxed);
    }
    if (msg->msg_name != nullptr) {
        fillAddr(static_cast<struct sockaddr *>(msg->msg_name), &msg->msg_namelen, s.busIndex.load());
    } else {
        msg->msg_namelen = 0;
    }
    return static_cast<ssize_t>((flags & MSG_TRUNC) != 0 ? real : std::min(real, cap));
}

// One received record: frame, then the hub's trailer (flags, drop count).
ssize_t canRecvmsg(int fd, Sock &s, struct msghdr *msg, int flags) {
    if (s.bcm.load(std::memory_order_relaxed)) return bcmRecvmsg(fd, s, msg, flags);
    std::uint8_t buf[vcan::kFdMtu + vcan::kTrailer];
    for (;;) {
        struct iovec iov {
            buf, sizeof buf
        };
        struct msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = msg->msg_control;
        m.msg_controllen = msg->msg_controllen;
        const ssize_t r = REAL(recvmsg)(fd, &m, (flags & ~MSG_TRUNC) | MSG_TRUNC);
        if (r < 0) return -1;
        const auto len = static_cast<std::size_t>(r);
        if (len == 1 && buf[0] == vcan::kDownMark) return fail(ENETDOWN);
        if (!isFrameRecord(len)) {
            if ((flags & MSG_PEEK) != 0) return fail(EAGAIN);
            continue;  // nothing the hub sends: skip it
        }
        return deliverRecord(s, buf, len, msg, m, flags);
    }
}

// A frame record read into slot `from` of a batch goes to the reader's
// message `to` (an earlier slot held no frame): its control data, which the
// real call left in the buffer of `from`, moves along if it fits there.
void moveControl(struct mmsghdr *vec, unsigned from, unsigned to, struct msghdr &got) {
    if (from == to || got.msg_controllen == 0) return;
    const struct msghdr &dst = vec[to].msg_hdr;
    if (dst.msg_control != nullptr && got.msg_controllen <= dst.msg_controllen) {
        std::memmove(dst.msg_control, vec[from].msg_hdr.msg_control, got.msg_controllen);
    } else {
        got.msg_controllen = 0;
        got.msg_flags |= MSG_CTRUNC;
    }
}

// recvmmsg as the kernel has it, one call for the batch (peeks go one record
// at a time): the records that hold no frame are left out. Control data goes
// to each reader's message as recvmsg gives it. The hub's down mark after
// frames of the batch is queued again for the next read (the socket stays
// readable until the reader has seen the ENETDOWN); frames that follow the
// mark in the same batch (the hub came back before the reader read) are
// handed over with the others, so that none is lost.
constexpr unsigned kRecvBatch = 16;
ssize_t canRecvmmsg(int fd, Sock &s, struct mmsghdr *vec, unsigned int n, int flags, struct timespec *timeout) {
    std::uint8_t bufs[kRecvBatch][vcan::kFdMtu + vcan::kTrailer];
    struct iovec iov[kRecvBatch];
    struct mmsghdr m[kRecvBatch];
    const unsigned want = std::min(n, kRecvBatch);
    for (;;) {
        for (unsigned i = 0; i < want; i++) {
            iov[i] = {bufs[i], sizeof bufs[i]};
            m[i] = mmsghdr{};
            m[i].msg_hdr.msg_iov = &iov[i];
            m[i].msg_hdr.msg_iovlen = 1;
            m[i].msg_hdr.msg_control = vec[i].msg_hdr.msg_control;
            m[i].msg_hdr.msg_controllen = vec[i].msg_hdr.msg_control != nullptr ? vec[i].msg_hdr.msg_controllen : 0;
        }
        const int r = REAL(recvmmsg)(fd, m, want, (flags & ~MSG_TRUNC) | MSG_TRUNC, timeout);
        if (r < 0) return -1;
        unsigned got = 0;
        bool down = false;
        for (unsigned i = 0; i < static_cast<unsigned>(r); i++) {
            const std::size_t len = m[i].msg_len;
            if (len == 1 && bufs[i][0] == vcan::kDownMark) {
                down = true;
            } else if (isFrameRecord(len)) {
                moveControl(vec, i, got, m[i].msg_hdr);
                vec[got].msg_len =
                    static_cast<unsigned int>(deliverRecord(s, bufs[i], len, &vec[got].msg_hdr, m[i].msg_hdr, flags));
                got++;
            }
        }
        if (down) {
            if (got == 0) return fail(ENETDOWN);
            const int b = s.data.load(std::memory_order_acquire);
            const std::uint8_t mark = vcan::kDownMark;
            if (b >= 0) (void)REAL(send)(b, &mark, sizeof mark, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (got > 0) return static_cast<ssize_t>(got);
        // only records that hold no frame: as recvmsg, on to the next
    }
}

ssize_t canRecv(int fd, Sock &s, void *buf, std::size_t len, int flags, struct sockaddr *addr, socklen_t *addrlen) {
    struct iovec iov {
        buf, len
    };
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    struct sockaddr_can a {};
    if (addr != nullptr) {
        m.msg_name = &a;
        m.msg_namelen = sizeof a;
    }
    const ssize_t r = canRecvmsg(fd, s, &m, flags);
    if (r >= 0 && addr != nullptr && addrlen != nullptr) {
        std::memcpy(addr, &a, std::min<std::size_t>(static_cast<std::size_t>(*addrlen), kCanAddrLen));
        *addrlen = kCanAddrLen;
    }
    return r;
}

// The transmit queue of the interface: a CAN interface's txqueuelen is 10
// (can-dev sets it), and its queue discipline refuses a frame beyond that with
// ENOBUFS while the controller cannot send. Here the frames that wait for the
// hub stand for that queue: those the hub has not read yet, in this socket's
// end of its pair, which counts each against the socket's send buffer
// (SIOCOUTQ; gRecordCost bytes each, measured at start). The hub takes frames
// after a delay of its own (it has to wake up, and serves every client in
// turn) where a controller takes the next one within a frame's time on the
// wire: a write that finds the queue full waits up to kTxQueueWaitMs for the
// hub to take one, and only a bus that does not move for that long (the hub
// held up, or a paced bus far slower than the writer) refuses it. A blocking
// write waits for room instead (a kernel refuses it too), so that bursts of
// tools and tests go through in order.
constexpr int kTxQueueLen = 10;
constexpr long kTxQueueWaitMs = 5;
std::atomic<int> gRecordCost{0};

// What one frame record waiting in a socket pair counts against its sender.
int measureRecordCost() {
    int pair[2];
    if (REAL(socketpair)(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    const std::uint8_t rec[vcan::kClassicMtu] = {};
    int queued = 0;
    if (REAL(send)(pair[0], rec, sizeof rec, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof rec) ||
        REAL(ioctl)(pair[0], SIOCOUTQ, &queued) != 0) {
        queued = 0;
    }
    REAL(close)(pair[0]);
    REAL(close)(pair[1]);
    return queued;
}

bool txQueueFull(int fd) {
    const int cost = gRecordCost.load(std::memory_order_relaxed);
    int queued = 0;
    return cost > 0 && REAL(ioctl)(fd, SIOCOUTQ, &queued) == 0 && queued >= kTxQueueLen * cost;
}

// A write that may not wait (a non-blocking socket, or MSG_DONTWAIT) finds
// the transmit queue full and the bus not moving: refused.
bool txQueueRefuses(int fd, int flags) {
    if (!txQueueFull(fd)) return false;
    if ((flags & MSG_DONTWAIT) == 0) {
        const int fl = REAL(fcntl)(fd, F_GETFL);
        if (fl < 0 || (fl & O_NONBLOCK) == 0) return false;
    }
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (elapsedMs(t0) < kTxQueueWaitMs) {
        struct timespec d {
            0, 50000
        };
        nanosleep(&d, nullptr);
        if (!txQueueFull(fd)) return false;
    }
    return true;
}

ssize_t canSend(int fd, Sock &s, const void *buf, std::size_t len, int flags, const struct sockaddr *addr,
                socklen_t addrlen) {
    if (s.bcm.load(std::memory_order_relaxed)) return bcmSend(fd, s, buf, len, flags);
    const State st = s.state.load(std::memory_order_acquire);
    const int busIndex = s.busIndex.load(std::memory_order_relaxed);
    int target = s.boundIndex.load(std::memory_order_relaxed);
    if (addr != nullptr) {
        if (addrlen < kCanAddrLen || addr->sa_family != AF_CAN) return fail(EINVAL);
        struct sockaddr_can a {};
        std::memcpy(&a, addr, kCanAddrLen);
        target = a.can_ifindex;
    }
    // The kernel sends through the addressed interface; this socket reaches only its own bus.
    if (st == State::Unbound || target == 0 || target != busIndex) return fail(ENXIO);
    if (buf == nullptr && len > 0) return fail(EFAULT);
    if (!vcan::validTxFrame(buf, len, s.fdFrames.load(std::memory_order_relaxed))) return fail(EINVAL);
    if (st == State::Down) return fail(ENETDOWN);
    const int c = s.ctl.load(std::memory_order_acquire);
    if (c < 0 || !ctlAlive(c)) {
        goDown(s, c);
        return fail(ENETDOWN);
    }
    if (txQueueRefuses(fd, flags)) return fail(ENOBUFS);
    return REAL(send)(fd, buf, len, (flags & (MSG_DONTWAIT | MSG_CONFIRM)) | MSG_NOSIGNAL);
}

ssize_t canSendmsg(int fd, Sock &s, const struct msghdr *msg, int flags) {
    if (msg == nullptr) return fail(EFAULT);
    if (s.bcm.load(std::memory_order_relaxed)) return bcmSendmsg(fd, s, msg, flags);
    const std::size_t n = static_cast<std::size_t>(msg->msg_iovlen);
    const std::size_t total = iovTotal(msg->msg_iov, n);
    if (total != vcan::kClassicMtu && total != vcan::kFdMtu) return fail(EINVAL);
    std::uint8_t buf[vcan::kFdMtu];
    std::size_t off = 0;
    for (std::size_t i = 0; i < n; i++) {
        if (msg->msg_iov[i].iov_len == 0) continue;
        std::memcpy(buf + off, msg->msg_iov[i].iov_base, msg->msg_iov[i].iov_len);
        off += msg->msg_iov[i].iov_len;
    }
    return canSend(fd, s, buf, total, flags, static_cast<const struct sockaddr *>(msg->msg_name), msg->msg_namelen);
}

int canBind(Sock &s, const struct sockaddr *addr, socklen_t len) {
    if (addr == nullptr || len < kCanAddrLen) return fail(EINVAL);
    struct sockaddr_can a {};
    std::memcpy(&a, addr, kCanAddrLen);
    if (a.can_family != AF_CAN) return fail(EINVAL);
    if (s.state.load() != State::Unbound) {
        // Moving a bound socket to another interface is not supported (a
        // kernel allows it): refused with EINVAL rather than ignored.
        return a.can_ifindex == s.boundIndex.load() ? 0 : fail(EINVAL);
    }
    const std::string ns = vcan::currentNamespace();
    std::string name;
    if (a.can_ifindex == 0) {
        const char *any = std::getenv("VCAN_ANY");
        name = (any != nullptr && *any != '\0') ? any : "can0";
        if (!vcan::busExists(ns, name)) return fail(ENODEV);
    } else {
        const auto n = vcan::busNameOfIndex(ns, a.can_ifindex);
        if (!n) return fail(ENODEV);
        name = *n;
    }
    s.hub = vcan::hubAddress(ns, name);
    bool hubRefused = false;
    const int c = attach(s, s.hub, kWaitMs, &hubRefused);
    if (c < 0 && errno == EACCES) {
        static const char ours[] =
            "vcan: the hub of this bus runs as another user: refused (VCAN_OTHER_USERS=1 accepts it)\n";
        static const char theirs[] = "vcan: the hub of this bus runs as another user and does not admit this one "
                                     "(VCAN_OTHER_USERS=1 in the hub's environment admits it)\n";
        if (hubRefused) {
            (void)REAL(write)(2, theirs, sizeof theirs - 1);
        } else {
            (void)REAL(write)(2, ours, sizeof ours - 1);
        }
        return fail(EACCES);
    }
    if (c < 0)
        return fail((errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN || errno == ETIMEDOUT) ? ENODEV
                                                                                                        : errno);
    s.boundIndex.store(a.can_ifindex);
    s.busIndex.store(vcan::ifIndexOf(ns, name));
    s.ctl.store(c, std::memory_order_release);
    s.owner.store(gPid.load());
    s.state.store(State::Up, std::memory_order_release);
    startWatcher();
    wakeWatcher();
    return 0;
}

int intOption(const void *val, socklen_t len, bool &out) {
    if (len != sizeof(int)) return EINVAL;
    if (val == nullptr) return EFAULT;
    int v;
    std::memcpy(&v, val, sizeof v);
    out = v != 0;
    return 0;
}

int setFilters(RawSettings &next, const void *val, socklen_t len) {
    if (len % sizeof(struct can_filter) != 0) return EINVAL;
    const std::size_t n = len / sizeof(struct can_filter);
    if (n > vcan::kMaxFilters) return EINVAL;
    if (n > 0 && val == nullptr) return EFAULT;
    next.count = static_cast<std::uint32_t>(n);
    if (n > 0) std::memcpy(next.filters, val, len);
    return 0;
}

int canSetsockopt(Sock &s, int opt, const void *val, socklen_t len) {
    RawSettings next;
    readSettings(s, next);
    int e = 0;
    switch (opt) {
    case CAN_RAW_FILTER:
        e = setFilters(next, val, len);
        break;
    case CAN_RAW_ERR_FILTER: {
        if (len != sizeof(can_err_mask_t)) return fail(EINVAL);
        if (val == nullptr) return fail(EFAULT);
        can_err_mask_t m;
        std::memcpy(&m, val, sizeof m);
        next.errMask = m & CAN_ERR_MASK;
        break;
    }
    case CAN_RAW_LOOPBACK:
        e = intOption(val, len, next.loopback);
        break;
    case CAN_RAW_RECV_OWN_MSGS:
        e = intOption(val, len, next.recvOwnMsgs);
        break;
    case CAN_RAW_FD_FRAMES:
        e = intOption(val, len, next.fdFrames);
        break;
    case CAN_RAW_JOIN_FILTERS:
        e = intOption(val, len, next.joinFilters);
        break;
    default:
        return fail(ENOPROTOOPT);
    }
    if (e == 0) e = writeSettings(s, next);
    if (e != 0) return fail(e);
    pushSettings(s);
    return 0;
}

int putOption(void *val, socklen_t *lenp, const void *src, socklen_t size) {
    if (lenp == nullptr) return fail(EFAULT);
    if (static_cast<int>(*lenp) < 0) return fail(EINVAL);
    const socklen_t n = std::min(*lenp, size);
    if (n > 0 && val == nullptr) return fail(EFAULT);
    if (n > 0) std::memcpy(val, src, n);
    *lenp = n;
    return 0;
}

int canGetsockopt(Sock &s, int opt, void *val, socklen_t *lenp) {
    RawSettings cur;
    readSettings(s, cur);
    int v = 0;
    switch (opt) {
    case CAN_RAW_FILTER: {
        if (lenp == nullptr) return fail(EFAULT);
        const auto size = static_cast<socklen_t>(cur.count * sizeof(struct can_filter));
        if (*lenp < size) {
            *lenp = size;  // the kernel reports the size needed
            return fail(ERANGE);
        }
        if (size > 0 && val == nullptr) return fail(EFAULT);
        if (size > 0) std::memcpy(val, cur.filters, size);
        *lenp = size;
        return 0;
    }
    case CAN_RAW_ERR_FILTER: {
        const can_err_mask_t m = cur.errMask;
        return putOption(val, lenp, &m, sizeof m);
    }
    case CAN_RAW_LOOPBACK:
        v = cur.loopback ? 1 : 0;
        break;
    case CAN_RAW_RECV_OWN_MSGS:
        v = cur.recvOwnMsgs ? 1 : 0;
        break;
    case CAN_RAW_FD_FRAMES:
        v = cur.fdFrames ? 1 : 0;
        break;
    case CAN_RAW_JOIN_FILTERS:
        v = cur.joinFilters ? 1 : 0;
        break;
    default:
        return fail(ENOPROTOOPT);
    }
    return putOption(val, lenp, &v, sizeof v);
}

// The program's receive buffer decides how much the hub holds for this socket:
// our end's send buffer (what may wait in the pair) and the hub's queue.
void applyReceiveBuffer(int fd, Sock &s) {
    int size = 0;
    socklen_t sl = sizeof size;
    if (REAL(getsockopt)(fd, SOL_SOCKET, SO_RCVBUF, &size, &sl) != 0) return;
    const int b = s.data.load();
    const int half = std::max(1, size / 2);  // the kernel doubles what it is given
    if (b >= 0 && REAL(setsockopt)(b, SOL_SOCKET, SO_SNDBUFFORCE, &half, sizeof half) != 0) {
        REAL(setsockopt)(b, SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
    }
    RawSettings next;
    readSettings(s, next);
    next.rcvbuf = size;
    if (writeSettings(s, next) == 0) pushSettings(s);
}

int canSocketSetsockopt(int fd, Sock &s, int opt, const void *val, socklen_t len) {
    if (opt == SO_RXQ_OVFL) {
        bool on = false;
        const int e = intOption(val, len, on);
        if (e != 0) return fail(e);
        s.rxqOvfl.store(on);
        return 0;
    }
    const int r = REAL(setsockopt)(fd, SOL_SOCKET, opt, val, len);
    if (r == 0 && (opt == SO_RCVBUF || opt == SO_RCVBUFFORCE)) applyReceiveBuffer(fd, s);
    return r;
}

// ------------------------------------------------------------ rtnetlink

// A program's rtnetlink socket is the kernel's own: bind, getsockname, options,
// poll and every request about other interfaces are the kernel's. A request
// about a bus interface is answered by the library: in its place the kernel
// gets a placeholder (a link request it refuses with a one-message error), so
// that the socket becomes readable in order with the kernel's other answers;
// the reader gets the library's answer where the placeholder's error would
// be. A dump gets the bus's links ahead of the kernel's. An answer of more
// than one datagram (a reply and its acknowledgement) puts a new placeholder
// behind each part but the last.
//
// Building an answer reads the hub list and allocates, as bind does; the
// receive, close and duplication paths take no locks and allocate nothing
// (answers are kept in fixed slots). Beyond kMaxNetlink sockets or
// kNlAnswers unread answers on one socket, further sockets are left to the
// kernel and further requests fail with ENOBUFS.
constexpr std::size_t kNlHdr = sizeof(struct nlmsghdr);  // 16, aligned
constexpr std::size_t kMaxNetlink = 32;
constexpr std::size_t kNlAnswers = 4;
constexpr std::size_t kNlParts = 2;
constexpr std::size_t kNlAnswerBytes = 8192;
constexpr std::size_t kNlHead = 64;  // enough of a datagram to tell a placeholder's error
constexpr std::uint32_t kMarkerBit = 0x80000000u;
constexpr int kAnswerFree = 0, kAnswerFilling = 1, kAnswerReady = 2;

struct NlAnswer {
    std::atomic<int> state{kAnswerFree};
    std::atomic<std::uint32_t> marker{0};  // the placeholder's sequence number
    std::uint32_t parts = 0;
    std::uint32_t off[kNlParts + 1] = {};
    std::atomic<std::uint32_t> next{0};  // the part the next read gets
    std::uint8_t data[kNlAnswerBytes];
};

struct NlSock {
    std::atomic<int> refs{0};
    std::atomic<bool> used{false};
    std::atomic<int> pending{0};  // answers not yet read to the end
    NlAnswer answers[kNlAnswers];
};

NlSock gNl[kMaxNetlink];
std::atomic<NlSock *> gNlTable[kMaxFd];
std::atomic<std::uint32_t> gNlMarker{0};

NlSock *findNl(int fd) {
    if (fd < 0 || fd >= kMaxFd) return nullptr;
    return gNlTable[fd].load(std::memory_order_acquire);
}

void freeAnswer(NlSock &n, NlAnswer &a) {
    a.marker.store(0, std::memory_order_relaxed);
    a.state.store(kAnswerFree, std::memory_order_release);
    n.pending.fetch_sub(1, std::memory_order_acq_rel);
}

void nlRelease(NlSock *n) {
    if (n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (auto &a : n->answers) a.state.store(kAnswerFree, std::memory_order_relaxed);
    n->pending.store(0, std::memory_order_relaxed);
    n->used.store(false, std::memory_order_release);
}

void nlTrack(int fd, NlSock *n) {
    if (fd < 0 || fd >= kMaxFd) return;
    if (n != nullptr) n->refs.fetch_add(1, std::memory_order_acq_rel);
    NlSock *old = gNlTable[fd].exchange(n, std::memory_order_acq_rel);
    if (old != nullptr) nlRelease(old);
}

int newNetlinkSocket(int domain, int type, int protocol) {
    const int fd = REAL(socket)(domain, type, protocol);
    if (fd < 0 || fd >= kMaxFd) return fd;
    for (auto &n : gNl) {
        bool expected = false;
        if (n.refs.load() == 0 && n.used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            for (auto &a : n.answers) a.state.store(kAnswerFree, std::memory_order_relaxed);
            n.pending.store(0, std::memory_order_relaxed);
            nlTrack(fd, &n);
            return fd;
        }
    }
    return fd;  // no slot: the kernel answers everything on it
}

// The link request the kernel refuses (no index, no name) in one error message.
struct Placeholder {
    struct nlmsghdr h;
    struct ifinfomsg ifi;
};

Placeholder placeholder(std::uint32_t marker) {
    Placeholder p{};
    p.h.nlmsg_len = sizeof p;
    p.h.nlmsg_type = RTM_GETLINK;
    p.h.nlmsg_flags = NLM_F_REQUEST;
    p.h.nlmsg_seq = marker;
    return p;
}

// The marker of the placeholder whose error `head` (the first `n` bytes of a
// datagram) is, or 0.
std::uint32_t placeholderMarker(const std::uint8_t *head, std::size_t n) {
    struct nlmsghdr h {
    }, echo{};
    int error = 0;
    if (n < kNlHdr + sizeof error + sizeof echo) return 0;
    std::memcpy(&h, head, sizeof h);
    std::memcpy(&error, head + kNlHdr, sizeof error);
    std::memcpy(&echo, head + kNlHdr + sizeof error, sizeof echo);
    if (h.nlmsg_type != NLMSG_ERROR || error == 0 || (h.nlmsg_seq & kMarkerBit) == 0) return 0;
    if (echo.nlmsg_type != RTM_GETLINK || echo.nlmsg_len != sizeof(Placeholder) || echo.nlmsg_seq != h.nlmsg_seq)
        return 0;
    return h.nlmsg_seq;
}

NlAnswer *answerOf(NlSock &n, std::uint32_t marker) {
    for (auto &a : n.answers) {
        if (a.state.load(std::memory_order_acquire) == kAnswerReady &&
            a.marker.load(std::memory_order_relaxed) == marker)
            return &a;
    }
    return nullptr;
}

bool resendPlaceholder(int fd, std::uint32_t marker) {
    const Placeholder p = placeholder(marker);
    struct sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    return REAL(sendto)(fd, &p, sizeof p, MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const struct sockaddr *>(&kernel),
                        sizeof kernel) == static_cast<ssize_t>(sizeof p);
}

void gather(const struct iovec *iov, std::size_t n, std::uint8_t *dst, std::size_t len) {
    for (std::size_t i = 0; i < n && len > 0; i++) {
        const std::size_t k = std::min(len, iov[i].iov_len);
        if (k > 0) std::memcpy(dst, iov[i].iov_base, k);
        dst += k;
        len -= k;
    }
}

// Hands the next part of `a` to the reader in place of the placeholder's
// error that the real call (its results in `got`) just read or peeked.
ssize_t deliverAnswer(int fd, NlSock &n, NlAnswer &a, struct msghdr *msg, const struct msghdr &got, int flags) {
    const std::uint32_t k = a.next.load(std::memory_order_acquire);
    const std::size_t len = a.off[k + 1] - a.off[k];
    const std::size_t cap = iovTotal(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen));
    scatter(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen), a.data + a.off[k], std::min(len, cap));
    msg->msg_namelen = got.msg_namelen;
    msg->msg_controllen = got.msg_controllen;
    msg->msg_flags = (got.msg_flags & ~MSG_TRUNC) | (len > cap ? MSG_TRUNC : 0);
    if ((flags & MSG_PEEK) == 0) {
        a.next.store(k + 1, std::memory_order_release);
        if (k + 1 >= a.parts || !resendPlaceholder(fd, a.marker.load())) freeAnswer(n, a);
    }
    return static_cast<ssize_t>((flags & MSG_TRUNC) != 0 ? len : std::min(len, cap));
}

// The placeholder marker of a datagram just read: its first bytes are in
// `own` when the library read it into its own buffer, else in the reader's.
std::uint32_t markerOf(const struct msghdr *msg, const std::uint8_t *own, std::size_t got) {
    std::uint8_t head[kNlHead];
    const std::size_t n = std::min(got, sizeof head);
    if (own != nullptr) {
        std::memcpy(head, own, n);
    } else {
        gather(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen), head, n);
    }
    return placeholderMarker(head, n);
}

// Hands the datagram the real call read (its results in `got`, its first
// bytes in `own` if it was read into the library's buffer) to the reader, cut
// to the reader's buffer as the kernel cuts it.
ssize_t handOver(struct msghdr *msg, const struct msghdr &got, const std::uint8_t *own, std::size_t full, int flags) {
    const std::size_t cap = iovTotal(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen));
    if (own != nullptr) scatter(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen), own, std::min(full, cap));
    msg->msg_namelen = got.msg_namelen;
    msg->msg_controllen = got.msg_controllen;
    msg->msg_flags = (got.msg_flags & ~MSG_TRUNC) | (full > cap ? MSG_TRUNC : 0);
    return static_cast<ssize_t>((flags & MSG_TRUNC) != 0 ? full : std::min(full, cap));
}

// recvmsg on a tracked rtnetlink socket. A buffer too small to tell a
// placeholder is read through one of the library's.
ssize_t nlRecvmsg(int fd, NlSock &n, struct msghdr *msg, int flags) {
    if ((flags & MSG_ERRQUEUE) != 0) return REAL(recvmsg)(fd, msg, flags);
    const std::size_t cap = iovTotal(msg->msg_iov, static_cast<std::size_t>(msg->msg_iovlen));
    for (;;) {
        const bool own = cap < kNlHead && n.pending.load(std::memory_order_acquire) > 0;
        std::uint8_t head[kNlHead];
        struct iovec hv {
            head, sizeof head
        };
        struct msghdr m = *msg;
        if (own) {
            m.msg_iov = &hv;
            m.msg_iovlen = 1;
        }
        const ssize_t r = REAL(recvmsg)(fd, &m, flags | MSG_TRUNC);
        if (r < 0) return -1;
        const auto full = static_cast<std::size_t>(r);
        const std::uint32_t marker = n.pending.load(std::memory_order_acquire) > 0
                                         ? markerOf(msg, own ? head : nullptr, std::min(full, own ? sizeof head : cap))
                                         : 0;
        if (marker == 0) return handOver(msg, m, own ? head : nullptr, full, flags);
        NlAnswer *a = answerOf(n, marker);
        if (a != nullptr) return deliverAnswer(fd, n, *a, msg, m, flags);
        // A placeholder whose answer is gone: it never reaches the reader.
        if ((flags & MSG_PEEK) != 0) (void)REAL(recv)(fd, head, sizeof head, MSG_DONTWAIT);
    }
}

ssize_t nlRecv(int fd, NlSock &n, void *buf, std::size_t len, int flags, struct sockaddr *addr, socklen_t *addrlen) {
    struct iovec iov {
        buf, len
    };
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (addr != nullptr && addrlen != nullptr) {
        m.msg_name = addr;
        m.msg_namelen = *addrlen;
    }
    const ssize_t r = nlRecvmsg(fd, n, &m, flags);
    if (r >= 0 && addr != nullptr && addrlen != nullptr) *addrlen = m.msg_namelen;
    return r;
}

bool isLinkRequestType(std::uint16_t t) {
    return t == RTM_GETLINK || t == RTM_NEWLINK || t == RTM_SETLINK || t == RTM_DELLINK;
}

// Copies `len` bytes from offset `off` of the buffers.
void copyAt(const struct iovec *iov, std::size_t n, std::size_t off, void *dst, std::size_t len) {
    auto *d = static_cast<std::uint8_t *>(dst);
    for (std::size_t i = 0; i < n && len > 0; i++) {
        if (off >= iov[i].iov_len) {
            off -= iov[i].iov_len;
            continue;
        }
        const std::size_t k = std::min(len, iov[i].iov_len - off);
        std::memcpy(d, static_cast<const std::uint8_t *>(iov[i].iov_base) + off, k);
        d += k;
        len -= k;
        off = 0;
    }
}

// Whether a datagram for the kernel holds a link request (looked at in place).
bool holdsLinkRequest(const struct msghdr *msg) {
    if (msg->msg_name != nullptr && msg->msg_namelen > 0) {
        struct sockaddr_nl to {};
        if (msg->msg_namelen < sizeof to) return false;
        std::memcpy(&to, msg->msg_name, sizeof to);
        if (to.nl_family != AF_NETLINK || to.nl_pid != 0 || to.nl_groups != 0) return false;
    }
    const auto n = static_cast<std::size_t>(msg->msg_iovlen);
    if (n > 0 && msg->msg_iov == nullptr) return false;
    const std::size_t total = iovTotal(msg->msg_iov, n);
    std::size_t off = 0;
    while (total - off >= kNlHdr) {
        struct nlmsghdr h {};
        copyAt(msg->msg_iov, n, off, &h, sizeof h);
        if (h.nlmsg_len < kNlHdr || h.nlmsg_len > total - off) return false;
        if (isLinkRequestType(h.nlmsg_type)) return true;
        off += std::min<std::size_t>((h.nlmsg_len + 3u) & ~3u, total - off);
    }
    return false;
}

// The socket's port id (binding it first if the program has not: the kernel
// would on the send) and the options that shape answers.
vcan::LinkSocket linkSocket(int fd) {
    vcan::LinkSocket s;
    struct sockaddr_nl a {};
    socklen_t len = sizeof a;
    if (REAL(getsockname)(fd, reinterpret_cast<struct sockaddr *>(&a), &len) == 0 && a.nl_pid == 0) {
        struct sockaddr_nl any {};
        any.nl_family = AF_NETLINK;
        (void)REAL(bind)(fd, reinterpret_cast<const struct sockaddr *>(&any), sizeof any);
        len = sizeof a;
        (void)REAL(getsockname)(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
    }
    s.portid = a.nl_pid;
    int v = 0;
    socklen_t vl = sizeof v;
    s.strict = REAL(getsockopt)(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &v, &vl) == 0 && v != 0;
    v = 0;
    vl = sizeof v;
    s.capAck = REAL(getsockopt)(fd, SOL_NETLINK, NETLINK_CAP_ACK, &v, &vl) == 0 && v != 0;
    return s;
}

NlAnswer *claimAnswer(NlSock &n, const std::vector<std::vector<std::uint8_t>> &parts) {
    for (auto &a : n.answers) {
        int expected = kAnswerFree;
        if (!a.state.compare_exchange_strong(expected, kAnswerFilling, std::memory_order_acq_rel)) continue;
        a.parts = 0;
        a.off[0] = 0;
        for (const auto &p : parts) {
            if (a.parts == kNlParts || a.off[a.parts] + p.size() > sizeof a.data) break;
            std::memcpy(a.data + a.off[a.parts], p.data(), p.size());
            a.off[a.parts + 1] = static_cast<std::uint32_t>(a.off[a.parts] + p.size());
            a.parts++;
        }
        a.next.store(0, std::memory_order_relaxed);
        a.marker.store(kMarkerBit | (gNlMarker.fetch_add(1, std::memory_order_relaxed) & ~kMarkerBit),
                       std::memory_order_relaxed);
        return &a;
    }
    return nullptr;
}

// The answers of one datagram the program sends, and what the kernel gets.
struct Rewrite {
    std::vector<std::uint8_t> out;  // the datagram for the kernel
    NlAnswer *taken[kNlAnswers] = {};
    std::size_t used = 0;
};

// Puts a placeholder in the place of each link request about a bus interface
// (a dump goes on behind it); false when no answer slot is left (nothing is
// taken then).
bool rewrite(NlSock &n, const std::vector<std::uint8_t> &in, const std::vector<vcan::BusLink> &links,
             const vcan::LinkSocket &sock, Rewrite &w) {
    const vcan::LinkTiming timing = vcan::linkTiming();
    const std::size_t total = in.size();
    std::size_t off = 0;
    while (total - off >= kNlHdr) {
        struct nlmsghdr h {};
        std::memcpy(&h, in.data() + off, sizeof h);
        if (h.nlmsg_len < kNlHdr || h.nlmsg_len > total - off) break;
        const std::size_t step = std::min<std::size_t>((h.nlmsg_len + 3u) & ~3u, total - off);
        const auto ans = vcan::answerLinkRequest(in.data() + off, h.nlmsg_len, sock, links, timing, kNlAnswerBytes / 2);
        NlAnswer *a = ans.ours && w.used < kNlAnswers ? claimAnswer(n, ans.parts) : nullptr;
        if (ans.ours && a == nullptr) {
            for (std::size_t i = 0; i < w.used; i++) w.taken[i]->state.store(kAnswerFree, std::memory_order_release);
            w.used = 0;
            return false;
        }
        if (a != nullptr) {
            w.taken[w.used++] = a;
            const Placeholder p = placeholder(a->marker.load());
            const auto *pb = reinterpret_cast<const std::uint8_t *>(&p);
            w.out.insert(w.out.end(), pb, pb + sizeof p);
        }
        const auto from = in.begin() + static_cast<long>(off);
        if (a == nullptr || ans.dump) w.out.insert(w.out.end(), from, from + static_cast<long>(step));
        off += step;
    }
    w.out.insert(w.out.end(), in.begin() + static_cast<long>(off), in.end());  // what the kernel reads as no message
    return true;
}

// sendmsg on a tracked rtnetlink socket: link requests about bus interfaces
// are answered here, the rest of the datagram goes to the kernel as it is.
ssize_t nlSendmsg(int fd, NlSock &n, const struct msghdr *msg, int flags) {
    if (msg == nullptr || !holdsLinkRequest(msg)) return REAL(sendmsg)(fd, msg, flags);
    const auto links = vcan::busLinks(vcan::currentNamespace());
    if (links.empty()) return REAL(sendmsg)(fd, msg, flags);
    const auto count = static_cast<std::size_t>(msg->msg_iovlen);
    std::vector<std::uint8_t> in(iovTotal(msg->msg_iov, count));
    gather(msg->msg_iov, count, in.data(), in.size());
    Rewrite w;
    if (!rewrite(n, in, links, linkSocket(fd), w)) return fail(ENOBUFS);
    if (w.used == 0) return REAL(sendmsg)(fd, msg, flags);
    for (std::size_t i = 0; i < w.used; i++) {
        n.pending.fetch_add(1, std::memory_order_acq_rel);
        w.taken[i]->state.store(kAnswerReady, std::memory_order_release);
    }
    struct iovec iov {
        w.out.data(), w.out.size()
    };
    struct msghdr m = *msg;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (REAL(sendmsg)(fd, &m, flags) < 0) {
        const int e = errno;
        for (std::size_t i = 0; i < w.used; i++) freeAnswer(n, *w.taken[i]);
        return fail(e);
    }
    return static_cast<ssize_t>(in.size());
}

ssize_t nlSend(int fd, NlSock &n, const void *buf, std::size_t len, int flags, const struct sockaddr *addr,
               socklen_t addrlen) {
    struct iovec iov {
        const_cast<void *>(buf), len
    };
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_name = const_cast<struct sockaddr *>(addr);
    m.msg_namelen = addr != nullptr ? addrlen : 0;
    return nlSendmsg(fd, n, &m, flags);
}

// recvmmsg one message at a time through `one` (recvmsg's shape), as the
// kernel's: MSG_WAITFORONE makes the messages after the first non-blocking;
// an error after the first message ends the batch.
template <class One> int receiveEach(struct mmsghdr *vec, unsigned int count, int flags, One one) {
    unsigned int got = 0;
    while (got < count) {
        const ssize_t r = one(&vec[got].msg_hdr, flags & ~MSG_WAITFORONE);
        if (r < 0) {
            if (got == 0) return -1;
            break;
        }
        vec[got++].msg_len = static_cast<unsigned int>(r);
        if ((flags & MSG_WAITFORONE) != 0) flags |= MSG_DONTWAIT;
    }
    return static_cast<int>(got);
}

// sendmmsg one message at a time through `one` (sendmsg's shape); an error
// after the first message ends the batch.
template <class One> int sendEach(struct mmsghdr *vec, unsigned int count, int flags, One one) {
    unsigned int done = 0;
    for (; done < count; done++) {
        const ssize_t r = one(&vec[done].msg_hdr, flags);
        if (r < 0) {
            if (done == 0) return -1;
            break;
        }
        vec[done].msg_len = static_cast<unsigned int>(r);
    }
    return static_cast<int>(done);
}

// recvmmsg and sendmmsg on an rtnetlink socket, one message at a time.
int nlRecvmmsg(int fd, NlSock &n, struct mmsghdr *vec, unsigned int count, int flags) {
    return receiveEach(vec, count, flags, [&](struct msghdr *m, int f) { return nlRecvmsg(fd, n, m, f); });
}

int nlSendmmsg(int fd, NlSock &n, struct mmsghdr *vec, unsigned int count, int flags) {
    return sendEach(vec, count, flags, [&](const struct msghdr *m, int f) { return nlSendmsg(fd, n, m, f); });
}

// Interface requests answered for names that have a hub; everything else goes to the kernel.
bool ifreqAnswer(unsigned long req, void *arg, int &result) {
    if (arg == nullptr) return false;
    auto *ifr = static_cast<struct ifreq *>(arg);
    const std::string ns = vcan::currentNamespace();
    if (req == SIOCGIFNAME) {
        const auto name = vcan::busNameOfIndex(ns, ifr->ifr_ifindex);
        if (!name) return false;
        std::memset(ifr->ifr_name, 0, IFNAMSIZ);
        std::memcpy(ifr->ifr_name, name->c_str(), std::min<std::size_t>(name->size(), IFNAMSIZ - 1));
        result = 0;
        return true;
    }
    const std::string name(ifr->ifr_name, strnlen(ifr->ifr_name, IFNAMSIZ));
    if (!vcan::busExists(ns, name)) return false;
    switch (req) {
    case SIOCGIFINDEX:
        ifr->ifr_ifindex = vcan::ifIndexOf(ns, name);
        break;
    case SIOCGIFMTU:
        ifr->ifr_mtu = static_cast<int>(vcan::kFdMtu);
        break;
    case SIOCGIFFLAGS:
        ifr->ifr_flags = static_cast<short>(IFF_UP | IFF_RUNNING | IFF_NOARP);
        break;
    default:
        return false;
    }
    result = 0;
    return true;
}

bool stampAnswer(int fd, unsigned long req, void *arg, int &result) {
    const bool us = req == SIOCGSTAMP_OLD || req == SIOCGSTAMP_NEW;
    const bool ns = req == SIOCGSTAMPNS_OLD || req == SIOCGSTAMPNS_NEW;
    if (!us && !ns) return false;
    Sock *s = find(fd);
    if (s == nullptr) return false;
    const long long t = s->lastRxNs.load(std::memory_order_relaxed);
    if (t < 0) {
        result = fail(ENOENT);
        return true;
    }
    if (arg == nullptr) {
        result = fail(EFAULT);
        return true;
    }
    // 64-bit seconds and sub-seconds in both layouts on 64-bit targets.
    const long long v[2] = {t / 1000000000LL, us ? (t % 1000000000LL) / 1000 : t % 1000000000LL};
    std::memcpy(arg, v, sizeof v);
    result = 0;
    return true;
}

int newCanSocket(int type) {
    Sock *s = allocate();
    if (s == nullptr) return fail(ENOMEM);
    int pair[2];
    const int fl = type & (SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (REAL(socketpair)(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        const int e = errno;
        s->state.store(State::Free);
        return fail(e);
    }
    if (pair[0] >= kMaxFd) {
        REAL(close)(pair[0]);
        REAL(close)(pair[1]);
        s->state.store(State::Free);
        return fail(EMFILE);
    }
    if ((fl & SOCK_CLOEXEC) == 0) REAL(fcntl)(pair[0], F_SETFD, 0);
    if ((fl & SOCK_NONBLOCK) != 0) REAL(fcntl)(pair[0], F_SETFL, O_NONBLOCK);
    REAL(fcntl)(pair[1], F_SETFL, O_NONBLOCK);
    // Room for bursts: a blocking write waits only when this much is queued.
    const int big = 1 << 22;
    if (REAL(setsockopt)(pair[0], SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0) {
        REAL(setsockopt)(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    s->data.store(pair[1], std::memory_order_release);
    track(pair[0], s);
    int size = 0;
    socklen_t sl = sizeof size;
    if (REAL(getsockopt)(pair[0], SOL_SOCKET, SO_RCVBUF, &size, &sl) == 0) {
        // what waits for the reader is limited as the socket's receive buffer
        const int half = std::max(1, size / 2);
        if (REAL(setsockopt)(pair[1], SOL_SOCKET, SO_SNDBUFFORCE, &half, sizeof half) != 0) {
            REAL(setsockopt)(pair[1], SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
        }
        RawSettings next;
        readSettings(*s, next);
        next.rcvbuf = size;
        writeSettings(*s, next);
    }
    return pair[0];
}

ssize_t readInto(int fd, Sock &s, const struct iovec *iov, int iovcnt, int flags) {
    if (iovcnt < 0) return fail(EINVAL);
    struct msghdr m {};
    m.msg_iov = const_cast<struct iovec *>(iov);
    m.msg_iovlen = static_cast<std::size_t>(iovcnt);
    return canRecvmsg(fd, s, &m, flags);
}

void forgetRange(unsigned int first, unsigned int last) {
    if (sharedWithParent()) return;
    const int high = gHighFd.load();
    for (int fd = static_cast<int>(std::min<unsigned int>(first, kMaxFd)); fd <= high; fd++) {
        if (static_cast<unsigned int>(fd) > last) break;
        if (find(fd) != nullptr) track(fd, nullptr);
        if (findNl(fd) != nullptr) nlTrack(fd, nullptr);
    }
}

// A new descriptor for an old one: it refers to the same CAN socket.
void duplicated(int oldfd, int newfd) {
    if (sharedWithParent()) return;
    track(newfd, find(oldfd));
    nlTrack(newfd, findNl(oldfd));
}

bool tracked(int fd) { return find(fd) != nullptr || findNl(fd) != nullptr; }

__attribute__((constructor)) void vcanInit() {
#define VCAN_REAL_INIT(fn) (void)REAL(fn);
    VCAN_REAL_LIST(VCAN_REAL_INIT)
#undef VCAN_REAL_INIT
    gPid.store(currentPid());
    gRecordCost.store(measureRecordCost(), std::memory_order_relaxed);
    pthread_atfork(nullptr, nullptr, onForkChild);
    // Test harnesses read the console through a pipe; line buffering makes each
    // line visible as soon as it is printed.
    const char *lb = std::getenv("VCAN_LINEBUF");
    if (lb != nullptr && std::strcmp(lb, "1") == 0) (void)std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

}  // namespace

extern "C" {

VCAN_EXPORT int socket(int domain, int type, int protocol) noexcept {
    const int base = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (domain == AF_NETLINK && protocol == NETLINK_ROUTE && (base == SOCK_RAW || base == SOCK_DGRAM))
        return newNetlinkSocket(domain, type, protocol);
    if (domain == PF_CAN && base == SOCK_DGRAM && protocol == CAN_BCM) return newBcmSocket(type);
    if (domain != PF_CAN || base != SOCK_RAW || protocol != CAN_RAW) return REAL(socket)(domain, type, protocol);
    return newCanSocket(type);
}

VCAN_EXPORT int bind(int fd, const struct sockaddr *addr, socklen_t len) noexcept {
    Sock *s = find(fd);
    if (s != nullptr && s->bcm.load()) return fail(EOPNOTSUPP);  // a BCM socket is connected, not bound
    return s != nullptr ? canBind(*s, addr, len) : REAL(bind)(fd, addr, len);
}

VCAN_EXPORT int connect(int fd, const struct sockaddr *addr, socklen_t len) {
    Sock *s = find(fd);
    if (s != nullptr && s->bcm.load()) return bcmConnect(*s, addr, len);
    if (s != nullptr) return fail(EOPNOTSUPP);  // raw CAN sockets have no connect
    return REAL(connect)(fd, addr, len);
}

VCAN_EXPORT int getsockname(int fd, struct sockaddr *addr, socklen_t *len) noexcept {
    Sock *s = find(fd);
    if (s != nullptr && s->bcm.load()) return fail(EOPNOTSUPP);  // a BCM socket has no name of its own
    return s != nullptr ? canGetsockname(*s, addr, len) : REAL(getsockname)(fd, addr, len);
}

VCAN_EXPORT int getpeername(int fd, struct sockaddr *addr, socklen_t *len) noexcept {
    if (find(fd) != nullptr) return fail(EOPNOTSUPP);
    return REAL(getpeername)(fd, addr, len);
}

VCAN_EXPORT int setsockopt(int fd, int level, int opt, const void *val, socklen_t len) noexcept {
    Sock *s = find(fd);
    if (s == nullptr) return REAL(setsockopt)(fd, level, opt, val, len);
    if (level == SOL_CAN_RAW) return s->bcm.load() ? fail(EOPNOTSUPP) : canSetsockopt(*s, opt, val, len);
    if (level == SOL_SOCKET) return canSocketSetsockopt(fd, *s, opt, val, len);
    return REAL(setsockopt)(fd, level, opt, val, len);
}

VCAN_EXPORT int getsockopt(int fd, int level, int opt, void *val, socklen_t *len) noexcept {
    Sock *s = find(fd);
    if (s == nullptr) return REAL(getsockopt)(fd, level, opt, val, len);
    if (level == SOL_CAN_RAW) return s->bcm.load() ? fail(EOPNOTSUPP) : canGetsockopt(*s, opt, val, len);
    if (level == SOL_SOCKET && (opt == SO_TYPE || opt == SO_DOMAIN || opt == SO_PROTOCOL || opt == SO_RXQ_OVFL)) {
        const int v = socketLevelValue(*s, opt);
        return putOption(val, len, &v, sizeof v);
    }
    return REAL(getsockopt)(fd, level, opt, val, len);
}

VCAN_EXPORT int ioctl(int fd, unsigned long req, ...) noexcept {
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    int result = 0;
    if (req == SIOCGIFINDEX || req == SIOCGIFNAME || req == SIOCGIFMTU || req == SIOCGIFFLAGS) {
        if (ifreqAnswer(req, arg, result)) return result;
    } else if (stampAnswer(fd, req, arg, result)) {
        return result;
    }
    return REAL(ioctl)(fd, req, arg);
}

VCAN_EXPORT unsigned int if_nametoindex(const char *name) noexcept {
    const std::string ns = vcan::currentNamespace();
    if (name != nullptr && vcan::busExists(ns, std::string(name, strnlen(name, IFNAMSIZ)))) {
        return static_cast<unsigned int>(vcan::ifIndexOf(ns, std::string(name, strnlen(name, IFNAMSIZ))));
    }
    return REAL(if_nametoindex)(name);
}

VCAN_EXPORT char *if_indextoname(unsigned int index, char *buf) noexcept {
    if (buf != nullptr && index <= 0x7FFFFFFFu) {
        const auto name = vcan::busNameOfIndex(vcan::currentNamespace(), static_cast<int>(index));
        if (name && name->size() < IFNAMSIZ) {
            std::memcpy(buf, name->c_str(), name->size() + 1);
            return buf;
        }
    }
    return REAL(if_indextoname)(index, buf);
}

VCAN_EXPORT ssize_t read(int fd, void *buf, size_t n) {
    if (NlSock *nl = findNl(fd)) return nlRecv(fd, *nl, buf, n, 0, nullptr, nullptr);
    Sock *s = find(fd);
    return s != nullptr ? canRecv(fd, *s, buf, n, 0, nullptr, nullptr) : REAL(read)(fd, buf, n);
}

VCAN_EXPORT ssize_t __read_chk(int fd, void *buf, size_t nbytes, size_t buflen) {
    if (nbytes > buflen) __chk_fail();
    return read(fd, buf, nbytes);
}

VCAN_EXPORT ssize_t readv(int fd, const struct iovec *iov, int iovcnt) {
    if (NlSock *nl = findNl(fd); nl != nullptr && iovcnt >= 0) {
        struct msghdr m {};
        m.msg_iov = const_cast<struct iovec *>(iov);
        m.msg_iovlen = static_cast<std::size_t>(iovcnt);
        return nlRecvmsg(fd, *nl, &m, 0);
    }
    Sock *s = find(fd);
    return s != nullptr ? readInto(fd, *s, iov, iovcnt, 0) : REAL(readv)(fd, iov, iovcnt);
}

VCAN_EXPORT ssize_t recv(int fd, void *buf, size_t n, int flags) {
    if (NlSock *nl = findNl(fd)) return nlRecv(fd, *nl, buf, n, flags, nullptr, nullptr);
    Sock *s = find(fd);
    return s != nullptr ? canRecv(fd, *s, buf, n, flags, nullptr, nullptr) : REAL(recv)(fd, buf, n, flags);
}

VCAN_EXPORT ssize_t __recv_chk(int fd, void *buf, size_t len, size_t buflen, int flags) {
    if (len > buflen) __chk_fail();
    return recv(fd, buf, len, flags);
}

VCAN_EXPORT ssize_t recvfrom(int fd, void *buf, size_t n, int flags, struct sockaddr *addr, socklen_t *addrlen) {
    if (NlSock *nl = findNl(fd)) return nlRecv(fd, *nl, buf, n, flags, addr, addrlen);
    Sock *s = find(fd);
    return s != nullptr ? canRecv(fd, *s, buf, n, flags, addr, addrlen)
                        : REAL(recvfrom)(fd, buf, n, flags, addr, addrlen);
}

VCAN_EXPORT ssize_t __recvfrom_chk(int fd, void *buf, size_t len, size_t buflen, int flags, struct sockaddr *addr,
                                   socklen_t *addrlen) {
    if (len > buflen) __chk_fail();
    return recvfrom(fd, buf, len, flags, addr, addrlen);
}

VCAN_EXPORT ssize_t recvmsg(int fd, struct msghdr *msg, int flags) {
    if (NlSock *nl = findNl(fd); nl != nullptr && msg != nullptr) return nlRecvmsg(fd, *nl, msg, flags);
    Sock *s = find(fd);
    if (s == nullptr) return REAL(recvmsg)(fd, msg, flags);
    if (msg == nullptr) return fail(EFAULT);
    return canRecvmsg(fd, *s, msg, flags);
}

// As the kernel: the first message waits as the flags say, MSG_WAITFORONE makes
// the rest non-blocking; an error after the first message ends the batch. One
// call of the kernel's recvmmsg takes up to 16 records at once; peeks take
// them one by one (where the time-out argument is not applied, as on the
// kernel only between messages).
VCAN_EXPORT int recvmmsg(int fd, struct mmsghdr *vec, unsigned int n, int flags, struct timespec *timeout) {
    if (NlSock *nl = findNl(fd); nl != nullptr && vec != nullptr) return nlRecvmmsg(fd, *nl, vec, n, flags);
    Sock *s = find(fd);
    if (s == nullptr) return REAL(recvmmsg)(fd, vec, n, flags, timeout);
    if (vec == nullptr) return fail(EFAULT);
    if (n > 0 && (flags & MSG_PEEK) == 0 && !s->bcm.load()) {
        return static_cast<int>(canRecvmmsg(fd, *s, vec, n, flags, timeout));
    }
    return receiveEach(vec, n, flags, [&](struct msghdr *m, int f) { return canRecvmsg(fd, *s, m, f); });
}

VCAN_EXPORT ssize_t write(int fd, const void *buf, size_t n) {
    if (NlSock *nl = findNl(fd)) return nlSend(fd, *nl, buf, n, 0, nullptr, 0);
    Sock *s = find(fd);
    return s != nullptr ? canSend(fd, *s, buf, n, 0, nullptr, 0) : REAL(write)(fd, buf, n);
}

VCAN_EXPORT ssize_t writev(int fd, const struct iovec *iov, int iovcnt) {
    if (NlSock *nl = findNl(fd); nl != nullptr && iovcnt >= 0) {
        struct msghdr m {};
        m.msg_iov = const_cast<struct iovec *>(iov);
        m.msg_iovlen = static_cast<std::size_t>(iovcnt);
        return nlSendmsg(fd, *nl, &m, 0);
    }
    Sock *s = find(fd);
    if (s == nullptr) return REAL(writev)(fd, iov, iovcnt);
    if (iovcnt < 0) return fail(EINVAL);
    struct msghdr m {};
    m.msg_iov = const_cast<struct iovec *>(iov);
    m.msg_iovlen = static_cast<std::size_t>(iovcnt);
    return canSendmsg(fd, *s, &m, 0);
}

VCAN_EXPORT ssize_t send(int fd, const void *buf, size_t n, int flags) {
    if (NlSock *nl = findNl(fd)) return nlSend(fd, *nl, buf, n, flags, nullptr, 0);
    Sock *s = find(fd);
    return s != nullptr ? canSend(fd, *s, buf, n, flags, nullptr, 0) : REAL(send)(fd, buf, n, flags);
}

VCAN_EXPORT ssize_t sendto(int fd, const void *buf, size_t n, int flags, const struct sockaddr *addr,
                           socklen_t addrlen) {
    if (NlSock *nl = findNl(fd)) return nlSend(fd, *nl, buf, n, flags, addr, addrlen);
    Sock *s = find(fd);
    return s != nullptr ? canSend(fd, *s, buf, n, flags, addr, addrlen)
                        : REAL(sendto)(fd, buf, n, flags, addr, addrlen);
}

VCAN_EXPORT ssize_t sendmsg(int fd, const struct msghdr *msg, int flags) {
    if (NlSock *nl = findNl(fd)) return nlSendmsg(fd, *nl, msg, flags);
    Sock *s = find(fd);
    return s != nullptr ? canSendmsg(fd, *s, msg, flags) : REAL(sendmsg)(fd, msg, flags);
}

VCAN_EXPORT int sendmmsg(int fd, struct mmsghdr *vec, unsigned int n, int flags) {
    if (NlSock *nl = findNl(fd); nl != nullptr && vec != nullptr) return nlSendmmsg(fd, *nl, vec, n, flags);
    Sock *s = find(fd);
    if (s == nullptr) return REAL(sendmmsg)(fd, vec, n, flags);
    if (vec == nullptr) return fail(EFAULT);
    return sendEach(vec, n, flags, [&](const struct msghdr *m, int f) { return canSendmsg(fd, *s, m, f); });
}

VCAN_EXPORT int close(int fd) {
    untrack(fd);
    if (findNl(fd) != nullptr && !sharedWithParent()) nlTrack(fd, nullptr);
    return REAL(close)(fd);
}

VCAN_EXPORT int close_range(unsigned int first, unsigned int last, int flags) noexcept {
    if ((static_cast<unsigned int>(flags) & CLOSE_RANGE_CLOEXEC) == 0) forgetRange(first, last);
    return REAL(close_range)(first, last, flags);
}

VCAN_EXPORT void closefrom(int lowfd) noexcept {
    forgetRange(static_cast<unsigned int>(std::max(lowfd, 0)), ~0u);
    REAL(closefrom)(lowfd);
}

VCAN_EXPORT int dup(int fd) noexcept {
    const int r = REAL(dup)(fd);
    if (r >= 0 && tracked(fd)) duplicated(fd, r);
    return r;
}

VCAN_EXPORT int dup2(int oldfd, int newfd) noexcept {
    const int r = REAL(dup2)(oldfd, newfd);
    if (r >= 0 && oldfd != newfd && (tracked(oldfd) || tracked(newfd))) duplicated(oldfd, newfd);
    return r;
}

VCAN_EXPORT int dup3(int oldfd, int newfd, int flags) noexcept {
    const int r = REAL(dup3)(oldfd, newfd, flags);
    if (r >= 0 && (tracked(oldfd) || tracked(newfd))) duplicated(oldfd, newfd);
    return r;
}

static int fcntlCommon(int (*realFn)(int, int, ...), int fd, int cmd, unsigned long arg) {
    const int r = realFn(fd, cmd, arg);
    if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && (tracked(fd) || tracked(r))) {
        duplicated(fd, r);
    }
    return r;
}

VCAN_EXPORT int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return fcntlCommon(REAL(fcntl), fd, cmd, arg);
}

std::atomic<void *> gFcntl64{nullptr};

VCAN_EXPORT int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    void *p64 = resolve(gFcntl64, "fcntl64");
    auto *real64 = p64 != nullptr ? asFunction<int (*)(int, int, ...)>(p64) : nullptr;
    return fcntlCommon(real64 != nullptr ? real64 : REAL(fcntl), fd, cmd, arg);
}

}  // extern "C"
