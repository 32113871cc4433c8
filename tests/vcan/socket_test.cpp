// SPDX-License-Identifier: Apache-2.0
// Raw CAN socket semantics through libvcan. The test program links libvcan.so
// directly (ahead of libc), so its own socket calls take the same path as a
// preloaded program's, against a hub in a namespace of its own.
//
// "Not received" is shown without sleeping: after the sender's last frame has
// come back to it (own echo), one status round trip to the single-threaded hub
// guarantees every delivery of that frame is done; the receiver's queue is then
// final and is drained without blocking.
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "vcan/proto.h"

namespace {

using Frames = std::vector<std::string>;

std::string frameText(const void *rec, std::size_t len) {
    return vcan::formatFrame(static_cast<const std::uint8_t *>(rec), len);
}

class SocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ns_ = e2e::uniqueNamespace("vcan");
        ASSERT_TRUE(hub_.start(ns_, {"can0"}, hubArgs()));
        ::setenv("VCAN_NS", ns_.c_str(), 1);
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
        hub_.stop();
        ::unsetenv("VCAN_NS");
    }
    virtual std::vector<std::string> hubArgs() const { return {}; }

    static int index() { return static_cast<int>(::if_nametoindex("can0")); }

    int raw(int flags = 0) {
        const int s = ::socket(PF_CAN, SOCK_RAW | flags, CAN_RAW);
        EXPECT_GE(s, 0) << std::strerror(errno);
        if (s >= 0) fds_.push_back(s);
        return s;
    }

    static int bindTo(int s, int ifindex) {
        struct sockaddr_can a {};
        a.can_family = AF_CAN;
        a.can_ifindex = ifindex;
        return ::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    }

    // A bound socket; `configure` runs before bind.
    int open(const std::function<void(int)> &configure = {}, int flags = 0) {
        const int s = raw(flags);
        if (configure) configure(s);
        EXPECT_EQ(bindTo(s, index()), 0) << std::strerror(errno);
        return s;
    }

    // A reader with a small receive buffer: a few frames fit (about 11, as in a
    // kernel's socket), the rest is dropped.
    int openSmallReader() {
        return open([](int s) {
            const int size = 4096;
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        });
    }

    // A reader whose socket holds every frame a test sends.
    int openLargeReader() {
        return open([](int s) {
            const int size = 4 << 20;
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        });
    }

    // The sender that sees its own frames (error frames too), so tests know when
    // the hub routed them.
    int openSender(bool fd = false) {
        return open([fd](int s) {
            const int on = 1;
            const can_err_mask_t all = CAN_ERR_MASK;
            ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof on);
            ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &all, sizeof all);
            if (fd) ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on);
        });
    }

    static bool sendText(int s, const std::string &text) {
        const auto rec = vcan::parseFrame(text);
        if (!rec) return false;
        return ::write(s, rec->data(), rec->size()) == static_cast<ssize_t>(rec->size());
    }

    static std::optional<std::string> recvText(int s, int timeoutMs = 10000, int *flags = nullptr) {
        struct pollfd p {
            s, POLLIN, 0
        };
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::uint8_t buf[vcan::kFdMtu];
        struct iovec iov {
            buf, sizeof buf
        };
        struct msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(s, &m, MSG_DONTWAIT);
        if (n <= 0) return std::nullopt;
        if (flags != nullptr) *flags = m.msg_flags;
        return frameText(buf, static_cast<std::size_t>(n));
    }

    // Sends the frames from `sender` (which receives its own), waits for their
    // echoes and for the hub to finish routing them.
    // The echoes are taken after every 64 frames, so that the sender's own
    // queue at the hub (about a frame per kilobyte of its buffer, 64 at the
    // least) never overflows.
    void sendAndSettle(int sender, const Frames &frames) {
        std::size_t echoed = 0;
        for (std::size_t i = 0; i < frames.size(); i++) {
            ASSERT_TRUE(sendText(sender, frames[i])) << frames[i] << ": " << std::strerror(errno);
            if ((i + 1) % 64 != 0) continue;
            for (; echoed <= i; echoed++) ASSERT_EQ(recvText(sender), e2e::canonicalFrame(frames[echoed]));
        }
        for (; echoed < frames.size(); echoed++) ASSERT_EQ(recvText(sender), e2e::canonicalFrame(frames[echoed]));
        ASSERT_NE(hub_.status(), "");
    }

    static Frames drain(int s) {
        Frames out;
        std::uint8_t buf[vcan::kFdMtu];
        for (;;) {
            const ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.push_back(frameText(buf, static_cast<std::size_t>(n)));
        }
        return out;
    }

    std::shared_ptr<e2e::Monitor> mon_ = std::make_shared<e2e::Monitor>();
    e2e::Hub hub_{mon_};
    std::string ns_;
    std::vector<int> fds_;
};

// ------------------------------------------------------------ interfaces

TEST_F(SocketTest, InterfaceRequestsAnswerForBusesWithAHub) {
    const int s = raw();
    struct ifreq ifr {};
    std::strcpy(ifr.ifr_name, "can0");
    ASSERT_EQ(::ioctl(s, SIOCGIFINDEX, &ifr), 0);
    const int idx = ifr.ifr_ifindex;
    EXPECT_GT(idx, 0);
    EXPECT_EQ(idx, index());
    EXPECT_EQ(idx, vcan::ifIndexOf(ns_, "can0"));  // stable: derived from namespace and name

    struct ifreq byIndex {};
    byIndex.ifr_ifindex = idx;
    ASSERT_EQ(::ioctl(s, SIOCGIFNAME, &byIndex), 0);
    EXPECT_STREQ(byIndex.ifr_name, "can0");
    char name[IF_NAMESIZE];
    EXPECT_STREQ(::if_indextoname(static_cast<unsigned>(idx), name), "can0");

    ASSERT_EQ(::ioctl(s, SIOCGIFMTU, &ifr), 0);
    EXPECT_EQ(ifr.ifr_mtu, 72);
    ASSERT_EQ(::ioctl(s, SIOCGIFFLAGS, &ifr), 0);
    EXPECT_EQ(ifr.ifr_flags, IFF_UP | IFF_RUNNING | IFF_NOARP);
}

// Buses of the same name in two namespaces are two interfaces, as in two
// network namespaces of a kernel: their indexes differ, so a program can tell
// them apart by (index, name), and each index binds to its own bus only.
TEST_F(SocketTest, SameNameInAnotherNamespaceHasAnotherIndex) {
    e2e::Hub other(std::make_shared<e2e::Monitor>());
    const std::string otherNs = ns_ + "-2";
    ASSERT_TRUE(other.start(otherNs, {"can0"}));
    const int here = index();
    ::setenv("VCAN_NS", otherNs.c_str(), 1);
    const int there = index();
    const int s = raw();
    EXPECT_EQ(bindTo(s, here), -1);  // this namespace's index is no bus there
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(bindTo(s, there), 0) << std::strerror(errno);
    ::setenv("VCAN_NS", ns_.c_str(), 1);
    EXPECT_GT(here, 0);
    EXPECT_GT(there, 0);
    EXPECT_NE(here, there);
    other.stop();
}

