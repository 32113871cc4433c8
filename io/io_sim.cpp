// SPDX-License-Identifier: Apache-2.0
/* Simulated lines: every bit of every group is a line, driven and read
 * through a Unix stream socket that takes text lines, one answer a line:
 *
 *   set in G.B 0|1     drives an input line's level          ok
 *   get in G.B         the input line's level as last set    0 or 1
 *   get out G.B        the output line's level               0 or 1
 *   watch              ok, then "out G.B L" on this connection for each
 *                      output line whose level changes
 *   anything else      error: ...  (the connection stays usable)
 *
 * Groups count from 1 on the socket, as in the configuration. Levels on the
 * socket are the lines' levels; active-low from the configuration lies
 * between them and the logical levels of the API. An input with pull-up
 * reads 1 until it is set otherwise.
 *
 * The socket is made with mode 0600 (the device user's only) and removed at
 * close; a socket file left by a device that died is replaced, anything else
 * at the path is refused. At most SIM_CONNECTIONS connections at a time; the
 * next one is told "error: too many connections" and closed. Each connection
 * has a fixed output buffer: a client that stops reading until it overflows
 * is disconnected, never waited for. Every descriptor is non-blocking.
 *
 * The software debounce: a debounced input's level passes to the logical
 * level once it has stayed unchanged for the configuration's period; a
 * pulse shorter than that never shows. */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io_lines.h"

/* Connections served at once. */
#define SIM_CONNECTIONS 8u
/* Longest command line, without its newline. */
#define SIM_LINE_MAX 255u
/* Bytes of answers and watch lines a connection may have waiting. */
#define SIM_OUT_MAX 4096u
/* Reads of one connection, and accepts, per service call: the rest waits for
 * the next wait of the loop, so that one busy client cannot hold the loop. */
static constexpr unsigned READS_PER_SERVICE = 4u;
static constexpr unsigned ACCEPTS_PER_SERVICE = 16u;
/* The pause of accepting after the process ran out of descriptors. */
static constexpr unsigned long long ACCEPT_RETRY_NS = 100000000ull;
/* Longest piece of a client's line quoted back in an error. */
static constexpr size_t QUOTE_MAX = 32u;

namespace {

struct Connection {
    int fd;          /* -1: the slot is free */
    bool watching;   /* streams the output lines' changes */
    bool readClosed; /* the client closed its side: answer, then close */
    bool skipping;   /* dropping the rest of an over-long line */
    size_t lineLen;
    char line[SIM_LINE_MAX];
    size_t outLen;
    char out[SIM_OUT_MAX];
};

struct SimState {
    bool open;
    int listenFd;
    char path[IO_SOCKET_PATH_MAX + 1u];
    dev_t dev;
    ino_t ino;
    IO_INPUT_CHANGE_T onChange;
    unsigned long long debounceNs;
    bool acceptPaused;
    unsigned long long acceptRetryNs;
    uint8_t inActiveLow[IO_IN_GROUPS];
    uint8_t inLevel[IO_IN_GROUPS];   /* the lines' levels as last set */
    uint8_t inLogical[IO_IN_GROUPS]; /* the logical levels as reported */
    uint8_t debounced[IO_IN_GROUPS]; /* bits with the filter on */
    uint8_t pending[IO_IN_GROUPS];   /* debounced bits whose level has not passed yet */
    uint8_t notify[IO_IN_GROUPS];    /* groups with a change still to report */
    unsigned long long changedNs[IO_IN_GROUPS][IO_GROUP_BITS];
    uint8_t outActiveLow[IO_OUT_GROUPS];
    uint8_t outLevel[IO_OUT_GROUPS]; /* the output lines' levels */
    Connection conn[SIM_CONNECTIONS];
};

}  // namespace

static SimState sim;

static uint8_t bitMask(unsigned bit) { return static_cast<uint8_t>(1u << bit); }

/* "sim socket PATH: what" into err. */
static bool failOpen(char *err, size_t errSize, const char *path, const char *what) {
    if ((err != nullptr) && (errSize != 0u)) {
        (void)snprintf(err, errSize, "sim socket %s: %s", path, what);
    }
    return false;
}

