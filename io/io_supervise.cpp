// SPDX-License-Identifier: Apache-2.0
/* The I/O module's supervisor (io_supervise.h): one fork after the lines are
 * taken, a poll on the device's socketpair end and a signal descriptor, the
 * error values driven when the device dies, a new device forked a second
 * later. Fixed state, no heap, no thread. */
#include "io_supervise.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* Between a device's death and the next device's start. */
constexpr int RESTART_DELAY_MS = 1000;

/* In the device: its end of the socketpair (-1 without a supervisor) and
 * what the supervisor was last told. */
int deviceFd = -1;
IoSuperviseTable told;
bool toldValid[IO_OUT_GROUPS];

unsigned long long monotonicMs(void) {
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<unsigned long long>(ts.tv_sec) * 1000ull) +
           (static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull);
}

/* The supervisor's view of one device. */
struct Child {
    pid_t pid;
    int fd; /* the supervisor's end of the socketpair, -1 once closed */
    bool reaped;
    int status;
};

/* Reads the signal descriptor: the device reaped (child.reaped), a stop
 * signal passed on (*pStopping). */
void readSignals(int sfd, Child &child, bool *pStopping) {
    struct signalfd_siginfo si = {};
    while (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if ((si.ssi_signo == SIGTERM) || (si.ssi_signo == SIGINT)) {
            *pStopping = true;
            if (!child.reaped) (void)kill(child.pid, static_cast<int>(si.ssi_signo));
        }
    }
    int status = 0;
    pid_t p = 0;
    while ((p = waitpid(-1, &status, WNOHANG)) > 0) {
        if (p == child.pid) {
            child.reaped = true;
            child.status = status;
        }
    }
}

/* Supervises one device until it is reaped; the error values driven as soon
 * as its end closes or it is reaped, unless it was stopped by us. */
void supervise(int sfd, Child &child, IoSuperviseTable &table, const IO_LINES_T *pLines, bool *pStopping) {
    bool applied = false;
    while (!child.reaped) {
        struct pollfd fds[2] = {{sfd, POLLIN, 0}, {child.fd, POLLIN, 0}};
        const nfds_t n = (child.fd >= 0) ? 2u : 1u;
        if ((poll(fds, n, -1) < 0) && (errno != EINTR)) break;
        if (fds[0].revents != 0) readSignals(sfd, child, pStopping);
        if ((n == 2u) && (fds[1].revents != 0)) {
            uint8_t buf[16];
            const ssize_t got = recv(child.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0) {
                (void)io_supervise_accept(&table, buf, static_cast<long>(got));
            } else if ((got == 0) || ((errno != EAGAIN) && (errno != EINTR))) {
                (void)close(child.fd);
                child.fd = -1;
                if (!*pStopping) {
                    (void)io_supervise_apply(&table, pLines);
                    applied = true;
                }
            }
        }
    }
    if (child.fd >= 0) {
        (void)close(child.fd);
        child.fd = -1;
    }
    const bool byOwnSignal =
        WIFSIGNALED(child.status) && (WTERMSIG(child.status) != SIGTERM) && (WTERMSIG(child.status) != SIGINT);
    if (!applied && byOwnSignal && !*pStopping) (void)io_supervise_apply(&table, pLines);
}

/* The rest of the restart delay, still answering stop signals; false when
 * one came. */
bool waitRestart(int sfd, Child &child, bool *pStopping) {
    const unsigned long long until = monotonicMs() + static_cast<unsigned long long>(RESTART_DELAY_MS);
    for (;;) {
        const unsigned long long now = monotonicMs();
        if (*pStopping) return false;
        if (now >= until) return true;
        struct pollfd fd = {sfd, POLLIN, 0};
        if (poll(&fd, 1u, static_cast<int>(until - now)) > 0) readSignals(sfd, child, pStopping);
    }
}

/* The signal mask before the supervisor's start (the devices get it back)
 * and the supervisor's signal descriptor. */
sigset_t oldMask;
int signalFd = -1;

/* A start refused before anything was forked: err says what and why. */
bool refuse(char *err, size_t errSize, const char *what) {
    (void)snprintf(err, errSize, "canopen-io: %s: %s", what, strerror(errno));
    if (signalFd >= 0) (void)close(signalFd);
    signalFd = -1;
    (void)sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    return false;
}

