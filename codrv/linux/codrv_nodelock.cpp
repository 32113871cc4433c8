// SPDX-License-Identifier: Apache-2.0
/* The node-ID claim: a listening Unix stream socket whose abstract name says
 * interface index and node-ID. A refused start connects to it and reads the
 * holder's credentials; the holder closes such connections unread. */
#include "codrv_nodelock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

/* Connections of refused starts that may wait before the holder takes them. */
static constexpr int LOCK_BACKLOG = 16;
/* At most this many waiting connections are taken per call. */
static constexpr unsigned SERVE_MAX = 32u;
/* Room for the user database's record of one uid (name, home, shell...). */
static constexpr size_t PASSWD_BUFFER_SIZE = 1024u;

/* The socket that holds this process's claim; -1 while there is none. */
static int lockSocket = -1;
static char lockName[CODRV_NODE_LOCK_NAME_MAX + 1u];

unsigned codrvNodeLockName(int ifIndex, UNSIGNED8 nodeId, char *buf, unsigned size) {
    if ((ifIndex <= 0) || (nodeId < 1u) || (nodeId > 127u) || (buf == nullptr)) {
        return 0u;
    }
    const int n = snprintf(buf, size, "canopen-node/%d/%u", ifIndex, static_cast<unsigned>(nodeId));
    if ((n <= 0) || (static_cast<unsigned>(n) >= size)) {
        return 0u;
    }
    return static_cast<unsigned>(n);
}

void codrvNodeLockEscape(const char *src, unsigned srcLen, char *dst, unsigned size) {
    static const char hexDigits[] = "0123456789abcdef";
    if ((dst == nullptr) || (size == 0u)) {
        return;
    }
    unsigned out = 0u;
    for (unsigned i = 0u; (src != nullptr) && (i < srcLen) && (src[i] != '\0'); i++) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        const bool plain = (c >= 0x20u) && (c <= 0x7Eu) && (c != static_cast<unsigned char>('\\'));
        const unsigned need = plain ? 1u : 4u;
        if ((out + need) >= size) {
            break;
        }
        if (plain) {
            dst[out] = static_cast<char>(c);
        } else {
            dst[out] = '\\';
            dst[out + 1u] = 'x';
            dst[out + 2u] = hexDigits[c >> 4u];
            dst[out + 3u] = hexDigits[c & 0x0Fu];
        }
        out += need;
    }
    dst[out] = '\0';
}

/* The user database's name of uid, escaped; "" when it has none. */
static void userName(unsigned uid, CODRV_NODE_LOCK_HOLDER_T *pHolder) {
    struct passwd pw;
    struct passwd *pFound = nullptr;
    char buf[PASSWD_BUFFER_SIZE];
    pHolder->user[0] = '\0';
    if ((getpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof(buf), &pFound) == 0) && (pFound != nullptr) &&
        (pFound->pw_name != nullptr)) {
        codrvNodeLockEscape(pFound->pw_name, CODRV_NODE_LOCK_USER_MAX, pHolder->user, sizeof(pHolder->user));
    }
}

/* The command of process pid as the kernel keeps it (/proc/<pid>/comm),
 * escaped; "" when it cannot be read (the process has ended, or /proc does
 * not show it). */