/* ---- connections ---- */

static void closeConnection(Connection *c) {
    if (c->fd >= 0) {
        (void)close(c->fd);
    }
    c->fd = -1;
    c->watching = false;
    c->readClosed = false;
    c->skipping = false;
    c->lineLen = 0u;
    c->outLen = 0u;
    sim.acceptPaused = false;
}

/* Sends what the connection has waiting, as far as the socket takes it. */
static void flushConnection(Connection *c) {
    while ((c->fd >= 0) && (c->outLen != 0u)) {
        const ssize_t sent = send(c->fd, c->out, c->outLen, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            const size_t n = static_cast<size_t>(sent);
            memmove(c->out, c->out + n, c->outLen - n);
            c->outLen -= n;
        } else if ((sent < 0) && (errno == EINTR)) {
            continue;
        } else if ((sent < 0) && ((errno == EAGAIN) || (errno == EWOULDBLOCK))) {
            return;
        } else {
            closeConnection(c);
        }
    }
}

/* Queues text for the client; a client whose buffer would overflow has
 * stopped reading and is disconnected. */
static void queueText(Connection *c, const char *text) {
    if (c->fd < 0) {
        return;
    }
    const size_t len = strlen(text);
    if (len > (SIM_OUT_MAX - c->outLen)) {
        closeConnection(c);
        return;
    }
    memcpy(c->out + c->outLen, text, len);
    c->outLen += len;
}

/* An answer "error: what 'QUOTE'", the quote shown in printable ASCII. */
static void queueError(Connection *c, const char *what, const char *quote, size_t quoteLen) {
    char shown[QUOTE_MAX + 1u];
    size_t n = 0u;
    for (; (quote != nullptr) && (n < quoteLen) && (n < QUOTE_MAX); n++) {
        const char ch = quote[n];
        shown[n] = ((ch >= 0x20) && (ch < 0x7F)) ? ch : '?';
    }
    shown[n] = '\0';
    char text[96];
    if (quote != nullptr) {
        (void)snprintf(text, sizeof(text), "error: %s '%s'\n", what, shown);
    } else {
        (void)snprintf(text, sizeof(text), "error: %s\n", what);
    }
    queueText(c, text);
}

/* ---- inputs ---- */

/* The input line g.b takes level; called at nowNs. */
static void setInputLevel(unsigned g, unsigned b, unsigned level, unsigned long long nowNs) {
    const uint8_t m = bitMask(b);
    const uint8_t old = sim.inLevel[g];
    sim.inLevel[g] = static_cast<uint8_t>((level != 0u) ? (old | m) : (old & ~m));
    if (sim.inLevel[g] == old) {
        return;
    }
    const uint8_t logical = static_cast<uint8_t>((sim.inLevel[g] ^ sim.inActiveLow[g]) & m);
    if (((sim.debounced[g] & m) == 0u) || (sim.debounceNs == 0u)) {
        sim.pending[g] = static_cast<uint8_t>(sim.pending[g] & ~m);
        sim.inLogical[g] = static_cast<uint8_t>((sim.inLogical[g] & ~m) | logical);
        if (sim.onChange != nullptr) {
            sim.onChange(g, sim.inLogical[g]);
        }
        return;
    }
    /* Debounced: the level starts its period, or is back where it passed. */
    sim.changedNs[g][b] = nowNs;
    if ((sim.inLogical[g] & m) != logical) {
        sim.pending[g] = static_cast<uint8_t>(sim.pending[g] | m);
    } else {
        sim.pending[g] = static_cast<uint8_t>(sim.pending[g] & ~m);
    }
}

/* The earliest debounced level that has stayed for its period at nowNs;
 * false when there is none. */
