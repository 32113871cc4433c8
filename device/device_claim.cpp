// SPDX-License-Identifier: Apache-2.0
#include "device_claim.h"

#include <cstdio>

#include "codrv_nodelock.h"
#include "codrv_socketcan.h"
#include "device_options.h"

bool device_claim_node_id(void) {
    const RET_T ret = codrvNodeLock(codrvCanInterfaceIndex(), can_interface_name, can_node_id);
    if (ret == RET_DRV_BUSY) {
        printf("node-ID %u is already in use on %s by another process of this host\n",
               static_cast<unsigned>(can_node_id), can_interface_name);
    } else if (ret != RET_OK) {
        printf("node-ID %u on %s could not be claimed\n", static_cast<unsigned>(can_node_id), can_interface_name);
    }
    return ret == RET_OK;
}
