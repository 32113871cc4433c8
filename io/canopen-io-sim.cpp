// SPDX-License-Identifier: Apache-2.0
/* canopen-io-sim SOCKET COMMAND...: one command to a simulated I/O module's
 * control socket, for shells and scripts. The command's words are joined
 * with single spaces and sent as one line; the answer line is printed.
 * `watch` prints its answer and then every line the module streams, until
 * the module closes the socket or SIGINT or SIGTERM comes.
 *
 * Exit status: 0 the answer, 1 an answer "error: ...", 2 a bad command line,
 * a socket that cannot be reached or no answer within ANSWER_TIMEOUT_MS. */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

/* Longest command line the module takes (without the newline). */
static constexpr size_t COMMAND_MAX = 255u;
/* Longest socket path (sun_path less its terminator). */
static constexpr size_t PATH_MAX_LEN = sizeof(sockaddr_un::sun_path) - 1u;
static constexpr int ANSWER_TIMEOUT_MS = 5000;

static constexpr int EXIT_ANSWER = 0;
static constexpr int EXIT_ERROR_ANSWER = 1;
static constexpr int EXIT_TROUBLE = 2;

static volatile sig_atomic_t stopSignal = 0;

static void onStopSignal(int sig) { stopSignal = sig; }

static void usage(FILE *to) {
    (void)fprintf(to, "usage: canopen-io-sim SOCKET COMMAND...  (set in G.B 0|1, get in G.B, get out G.B, watch)\n");
}

/* The words from argv[2] on, joined with single spaces, into line (with
 * its newline); false when they are empty, too long or hold a line break. */
static bool joinCommand(int argc, char **argv, char *line, size_t size, size_t *pLen) {
    size_t len = 0u;
    for (int i = 2; i < argc; i++) {
        const size_t wordLen = strlen(argv[i]);
        if ((wordLen == 0u) || (strpbrk(argv[i], "\r\n") != nullptr)) {
            (void)fprintf(stderr, "canopen-io-sim: empty word or line break in the command\n");
            return false;
        }
        const size_t need = len + ((i > 2) ? 1u : 0u) + wordLen;
        if (need > COMMAND_MAX) {
            (void)fprintf(stderr, "canopen-io-sim: command longer than %zu bytes\n", COMMAND_MAX);
            return false;
        }
        if (i > 2) {
            line[len] = ' ';
            len++;
        }
        memcpy(line + len, argv[i], wordLen);
        len += wordLen;
    }
    if (len + 1u >= size) {
        return false;
    }
    line[len] = '\n';
    *pLen = len + 1u;
    return true;
}

static int connectTo(const char *path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, strlen(path) + 1u);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        const int why = errno;
        (void)close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