static bool earliestMatured(unsigned long long nowNs, unsigned *pGroup, unsigned *pBit) {
    bool found = false;
    unsigned long long best = 0u;
    for (unsigned g = 0u; g < IO_IN_GROUPS; g++) {
        for (unsigned b = 0u; (sim.pending[g] != 0u) && (b < IO_GROUP_BITS); b++) {
            const unsigned long long t = sim.changedNs[g][b];
            const bool matured = (nowNs >= t) && ((nowNs - t) >= sim.debounceNs);
            if (((sim.pending[g] & bitMask(b)) != 0u) && matured && (!found || (t < best))) {
                found = true;
                best = t;
                *pGroup = g;
                *pBit = b;
            }
        }
    }
    return found;
}

/* Reports what setDebounce let through, then the debounced levels that have
 * matured, in the order they matured. */
static void passInputs(unsigned long long nowNs) {
    for (unsigned g = 0u; g < IO_IN_GROUPS; g++) {
        if (sim.notify[g] != 0u) {
            sim.notify[g] = 0u;
            if (sim.onChange != nullptr) {
                sim.onChange(g, sim.inLogical[g]);
            }
        }
    }
    unsigned g = 0u;
    unsigned b = 0u;
    while (earliestMatured(nowNs, &g, &b)) {
        const uint8_t m = bitMask(b);
        sim.pending[g] = static_cast<uint8_t>(sim.pending[g] & ~m);
        sim.inLogical[g] = static_cast<uint8_t>(sim.inLogical[g] ^ m);
        if (sim.onChange != nullptr) {
            sim.onChange(g, sim.inLogical[g]);
        }
    }
}

/* ---- commands ---- */

namespace {
struct Word {
    const char *p;
    size_t len;
};
}  // namespace

static bool wordIs(Word w, const char *text) { return (strlen(text) == w.len) && (memcmp(w.p, text, w.len) == 0); }

/* Splits the line at blanks into at most max words; max + 1 when more. */
static unsigned splitLine(const char *line, size_t len, Word *pWords, unsigned max) {
    unsigned count = 0u;
    size_t i = 0u;
    while (i < len) {
        if ((line[i] == ' ') || (line[i] == '\t')) {
            i++;
            continue;
        }
        const size_t start = i;
        while ((i < len) && (line[i] != ' ') && (line[i] != '\t')) {
            i++;
        }
        if (count == max) {
            return max + 1u;
        }
        pWords[count] = Word{line + start, i - start};
        count++;
    }
    return count;
}

/* A decimal number of 1 to 3 digits. */
static bool smallNumber(const char *p, size_t len, unsigned *pValue) {
    if ((len == 0u) || (len > 3u)) {
        return false;
    }
    unsigned v = 0u;
    for (size_t i = 0u; i < len; i++) {
        if ((p[i] < '0') || (p[i] > '9')) {
            return false;
        }
        v = (v * 10u) + static_cast<unsigned>(p[i] - '0');
    }
    *pValue = v;
    return true;
}

/* "G.B" with G 1..groups and B 0..7 into a group from 0 and a bit; answers
 * the error itself. */
static bool parseBit(Connection *c, Word w, unsigned groups, unsigned *pGroup, unsigned *pBit) {
    const char *dot = static_cast<const char *>(memchr(w.p, '.', w.len));
    unsigned g = 0u;
    unsigned b = 0u;
    if ((dot == nullptr) || !smallNumber(w.p, static_cast<size_t>(dot - w.p), &g) ||
        !smallNumber(dot + 1, w.len - static_cast<size_t>(dot - w.p) - 1u, &b)) {
        queueError(c, "not GROUP.BIT:", w.p, w.len);
        return false;
    }
    char what[48];
    if ((g < 1u) || (g > groups)) {
        (void)snprintf(what, sizeof(what), "group %u is outside 1..%u", g, groups);
        queueError(c, what, nullptr, 0u);
        return false;
    }
    if (b >= IO_GROUP_BITS) {
        (void)snprintf(what, sizeof(what), "bit %u is outside 0..%u", b, IO_GROUP_BITS - 1u);
        queueError(c, what, nullptr, 0u);
        return false;
    }
    *pGroup = g - 1u;
    *pBit = b;
    return true;
}

