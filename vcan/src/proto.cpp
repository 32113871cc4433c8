// SPDX-License-Identifier: Apache-2.0
#include "vcan/proto.h"

#include <linux/can/error.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vcan {

namespace {

// Appends the four bytes in host byte order, and getU32 reads them back the same way. No
// conversion is needed because these records travel over AF_UNIX sockets, so both ends share one
// machine.
void putU32(std::vector<std::uint8_t> &v, std::uint32_t x) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(&x);
    v.insert(v.end(), p, p + sizeof x);
}

// Copies instead of casting because p need not be aligned for a 32-bit read. The caller must have
// checked that four bytes are readable at p.
std::uint32_t getU32(const std::uint8_t *p) {
    std::uint32_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Header length counts the payload only. Zeros appended later are not included, and decodeControl
// tolerates them because it only requires length to fit in what was received.
std::vector<std::uint8_t> withHeader(CtlType type, const std::vector<std::uint8_t> &payload) {
    CtlHeader h{kCtlMagic, static_cast<std::uint16_t>(type), kCtlVersion, static_cast<std::uint32_t>(payload.size())};
    // Sized once and filled with memcpy: GCC 12 misreads an insert after the
    // header as out of bounds (-Warray-bounds at -O2).
    std::vector<std::uint8_t> out(sizeof h + payload.size());
    std::memcpy(out.data(), &h, sizeof h);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes. encodeRequest takes this path.
    if (!payload.empty()) std::memcpy(out.data() + sizeof h, payload.data(), payload.size());
    // A control record must never look like a frame record (or an own echo).
    while (isFrameRecord(out.size()) || out.size() == kClassicMtu + 1 || out.size() == kFdMtu + 1) {
        // One byte at a time, since a padded size can itself be excluded: a record that reaches
        // kClassicMtu + 1 bytes gets another zero before the loop lets it go.
        out.push_back(0);
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leaves out untouched on failure. There is no overflow check: beyond eight digits the leading
// ones are shifted out, so a caller that cares must check the text length, as parseFrameId does.
bool parseHex(const std::string &s, std::uint32_t &out) {
    if (s.empty()) return false;
    std::uint32_t v = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

// One filter of a raw socket, prepared as the kernel does when registering it.
bool filterMatches(const struct can_filter &f, canid_t id) {
    const bool inv = (f.can_id & CAN_INV_FILTER) != 0;
    canid_t mask = f.can_mask;
    // The mask asks for the frame format to be compared and the filter names a standard ID, so
    // only the 11 ID bits and the two flags count. Mask 0x9FFFFFFF becomes 0x800007FF: with can_id
    // 0x123, standard 0x123 matches, while extended 0x80000123 keeps its top bit and does not.
    if ((mask & CAN_EFF_FLAG) != 0 && (f.can_id & CAN_EFF_FLAG) == 0) {
        mask &= (CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG);
    }
    // CAN_INV_FILTER occupies the same bit as CAN_ERR_FLAG. accepts() passes only filters whose
    // mask lacks that bit, so the inversion marker drops out of want here.
    const canid_t want = f.can_id & mask;
    return inv ? (id & mask) != want : (id & mask) == want;
}

}  // namespace

// Payload layout: flags, error mask, receive buffer size and filter count as four 32-bit words,
// then 8 bytes per filter, so two filters give 32 bytes. decodeControl reads the same offsets and
// flag bits, so both must change together.
std::vector<std::uint8_t> encodeSettings(const Settings &s) {
    std::vector<std::uint8_t> p;
    const std::uint32_t flags = (s.loopback ? 1u : 0u) | (s.recvOwnMsgs ? 2u : 0u) | (s.fdFrames ? 4u : 0u) |
                                (s.joinFilters ? 8u : 0u) | (s.bcm ? 16u : 0u) | (s.bcmAnyDevice ? 32u : 0u);
    putU32(p, flags);
    putU32(p, s.errMask);
    putU32(p, static_cast<std::uint32_t>(s.rcvbuf));
    putU32(p, static_cast<std::uint32_t>(s.filters.size()));
    for (const auto &f : s.filters) {
        putU32(p, f.can_id);
        putU32(p, f.can_mask);
    }
    return withHeader(CtlType::Settings, p);
}

std::vector<std::uint8_t> encodeRequest(CtlType type) { return withHeader(type, {}); }

// Returns the record type, or nullopt for a record that is too short, has a foreign magic or
// version, or an unknown type. out is written only for a complete Settings record; Status and Stop
// leave it alone.
std::optional<CtlType> decodeControl(const std::uint8_t *data, std::size_t len, Settings &out) {
    CtlHeader h;
    if (len < sizeof h) return std::nullopt;
    std::memcpy(&h, data, sizeof h);
    // len was already found to be at least sizeof h, so the subtraction cannot wrap.
    if (h.magic != kCtlMagic || h.version != kCtlVersion || h.length > len - sizeof h) return std::nullopt;
    const std::uint8_t *p = data + sizeof h;
    switch (static_cast<CtlType>(h.type)) {
    case CtlType::Settings: {
        if (h.length < 16) return std::nullopt;
        const std::uint32_t n = getU32(p + 12);
        // The count is bounded before it is multiplied, because 8u * n is 32-bit arithmetic: n =
        // 0x20000000 would wrap to 0 and pass the size test.
        if (n > kMaxFilters || 16u + 8u * n > h.length) return std::nullopt;
        const std::uint32_t flags = getU32(p);
        Settings s;
        s.loopback = (flags & 1u) != 0;
        s.recvOwnMsgs = (flags & 2u) != 0;
        s.fdFrames = (flags & 4u) != 0;
        s.joinFilters = (flags & 8u) != 0;
        s.bcm = (flags & 16u) != 0;
        s.bcmAnyDevice = (flags & 32u) != 0;
        s.errMask = getU32(p + 4) & CAN_ERR_MASK;
        s.rcvbuf = static_cast<std::int32_t>(getU32(p + 8));
        s.filters.clear();
        for (std::uint32_t i = 0; i < n; i++) {
            const std::size_t at = 16u + 8u * std::size_t{i};
            s.filters.push_back({getU32(p + at), getU32(p + at + 4u)});
        }
        // Assigned after the last check, so a rejected record never leaves out half updated.
        out = std::move(s);
        return CtlType::Settings;
    }
    case CtlType::Status:
        return CtlType::Status;
    case CtlType::Stop:
        return CtlType::Stop;
    }
    return std::nullopt;
}

// The total size selects the frame kind, and is tested before len is read. One cast serves both
// kinds because can_frame and canfd_frame keep the length byte at the same offset.
bool validTxFrame(const void *data, std::size_t len, bool fdEnabled) {
    const auto *cf = static_cast<const struct canfd_frame *>(data);
    if (len == kClassicMtu) return cf->len <= CAN_MAX_DLEN;
    if (len == kFdMtu) return fdEnabled && cf->len <= CANFD_MAX_DLEN;
    return false;
}

// Checks a frame and also normalises it in place, so data must be writable. Frames with
// CAN_ERR_FLAG are refused here, although validTxFrame alone lets them through.
bool acceptWireFrame(std::uint8_t *data, std::size_t len, bool fdEnabled) {
    if (!validTxFrame(data, len, fdEnabled)) return false;
    canid_t id;
    std::memcpy(&id, data, sizeof id);
    if ((id & CAN_ERR_FLAG) != 0) return false;
    if (len == kClassicMtu) {
        auto *cf = reinterpret_cast<struct can_frame *>(data);
        cf->__pad = 0;
        cf->__res0 = 0;
        // len8_dlc has meaning only for 8 data bytes and raw codes 9 to 15. With len 8 a value of
        // 12 is kept; with len 5 it is reset to 0.
        if (cf->len != CAN_MAX_DLEN || cf->len8_dlc <= CAN_MAX_DLEN || cf->len8_dlc > CAN_MAX_RAW_DLC) {
            cf->len8_dlc = 0;
        }
    }
    return true;
}

// Decides whether a receiver with settings s gets this record. rec must hold at least the 4-byte
// ID. With no filters, no data frame passes; an error frame can still pass through errMask.
bool accepts(const Settings &s, const std::uint8_t *rec, std::size_t len, bool own) {
    if (own && !(s.loopback && s.recvOwnMsgs)) return false;
    if (len == kFdMtu && !s.fdFrames) return false;
    canid_t id;
    std::memcpy(&id, rec, sizeof id);
    std::size_t matches = 0;
    if ((id & CAN_ERR_FLAG) != 0) {
        // Error frames only meet the error mask and filters that carry CAN_ERR_FLAG in their mask.
        if ((id & s.errMask & CAN_ERR_MASK) != 0) matches++;
        for (const auto &f : s.filters) {
            if ((f.can_mask & CAN_ERR_FLAG) != 0 && (id & f.can_mask & CAN_ERR_MASK) != 0) matches++;
        }
    } else {
        for (const auto &f : s.filters) {
            // Filters with CAN_ERR_FLAG in their mask are reserved for error frames and never
            // count for a data frame. With joinFilters and several filters, one such filter
            // therefore blocks all data frames.
            if ((f.can_mask & CAN_ERR_FLAG) == 0 && filterMatches(f, id)) matches++;
        }
    }
    if (matches == 0) return false;
    // Joined filters must all match, not just one. With a single filter the ordinary rule gives
    // the same answer for data frames.
    if (s.joinFilters && s.filters.size() > 1) return matches >= s.filters.size();
    return true;
}

// Builds the arbitration bits in wire order from bit 31 down, so the smaller key wins, as a
// dominant 0 does on a CAN bus. For base ID 0x123 a standard data frame gives 0x24600000, a
// standard remote frame 0x24700000, and an extended data frame with zero extension bits
// 0x24780000, so they rank in that order.
std::uint32_t arbitrationKey(canid_t id) {
    if ((id & CAN_ERR_FLAG) != 0) return 0;  // injected error frames are not arbitrated
    const bool rtr = (id & CAN_RTR_FLAG) != 0;
    if ((id & CAN_EFF_FLAG) != 0) {
        const std::uint32_t eid = id & CAN_EFF_MASK;
        // base ID, SRR (recessive), IDE (recessive), extension, RTR
        return ((eid >> 18) << 21) | (1u << 20) | (1u << 19) | ((eid & 0x3FFFFu) << 1) | (rtr ? 1u : 0u);
    }
    return ((id & CAN_SFF_MASK) << 21) | ((rtr ? 1u : 0u) << 20);
}

// A classic frame with 8 data bytes counts as 47 + 64 = 111 bits. A classic remote frame counts as
// 47 whatever its len says, because that len is only the requested size and no data is sent.
std::uint32_t frameBits(const std::uint8_t *rec, std::size_t len) {
    const auto *cf = reinterpret_cast<const struct canfd_frame *>(rec);
    std::uint32_t dlen = cf->len;
    if (len == kClassicMtu && dlen > CAN_MAX_DLEN) dlen = CAN_MAX_DLEN;
    if ((cf->can_id & CAN_RTR_FLAG) != 0 && len == kClassicMtu) dlen = 0;
    return 47u + 8u * dlen;
}

std::string currentNamespace() {
    const char *e = std::getenv("VCAN_NS");
    return (e != nullptr && *e != '\0') ? std::string(e) : std::string("default");
}

// '/' separates the parts of the socket name built by hubAddress, and whitespace would break the
// column parsing in listBuses, so neither may occur in a name.
bool validName(const std::string &s) {
    if (s.empty() || s.size() > 64) return false;
    return std::none_of(s.begin(), s.end(),
                        [](char c) { return c == '/' || c == '\0' || c == ' ' || c == '\n' || c == '\t'; });
}

HubAddress hubAddress(const std::string &ns, const std::string &ifname) {
    HubAddress a{};
    a.addr.sun_family = AF_UNIX;
    const std::string path = "vcan/" + ns + "/" + ifname;
    const std::size_t n = std::min(path.size(), sizeof(a.addr.sun_path) - 1);
    std::memcpy(a.addr.sun_path + 1, path.data(), n);  // sun_path[0] == 0: abstract namespace
    // The length covers only the bytes in use. In the abstract namespace every byte within the
    // length belongs to the name, so counting the unused zeros would give a different address.
    a.len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + n);
    return a;
}

// Derives the index from the names alone, so separate processes agree without shared state.
// Results run from 1000 to 2000000999, which is positive and fits an int.
int ifIndexOf(const std::string &ns, const std::string &ifname) {
    std::uint32_t h = 2166136261u;  // FNV-1a over "<ns>/<ifname>"
    const auto mix = [&h](char c) {
        // The cast keeps a negative char from being sign-extended into the upper hash bits.
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    };
    for (char c : ns) mix(c);
    // The separator keeps pairs such as "ab", "c" and "a", "bc" from hashing the same bytes.
    mix('/');
    for (char c : ifname) mix(c);
    return static_cast<int>(1000u + h % 2000000000u);
}

int ifIndexOf(const std::string &ifname) { return ifIndexOf(currentNamespace(), ifname); }

// Finds buses by scanning the kernel's socket table for listening sockets whose names follow
// hubAddress. The result is a sorted snapshot without duplicates, empty if ns is invalid or the
// table cannot be read.
std::vector<std::string> listBuses(const std::string &ns) {
    std::vector<std::string> out;
    if (!validName(ns)) return out;
    std::ifstream in("/proc/net/unix");
    std::string line;
    // The table prints the leading zero byte of an abstract address as '@'.
    const std::string prefix = "@vcan/" + ns + "/";
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string num, ref, proto, flags, type, st, inode, path;
        // Unnamed sockets have no path column, so the last extraction fails and the row is
        // skipped.
        if (!(ls >> num >> ref >> proto >> flags >> type >> st >> inode >> path)) continue;
        // Listening sockets carry __SO_ACCEPTCON (0x10000) in the flags column.
        if ((std::strtoul(flags.c_str(), nullptr, 16) & 0x10000u) == 0) continue;
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = path.substr(prefix.size());
        if (validName(name)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    // std::unique only removes neighbouring duplicates, so the sort has to come first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool busExists(const std::string &ns, const std::string &ifname) {
    if (!validName(ifname)) return false;
    const auto names = listBuses(ns);
    return std::find(names.begin(), names.end(), ifname) != names.end();
}

// The hash cannot be reversed, so the index of each listed bus is recomputed and compared. If two
// names shared an index, the first in sorted order would be returned.
std::optional<std::string> busNameOfIndex(const std::string &ns, int ifindex) {
    const auto names = listBuses(ns);
    const auto it = std::find_if(names.begin(), names.end(),
                                 [&ns, ifindex](const std::string &n) { return ifIndexOf(ns, n) == ifindex; });
    if (it == names.end()) return std::nullopt;
    return *it;
}

// Writes the text form that parseFrame reads. Standard ID 0x123 with bytes 11 22 gives "123#1122",
// the same ID in extended form starts "00000123#", and an FD frame with flags 1 starts "123##1".
// The digit count is what tells the two ID formats apart.
std::string formatFrame(const std::uint8_t *rec, std::size_t len) {
    struct canfd_frame f {};
    // f starts zeroed and the copy is capped at its size, so a short record reads as zeros and a
    // long one cannot overrun it.
    std::memcpy(&f, rec, std::min(len, sizeof f));
    char buf[16];
    std::string out;
    if ((f.can_id & CAN_ERR_FLAG) != 0) {
        (void)std::snprintf(buf, sizeof buf, "%08X#", f.can_id & (CAN_ERR_MASK | CAN_ERR_FLAG));
    } else if ((f.can_id & CAN_EFF_FLAG) != 0) {
        (void)std::snprintf(buf, sizeof buf, "%08X#", f.can_id & CAN_EFF_MASK);
    } else {
        (void)std::snprintf(buf, sizeof buf, "%03X#", f.can_id & CAN_SFF_MASK);
    }
    out = buf;
    std::size_t dlen = f.len;
    if (len == kFdMtu) {
        (void)std::snprintf(buf, sizeof buf, "#%X", f.flags & 0xFu);
        out += buf;
        dlen = std::min<std::size_t>(dlen, CANFD_MAX_DLEN);
    } else {
        if ((f.can_id & CAN_RTR_FLAG) != 0) {
            out += 'R';
            // The requested length is printed only for 1 to 8, so a remote request for 4 bytes
            // ends in "R4" and one for 0 bytes in a plain "R".
            if (f.len > 0 && f.len <= CAN_MAX_DLEN) {
                (void)std::snprintf(buf, sizeof buf, "%X", f.len);
                out += buf;
            }
            return out;
        }
        // Limits the loop below to the data a classic frame can hold, even if its length byte
        // claims more.
        dlen = std::min<std::size_t>(dlen, CAN_MAX_DLEN);
    }
    for (std::size_t i = 0; i < dlen; i++) {
        (void)std::snprintf(buf, sizeof buf, "%02X", f.data[i]);
        out += buf;
    }
    return out;
}

namespace {

// The identifier of a candump text: 3 digits standard, 8 digits extended (or
// an error frame when the error flag is set).
bool parseFrameId(const std::string &idText, struct canfd_frame &f) {
    std::uint32_t id;
    if (!parseHex(idText, id)) return false;
    if (idText.size() == 3) {
        // Three hex digits can exceed 11 bits: "7FF" is accepted, "800" is not.
        if (id > CAN_SFF_MASK) return false;
        f.can_id = id;
        return true;
    }
    if (idText.size() != 8) return false;
    // Eight digits mean extended, so "00000123" becomes 0x80000123. If the error bit is set the
    // value is kept whole, as in "20000004".
    f.can_id = ((id & CAN_ERR_FLAG) == 0) ? ((id & CAN_EFF_MASK) | CAN_EFF_FLAG) : id;
    return true;
}

// Data bytes as hex pairs, optionally separated by dots, at most maxLen.
bool parseFrameData(const std::string &rest, std::size_t maxLen, struct canfd_frame &f) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < rest.size();) {
        if (rest[i] == '.') {
            i++;
            continue;
        }
        // Rejects a lone last digit and any pair beyond maxLen, which also keeps the write to
        // f.data in bounds. Dots may stand between pairs but not inside one: "11.22" parses, "1.1"
        // fails.
        if (i + 1 >= rest.size() || n >= maxLen) return false;
        const int hi = hexDigit(rest[i]);
        const int lo = hexDigit(rest[i + 1]);
        if (hi < 0 || lo < 0) return false;
        f.data[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    // A remote request arrives with no data text, so storing n would overwrite the length
    // parseRemoteRequest has set.
    if ((f.can_id & CAN_RTR_FLAG) == 0) f.len = static_cast<std::uint8_t>(n);
    return true;
}

// A remote request "R" or "R<len>" after the '#'.
bool parseRemoteRequest(const std::string &rest, struct canfd_frame &f) {
    f.can_id |= CAN_RTR_FLAG;
    // "R8" sets the length to 8. "R" alone leaves it at 0, while "R9" or longer text fails.
    if (rest.size() == 2 && hexDigit(rest[1]) >= 0 && hexDigit(rest[1]) <= CAN_MAX_DLEN) {
        f.len = static_cast<std::uint8_t>(hexDigit(rest[1]));
        return true;
    }
    return rest.size() == 1;
}

}  // namespace

// The ID is parsed first because the later steps set or test flags in f.can_id. For "123##1AABB",
// rest is "#1AABB": the second '#' selects FD, 1 becomes the flags, and "AABB" gives two data
// bytes in a record of kFdMtu bytes.
std::optional<std::vector<std::uint8_t>> parseFrame(const std::string &text) {
    const std::size_t hash = text.find('#');
    if (hash == std::string::npos) return std::nullopt;
    std::string rest = text.substr(hash + 1);
    struct canfd_frame f {};
    if (!parseFrameId(text.substr(0, hash), f)) return std::nullopt;
    bool fd = false;
    std::size_t maxLen = CAN_MAX_DLEN;
    if (!rest.empty() && rest[0] == '#') {
        if (rest.size() < 2 || hexDigit(rest[1]) < 0) return std::nullopt;
        fd = true;
        f.flags = static_cast<std::uint8_t>(hexDigit(rest[1]));
        rest = rest.substr(2);
        maxLen = CANFD_MAX_DLEN;
    } else if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
        if (!parseRemoteRequest(rest, f)) return std::nullopt;
        rest.clear();
    }
    if (!parseFrameData(rest, maxLen, f)) return std::nullopt;
    const std::size_t size = fd ? kFdMtu : kClassicMtu;
    std::vector<std::uint8_t> out(size);
    // For a classic frame this copies only the front of the larger struct. That works because ID,
    // length and data start at the same offsets in both layouts and maxLen held the data to 8
    // bytes.
    std::memcpy(out.data(), &f, size);
    return out;
}

// Admits a peer running as this process's effective user or as root; others need VCAN_OTHER_USERS
// to be exactly "1" in this process's environment. peerUid stays -1 if the credentials cannot be
// read, and otherwise holds the peer's uid even when the answer is false.
bool peerAllowed(int fd, long &peerUid) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    peerUid = -1;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    peerUid = static_cast<long>(cred.uid);
    if (cred.uid == ::geteuid() || cred.uid == 0) return true;
    const char *other = std::getenv("VCAN_OTHER_USERS");
    return other != nullptr && std::strcmp(other, "1") == 0;
}

// Opens a connection for one request and one reply, then closes it. Invalid names, a failed
// connect or send, a timeout and an empty reply all yield nullopt, so the caller cannot tell them
// apart.
std::optional<std::string> hubRequest(const std::string &ns, const std::string &ifname, CtlType type, int timeoutMs) {
    if (!validName(ns) || !validName(ifname)) return std::nullopt;
    // SOCK_SEQPACKET preserves record boundaries, so one send is one control record and a single
    // recv fetches one reply.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const HubAddress a = hubAddress(ns, ifname);
    std::optional<std::string> reply;
    const auto req = encodeRequest(type);
    if (::connect(fd, reinterpret_cast<const struct sockaddr *>(&a.addr), a.len) == 0 &&
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        // timeoutMs bounds only the wait for the reply; a negative value waits without limit. An
        // interrupted poll returns -1 and counts as no reply.
        if (::poll(&p, 1, timeoutMs) == 1) {
            // Holds 65536 bytes; the rest of a longer reply record would be dropped by recv.
            std::vector<char> buf(1 << 16);
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n > 0) reply = std::string(buf.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace vcan
