// SPDX-License-Identifier: Apache-2.0
// What a CAN library does before it uses an interface, as one unmodified
// program (run under libvcan by the tools test): the index of the name, a
// bound raw socket whose address it checks by getsockname, then rtnetlink:
// the link by index and by name (kind "can", its state, bit timing and flags),
// and a bit rate it may not set. Prints one line per finding; exit 0 when all
// hold, 1 (after a "probe: FAIL" line) otherwise.
//   link_probe IFNAME
#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The kernel's netlink macros (NLMSG_*, RTA_*) are C: they cast and mix signs.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace {

// Returns 1 so that main can report and leave in one statement. The text in brackets is errno at
// the time of the call.
int failed(const char *what) {
    std::printf("probe: FAIL %s (%s)\n", what, std::strerror(errno));
    return 1;
}

// Holds what one answer said: either a link (found set, the fields filled by parseLink) or an
// error. Each request gets a fresh one, so nothing is carried over from an earlier answer.
struct Link {
    bool found = false;
    int index = 0;
    unsigned type = 0;
    unsigned flags = 0;
    std::string kind;
    // CAN_STATE_ERROR_ACTIVE is 0, so the value of state alone cannot tell a healthy controller
    // from an answer without the attribute.
    bool haveState = false;
    std::uint32_t state = 0;
    struct can_bittiming bt {};
    int error = 0;  // of an NLMSG_ERROR answer
};

// Walks the attributes nested in IFLA_INFO_DATA; RTA_NEXT takes each one's aligned length off n,
// and RTA_OK ends the walk when no whole attribute is left. A payload longer than the struct is
// accepted and its front part copied, a shorter one is ignored and leaves the defaults.
void parseCanData(const struct rtattr *data, Link &l) {
    int n = static_cast<int>(RTA_PAYLOAD(data));
    for (const struct rtattr *a = static_cast<const struct rtattr *>(RTA_DATA(data)); RTA_OK(a, n);
         a = RTA_NEXT(a, n)) {
        if (a->rta_type == IFLA_CAN_STATE && RTA_PAYLOAD(a) >= sizeof l.state) {
            std::memcpy(&l.state, RTA_DATA(a), sizeof l.state);
            l.haveState = true;
        } else if (a->rta_type == IFLA_CAN_BITTIMING && RTA_PAYLOAD(a) >= sizeof l.bt) {
            std::memcpy(&l.bt, RTA_DATA(a), sizeof l.bt);
        }
    }
}

// Fills the link from the fixed ifinfomsg, then goes two levels down: IFLA_LINKINFO holds the kind
// and the kind's own data. The data is read whatever the kind says; checkLink compares the kind
// afterwards.
void parseLink(const struct nlmsghdr *h, Link &l) {
    const auto *ifi = static_cast<const struct ifinfomsg *>(NLMSG_DATA(h));
    l.found = true;
    l.index = ifi->ifi_index;
    l.type = ifi->ifi_type;
    l.flags = ifi->ifi_flags;
    int n = static_cast<int>(IFLA_PAYLOAD(h));
    for (const struct rtattr *a = IFLA_RTA(ifi); RTA_OK(a, n); a = RTA_NEXT(a, n)) {
        if (a->rta_type != IFLA_LINKINFO) continue;
        int m = static_cast<int>(RTA_PAYLOAD(a));
        for (const struct rtattr *i = static_cast<const struct rtattr *>(RTA_DATA(a)); RTA_OK(i, m);
             i = RTA_NEXT(i, m)) {
            if (i->rta_type == IFLA_INFO_KIND) l.kind = static_cast<const char *>(RTA_DATA(i));
            if (i->rta_type == IFLA_INFO_DATA) parseCanData(i, l);
        }
    }
}

// Sends one request and reads its answer (a link or an error) as a library
// does: the datagrams of its sequence number from the kernel.
bool talk(int fd, struct nlmsghdr *req, Link &l) {
    struct sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    // The address has nl_pid 0, which is the kernel.
    if (::sendto(fd, req, req->nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&kernel), sizeof kernel) < 0)
        return false;
    // The buffer is read in place through nlmsghdr pointers, hence the alignment.
    alignas(struct nlmsghdr) char buf[16384];
    for (;;) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        // Waits up to 10 s for each datagram; a timeout (0) and an error (-1) both end the
        // exchange.
        if (::poll(&p, 1, 10000) != 1) return false;
        struct sockaddr_nl from {};
        struct iovec iov {
            buf, sizeof buf
        };
        struct msghdr m {};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd, &m, 0);
        if (n < 0) return false;
        if (from.nl_pid != 0) continue;
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<struct nlmsghdr *>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            // Messages with another sequence number are passed over, so a late answer to an
            // earlier request is not taken for this one.
            if (h->nlmsg_seq != req->nlmsg_seq) continue;
            // NLMSG_ERROR with error 0 is an acknowledgement. True therefore means that an answer
            // came, not that the request succeeded; the caller looks at found or error.
            if (h->nlmsg_type == NLMSG_ERROR) {
                l.error = static_cast<const struct nlmsgerr *>(NLMSG_DATA(h))->error;
                return true;
            }
            if (h->nlmsg_type == RTM_NEWLINK) {
                parseLink(h, l);
                return true;
            }
        }
    }
}

// Laid out as it goes on the wire: 16 bytes of header, 16 of ifinfomsg, then the attributes from
// offset 32.
struct Request {
    struct nlmsghdr h;
    struct ifinfomsg ifi;
    char attrs[256];
};

