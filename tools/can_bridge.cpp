// SPDX-License-Identifier: Apache-2.0
// A SocketCAN client that hands a CAN interface to another program over
// stdin/stdout: every frame received from the bus is printed as one line in
// candump form ("5A0#4300100091018200"), every such line read is sent. Error
// and remote frames are not passed on. Prints "ready" once bound; ends at the
// end of its input. Usage: can_bridge [INTERFACE] (default can0).
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int openBus(const char *name) {
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    const int nameLength = std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
    if (nameLength < 0 || nameLength >= IFNAMSIZ) {  // a cut name could be another interface
        (void)std::fprintf(stderr, "can_bridge: interface name too long: %s\n", name);
        close(fd);
        return -1;
    }
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        perror("SIOCGIFINDEX");
        close(fd);
        return -1;
    }
    struct sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    return fd;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "ID#HEX" with an 11-bit ID of 1 to 3 hex digits and 0 to 8 data bytes.
bool parseLine(const std::string &line, struct can_frame *f) {
    const size_t hash = line.find('#');
    if (hash == std::string::npos || hash == 0 || hash > 3) return false;
    std::memset(f, 0, sizeof *f);
    for (size_t i = 0; i < hash; i++) {
        const int d = hexDigit(line[i]);
        if (d < 0) return false;
        f->can_id = (f->can_id << 4) | static_cast<canid_t>(d);
    }
    const size_t n = line.size() - hash - 1;
    if (f->can_id > CAN_SFF_MASK || n % 2 != 0 || n > 16) return false;
    for (size_t i = 0; i < n / 2; i++) {
        const int hi = hexDigit(line[hash + 1 + 2 * i]);
        const int lo = hexDigit(line[hash + 2 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        f->data[i] = static_cast<__u8>(hi * 16 + lo);
    }
    f->len = static_cast<__u8>(n / 2);
    return true;
}

void printFrame(const struct can_frame &f) {
    char line[40];
    int n = std::snprintf(line, sizeof line, "%03X#", f.can_id & CAN_SFF_MASK);
    for (unsigned i = 0; i < f.len && i < CAN_MAX_DLEN; i++) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", f.data[i]);
    }
    std::printf("%s\n", line);
    (void)std::fflush(stdout);  // a lost line shows as the test's time-out
}

// One frame from the bus, printed unless it is an error, remote or extended frame.
void passFromBus(int fd) {
    struct can_frame f;
    const ssize_t n = read(fd, &f, sizeof f);
    if (n == static_cast<ssize_t>(sizeof f) && (f.can_id & (CAN_ERR_FLAG | CAN_RTR_FLAG | CAN_EFF_FLAG)) == 0) {
        printFrame(f);
    }
}

// What waits on standard input: each complete line sent as a frame. False at
// the end of the input.
bool passToBus(int fd, std::string *pending) {
    char buf[512];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending->find('\n')) != std::string::npos) {
        const std::string line = pending->substr(0, nl);
        pending->erase(0, nl + 1);
        struct can_frame f;
        if (!parseLine(line, &f)) {
            (void)std::fprintf(stderr, "can_bridge: not a frame: '%s'\n", line.c_str());
            continue;
        }
        if (write(fd, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) {
            perror("write");
        }
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    const int fd = openBus(argc > 1 ? argv[1] : "can0");
    if (fd < 0) return 1;
    std::printf("ready\n");
    (void)std::fflush(stdout);  // a lost line shows as the test's time-out

    std::string pending;
    for (;;) {
        struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            perror("poll");
            return 1;
        }
        if (p[1].revents & POLLIN) passFromBus(fd);
        if ((p[0].revents & (POLLIN | POLLHUP)) && !passToBus(fd, &pending)) return 0;
    }
}
