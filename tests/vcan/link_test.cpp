// SPDX-License-Identifier: Apache-2.0
// What a program learns about a bus interface through libvcan: the address of
// a raw CAN socket (getsockname) and the interface as rtnetlink describes it.
// Like socket_test, the program links libvcan.so ahead of libc; a socket made
// with raw system calls bypasses it and stands for the kernel's own answer.
#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "vcan/proto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// From linux/if.h, which clashes with net/if.h.
constexpr unsigned kLowerUp = 1u << 16;  // IFF_LOWER_UP
// IF_OPER_DOWN and IF_OPER_UP, two of the values IFLA_OPERSTATE can carry.
constexpr std::uint8_t kOperDown = 2, kOperUp = 6;

// Gives each test its own hub serving can0 in a fresh namespace, and passes the namespace on
// through VCAN_NS. The environment belongs to the whole process, so TearDown clears it for the
// next test.
class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ns_ = e2e::uniqueNamespace("link");
        ASSERT_TRUE(hub_.start(ns_, {"can0"}));
        ::setenv("VCAN_NS", ns_.c_str(), 1);
    }
    // VCAN_IFACES is cleared here although SetUp does not set it, because a test may. After a test
    // that has stopped the hub itself, stop() runs a second time.
    void TearDown() override {
        hub_.stop();
        ::unsetenv("VCAN_NS");
        ::unsetenv("VCAN_IFACES");
    }
    // Looks the name up anew at each call and gives 0 if it is unknown.
    static int index() { return static_cast<int>(::if_nametoindex("can0")); }

    // Has to stay above hub_, whose initialiser uses it: members are initialised in the order of
    // their declaration.
    std::shared_ptr<e2e::Monitor> mon_ = std::make_shared<e2e::Monitor>();
    e2e::Hub hub_{mon_};
    std::string ns_;
};

// ------------------------------------------------------------ getsockname

struct NameCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    bool bound;
    socklen_t room;  // the caller's buffer
};
// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class GetsocknameTest : public LinkTest, public ::testing::WithParamInterface<NameCase> {};

// As the kernel (Debian's, checked by the kernel stage with the link probe):
// the address up to can_ifindex, cut to the buffer, its length (8) reported
// whatever the buffer holds, and nothing written beyond it.
TEST_P(GetsocknameTest, ReportsTheAddressUpToTheIndex) {
    const NameCase &c = GetParam();
    const int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    ASSERT_GE(s, 0);
    if (c.bound) {
        struct sockaddr_can a {};
        a.can_family = AF_CAN;
        a.can_ifindex = index();
        ASSERT_EQ(::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0) << std::strerror(errno);
    }
    // Eight bytes more than the largest address, filled with a pattern, so that a write past the
    // end shows up instead of hitting other memory.
    std::uint8_t buf[sizeof(struct sockaddr_can) + 8];
    std::memset(buf, 0xAA, sizeof buf);
    socklen_t len = c.room;
    // With no room the pointer is null too: nothing may be copied then, yet the call succeeds and
    // reports the length.
    ASSERT_EQ(::getsockname(s, c.room > 0 ? reinterpret_cast<struct sockaddr *>(buf) : nullptr, &len), 0);
    const std::size_t upToIndex = offsetof(struct sockaddr_can, can_addr);
    EXPECT_EQ(len, upToIndex);
    struct sockaddr_can want {};
    want.can_family = AF_CAN;
    // An unbound socket has the index 0 but still reports its family.
    want.can_ifindex = c.bound ? index() : 0;
    // The smaller of the room and 8. A room of 2 gives 2, so only the family is compared and the
    // bytes from 2 on must keep the pattern; the whole buffer gives 8, and the rest of the struct
    // must stay untouched.
    const std::size_t written = std::min<std::size_t>(c.room, upToIndex);
    EXPECT_EQ(std::memcmp(buf, &want, written), 0);
    for (std::size_t i = written; i < sizeof buf; i++) ASSERT_EQ(buf[i], 0xAA) << "byte " << i << " written";
    ::close(s);
}

