// SPDX-License-Identifier: Apache-2.0
#include "device_claim.h"

#include <cstdio>

#include "codrv_nodelock.h"
#include "codrv_socketcan.h"
#include "device_options.h"

/* The second line of a refused start: who holds the claim, as far as the
 * kernel says. */
static void printHolder(const CODRV_NODE_LOCK_HOLDER_T &holder, int ifIndex) {
    char name[CODRV_NODE_LOCK_NAME_MAX + 1u];
    // A result of 0 leaves no usable name, so the buffer becomes an empty string: the lines below
    // that print it then show "(@)" instead of reading unset bytes.
    if (codrvNodeLockName(ifIndex, can_node_id, name, sizeof(name)) == 0u) {
        name[0] = '\0';
    }
    switch (holder.kind) {
    case CODRV_NODE_LOCK_HOLDER_NAMED:
        // Three parts make one line, and only the last ends it. With pid 412, no user name, uid
        // 1000 and no command it reads "held by pid 412, uid 1000, command unknown".
        if (holder.pid > 0) {
            printf("held by pid %d, ", holder.pid);
        } else {
            printf("held by a process of another PID namespace, ");
        }
        if (holder.user[0] != '\0') {
            printf("user %s (uid %u), ", holder.user, holder.uid);
        } else {
            printf("uid %u, ", holder.uid);
        }
        printf("command %s\n", (holder.command[0] != '\0') ? holder.command : "unknown");
        break;
    case CODRV_NODE_LOCK_HOLDER_SILENT:
        printf("held by a socket that takes no connections (@%s), so the kernel names no process\n", name);
        break;
    case CODRV_NODE_LOCK_HOLDER_QUEUE_FULL:
        printf("held by a socket whose queue of connections is full (@%s), so the kernel names no process\n", name);
        break;
    case CODRV_NODE_LOCK_HOLDER_UNKNOWN:
    // A kind added later still gets a complete second line here.
    default:
        printf("held by a socket that could not be asked (@%s)\n", name);
        break;
    }
}

bool device_claim_node_id(void) {
    const int ifIndex = codrvCanInterfaceIndex();
    // Left without a value: it may be read only after RET_DRV_BUSY, the one result that relies on
    // codrvNodeLock having filled it in.
    CODRV_NODE_LOCK_HOLDER_T holder;
    const RET_T ret = codrvNodeLock(ifIndex, can_node_id, &holder);
    if (ret == RET_DRV_BUSY) {
        printf("node-ID %u is already in use on %s by another process of this host\n",
               static_cast<unsigned>(can_node_id), can_interface_name);
        printHolder(holder, ifIndex);
    } else if (ret != RET_OK) {
        // No holder line follows, since this failure need not involve another process.
        printf("node-ID %u on %s could not be claimed\n", static_cast<unsigned>(can_node_id), can_interface_name);
    } else {
        /* refused starts ask who holds the claim: the loop answers them */
        codrvCanWakeFor(codrvNodeLockSocket(), codrvNodeLockServe);
    }
    return ret == RET_OK;
}
