// SPDX-License-Identifier: Apache-2.0
// The names of the broadcast manager's messages, for what the BCM tests and
// the probe print.
#ifndef BCM_NAMES_H
#define BCM_NAMES_H

#include <linux/can/bcm.h>

#include <cstdint>
#include <string>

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