/* "set in G.B 0|1". */
static void commandSet(Connection *c, const Word *w, unsigned count, unsigned long long nowNs) {
    if ((count != 4u) || !(wordIs(w[1], "in") || wordIs(w[1], "out"))) {
        queueError(c, "usage: set in GROUP.BIT 0|1", nullptr, 0u);
        return;
    }
    if (wordIs(w[1], "out")) {
        queueError(c, "an output is driven by the device; only inputs can be set", nullptr, 0u);
        return;
    }
    unsigned g = 0u;
    unsigned b = 0u;
    if (!parseBit(c, w[2], IO_IN_GROUPS, &g, &b)) {
        return;
    }
    if (!wordIs(w[3], "0") && !wordIs(w[3], "1")) {
        queueError(c, "the level is 0 or 1, not", w[3].p, w[3].len);
        return;
    }
    setInputLevel(g, b, wordIs(w[3], "1") ? 1u : 0u, nowNs);
    queueText(c, "ok\n");
}

/* "get in G.B", "get out G.B". */
static void commandGet(Connection *c, const Word *w, unsigned count) {
    if ((count != 3u) || !(wordIs(w[1], "in") || wordIs(w[1], "out"))) {
        queueError(c, "usage: get in|out GROUP.BIT", nullptr, 0u);
        return;
    }
    const bool input = wordIs(w[1], "in");
    unsigned g = 0u;
    unsigned b = 0u;
    static const unsigned GROUPS_OF[2] = {IO_OUT_GROUPS, IO_IN_GROUPS};
    if (!parseBit(c, w[2], GROUPS_OF[input ? 1 : 0], &g, &b)) {
        return;
    }
    const uint8_t levels = input ? sim.inLevel[g] : sim.outLevel[g];
    queueText(c, ((levels & bitMask(b)) != 0u) ? "1\n" : "0\n");
}

/* One line from a client, without its newline. */
static void handleLine(Connection *c, const char *line, size_t len, unsigned long long nowNs) {
    if ((len != 0u) && (line[len - 1u] == '\r')) {
        len--;
    }
    Word w[4];
    const unsigned count = splitLine(line, len, w, 4u);
    if (count == 0u) {
        queueError(c, "empty line (set, get or watch)", nullptr, 0u);
    } else if (wordIs(w[0], "set")) {
        commandSet(c, w, count, nowNs);
    } else if (wordIs(w[0], "get")) {
        commandGet(c, w, count);
    } else if (wordIs(w[0], "watch") && (count == 1u)) {
        c->watching = true;
        queueText(c, "ok\n");
    } else if (wordIs(w[0], "watch")) {
        queueError(c, "usage: watch", nullptr, 0u);
    } else {
        queueError(c, "unknown command (set, get or watch):", w[0].p, w[0].len);
    }
}

/* Bytes from a client: complete lines are answered, an over-long line is
 * answered once and dropped up to its newline. */
static void takeBytes(Connection *c, const char *data, size_t len, unsigned long long nowNs) {
    for (size_t i = 0u; (i < len) && (c->fd >= 0); i++) {
        const char ch = data[i];
        if (c->skipping) {
            c->skipping = (ch != '\n');
        } else if (ch == '\n') {
            handleLine(c, c->line, c->lineLen, nowNs);
            c->lineLen = 0u;
        } else if (c->lineLen == SIM_LINE_MAX) {
            queueError(c, "line longer than 255 bytes", nullptr, 0u);
            c->lineLen = 0u;
            c->skipping = true;
        } else {
            c->line[c->lineLen] = ch;
            c->lineLen++;
        }
    }
}

static void readConnection(Connection *c, unsigned long long nowNs) {
    char data[512];
    for (unsigned n = 0u; (n < READS_PER_SERVICE) && (c->fd >= 0) && !c->readClosed; n++) {
        const ssize_t got = recv(c->fd, data, sizeof(data), MSG_DONTWAIT);
        if (got > 0) {
            takeBytes(c, data, static_cast<size_t>(got), nowNs);
        } else if (got == 0) {
            /* The last line may come without its newline. */
            c->readClosed = true;
            if ((c->lineLen != 0u) && !c->skipping) {
                handleLine(c, c->line, c->lineLen, nowNs);
            }
        } else if (errno == EINTR) {
            continue;
        } else if ((errno == EAGAIN) || (errno == EWOULDBLOCK)) {
            return;
        } else {
            closeConnection(c);
        }
    }
}