TEST_F(SocketTest, UnknownNamesAndOtherInterfacesGoToTheKernel) {
    const int s = raw();
    struct ifreq ifr {};
    std::strcpy(ifr.ifr_name, "can9");
    errno = 0;
    EXPECT_EQ(::ioctl(s, SIOCGIFINDEX, &ifr), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(::if_nametoindex("can9"), 0u);
    EXPECT_EQ(::if_nametoindex("lo"), 1u);  // the real loopback interface
    // The same name in another namespace is another bus, and absent here.
    ::setenv("VCAN_NS", (ns_ + "-other").c_str(), 1);
    EXPECT_EQ(::if_nametoindex("can0"), 0u);
}

TEST_F(SocketTest, BindChecksAddressAndInterface) {
    const int s = raw();
    EXPECT_EQ(bindTo(s, vcan::ifIndexOf("can9")), -1);
    EXPECT_EQ(errno, ENODEV);
    struct sockaddr_can a {};
    a.can_family = AF_INET;
    a.can_ifindex = index();
    EXPECT_EQ(::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), -1);
    EXPECT_EQ(errno, EINVAL);
    a.can_family = AF_CAN;
    EXPECT_EQ(::bind(s, reinterpret_cast<struct sockaddr *>(&a), 4), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
}

TEST_F(SocketTest, AddressesAndSocketIdentity) {
    const int s = open();
    struct sockaddr_can a {};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len), 0);
    EXPECT_EQ(a.can_family, AF_CAN);
    EXPECT_EQ(a.can_ifindex, index());
    int v = 0;
    socklen_t vl = sizeof v;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_TYPE, &v, &vl), 0);
    EXPECT_EQ(v, SOCK_RAW);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_DOMAIN, &v, &vl), 0);
    EXPECT_EQ(v, AF_CAN);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_PROTOCOL, &v, &vl), 0);
    EXPECT_EQ(v, CAN_RAW);

    const int tx = open();
    ASSERT_TRUE(sendText(tx, "123#01"));
    struct pollfd p {
        s, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    struct can_frame f {};
    struct sockaddr_can from {};
    socklen_t fromLen = sizeof from;
    ASSERT_EQ(::recvfrom(s, &f, sizeof f, 0, reinterpret_cast<struct sockaddr *>(&from), &fromLen), 16);
    EXPECT_EQ(from.can_family, AF_CAN);
    EXPECT_EQ(from.can_ifindex, index());
    EXPECT_EQ(f.can_id, 0x123u);
}

TEST_F(SocketTest, AnyInterfaceUsesVcanAny) {
    ::setenv("VCAN_ANY", "can0", 1);
    const int s = raw();
    ASSERT_EQ(bindTo(s, 0), 0);
    struct sockaddr_can a {};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len), 0);
    EXPECT_EQ(a.can_ifindex, 0);
    // Like the kernel: a socket bound to "any" sends only with an address.
    struct can_frame f {};
    EXPECT_EQ(::write(s, &f, sizeof f), -1);
    EXPECT_EQ(errno, ENXIO);
    const int tx = open();
    ASSERT_TRUE(sendText(tx, "321#"));
    struct sockaddr_can from {};
    socklen_t fromLen = sizeof from;
    struct pollfd p {
        s, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::recvfrom(s, &f, sizeof f, 0, reinterpret_cast<struct sockaddr *>(&from), &fromLen), 16);
    EXPECT_EQ(from.can_ifindex, index());

    ::setenv("VCAN_ANY", "nope", 1);
    EXPECT_EQ(bindTo(raw(), 0), -1);
    EXPECT_EQ(errno, ENODEV);
    ::unsetenv("VCAN_ANY");
}

// ------------------------------------------------------------ delivery rules

TEST_F(SocketTest, FrameReachesEveryOtherSocketButNotTheSender) {
    const int a = open();
    const int b = open();
    const int c = open();
    ASSERT_TRUE(sendText(a, "123#DEADBEEF"));
    EXPECT_EQ(recvText(b), "123#DEADBEEF");
    EXPECT_EQ(recvText(c), "123#DEADBEEF");
    ASSERT_TRUE(sendText(b, "7FF#"));
    EXPECT_EQ(recvText(a), "7FF#");  // nothing of its own before it
}

TEST_F(SocketTest, OwnMessagesOnlyWithRecvOwnMsgsAndLoopback) {
    const int own = openSender();
    const int noLoop = open([](int s) {
        const int on = 1, off = 0;
        ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof on);
        ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &off, sizeof off);
    });
    const int other = open();

    int flags = 0;
    ASSERT_TRUE(sendText(own, "100#01"));
    EXPECT_EQ(recvText(own, 10000, &flags), "100#01");
    EXPECT_EQ(flags & (MSG_CONFIRM | MSG_DONTROUTE), MSG_CONFIRM | MSG_DONTROUTE);
    EXPECT_EQ(recvText(other, 10000, &flags), "100#01");
    EXPECT_EQ(flags & MSG_CONFIRM, 0);
    EXPECT_EQ(recvText(noLoop), "100#01");

    // Without loopback there is no echo, yet the others still get the frame.
    ASSERT_TRUE(sendText(noLoop, "200#02"));
    EXPECT_EQ(recvText(other), "200#02");
    EXPECT_EQ(recvText(own), "200#02");
    ASSERT_TRUE(sendText(other, "300#03"));
    EXPECT_EQ(recvText(noLoop), "300#03");
}

struct FilterCase {
    const char *name;
    std::vector<struct can_filter> filters;  // empty with setFilters: receive nothing
    bool setFilters;
    bool join;
    can_err_mask_t errMask;
    Frames expected;
};

const Frames kTraffic{"123#01", "124#02", "223#03", "12345678#04", "00000123#05", "123#R", "20000040#"};

void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }

class FilterTest : public SocketTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, ReceiverGetsExactlyTheMatchingFrames) {
    const FilterCase &c = GetParam();
    const int rx = open([&c](int s) {
        if (c.setFilters) {
            ASSERT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, c.filters.data(),
                                   static_cast<socklen_t>(c.filters.size() * sizeof(struct can_filter))),
                      0);
        }
        const int join = c.join ? 1 : 0;
        ASSERT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_JOIN_FILTERS, &join, sizeof join), 0);
        ASSERT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &c.errMask, sizeof c.errMask), 0);
    });
    const int tx = openSender();
    sendAndSettle(tx, kTraffic);
    EXPECT_EQ(drain(rx), c.expected);
}

constexpr canid_t kEff = CAN_EFF_FLAG;
constexpr canid_t kInv = CAN_INV_FILTER;