static void commandOf(int pid, CODRV_NODE_LOCK_HOLDER_T *pHolder) {
    pHolder->command[0] = '\0';
    if (pid <= 0) {
        return;
    }
    char path[32];
    (void)snprintf(path, sizeof(path), "/proc/%d/comm", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char comm[CODRV_NODE_LOCK_COMMAND_MAX + 2u];
    const ssize_t n = read(fd, comm, sizeof(comm));
    (void)close(fd);
    if (n <= 0) {
        return;
    }
    size_t len = static_cast<size_t>(n);
    if (comm[len - 1u] == '\n') {
        len--; /* the kernel ends the line */
    }
    if (len > CODRV_NODE_LOCK_COMMAND_MAX) {
        len = CODRV_NODE_LOCK_COMMAND_MAX;
    }
    codrvNodeLockEscape(comm, static_cast<unsigned>(len), pHolder->command, sizeof(pHolder->command));
}

typedef enum { ASK_NAMED, ASK_REFUSED, ASK_QUEUE_FULL, ASK_FAILED } ASK_RESULT_T;

/* Connects to the claim's holder and reads its credentials. ASK_REFUSED:
 * nothing listens at the name (a socket that is bound only, or none any
 * more). */
static ASK_RESULT_T askHolder(const struct sockaddr_un *pAddr, socklen_t addrLen, CODRV_NODE_LOCK_HOLDER_T *pHolder) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return ASK_FAILED;
    }
    ASK_RESULT_T result = ASK_FAILED;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(pAddr), addrLen) == 0) {
        struct ucred cred;
        socklen_t credLen = sizeof(cred);
        if ((getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0) && (credLen == sizeof(cred))) {
            pHolder->pid = static_cast<int>(cred.pid);
            pHolder->uid = static_cast<unsigned>(cred.uid);
            result = ASK_NAMED;
        }
    } else if (errno == ECONNREFUSED) {
        result = ASK_REFUSED;
    } else if (errno == EAGAIN) {
        result = ASK_QUEUE_FULL;
    } else {
        /* any other refusal (a sandbox's, say) tells nothing of the holder */
    }
    (void)close(fd);
    return result;
}

/* Binds and listens at the claim's address; the socket, -1 with errno set
 * when that fails. */
static int takeName(const struct sockaddr_un *pAddr, socklen_t addrLen) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        perror("node-ID lock: socket");
        errno = 0;
        return -1;
    }
    if ((bind(fd, reinterpret_cast<const struct sockaddr *>(pAddr), addrLen) != 0) || (listen(fd, LOCK_BACKLOG) != 0)) {
        const int err = errno;
        (void)close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

RET_T codrvNodeLock(int ifIndex, UNSIGNED8 nodeId, CODRV_NODE_LOCK_HOLDER_T *pHolder) {
    char name[CODRV_NODE_LOCK_NAME_MAX + 1u];
    const unsigned len = codrvNodeLockName(ifIndex, nodeId, name, sizeof(name));
    if (len == 0u) {
        return RET_INVALID_PARAMETER;
    }
    if ((lockSocket >= 0) && (strcmp(name, lockName) == 0)) {
        return RET_OK;
    }

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    /* sun_path[0] stays 0: a name in the abstract namespace */
    memcpy(&addr.sun_path[1], name, len);
    const socklen_t addrLen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1u + len);

    CODRV_NODE_LOCK_HOLDER_T holder;
    memset(&holder, 0, sizeof(holder));
    holder.kind = CODRV_NODE_LOCK_HOLDER_SILENT;
    /* A holder that ends between the refused bind and the question is
     * gone: the second round claims the name. */
    for (unsigned round = 0u; round < 2u; round++) {
        const int fd = takeName(&addr, addrLen);
        if (fd >= 0) {
            /* A claim of another node-ID or interface replaces the former one. */
            if (lockSocket >= 0) {
                (void)close(lockSocket);
            }
            lockSocket = fd;
            memcpy(lockName, name, len + 1u);
            return RET_OK;
        }
        if (errno != EADDRINUSE) {
            if (errno != 0) {
                perror("node-ID lock: bind");
            }
            return RET_DRV_ERROR;
        }
        const ASK_RESULT_T asked = askHolder(&addr, addrLen, &holder);
        if (asked == ASK_NAMED) {
            holder.kind = CODRV_NODE_LOCK_HOLDER_NAMED;
            userName(holder.uid, &holder);
            commandOf(holder.pid, &holder);
            break;
        }
        if (asked == ASK_QUEUE_FULL) {
            holder.kind = CODRV_NODE_LOCK_HOLDER_QUEUE_FULL;
            break;
        }
        if (asked == ASK_FAILED) {
            holder.kind = CODRV_NODE_LOCK_HOLDER_UNKNOWN;
            break;
        }
        holder.kind = CODRV_NODE_LOCK_HOLDER_SILENT;
    }
    if (pHolder != nullptr) {
        *pHolder = holder;
    }
    return RET_DRV_BUSY;
}

int codrvNodeLockSocket(void) { return lockSocket; }

void codrvNodeLockServe(void) {
    for (unsigned i = 0u; (lockSocket >= 0) && (i < SERVE_MAX); i++) {
        const int fd = accept4(lockSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            break;
        }
        (void)close(fd);
    }
}