/* In a new device: the supervisor's descriptors closed, its end kept. */
void becomeDevice(const int sv[2]) {
    (void)close(signalFd);
    signalFd = -1;
    (void)close(sv[0]);
    deviceFd = sv[1];
    io_supervise_table_init(&told);
    for (bool &v : toldValid) v = false;
    (void)sigprocmask(SIG_SETMASK, &oldMask, nullptr);
}

[[noreturn]] void endSupervisor(const IO_LINES_T *pLines, int status) {
    pLines->close();
    exit(status);
}

/* After a device was reaped: the supervisor ends with a device that exited
 * or was stopped, else waits the restart delay (a stop signal in it ends
 * the supervisor too). */
void afterDevice(const Child &child, const IO_LINES_T *pLines, bool *pStopping) {
    if (WIFEXITED(child.status)) endSupervisor(pLines, WEXITSTATUS(child.status));
    const int sig = WTERMSIG(child.status);
    if (*pStopping || (sig == SIGTERM) || (sig == SIGINT)) endSupervisor(pLines, 128 + sig);
    (void)fprintf(stderr,
                  "co-supervise: the device (pid %ld) ended by signal %d; outputs at their error values, a new "
                  "device in %d ms\n",
                  static_cast<long>(child.pid), sig, RESTART_DELAY_MS);
    Child gone = child;
    if (!waitRestart(signalFd, gone, pStopping)) endSupervisor(pLines, 0);
}

}  // namespace

void io_supervise_table_init(IoSuperviseTable *pTable) {
    for (unsigned g = 0; g < IO_OUT_GROUPS; g++) {
        pTable->mask[g] = 0xFFu;
        pTable->levels[g] = 0u;
    }
}

bool io_supervise_accept(IoSuperviseTable *pTable, const void *pData, long n) {
    IoSuperviseRecord r = {};
    if (n != static_cast<long>(sizeof r)) return false;
    std::memcpy(&r, pData, sizeof r);
    if ((r.tag != IO_SUPERVISE_TAG) || (r.group >= IO_OUT_GROUPS)) return false;
    pTable->mask[r.group] = r.mask;
    pTable->levels[r.group] = static_cast<uint8_t>(r.levels & r.mask);
    return true;
}

bool io_supervise_apply(const IoSuperviseTable *pTable, const IO_LINES_T *pLines) {
    bool ok = true;
    for (unsigned g = 0; g < IO_OUT_GROUPS; g++) {
        if ((pTable->mask[g] != 0u) && !pLines->writeOutputs(g, pTable->mask[g], pTable->levels[g])) ok = false;
    }
    return ok;
}

bool io_supervise_start(const IO_LINES_T *pLines, char *err, size_t errSize) {
    sigset_t set;
    (void)sigemptyset(&set);
    (void)sigaddset(&set, SIGTERM);
    (void)sigaddset(&set, SIGINT);
    (void)sigaddset(&set, SIGCHLD);
    (void)sigprocmask(SIG_BLOCK, &set, &oldMask);
    signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) return refuse(err, errSize, "no signal descriptor for the supervisor");
    IoSuperviseTable table;
    io_supervise_table_init(&table);
    bool stopping = false;
    for (unsigned round = 0;; round++) {
        int sv[2] = {-1, -1};
        pid_t pid = -1;
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0) {
            pid = fork();
            if (pid < 0) {
                (void)close(sv[0]);
                (void)close(sv[1]);
            }
        }
        if (pid == 0) {
            becomeDevice(sv);
            return true;
        }
        if (pid < 0) {
            if (round == 0u) return refuse(err, errSize, "cannot fork the device");
            (void)fprintf(stderr, "co-supervise: cannot fork a new device: %s\n", strerror(errno));
            endSupervisor(pLines, 1);
        }
        (void)close(sv[1]);
        if (round == 0u) (void)prctl(PR_SET_NAME, "co-supervise", 0, 0, 0);
        Child child = {pid, sv[0], false, 0};
        supervise(signalFd, child, table, pLines, &stopping);
        afterDevice(child, pLines, &stopping);
    }
}

void io_supervise_update(unsigned group, uint8_t mask, uint8_t levels) {
    if ((deviceFd < 0) || (group >= IO_OUT_GROUPS)) return;
    const uint8_t l = static_cast<uint8_t>(levels & mask);
    if (toldValid[group] && (told.mask[group] == mask) && (told.levels[group] == l)) return;
    const IoSuperviseRecord r = {IO_SUPERVISE_TAG, static_cast<uint8_t>(group), mask, l};
    if (send(deviceFd, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof r)) {
        told.mask[group] = mask;
        told.levels[group] = l;
        toldValid[group] = true;
    }
}