INSTANTIATE_TEST_SUITE_P(
    Vcan, FilterTest,
    ::testing::Values(
        FilterCase{
            "Default", {}, false, false, 0, {"123#01", "124#02", "223#03", "12345678#04", "00000123#05", "123#R"}},
        FilterCase{"IdWithAnyFormat", {{0x123, CAN_SFF_MASK}}, true, false, 0, {"123#01", "00000123#05", "123#R"}},
        FilterCase{
            "IdStandardDataOnly", {{0x123, CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_SFF_MASK}}, true, false, 0, {"123#01"}},
        FilterCase{"ExtendedOnly", {{0x12345678 | kEff, 0xDFFFFFFF}}, true, false, 0, {"12345678#04"}},
        FilterCase{"Mask", {{0x100, 0x700}}, true, false, 0, {"123#01", "124#02", "00000123#05", "123#R"}},
        FilterCase{"Inverted", {{0x123 | kInv, CAN_SFF_MASK}}, true, false, 0, {"124#02", "223#03", "12345678#04"}},
        FilterCase{"EmptyListReceivesNothing", {}, true, false, 0, {}},
        FilterCase{"TwoFiltersAnyMatches",
                   {{0x123, CAN_SFF_MASK}, {0x223, CAN_SFF_MASK}},
                   true,
                   false,
                   0,
                   {"123#01", "223#03", "00000123#05", "123#R"}},
        FilterCase{"JoinedFiltersAllMatch", {{0x100, 0x700}, {0x004, 0x00F}}, true, true, 0, {"124#02"}},
        FilterCase{"ErrorMaskAddsErrorFrames",
                   {},
                   false,
                   false,
                   CAN_ERR_BUSOFF,
                   {"123#01", "124#02", "223#03", "12345678#04", "00000123#05", "123#R", "20000040#"}},
        FilterCase{"ErrorFramesOnly", {}, true, false, CAN_ERR_MASK, {"20000040#"}},
        FilterCase{"OtherErrorClassIgnored", {}, true, false, CAN_ERR_CRTL, {}}),
    [](const ::testing::TestParamInfo<FilterCase> &i) { return std::string(i.param.name); });

TEST_F(SocketTest, ErrorFrameReachesOnlyTheSocketWithErrorFilter) {
    const int withFilter = open([](int s) {
        const can_err_mask_t m = CAN_ERR_MASK;
        ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &m, sizeof m);
    });
    const int plain = open();
    const int tx = open();
    ASSERT_TRUE(sendText(tx, "20000040#"));
    ASSERT_TRUE(sendText(tx, "7FF#"));
    EXPECT_EQ(recvText(withFilter), "20000040#");
    EXPECT_EQ(recvText(withFilter), "7FF#");
    EXPECT_EQ(recvText(plain), "7FF#");
}

TEST_F(SocketTest, FilterSetAfterBindIsInForceWhenSetsockoptReturns) {
    const int rx = open();
    const int tx = open();
    for (int round = 0; round < 50; round++) {
        const canid_t want = (round % 2 == 0) ? 0x123 : 0x124;
        const struct can_filter f { want, CAN_SFF_MASK };
        ASSERT_EQ(::setsockopt(rx, SOL_CAN_RAW, CAN_RAW_FILTER, &f, sizeof f), 0);
        ASSERT_TRUE(sendText(tx, want == 0x123 ? "124#" : "123#"));  // filtered out
        ASSERT_TRUE(sendText(tx, want == 0x123 ? "123#" : "124#"));
        EXPECT_EQ(recvText(rx), want == 0x123 ? "123#" : "124#") << "round " << round;
    }
}

TEST_F(SocketTest, FdFramesOnlyForFdSockets) {
    const int classic = open();
    const int fd = open([](int s) {
        const int on = 1;
        ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on);
    });
    const int tx = openSender(true);
    sendAndSettle(tx, {"123##1AABBCCDDEEFF00112233", "124#01"});
    EXPECT_EQ(drain(classic), Frames{"124#01"});
    EXPECT_EQ(drain(fd), (Frames{"123##1AABBCCDDEEFF00112233", "124#01"}));
}

// ------------------------------------------------------------ kernel checks on write

TEST_F(SocketTest, WritesOfAnotherSizeFailWithEinval) {
    const int s = open();
    std::uint8_t buf[80] = {};
    for (std::size_t len : {0u, 8u, 15u, 17u, 71u, 72u, 73u}) {
        errno = 0;
        EXPECT_EQ(::write(s, buf, len), -1) << len;
        EXPECT_EQ(errno, EINVAL) << len;
    }
    struct can_frame f {};
    f.len = 9;
    EXPECT_EQ(::send(s, &f, sizeof f, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    const int on = 1;
    ASSERT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on), 0);
    struct canfd_frame fd {};
    fd.len = 64;
    EXPECT_EQ(::write(s, &fd, sizeof fd), 72);
    fd.len = 65;
    EXPECT_EQ(::write(s, &fd, sizeof fd), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::write(s, buf, 17), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(SocketTest, SendingNeedsABoundInterface) {
    struct can_frame f {};
    const int unbound = raw();
    EXPECT_EQ(::write(unbound, &f, sizeof f), -1);
    EXPECT_EQ(errno, ENXIO);
    const int s = open();
    struct sockaddr_can to {};
    to.can_family = AF_CAN;
    to.can_ifindex = vcan::ifIndexOf("can1");
    EXPECT_EQ(::sendto(s, &f, sizeof f, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to), -1);
    EXPECT_EQ(errno, ENXIO);
    to.can_ifindex = index();
    EXPECT_EQ(::sendto(s, &f, sizeof f, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to), 16);
}

// ------------------------------------------------------------ options

TEST_F(SocketTest, GetsockoptAnswersWhatWasSet) {
    const int s = raw();
    int v = -1;
    socklen_t len = sizeof v;
    ASSERT_EQ(::getsockopt(s, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &v, &len), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(::getsockopt(s, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &v, &len), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(::getsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &v, &len), 0);
    EXPECT_EQ(v, 0);

    struct can_filter got[4] = {};
    len = sizeof got;
    ASSERT_EQ(::getsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, got, &len), 0);
    ASSERT_EQ(len, sizeof(struct can_filter));
    EXPECT_EQ(got[0].can_id, 0u);
    EXPECT_EQ(got[0].can_mask, 0u);

    const struct can_filter two[2] = {{0x123, 0x7FF}, {0x200 | CAN_INV_FILTER, 0x700}};
    ASSERT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, two, sizeof two), 0);
    len = sizeof(struct can_filter);  // too small: the kernel says how much is needed
    EXPECT_EQ(::getsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, got, &len), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(len, sizeof two);
    ASSERT_EQ(::getsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, got, &len), 0);
    EXPECT_EQ(std::memcmp(got, two, sizeof two), 0);

    const can_err_mask_t m = 0xFFFFFFFF;
    ASSERT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &m, sizeof m), 0);
    can_err_mask_t mg = 0;
    len = sizeof mg;
    ASSERT_EQ(::getsockopt(s, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &mg, &len), 0);
    EXPECT_EQ(mg, CAN_ERR_MASK);
}

