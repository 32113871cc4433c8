// SPDX-License-Identifier: Apache-2.0
// The outside world of the I/O module's lines in the kernel stage's guest,
// where canopen-io runs on gpio-sim chips: what a shell cannot do with the
// needed precision or at all.
//
//   gpio_stim edges PULL COUNT IFACE CANID [FIRST]
//       COUNT edges on one simulated input (PULL is its sim_gpioN/pull file),
//       high and low alternately, the first high (FIRST 1, the default) or
//       low (FIRST 0). Before each write the time
//       (CLOCK_REALTIME, the clock of candump's time stamps) is taken; then
//       it waits (at most 5 s) for a frame with CANID on IFACE before the
//       next edge. Prints "edge I LEVEL SEC.USEC" per write and exits 0 when
//       every edge was followed by a frame, 1 otherwise.
//   gpio_stim pulse PULL WIDTH-US
//       One pulse: high, WIDTH-US microseconds, low. Prints the realtime of
//       both writes ("pulse SEC.USEC SEC.USEC", the width as measured).
//   gpio_stim hold CHIP OFFSET CONSUMER
//       Requests line OFFSET of the chip device CHIP as an input with the
//       consumer CONSUMER, prints "holding" and keeps it until SIGTERM.
//   gpio_stim kill PID WANT VALUE...
//       Sends SIGKILL to PID, then reads the sim_gpioN/value files VALUE...
//       until every one shows WANT (0 or 1), at most 5 s. Prints "safe US"
//       (microseconds from the kill to the read that saw them all) and exits
//       0, or prints what they showed and exits 1.
//   gpio_stim watch WANTS VALUE...
//       Reads the sim_gpioN/value files VALUE... until each shows its
//       character of WANTS (one 0 or 1 per file, in order), at most 5 s.
//       Prints "seen SEC.USEC" (CLOCK_REALTIME, as candump's time stamps, of
//       the read that saw them all) and exits 0, or prints what they showed
//       and exits 1.
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <linux/gpio.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int FRAME_TIMEOUT_MS = 5000;

struct timespec realNow() {
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

bool writePull(int fd, bool high) {
    const char *text = high ? "pull-up" : "pull-down";
    const auto len = static_cast<ssize_t>(std::strlen(text));
    return pwrite(fd, text, static_cast<size_t>(len), 0) == len;
}

/* A raw socket on iface that receives only frames with id. */
int canSocket(const char *iface, unsigned id) {
    int s = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (s < 0) return -1;
    struct can_filter f = {id, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG};
    struct sockaddr_can addr {};
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(if_nametoindex(iface));
    if (addr.can_ifindex == 0 || setsockopt(s, SOL_CAN_RAW, CAN_RAW_FILTER, &f, sizeof f) != 0 ||
        bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    return s;
}

/* True when a frame arrives within the time-out. */
bool waitFrame(int s) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, FRAME_TIMEOUT_MS) != 1) return false;
    struct can_frame frame {};
    return read(s, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
}

int edges(const char *pull, int count, const char *iface, unsigned id, bool firstHigh) {
    int fd = open(pull, O_WRONLY | O_CLOEXEC);
    int s = canSocket(iface, id);
    if (fd < 0 || s < 0) {
        (void)std::fprintf(stderr, "gpio_stim: %s or %s: %s\n", pull, iface, std::strerror(errno));
        return 1;
    }
    for (int i = 0; i < count; i++) {
        const bool high = ((i & 1) == 0) == firstHigh;
        const struct timespec t = realNow();
        if (!writePull(fd, high)) {
            (void)std::fprintf(stderr, "gpio_stim: writing %s: %s\n", pull, std::strerror(errno));
            return 1;
        }
        std::printf("edge %d %d %lld.%06ld\n", i, high ? 1 : 0, static_cast<long long>(t.tv_sec), t.tv_nsec / 1000);
        if (!waitFrame(s)) {
            (void)std::fprintf(stderr, "gpio_stim: no frame 0x%03X on %s within %d ms after edge %d\n", id, iface,
                               FRAME_TIMEOUT_MS, i);
            return 1;
        }
    }
    return 0;
}

int pulse(const char *pull, long widthUs) {
    int fd = open(pull, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        (void)std::fprintf(stderr, "gpio_stim: %s: %s\n", pull, std::strerror(errno));
        return 1;
    }
    const struct timespec t0 = realNow();
    if (!writePull(fd, true)) return 1;
    /* The pulse's width: a stimulus, not a wait for an event. */
    (void)usleep(static_cast<useconds_t>(widthUs));
    const struct timespec t1 = realNow();
    if (!writePull(fd, false)) return 1;
    std::printf("pulse %lld.%06ld %lld.%06ld\n", static_cast<long long>(t0.tv_sec), t0.tv_nsec / 1000,
                static_cast<long long>(t1.tv_sec), t1.tv_nsec / 1000);
    return 0;
}

int hold(const char *chip, unsigned offset, const char *consumer) {
    int fd = open(chip, O_RDONLY | O_CLOEXEC);
    struct gpio_v2_line_request req {};
    req.offsets[0] = offset;
    req.num_lines = 1;
    req.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    (void)std::snprintf(req.consumer, sizeof req.consumer, "%s", consumer);
    if (fd < 0 || ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req) != 0) {
        (void)std::fprintf(stderr, "gpio_stim: line %u of %s: %s\n", offset, chip, std::strerror(errno));
        return 1;
    }
    std::printf("holding\n");
    (void)std::fflush(stdout);
    sigset_t set;
    (void)sigemptyset(&set);
    (void)sigaddset(&set, SIGTERM);
    (void)sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    (void)sigwait(&set, &sig);
    close(req.fd);
    return 0;
}

