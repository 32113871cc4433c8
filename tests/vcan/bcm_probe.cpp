// SPDX-License-Identifier: Apache-2.0
// The broadcast manager (CAN_BCM) as python-can's cyclic tasks and the
// CANopen libraries built on them use it, as one unmodified program (run
// under libvcan by the tools test, and against the kernel by the kernel
// stage): a BCM socket connected to the interface, and a raw socket of its
// own on the same interface that sees the manager's frames (the host loops
// them back to its other sockets) and feeds its filters.
//
// Checked: a counted task (count frames at ival1, ival2 0: exactly that many
// frames, TX_EXPIRED with TX_COUNTEVT; count 1 gives none), a cyclic task
// that takes new data (no old frame once the new one is out), TX_READ and
// TX_STATUS, TX_DELETE (no frame afterwards), TX_READ / TX_DELETE of a task
// that does not exist, an unknown opcode and a short write, a content filter
// (RX_CHANGED only when masked bits change), RX_READ, RX_TIMEOUT (once per
// silence), RX_DELETE, and the address each message is read from.
//
// "No more" is shown with marks: the raw socket sends a frame of its own and
// reads it back; everything queued on the interface before it has been seen
// by then. Time is checked only as a lower bound (no timer fires early).
// Prints one line per finding ("bcm-probe: ..."); exit 0 when all hold, 1
// after one or more "bcm-probe: FAIL" lines.
//   bcm_probe IFNAME
#include <linux/can.h>
#include <linux/can/bcm.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bcm_common.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr std::size_t kHead = sizeof(struct bcm_msg_head);
constexpr long kFrameWrite = static_cast<long>(kHead + sizeof(struct can_frame));
constexpr canid_t kMark = 0x7E5;  // the probe's marks on the raw socket
constexpr Ms kLong{10000};        // the longest wait for anything expected
constexpr Ms kQuiet{500};         // a stretch in which nothing may come

// A message of the manager as read, with the address recvfrom gave.
struct Msg {
    Head head{};
    std::vector<struct can_frame> frames;
    socklen_t addrLen = 0;
    int family = 0;
    int ifindex = -1;
};

bool anyFailed = false;

bool check(bool ok, const std::string &what) {
    if (!ok) {
        std::printf("bcm-probe: FAIL %s\n", what.c_str());
        anyFailed = true;
    }
    return ok;
}

void say(const std::string &line) { std::printf("bcm-probe: %s\n", line.c_str()); }

struct can_frame frameOf(canid_t id, std::vector<std::uint8_t> data) {
    struct can_frame f {};
    f.can_id = id;
    f.len = static_cast<std::uint8_t>(data.size());
    std::memcpy(f.data, data.data(), data.size());
    return f;
}

std::string hex(std::uint32_t v) {
    char b[16];
    (void)std::snprintf(b, sizeof b, "%X", v);
    return b;
}

std::string text(const struct can_frame &f) {
    std::string s = hex(f.can_id) + "#";
    for (unsigned i = 0; i < f.len && i < CAN_MAX_DLEN; i++) {
        char b[4];
        (void)std::snprintf(b, sizeof b, "%02X", f.data[i]);
        s += b;
    }
    return s;
}

long usOf(const struct bcm_timeval &t) { return t.tv_sec * 1000000 + t.tv_usec; }

// "TX_STATUS 102 flags 0x0 count 0 ival1 0 ival2 20000 frames 102#BB from ifindex 3 (8 bytes)"
std::string text(const Msg &m) {
    std::string s = bcmOpName(m.head.opcode) + " " + hex(m.head.can_id) + " flags 0x" + hex(m.head.flags) + " count " +
                    std::to_string(m.head.count) + " ival1 " + std::to_string(usOf(m.head.ival1)) + " ival2 " +
                    std::to_string(usOf(m.head.ival2)) + " frames " + std::to_string(m.head.nframes);
    for (const auto &f : m.frames) s += " " + text(f);
    s += " from ifindex " + std::to_string(m.ifindex) + " (" + std::to_string(m.addrLen) + " bytes)";
    return s;
}

std::string errText(long r) { return r >= 0 ? std::to_string(r) : std::string(std::strerror(static_cast<int>(-r))); }

long msSince(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<Ms>(Clock::now() - t0).count());
}