TEST_F(SocketTest, BadOptionsAreRefused) {
    const int s = raw();
    const std::uint8_t one = 1;
    EXPECT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &one, sizeof one), -1);
    EXPECT_EQ(errno, EINVAL);
    const struct can_filter f { 0, 0 };
    EXPECT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, &f, sizeof f - 1), -1);
    EXPECT_EQ(errno, EINVAL);
    std::vector<struct can_filter> many(vcan::kMaxFilters + 1, f);
    EXPECT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, many.data(), static_cast<socklen_t>(many.size() * sizeof f)),
              -1);
    EXPECT_EQ(errno, EINVAL);
    const int on = 1;
    EXPECT_EQ(::setsockopt(s, SOL_CAN_RAW, 99, &on, sizeof on), -1);
    EXPECT_EQ(errno, ENOPROTOOPT);
}

TEST_F(SocketTest, SocketLevelOptionsWorkNatively) {
    const int rx = open([](int s) {
        const int on = 1;
        ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on), 0);
    });
    const int size = 500000;
    ASSERT_EQ(::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
    int got = 0;
    socklen_t len = sizeof got;
    ASSERT_EQ(::getsockopt(rx, SOL_SOCKET, SO_RCVBUF, &got, &len), 0);
    EXPECT_GE(got, size);  // the kernel doubles the request (unless capped by rmem_max)

    struct timeval before;
    ::gettimeofday(&before, nullptr);
    const int tx = open();
    ASSERT_TRUE(sendText(tx, "123#01"));
    struct pollfd p {
        rx, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    struct can_frame f;
    struct iovec iov {
        &f, sizeof f
    };
    alignas(struct cmsghdr) char ctrl[CMSG_SPACE(sizeof(struct timeval))];
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctrl;
    m.msg_controllen = sizeof ctrl;
    ASSERT_EQ(::recvmsg(rx, &m, 0), 16);
    const struct cmsghdr *c = CMSG_FIRSTHDR(&m);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cmsg_level, SOL_SOCKET);
    EXPECT_EQ(c->cmsg_type, SO_TIMESTAMP);
    struct timeval stamp;
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    EXPECT_GE(stamp.tv_sec, before.tv_sec);

    struct timeval last {};
    ASSERT_EQ(::ioctl(rx, SIOCGSTAMP, &last), 0);
    EXPECT_GE(last.tv_sec, before.tv_sec);
}

