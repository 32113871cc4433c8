// SPDX-License-Identifier: Apache-2.0
/* One node-ID per interface and host: a device claims its node-ID on its CAN
 * interface at start, and a second process that claims the same one on the
 * same interface is refused. The claim is a name in the kernel's abstract
 * Unix socket namespace, held by a listening socket: the kernel drops it when
 * the process ends, however it ends, so no stale lock is ever left behind.
 *
 * The name says the interface by its index alone: every name of an interface
 * (its name, an alternative name, a name it had before a rename) leads to the
 * same index, so to the same claim. Abstract names belong to a network
 * namespace, as interface indexes do, so the claim covers exactly the
 * interfaces this process can see.
 *
 * Abstract names have no owner or permissions: any local process can take a
 * name first. A refused start therefore says who holds the claim, as the
 * kernel reports the credentials of a listening socket to a process that
 * connects to it (SO_PEERCRED); the holder takes those connections and closes
 * them (codrvNodeLockServe), so refused starts never fill its queue. */
#ifndef CODRV_NODELOCK_H
#define CODRV_NODELOCK_H

#include "co_datatype.h"

/* Longest claim name: "canopen-node/" index "/" node-ID. */
#define CODRV_NODE_LOCK_NAME_MAX 40u

/* Longest user name and command kept of a holder, before escaping. */
#define CODRV_NODE_LOCK_USER_MAX 32u
#define CODRV_NODE_LOCK_COMMAND_MAX 15u

/* Escaped texts: a byte outside printable ASCII (or a backslash) becomes
 * "\xNN", so a holder's name can never end or rewrite a console line. */
#define CODRV_NODE_LOCK_TEXT_SIZE(n) ((4u * (n)) + 1u)

/* What the kernel says about the holder of a claim. */
typedef enum {
    /* a listening socket: pid, uid and command below */
    CODRV_NODE_LOCK_HOLDER_NAMED,
    /* a socket that takes no connections (bound, not listening): the kernel
     * names no process for it */
    CODRV_NODE_LOCK_HOLDER_SILENT,
    /* a listening socket whose queue of connections is full */
    CODRV_NODE_LOCK_HOLDER_QUEUE_FULL,
    /* the holder could not be asked (no socket to ask with, or a sandbox
     * refused the connection) */
    CODRV_NODE_LOCK_HOLDER_UNKNOWN
} CODRV_NODE_LOCK_HOLDER_KIND_T;

/* The holder of a claim; pid, uid, user and command are those of a named
 * holder, 0 and "" otherwise. */
typedef struct {
    CODRV_NODE_LOCK_HOLDER_KIND_T kind;
    /* as seen from this process's PID namespace; 0 for a process of a
     * namespace it cannot see */
    int pid;
    /* as seen from this process's user namespace (a user it cannot map reads
     * as the overflow uid, 65534 as a rule) */
    unsigned uid;
    /* the uid's name in the user database, escaped; "" when it has none */
    char user[CODRV_NODE_LOCK_TEXT_SIZE(CODRV_NODE_LOCK_USER_MAX)];
    /* /proc/<pid>/comm, escaped; "" when it cannot be read */
    char command[CODRV_NODE_LOCK_TEXT_SIZE(CODRV_NODE_LOCK_COMMAND_MAX)];
} CODRV_NODE_LOCK_HOLDER_T;

/* Writes the claim's name for (ifIndex, nodeId) into buf (without the
 * abstract namespace's leading zero byte); the length, or 0 when the
 * arguments are out of range (ifIndex <= 0, nodeId 0 or over 127) or buf is
 * too small. */
unsigned codrvNodeLockName(int ifIndex, UNSIGNED8 nodeId, char *buf, unsigned size);

/* Claims node-ID nodeId on the interface with index ifIndex for the life of
 * the process. RET_OK when claimed (again: a second call of the same process
 * for the same claim is RET_OK); RET_DRV_BUSY when another socket holds it,
 * with the holder described in *pHolder (when not null);
 * RET_INVALID_PARAMETER for arguments out of range; RET_DRV_ERROR when no
 * Unix socket can be had (perror has said why). The socket is closed on
 * exec, so programs the device starts do not keep it. */
RET_T codrvNodeLock(int ifIndex, UNSIGNED8 nodeId, CODRV_NODE_LOCK_HOLDER_T *pHolder);

/* The listening socket of this process's claim, -1 while there is none: the
 * main loop wakes when it is readable and calls codrvNodeLockServe. */
int codrvNodeLockSocket(void);

/* Takes the connections waiting at the claim (those of refused starts asking
 * who holds it) and closes them; never blocks. */
void codrvNodeLockServe(void);

/* Escapes src (up to srcLen bytes, or to its terminator) into dst, cut at a
 * whole escape when dst is too small; always terminated when size > 0. */
void codrvNodeLockEscape(const char *src, unsigned srcLen, char *dst, unsigned size);

#endif