static bool sendAll(int fd, const char *data, size_t len) {
    while (len != 0u) {
        const ssize_t sent = send(fd, data, len, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += sent;
        len -= static_cast<size_t>(sent);
    }
    return true;
}

namespace {
/* What came from the module, cut into lines. */
struct Reader {
    int fd;
    size_t len;
    char buf[4096];
};
}  // namespace

/* Waits up to timeoutMs (-1: without end) for bytes; 1 bytes read, 0 the
 * socket closed, -1 a time-out, -2 a stop signal, -3 an error. */
static int readMore(Reader *r, int timeoutMs, const sigset_t *pWaitMask) {
    struct pollfd pfd = {r->fd, POLLIN, 0};
    struct timespec ts = {timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    for (;;) {
        const int ready = ppoll(&pfd, 1u, (timeoutMs < 0) ? nullptr : &ts, pWaitMask);
        if (stopSignal != 0) {
            return -2;
        }
        if (ready == 0) {
            return -1;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -3;
        }
        const ssize_t got = recv(r->fd, r->buf + r->len, sizeof(r->buf) - r->len, 0);
        if (got > 0) {
            r->len += static_cast<size_t>(got);
            return 1;
        }
        if (got == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -3;
        }
    }
}

/* Prints the complete lines read so far (a full buffer without a newline as
 * it is); returns how many, and in *pFirstIsError whether the first printed
 * starts with "error:". */
static unsigned printLines(Reader *r, bool *pFirstIsError) {
    unsigned lines = 0u;
    for (;;) {
        const char *nl = static_cast<const char *>(memchr(r->buf, '\n', r->len));
        size_t take = 0u;
        if (nl != nullptr) {
            take = static_cast<size_t>(nl - r->buf) + 1u;
        } else if (r->len == sizeof(r->buf)) {
            take = r->len;
        } else {
            break;
        }
        if ((lines == 0u) && (pFirstIsError != nullptr)) {
            *pFirstIsError = (take >= 6u) && (memcmp(r->buf, "error:", 6u) == 0);
        }
        (void)fwrite(r->buf, 1u, take, stdout);
        if (nl == nullptr) {
            (void)fputc('\n', stdout);
        }
        memmove(r->buf, r->buf + take, r->len - take);
        r->len -= take;
        lines++;
    }
    (void)fflush(stdout);
    return lines;
}

/* Reads and prints the answer line; the exit status. */
static int answer(Reader *r, const char *path, const sigset_t *pWaitMask) {
    bool isError = false;
    for (;;) {
        const int rc = readMore(r, ANSWER_TIMEOUT_MS, pWaitMask);
        if (rc == 1) {
            if (printLines(r, &isError) != 0u) {
                return isError ? EXIT_ERROR_ANSWER : EXIT_ANSWER;
            }
            continue;
        }
        if (rc == 0) {
            (void)fprintf(stderr, "canopen-io-sim: %s closed the connection without an answer\n", path);
        } else if (rc == -1) {
            (void)fprintf(stderr, "canopen-io-sim: no answer from %s within %d s\n", path, ANSWER_TIMEOUT_MS / 1000);
        } else if (rc == -3) {
            (void)fprintf(stderr, "canopen-io-sim: reading from %s: %s\n", path, strerror(errno));
        }
        return EXIT_TROUBLE;
    }
}

/* After watch's answer: every streamed line until the module closes the
 * socket or a stop signal. */
static int streamLines(Reader *r, const sigset_t *pWaitMask) {
    (void)printLines(r, nullptr);
    for (;;) {
        const int rc = readMore(r, -1, pWaitMask);
        if (rc != 1) {
            if (r->len != 0u) {
                (void)fwrite(r->buf, 1u, r->len, stdout);
                (void)fputc('\n', stdout);
                (void)fflush(stdout);
            }
            return (rc == -3) ? EXIT_TROUBLE : EXIT_ANSWER;
        }
        (void)printLines(r, nullptr);
    }
}

int main(int argc, char **argv) {
    if ((argc == 2) && ((strcmp(argv[1], "-h") == 0) || (strcmp(argv[1], "--help") == 0))) {
        usage(stdout);
        return EXIT_ANSWER;
    }
    if (argc < 3) {
        usage(stderr);
        return EXIT_TROUBLE;
    }
    const char *path = argv[1];
    if ((path[0] == '\0') || (strlen(path) > PATH_MAX_LEN)) {
        (void)fprintf(stderr, "canopen-io-sim: the socket path is empty or longer than %zu bytes\n", PATH_MAX_LEN);
        usage(stderr);
        return EXIT_TROUBLE;
    }
    static char line[COMMAND_MAX + 2u];
    size_t lineLen = 0u;
    if (!joinCommand(argc, argv, line, sizeof(line), &lineLen)) {
        usage(stderr);
        return EXIT_TROUBLE;
    }
    const bool watch = (lineLen == 6u) && (memcmp(line, "watch\n", 6u) == 0);

    /* SIGINT and SIGTERM come only while waiting (ppoll), where they end it. */
    sigset_t stopSet;
    sigset_t waitMask;
    (void)sigemptyset(&stopSet);
    (void)sigaddset(&stopSet, SIGINT);
    (void)sigaddset(&stopSet, SIGTERM);
    (void)sigprocmask(SIG_BLOCK, &stopSet, &waitMask);
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    (void)sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGINT, &sa, nullptr);
    (void)sigaction(SIGTERM, &sa, nullptr);

    const int fd = connectTo(path);
    if (fd < 0) {
        (void)fprintf(stderr, "canopen-io-sim: cannot connect to %s: %s\n", path, strerror(errno));
        return EXIT_TROUBLE;
    }
    if (!sendAll(fd, line, lineLen)) {
        (void)fprintf(stderr, "canopen-io-sim: sending to %s: %s\n", path, strerror(errno));
        (void)close(fd);
        return EXIT_TROUBLE;
    }
    static Reader reader;
    reader.fd = fd;
    int status = answer(&reader, path, &waitMask);
    if (watch && (status == EXIT_ANSWER)) {
        status = streamLines(&reader, &waitMask);
    }
    (void)close(fd);
    return status;
}