TEST_F(SocketTest, NonBlockingSocketReportsEagain) {
    const int s = open({}, SOCK_NONBLOCK);
    struct can_frame f;
    EXPECT_EQ(::read(s, &f, sizeof f), -1);
    EXPECT_EQ(errno, EAGAIN);
    const int t = open();
    ASSERT_EQ(::fcntl(t, F_SETFL, ::fcntl(t, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_EQ(::recv(t, &f, sizeof f, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SocketTest, DuplicatesShareTheSocketAndCloseForgetsIt) {
    const int s = open();
    const int d = ::dup(s);
    ASSERT_GE(d, 0);
    fds_.push_back(d);
    const int c = ::fcntl(s, F_DUPFD_CLOEXEC, 50);
    ASSERT_GE(c, 50);
    fds_.push_back(c);
    const int tx = open();
    ASSERT_TRUE(sendText(tx, "101#"));
    ASSERT_TRUE(sendText(tx, "102#"));
    EXPECT_EQ(recvText(d), "101#");
    EXPECT_EQ(recvText(c), "102#");
    struct sockaddr_can a {};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(d, reinterpret_cast<struct sockaddr *>(&a), &len), 0);
    EXPECT_EQ(a.can_family, AF_CAN);

    // Close the original; its number comes back for a pipe, which must act as a pipe.
    ASSERT_EQ(::close(s), 0);
    fds_.erase(std::find(fds_.begin(), fds_.end(), s));
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const int reused = p[0] == s ? p[0] : ::fcntl(p[0], F_DUPFD, s);
    ASSERT_EQ(reused, s);
    EXPECT_EQ(::write(p[1], "ab", 2), 2);
    char buf[4];
    EXPECT_EQ(::read(reused, buf, sizeof buf), 2);
    if (reused != p[0]) ::close(reused);
    ::close(p[0]);
    ::close(p[1]);
    ASSERT_TRUE(sendText(tx, "103#"));
    EXPECT_EQ(recvText(d), "103#");  // the duplicate still works

    // dup2 over a CAN descriptor makes it whatever it now refers to.
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::dup2(p[1], c), c);
    EXPECT_EQ(::write(c, "x", 1), 1);
    EXPECT_EQ(::read(p[0], buf, sizeof buf), 1);
    ::close(p[0]);
    ::close(p[1]);
}

// ------------------------------------------------------------ hub behaviour

TEST_F(SocketTest, HubGoneGivesEnetdownOnceThenQuiet) {
    const int rx = open();
    const int tx = open();
    hub_.stop();
    struct pollfd p {
        rx, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    struct can_frame f {};
    EXPECT_EQ(::read(rx, &f, sizeof f), -1);
    EXPECT_EQ(errno, ENETDOWN);
    // Like a downed interface: not readable any more, no stream of end-of-file reads.
    EXPECT_EQ(::poll(&p, 1, 200), 0);
    EXPECT_EQ(::recv(rx, &f, sizeof f, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    // Writes fail with ENETDOWN (and no SIGPIPE ends this process).
    EXPECT_EQ(::write(tx, &f, sizeof f), -1);
    EXPECT_EQ(errno, ENETDOWN);
    EXPECT_EQ(::write(rx, &f, sizeof f), -1);
    EXPECT_EQ(errno, ENETDOWN);
}

// A batch read (recvmmsg) sees what came before the hub went away, then the
// ENETDOWN once, and the socket stays readable until it has been reported,
// whether the down mark came in the same batch as the frame or after it.
TEST_F(SocketTest, BatchReadGivesTheFramesThenEnetdownOnce) {
    const int rx = open();
    const int tx = open();
    struct can_frame f {};
    f.can_id = 0x123;
    f.len = 1;
    f.data[0] = 0x5A;
    ASSERT_EQ(::write(tx, &f, sizeof f), 16);
    struct pollfd p {
        rx, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    hub_.stop();
    // rx knows the hub is gone once its own write fails; its down mark is
    // then queued behind the frame
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::write(rx, &f, sizeof f) == 16 && std::chrono::steady_clock::now() < end) ::usleep(1000);
    ASSERT_EQ(errno, ENETDOWN);

    struct can_frame got[4] = {};
    struct iovec iov[4];
    struct mmsghdr vec[4] = {};
    for (int i = 0; i < 4; i++) {
        iov[i] = {&got[i], sizeof got[i]};
        vec[i].msg_hdr.msg_iov = &iov[i];
        vec[i].msg_hdr.msg_iovlen = 1;
    }
    ASSERT_EQ(::recvmmsg(rx, vec, 4, MSG_DONTWAIT, nullptr), 1) << std::strerror(errno);
    EXPECT_EQ(frameText(&got[0], vec[0].msg_len), "123#5A");
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the ENETDOWN is never reported";
    EXPECT_EQ(::recvmmsg(rx, vec, 4, MSG_DONTWAIT, nullptr), -1);
    EXPECT_EQ(errno, ENETDOWN);
    EXPECT_EQ(::poll(&p, 1, 200), 0);
    EXPECT_EQ(::recvmmsg(rx, vec, 4, MSG_DONTWAIT, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SocketTest, ClientThatStopsReadingDoesNotStallTheBus) {
    // Bound, never read, with a small receive buffer: the hub must drop for it.
    const int idle = openSmallReader();
    const int rx = openLargeReader();
    const int tx = open();
    constexpr int kFrames = 5000;
    int seen = 0;
    std::uint8_t buf[vcan::kFdMtu];
    for (int i = 0; i < kFrames; i++) {
        struct can_frame f {};
        f.can_id = 0x100;
        f.len = 4;
        std::memcpy(f.data, &i, sizeof i);
        ASSERT_EQ(::write(tx, &f, sizeof f), 16);
        while (::recv(rx, buf, sizeof buf, MSG_DONTWAIT) == 16) seen++;
    }
    while (seen < kFrames) {
        struct pollfd p {
            rx, POLLIN, 0
        };
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << "after " << seen << " frames";
        ASSERT_EQ(::recv(rx, buf, sizeof buf, 0), 16);
        int n;
        std::memcpy(&n, buf + 8, sizeof n);
        ASSERT_EQ(n, seen);
        seen++;
    }
    EXPECT_GT(hub_.dropped(::getpid()), 0);
    (void)idle;
}

// A reader that falls behind by more than its queue loses the frames that do not
// fit; the fast reader gets every one.
TEST_F(SocketTest, SlowReaderLosesOnlyItsOwnFramesBeyondItsQueue) {
    const int slow = openSmallReader();
    const int fast = openLargeReader();
    const int tx = open();
    const int slowPid = ::getpid();
    // Far more than the slow reader's share (its buffer / 8 frames plus its socket).
    constexpr int kFrames = 3000;
    for (int i = 0; i < kFrames; i++) ASSERT_TRUE(sendText(tx, "100#01"));
    for (int i = 0; i < kFrames; i++) ASSERT_EQ(recvText(fast), "100#01") << i;
    EXPECT_GT(hub_.dropped(slowPid), 1000);
    (void)slow;
}

// The others never wait for a slow reader, and the slow one keeps what fits
// into its own queue: it reads it all later, in order.
TEST_F(SocketTest, SlowReaderKeepsItsQueueWhileTheOthersRunOn) {
    // a buffer that holds the 60 frames as a kernel counts them (about 768
    // bytes each against the doubled size)
    const int slow = open([](int s) {
        const int size = 32768;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    });
    const int fast = open();
    const int tx = open();
    constexpr int kFrames = 60;
    for (int i = 0; i < kFrames; i++) {
        struct can_frame f {};
        f.can_id = 0x100;
        f.len = 4;
        std::memcpy(f.data, &i, sizeof i);
        ASSERT_EQ(::write(tx, &f, sizeof f), 16);
    }
    auto readAll = [](int s) {
        for (int i = 0; i < kFrames; i++) {
            struct can_frame f {};
            struct pollfd p {
                s, POLLIN, 0
            };
            if (::poll(&p, 1, 10000) != 1 || ::read(s, &f, sizeof f) != 16) return i;
            int n;
            std::memcpy(&n, f.data, sizeof n);
            if (n != i) return i;
        }
        return kFrames;
    };
    EXPECT_EQ(readAll(fast), kFrames);
    EXPECT_EQ(readAll(slow), kFrames);
    EXPECT_EQ(hub_.dropped(::getpid()), 0);
}

// SO_RXQ_OVFL as on the kernel: every frame carries the socket's drop count at
// the time it was queued, in a SOL_SOCKET / SO_RXQ_OVFL control message, once
// the count is not 0 (frames queued before the first loss carry none).
TEST_F(SocketTest, DropCountArrivesWithSoRxqOvfl) {
    const int rx = open([](int s) {
        const int size = 4096;
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on), 0);
    });
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(rx, SOL_SOCKET, SO_RXQ_OVFL, &on, &len), 0);
    EXPECT_EQ(on, 1);
    const int tx = openSender();
    constexpr int kFrames = 3000;
    Frames sent;
    for (int i = 0; i < kFrames; i++) sent.push_back("100#01");
    sendAndSettle(tx, sent);

    // A frame read; `found` says whether it carried a drop count.
    auto receive = [rx](std::uint32_t &drops, bool &found) {
        struct pollfd p {
            rx, POLLIN, 0
        };
        if (::poll(&p, 1, 10000) != 1) return false;
        std::uint8_t buf[vcan::kFdMtu];
        struct iovec iov {
            buf, sizeof buf
        };
        alignas(struct cmsghdr) char cbuf[CMSG_SPACE(sizeof(std::uint32_t)) + 64];
        struct msghdr m {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = cbuf;
        m.msg_controllen = sizeof cbuf;
        if (::recvmsg(rx, &m, MSG_DONTWAIT) != 16) return false;
        found = false;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                found = true;
            }
        }
        return true;
    };
    // Routing is over: the hub's count for rx is final, and rx gets the rest.
    const long lost = hub_.dropped(::getpid());  // rx joined first: its line comes first
    ASSERT_GT(lost, 0);
    ASSERT_LT(lost, kFrames);
    std::uint32_t drops = 0;
    bool found = true;
    for (long i = 0; i < kFrames - lost; i++) {
        ASSERT_TRUE(receive(drops, found)) << i;
        ASSERT_FALSE(found) << i << ": " << drops;  // all queued before the first loss
    }
    // The next frame is queued after the losses and reports them all.
    sendAndSettle(tx, {"101#02"});
    ASSERT_TRUE(receive(drops, found));
    ASSERT_TRUE(found);
    EXPECT_EQ(drops, static_cast<std::uint32_t>(lost));
}

// A batch read (recvmmsg) gives every message its own control data, as
// recvmsg would: the drop count and the time stamp of each frame.
TEST_F(SocketTest, BatchReadGivesEachFrameItsControlData) {
    const int rx = open([](int s) {
        const int size = 4096;
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on), 0);
        ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on), 0);
    });
    const int tx = openSender();
    Frames flood(3000, "100#01");
    sendAndSettle(tx, flood);
    const long lost = hub_.dropped(::getpid());
    ASSERT_GT(lost, 0);
    for (long i = 0; i < static_cast<long>(flood.size()) - lost; i++) ASSERT_EQ(recvText(rx), "100#01") << i;
    EXPECT_EQ(drain(rx), Frames{});
    const Frames after = {"101#01", "102#02", "103#03"};
    sendAndSettle(tx, after);

    constexpr unsigned kBatch = 16;
    struct can_frame frames[kBatch];
    struct iovec iov[kBatch];
    struct mmsghdr vec[kBatch];
    alignas(
        struct cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(struct timeval)) + CMSG_SPACE(sizeof(std::uint32_t))];
    for (unsigned i = 0; i < kBatch; i++) {
        iov[i] = {&frames[i], sizeof frames[i]};
        vec[i] = mmsghdr{};
        vec[i].msg_hdr.msg_iov = &iov[i];
        vec[i].msg_hdr.msg_iovlen = 1;
        vec[i].msg_hdr.msg_control = control[i];
        vec[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    ASSERT_EQ(::recvmmsg(rx, vec, kBatch, MSG_DONTWAIT, nullptr), 3) << std::strerror(errno);
    for (unsigned i = 0; i < 3; i++) {
        SCOPED_TRACE(after[i]);
        EXPECT_EQ(vcan::formatFrame(reinterpret_cast<const std::uint8_t *>(&frames[i]), 16), after[i]);
        EXPECT_EQ(vec[i].msg_hdr.msg_flags & MSG_CTRUNC, 0);
        bool stamped = false;
        long drops = -1;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&vec[i].msg_hdr); c != nullptr; c = CMSG_NXTHDR(&vec[i].msg_hdr, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMP) stamped = true;
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t n;
                std::memcpy(&n, CMSG_DATA(c), sizeof n);
                drops = n;
            }
        }
        EXPECT_TRUE(stamped);
        EXPECT_EQ(drops, lost);
    }
}

