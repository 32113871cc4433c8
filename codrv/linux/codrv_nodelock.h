// SPDX-License-Identifier: Apache-2.0
/* One node-ID per interface and host: a device claims its node-ID on its CAN
 * interface at start, and a second process that claims the same one on the
 * same interface is refused. The claim is a name in the kernel's abstract
 * Unix socket namespace, held by an open socket: the kernel drops it when the
 * process ends, however it ends, so no stale lock is ever left behind.
 * Abstract names belong to a network namespace, as interface indexes do, so
 * the claim covers exactly the interfaces this process can see. */
#ifndef CODRV_NODELOCK_H
#define CODRV_NODELOCK_H

#include "co_datatype.h"

/* Longest claim name: "canopen-node/" index "/" interface "/" node-ID. */
#define CODRV_NODE_LOCK_NAME_MAX 64u

/* Writes the claim's name for (ifIndex, ifName, nodeId) into buf (without
 * the abstract namespace's leading zero byte); the length, or 0 when the
 * arguments are out of range (ifIndex <= 0, ifName null, empty or longer
 * than 15 characters, nodeId 0 or over 127) or buf is too small. */
unsigned codrvNodeLockName(int ifIndex, const char *ifName, UNSIGNED8 nodeId, char *buf, unsigned size);

/* Claims node-ID nodeId on the interface with index ifIndex and name ifName
 * for the life of the process. RET_OK when claimed (again: a second call of
 * the same process for the same claim is RET_OK); RET_DRV_BUSY when another
 * process holds it; RET_INVALID_PARAMETER for arguments out of range;
 * RET_DRV_ERROR when no Unix socket can be had (perror has said why). The
 * socket is closed on exec, so programs the device starts do not keep it. */
RET_T codrvNodeLock(int ifIndex, const char *ifName, UNSIGNED8 nodeId);

#endif
