// SPDX-License-Identifier: Apache-2.0
// What the BCM tests and the probe share: the head of the broadcast manager's
// messages and the names of its messages.
#ifndef BCM_COMMON_H
#define BCM_COMMON_H

#include <linux/can.h>
#include <linux/can/bcm.h>

#include <cstddef>
#include <cstdint>
#include <string>

// struct bcm_msg_head without its frames (a flexible array that cannot be a
// member).
struct Head {
    std::uint32_t opcode;
    std::uint32_t flags;
    std::uint32_t count;
    struct bcm_timeval ival1;
    struct bcm_timeval ival2;
    canid_t can_id;
    std::uint32_t nframes;
};
static_assert(sizeof(Head) == sizeof(struct bcm_msg_head) &&
                  offsetof(Head, nframes) == offsetof(struct bcm_msg_head, nframes),
              "Head is the head of bcm_msg_head");

inline std::string bcmOpName(std::uint32_t op) {
    switch (op) {
    case TX_STATUS:
        return "TX_STATUS";
    case TX_EXPIRED:
        return "TX_EXPIRED";
    case RX_STATUS:
        return "RX_STATUS";
    case RX_TIMEOUT:
        return "RX_TIMEOUT";
    case RX_CHANGED:
        return "RX_CHANGED";
    default:
        return "opcode " + std::to_string(op);
    }
}

#endif