// Two hex digits of a byte, as candump writes a data byte.
std::string hexByte(int v) {
    char text[3];
    (void)std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

// The interface's transmit queue holds 10 frames (a CAN interface's
// txqueuelen): while nothing leaves (the hub is held up), a write that may not
// wait is refused with ENOBUFS from the eleventh frame on, as a kernel's queue
// discipline refuses it, though poll reports the socket writable (its send
// buffer has room). What was queued goes out in order once the bus moves
// again, and writes go through again.
TEST_F(SocketTest, FullTransmitQueueRefusesWritesThatMayNotWait) {
    const int rx = open();
    const int nonBlocking = open({}, SOCK_NONBLOCK);
    const int blocking = open();
    struct Resume {
        e2e::Hub &hub;
        ~Resume() { hub.signal(SIGCONT); }
    } resume{hub_};
    hub_.signal(SIGSTOP);
    int accepted = 0;
    while (accepted < 100 && sendText(nonBlocking, "100#" + hexByte(accepted))) accepted++;
    EXPECT_EQ(errno, ENOBUFS) << std::strerror(errno);
    EXPECT_EQ(accepted, 10);
    struct pollfd p {
        nonBlocking, POLLOUT, 0
    };
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    // MSG_DONTWAIT on a blocking socket: its own queue is empty, then full.
    const auto rec = vcan::parseFrame("200#01");
    ASSERT_TRUE(rec);
    int viaDontWait = 0;
    while (viaDontWait < 100 && ::send(blocking, rec->data(), rec->size(), MSG_DONTWAIT) > 0) viaDontWait++;
    EXPECT_EQ(errno, ENOBUFS) << std::strerror(errno);
    EXPECT_EQ(viaDontWait, 10);

    hub_.signal(SIGCONT);
    Frames got;
    for (int i = 0; i < accepted + viaDontWait; i++) {
        const auto f = recvText(rx);
        ASSERT_TRUE(f) << i;
        if (f->rfind("100#", 0) == 0) got.push_back(*f);
    }
    Frames want;
    for (int i = 0; i < accepted; i++) want.push_back("100#" + hexByte(i));
    EXPECT_EQ(got, want);
    EXPECT_TRUE(sendText(nonBlocking, "101#01")) << std::strerror(errno);
    EXPECT_EQ(recvText(rx), "101#01");
}

// A blocking writer waits for room instead of failing, as on a kernel socket:
// bursts far beyond any buffer go through, in order.
TEST_F(SocketTest, BlockingWritesWaitForRoom) {
    const int rx = open([](int s) {
        const int size = 8 << 20;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    });
    const int tx = open();
    constexpr int kFrames = 20000;
    for (int i = 0; i < kFrames; i++) {
        struct can_frame f {};
        f.can_id = 0x200;
        f.len = 4;
        std::memcpy(f.data, &i, sizeof i);
        ASSERT_EQ(::write(tx, &f, sizeof f), 16) << i << ": " << std::strerror(errno);
    }
    for (int i = 0; i < kFrames; i++) {
        struct can_frame f {};
        struct pollfd p {
            rx, POLLIN, 0
        };
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << i;
        ASSERT_EQ(::read(rx, &f, sizeof f), 16);
        int n;
        std::memcpy(&n, f.data, sizeof n);
        ASSERT_EQ(n, i);
    }
}

// The interface goes down and comes back: the same descriptor (and its epoll
// registration) works again; meanwhile writes fail with ENETDOWN.
TEST_F(SocketTest, SocketsReconnectWhenTheHubComesBack) {
    const int rx = open();
    const int tx = open();
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(ep, 0);
    fds_.push_back(ep);
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = rx;
    ASSERT_EQ(::epoll_ctl(ep, EPOLL_CTL_ADD, rx, &ev), 0);
    hub_.stop();
    ASSERT_EQ(::epoll_wait(ep, &ev, 1, 10000), 1);
    struct can_frame f {};
    EXPECT_EQ(::read(rx, &f, sizeof f), -1);
    EXPECT_EQ(errno, ENETDOWN);
    EXPECT_EQ(::write(tx, &f, sizeof f), -1);
    EXPECT_EQ(errno, ENETDOWN);

    ASSERT_TRUE(hub_.start(ns_, {"can0"}, hubArgs()));
    f.can_id = 0x321;
    f.len = 1;
    f.data[0] = 0xAB;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ssize_t w = -1;
    while ((w = ::write(tx, &f, sizeof f)) < 0 && errno == ENETDOWN && std::chrono::steady_clock::now() < end) {
        ::usleep(5000);
    }
    ASSERT_EQ(w, 16) << std::strerror(errno);
    // rx may still be reconnecting when tx's frame goes out: send until it hears one.
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() < end) {
        if (::epoll_wait(ep, &ev, 1, 50) == 1) {
            heard = recvText(rx, 0) == "321#AB";
        } else {
            ::write(tx, &f, sizeof f);
        }
    }
    EXPECT_TRUE(heard);
}

