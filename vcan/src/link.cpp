// SPDX-License-Identifier: Apache-2.0
// rtnetlink answers about the bus's interfaces (see vcan/link.h).
#include "vcan/link.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "vcan/proto.h"

namespace vcan {

namespace {

// Builds rtnetlink replies about CAN bus interfaces as plain bytes. busLinks and linkTiming gather
// the inputs, an interface list and two bit timings; answerLinkRequest then parses one request,
// picks its target and returns the reply parts. An answer that is not marked `ours` leaves the
// request to the kernel, which is the outcome for malformed, foreign or unmatched requests. Each
// message grows in one byte vector: room for the header first, then the body through Writer, and
// the header last, when the length is known. No mutable state is kept between calls, but busLinks
// and linkTiming read the environment each time.
constexpr std::uint32_t kTxQueueLen = 10;  // what can-dev gives a CAN device
constexpr std::uint32_t kDefaultBitrate = 250000;
constexpr std::uint32_t kDefaultDataBitrate = 2000000;

constexpr std::size_t kNlHdr = sizeof(struct nlmsghdr);  // 16, aligned
constexpr std::size_t kNlaHdr = sizeof(struct nlattr);   // 4, aligned

// Netlink's 4-byte alignment of messages and attributes.
constexpr std::size_t align4(std::size_t n) { return (n + 3u) & ~std::size_t{3u}; }

// Appends netlink attributes to a message under construction.
class Writer {
  public:
    // Keeps a reference, so the vector must outlive the Writer. Padding is computed from the
    // vector's size, so the message has to start at its first byte.
    explicit Writer(std::vector<std::uint8_t> &out) : out_(out) {}

    void raw(const void *p, std::size_t n) {
        const std::size_t at = out_.size();
        out_.resize(at + n);
        // begin() comes here with a null pointer and length 0, which memcpy must not be given.
        if (n > 0) std::memcpy(out_.data() + at, p, n);
    }
    void pad() { out_.resize(align4(out_.size()), 0); }

    // nla_len counts header and payload but not the padding: a one-byte value has length 5 and
    // takes up 8 bytes. The length field has 16 bits, so n may be at most 65531.
    void attr(std::uint16_t type, const void *p, std::size_t n) {
        struct nlattr a {};
        a.nla_len = static_cast<std::uint16_t>(kNlaHdr + n);
        a.nla_type = type;
        raw(&a, sizeof a);
        raw(p, n);
        pad();
    }
    void u8(std::uint16_t type, std::uint8_t v) { attr(type, &v, sizeof v); }
    void u32(std::uint16_t type, std::uint32_t v) { attr(type, &v, sizeof v); }
    // The terminating NUL is part of the payload: "can" is sent as 4 bytes, giving nla_len 8.
    void str(std::uint16_t type, const std::string &s) { attr(type, s.c_str(), s.size() + 1); }

    // Starts a nested attribute; end() sets its length.
    std::size_t begin(std::uint16_t type) {
        // An offset rather than a pointer is handed out, because appending the children may
        // reallocate the vector.
        const std::size_t at = out_.size();
        attr(type, nullptr, 0);
        return at;
    }
    // Call it once the children are complete and before any sibling is added, since the length
    // runs to the present end of the vector. It overwrites just the first two bytes of the
    // attribute, where nla_len lies.
    void end(std::size_t at) {
        const auto len = static_cast<std::uint16_t>(out_.size() - at);
        std::memcpy(out_.data() + at, &len, sizeof len);
    }

