// SPDX-License-Identifier: Apache-2.0
// Stand-in for a device in the fixture's own tests: plain SocketCAN code that
// answers every frame on can0 with the identifier plus an offset (argv[1],
// default 1) and the same data, and tells about it on the console.
//   7FE#..  answers and writes a line to stderr as well
//   7FF#..  ends the program with exit code 3
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    const unsigned offset = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 16)) : 1u;
    const char *greeting = std::getenv("ECHO_GREETING");
    if (greeting != nullptr) std::printf("greeting: %s\n", greeting);
    const int s = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 0) {
        std::perror("socket");
        return 1;
    }
    struct ifreq ifr {};
    std::strcpy(ifr.ifr_name, "can0");
    if (ioctl(s, SIOCGIFINDEX, &ifr) < 0) {
        std::perror("SIOCGIFINDEX");
        return 1;
    }
    struct sockaddr_can addr {};
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("echo node up, offset %X\n", offset);
    for (;;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(s, &rd);
        if (select(s + 1, &rd, nullptr, nullptr, nullptr) < 0) continue;
        struct can_frame f;
        const ssize_t n = read(s, &f, sizeof f);
        if (n != static_cast<ssize_t>(sizeof f)) {
            std::perror("read");
            return 2;
        }
        const canid_t id = f.can_id & CAN_SFF_MASK;
        std::printf("got %03X len %u\n", id, f.len);
        if (id == 0x7FF) {
            std::printf("bye\n");
            return 3;
        }
        if (id == 0x7FE) (void)std::fprintf(stderr, "stderr says hello\n");
        f.can_id = (id + offset) & CAN_SFF_MASK;
        if (write(s, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::perror("write");
    }
}
