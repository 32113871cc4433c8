// SPDX-License-Identifier: Apache-2.0
// Wire protocol between libvcan (the SocketCAN stand-in preloaded into programs),
// the hub process vcan-hub, and direct bus clients such as the end-to-end test peer.
//
// Every bus is an abstract-namespace AF_UNIX SOCK_SEQPACKET listener named
// "@vcan/<ns>/<ifname>" (<ns> from VCAN_NS, default "default"). Records on a
// connection:
//   client -> hub: 16-byte can_frame or 72-byte canfd_frame records are frames for
//                  the bus; every other length is a control record (CtlHeader +
//                  payload), so a control record is never 16 or 72 bytes long.
//                  The hub checks every record: a frame no controller could
//                  send (see acceptWireFrame) or an unknown record is dropped
//                  and counted; an empty record is no end-of-file.
//   hub -> client: frames of 16 or 72 bytes; a frame the client sent itself comes
//                  back (only with CAN_RAW_RECV_OWN_MSGS) with one extra byte
//                  kOwnEchoMark appended, so 17 or 73 bytes.
// A connection of a user the hub does not admit gets one record, the byte
// kRefusedMark, and is closed.
// The first record of a bus client is its Settings; a connection whose first
// record is a Status or Stop request is a control connection and gets one text
// reply. Control requests on a bus connection and settings on a control
// connection are refused (dropped and counted).
//
// The preload library attaches its sockets differently: its Settings record
// carries one descriptor (SCM_RIGHTS), its end of a SOCK_SEQPACKET pair whose
// other end is the program's socket. Frames then flow on that descriptor, and
// every frame the hub sends there has a trailer of kTrailer bytes: a flags byte
// (kOwnFlag: the socket's own frame) and the socket's drop count so far as a
// native uint32 (what SO_RXQ_OVFL reports). The connection itself carries only
// settings updates; its hang-up tells either side that the other has gone.
#ifndef VCAN_PROTO_H
#define VCAN_PROTO_H

#include <linux/can.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcan {

constexpr std::size_t kClassicMtu = sizeof(struct can_frame);  // 16
constexpr std::size_t kFdMtu = sizeof(struct canfd_frame);     // 72
constexpr std::uint8_t kOwnEchoMark = 0x01;
constexpr std::size_t kTrailer = 5;               // flags byte + uint32 drop count
constexpr std::uint8_t kOwnFlag = 0x01;           // trailer flag: the receiver sent this frame
constexpr std::uint8_t kDownMark = 0xDD;          // one-byte record the library queues when the hub is gone
constexpr std::uint8_t kRefusedMark = 0xAC;       // one-byte record the hub sends a client it does not admit
constexpr std::uint32_t kCtlMagic = 0x4e414356u;  // "VCAN" in memory order
constexpr std::uint16_t kCtlVersion = 1;
constexpr std::size_t kMaxFilters = 512;  // CAN_RAW_FILTER_MAX of the kernel
// Largest record the hub takes whole: a control record, or a request to the
// broadcast manager of a CAN_BCM socket (its head and up to 257 CAN FD frames).
constexpr std::size_t kMaxRecord = 20480;
// A message of the broadcast manager names the interface it comes from as
// recvfrom's address: a filter's the socket's interface until it heard a
// frame (none for a socket on every interface), then the frame's; a
// transmission task's none. The hub marks it in the message's head, in the
// padding of struct bcm_msg_head after count (kBcmFromBus: the bus, else
// none); the library reads the mark and clears it, as the kernel leaves that
// padding zero.
constexpr std::size_t kBcmOriginAt = 12;
constexpr std::uint8_t kBcmFromBus = 0x01;

enum class CtlType : std::uint16_t { Settings = 1, Status = 2, Stop = 3 };

struct CtlHeader {
    std::uint32_t magic;
    std::uint16_t type;
    std::uint16_t version;
    std::uint32_t length;  // payload bytes after the header
};