static void serviceConnection(Connection *c, short revents, unsigned long long nowNs) {
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        readConnection(c, nowNs);
    }
    flushConnection(c);
    if ((c->fd >= 0) && c->readClosed && (c->outLen == 0u)) {
        closeConnection(c);
    }
}

static void acceptConnections(unsigned long long nowNs) {
    for (unsigned n = 0u; n < ACCEPTS_PER_SERVICE; n++) {
        const int fd = accept4(sim.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            if ((errno == EMFILE) || (errno == ENFILE) || (errno == ENOBUFS) || (errno == ENOMEM)) {
                /* The listener would stay readable: wait a little. */
                sim.acceptPaused = true;
                sim.acceptRetryNs = nowNs + ACCEPT_RETRY_NS;
            }
            return;
        }
        Connection *slot = nullptr;
        for (Connection &c : sim.conn) {
            if ((slot == nullptr) && (c.fd < 0)) {
                slot = &c;
            }
        }
        if (slot == nullptr) {
            static const char REFUSAL[] = "error: too many connections\n";
            (void)send(fd, REFUSAL, sizeof(REFUSAL) - 1u, MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)close(fd);
            continue;
        }
        slot->fd = fd;
    }
}

/* ---- the socket file ---- */

/* The path free for bind: nothing there, or a socket nobody listens on
 * (left by a device that died), which is removed. */
static bool clearPath(const struct sockaddr_un *pAddr, char *err, size_t errSize) {
    struct stat st = {};
    if (lstat(pAddr->sun_path, &st) != 0) {
        return (errno == ENOENT) || failOpen(err, errSize, pAddr->sun_path, strerror(errno));
    }
    if (!S_ISSOCK(st.st_mode)) {
        return failOpen(err, errSize, pAddr->sun_path, "exists and is not a socket (left as it is)");
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return failOpen(err, errSize, pAddr->sun_path, strerror(errno));
    }
    const int rc = connect(probe, reinterpret_cast<const struct sockaddr *>(pAddr), sizeof(*pAddr));
    const int connectErrno = errno;
    (void)close(probe);
    if ((rc == 0) || (connectErrno == EAGAIN) || (connectErrno == EINPROGRESS)) {
        return failOpen(err, errSize, pAddr->sun_path, "another program listens on it");
    }
    if (connectErrno != ECONNREFUSED) {
        return failOpen(err, errSize, pAddr->sun_path, strerror(connectErrno));
    }
    if ((unlink(pAddr->sun_path) != 0) && (errno != ENOENT)) {
        return failOpen(err, errSize, pAddr->sun_path, strerror(errno));
    }
    return true;
}

/* The listening socket, mode 0600, at sim.path. */
static bool listenAt(char *err, size_t errSize) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, sim.path, strlen(sim.path) + 1u);
    if (!clearPath(&addr, err, errSize)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return failOpen(err, errSize, sim.path, strerror(errno));
    }
    /* The socket file takes the socket's mode, less the umask. */
    const mode_t oldMask = umask(0177);
    const bool bound = (fchmod(fd, S_IRUSR | S_IWUSR) == 0) &&
                       (bind(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof(addr)) == 0);
    const int bindErrno = errno;
    (void)umask(oldMask);
    struct stat st = {};
    if (!bound || (listen(fd, static_cast<int>(SIM_CONNECTIONS)) != 0) || (stat(sim.path, &st) != 0)) {
        const int why = bound ? errno : bindErrno;
        (void)close(fd);
        if (bound) {
            (void)unlink(sim.path);
        }
        return failOpen(err, errSize, sim.path, strerror(why));
    }
    sim.listenFd = fd;
    sim.dev = st.st_dev;
    sim.ino = st.st_ino;
    return true;
}

/* ---- the backend ---- */