// A BCM socket: its writes and the manager's messages.
class BcmSocket {
  public:
    explicit BcmSocket(int fd = -1) : fd_(fd) {}
    ~BcmSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    BcmSocket(const BcmSocket &) = delete;
    BcmSocket &operator=(const BcmSocket &) = delete;
    void reset(int fd) { fd_ = fd; }
    int fd() const { return fd_; }

    // One write to the BCM socket; what it returns, or -errno.
    long put(std::uint32_t opcode, std::uint32_t flags, canid_t id, std::uint32_t count, long ival1Us, long ival2Us,
             const std::vector<struct can_frame> &frames) const {
        Head h{};
        h.opcode = opcode;
        h.flags = flags;
        h.count = count;
        h.ival1 = {ival1Us / 1000000, ival1Us % 1000000};
        h.ival2 = {ival2Us / 1000000, ival2Us % 1000000};
        h.can_id = id;
        h.nframes = static_cast<std::uint32_t>(frames.size());
        std::vector<std::uint8_t> b(kHead + frames.size() * sizeof(struct can_frame));
        std::memcpy(b.data(), &h, kHead);
        if (!frames.empty()) std::memcpy(b.data() + kHead, frames.data(), frames.size() * sizeof(struct can_frame));
        return write(b);
    }
    long write(const std::vector<std::uint8_t> &b) const {
        const ssize_t n = ::write(fd_, b.data(), b.size());
        return n >= 0 ? static_cast<long>(n) : -errno;
    }
    long op(std::uint32_t opcode, canid_t id) const { return put(opcode, 0, id, 0, 0, 0, {}); }

    // The manager's next message, read by recvfrom as a library reads it.
    std::optional<Msg> next(Ms timeout) const {
        struct pollfd p {
            fd_, POLLIN, 0
        };
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::vector<std::uint8_t> buf(kHead + 257 * sizeof(struct canfd_frame));
        struct sockaddr_can from {};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&from), &len);
        if (n < static_cast<ssize_t>(kHead)) return std::nullopt;
        Msg m;
        std::memcpy(&m.head, buf.data(), kHead);
        m.addrLen = len;
        m.family = from.can_family;
        m.ifindex = from.can_ifindex;
        for (std::size_t i = 0; i < m.head.nframes && kHead + (i + 1) * sizeof(struct can_frame) <= std::size_t(n);
             i++) {
            struct can_frame f {};
            std::memcpy(&f, buf.data() + kHead + i * sizeof f, sizeof f);
            m.frames.push_back(f);
        }
        return m;
    }

  private:
    int fd_;
};