// Covers room above, at and below the 8 bytes, and none at all.
INSTANTIATE_TEST_SUITE_P(Vcan, GetsocknameTest,
                         ::testing::Values(NameCase{"BoundWholeBuffer", true, sizeof(struct sockaddr_can)},
                                           NameCase{"BoundUpToTheIndex", true, 8}, NameCase{"BoundFamilyOnly", true, 2},
                                           NameCase{"BoundNoBuffer", true, 0},
                                           NameCase{"UnboundWholeBuffer", false, sizeof(struct sockaddr_can)}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(LinkTest, GetsocknameRefusesWhatTheKernelRefuses) {
    const int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    ASSERT_GE(s, 0);
    struct sockaddr_can a {};
    // The kernel reads the length as a signed int, so this is negative and is refused before
    // anything is copied.
    socklen_t len = static_cast<socklen_t>(-1);
    EXPECT_EQ(::getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::getsockname(s, reinterpret_cast<struct sockaddr *>(&a), nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    len = sizeof a;
    // Unlike the case without room, a null address with room to fill is an error.
    EXPECT_EQ(::getsockname(s, nullptr, &len), -1);
    EXPECT_EQ(errno, EFAULT);
    ::close(s);
}

// ------------------------------------------------------------ rtnetlink

void put(Bytes &b, const void *p, std::size_t n) {
    // Appends n bytes and pads with zeros to a multiple of 4, so 5 bytes take up 8. The padding
    // goes by the size of the whole buffer, which works because every message here starts at a
    // multiple of 4.
    const auto *c = static_cast<const std::uint8_t *>(p);
    b.insert(b.end(), c, c + n);
    b.resize((b.size() + 3u) & ~std::size_t{3u}, 0);
}

// nla_len counts the header and the payload but not the padding: "can0" with its NUL gives 9 and
// takes up 12 bytes. A null payload of length 0 writes a bare header, which opens a nest for
// nestEnd to close.
void attr(Bytes &b, std::uint16_t type, const void *p, std::size_t n) {
    const struct nlattr a = {static_cast<std::uint16_t>(sizeof(struct nlattr) + n), type};
    put(b, &a, sizeof a);
    put(b, p, n);
}

// Closes the nest whose header is at offset `at` by letting it reach to the end of the buffer;
// nla_len is the first field of that header. An offset is used because a pointer would not survive
// the vector's growth. Call it after the last attribute of the nest is in.
void nestEnd(Bytes &b, std::size_t at) {
    const auto len = static_cast<std::uint16_t>(b.size() - at);
    std::memcpy(b.data() + at, &len, sizeof len);
}

// One link request: header, ifinfomsg, attributes.
Bytes linkRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t seq, int index, const std::string &name = "",
                  unsigned change = 0, unsigned ifflags = 0) {
    // Only reserves the header. It is filled in last, when the length is known; whoever appends
    // attributes afterwards has to call fixLength.
    Bytes b(sizeof(struct nlmsghdr));
    struct ifinfomsg ifi {};
    ifi.ifi_index = index;
    // Says which of the bits in ifi_flags the request means to change: IFF_UP here with flags of 0
    // asks for the link to go down.
    ifi.ifi_change = change;
    ifi.ifi_flags = ifflags;
    put(b, &ifi, sizeof ifi);
    if (!name.empty()) attr(b, IFLA_IFNAME, name.c_str(), name.size() + 1);
    const struct nlmsghdr h = {static_cast<std::uint32_t>(b.size()), type, flags, seq, 0};
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

// Sets nlmsg_len, the first field of the header, to the size of the buffer.
void fixLength(Bytes &b) {
    const auto len = static_cast<std::uint32_t>(b.size());
    std::memcpy(b.data(), &len, sizeof len);
}

// A request to set a bus interface's bit rate, as `ip link set can0 type can bitrate N` sends it.
Bytes setBitrate(std::uint32_t seq, int index, std::uint32_t bitrate) {
    Bytes b = linkRequest(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, seq, index);
    // The offsets of the two nests are taken before their headers are written: info is 32, and
    // data is 44, after the nest header (4) and the kind (8).
    const std::size_t info = b.size();
    attr(b, IFLA_LINKINFO, nullptr, 0);
    attr(b, IFLA_INFO_KIND, "can", 4);
    const std::size_t data = b.size();
    attr(b, IFLA_INFO_DATA, nullptr, 0);
    struct can_bittiming bt {};
    bt.bitrate = bitrate;
    attr(b, IFLA_CAN_BITTIMING, &bt, sizeof bt);
    // The timing ends the message at 84, so data becomes 40 long and info 52. Both nests end
    // there, so either may be closed first, but not before the last attribute.
    nestEnd(b, data);
    nestEnd(b, info);
    fixLength(b);
    return b;
}

// One netlink message copied out of its datagram, so it outlives the buffer it came in.
struct Message {
    struct nlmsghdr h {};
    Bytes body;  // after the header
    // Has a meaning only for NLMSG_ERROR, whose body starts with the negative errno, or 0 for an
    // acknowledgement. A body too short to hold one also reads as 0.
    int error() const {
        int e = 0;
        if (body.size() >= sizeof e) std::memcpy(&e, body.data(), sizeof e);
        return e;
    }
};

// Cuts a datagram into its messages, as one may hold several (the parts of a dump, for example).
// It stops at the first length that does not fit and returns what came before.
std::vector<Message> split(const Bytes &d) {
    std::vector<Message> out;
    std::size_t off = 0;
    while (d.size() - off >= sizeof(struct nlmsghdr)) {
        Message m;
        std::memcpy(&m.h, d.data() + off, sizeof m.h);
        // A length below that of the header could keep the loop from moving on, and one beyond the
        // rest would copy past the end.
        if (m.h.nlmsg_len < sizeof m.h || m.h.nlmsg_len > d.size() - off) break;
        m.body.assign(d.begin() + static_cast<long>(off + sizeof m.h),
                      d.begin() + static_cast<long>(off + m.h.nlmsg_len));
        out.push_back(m);
        // The next message starts at a multiple of 4, while nlmsg_len itself is not rounded.
        off += (m.h.nlmsg_len + 3u) & ~3u;
    }
    return out;
}

// Maps each attribute's type to a copy of its payload. If a type occurs twice the last one wins.
// Nested attributes stay packed in their payload, for another call to open.
std::map<std::uint16_t, Bytes> attrs(const std::uint8_t *p, std::size_t n) {
    std::map<std::uint16_t, Bytes> out;
    while (n >= sizeof(struct nlattr)) {
        struct nlattr a {};
        std::memcpy(&a, p, sizeof a);
        if (a.nla_len < sizeof a || a.nla_len > n) break;
        // The two top bits of the type are flags (nested, network byte order), not part of the
        // number.
        out[static_cast<std::uint16_t>(a.nla_type & 0x3FFFu)] = Bytes(p + sizeof a, p + a.nla_len);
        // The last attribute may come without its padding: with 9 bytes left and a length of 9,
        // the step is 9 and not 12, so n does not wrap below zero.
        const std::size_t step = std::min<std::size_t>((a.nla_len + 3u) & ~3u, n);
        p += step;
        n -= step;
    }
    return out;
}

// Copies instead of casting, so the bytes need no alignment. What a short payload lacks is left
// zero; an attribute that is missing from the map reads as 0 in the same way.
template <typename T> T as(const Bytes &b) {
    T v{};
    std::memcpy(&v, b.data(), std::min(sizeof v, b.size()));
    return v;
}

// A NETLINK_ROUTE socket through the library, or (raw) past it to the kernel.
class Rtnl {
  public:
    explicit Rtnl(bool raw = false) : raw_(raw) {
        // The descriptor comes straight from the system call, so the library does not see this
        // socket being made; the later calls in raw mode go past it too.
        fd_ = raw ? static_cast<int>(::syscall(SYS_socket, AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
                  : ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        struct sockaddr_nl a {};
        a.nl_family = AF_NETLINK;
        // The address has nl_pid 0, so the kernel picks a free one. getsockname then reads it, and
        // answer() expects it in the header of every message it returns.
        EXPECT_EQ(raw ? ::syscall(SYS_bind, fd_, &a, sizeof a)
                      : ::bind(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a),
                  0);
        socklen_t len = sizeof a;
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<struct sockaddr *>(&a), &len), 0);
        pid_ = a.nl_pid;
    }
    ~Rtnl() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    Rtnl(const Rtnl &) = delete;
    Rtnl &operator=(const Rtnl &) = delete;

    int fd() const { return fd_; }
    std::uint32_t pid() const { return pid_; }

    bool send(const Bytes &d) {
        struct sockaddr_nl k {};
        k.nl_family = AF_NETLINK;
        const long r = raw_ ? ::syscall(SYS_sendto, fd_, d.data(), d.size(), 0, &k, sizeof k)
                            : ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<struct sockaddr *>(&k), sizeof k);
        // True only if the whole datagram was taken.
        return r == static_cast<long>(d.size());
    }
    // A timeout of 0 asks only whether something is there already; the tests use it at their end
    // to show that no message is left over. An error of poll reads as not readable.
    bool readable(int timeoutMs = 10000) const {
        struct pollfd p {
            fd_, POLLIN, 0
        };
        return ::poll(&p, 1, timeoutMs) == 1;
    }
    // The next datagram, sized as iproute2 sizes it (a peek with MSG_TRUNC);
    // nullopt if none comes within 10 s.
    std::optional<Bytes> datagram() {
        if (!readable()) return std::nullopt;
        // With no buffer, MSG_TRUNC makes the call return the full size of the datagram, and
        // MSG_PEEK leaves it queued for the read below.
        const long size = raw_ ? ::syscall(SYS_recvfrom, fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC, nullptr, nullptr)
                               : ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (size <= 0) return std::nullopt;
        Bytes d(static_cast<std::size_t>(size));
        struct sockaddr_nl from {};
        socklen_t fl = sizeof from;
        const long r = raw_ ? ::syscall(SYS_recvfrom, fd_, d.data(), d.size(), 0, &from, &fl)
                            : ::recvfrom(fd_, d.data(), d.size(), 0, reinterpret_cast<struct sockaddr *>(&from), &fl);
        // The read has to return just what the peek announced, neither cut nor another datagram.
        EXPECT_EQ(r, size);
        EXPECT_EQ(from.nl_pid, 0u);  // every answer comes from the kernel's address
        return d;
    }
    // The messages answering `seq`, up to its NLMSG_ERROR or NLMSG_DONE (the
    // answer of a request without an acknowledgement ends with its reply:
    // `single`).
    std::vector<Message> answer(std::uint32_t seq, bool single = false) {
        // Messages with another sequence number are dropped, and so is the rest of the datagram
        // when the end is found. Answers therefore have to be asked for in the order in which they
        // arrive.
        std::vector<Message> out;
        for (;;) {
            const auto d = datagram();
            // Records the failure and returns what came so far, so the caller's check of the count
            // fails as well instead of the test hanging.
            if (!d) {
                ADD_FAILURE() << "no answer to " << seq;
                return out;
            }
            for (const auto &m : split(*d)) {
                if (m.h.nlmsg_seq != seq) continue;
                // The answer has to carry the address of this socket, as the kernel's does.
                EXPECT_EQ(m.h.nlmsg_pid, pid_);
                out.push_back(m);
                if (m.h.nlmsg_type == NLMSG_ERROR || m.h.nlmsg_type == NLMSG_DONE || single) return out;
            }
        }
    }

  private:
    bool raw_;
    int fd_ = -1;
    std::uint32_t pid_ = 0;
};

// What a CAN program checks in a link message of can0.
void expectCanLink(const Message &m, int index, bool up) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(m.h.nlmsg_type, RTM_NEWLINK);
    // Checked first because the size of the ifinfomsg is subtracted from that of the body below.
    ASSERT_GE(m.body.size(), sizeof(struct ifinfomsg));
    const auto ifi = as<struct ifinfomsg>(m.body);
    EXPECT_EQ(ifi.ifi_type, ARPHRD_CAN);
    EXPECT_EQ(ifi.ifi_index, index);
    const unsigned live = IFF_UP | IFF_RUNNING | kLowerUp;
    // Compares four flags and ignores the others. IFF_NOARP is expected in both states; the three
    // live ones have to be all set or all clear.
    EXPECT_EQ(ifi.ifi_flags & (live | IFF_NOARP), (up ? live : 0u) | IFF_NOARP);
    // Not const, because operator[] adds an empty payload for a missing attribute, which then
    // fails the comparison with its expected name or size.
    auto a = attrs(m.body.data() + sizeof ifi, m.body.size() - sizeof ifi);
    EXPECT_STREQ(reinterpret_cast<const char *>(a[IFLA_IFNAME].data()), "can0");
    EXPECT_EQ(as<std::uint32_t>(a[IFLA_MTU]), vcan::kFdMtu);
    EXPECT_EQ(as<std::uint8_t>(a[IFLA_OPERSTATE]), up ? kOperUp : kOperDown);
    auto info = attrs(a[IFLA_LINKINFO].data(), a[IFLA_LINKINFO].size());
    EXPECT_STREQ(reinterpret_cast<const char *>(info[IFLA_INFO_KIND].data()), "can");
    auto can = attrs(info[IFLA_INFO_DATA].data(), info[IFLA_INFO_DATA].size());
    EXPECT_EQ(as<std::uint32_t>(can[IFLA_CAN_STATE]), up ? CAN_STATE_ERROR_ACTIVE : CAN_STATE_STOPPED);
    // The size has to match before the timing is read: as() would fill a short one with zeros, and
    // the checks below divide by its fields.
    ASSERT_EQ(can[IFLA_CAN_BITTIMING].size(), sizeof(struct can_bittiming));
    const auto bt = as<struct can_bittiming>(can[IFLA_CAN_BITTIMING]);
    const auto clock = as<struct can_clock>(can[IFLA_CAN_CLOCK]);
    EXPECT_EQ(bt.bitrate, 250000u);
    // Self-consistent: the quanta of a bit make its time, the sample point
    // lies where the two segments meet, the quantum is the prescaled clock.
    const std::uint32_t quanta = 1 + bt.prop_seg + bt.phase_seg1 + bt.phase_seg2;
    // At 250000 bit/s a bit lasts 4000 ns, so 16 quanta, for example, would need a tq of 250 ns.
    // The leading 1 in quanta is the synchronisation segment, which has no field of its own.
    EXPECT_EQ(static_cast<unsigned long long>(bt.tq) * quanta, 1000000000ULL / bt.bitrate);
    // In tenths of a percent: 14 of 16 quanta before the sample point give 875.
    EXPECT_EQ(bt.sample_point, 1000 * (1 + bt.prop_seg + bt.phase_seg1) / quanta);
    // For example, 8 MHz with a prescaler of 2 and 16 quanta give 250000.
    EXPECT_EQ(static_cast<unsigned long long>(clock.freq) / bt.brp / quanta, bt.bitrate);
    EXPECT_GE(bt.sjw, 1u);
    // The jump width may shorten the second segment, so it cannot be larger than that.
    EXPECT_LE(bt.sjw, bt.phase_seg2);
    // Only the size is looked at, not the counts.
    EXPECT_EQ(can[IFLA_CAN_BERR_COUNTER].size(), sizeof(struct can_berr_counter));
}

struct GetCase {
    const char *name;
    bool byName;
    bool ack;
};
void PrintTo(const GetCase &c, std::ostream *os) { *os << c.name; }

// Looks up the same link by index and by name, each with and without an acknowledgement.
class GetlinkTest : public LinkTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetlinkTest, DescribesACanDevice) {
    const GetCase &c = GetParam();
    Rtnl nl;
    const std::uint16_t flags = NLM_F_REQUEST | (c.ack ? NLM_F_ACK : 0);
    // By name the index is 0, so that only IFLA_IFNAME can select the link.
    ASSERT_TRUE(nl.send(linkRequest(RTM_GETLINK, flags, 41, c.byName ? 0 : index(), c.byName ? "can0" : "")));
    // Without an acknowledgement no NLMSG_ERROR follows the link, so answer() has to stop at the
    // first message or it would wait for its timeout.
    const auto got = nl.answer(41, !c.ack);
    ASSERT_EQ(got.size(), c.ack ? 2u : 1u);
    expectCanLink(got[0], index(), true);
    if (c.ack) {
        // The acknowledgement comes after the link, as an NLMSG_ERROR with the code 0.
        EXPECT_EQ(got[1].h.nlmsg_type, NLMSG_ERROR);
        EXPECT_EQ(got[1].error(), 0);
    }
    EXPECT_FALSE(nl.readable(0));  // nothing more
}

INSTANTIATE_TEST_SUITE_P(Vcan, GetlinkTest,
                         ::testing::Values(GetCase{"ByIndex", false, false}, GetCase{"ByName", true, false},
                                           GetCase{"ByIndexWithAck", false, true},
                                           GetCase{"ByNameWithAck", true, true}),
                         [](const auto &p) { return std::string(p.param.name); });

// iproute2 sizes its buffer with a peek; a short buffer cuts the answer as
// the kernel cuts a datagram (and takes it all the same).
TEST_F(LinkTest, PeekSizesTheAnswerAndAShortBufferCutsIt) {
    Rtnl nl;
    ASSERT_TRUE(nl.send(linkRequest(RTM_GETLINK, NLM_F_REQUEST, 7, index())));
    // Limits the wait to 10 s; the recv calls below would block without a limit.
    ASSERT_TRUE(nl.readable());
    const ssize_t size = ::recv(nl.fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    ASSERT_GT(size, static_cast<ssize_t>(sizeof(struct nlmsghdr) + sizeof(struct ifinfomsg)));
    EXPECT_EQ(::recv(nl.fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC), size);  // a peek leaves it
    // Room for the 16 bytes of the header and 4 more, so the header can still be read from the cut
    // answer.
    std::uint8_t small[20];
    struct iovec iov {
        small, sizeof small
    };
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // MSG_TRUNC is not passed this time, so the result is the number of bytes copied, and the cut
    // shows only in msg_flags.
    EXPECT_EQ(::recvmsg(nl.fd(), &m, 0), static_cast<ssize_t>(sizeof small));
    EXPECT_NE(m.msg_flags & MSG_TRUNC, 0);
    const auto h = as<struct nlmsghdr>(Bytes(small, small + sizeof small));
    EXPECT_EQ(h.nlmsg_type, RTM_NEWLINK);
    // The header still tells the full length: the datagram holds this one message.
    EXPECT_EQ(h.nlmsg_len, static_cast<std::uint32_t>(size));
    // The part that did not fit is gone and does not come as a second read.
    EXPECT_FALSE(nl.readable(0));
}

TEST_F(LinkTest, DumpHoldsTheKernelsLinksAndTheBus) {
    Rtnl nl;
    ASSERT_TRUE(nl.send(linkRequest(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, 9, 0)));
    // Reads on over as many datagrams as the dump takes, until NLMSG_DONE.
    const auto got = nl.answer(9);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().h.nlmsg_type, NLMSG_DONE);
    std::map<std::string, Message> links;
    for (const auto &m : got) {
        if (m.h.nlmsg_type != RTM_NEWLINK) continue;
        // Every part of a dump has to carry this flag, including the link added for the bus.
        EXPECT_NE(m.h.nlmsg_flags & NLM_F_MULTI, 0);
        const auto ifi = as<struct ifinfomsg>(m.body);
        auto a = attrs(m.body.data() + sizeof ifi, m.body.size() - sizeof ifi);
        // A name that occurs twice keeps its last message.
        links[reinterpret_cast<const char *>(a[IFLA_IFNAME].data())] = m;
    }
    // The loopback device shows that the kernel's own links are in the dump beside can0.
    ASSERT_EQ(links.count("lo"), 1u);
    EXPECT_EQ(as<struct ifinfomsg>(links["lo"].body).ifi_type, ARPHRD_LOOPBACK);
    ASSERT_EQ(links.count("can0"), 1u);
    expectCanLink(links["can0"], index(), true);
    EXPECT_FALSE(nl.readable(0));
}

struct ChangeCase {
    const char *name;
    // A function and not ready bytes, because the index of can0 is known only once the fixture has
    // started the hub, long after the cases are built.
    std::function<Bytes(std::uint32_t seq, int index)> request;
};
void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

// Tries four ways to change can0: its bit rate, down, up and deletion.
class ChangeTest : public LinkTest, public ::testing::WithParamInterface<ChangeCase> {};

// Read-only, as for a caller without CAP_NET_ADMIN: EPERM, the request echoed.
TEST_P(ChangeTest, IsNotPermitted) {
    Rtnl nl;
    const Bytes req = GetParam().request(77, index());
    ASSERT_TRUE(nl.send(req));
    const auto got = nl.answer(77);
    // A single message: the error takes the place of the acknowledgement and does not come in
    // addition to it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].h.nlmsg_type, NLMSG_ERROR);
    EXPECT_EQ(got[0].error(), -EPERM);
    // The body of an error is the code (4 bytes) followed by the request from its header on, here
    // compared in full length.
    ASSERT_GE(got[0].body.size(), sizeof(int) + req.size());
    EXPECT_EQ(std::memcmp(got[0].body.data() + sizeof(int), req.data(), req.size()), 0);
    EXPECT_FALSE(nl.readable(0));
}

INSTANTIATE_TEST_SUITE_P(
    Vcan, ChangeTest,
    ::testing::Values(ChangeCase{"SetBitrate", [](std::uint32_t s, int i) { return setBitrate(s, i, 500000); }},
                      ChangeCase{"SetDown",
                                 [](std::uint32_t s, int i) {
                                     // IFF_UP is in the change mask but not in the flags, which
                                     // asks for the link to go down.
                                     return linkRequest(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, s, i, "", IFF_UP, 0);
                                 }},
                      ChangeCase{"SetLinkUpByName",
                                 [](std::uint32_t s, int) {
                                     // Sent without NLM_F_ACK: a refusal is answered all the same.
                                     // The index is 0, so the name alone leads to the bus
                                     // interface.
                                     return linkRequest(RTM_SETLINK, NLM_F_REQUEST, s, 0, "can0", IFF_UP, IFF_UP);
                                 }},
                      ChangeCase{"Delete",
                                 [](std::uint32_t s, int i) {
                                     return linkRequest(RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK, s, i);
                                 }}),
    [](const auto &p) { return std::string(p.param.name); });

struct KernelCase {
    const char *name;
    // Takes no index, as none of these cases refers to can0 by its number.
    std::function<Bytes(std::uint32_t seq)> request;
};
void PrintTo(const KernelCase &c, std::ostream *os) { *os << c.name; }

class KernelTest : public LinkTest, public ::testing::WithParamInterface<KernelCase> {};

// Requests about other interfaces, and malformed ones, get the kernel's own
// answer: the same messages (types and error codes) as a socket past the
// library gets. A lookup of lo after each shows where the answer ends.
TEST_P(KernelTest, GetsTheKernelsAnswer) {
    // Runs the same exchange on a fresh socket, raw or through the library, and returns what the
    // request with number 5 brought.
    auto exchange = [](bool raw) {
        Rtnl nl(raw);
        Bytes d = GetParam().request(5);
        // Some requests get no answer at all, which could otherwise be told only by waiting for a
        // timeout. The acknowledgement of this lookup ends the loop instead.
        const Bytes probe = linkRequest(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK, 6, 0, "lo");
        EXPECT_TRUE(nl.send(d));
        EXPECT_TRUE(nl.send(probe));
        std::vector<std::pair<int, int>> seen;  // (type, error) of the answers to 5
        for (bool done = false; !done;) {
            const auto dg = nl.datagram();
            if (!dg) {
                ADD_FAILURE() << "no answer";
                break;
            }
            for (const auto &m : split(*dg)) {
                if (m.h.nlmsg_seq == 6) {
                    // The link message of lo has number 6 as well and comes first; only the
                    // NLMSG_ERROR after it is the end.
                    done = done || m.h.nlmsg_type == NLMSG_ERROR;
                } else {
                    // The code is taken only from an NLMSG_ERROR, since the first bytes of other
                    // messages are not one. The contents of links and addresses are not compared.
                    seen.emplace_back(m.h.nlmsg_type, m.h.nlmsg_type == NLMSG_ERROR ? m.error() : 0);
                }
            }
        }
        return seen;
    };
    const auto kernel = exchange(true);
    const auto ours = exchange(false);
    // Order and number of the answers count too, not only their kinds.
    EXPECT_EQ(ours, kernel);
}

// Shortens the message and sets nlmsg_len to match, so that the length is consistent and only the
// contents are incomplete. At 24 bytes, 8 of the 16 of the ifinfomsg are left and the name is
// gone.
Bytes cut(Bytes b, std::size_t n) {
    b.resize(n);
    fixLength(b);
    return b;
}

// Apart from lo, unknown links and an address dump, these are malformed requests that name can0:
// the library must not answer them itself just because the name is one of its own.
INSTANTIATE_TEST_SUITE_P(
    Vcan, KernelTest,
    ::testing::Values(
        KernelCase{"LoopbackByName",
                   [](std::uint32_t s) { return linkRequest(RTM_GETLINK, NLM_F_REQUEST, s, 0, "lo"); }},
        KernelCase{"UnknownName",
                   [](std::uint32_t s) { return linkRequest(RTM_GETLINK, NLM_F_REQUEST, s, 0, "nosuch0"); }},
        KernelCase{"UnknownIndex", [](std::uint32_t s) { return linkRequest(RTM_GETLINK, NLM_F_REQUEST, s, 999999); }},
        KernelCase{"ShortHeaderNamingCan0",
                   [](std::uint32_t s) { return cut(linkRequest(RTM_GETLINK, NLM_F_REQUEST, s, 0, "can0"), 24); }},
        KernelCase{"AttributeLongerThanTheMessage",
                   [](std::uint32_t s) {
                       Bytes b = linkRequest(RTM_GETLINK, NLM_F_REQUEST, s, 0, "can0");
                       // The attribute starts after the header (16) and the ifinfomsg (16). On a
                       // little-endian machine its length becomes 200, while only 12 bytes of the
                       // message are left.
                       b[32] = 200;  // nla_len of IFLA_IFNAME
                       return b;
                   }},
        KernelCase{"NameTooLongForAnInterface",
                   [](std::uint32_t s) {
                       // 28 characters, where an interface name has room for 15 and a NUL.
                       return linkRequest(RTM_GETLINK, NLM_F_REQUEST, s, 0, "can0-and-a-name-far-too-long");
                   }},
        KernelCase{"NoRequestFlag", [](std::uint32_t s) { return linkRequest(RTM_GETLINK, 0, s, 0, "can0"); }},
        KernelCase{"LengthBeyondTheDatagram",
                   [](std::uint32_t s) {
                       Bytes b = linkRequest(RTM_GETLINK, NLM_F_REQUEST, s, 0, "can0");
                       // The low byte of nlmsg_len on a little-endian machine: the header claims
                       // 200 bytes, the datagram has 44.
                       b[0] = 200;
                       return b;
                   }},
        KernelCase{"AddressDump",
                   [](std::uint32_t s) {
                       // Built by hand because linkRequest writes an ifinfomsg, while this request
                       // takes an ifaddrmsg. Its zero family asks for the addresses of all
                       // families.
                       Bytes b(sizeof(struct nlmsghdr));
                       const struct ifaddrmsg ifa {};
                       put(b, &ifa, sizeof ifa);
                       const struct nlmsghdr h = {static_cast<std::uint32_t>(b.size()), RTM_GETADDR,
                                                  NLM_F_REQUEST | NLM_F_DUMP, s, 0};
                       std::memcpy(b.data(), &h, sizeof h);
                       return b;
                   }}),
    [](const auto &p) { return std::string(p.param.name); });

// Two requests in one datagram, one for the kernel and one for the bus: both
// answered, in order.
TEST_F(LinkTest, MixedDatagramIsAnsweredInOrder) {
    Rtnl nl;
    Bytes d = linkRequest(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK, 1, 0, "lo");
    const Bytes can = linkRequest(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK, 2, index());
    // The first request is padded to a multiple of 4 (40 bytes), so the second starts where a
    // reader of the datagram looks for it.
    d.insert(d.end(), can.begin(), can.end());
    ASSERT_TRUE(nl.send(d));
    // Has to be read before the answer to 2: answer() drops what does not carry its number. The
    // two answers also have to come in separate datagrams, as the rest of the one that ends answer
    // 1 is not kept.
    const auto lo = nl.answer(1);
    ASSERT_EQ(lo.size(), 2u);
    EXPECT_EQ(as<struct ifinfomsg>(lo[0].body).ifi_type, ARPHRD_LOOPBACK);
    const auto bus = nl.answer(2);
    ASSERT_EQ(bus.size(), 2u);
    expectCanLink(bus[0], index(), true);
    EXPECT_EQ(bus[1].error(), 0);
    EXPECT_FALSE(nl.readable(0));
}

// A name of VCAN_IFACES whose hub has gone reads as a stopped, down interface.
TEST_F(LinkTest, InterfaceWithoutItsHubIsDown) {
    ::setenv("VCAN_IFACES", "can0", 1);
    // Taken while the hub still runs; the answer after its end has to carry the same index.
    const int idx = index();
    hub_.stop();
    Rtnl nl;
    ASSERT_TRUE(nl.send(linkRequest(RTM_GETLINK, NLM_F_REQUEST, 3, idx)));
    const auto got = nl.answer(3, true);
    ASSERT_EQ(got.size(), 1u);
    // Down means the live flags are clear and the controller is stopped; the name, the MTU and the
    // bit timing are expected as before.
    expectCanLink(got[0], idx, false);
}

}  // namespace