static void resetState() {
    memset(&sim, 0, sizeof(sim));
    sim.listenFd = -1;
    for (Connection &c : sim.conn) {
        c.fd = -1;
    }
}

/* The flags of the configuration's entries, and the levels at the start:
 * inputs as their bias leaves them, outputs driven to logical 0. */
static void takeLines(const IO_CONFIG_T *pConfig) {
    for (unsigned g = 0u; g < IO_IN_GROUPS; g++) {
        for (unsigned b = 0u; b < IO_GROUP_BITS; b++) {
            const IO_LINE_CONF_T *e = &pConfig->in[g][b];
            const uint32_t flags = e->used ? e->flags : 0u;
            if ((flags & IO_LINE_ACTIVE_LOW) != 0u) {
                sim.inActiveLow[g] = static_cast<uint8_t>(sim.inActiveLow[g] | bitMask(b));
            }
            if ((flags & IO_LINE_PULL_UP) != 0u) {
                sim.inLevel[g] = static_cast<uint8_t>(sim.inLevel[g] | bitMask(b));
            }
        }
        sim.inLogical[g] = static_cast<uint8_t>(sim.inLevel[g] ^ sim.inActiveLow[g]);
    }
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        for (unsigned b = 0u; b < IO_GROUP_BITS; b++) {
            const IO_LINE_CONF_T *e = &pConfig->out[g][b];
            if (e->used && ((e->flags & IO_LINE_ACTIVE_LOW) != 0u)) {
                sim.outActiveLow[g] = static_cast<uint8_t>(sim.outActiveLow[g] | bitMask(b));
            }
        }
        sim.outLevel[g] = sim.outActiveLow[g];
    }
}

static bool simOpen(const IO_CONFIG_T *pConfig, IO_INPUT_CHANGE_T onChange, char *err, size_t errSize) {
    if ((err != nullptr) && (errSize != 0u)) {
        err[0] = '\0';
    }
    if (sim.open) {
        return failOpen(err, errSize, sim.path, "the sim backend is open already");
    }
    const size_t pathLen = (pConfig != nullptr) ? strnlen(pConfig->simSocket, sizeof(pConfig->simSocket)) : 0u;
    if ((pathLen == 0u) || (pathLen > IO_SOCKET_PATH_MAX)) {
        if ((err != nullptr) && (errSize != 0u)) {
            (void)snprintf(err, errSize, "sim backend: no socket path given, or one longer than %u bytes",
                           IO_SOCKET_PATH_MAX);
        }
        return false;
    }
    resetState();
    memcpy(sim.path, pConfig->simSocket, pathLen);
    sim.path[pathLen] = '\0';
    sim.onChange = onChange;
    sim.debounceNs = static_cast<unsigned long long>(pConfig->debounceUs) * 1000u;
    takeLines(pConfig);
    if (!listenAt(err, errSize)) {
        resetState();
        return false;
    }
    sim.open = true;
    return true;
}

static unsigned simPollFds(struct pollfd *fds, unsigned max) {
    unsigned n = 0u;
    if (!sim.open) {
        return 0u;
    }
    if (!sim.acceptPaused && (n < max)) {
        fds[n] = pollfd{sim.listenFd, POLLIN, 0};
        n++;
    }
    for (const Connection &c : sim.conn) {
        if ((c.fd >= 0) && (n < max)) {
            const short events = static_cast<short>((c.readClosed ? 0 : POLLIN) | ((c.outLen != 0u) ? POLLOUT : 0));
            fds[n] = pollfd{c.fd, events, 0};
            n++;
        }
    }
    return n;
}

