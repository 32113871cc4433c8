// SPDX-License-Identifier: Apache-2.0
/* The node-ID claim: a bound, never listening Unix stream socket whose
 * abstract name says interface index, interface name and node-ID. */
#include "codrv_nodelock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

/* The socket that holds this process's claim; -1 while there is none. */
static int lockSocket = -1;
static char lockName[CODRV_NODE_LOCK_NAME_MAX + 1u];

unsigned codrvNodeLockName(int ifIndex, const char *ifName, UNSIGNED8 nodeId, char *buf, unsigned size) {
    if ((ifIndex <= 0) || (ifName == nullptr) || (nodeId < 1u) || (nodeId > 127u) || (buf == nullptr)) {
        return 0u;
    }
    const size_t nameLen = strnlen(ifName, 16u);
    if ((nameLen == 0u) || (nameLen > 15u)) {
        return 0u;
    }
    const int n = snprintf(buf, size, "canopen-node/%d/%s/%u", ifIndex, ifName, static_cast<unsigned>(nodeId));
    if ((n <= 0) || (static_cast<unsigned>(n) >= size)) {
        return 0u;
    }
    return static_cast<unsigned>(n);
}

RET_T codrvNodeLock(int ifIndex, const char *ifName, UNSIGNED8 nodeId) {
    char name[CODRV_NODE_LOCK_NAME_MAX + 1u];
    const unsigned len = codrvNodeLockName(ifIndex, ifName, nodeId, name, sizeof(name));
    if (len == 0u) {
        return RET_INVALID_PARAMETER;
    }
    if ((lockSocket >= 0) && (strcmp(name, lockName) == 0)) {
        return RET_OK;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("node-ID lock: socket");
        return RET_DRV_ERROR;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    /* sun_path[0] stays 0: a name in the abstract namespace */
    memcpy(&addr.sun_path[1], name, len);
    const socklen_t addrLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1u + len);
    if (bind(fd, reinterpret_cast<const struct sockaddr *>(&addr), addrLen) != 0) {
        const int err = errno;
        (void)close(fd);
        if (err == EADDRINUSE) {
            return RET_DRV_BUSY;
        }
        errno = err;
        perror("node-ID lock: bind");
        return RET_DRV_ERROR;
    }
    /* A claim of another node-ID or interface replaces the former one. */
    if (lockSocket >= 0) {
        (void)close(lockSocket);
    }
    lockSocket = fd;
    memcpy(lockName, name, len + 1u);
    return RET_OK;
}