class Probe {
  public:
    bool open(const char *name) {
        index_ = static_cast<int>(::if_nametoindex(name));
        if (index_ == 0) return check(false, std::string("if_nametoindex ") + name + ": " + std::strerror(errno));
        raw_ = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
        if (raw_ < 0) return check(false, std::string("raw socket: ") + std::strerror(errno));
        const int on = 1;
        if (::setsockopt(raw_, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof on) != 0)
            return check(false, std::string("CAN_RAW_RECV_OWN_MSGS: ") + std::strerror(errno));
        struct sockaddr_can a {};
        a.can_family = AF_CAN;
        a.can_ifindex = index_;
        if (::bind(raw_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
            return check(false, std::string("bind: ") + std::strerror(errno));
        const int s = ::socket(PF_CAN, SOCK_DGRAM, CAN_BCM);
        if (s < 0) return check(false, std::string("BCM socket: ") + std::strerror(errno));
        bcm_.reset(s);
        if (::connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
            return check(false, std::string("connect: ") + std::strerror(errno));
        say("raw and BCM sockets on " + std::string(name) + " (ifindex " + std::to_string(index_) + ")");
        return true;
    }
    ~Probe() {
        if (raw_ >= 0) ::close(raw_);
    }
    Probe() = default;
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    int index() const { return index_; }
    const BcmSocket &bcm() const { return bcm_; }
    long put(std::uint32_t opcode, std::uint32_t flags, canid_t id, std::uint32_t count, long ival1Us, long ival2Us,
             const std::vector<struct can_frame> &frames) const {
        return bcm_.put(opcode, flags, id, count, ival1Us, ival2Us, frames);
    }
    long op(std::uint32_t opcode, canid_t id) const { return bcm_.op(opcode, id); }
    std::optional<Msg> next(Ms timeout) const { return bcm_.next(timeout); }

    bool send(const struct can_frame &f) const { return ::write(raw_, &f, sizeof f) == sizeof f; }

    // Reads the raw socket into the log until `done` holds or the time is up.
    bool waitFor(const std::function<bool()> &done, Ms timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            const auto left = std::chrono::duration_cast<Ms>(end - Clock::now()).count();
            if (left <= 0) return false;
            struct pollfd p {
                raw_, POLLIN, 0
            };
            if (::poll(&p, 1, static_cast<int>(left)) != 1) continue;
            struct can_frame f {};
            if (::recv(raw_, &f, sizeof f, MSG_DONTWAIT) == sizeof f) log_.push_back(f);
        }
        return true;
    }
    // Reads what the raw socket gets for a stretch of time.
    void watch(Ms stretch) {
        waitFor([] { return false; }, stretch);
    }
    std::size_t mark() const { return log_.size(); }
    // Sends a mark and reads until it is back: every frame queued on the
    // interface before it is in the log then. Returns the log's size after
    // the mark (0 when it did not come back).
    std::size_t settle() {
        const struct can_frame m = frameOf(kMark, {marks_++});
        if (!send(m)) return 0;
        const std::size_t from = log_.size();
        std::size_t at = 0;
        waitFor(
            [&] {
                for (std::size_t i = from; i < log_.size(); i++) {
                    if (log_[i].can_id == kMark && log_[i].data[0] == m.data[0]) at = i + 1;
                }
                return at != 0;
            },
            kLong);
        check(at != 0, "the mark " + text(m) + " did not come back on the raw socket");
        return at;
    }
    // The frames of an identifier in the log from `from` on.
    std::vector<struct can_frame> of(canid_t id, std::size_t from) const {
        std::vector<struct can_frame> out;
        for (std::size_t i = from; i < log_.size(); i++) {
            if (log_[i].can_id == id) out.push_back(log_[i]);
        }
        return out;
    }
    std::size_t count(canid_t id, std::size_t from) const { return of(id, from).size(); }

  private:
    int index_ = 0;
    int raw_ = -1;
    BcmSocket bcm_;
    std::uint8_t marks_ = 0;
    std::vector<struct can_frame> log_;
};

std::string texts(const std::vector<struct can_frame> &fs) {
    std::string s;
    for (const auto &f : fs) s += (s.empty() ? "" : " ") + text(f);
    return s.empty() ? "none" : s;
}

// A message as expected: its opcode, identifier, flags, count, frames and
// the interface it is said to come from.
bool expectMsg(const std::optional<Msg> &m, const std::string &what, std::uint32_t opcode, canid_t id,
               std::uint32_t flags, std::uint32_t count, const std::string &frames, int ifindex) {
    if (!m) return check(false, what + ": no message");
    say(what + ": " + text(*m));
    std::string got;
    for (const auto &f : m->frames) got += (got.empty() ? "" : " ") + text(f);
    bool ok =
        check(m->head.opcode == opcode && m->head.can_id == id, what + ": want " + bcmOpName(opcode) + " " + hex(id));
    ok = check(m->head.flags == flags, what + ": flags 0x" + hex(m->head.flags) + ", want 0x" + hex(flags)) && ok;
    ok = check(m->head.count == count,
               what + ": count " + std::to_string(m->head.count) + ", want " + std::to_string(count)) &&
         ok;
    ok = check(got == frames && m->head.nframes == m->frames.size(),
               what + ": frames '" + got + "', want '" + frames + "'") &&
         ok;
    ok = check(m->addrLen == 8 && m->family == AF_CAN && m->ifindex == ifindex,
               what + ": address of " + std::to_string(m->addrLen) + " bytes, family " + std::to_string(m->family) +
                   ", ifindex " + std::to_string(m->ifindex) + "; want 8, " + std::to_string(AF_CAN) + ", " +
                   std::to_string(ifindex)) &&
         ok;
    return ok;
}

bool expectNone(const Probe &p, const std::string &what) {
    const auto m = p.next(kQuiet);
    return check(!m, what + ": got " + (m ? text(*m) : ""));
}

bool expectResult(long r, long want, const std::string &what) {
    say(what + ": " + errText(r));
    return check(r == want, what + ": " + errText(r) + ", want " + errText(want));
}

// ------------------------------------------------------------ transmission

// count 5 at ival1 20 ms, ival2 0 (python-can's task with a duration):
// five frames, TX_EXPIRED when the count runs out, and the spent task kept.
void countedTask(Probe &p) {
    const canid_t id = 0x101;
    const std::uint32_t n = 5;
    const long ival1 = 20000;
    const std::uint32_t flags = SETTIMER | STARTTIMER | TX_COUNTEVT;
    const std::size_t m0 = p.mark();
    const auto t0 = Clock::now();
    expectResult(p.put(TX_SETUP, flags, id, n, ival1, 0, {frameOf(id, {0x11})}), kFrameWrite,
                 "counted TX_SETUP (count 5, ival1 20 ms, TX_COUNTEVT)");
    const auto m = p.next(kLong);
    const long ms = msSince(t0);
    // STARTTIMER sends the first frame at once: TX_ANNOUNCE stays in the task's flags.
    // A task's messages name no interface.
    expectMsg(m, "counted task end", TX_EXPIRED, id, flags | TX_ANNOUNCE, 0, "", 0);
    check(ms >= (n - 1) * ival1 / 1000 * 9 / 10, "TX_EXPIRED after " + std::to_string(ms) + " ms, before 4 intervals");
    p.waitFor([&] { return p.count(id, m0) >= n; }, kLong);
    const std::size_t s = p.settle();
    p.watch(Ms(15 * ival1 / 1000));
    p.settle();
    const auto fs = p.of(id, m0);
    say("counted task: " + std::to_string(fs.size()) + " frames (" + texts(fs) + "), TX_EXPIRED after " +
        std::to_string(ms) + " ms");
    check(fs.size() == n, "counted task: " + std::to_string(fs.size()) + " frames, want 5");
    check(p.count(id, s) == 0, "counted task: frames after the last one");
    expectResult(p.op(TX_READ, id), static_cast<long>(kHead), "TX_READ of the spent task");
    expectMsg(p.next(kLong), "spent task", TX_STATUS, id, flags | TX_ANNOUNCE, 0, "101#11", 0);
    expectResult(p.op(TX_DELETE, id), static_cast<long>(kHead), "TX_DELETE of the spent task");
}

// count 1: the frame sent at the start is the only one; the count is spent
// without a timer, and no TX_EXPIRED comes.
void countOfOne(Probe &p) {
    const canid_t id = 0x103;
    const std::size_t m0 = p.mark();
    expectResult(p.put(TX_SETUP, SETTIMER | STARTTIMER | TX_COUNTEVT, id, 1, 20000, 0, {frameOf(id, {0x33})}),
                 kFrameWrite, "TX_SETUP with count 1");
    const auto m = p.next(kQuiet);
    say(std::string("count 1: ") + (m ? text(*m) : "no message"));
    check(!m, "count 1: a message");
    p.settle();
    p.watch(Ms(300));
    p.settle();
    const auto fs = p.of(id, m0);
    say("count 1: frames " + texts(fs));
    check(fs.size() == 1, "count 1: " + std::to_string(fs.size()) + " frames");
    expectResult(p.op(TX_DELETE, id), static_cast<long>(kHead), "TX_DELETE of the count-1 task");
}

// A cyclic task (ival2 20 ms) whose data changes as python-can's modify_data
// changes it (TX_SETUP without timer flags); TX_READ; TX_DELETE.
void cyclicTask(Probe &p) {
    const canid_t id = 0x102;
    const long ival2 = 20000;
    // python-can's check that no task of that identifier runs yet.
    expectResult(p.op(TX_READ, id), -EINVAL, "TX_READ of a task that does not exist");
    const std::size_t m0 = p.mark();
    expectResult(p.put(TX_SETUP, SETTIMER | STARTTIMER, id, 0, 0, ival2, {frameOf(id, {0xAA})}), kFrameWrite,
                 "cyclic TX_SETUP (ival2 20 ms)");
    check(p.waitFor([&] { return p.count(id, m0) >= 3; }, kLong),
          "cyclic task: " + std::to_string(p.count(id, m0)) + " frames");
    expectResult(p.put(TX_SETUP, 0, id, 0, 0, 0, {frameOf(id, {0xBB})}), kFrameWrite, "TX_SETUP with new data");
    const std::size_t s = p.settle();
    check(p.waitFor([&] { return p.count(id, s) >= 3; }, kLong),
          "cyclic task after the update: " + std::to_string(p.count(id, s)) + " frames");
    const auto before = p.of(id, m0);
    std::size_t oldAfterNew = 0;
    bool seenNew = false;
    for (const auto &f : before) {
        seenNew = seenNew || f.data[0] == 0xBB;
        if (seenNew && f.data[0] == 0xAA) oldAfterNew++;
    }
    const auto after = p.of(id, s);
    std::size_t old = 0;
    for (const auto &f : after) old += f.data[0] == 0xAA ? 1 : 0;
    say("cyclic task: " + std::to_string(before.size() - after.size()) + " frames until the update was settled, then " +
        std::to_string(after.size()) + " with the new data (" + std::to_string(old) + " old)");
    check(old == 0 && oldAfterNew == 0, "cyclic task: old data after the new data was out");

    expectResult(p.op(TX_READ, id), static_cast<long>(kHead), "TX_READ of the running task");
    // The update's flags (none) are the task's flags now; the intervals stay.
    expectMsg(p.next(kLong), "running task", TX_STATUS, id, 0, 0, "102#BB", 0);

    expectResult(p.op(TX_DELETE, id), static_cast<long>(kHead), "TX_DELETE of the running task");
    const std::size_t d = p.settle();
    p.watch(Ms(15 * ival2 / 1000));
    p.settle();
    const auto late = p.of(id, d);
    say("after TX_DELETE: frames " + texts(late));
    check(late.empty(), "frames of the deleted task");
    expectResult(p.op(TX_DELETE, id), -EINVAL, "TX_DELETE of the deleted task");
    expectResult(p.op(TX_READ, id), -EINVAL, "TX_READ of the deleted task");
}

void badRequests(const Probe &p) {
    expectResult(p.op(0, 0x104), -EINVAL, "opcode 0");
    expectResult(p.op(99, 0x104), -EINVAL, "opcode 99");
    expectResult(p.bcm().write(std::vector<std::uint8_t>(kHead - 1, 0)), -EINVAL, "a write shorter than the head");
    expectResult(p.op(RX_DELETE, 0x104), -EINVAL, "RX_DELETE of a filter that does not exist");
    expectResult(p.op(RX_READ, 0x104), -EINVAL, "RX_READ of a filter that does not exist");
}

// ------------------------------------------------------------ reception

// A filter on the first data byte: RX_CHANGED for the first frame and for a
// change of that byte, none for the same frame or a change elsewhere.
void contentFilter(Probe &p) {
    const canid_t id = 0x201;
    const auto mask = frameOf(id, {0xFF, 0, 0, 0, 0, 0, 0, 0});
    expectResult(p.put(RX_SETUP, 0, id, 0, 0, 0, {mask}), kFrameWrite, "RX_SETUP with the mask FF00000000000000");
    p.send(frameOf(id, {0x01, 0x00}));
    expectMsg(p.next(kLong), "first frame", RX_CHANGED, id, 0, 0, "201#0100", p.index());
    // Neither of these is a change; the next message is for the third frame.
    p.send(frameOf(id, {0x01, 0x00}));
    p.send(frameOf(id, {0x01, 0x55}));
    p.send(frameOf(id, {0x02, 0x55}));
    expectMsg(p.next(kLong), "same frame, a change outside the mask, a change inside", RX_CHANGED, id, 0, 0, "201#0255",
              p.index());
    expectResult(p.op(RX_READ, id), static_cast<long>(kHead), "RX_READ of the filter");
    expectMsg(p.next(kLong), "filter", RX_STATUS, id, 0, 0, "201#FF00000000000000", p.index());
    expectResult(p.op(RX_DELETE, id), static_cast<long>(kHead), "RX_DELETE of the filter");
    p.send(frameOf(id, {0x03, 0x55}));
    p.settle();
    expectNone(p, "a change after RX_DELETE");
    expectResult(p.op(RX_DELETE, id), -EINVAL, "RX_DELETE of the deleted filter");
}

// A filter on the identifier alone with ival1 100 ms: RX_TIMEOUT when no
// frame comes, once per silence, and again after a frame.
void rxTimeout(Probe &p) {
    const canid_t id = 0x202;
    const long ival1 = 100000;
    const std::uint32_t flags = SETTIMER | STARTTIMER | RX_FILTER_ID;
    auto t0 = Clock::now();
    // No frames: the identifier alone decides (the manager adds RX_FILTER_ID).
    expectResult(p.put(RX_SETUP, SETTIMER | STARTTIMER, id, 0, ival1, 0, {}), static_cast<long>(kHead),
                 "RX_SETUP without frames, ival1 100 ms");
    // Before any frame the filter's interface is the socket's.
    expectMsg(p.next(kLong), "silence", RX_TIMEOUT, id, flags, 0, "", p.index());
    long ms = msSince(t0);
    check(ms >= ival1 / 1000 * 9 / 10, "RX_TIMEOUT after " + std::to_string(ms) + " ms");
    expectNone(p, "the silence goes on");
    p.send(frameOf(id, {0x01}));
    t0 = Clock::now();
    expectMsg(p.next(kLong), "a frame", RX_CHANGED, id, flags, 0, "202#01", p.index());
    expectMsg(p.next(kLong), "silence after a frame", RX_TIMEOUT, id, flags, 0, "", p.index());
    ms = msSince(t0);
    check(ms >= ival1 / 1000 * 9 / 10, "RX_TIMEOUT after " + std::to_string(ms) + " ms");
    say("RX_TIMEOUT after " + std::to_string(ms) + " ms of silence");
    expectResult(p.op(RX_DELETE, id), static_cast<long>(kHead), "RX_DELETE of the timed filter");
    expectNone(p, "after RX_DELETE");
}

// A filter of a socket connected to every interface (ifindex 0): its
// messages come from interface 0 until a frame came, then from the frame's.
void anyInterface(Probe &p) {
    const canid_t id = 0x203;
    const std::uint32_t flags = SETTIMER | STARTTIMER | RX_FILTER_ID;
    const BcmSocket any(::socket(PF_CAN, SOCK_DGRAM, CAN_BCM));
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = 0;
    if (!check(any.fd() >= 0 && ::connect(any.fd(), reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0,
               std::string("BCM socket on every interface: ") + std::strerror(errno)))
        return;
    expectResult(any.put(TX_SETUP, SETTIMER | STARTTIMER, 0x204, 0, 0, 20000, {frameOf(0x204, {0x44})}), -ENODEV,
                 "TX_SETUP on every interface");
    expectResult(any.put(RX_SETUP, SETTIMER | STARTTIMER, id, 0, 100000, 0, {}), static_cast<long>(kHead),
                 "RX_SETUP on every interface");
    expectMsg(any.next(kLong), "every interface, silence", RX_TIMEOUT, id, flags, 0, "", 0);
    expectResult(any.op(RX_READ, id), static_cast<long>(kHead), "RX_READ on every interface");
    expectMsg(any.next(kLong), "every interface, filter", RX_STATUS, id, flags, 0, "", 0);
    // The frame is received where it was sent and by every other interface
    // of the host on the same bus (in the kernel stage can1 hears can0): one
    // RX_CHANGED each, in the order the interfaces took it. The last one is
    // the filter's interface from then on.
    p.send(frameOf(id, {0x01}));
    auto m = any.next(kLong);
    int last = 0;
    int changes = 0;
    while (m && m->head.opcode == RX_CHANGED) {
        changes++;
        last = m->ifindex;
        expectMsg(m, "every interface, a frame", RX_CHANGED, id, flags, 0, "203#01", last != 0 ? last : -1);
        m = any.next(kLong);
    }
    check(changes >= 1, "every interface: no RX_CHANGED for the frame");
    expectMsg(m, "every interface, silence after a frame", RX_TIMEOUT, id, flags, 0, "", last);
    expectResult(any.op(RX_READ, id), static_cast<long>(kHead), "RX_READ on every interface after a frame");
    expectMsg(any.next(kLong), "every interface, filter after a frame", RX_STATUS, id, flags, 0, "", last);
    expectResult(any.op(RX_DELETE, id), static_cast<long>(kHead), "RX_DELETE on every interface");
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "can0";
    Probe p;
    if (!p.open(name)) return 1;
    countedTask(p);
    countOfOne(p);
    cyclicTask(p);
    badRequests(p);
    contentFilter(p);
    rxTimeout(p);
    anyInterface(p);
    if (anyFailed) return 1;
    say("ok");
    return 0;
}
