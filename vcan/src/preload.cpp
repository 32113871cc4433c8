// libvcan.so: preloaded into unmodified SocketCAN programs, it turns raw CAN
// sockets into connections to the vcan hub of the bound interface name.
//
// socket(PF_CAN, SOCK_RAW, CAN_RAW) returns an AF_UNIX SOCK_SEQPACKET descriptor,
// so select, poll, O_NONBLOCK, SO_TIMESTAMP(NS) and SO_RCVBUF work on it natively.
// Everything CAN specific is answered here: interface look-ups for names that have
// a hub, bind (connect to the hub), the CAN_RAW options (kept here, mirrored to the
// hub), the kernel's frame size checks, sockaddr_can addresses, and ENETDOWN when
// the hub goes away (like an interface that goes down).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vcan/proto.h"

extern "C" {
ssize_t __read_chk(int fd, void *buf, size_t nbytes, size_t buflen);
ssize_t __recv_chk(int fd, void *buf, size_t len, size_t buflen, int flags);
ssize_t __recvfrom_chk(int fd, void *buf, size_t len, size_t buflen, int flags, struct sockaddr *addr,
                       socklen_t *addrlen);
[[noreturn]] void __chk_fail(void);
int fcntl64(int fd, int cmd, ...);
}

// Only the interposed C functions leave the library.
#define VCAN_EXPORT __attribute__((visibility("default")))

