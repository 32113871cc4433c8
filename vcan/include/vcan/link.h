// SPDX-License-Identifier: Apache-2.0
// The bus's interfaces as rtnetlink describes them: the answers the preload
// library gives to a program's link requests (RTM_GETLINK by index, by name or
// as a dump; RTM_NEWLINK, RTM_SETLINK and RTM_DELLINK) about the interfaces the
// bus serves, in the kernel's format for a CAN device.
//
// A bus interface is a name with a listening hub (up) or a name listed in
// VCAN_IFACES without one (down). It reads as a kernel CAN device would:
// type ARPHRD_CAN, the index SIOCGIFINDEX gives, flags UP|RUNNING|NOARP|
// LOWER_UP while served, MTU 72 (the bus carries FD frames), link kind "can"
// with its state (ERROR-ACTIVE, STOPPED when down), bit timing from
// VCAN_BITRATE (default 250000) and VCAN_DBITRATE (default 2000000) on a
// 40 MHz clock, and zero error counters. The interfaces are read-only: a
// request that would change one is answered EPERM, the kernel's answer to an
// unprivileged caller.
#ifndef VCAN_LINK_H
#define VCAN_LINK_H

#include <linux/can/netlink.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcan {

struct BusLink {
    std::string name;
    int index = 0;
    bool up = false;
};

// The interfaces of namespace `ns`: names with a hub, then VCAN_IFACES names without one.
std::vector<BusLink> busLinks(const std::string &ns);

constexpr std::uint32_t kCanClock = 40000000;  // Hz

struct LinkTiming {
    struct can_bittiming nominal {};
    struct can_bittiming data {};
};

// Bit timing for a bit rate on kCanClock, sample point near `samplePoint`
// (tenths of a percent), within the limits `c`; the rate it gives may differ
// from the one asked for where the clock does not divide (as the kernel's
// calculation does).
struct can_bittiming bitTiming(std::uint32_t bitrate, std::uint32_t samplePoint, const struct can_bittiming_const &c);
const struct can_bittiming_const &nominalLimits();
const struct can_bittiming_const &dataLimits();
// From VCAN_BITRATE and VCAN_DBITRATE (defaults where unset or out of range).
LinkTiming linkTiming();

// What the library knows about the netlink socket a request came on.
struct LinkSocket {
    std::uint32_t portid = 0;  // the socket's port id: nlmsg_pid of every answer
    bool strict = false;       // NETLINK_GET_STRICT_CHK
    bool capAck = false;       // NETLINK_CAP_ACK
};

// The library's answer to one request message.
struct LinkAnswer {
    bool ours = false;  // about a bus interface: answered by `parts`
    bool dump = false;  // a dump: `parts` come first, then the kernel's links and its end of the dump
    std::vector<std::vector<std::uint8_t>> parts;  // datagrams, in order
};

// `msg` holds one netlink message of `len` bytes (its nlmsg_len, checked by
// the caller). Requests about other interfaces, other requests and anything
// malformed are not ours: the kernel answers them. `maxPart` bounds each
// part (a dump holds as many links as fit).
LinkAnswer answerLinkRequest(const std::uint8_t *msg, std::size_t len, const LinkSocket &sock,
                             const std::vector<BusLink> &links, const LinkTiming &timing, std::size_t maxPart);

// One RTM_NEWLINK message describing `link`.
std::vector<std::uint8_t> linkMessage(const BusLink &link, const LinkTiming &timing, std::uint32_t seq,
                                      std::uint32_t portid, std::uint16_t flags);

}  // namespace vcan

#endif