// The per-socket CAN_RAW options the hub needs for delivery, plus the receive
// buffer size the hub applies as send buffer of the connection to this client.
struct Settings {
    bool loopback = true;
    bool recvOwnMsgs = false;
    bool fdFrames = false;
    bool joinFilters = false;
    std::uint32_t errMask = 0;  // already reduced to CAN_ERR_MASK
    std::int32_t rcvbuf = 0;    // SO_RCVBUF as getsockopt reports it; the hub holds up to rcvbuf / 8
                                // frames for a reader that falls behind (0: the hub's default)
    std::vector<struct can_filter> filters{{0u, 0u}};
    // A CAN_BCM socket (only in the first settings of a library client): its
    // records are requests to the broadcast manager the hub keeps for it, and
    // it gets the manager's messages instead of frames (see kBcmOriginAt). `bcmAnyDevice`: it was
    // connected to interface 0 (it may filter, not send).
    bool bcm = false;
    bool bcmAnyDevice = false;
};

std::vector<std::uint8_t> encodeSettings(const Settings &s);
std::vector<std::uint8_t> encodeRequest(CtlType type);
// Parses a control record; returns its type and (for Settings) fills `out`.
std::optional<CtlType> decodeControl(const std::uint8_t *data, std::size_t len, Settings &out);

inline bool isFrameRecord(std::size_t len) { return len == kClassicMtu || len == kFdMtu; }

// The kernel's checks of a frame written to a raw socket: 16 bytes with len <= 8,
// or (FD frames enabled) 72 bytes with len <= 64.
bool validTxFrame(const void *data, std::size_t len, bool fdEnabled);

// A frame from a direct client stands for what a controller puts on the wire
// and passes the kernel's checks of a write: a classic frame with len <= 8
// (a data length code of 9..15 goes as a kernel takes it with CC_LEN8_DLC:
// len 8, len8_dlc = the code), an FD frame with len <= 64 when FD is enabled.
// Error frames are refused: no wire carries one to other nodes (each
// controller makes its own). Returns false for every other record; otherwise
// clears what a kernel would not pass on (padding, a len8_dlc that does not
// apply).
bool acceptWireFrame(std::uint8_t *data, std::size_t len, bool fdEnabled);

// Raw-socket delivery rules of the kernel (filters, inverted filters, join,
// error mask, FD, own messages).
bool accepts(const Settings &s, const std::uint8_t *rec, std::size_t len, bool own);

// CAN arbitration order: a smaller key wins the bus.
std::uint32_t arbitrationKey(canid_t id);

// Bits one frame occupies on the bus for pacing: 47 + 8 x data length.
std::uint32_t frameBits(const std::uint8_t *rec, std::size_t len);

// Namespace from VCAN_NS, "default" when unset or empty.
std::string currentNamespace();
bool validName(const std::string &s);  // ns or interface: 1..64 chars, no '/', no NUL, no space

// Abstract address "@vcan/<ns>/<ifname>".
struct HubAddress {
    struct sockaddr_un addr;
    socklen_t len;
};
HubAddress hubAddress(const std::string &ns, const std::string &ifname);

// Stable interface index of a bus (never 0, far from real interface indices),
// derived from namespace and name: buses of different namespaces have
// different indexes, as the interfaces of separate network namespaces would,
// so (index, name) tells buses apart host-wide. The one-argument form is for
// the current namespace (VCAN_NS).
int ifIndexOf(const std::string &ns, const std::string &ifname);
int ifIndexOf(const std::string &ifname);
// Names that have a listening hub in namespace `ns` (from /proc/net/unix), sorted.
std::vector<std::string> listBuses(const std::string &ns);
bool busExists(const std::string &ns, const std::string &ifname);

// Whether the process at the other end of a connected AF_UNIX socket may share
// a bus with this one: it runs as the same user (effective uid), or as root,
// or VCAN_OTHER_USERS is set to 1 here. A name in the abstract namespace is
// open to every local user; this keeps another user's hub from serving this
// process, and another user's client from joining this hub. `peerUid` gets
// the peer's uid (-1 when it cannot be had).
bool peerAllowed(int fd, long &peerUid);
std::optional<std::string> busNameOfIndex(const std::string &ns, int ifindex);

// Candump compact form: "123#1122", "12345678#", "123#R", "20000040#" (error),
// "123##1AABB" (FD with flags nibble). Records are 16 or 72 bytes.
std::string formatFrame(const std::uint8_t *rec, std::size_t len);
std::optional<std::vector<std::uint8_t>> parseFrame(const std::string &text);

// Connects a control connection to a hub, sends `type`, returns the text reply.
std::optional<std::string> hubRequest(const std::string &ns, const std::string &ifname, CtlType type, int timeoutMs);

}  // namespace vcan

#endif