namespace {

// Address length the kernel reports for raw CAN sockets (up to can_ifindex).
constexpr socklen_t kCanAddrLen = 8;
constexpr int kWaitMs = 2000;

template <typename T> T lookup(const char *name) {
    void *p = dlsym(RTLD_NEXT, name);
    T f;
    static_assert(sizeof f == sizeof p, "function pointer size");
    std::memcpy(&f, &p, sizeof f);
    return f;
}

#define REAL(fn)                                                                                                       \
    ([]() {                                                                                                            \
        static const auto real_ = lookup<decltype(&::fn)>(#fn);                                                        \
        return real_;                                                                                                  \
    }())

struct Sock {
    std::mutex m;
    vcan::Settings settings;
    bool bound = false;
    int boundIndex = 0;  // what bind asked for (0: any)
    int busIndex = 0;    // the interface the frames come from
    bool down = false;
    bool haveStamp = false;
    struct timespec lastRx {};
};

using SockPtr = std::shared_ptr<Sock>;

std::mutex gMapMutex;
// Never destroyed: descriptors may still be used from atexit handlers.
auto *gMap = new std::unordered_map<int, SockPtr>();
std::atomic<std::size_t> gTracked{0};

SockPtr find(int fd) {
    if (fd < 0 || gTracked.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> g(gMapMutex);
    const auto it = gMap->find(fd);
    return it == gMap->end() ? nullptr : it->second;
}

void track(int fd, SockPtr s) {
    std::lock_guard<std::mutex> g(gMapMutex);
    (*gMap)[fd] = std::move(s);
    gTracked.store(gMap->size(), std::memory_order_release);
}

void untrack(int fd) {
    if (gTracked.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> g(gMapMutex);
    gMap->erase(fd);
    gTracked.store(gMap->size(), std::memory_order_release);
}

int fail(int e) {
    errno = e;
    return -1;
}

long elapsedMs(const struct timespec &t0) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
}

// Sends one record even on a non-blocking descriptor (waits for room up to kWaitMs).
int sendRecord(int fd, const void *data, std::size_t len) {
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        const ssize_t n = REAL(send)(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        const long left = kWaitMs - elapsedMs(t0);
        if (left <= 0) return ETIMEDOUT;
        struct pollfd p {
            fd, POLLOUT, 0
        };
        REAL(poll)(&p, 1, static_cast<int>(left));
    }
}

// Waits until the hub has taken everything this socket sent, so that settings
// are in force when setsockopt or bind returns (as with the kernel).
void waitTaken(int fd) {
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    long pauseNs = 20000;
    for (;;) {
        int queued = 0;
        if (REAL(ioctl)(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return;
        if (elapsedMs(t0) >= kWaitMs) return;
        struct timespec d {
            0, pauseNs
        };
        nanosleep(&d, nullptr);
        pauseNs = std::min(pauseNs * 2, 1000000L);
    }
}

void pushSettings(int fd, const vcan::Settings &s) {
    const auto rec = vcan::encodeSettings(s);
    if (sendRecord(fd, rec.data(), rec.size()) == 0) waitTaken(fd);
}

// The hub is gone: report ENETDOWN once, then behave like a socket on a downed
// interface (never readable, writes fail) instead of an endless end-of-file.
void goDown(int fd, Sock &s) {
    {
        std::lock_guard<std::mutex> g(s.m);
        s.down = true;
    }
    const int dummy = REAL(socket)(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (dummy < 0) return;
    const int fl = REAL(fcntl)(fd, F_GETFL);
    const int fdfl = REAL(fcntl)(fd, F_GETFD);
    if (fl >= 0 && (fl & O_NONBLOCK) != 0) REAL(fcntl)(dummy, F_SETFL, O_NONBLOCK);
    REAL(dup3)(dummy, fd, (fdfl >= 0 && (fdfl & FD_CLOEXEC) != 0) ? O_CLOEXEC : 0);
    REAL(close)(dummy);
}

void fillAddr(struct sockaddr *addr, socklen_t *addrlen, int ifindex) {
    if (addr == nullptr || addrlen == nullptr) return;
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = ifindex;
    std::memcpy(addr, &a, std::min<std::size_t>(static_cast<std::size_t>(*addrlen), kCanAddrLen));
    *addrlen = kCanAddrLen;
}

ssize_t canRecvmsg(int fd, Sock &s, struct msghdr *msg, int flags) {
    struct msghdr m = *msg;
    m.msg_name = nullptr;
    m.msg_namelen = 0;
    const ssize_t r = REAL(recvmsg)(fd, &m, flags | MSG_TRUNC);
    if (r == 0) {
        goDown(fd, s);
        return fail(ENETDOWN);
    }
    if (r < 0) {
        if (errno == ECONNRESET) {
            goDown(fd, s);
            errno = ENETDOWN;
        }
        return -1;
    }
    std::size_t real = static_cast<std::size_t>(r);
    bool own = false;
    if (real == vcan::kClassicMtu + 1 || real == vcan::kFdMtu + 1) {
        own = true;
        real--;
    }
    std::size_t cap = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(msg->msg_iovlen); i++) cap += msg->msg_iov[i].iov_len;
    int outFlags = m.msg_flags & ~MSG_TRUNC;
    if (real > cap) outFlags |= MSG_TRUNC;
    if (own) outFlags |= MSG_DONTROUTE | MSG_CONFIRM;
    msg->msg_flags = outFlags;
    msg->msg_controllen = m.msg_controllen;
    int busIndex;
    {
        std::lock_guard<std::mutex> g(s.m);
        busIndex = s.busIndex;
        if ((flags & MSG_PEEK) == 0) {
            clock_gettime(CLOCK_REALTIME, &s.lastRx);
            s.haveStamp = true;
        }
    }
    if (msg->msg_name != nullptr) fillAddr(static_cast<struct sockaddr *>(msg->msg_name), &msg->msg_namelen, busIndex);
    return static_cast<ssize_t>((flags & MSG_TRUNC) != 0 ? real : std::min(real, cap));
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

ssize_t canSend(int fd, Sock &s, const void *buf, std::size_t len, int flags, const struct sockaddr *addr,
                socklen_t addrlen) {
    bool bound, down, fd_frames;
    int boundIndex, busIndex;
    {
        std::lock_guard<std::mutex> g(s.m);
        bound = s.bound;
        down = s.down;
        fd_frames = s.settings.fdFrames;
        boundIndex = s.boundIndex;
        busIndex = s.busIndex;
    }
    int target = boundIndex;
    if (addr != nullptr) {
        if (addrlen < kCanAddrLen || addr->sa_family != AF_CAN) return fail(EINVAL);
        struct sockaddr_can a {};
        std::memcpy(&a, addr, kCanAddrLen);
        target = a.can_ifindex;
    }
    // The kernel sends through the addressed interface; this socket reaches only its own bus.
    if (!bound || target == 0 || target != busIndex) return fail(ENXIO);
    if (!vcan::validTxFrame(buf, len, fd_frames)) return fail(EINVAL);
    if (down) return fail(ENETDOWN);
    const ssize_t r = REAL(send)(fd, buf, len, flags | MSG_NOSIGNAL);
    if (r < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) {
        goDown(fd, s);
        return fail(ENETDOWN);
    }
    return r;
}

int canBind(int fd, Sock &s, const struct sockaddr *addr, socklen_t len) {
    if (addr == nullptr || len < kCanAddrLen) return fail(EINVAL);
    struct sockaddr_can a {};
    std::memcpy(&a, addr, kCanAddrLen);
    if (a.can_family != AF_CAN) return fail(EINVAL);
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
    vcan::Settings settings;
    {
        std::lock_guard<std::mutex> g(s.m);
        if (s.bound) return (a.can_ifindex == s.boundIndex) ? 0 : fail(EINVAL);
        settings = s.settings;
    }
    const auto hub = vcan::hubAddress(ns, name);
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        if (REAL(connect)(fd, reinterpret_cast<const struct sockaddr *>(&hub.addr), hub.len) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && elapsedMs(t0) < kWaitMs) {  // listener backlog full (non-blocking socket)
            struct timespec d {
                0, 1000000
            };
            nanosleep(&d, nullptr);
            continue;
        }
        return fail((errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) ? ENODEV : errno);
    }
    const auto rec = vcan::encodeSettings(settings);
    const int e = sendRecord(fd, rec.data(), rec.size());
    if (e != 0) return fail(e == ETIMEDOUT ? ENODEV : e);
    waitTaken(fd);
    std::lock_guard<std::mutex> g(s.m);
    s.bound = true;
    s.boundIndex = a.can_ifindex;
    s.busIndex = vcan::ifIndexOf(name);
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

int canSetsockopt(int fd, Sock &s, int opt, const void *val, socklen_t len) {
    vcan::Settings next;
    {
        std::lock_guard<std::mutex> g(s.m);
        next = s.settings;
    }
    int e = 0;
    switch (opt) {
    case CAN_RAW_FILTER: {
        if (len % sizeof(struct can_filter) != 0) return fail(EINVAL);
        const std::size_t n = len / sizeof(struct can_filter);
        if (n > vcan::kMaxFilters) return fail(EINVAL);
        if (n > 0 && val == nullptr) return fail(EFAULT);
        next.filters.resize(n);
        if (n > 0) std::memcpy(next.filters.data(), val, len);
        break;
    }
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
    if (e != 0) return fail(e);
    bool bound;
    {
        std::lock_guard<std::mutex> g(s.m);
        s.settings = next;
        bound = s.bound && !s.down;
    }
    if (bound) pushSettings(fd, next);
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
    vcan::Settings cur;
    {
        std::lock_guard<std::mutex> g(s.m);
        cur = s.settings;
    }
    int v = 0;
    switch (opt) {
    case CAN_RAW_FILTER: {
        if (lenp == nullptr) return fail(EFAULT);
        const auto size = static_cast<socklen_t>(cur.filters.size() * sizeof(struct can_filter));
        if (*lenp < size) {
            *lenp = size;  // the kernel reports the size needed
            return fail(ERANGE);
        }
        if (size > 0 && val == nullptr) return fail(EFAULT);
        if (size > 0) std::memcpy(val, cur.filters.data(), size);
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
        ifr->ifr_ifindex = vcan::ifIndexOf(name);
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
    const SockPtr s = find(fd);
    if (!s) return false;
    struct timespec t;
    {
        std::lock_guard<std::mutex> g(s->m);
        if (!s->haveStamp) {
            result = fail(ENOENT);
            return true;
        }
        t = s->lastRx;
    }
    if (arg == nullptr) {
        result = fail(EFAULT);
        return true;
    }
    // 64-bit seconds and sub-seconds in both layouts on 64-bit targets.
    const long long v[2] = {static_cast<long long>(t.tv_sec),
                            static_cast<long long>(us ? t.tv_nsec / 1000 : t.tv_nsec)};
    std::memcpy(arg, v, sizeof v);
    result = 0;
    return true;
}

__attribute__((constructor)) void vcanInit() {
    // Test harnesses read the console through a pipe; line buffering makes each
    // line visible as soon as it is printed.
    const char *lb = std::getenv("VCAN_LINEBUF");
    if (lb != nullptr && std::strcmp(lb, "1") == 0) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

}  // namespace

extern "C" {

VCAN_EXPORT int socket(int domain, int type, int protocol) noexcept {
    const int base = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (domain != PF_CAN || base != SOCK_RAW || protocol != CAN_RAW) return REAL(socket)(domain, type, protocol);
    const int fd = REAL(socket)(AF_UNIX, SOCK_SEQPACKET | (type & (SOCK_NONBLOCK | SOCK_CLOEXEC)), 0);
    if (fd >= 0) {
        untrack(fd);
        track(fd, std::make_shared<Sock>());
    }
    return fd;
}

VCAN_EXPORT int bind(int fd, const struct sockaddr *addr, socklen_t len) noexcept {
    const SockPtr s = find(fd);
    return s ? canBind(fd, *s, addr, len) : REAL(bind)(fd, addr, len);
}

VCAN_EXPORT int connect(int fd, const struct sockaddr *addr, socklen_t len) {
    if (find(fd)) return fail(EOPNOTSUPP);  // raw CAN sockets have no connect
    return REAL(connect)(fd, addr, len);
}

VCAN_EXPORT int getsockname(int fd, struct sockaddr *addr, socklen_t *len) noexcept {
    const SockPtr s = find(fd);
    if (!s) return REAL(getsockname)(fd, addr, len);
    if (addr == nullptr || len == nullptr) return fail(EFAULT);
    int idx;
    {
        std::lock_guard<std::mutex> g(s->m);
        idx = s->bound ? s->boundIndex : 0;
    }
    fillAddr(addr, len, idx);
    return 0;
}

VCAN_EXPORT int getpeername(int fd, struct sockaddr *addr, socklen_t *len) noexcept {
    if (find(fd)) return fail(EOPNOTSUPP);
    return REAL(getpeername)(fd, addr, len);
}

VCAN_EXPORT int setsockopt(int fd, int level, int opt, const void *val, socklen_t len) noexcept {
    const SockPtr s = find(fd);
    if (!s) return REAL(setsockopt)(fd, level, opt, val, len);
    if (level == SOL_CAN_RAW) return canSetsockopt(fd, *s, opt, val, len);
    const int r = REAL(setsockopt)(fd, level, opt, val, len);
    if (r == 0 && level == SOL_SOCKET && (opt == SO_RCVBUF || opt == SO_RCVBUFFORCE)) {
        // The hub holds this socket's queue; give it the size the kernel granted.
        int size = 0;
        socklen_t sl = sizeof size;
        if (REAL(getsockopt)(fd, SOL_SOCKET, SO_RCVBUF, &size, &sl) == 0) {
            vcan::Settings cur;
            bool bound;
            {
                std::lock_guard<std::mutex> g(s->m);
                s->settings.rcvbuf = size;
                cur = s->settings;
                bound = s->bound && !s->down;
            }
            if (bound) pushSettings(fd, cur);
        }
    }
    return r;
}

VCAN_EXPORT int getsockopt(int fd, int level, int opt, void *val, socklen_t *len) noexcept {
    const SockPtr s = find(fd);
    if (!s) return REAL(getsockopt)(fd, level, opt, val, len);
    if (level == SOL_CAN_RAW) return canGetsockopt(*s, opt, val, len);
    if (level == SOL_SOCKET && (opt == SO_TYPE || opt == SO_DOMAIN || opt == SO_PROTOCOL)) {
        const int v = opt == SO_TYPE ? SOCK_RAW : opt == SO_DOMAIN ? AF_CAN : CAN_RAW;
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
    if (name != nullptr && vcan::busExists(vcan::currentNamespace(), std::string(name, strnlen(name, IFNAMSIZ)))) {
        return static_cast<unsigned int>(vcan::ifIndexOf(name));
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
    const SockPtr s = find(fd);
    return s ? canRecv(fd, *s, buf, n, 0, nullptr, nullptr) : REAL(read)(fd, buf, n);
}

VCAN_EXPORT ssize_t __read_chk(int fd, void *buf, size_t nbytes, size_t buflen) {
    if (nbytes > buflen) __chk_fail();
    return read(fd, buf, nbytes);
}

VCAN_EXPORT ssize_t recv(int fd, void *buf, size_t n, int flags) {
    const SockPtr s = find(fd);
    return s ? canRecv(fd, *s, buf, n, flags, nullptr, nullptr) : REAL(recv)(fd, buf, n, flags);
}

VCAN_EXPORT ssize_t __recv_chk(int fd, void *buf, size_t len, size_t buflen, int flags) {
    if (len > buflen) __chk_fail();
    return recv(fd, buf, len, flags);
}

VCAN_EXPORT ssize_t recvfrom(int fd, void *buf, size_t n, int flags, struct sockaddr *addr, socklen_t *addrlen) {
    const SockPtr s = find(fd);
    return s ? canRecv(fd, *s, buf, n, flags, addr, addrlen) : REAL(recvfrom)(fd, buf, n, flags, addr, addrlen);
}

VCAN_EXPORT ssize_t __recvfrom_chk(int fd, void *buf, size_t len, size_t buflen, int flags, struct sockaddr *addr,
                                   socklen_t *addrlen) {
    if (len > buflen) __chk_fail();
    return recvfrom(fd, buf, len, flags, addr, addrlen);
}

VCAN_EXPORT ssize_t recvmsg(int fd, struct msghdr *msg, int flags) {
    const SockPtr s = find(fd);
    if (!s) return REAL(recvmsg)(fd, msg, flags);
    if (msg == nullptr) return fail(EFAULT);
    return canRecvmsg(fd, *s, msg, flags);
}

VCAN_EXPORT ssize_t write(int fd, const void *buf, size_t n) {
    const SockPtr s = find(fd);
    return s ? canSend(fd, *s, buf, n, 0, nullptr, 0) : REAL(write)(fd, buf, n);
}

VCAN_EXPORT ssize_t send(int fd, const void *buf, size_t n, int flags) {
    const SockPtr s = find(fd);
    return s ? canSend(fd, *s, buf, n, flags, nullptr, 0) : REAL(send)(fd, buf, n, flags);
}

VCAN_EXPORT ssize_t sendto(int fd, const void *buf, size_t n, int flags, const struct sockaddr *addr,
                           socklen_t addrlen) {
    const SockPtr s = find(fd);
    return s ? canSend(fd, *s, buf, n, flags, addr, addrlen) : REAL(sendto)(fd, buf, n, flags, addr, addrlen);
}

VCAN_EXPORT ssize_t sendmsg(int fd, const struct msghdr *msg, int flags) {
    const SockPtr s = find(fd);
    if (!s) return REAL(sendmsg)(fd, msg, flags);
    if (msg == nullptr) return fail(EFAULT);
    std::size_t total = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(msg->msg_iovlen); i++) total += msg->msg_iov[i].iov_len;
    if (total != vcan::kClassicMtu && total != vcan::kFdMtu) return fail(EINVAL);
    std::uint8_t buf[vcan::kFdMtu];
    std::size_t off = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(msg->msg_iovlen); i++) {
        if (msg->msg_iov[i].iov_len == 0) continue;
        std::memcpy(buf + off, msg->msg_iov[i].iov_base, msg->msg_iov[i].iov_len);
        off += msg->msg_iov[i].iov_len;
    }
    return canSend(fd, *s, buf, total, flags, static_cast<const struct sockaddr *>(msg->msg_name), msg->msg_namelen);
}

VCAN_EXPORT int close(int fd) {
    untrack(fd);
    return REAL(close)(fd);
}

VCAN_EXPORT int close_range(unsigned int first, unsigned int last, int flags) noexcept {
    if ((static_cast<unsigned int>(flags) & CLOSE_RANGE_CLOEXEC) == 0 && gTracked.load() != 0) {
        std::lock_guard<std::mutex> g(gMapMutex);
        for (auto it = gMap->begin(); it != gMap->end();) {
            const auto fd = static_cast<unsigned int>(it->first);
            it = (fd >= first && fd <= last) ? gMap->erase(it) : std::next(it);
        }
        gTracked.store(gMap->size());
    }
    return REAL(close_range)(first, last, flags);
}

VCAN_EXPORT void closefrom(int lowfd) noexcept {
    if (gTracked.load() != 0) {
        std::lock_guard<std::mutex> g(gMapMutex);
        for (auto it = gMap->begin(); it != gMap->end();) it = it->first >= lowfd ? gMap->erase(it) : std::next(it);
        gTracked.store(gMap->size());
    }
    REAL(closefrom)(lowfd);
}

VCAN_EXPORT int dup(int fd) noexcept {
    const int r = REAL(dup)(fd);
    if (r >= 0) {
        if (const SockPtr s = find(fd)) track(r, s);
    }
    return r;
}

VCAN_EXPORT int dup2(int oldfd, int newfd) noexcept {
    const int r = REAL(dup2)(oldfd, newfd);
    if (r >= 0 && oldfd != newfd) {
        untrack(newfd);
        if (const SockPtr s = find(oldfd)) track(newfd, s);
    }
    return r;
}

VCAN_EXPORT int dup3(int oldfd, int newfd, int flags) noexcept {
    const int r = REAL(dup3)(oldfd, newfd, flags);
    if (r >= 0) {
        untrack(newfd);
        if (const SockPtr s = find(oldfd)) track(newfd, s);
    }
    return r;
}

static int fcntlCommon(int (*realFn)(int, int, ...), int fd, int cmd, unsigned long arg) {
    const int r = realFn(fd, cmd, arg);
    if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
        if (const SockPtr s = find(fd)) {
            untrack(r);
            track(r, s);
        }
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

VCAN_EXPORT int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    static const auto real64 = lookup<int (*)(int, int, ...)>("fcntl64");
    return fcntlCommon(real64 != nullptr ? real64 : REAL(fcntl), fd, cmd, arg);
}

}  // extern "C"