// readv/writev, recvmmsg/sendmmsg go through the same checks as read/write.
TEST_F(SocketTest, VectorAndBatchCallsAreCanCalls) {
    const int rx = open();
    const int tx = openSender();
    struct can_frame f {};
    f.can_id = 0x111;
    f.len = 2;
    f.data[0] = 0x01;
    f.data[1] = 0x02;
    struct iovec two[2] = {{&f, 8}, {reinterpret_cast<std::uint8_t *>(&f) + 8, 8}};
    ASSERT_EQ(::writev(tx, two, 2), 16);
    struct can_frame bad = f;
    bad.len = 9;
    struct iovec badIov {
        &bad, sizeof bad
    };
    EXPECT_EQ(::writev(tx, &badIov, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    struct can_frame got {};
    struct iovec in[2] = {{&got, 4}, {reinterpret_cast<std::uint8_t *>(&got) + 4, 12}};
    struct pollfd p {
        rx, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::readv(rx, in, 2), 16);
    EXPECT_EQ(frameText(&got, sizeof got), "111#0102");
    ASSERT_EQ(recvText(tx), "111#0102");  // own echo: a CAN frame, not a record of the hub

    struct can_frame batch[3] = {};
    struct iovec iovs[3];
    struct mmsghdr out[3] = {};
    for (int i = 0; i < 3; i++) {
        batch[i].can_id = static_cast<canid_t>(0x120 + i);
        iovs[i] = {&batch[i], sizeof batch[i]};
        out[i].msg_hdr.msg_iov = &iovs[i];
        out[i].msg_hdr.msg_iovlen = 1;
    }
    ASSERT_EQ(::sendmmsg(tx, out, 3, 0), 3);
    struct can_frame back[3] = {};
    struct iovec backIov[3];
    struct sockaddr_can from[3] = {};
    struct mmsghdr in3[3] = {};
    for (int i = 0; i < 3; i++) {
        backIov[i] = {&back[i], sizeof back[i]};
        in3[i].msg_hdr.msg_iov = &backIov[i];
        in3[i].msg_hdr.msg_iovlen = 1;
        in3[i].msg_hdr.msg_name = &from[i];
        in3[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int n = 0;
    for (int tries = 0; n < 3 && tries < 100; tries++) {
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        const int r = ::recvmmsg(rx, in3 + n, static_cast<unsigned int>(3 - n), MSG_WAITFORONE, nullptr);
        ASSERT_GT(r, 0) << std::strerror(errno);
        n += r;
    }
    ASSERT_EQ(n, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(in3[i].msg_len, 16u);
        EXPECT_EQ(back[i].can_id, static_cast<canid_t>(0x120 + i));
        EXPECT_EQ(from[i].can_family, AF_CAN);
        EXPECT_EQ(from[i].can_ifindex, index());
    }
    // Moving a bound socket to another interface is refused clearly.
    EXPECT_EQ(bindTo(rx, index() + 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

// ------------------------------------------------------------ hub checks

// A direct client of the hub (as the test peer and other tools are): raw records.
class DirectClient {
  public:
    explicit DirectClient(const std::string &ns) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const auto a = vcan::hubAddress(ns, "can0");
        EXPECT_EQ(::connect(fd_, reinterpret_cast<const struct sockaddr *>(&a.addr), a.len), 0);
    }
    ~DirectClient() { ::close(fd_); }
    DirectClient(const DirectClient &) = delete;
    DirectClient &operator=(const DirectClient &) = delete;
    bool join(bool fd = false) {
        vcan::Settings settings;
        settings.fdFrames = fd;
        const auto rec = vcan::encodeSettings(settings);
        return put(rec.data(), rec.size());
    }
    bool put(const void *data, std::size_t len) {
        return ::send(fd_, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
    }
    bool putFrame(const std::string &text) {
        const auto rec = vcan::parseFrame(text);
        return rec && put(rec->data(), rec->size());
    }
    // The next record, or nullopt after the time-out.
    std::optional<std::vector<std::uint8_t>> next(int timeoutMs = 10000) {
        struct pollfd p {
            fd_, POLLIN, 0
        };
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::vector<std::uint8_t> buf(vcan::kMaxRecord);
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

  private:
    int fd_ = -1;
};

struct BadRecord {
    const char *name;
    std::vector<std::uint8_t> bytes;
    bool fd = false;  // the sender has CAN FD enabled
};

void PrintTo(const BadRecord &c, std::ostream *os) { *os << c.name; }

std::vector<std::uint8_t> frameBytes(canid_t id, std::uint8_t len, std::size_t size) {
    std::vector<std::uint8_t> out(size, 0);
    std::memcpy(out.data(), &id, sizeof id);
    out[4] = len;
    return out;
}

class HubRecordTest : public SocketTest, public ::testing::WithParamInterface<BadRecord> {};

// Whatever a direct client sends, a reader gets exactly the valid frames, the
// sender stays on the bus, and the hub keeps serving.
TEST_P(HubRecordTest, InvalidRecordIsRefusedAndTheClientStays) {
    const int rx = open();
    DirectClient bad(ns_);
    ASSERT_TRUE(bad.join(GetParam().fd));
    ASSERT_TRUE(bad.put(GetParam().bytes.data(), GetParam().bytes.size()));
    ASSERT_TRUE(bad.putFrame("123#11"));
    EXPECT_EQ(recvText(rx), "123#11");
    const std::string st = hub_.status();
    EXPECT_NE(st.find("refused 1 "), std::string::npos) << st;
    EXPECT_EQ(drain(rx), Frames{});
}

INSTANTIATE_TEST_SUITE_P(
    Vcan, HubRecordTest,
    ::testing::Values(BadRecord{"ClassicLengthSixteen", frameBytes(0x100, 16, vcan::kClassicMtu)},
                      BadRecord{"ClassicLengthNine", frameBytes(0x620, 9, vcan::kClassicMtu)},
                      BadRecord{"ClassicLength255", frameBytes(0x620, 255, vcan::kClassicMtu)},
                      BadRecord{"ErrorFrameFromTheWire",
                                frameBytes(CAN_ERR_FLAG | CAN_ERR_BUSOFF, 8, vcan::kClassicMtu)},
                      BadRecord{"FdLengthAboveSixtyFour", frameBytes(0x100, 65, vcan::kFdMtu), true},
                      BadRecord{"FdFrameWithoutFdSettings", frameBytes(0x100, 8, vcan::kFdMtu)},
                      BadRecord{"EmptyRecord", {}},
                      BadRecord{"UnknownControlRecord", std::vector<std::uint8_t>(40, 0x5A)},
                      BadRecord{"StatusRequestOnABusConnection", vcan::encodeRequest(vcan::CtlType::Status)},
                      BadRecord{"StopRequestOnABusConnection", vcan::encodeRequest(vcan::CtlType::Stop)}),
    [](const ::testing::TestParamInfo<BadRecord> &i) { return std::string(i.param.name); });

// A classic data length code of 9..15 from the wire (written as a kernel
// takes it: len 8, the code in len8_dlc) arrives as a controller reports it:
// 8 bytes, the code in len8_dlc.
TEST_F(SocketTest, LengthCodeAboveEightArrivesAsEightBytes) {
    const int rx = open();
    DirectClient wire(ns_);
    ASSERT_TRUE(wire.join());
    auto rec = frameBytes(0x456, 8, vcan::kClassicMtu);
    rec[7] = 12;  // len8_dlc
    for (std::size_t i = 0; i < 8; i++) rec[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_TRUE(wire.put(rec.data(), rec.size()));
    struct pollfd p {
        rx, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    struct can_frame f {};
    ASSERT_EQ(::read(rx, &f, sizeof f), 16);
    EXPECT_EQ(f.len, 8u);
    EXPECT_EQ(f.len8_dlc, 12u);
    EXPECT_EQ(frameText(&f, sizeof f), "456#A0A1A2A3A4A5A6A7");
}

// A control request on a bus connection puts nothing into that client's frames.
TEST_F(SocketTest, BusClientGetsOnlyFramesAfterAStatusRequest) {
    DirectClient c(ns_);
    ASSERT_TRUE(c.join());
    const auto req = vcan::encodeRequest(vcan::CtlType::Status);
    ASSERT_TRUE(c.put(req.data(), req.size()));
    const int tx = open();
    ASSERT_TRUE(sendText(tx, "321#01"));
    const auto rec = c.next();
    ASSERT_TRUE(rec.has_value());
    ASSERT_EQ(rec->size(), vcan::kClassicMtu);
    EXPECT_EQ(frameText(rec->data(), rec->size()), "321#01");
}

class PacedSocketTest : public SocketTest {
  protected:
    std::vector<std::string> hubArgs() const override { return {"--bitrate", "500"}; }
};

TEST_F(PacedSocketTest, ArbitrationLetsTheLowestIdentifierGoFirst) {
    const int rx = open();
    const int a = open();
    const int b = open();
    const int c = open();
    // 0x300 takes the idle bus (47 bits at 500 bit/s: 94 ms); the other two wait
    // for it and then go in identifier order, not in the order they were sent.
    ASSERT_TRUE(sendText(a, "300#"));
    ASSERT_TRUE(sendText(b, "200#"));
    ASSERT_TRUE(sendText(c, "100#"));
    EXPECT_EQ(recvText(rx), "300#");
    EXPECT_EQ(recvText(rx), "100#");
    EXPECT_EQ(recvText(rx), "200#");
}

class RateSocketTest : public SocketTest {
  protected:
    std::vector<std::string> hubArgs() const override { return {"--bitrate", "10000"}; }
};

TEST_F(RateSocketTest, FramesLeaveNoFasterThanTheBitRate) {
    const int rx = open();
    const int tx = open();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; i++) ASSERT_TRUE(sendText(tx, "123#0011223344556677"));
    for (int i = 0; i < 20; i++) ASSERT_EQ(recvText(rx), "123#0011223344556677");
    // 20 x (47 + 64) bits at 10 kbit/s: at least 222 ms on the bus.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(222));
}

}  // namespace

namespace {

// The hub holds for a reader that falls behind about one frame per kilobyte
// of its receive buffer (as read back), as a kernel counts a CAN frame
// against a socket's buffer; never fewer than 64.
TEST_F(SocketTest, QueueForASlowReaderIsAboutOneFramePerKilobyte) {
    const int rx = open([](int s) {
        const int size = 262144;
        if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    });
    int actual = 0;
    socklen_t len = sizeof actual;
    ASSERT_EQ(::getsockopt(rx, SOL_SOCKET, SO_RCVBUF, &actual, &len), 0);
    const std::string st = hub_.status();
    const std::string pid = " pid " + std::to_string(::getpid()) + " ";
    std::istringstream lines(st);
    std::string line;
    std::size_t limit = 0;
    while (std::getline(lines, line)) {
        const auto at = line.find(" limit ");
        if (line.find(pid) != std::string::npos && at != std::string::npos) {
            limit = static_cast<std::size_t>(std::stoul(line.substr(at + 7)));
        }
    }
    EXPECT_EQ(limit, std::max<std::size_t>(64u, static_cast<std::size_t>(actual) / 1024u)) << st;
}

// The bus name is open to every local user; the bus is not. Needs root, to
// run the other side as uid 65534.
class OtherUserTest : public SocketTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a hub or client as another user (uid 65534)";
        SocketTest::SetUp();
    }
};

// A hub that another user started first on the bus name serves nobody of
// ours: bind fails (EACCES) with a line that says why, unless
// VCAN_OTHER_USERS=1 accepts it.
TEST_F(OtherUserTest, HubOfAnotherUserIsRefused) {
    const std::string ns = e2e::uniqueNamespace("vcan-squat");
    auto mon = std::make_shared<e2e::Monitor>();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    e2e::Spawn how;
    how.program = "/usr/bin/setpriv";
    how.args = {"--reuid=65534", "--regid=65534", "--clear-groups", e2e::hubPath(), "--ready-fd", "3", "can0"};
    how.ns = ns;
    how.preload = false;
    how.passFd = ready[1];
    e2e::Process squatter(how, mon);
    ::close(ready[1]);
    struct pollfd p {
        ready[0], POLLIN, 0
    };
    char c = 0;
    const bool up = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(up) << squatter.output();

    ::setenv("VCAN_NS", ns.c_str(), 1);
    const int s = raw();
    errno = 0;
    EXPECT_EQ(bindTo(s, index()), -1);
    EXPECT_EQ(errno, EACCES);
    ::setenv("VCAN_OTHER_USERS", "1", 1);
    const int t = raw();
    EXPECT_EQ(bindTo(t, index()), 0) << std::strerror(errno);
    ::unsetenv("VCAN_OTHER_USERS");
    ::setenv("VCAN_NS", ns_.c_str(), 1);
}

// A client of another user is not let onto our hub: its frames reach nobody,
// and the hub counts it.
TEST_F(OtherUserTest, ClientOfAnotherUserIsRefused) {
    const int rx = open();
    const int tx = openSender();
    const auto settings = vcan::encodeSettings(vcan::Settings{});
    const auto frame = vcan::parseFrame("123#11");
    ASSERT_TRUE(frame);
    const vcan::HubAddress a = vcan::hubAddress(ns_, "can0");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // raw system calls only: the parent has threads
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const struct sockaddr *>(&a.addr), a.len) != 0) ::_exit(3);
        (void)::send(fd, settings.data(), settings.size(), MSG_NOSIGNAL);
        (void)::send(fd, frame->data(), frame->size(), MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    sendAndSettle(tx, {"456#22"});
    EXPECT_EQ(recvText(rx), "456#22");
    EXPECT_EQ(drain(rx), Frames{});
    const std::string st = hub_.status();
    EXPECT_NE(st.find(" refused users 1\n"), std::string::npos) << st;
}

}  // namespace