// Writes the attribute at the aligned end of the message and moves nlmsg_len past it. "can0" with
// its NUL has 5 bytes, so rta_len is 9 and a message of 32 bytes grows to 44. Room is not checked:
// the caller has to stay within the 256 bytes of attrs.
void addAttr(Request &r, unsigned short type, const void *data, std::size_t len) {
    auto *a = reinterpret_cast<struct rtattr *>(reinterpret_cast<char *>(&r) + NLMSG_ALIGN(r.h.nlmsg_len));
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    // A nest header is added with a null pointer and no length, which memcpy must not be given.
    if (len > 0) std::memcpy(RTA_DATA(a), data, len);
    r.h.nlmsg_len = static_cast<unsigned>(NLMSG_ALIGN(r.h.nlmsg_len) + RTA_ALIGN(a->rta_len));
}

// An index of 0 leaves the choice of the link to an IFLA_IFNAME added later.
Request linkRequest(unsigned short type, unsigned short flags, unsigned seq, int index) {
    Request r{};
    r.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
    r.h.nlmsg_type = type;
    r.h.nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | flags);
    r.h.nlmsg_seq = seq;
    r.ifi.ifi_family = AF_UNSPEC;
    r.ifi.ifi_index = index;
    return r;
}

// Prints the findings before it returns the verdict, so a link that does not hold is still shown
// with its values.
bool checkLink(const Link &l, int index, const char *how) {
    const bool ok = l.found && l.index == index && l.type == ARPHRD_CAN && (l.flags & IFF_UP) != 0 &&
                    (l.flags & IFF_RUNNING) != 0 && l.kind == "can" && l.haveState && l.bt.bitrate > 0;
    std::printf("probe: link by %s index %d type %u kind %s state %s bitrate %u sample-point %u %s\n", how, l.index,
                l.type, l.kind.c_str(),
                !l.haveState                        ? "none"
                : l.state == CAN_STATE_ERROR_ACTIVE ? "ERROR-ACTIVE"
                : l.state == CAN_STATE_STOPPED      ? "STOPPED"
                                                    : "other",
                l.bt.bitrate, l.bt.sample_point, (l.flags & IFF_UP) != 0 ? "up" : "down");
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "can0";
    const auto index = static_cast<int>(::if_nametoindex(name));
    // if_nametoindex returns 0 for an unknown name; no interface has that index.
    if (index == 0) return failed("if_nametoindex");
    const int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 0) return failed("socket");
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = index;
    if (::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) return failed("bind");
    struct sockaddr_can got {};
    // Carries the room in and the address length out; the expected 8 is the family (2), padding
    // (2) and the index (4).
    socklen_t len = sizeof got;
    if (::getsockname(s, reinterpret_cast<struct sockaddr *>(&got), &len) != 0) return failed("getsockname");
    std::printf("probe: getsockname length %u family %d index %d\n", static_cast<unsigned>(len), got.can_family,
                got.can_ifindex);
    // The kernel reports a raw socket's address up to can_ifindex.
    if (len != offsetof(struct sockaddr_can, can_addr) || got.can_family != AF_CAN || got.can_ifindex != index)
        return failed("address");

    const int nl = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (nl < 0) return failed("netlink socket");
    Request byIndex = linkRequest(RTM_GETLINK, 0, 1, index);
    Link l1;
    if (!talk(nl, &byIndex.h, l1) || !checkLink(l1, index, "index")) return failed("link by index");
    Request byName = linkRequest(RTM_GETLINK, 0, 2, 0);
    // The length includes the terminating NUL.
    addAttr(byName, IFLA_IFNAME, name, std::strlen(name) + 1);
    Link l2;
    if (!talk(nl, &byName.h, l2) || !checkLink(l2, index, "name")) return failed("link by name");

    // NLM_F_ACK asks for an answer even on success; without it a permitted change would leave talk
    // waiting until its timeout.
    Request set = linkRequest(RTM_NEWLINK, NLM_F_ACK, 3, index);
    // Remembers where the next attribute will start, since the length of a nest is known only when
    // its contents are in.
    auto *info = reinterpret_cast<struct rtattr *>(reinterpret_cast<char *>(&set) + NLMSG_ALIGN(set.h.nlmsg_len));
    addAttr(set, IFLA_LINKINFO, nullptr, 0);
    addAttr(set, IFLA_INFO_KIND, "can", 4);
    auto *data = reinterpret_cast<struct rtattr *>(reinterpret_cast<char *>(&set) + NLMSG_ALIGN(set.h.nlmsg_len));
    addAttr(set, IFLA_INFO_DATA, nullptr, 0);
    struct can_bittiming bt {};
    bt.bitrate = 500000;
    addAttr(set, IFLA_CAN_BITTIMING, &bt, sizeof bt);
    // Both nests run to the end of the message. That ends at 84, data starts at 44 and info at 32,
    // so their lengths become 40 and 52.
    data->rta_len =
        static_cast<unsigned short>(reinterpret_cast<char *>(&set) + set.h.nlmsg_len - reinterpret_cast<char *>(data));
    info->rta_len =
        static_cast<unsigned short>(reinterpret_cast<char *>(&set) + set.h.nlmsg_len - reinterpret_cast<char *>(info));
    Link l3;
    if (!talk(nl, &set.h, l3)) return failed("set bitrate");
    std::printf("probe: set bitrate 500000: %s\n", l3.error == 0 ? "done" : std::strerror(-l3.error));
    // Only a refusal passes: a change that is accepted (error 0) fails the probe as well, so it
    // has to run without the right to configure links.
    if (l3.error != -EPERM) return failed("set bitrate answer");
    std::printf("probe: ok\n");
    ::close(nl);
    ::close(s);
    return 0;
}