/* The first character of a sim_gpioN/value file, '?' when it cannot be read. */
char readValue(int fd) {
    char c = '?';
    return (pread(fd, &c, 1u, 0) == 1) ? c : '?';
}

long long usSince(const struct timespec &t0) {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (static_cast<long long>(t.tv_sec - t0.tv_sec) * 1000000LL) + ((t.tv_nsec - t0.tv_nsec) / 1000);
}

constexpr int MAX_FILES = 16;

/* The value files opened into fds; false (and said why) when one cannot be. */
bool openValues(char **files, int count, int *fds) {
    for (int i = 0; i < count; i++) {
        fds[i] = open(files[i], O_RDONLY | O_CLOEXEC);
        if (fds[i] < 0) {
            (void)std::fprintf(stderr, "gpio_stim: %s: %s\n", files[i], std::strerror(errno));
            return false;
        }
    }
    return true;
}

/* Reads the lines until line i shows wants[i] for every i, at most 5 s
 * after t0 (CLOCK_MONOTONIC): true when they did. */
bool waitValues(const int *fds, const char *wants, int count, const struct timespec &t0) {
    for (;;) {
        int same = 0;
        for (int i = 0; i < count; i++) same += (readValue(fds[i]) == wants[i]) ? 1 : 0;
        if (same == count) return true;
        if (usSince(t0) > 5000000LL) return false;
        /* the interval between two reads of the lines, not a wait for them */
        const struct timespec gap = {0, 100000};
        (void)nanosleep(&gap, nullptr);
    }
}

void printValues(const char *what, const int *fds, int count) {
    std::printf("%s after 5 s:", what);
    for (int i = 0; i < count; i++) std::printf(" %c", readValue(fds[i]));
    std::printf("\n");
}

int killAndWatch(pid_t pid, char want, char **files, int count) {
    int fds[MAX_FILES];
    char wants[MAX_FILES];
    if (count > MAX_FILES) return 2;
    if (!openValues(files, count, fds)) return 1;
    for (int i = 0; i < count; i++) wants[i] = want;
    struct timespec t0 {};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    if (kill(pid, SIGKILL) != 0) {
        (void)std::fprintf(stderr, "gpio_stim: kill %ld: %s\n", static_cast<long>(pid), std::strerror(errno));
        return 1;
    }
    if (waitValues(fds, wants, count, t0)) {
        std::printf("safe %lld\n", usSince(t0));
        return 0;
    }
    printValues("unsafe", fds, count);
    return 1;
}

int watch(const char *wants, char **files, int count) {
    int fds[MAX_FILES];
    if (count > MAX_FILES || static_cast<int>(std::strlen(wants)) != count ||
        std::strspn(wants, "01") != static_cast<size_t>(count)) {
        (void)std::fprintf(stderr, "gpio_stim: watch wants one 0 or 1 per value file\n");
        return 2;
    }
    if (!openValues(files, count, fds)) return 1;
    struct timespec t0 {};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    if (waitValues(fds, wants, count, t0)) {
        const struct timespec t = realNow();
        std::printf("seen %lld.%06ld\n", static_cast<long long>(t.tv_sec), t.tv_nsec / 1000);
        return 0;
    }
    printValues("unchanged", fds, count);
    return 1;
}

/* A whole number (decimal, or hexadecimal with 0x); false when arg is not one. */
bool number(const char *arg, long *pValue) {
    char *end = nullptr;
    errno = 0;
    *pValue = std::strtol(arg, &end, 0);
    return errno == 0 && end != arg && *end == '\0' && *pValue >= 0;
}

}  // namespace

int main(int argc, char **argv) {
    (void)setvbuf(stdout, nullptr, _IOLBF, 0);
    long a = 0;
    long b = 0;
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "edges") == 0 && number(argv[3], &a) && number(argv[5], &b)) {
        return edges(argv[2], static_cast<int>(a), argv[4], static_cast<unsigned>(b),
                     argc == 6 || std::strcmp(argv[6], "0") != 0);
    }
    if (argc == 4 && std::strcmp(argv[1], "pulse") == 0 && number(argv[3], &a)) {
        return pulse(argv[2], a);
    }
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0 && number(argv[3], &a)) {
        return hold(argv[2], static_cast<unsigned>(a), argv[4]);
    }
    if (argc >= 5 && std::strcmp(argv[1], "kill") == 0 && number(argv[2], &a) && number(argv[3], &b) && b <= 1) {
        return killAndWatch(static_cast<pid_t>(a), static_cast<char>('0' + b), argv + 4, argc - 4);
    }
    if (argc >= 4 && std::strcmp(argv[1], "watch") == 0) {
        return watch(argv[2], argv + 3, argc - 3);
    }
    (void)std::fprintf(stderr,
                       "use: gpio_stim edges PULL COUNT IFACE CANID [FIRST] | pulse PULL WIDTH-US | hold CHIP OFFSET "
                       "CONSUMER | kill PID WANT VALUE... | watch WANTS VALUE...\n");
    return 2;
}