static void simService(const struct pollfd *fds, unsigned count, unsigned long long nowNs) {
    if (!sim.open) {
        return;
    }
    if (sim.acceptPaused && (nowNs >= sim.acceptRetryNs)) {
        sim.acceptPaused = false;
    }
    passInputs(nowNs);
    bool acceptDue = false;
    for (unsigned i = 0u; (fds != nullptr) && (i < count); i++) {
        if (fds[i].revents == 0) {
            continue;
        }
        if (fds[i].fd == sim.listenFd) {
            acceptDue = ((fds[i].revents & POLLIN) != 0);
            continue;
        }
        for (Connection &c : sim.conn) {
            if (c.fd == fds[i].fd) {
                serviceConnection(&c, fds[i].revents, nowNs);
                break;
            }
        }
    }
    /* After the connections, so that a descriptor number closed above and
     * taken again here is not read for the old one's events. */
    if (acceptDue && !sim.acceptPaused) {
        acceptConnections(nowNs);
    }
}

static uint32_t simNextDueMs(unsigned long long nowNs) {
    unsigned long long dueNs = ~0ull;
    for (unsigned g = 0u; g < IO_IN_GROUPS; g++) {
        if (sim.notify[g] != 0u) {
            return 0u;
        }
        for (unsigned b = 0u; b < IO_GROUP_BITS; b++) {
            if ((sim.pending[g] & bitMask(b)) != 0u) {
                const unsigned long long at = sim.changedNs[g][b] + sim.debounceNs;
                dueNs = (at < dueNs) ? at : dueNs;
            }
        }
    }
    if (sim.acceptPaused && (sim.acceptRetryNs < dueNs)) {
        dueNs = sim.acceptRetryNs;
    }
    if (dueNs == ~0ull) {
        return 0xFFFFFFFFu;
    }
    if (dueNs <= nowNs) {
        return 0u;
    }
    const unsigned long long ms = ((dueNs - nowNs) + 999999u) / 1000000u;
    return (ms >= 0xFFFFFFFFull) ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
}

static uint8_t simReadInputs(unsigned group) { return (group < IO_IN_GROUPS) ? sim.inLogical[group] : 0u; }

static bool simSetDebounce(unsigned group, uint8_t mask) {
    if (!sim.open || (group >= IO_IN_GROUPS)) {
        return false;
    }
    /* A level still in its period when the filter goes off passes now. */
    const uint8_t released = static_cast<uint8_t>(sim.pending[group] & ~mask);
    if (released != 0u) {
        sim.inLogical[group] = static_cast<uint8_t>(sim.inLogical[group] ^ released);
        sim.pending[group] = static_cast<uint8_t>(sim.pending[group] & ~released);
        sim.notify[group] = 1u;
    }
    sim.debounced[group] = mask;
    return true;
}

static bool simWriteOutputs(unsigned group, uint8_t mask, uint8_t values) {
    if (!sim.open || (group >= IO_OUT_GROUPS)) {
        return false;
    }
    const uint8_t old = sim.outLevel[group];
    const uint8_t levels = static_cast<uint8_t>(values ^ sim.outActiveLow[group]);
    sim.outLevel[group] = static_cast<uint8_t>((old & ~mask) | (levels & mask));
    const uint8_t changed = static_cast<uint8_t>(old ^ sim.outLevel[group]);
    if (changed == 0u) {
        return true;
    }
    for (Connection &c : sim.conn) {
        for (unsigned b = 0u; (b < IO_GROUP_BITS) && (c.fd >= 0) && c.watching; b++) {
            if ((changed & bitMask(b)) != 0u) {
                char text[24];
                (void)snprintf(text, sizeof(text), "out %u.%u %u\n", group + 1u, b,
                               ((sim.outLevel[group] & bitMask(b)) != 0u) ? 1u : 0u);
                queueText(&c, text);
            }
        }
        flushConnection(&c);
    }
    return true;
}

static void simClose() {
    if (!sim.open) {
        return;
    }
    for (Connection &c : sim.conn) {
        closeConnection(&c);
    }
    /* Removed only while it is still the file this backend made. */
    struct stat st = {};
    if ((lstat(sim.path, &st) == 0) && (st.st_dev == sim.dev) && (st.st_ino == sim.ino)) {
        (void)unlink(sim.path);
    }
    (void)close(sim.listenFd);
    resetState();
}

const IO_LINES_T io_sim_lines = {
    simOpen, simPollFds, simService, simNextDueMs, simReadInputs, simSetDebounce, simWriteOutputs, simClose,
};
