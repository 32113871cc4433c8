// SPDX-License-Identifier: Apache-2.0
// The receive queue of a raw CAN socket that falls behind, as one unmodified
// program (run under libvcan by the tools test, and against the kernel by
// the kernel stage): a reader with a small receive buffer and SO_RXQ_OVFL
// reads nothing while a writer sends a flood. Then the frames that were
// queued before the first loss come without a drop count, and the first
// frame queued after the losses says how many were lost. Prints one line per
// finding; exit 0 when all hold, 1 (after a "probe: FAIL" line) otherwise.
//   queue_probe IFNAME
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The kernel's control-message macros are C: they cast and mix signs.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace {

constexpr int kFlood = 3000;
constexpr int kMarkers = 50;
constexpr canid_t kFloodId = 0x100;
constexpr canid_t kMarkerId = 0x101;

int failed(const char *what) {
    std::printf("probe: FAIL %s (%s)\n", what, std::strerror(errno));
    return 1;
}

int openBound(unsigned index) {
    const int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 0) return -1;
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = static_cast<int>(index);
    if (::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// One frame from the writer, then its own copy back: when that arrives, the
// frame has been offered to every other socket of the interface.
bool sendRouted(int tx, canid_t id, int n) {
    struct can_frame f {};
    f.can_id = id;
    f.len = 4;
    std::memcpy(f.data, &n, sizeof n);
    if (::write(tx, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) return false;
    struct pollfd p {
        tx, POLLIN, 0
    };
    struct can_frame back {};
    return ::poll(&p, 1, 5000) == 1 && ::read(tx, &back, sizeof back) == static_cast<ssize_t>(sizeof back) &&
           back.can_id == id && std::memcmp(back.data, &n, sizeof n) == 0;
}

struct Received {
    struct can_frame frame {};
    bool counted = false;  // it came with a drop count
    std::uint32_t drops = 0;
};

// The next frame for the reader within timeoutMs; false when none came.
bool receive(int rx, int timeoutMs, Received &r) {
    struct pollfd p {
        rx, POLLIN, 0
    };
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    struct iovec iov {
        &r.frame, sizeof r.frame
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t)) + 64];
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(rx, &m, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof r.frame)) return false;
    r.counted = false;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof r.drops)) {
            std::memcpy(&r.drops, CMSG_DATA(c), sizeof r.drops);
            r.counted = true;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: queue_probe IFNAME\n");
        return 2;
    }
    const unsigned index = if_nametoindex(argv[1]);
    if (index == 0) return failed("if_nametoindex");
    const int rx = openBound(index);
    if (rx < 0) return failed("reader");
    const int small = 4096;
    const int on = 1;
    if (::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0) return failed("SO_RCVBUF");
    if (::setsockopt(rx, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) return failed("SO_RXQ_OVFL");
    int enabled = 0;
    socklen_t len = sizeof enabled;
    if (::getsockopt(rx, SOL_SOCKET, SO_RXQ_OVFL, &enabled, &len) != 0 || enabled != 1) {
        return failed("SO_RXQ_OVFL read back");
    }
    const int tx = openBound(index);
    if (tx < 0) return failed("writer");
    if (::setsockopt(tx, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof on) != 0) return failed("RECV_OWN_MSGS");

    for (int i = 0; i < kFlood; i++) {
        if (!sendRouted(tx, kFloodId, i)) return failed("flood");
    }
    // The frames queued before the losses, in order, without a count; then
    // markers, one at a time, until one has room: it brings the count of
    // every frame lost before it (the flood's and the markers' lost too). A
    // marker sent while the socket is still full only counts as lost.
    int floodRead = 0;
    int markersSent = 0;
    Received r;
    bool marker = false;
    while (!marker) {
        const bool got = receive(rx, 200, r);
        if (got && r.frame.can_id == kFloodId) {
            int n = 0;
            std::memcpy(&n, r.frame.data, sizeof n);
            if (n != floodRead) {
                std::printf("probe: FAIL flood frame %d read as %d\n", floodRead, n);
                return 1;
            }
            if (r.counted) {
                std::printf("probe: FAIL flood frame %d came with a drop count %u\n", n, r.drops);
                return 1;
            }
            floodRead++;
        } else if (got && r.frame.can_id == kMarkerId) {
            marker = true;
        } else if (got) {
            std::printf("probe: FAIL a frame of identifier 0x%X\n", r.frame.can_id);
            return 1;
        } else if (markersSent < kMarkers) {
            if (!sendRouted(tx, kMarkerId, markersSent)) return failed("marker");
            markersSent++;
        } else {
            std::printf("probe: FAIL no marker read after %d sent\n", markersSent);
            return 1;
        }
    }
    int which = 0;
    std::memcpy(&which, r.frame.data, sizeof which);
    const long lost = (kFlood - floodRead) + which;
    std::printf("flood %d, queued %d, none counted before the losses\n", kFlood, floodRead);
    std::printf("marker %d of %d: drop count %s %u\n", which + 1, markersSent, r.counted ? "present" : "absent",
                r.drops);
    if (floodRead == 0 || floodRead == kFlood) {
        std::printf("probe: FAIL no losses to count\n");
        return 1;
    }
    if (!r.counted || static_cast<long>(r.drops) != lost) {
        std::printf("probe: FAIL drop count %u, %ld lost\n", r.drops, lost);
        return 1;
    }
    std::printf("drop count %ld as lost\n", lost);
    return 0;
}