  private:
    std::vector<std::uint8_t> &out_;
};

// Who an answer goes to: the request's sequence number, the socket's port id.
struct Addressee {
    std::uint32_t seq;
    std::uint32_t portid;
};

// Must come last: nlmsg_len is taken from the vector's size, and the header overwrites the first
// 16 bytes, which the caller has to have set aside.
void putHeader(std::vector<std::uint8_t> &m, std::uint16_t type, std::uint16_t flags, Addressee to) {
    struct nlmsghdr h {};
    h.nlmsg_len = static_cast<std::uint32_t>(m.size());
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = to.seq;
    h.nlmsg_pid = to.portid;
    std::memcpy(m.data(), &h, sizeof h);
}

// The kernel's acknowledgement or error: the request's header (and, for an
// error on a socket without NETLINK_CAP_ACK, the whole request).
std::vector<std::uint8_t> errorMessage(const std::uint8_t *req, std::size_t len, int error, const LinkSocket &sock,
                                       std::size_t maxPart) {
    // Copied out rather than cast, as the request may lie at any alignment. The caller guarantees
    // at least a full header.
    struct nlmsghdr rh {};
    std::memcpy(&rh, req, sizeof rh);
    // The echo must fit behind the header and the error code: with maxPart 4096, a request of up
    // to 4076 bytes is returned whole, a longer one as its header alone.
    const bool whole = error != 0 && !sock.capAck && (kNlHdr + sizeof(int)) + len <= maxPart;
    std::vector<std::uint8_t> m;
    m.reserve(512);
    m.resize(kNlHdr);
    Writer w(m);
    w.raw(&error, sizeof error);
    w.raw(req, whole ? len : sizeof rh);
    w.pad();
    // NLM_F_CAPPED tells the reader that only the request's header follows; the nlmsg_len inside
    // that echoed header still gives the request's full length.
    putHeader(m, NLMSG_ERROR, whole ? 0 : NLM_F_CAPPED, {rh.nlmsg_seq, sock.portid});
    return m;
}

// The result points into `links` and is valid only while that vector is left unchanged; null if no
// link has the index.
const BusLink *byIndex(const std::vector<BusLink> &links, int index) {
    const auto it = std::find_if(links.begin(), links.end(), [index](const BusLink &l) { return l.index == index; });
    return it == links.end() ? nullptr : &*it;
}

const BusLink *byName(const std::vector<BusLink> &links, const std::string &name) {
    const auto it = std::find_if(links.begin(), links.end(), [&name](const BusLink &l) { return l.name == name; });
    return it == links.end() ? nullptr : &*it;
}

// What a link request's attributes say.
struct Request {
    bool valid = true;  // the attributes are well-formed
    std::string name;   // IFLA_IFNAME or IFLA_ALT_IFNAME, if any
    bool otherNamespace = false;
    bool master = false;  // a dump filter by master: a bus interface has none
    std::string kind;     // a dump filter by link kind
};

// Stops at the first NUL or after n bytes, so a string sent without a terminator is not read past
// its attribute.
std::string attrString(const std::uint8_t *p, std::size_t n) {
    const auto *c = reinterpret_cast<const char *>(p);
    return std::string(c, strnlen(c, n));
}

// Walks the attributes in [p, p + n): calls f(type, payload, length) for
// each; false if one is malformed.
template <typename F> bool forEachAttr(const std::uint8_t *p, std::size_t n, F f) {
    while (n >= kNlaHdr) {
        struct nlattr a {};
        std::memcpy(&a, p, sizeof a);
        // A length below 4 would make the payload length wrap, and a length of 0 would keep the
        // loop in place; one beyond n would read past the buffer.
        if (a.nla_len < kNlaHdr || a.nla_len > n) return false;
        f(static_cast<std::uint16_t>(a.nla_type & NLA_TYPE_MASK), p + kNlaHdr, a.nla_len - kNlaHdr);
        // The last attribute may come without its padding: with nla_len 5 and 5 bytes left the
        // step is 5, not 8, which would make n wrap around.
        const std::size_t step = std::min<std::size_t>(align4(a.nla_len), n);
        p += step;
        n -= step;
    }
    return true;
}

Request parseRequest(const std::uint8_t *attrs, std::size_t n) {
    Request r;
    r.valid = forEachAttr(attrs, n, [&r](std::uint16_t type, const std::uint8_t *p, std::size_t len) {
        if (type == IFLA_IFNAME || type == IFLA_ALT_IFNAME) {
            if (len > IFNAMSIZ) r.valid = false;  // no bus name is this long: the kernel decides
            r.name = attrString(p, len);
        } else if (type == IFLA_TARGET_NETNSID) {
            // The mere presence of the attribute counts, whatever its value; parse() then leaves
            // the request to the kernel.
            r.otherNamespace = true;
        } else if (type == IFLA_MASTER) {
            std::uint32_t v = 0;
            if (len >= sizeof v) std::memcpy(&v, p, sizeof v);
            r.master = v != 0;
        } else if (type == IFLA_LINKINFO) {
            const bool ok = forEachAttr(p, len, [&r](std::uint16_t t, const std::uint8_t *q, std::size_t l) {
                if (t == IFLA_INFO_KIND) r.kind = attrString(q, l);
            });
            if (!ok) r.valid = false;
        }
    });
    return r;
}

// Takes plain decimal digits only. An unset, empty, malformed or out-of-range value gives the
// fallback and is not clamped.
std::uint32_t envNumber(const char *name, std::uint32_t lo, std::uint32_t hi, std::uint32_t fallback) {
    const char *v = std::getenv(name);
    // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits.
    if (v == nullptr || *v == '\0' || std::strlen(v) > 9) return fallback;
    std::uint32_t n = 0;
    for (const char *c = v; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') return fallback;
        n = n * 10 + static_cast<std::uint32_t>(*c - '0');
    }
    return n >= lo && n <= hi ? n : fallback;
}

}  // namespace

std::vector<BusLink> busLinks(const std::string &ns) {
    std::vector<BusLink> out;
    for (const auto &n : listBuses(ns)) {
        // IFNAMSIZ includes the terminating NUL, so a name may have at most 15 characters.
        if (n.size() < IFNAMSIZ) out.push_back({n, ifIndexOf(ns, n), true});
    }
    const char *ifaces = std::getenv("VCAN_IFACES");
    std::istringstream in(ifaces != nullptr ? ifaces : "");
    std::string n;
    while (in >> n) {
        // Names with a running hub are already in the list as up and stay so; the same check drops
        // a name repeated in VCAN_IFACES. What is added here is reported as down.
        if (validName(n) && n.size() < IFNAMSIZ && byName(out, n) == nullptr)
            out.push_back({n, ifIndexOf(ns, n), false});
    }
    return out;
}

const struct can_bittiming_const &nominalLimits() {
    // In field order: tseg1 2 to 256, tseg2 1 to 128, sjw up to 128, prescaler 1 to 256 in steps
    // of 1. With the sync quantum a bit has 4 to 385 quanta.
    static const struct can_bittiming_const c = {"vcan-hub", 2, 256, 1, 128, 128, 1, 256, 1};
    return c;
}

const struct can_bittiming_const &dataLimits() {
    static const struct can_bittiming_const c = {"vcan-hub", 1, 32, 1, 16, 16, 1, 256, 1};
    return c;
}

// Tries each prescaler and keeps the split of the bit with the least bitrate error, then the least
// sample point error. Sample points are in tenths of a percent. A bitrate of 0, or one that no
// prescaler can reach within the limits, gives an all-zero result.
struct can_bittiming bitTiming(std::uint32_t bitrate, std::uint32_t samplePoint, const struct can_bittiming_const &c) {
    struct can_bittiming best {};
    long long bestErr = -1;
    long long bestSpErr = 0;
    for (std::uint32_t brp = c.brp_min; brp <= c.brp_max && bitrate > 0; brp += std::max(1u, c.brp_inc)) {
        const long long per = static_cast<long long>(bitrate) * brp;  // the clock over this is the quanta of a bit
        // Adding half the divisor rounds to the nearest whole number of quanta.
        const long long n = (static_cast<long long>(kCanClock) + per / 2) / per;
        const long long minN = 1 + c.tseg1_min + c.tseg2_min;
        const long long maxN = 1 + c.tseg1_max + c.tseg2_max;
        if (n < minN) break;  // larger prescalers give fewer quanta still
        // Too many quanta for the segments; a larger prescaler may still bring the count into
        // range.
        if (n > maxN) continue;
        // The sync quantum lies before the sample point, hence the -1. For 80 quanta and 875: 70
        // quanta up to the sample point, so tseg1 is 69 and tseg2 is 10.
        long long tseg1 = (n * samplePoint + 500) / 1000 - 1;
        tseg1 = std::clamp<long long>(tseg1, c.tseg1_min, c.tseg1_max);
        long long tseg2 = n - 1 - tseg1;
        if (tseg2 < c.tseg2_min || tseg2 > c.tseg2_max) {
            tseg2 = std::clamp<long long>(tseg2, c.tseg2_min, c.tseg2_max);
            // Recomputed so that 1 + tseg1 + tseg2 is still n; if tseg1 then leaves its own range,
            // this prescaler has no valid split.
            tseg1 = n - 1 - tseg2;
            if (tseg1 < c.tseg1_min || tseg1 > c.tseg1_max) continue;
        }
        const long long rate = kCanClock / (static_cast<long long>(brp) * n);
        const long long err = std::llabs(rate - static_cast<long long>(bitrate));
        const long long sp = 1000 * (1 + tseg1) / n;
        const long long spErr = std::llabs(sp - static_cast<long long>(samplePoint));
        // On a full tie the earlier candidate stays, which is the smaller prescaler with the finer
        // quanta.
        if (bestErr >= 0 && (err > bestErr || (err == bestErr && spErr >= bestSpErr))) continue;
        bestErr = err;
        bestSpErr = spErr;
        best.bitrate = static_cast<std::uint32_t>(rate);
        best.sample_point = static_cast<std::uint32_t>(sp);
        best.tq = static_cast<std::uint32_t>(1000000000ULL * brp / kCanClock);
        // The two parts must add up to tseg1; an odd quantum goes to phase_seg1, so 69 becomes 34
        // and 35.
        best.prop_seg = static_cast<std::uint32_t>(tseg1 / 2);
        best.phase_seg1 = static_cast<std::uint32_t>(tseg1 - tseg1 / 2);
        best.phase_seg2 = static_cast<std::uint32_t>(tseg2);
        // Half of phase_seg2 within the limit; a phase_seg2 of 1 would give 0, so it is raised to
        // 1.
        best.sjw = std::max(1u, std::min(best.phase_seg2 / 2, c.sjw_max));
        best.brp = brp;
    }
    return best;
}

LinkTiming linkTiming() {
    LinkTiming t;
    // VCAN_BITRATE=2000000 is above the nominal limit and therefore gives 250000, not 1000000.
    const std::uint32_t rate = envNumber("VCAN_BITRATE", 1000, 1000000, kDefaultBitrate);
    const std::uint32_t drate = envNumber("VCAN_DBITRATE", 1000, 8000000, kDefaultDataBitrate);
    // The sample points a kernel chooses by default: 87.5 % up to 800 kbit/s, 75 % above.
    t.nominal = bitTiming(rate, rate > 800000 ? 750 : 875, nominalLimits());
    t.data = bitTiming(drate, drate > 800000 ? 750 : 875, dataLimits());
    return t;
}

std::vector<std::uint8_t> linkMessage(const BusLink &link, const LinkTiming &timing, std::uint32_t seq,
                                      std::uint32_t portid, std::uint16_t flags) {
    std::vector<std::uint8_t> m;
    m.reserve(512);
    // Leaves room for the header that putHeader fills in at the end; the ifinfomsg has to follow
    // it directly.
    m.resize(kNlHdr);
    Writer w(m);
    struct ifinfomsg ifi {};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_type = ARPHRD_CAN;
    ifi.ifi_index = link.index;
    ifi.ifi_flags = IFF_NOARP | (link.up ? IFF_UP | IFF_RUNNING | IFF_LOWER_UP : 0u);
    w.raw(&ifi, sizeof ifi);
    w.str(IFLA_IFNAME, link.name);
    w.u32(IFLA_TXQLEN, kTxQueueLen);
    w.u8(IFLA_OPERSTATE, link.up ? IF_OPER_UP : IF_OPER_DOWN);
    w.u8(IFLA_LINKMODE, 0);
    w.u32(IFLA_MTU, static_cast<std::uint32_t>(kFdMtu));
    w.u32(IFLA_MIN_MTU, static_cast<std::uint32_t>(kClassicMtu));
    w.u32(IFLA_MAX_MTU, static_cast<std::uint32_t>(kFdMtu));
    w.u32(IFLA_GROUP, 0);
    w.u32(IFLA_PROMISCUITY, 0);
    w.u32(IFLA_NUM_TX_QUEUES, 1);
    w.u32(IFLA_NUM_RX_QUEUES, 1);
    w.u8(IFLA_CARRIER, link.up ? 1 : 0);
    w.str(IFLA_QDISC, "noqueue");
    const std::size_t info = w.begin(IFLA_LINKINFO);
    w.str(IFLA_INFO_KIND, "can");
    const std::size_t data = w.begin(IFLA_INFO_DATA);
    w.attr(IFLA_CAN_BITTIMING, &timing.nominal, sizeof timing.nominal);
    w.attr(IFLA_CAN_BITTIMING_CONST, &nominalLimits(), sizeof(struct can_bittiming_const));
    const struct can_clock clock = {kCanClock};
    w.attr(IFLA_CAN_CLOCK, &clock, sizeof clock);
    w.u32(IFLA_CAN_STATE, link.up ? CAN_STATE_ERROR_ACTIVE : CAN_STATE_STOPPED);
    const struct can_ctrlmode mode = {0, CAN_CTRLMODE_FD};
    w.attr(IFLA_CAN_CTRLMODE, &mode, sizeof mode);
    w.u32(IFLA_CAN_RESTART_MS, 0);
    const struct can_berr_counter berr = {0, 0};
    w.attr(IFLA_CAN_BERR_COUNTER, &berr, sizeof berr);
    w.attr(IFLA_CAN_DATA_BITTIMING, &timing.data, sizeof timing.data);
    w.attr(IFLA_CAN_DATA_BITTIMING_CONST, &dataLimits(), sizeof(struct can_bittiming_const));
    const std::size_t ext = w.begin(IFLA_CAN_CTRLMODE_EXT);
    w.u32(IFLA_CAN_CTRLMODE_SUPPORTED, CAN_CTRLMODE_FD);
    // Nested attributes are closed from the inside out, each as soon as its last child is written.
    // IFLA_INFO_XSTATS belongs to IFLA_LINKINFO, so IFLA_INFO_DATA is closed before it is added.
    w.end(ext);
    w.end(data);
    const struct can_device_stats stats {};
    w.attr(IFLA_INFO_XSTATS, &stats, sizeof stats);
    w.end(info);
    putHeader(m, RTM_NEWLINK, flags, {seq, portid});
    return m;
}

namespace {

// A request's header, its ifinfomsg (zero where it carries only an
// rtgenmsg) and what its attributes say.
struct Parsed {
    struct nlmsghdr h {};
    struct ifinfomsg ifi {};
    Request req;
    bool dump = false;
    bool oddHeader = false;  // fields a strict socket must leave zero are not
};

bool isLinkType(std::uint16_t t) {
    return t == RTM_GETLINK || t == RTM_NEWLINK || t == RTM_SETLINK || t == RTM_DELLINK;
}

// False for what is no well-formed link request (the kernel answers it).
bool parse(const std::uint8_t *msg, std::size_t len, const LinkSocket &sock, Parsed &p) {
    if (msg == nullptr || len < kNlHdr) return false;
    std::memcpy(&p.h, msg, sizeof p.h);
    // nlmsg_len must match exactly: the caller passes one message at a time, without trailing
    // padding.
    if (!isLinkType(p.h.nlmsg_type) || p.h.nlmsg_len != len || (p.h.nlmsg_flags & NLM_F_REQUEST) == 0) return false;
    // The type is checked as well because the dump bits have other meanings, such as NLM_F_REPLACE
    // and NLM_F_EXCL, in a request that changes a link.
    p.dump = p.h.nlmsg_type == RTM_GETLINK && (p.h.nlmsg_flags & NLM_F_DUMP) != 0;
    // The kernel takes a dump request with a bare rtgenmsg (old programs send
    // one), every other link request with an ifinfomsg.
    const std::size_t full = kNlHdr + sizeof(struct ifinfomsg);
    // A dump needs 17 bytes, header and rtgenmsg; any other request needs 32.
    if (len < (p.dump ? kNlHdr + sizeof(struct rtgenmsg) : full)) return false;
    if (len >= full) {
        std::memcpy(&p.ifi, msg + kNlHdr, sizeof p.ifi);
        p.req = parseRequest(msg + align4(full), len - std::min<std::size_t>(align4(full), len));
    } else if (sock.strict) {
        return false;  // the kernel refuses a short dump header on a strict socket
    }
    // The index is left out because an ordinary lookup uses it; dumpAnswer checks it separately.
    // After a short dump header these fields are all zero.
    p.oddHeader = p.ifi.__ifi_pad != 0 || p.ifi.ifi_type != 0 || p.ifi.ifi_flags != 0 || p.ifi.ifi_change != 0;
    return p.req.valid && !p.req.otherNamespace;
}

LinkAnswer dumpAnswer(const Parsed &p, const LinkSocket &sock, const std::vector<BusLink> &links,
                      const LinkTiming &timing, std::size_t maxPart) {
    LinkAnswer a;
    if (sock.strict && (p.oddHeader || p.ifi.ifi_index != 0)) return a;
    // A filter that no bus interface can match, such as kind "vlan", leaves the whole dump to the
    // kernel.
    if (p.req.master || (!p.req.kind.empty() && p.req.kind != "can")) return a;
    std::vector<std::uint8_t> part;
    for (const auto &l : links) {
        const auto m = linkMessage(l, timing, p.h.nlmsg_seq, sock.portid, NLM_F_MULTI);
        // A message goes in whole or not at all, so the part always ends on a message boundary.
        if (part.size() + m.size() > maxPart) break;
        part.insert(part.end(), m.begin(), m.end());
    }
    if (part.empty()) return a;
    a.ours = true;
    // Tells the caller to send the dump request on to the kernel too. That is why the messages
    // carry NLM_F_MULTI and no NLMSG_DONE is written here.
    a.dump = true;
    a.parts.push_back(std::move(part));
    return a;
}

}  // namespace

LinkAnswer answerLinkRequest(const std::uint8_t *msg, std::size_t len, const LinkSocket &sock,
                             const std::vector<BusLink> &links, const LinkTiming &timing, std::size_t maxPart) {
    Parsed p;
    if (!parse(msg, len, sock, p)) return {};
    if (p.dump) return dumpAnswer(p, sock, links, timing, maxPart);
    // A positive index decides alone, even if a name is given too; the name counts only without
    // one.
    const BusLink *target = p.ifi.ifi_index > 0  ? byIndex(links, p.ifi.ifi_index)
                            : p.req.name.empty() ? nullptr
                                                 : byName(links, p.req.name);
    if (target == nullptr) return {};
    LinkAnswer a;
    if (p.h.nlmsg_type != RTM_GETLINK) {
        // Bus interfaces are read-only: the kernel's answer to a caller
        // without CAP_NET_ADMIN.
        a.ours = true;
        a.parts.push_back(errorMessage(msg, len, -EPERM, sock, maxPart));
        return a;
    }
    // Returned without `ours`, so that the kernel itself refuses the header.
    if (sock.strict && p.oddHeader) return a;
    a.ours = true;
    a.parts.push_back(linkMessage(*target, timing, p.h.nlmsg_seq, sock.portid, 0));
    // The acknowledgement is a part of its own behind the reply, so the reader gets it as a second
    // datagram; error 0 marks success.
    if ((p.h.nlmsg_flags & NLM_F_ACK) != 0) a.parts.push_back(errorMessage(msg, len, 0, sock, maxPart));
    return a;
}

}  // namespace vcan
