// SPDX-License-Identifier: Apache-2.0
// Small SocketCAN clients run under libvcan by the bus tests; each exits 0 when
// it could do its job, non-zero on an error. A hang is the fault they look for:
// the tests run them with a time-out.
//
//   bus_client signal MS   a timer signal whose handler writes to a self-pipe and
//                          sends a frame, while the main thread keeps calling
//                          descriptor functions on a CAN socket for MS ms
//   bus_client fork N      N children that each dup2() right after fork() while
//                          two threads keep calling descriptor functions
//   bus_client close N     N sockets, one after the other, each bound, sending
//                          one frame (ID 0x321, its number in two bytes) and
//                          closed at once
#include <fcntl.h>
#include <linux/can.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int gPipe[2] = {-1, -1};
int gCan = -1;

int openBound() {
    const int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 0) return -1;
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = static_cast<int>(::if_nametoindex("can0"));
    if (::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) return -1;
    return s;
}

long long nowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The self-pipe pattern of event loops, plus a frame from the handler.
void onAlarm(int) {
    const int saved = errno;
    const char b = 'x';
    (void)::write(gPipe[1], &b, 1);
    struct can_frame f {};
    f.can_id = 0x7EF;
    (void)::write(gCan, &f, sizeof f);
    errno = saved;
}

// The descriptor calls a program makes all the time (each passes the library).
void churn(int fd) {
    const int d = ::dup(fd);
    if (d >= 0) ::close(d);
    const int fl = ::fcntl(fd, F_GETFL);
    (void)fl;
    char buf[64];
    while (::read(gPipe[0], buf, sizeof buf) > 0) {
    }
}

int signalCase(long ms) {
    if (::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) return 2;
    gCan = openBound();
    if (gCan < 0) return 3;
    ::fcntl(gCan, F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onAlarm;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval it {};
    it.it_interval.tv_usec = 200;
    it.it_value.tv_usec = 200;
    setitimer(ITIMER_REAL, &it, nullptr);
    const long long end = nowMs() + ms;
    while (nowMs() < end) churn(gCan);
    it = {};
    setitimer(ITIMER_REAL, &it, nullptr);
    std::printf("signal case done\n");
    return 0;
}

int forkCase(long n) {
    if (::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) return 2;
    gCan = openBound();
    if (gCan < 0) return 3;
    std::atomic<bool> stop{false};
    auto hammer = [&stop] {
        while (!stop.load()) churn(gCan);
    };
    std::thread t1(hammer), t2(hammer);
    int hung = 0;
    for (long i = 0; i < n && hung == 0; i++) {
        const pid_t p = ::fork();
        if (p < 0) break;
        if (p == 0) {
            // What subprocess does before exec: move descriptors into place.
            ::dup2(gPipe[1], 100);
            ::close(100);
            ::_exit(0);
        }
        const long long end = nowMs() + 5000;
        int status = 0;
        while (::waitpid(p, &status, WNOHANG) == 0) {
            if (nowMs() > end) {
                std::printf("child %ld hung after fork\n", i);
                ::kill(p, SIGKILL);
                ::waitpid(p, &status, 0);
                hung = 1;
                break;
            }
            struct timespec d {
                0, 200000
            };
            nanosleep(&d, nullptr);
        }
    }
    stop.store(true);
    t1.join();
    t2.join();
    std::printf("fork case done\n");
    return hung;
}

// A frame written just before its socket closes is on its way, as with the
// kernel: closing must not take it back.
int closeCase(long n) {
    for (long i = 0; i < n; i++) {
        const int s = openBound();
        if (s < 0) return 3;
        struct can_frame f {};
        f.can_id = 0x321;
        f.len = 2;
        f.data[0] = static_cast<__u8>(i >> 8);
        f.data[1] = static_cast<__u8>(i & 0xFF);
        if (::write(s, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) return 4;
        ::close(s);
    }
    std::printf("close case done\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: bus_client signal MS | fork N | close N\n");
        return 2;
    }
    const std::string what = argv[1];
    const long arg = std::strtol(argv[2], nullptr, 10);
    if (what == "signal") return signalCase(arg);
    if (what == "fork") return forkCase(arg);
    if (what == "close") return closeCase(arg);
    return 2;
}
