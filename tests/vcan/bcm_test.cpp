// SPDX-License-Identifier: Apache-2.0
// CAN_BCM sockets through libvcan: transmission tasks and receive filters of
// the broadcast manager, against the socket API as a program uses it. The
// test links libvcan.so ahead of libc (as a preload would put it) and runs
// its own hub.
//
// "Nothing more" is shown as in the raw-socket tests: once a raw sender has
// its own frame back and one status round trip to the single-threaded hub is
// done, every delivery of that frame (to raw sockets and to BCM filters) is
// done, and the queues are drained without blocking. Only the end of a
// periodic task is watched over a stretch of time: many of its intervals.
#include <linux/can.h>
#include <linux/can/bcm.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bcm_common.h"
#include "e2e_fixture.h"
#include "vcan/proto.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frames = std::vector<std::string>;

constexpr std::size_t kHead = sizeof(struct bcm_msg_head);

struct bcm_timeval tv(long us) {
    return {us / 1000000, us % 1000000};
}

// A request to the broadcast manager: head fields and frames in candump form
// ("123#0102", "123#R", "123##1AABB" with CAN_FD_FRAME).
struct Req {
    std::uint32_t opcode = TX_SETUP;
    std::uint32_t flags = 0;
    std::uint32_t count = 0;
    struct bcm_timeval ival1 {};
    struct bcm_timeval ival2 {};
    canid_t id = 0;
    Frames frames;
    std::optional<std::uint32_t> nframes;  // default: the number of frames
    std::size_t extra = 0;                 // bytes after the frames
    std::size_t cut = 0;                   // bytes taken off the end
    int firstLen = -1;                     // the len byte of the first frame, when >= 0

    std::vector<std::uint8_t> bytes() const {
        Head h{};
        h.opcode = opcode;
        h.flags = flags;
        h.count = count;
        h.ival1 = ival1;
        h.ival2 = ival2;
        h.can_id = id;
        h.nframes = nframes.value_or(static_cast<std::uint32_t>(frames.size()));
        std::vector<std::uint8_t> out(kHead);
        std::memcpy(out.data(), &h, kHead);
        for (const auto &f : frames) {
            const auto rec = vcan::parseFrame(f);
            EXPECT_TRUE(rec.has_value()) << f;
            if (rec) out.insert(out.end(), rec->begin(), rec->end());
        }
        if (firstLen >= 0 && out.size() > kHead + 4) out[kHead + 4] = static_cast<std::uint8_t>(firstLen);
        out.resize(out.size() + extra - std::min(cut, out.size() + extra), 0);
        return out;
    }
};

// A message of the broadcast manager as read: its head and frames in candump form.
struct Msg {
    Head head{};
    Frames frames;
};

class BcmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ns_ = e2e::uniqueNamespace("bcm");
        ASSERT_TRUE(hub_.start(ns_, {"can0"}));
        ::setenv("VCAN_NS", ns_.c_str(), 1);
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
        hub_.stop();
        ::unsetenv("VCAN_NS");
    }

    static int index() { return static_cast<int>(::if_nametoindex("can0")); }

    int keep(int s) {
        EXPECT_GE(s, 0) << std::strerror(errno);
        if (s >= 0) fds_.push_back(s);
        return s;
    }

    static int connectTo(int s, int ifindex) {
        struct sockaddr_can a {};
        a.can_family = AF_CAN;
        a.can_ifindex = ifindex;
        return ::connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    }

    int bcm() {
        const int s = keep(::socket(PF_CAN, SOCK_DGRAM, CAN_BCM));
        EXPECT_EQ(connectTo(s, index()), 0) << std::strerror(errno);
        return s;
    }

    // A raw socket that sees its own frames (so a test knows when the hub
    // routed them), with CAN FD.
    int raw(bool own = true) {
        const int s = keep(::socket(PF_CAN, SOCK_RAW, CAN_RAW));
        const int on = 1;
        if (own) ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof on);
        ::setsockopt(s, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on);
        struct sockaddr_can a {};
        a.can_family = AF_CAN;
        a.can_ifindex = index();
        EXPECT_EQ(::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0) << std::strerror(errno);
        return s;
    }

    // What the write returns: the byte count, or -errno.
    static long put(int s, const Req &r) {
        const auto b = r.bytes();
        const ssize_t n = ::write(s, b.data(), b.size());
        return n >= 0 ? static_cast<long>(n) : -errno;
    }

    static long expectedSize(const Req &r) { return static_cast<long>(r.bytes().size() - r.extra); }

    static std::optional<Msg> next(int s, int timeoutMs = 10000) {
        struct pollfd p {
            s, POLLIN, 0
        };
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::vector<std::uint8_t> buf(kHead + 257 * sizeof(struct canfd_frame));
        const ssize_t n = ::recv(s, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < static_cast<ssize_t>(kHead)) return std::nullopt;
        Msg m;
        std::memcpy(&m.head, buf.data(), kHead);
        const std::size_t cfsiz =
            (m.head.flags & CAN_FD_FRAME) != 0 ? sizeof(struct canfd_frame) : sizeof(struct can_frame);
        EXPECT_EQ(static_cast<std::size_t>(n), kHead + m.head.nframes * cfsiz);
        for (std::size_t i = 0; i < m.head.nframes && kHead + (i + 1) * cfsiz <= static_cast<std::size_t>(n); i++) {
            m.frames.push_back(vcan::formatFrame(buf.data() + kHead + i * cfsiz, cfsiz));
        }
        return m;
    }

    static std::vector<Msg> drainMessages(int s) {
        std::vector<Msg> out;
        while (auto m = next(s, 0)) out.push_back(*m);
        return out;
    }

    static std::optional<std::string> frame(int s, int timeoutMs = 10000) {
        struct pollfd p {
            s, POLLIN, 0
        };
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::uint8_t buf[vcan::kFdMtu];
        const ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return std::nullopt;
        return vcan::formatFrame(buf, static_cast<std::size_t>(n));
    }

    static Frames drainFrames(int s) {
        Frames out;
        while (auto f = frame(s, 0)) out.push_back(*f);
        return out;
    }

    // Sends a frame from a raw sender that receives its own, and returns once
    // the hub has delivered it everywhere.
    void sendAndSettle(int sender, const std::string &text) {
        const auto rec = vcan::parseFrame(text);
        ASSERT_TRUE(rec.has_value()) << text;
        ASSERT_EQ(::write(sender, rec->data(), rec->size()), static_cast<ssize_t>(rec->size()));
        ASSERT_EQ(frame(sender), e2e::canonicalFrame(text));
        ASSERT_NE(hub_.status(), "");
    }

    std::shared_ptr<e2e::Monitor> mon_ = std::make_shared<e2e::Monitor>();
    e2e::Hub hub_{mon_};
    std::string ns_;
    std::vector<int> fds_;
};

// "RX_CHANGED 200 200#0111": what a test compares of a message.
std::string summary(const Msg &m) {
    char id[16];
    (void)std::snprintf(id, sizeof id, "%X", m.head.can_id);
    std::string s = bcmOpName(m.head.opcode) + " " + id;
    for (const auto &f : m.frames) s += " " + f;
    return s;
}

std::vector<std::string> summaries(const std::vector<Msg> &ms) {
    std::vector<std::string> out;
    for (const auto &m : ms) out.push_back(summary(m));
    return out;
}

// ------------------------------------------------------------ transmission

// count frames at ival1, sent in turn, then TX_EXPIRED (TX_COUNTEVT), and not
// one frame more; TX_READ reports the spent task.
TEST_F(BcmTest, CountedTaskSendsItsFramesInTurnThenReportsExpiry) {
    const int reader = raw(false);
    const int b = bcm();
    Req setup;
    setup.flags = SETTIMER | STARTTIMER | TX_COUNTEVT;
    setup.count = 5;
    setup.ival1 = tv(5000);
    setup.id = 0x123;
    setup.frames = {"123#0A", "123#0B"};
    ASSERT_EQ(put(b, setup), expectedSize(setup));
    Frames got;
    for (int i = 0; i < 5; i++) {
        const auto f = frame(reader);
        ASSERT_TRUE(f.has_value()) << "after " << got.size() << " frames";
        got.push_back(*f);
    }
    EXPECT_EQ(got, (Frames{"123#0A", "123#0B", "123#0A", "123#0B", "123#0A"}));
    const auto expired = next(b);
    ASSERT_TRUE(expired.has_value());
    EXPECT_EQ(summary(*expired), "TX_EXPIRED 123");
    EXPECT_EQ(expired->head.count, 0u);
    // The hub sends a task's frame before its message: nothing is on its way.
    ASSERT_NE(hub_.status(), "");
    EXPECT_EQ(drainFrames(reader), Frames{});

    Req read;
    read.opcode = TX_READ;
    read.id = 0x123;
    ASSERT_EQ(put(b, read), static_cast<long>(kHead));
    const auto status = next(b);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(summary(*status), "TX_STATUS 123 123#0A 123#0B");
    EXPECT_EQ(status->head.count, 0u);
    EXPECT_EQ(status->head.ival1.tv_usec, 5000);
    // Starting the timer announces the first frame: the flag stays with the task.
    EXPECT_EQ(status->head.flags, SETTIMER | STARTTIMER | TX_COUNTEVT | TX_ANNOUNCE);
    EXPECT_EQ(drainMessages(b).size(), 0u);
}

// A cyclic task (ival2) takes new data while it runs, is seen by raw sockets
// of its own process, and stops with TX_DELETE, as the tasks of a socket do
// when it is closed.
TEST_F(BcmTest, CyclicTaskTakesNewDataAndStopsOnDeleteOrClose) {
    const int reader = raw(false);
    const int b = bcm();
    const int other = keep(::socket(PF_CAN, SOCK_DGRAM, CAN_BCM));
    ASSERT_EQ(connectTo(other, index()), 0);
    Req cyclic;
    cyclic.flags = SETTIMER | STARTTIMER;
    cyclic.ival2 = tv(10000);
    cyclic.id = 0x321;
    cyclic.frames = {"321#01"};
    ASSERT_EQ(put(b, cyclic), expectedSize(cyclic));
    Req remote = cyclic;
    remote.id = 0x701 | CAN_RTR_FLAG;
    remote.frames = {"701#R"};
    ASSERT_EQ(put(other, remote), expectedSize(remote));

    int ones = 0, remotes = 0;
    while (ones < 5 || remotes < 3) {
        const auto f = frame(reader);
        ASSERT_TRUE(f.has_value()) << ones << " data and " << remotes << " remote frames";
        ones += *f == "321#01" ? 1 : 0;
        remotes += *f == "701#R" ? 1 : 0;
    }

    // New data alone: no SETTIMER, no STARTTIMER, the timer runs on.
    Req update;
    update.id = 0x321;
    update.frames = {"321#0202"};
    ASSERT_EQ(put(b, update), expectedSize(update));
    int twos = 0;
    for (int seen = 0; twos < 5; seen++) {
        ASSERT_LT(seen, 1000) << "the new data does not come";
        const auto f = frame(reader);
        ASSERT_TRUE(f.has_value());
        if (twos > 0 && *f != "701#R") {
            EXPECT_EQ(*f, "321#0202") << "old data after the new";
        }
        twos += *f == "321#0202" ? 1 : 0;
    }
    Req read;
    read.opcode = TX_READ;
    read.id = 0x321;
    ASSERT_EQ(put(b, read), static_cast<long>(kHead));
    const auto status = next(b);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(summary(*status), "TX_STATUS 321 321#0202");
    EXPECT_EQ(status->head.ival2.tv_usec, 10000);
    EXPECT_EQ(status->head.flags, 0u);  // the flags of the last TX_SETUP

    Req del;
    del.opcode = TX_DELETE;
    del.id = 0x321;
    ASSERT_EQ(put(b, del), static_cast<long>(kHead));
    ::close(other);
    fds_.pop_back();
    EXPECT_EQ(put(b, del), -EINVAL) << "a task that is gone";
    ASSERT_NE(hub_.status(), "");
    (void)drainFrames(reader);
    // Fifty intervals of both tasks without a frame.
    EXPECT_EQ(frame(reader, 500), std::nullopt);
}

TEST_F(BcmTest, FdTasksAndSingleFramesReachFdReaders) {
    const int reader = raw(false);
    const int b = bcm();
    Req announce;
    announce.flags = CAN_FD_FRAME | TX_ANNOUNCE;  // one frame now, no timer
    announce.id = 0x18FF0001u | CAN_EFF_FLAG;
    announce.frames = {"18FF0001##1000102030405060708090A0B"};
    ASSERT_EQ(put(b, announce), static_cast<long>(kHead + sizeof(struct canfd_frame)));
    EXPECT_EQ(frame(reader), "18FF0001##1000102030405060708090A0B");
    Req single;
    single.opcode = TX_SEND;
    single.frames = {"7FF#C0FFEE"};
    ASSERT_EQ(put(b, single), static_cast<long>(kHead + sizeof(struct can_frame)));
    EXPECT_EQ(frame(reader), "7FF#C0FFEE");
    // Classic and FD tasks of one identifier are two tasks.
    Req classic;
    classic.opcode = TX_READ;
    classic.id = announce.id;
    EXPECT_EQ(put(b, classic), -EINVAL);
    classic.flags = CAN_FD_FRAME;
    EXPECT_EQ(put(b, classic), static_cast<long>(kHead));
    const auto status = next(b);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->frames, Frames{"18FF0001##1000102030405060708090A0B"});
}

// ------------------------------------------------------------ reception

// A content filter reports a frame when the bits of its mask change (and the
// first one); RX_FILTER_ID reports every frame; RX_READ answers, RX_DELETE ends it.
TEST_F(BcmTest, ContentFilterReportsOnlyChanges) {
    const int sender = raw();
    const int b = bcm();
    Req content;
    content.opcode = RX_SETUP;
    content.id = 0x200;
    content.frames = {"200#FF00"};  // the first data byte matters
    ASSERT_EQ(put(b, content), expectedSize(content));
    Req any;
    any.opcode = RX_SETUP;
    any.id = 0x201;
    any.flags = RX_FILTER_ID;
    ASSERT_EQ(put(b, any), static_cast<long>(kHead));
    Req lengths;
    lengths.opcode = RX_SETUP;
    lengths.id = 0x202;
    lengths.flags = RX_CHECK_DLC;
    lengths.frames = {"202#FF"};
    ASSERT_EQ(put(b, lengths), expectedSize(lengths));

    for (const char *f : {"200#0111", "200#0122", "200#0222", "201#0333", "200#0222", "200#02", "201#0333", "202#01",
                          "202#0100", "202#0100", "123#0999", "200#0999"}) {
        sendAndSettle(sender, f);
    }
    EXPECT_EQ(summaries(drainMessages(b)),
              (std::vector<std::string>{"RX_CHANGED 200 200#0111", "RX_CHANGED 200 200#0222", "RX_CHANGED 201 201#0333",
                                        "RX_CHANGED 201 201#0333", "RX_CHANGED 202 202#01", "RX_CHANGED 202 202#0100",
                                        "RX_CHANGED 200 200#0999"}));

    Req read;
    read.opcode = RX_READ;
    read.id = 0x200;
    ASSERT_EQ(put(b, read), static_cast<long>(kHead));
    const auto status = next(b);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(summary(*status), "RX_STATUS 200 200#FF00");

    Req del;
    del.opcode = RX_DELETE;
    del.id = 0x200;
    ASSERT_EQ(put(b, del), static_cast<long>(kHead));
    EXPECT_EQ(put(b, del), -EINVAL);
    sendAndSettle(sender, "200#0A");
    EXPECT_EQ(drainMessages(b).size(), 0u);
}

// RX_TIMEOUT when the frame stays away for ival1, again after the next frame
// restarted the timer; with RX_ANNOUNCE_RESUME the frame after a time-out is
// reported even with the same content.
TEST_F(BcmTest, RxTimeoutFiresWhenTheFrameStaysAway) {
    const int sender = raw();
    const int b = bcm();
    Req watch;
    watch.opcode = RX_SETUP;
    watch.flags = SETTIMER | STARTTIMER | RX_ANNOUNCE_RESUME;
    watch.ival1 = tv(100000);
    watch.id = 0x300;
    watch.frames = {"300#FF"};
    const auto start = Clock::now();
    ASSERT_EQ(put(b, watch), expectedSize(watch));
    const auto first = next(b);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(summary(*first), "RX_TIMEOUT 300");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90)) << "the time-out came before ival1";
    for (int round = 0; round < 2; round++) {
        sendAndSettle(sender, "300#11");
        const auto changed = next(b);
        ASSERT_TRUE(changed.has_value()) << "round " << round;
        EXPECT_EQ(summary(*changed), "RX_CHANGED 300 300#11") << "round " << round;
        const auto timeout = next(b);
        ASSERT_TRUE(timeout.has_value()) << "round " << round;
        EXPECT_EQ(summary(*timeout), "RX_TIMEOUT 300") << "round " << round;
    }
}

// ival2 throttles RX_CHANGED: the first change at once, then at most one per
// interval, carrying the newest frame.
TEST_F(BcmTest, Ival2ThrottlesChangeReports) {
    const int sender = raw();
    const int b = bcm();
    Req throttled;
    throttled.opcode = RX_SETUP;
    throttled.flags = SETTIMER | RX_FILTER_ID;
    throttled.ival2 = tv(1000000);
    throttled.id = 0x400;
    ASSERT_EQ(put(b, throttled), static_cast<long>(kHead));
    const auto start = Clock::now();
    for (const char *f :
         {"400#00", "400#01", "400#02", "400#03", "400#04", "400#05", "400#06", "400#07", "400#08", "400#09"}) {
        sendAndSettle(sender, f);
    }
    const bool quick = Clock::now() - start < std::chrono::milliseconds(900);
    std::vector<std::string> got;
    while (got.empty() || got.back() != "RX_CHANGED 400 400#09") {
        const auto m = next(b);
        ASSERT_TRUE(m.has_value()) << "after " << got.size() << " reports";
        got.push_back(summary(*m));
        ASSERT_LE(got.size(), 10u);
    }
    EXPECT_EQ(got.front(), "RX_CHANGED 400 400#00");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "the newest frame came before ival2 ended";
    // All ten frames inside one interval: the first report and the newest at its end.
    if (quick) {
        EXPECT_EQ(got.size(), 2u);
    }
}

// An RTR filter answers a remote request with its frame; a remote frame the
// socket sends itself reaches its own filters as on a kernel's loopback.
TEST_F(BcmTest, RemoteRequestIsAnsweredByTheFilter) {
    const int reader = raw(false);
    const int b = bcm();
    Req answer;
    answer.opcode = RX_SETUP;
    answer.flags = RX_RTR_FRAME;
    answer.id = 0x300 | CAN_RTR_FLAG;
    answer.frames = {"300#AABB"};
    ASSERT_EQ(put(b, answer), expectedSize(answer));
    Req ask;
    ask.opcode = TX_SEND;
    ask.frames = {"300#R"};
    ASSERT_EQ(put(b, ask), expectedSize(ask));
    EXPECT_EQ(frame(reader), "300#R");
    EXPECT_EQ(frame(reader), "300#AABB");
    const int sender = raw();
    sendAndSettle(sender, "300#R");
    EXPECT_EQ(frame(reader), "300#R");
    EXPECT_EQ(frame(reader), "300#AABB");
    EXPECT_EQ(drainMessages(b).size(), 0u);  // an RTR filter reports nothing
}

// ------------------------------------------------------------ errors

struct BadRequest {
    const char *name;
    Req req;
    int error;
    std::optional<Req> before;  // a request that succeeds first (a task to update)
};

// Cases print as their names.
void PrintTo(const BadRequest &b, std::ostream *os) { *os << b.name; }

Req make(std::uint32_t opcode, std::uint32_t flags, canid_t id, Frames frames) {
    Req r;
    r.opcode = opcode;
    r.flags = flags;
    r.id = id;
    r.frames = std::move(frames);
    return r;
}

Req withTimes(Req r, struct bcm_timeval a, struct bcm_timeval b) {
    r.ival1 = a;
    r.ival2 = b;
    return r;
}

Req withCount(Req r, std::optional<std::uint32_t> nframes, std::size_t extra) {
    r.nframes = nframes;
    r.extra = extra;
    return r;
}

Req withLength(Req r, int len) {
    r.firstLen = len;
    return r;
}

Req cut(Req r, std::size_t bytes) {
    r.cut = bytes;
    return r;
}

class BcmRequestTest : public BcmTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(BcmRequestTest, IsRefusedAndChangesNothing) {
    const int reader = raw(false);
    const int b = bcm();
    if (GetParam().before) {
        ASSERT_GT(put(b, *GetParam().before), 0);
    }
    EXPECT_EQ(put(b, GetParam().req), -GetParam().error);
    ASSERT_NE(hub_.status(), "");
    EXPECT_EQ(drainFrames(reader), Frames{});
    EXPECT_EQ(drainMessages(b).size(), 0u);
}

const Frames kOne{"123#01"};

INSTANTIATE_TEST_SUITE_P(
    Vcan, BcmRequestTest,
    ::testing::Values(
        BadRequest{"UnknownOpcode", make(99, 0, 0x123, {}), EINVAL, {}},
        BadRequest{"ReplyOpcodeAsRequest", make(RX_CHANGED, 0, 0x123, {}), EINVAL, {}},
        BadRequest{"TxDeleteOfNoTask", make(TX_DELETE, 0, 0x123, {}), EINVAL, {}},
        BadRequest{"TxReadOfNoTask", make(TX_READ, 0, 0x123, {}), EINVAL, {}},
        BadRequest{"RxDeleteOfNoFilter", make(RX_DELETE, 0, 0x123, {}), EINVAL, {}},
        BadRequest{"RxReadOfNoFilter", make(RX_READ, 0, 0x123, {}), EINVAL, {}},
        BadRequest{"TxSetupWithoutFrames", make(TX_SETUP, TX_ANNOUNCE, 0x123, {}), EINVAL, {}},
        BadRequest{"TxSetupWith257Frames",
                   withCount(make(TX_SETUP, TX_ANNOUNCE, 0x123, kOne), 257, std::size_t{256} * 16),
                   EINVAL,
                   {}},
        BadRequest{
            "TxSetupFewerFramesThanNframes", withCount(make(TX_SETUP, TX_ANNOUNCE, 0x123, kOne), 2, 0), EFAULT, {}},
        BadRequest{"TxSetupClassicLengthNine", withLength(make(TX_SETUP, TX_ANNOUNCE, 0x123, kOne), 9), EINVAL, {}},
        BadRequest{"TxSetupFdLength65",
                   withLength(make(TX_SETUP, TX_ANNOUNCE | CAN_FD_FRAME, 0x123, {"123##0"}), 65),
                   EINVAL,
                   {}},
        BadRequest{"WriteNotHeadPlusFrames", withCount(make(TX_SETUP, TX_ANNOUNCE, 0x123, kOne), {}, 3), EINVAL, {}},
        BadRequest{"WriteShorterThanTheHead", cut(make(TX_READ, 0, 0x123, {}), 1), EINVAL, {}},
        BadRequest{"MicrosecondsOfAWholeSecond",
                   withTimes(make(TX_SETUP, SETTIMER | STARTTIMER, 0x123, kOne), {0, 1000000}, {}),
                   EINVAL,
                   {}},
        BadRequest{
            "NegativeSeconds", withTimes(make(TX_SETUP, SETTIMER | STARTTIMER, 0x123, kOne), {}, {-1, 0}), EINVAL, {}},
        BadRequest{
            "MoreThan400Days", withTimes(make(RX_SETUP, SETTIMER, 0x123, kOne), {400L * 86400 + 1, 0}, {}), EINVAL, {}},
        BadRequest{"UpdateWithMoreFramesThanTheTask", make(TX_SETUP, 0, 0x123, {"123#01", "123#02"}), E2BIG,
                   make(TX_SETUP, 0, 0x123, kOne)},
        BadRequest{"RtrFilterForADataIdentifier", make(RX_SETUP, RX_RTR_FRAME, 0x123, kOne), EINVAL, {}},
        BadRequest{"RtrFilterWithTwoFrames",
                   make(RX_SETUP, RX_RTR_FRAME, 0x123 | CAN_RTR_FLAG, {"123#01", "123#02"}),
                   EINVAL,
                   {}},
        BadRequest{"TxSendOfTwoFrames", make(TX_SEND, 0, 0x123, {"123#01", "123#02"}), EINVAL, {}},
        BadRequest{"TxSendClassicLengthNine", withLength(make(TX_SEND, 0, 0x123, kOne), 9), EINVAL, {}}),
    [](const ::testing::TestParamInfo<BadRequest> &i) { return std::string(i.param.name); });

// A BCM socket is connected, not bound, has no CAN_RAW options, and sends
// only on an interface it names.
TEST_F(BcmTest, SocketCallsAnswerAsForABcmSocket) {
    const int s = keep(::socket(PF_CAN, SOCK_DGRAM, CAN_BCM));
    EXPECT_EQ(put(s, make(TX_SEND, 0, 0, kOne)), -ENOTCONN);
    int v = 0;
    socklen_t len = sizeof v;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_TYPE, &v, &len), 0);
    EXPECT_EQ(v, SOCK_DGRAM);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_PROTOCOL, &v, &len), 0);
    EXPECT_EQ(v, CAN_BCM);
    const int on = 1;
    EXPECT_EQ(::setsockopt(s, SOL_CAN_RAW, CAN_RAW_LOOPBACK, &on, sizeof on), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    struct sockaddr_can a {};
    a.can_family = AF_CAN;
    a.can_ifindex = index();
    EXPECT_EQ(::bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    socklen_t alen = sizeof a;
    EXPECT_EQ(::getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &alen), -1);  // the kernel has none either
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(::connect(s, reinterpret_cast<struct sockaddr *>(&a), 4), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(connectTo(s, index() + 1), -1);
    EXPECT_EQ(errno, ENODEV);
    ASSERT_EQ(connectTo(s, index()), 0);
    EXPECT_EQ(connectTo(s, index()), -1);
    EXPECT_EQ(errno, EISCONN);
    // Bytes after the frames nframes counts are not looked at, however many.
    Req big = make(TX_SETUP, 0, 0x125, kOne);
    big.extra = std::size_t{64} * 1024;
    EXPECT_EQ(put(s, big), expectedSize(big));

    // Interface 0 (every interface): filters, but nothing to send on.
    const int any = keep(::socket(PF_CAN, SOCK_DGRAM | SOCK_NONBLOCK, CAN_BCM));
    ASSERT_EQ(connectTo(any, 0), 0);
    EXPECT_EQ(put(any, make(TX_SETUP, TX_ANNOUNCE, 0x123, kOne)), -ENODEV);
    EXPECT_EQ(put(any, make(TX_SEND, 0, 0, kOne)), -ENODEV);
    ASSERT_EQ(put(any, make(RX_SETUP, RX_FILTER_ID, 0x123, {})), static_cast<long>(kHead));
    const int sender = raw();
    sendAndSettle(sender, "123#01");
    const auto m = next(any);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(summary(*m), "RX_CHANGED 123 123#01");
}

// The address a message is read from: a task's names no interface, a
// filter's the socket's interface (none for a socket on every interface until
// it heard a frame, the bus then). The head reads as the kernel leaves it,
// its padding zero, however the reader's buffers are cut.
struct From {
    Msg msg;
    socklen_t len = 0;
    int family = -1;
    int ifindex = -1;
};

std::optional<From> nextFrom(int s) {
    struct pollfd p {
        s, POLLIN, 0
    };
    if (::poll(&p, 1, 10000) != 1) return std::nullopt;
    std::vector<std::uint8_t> buf(kHead + 257 * sizeof(struct canfd_frame));
    struct sockaddr_can a {};
    socklen_t len = sizeof a;
    const ssize_t n =
        ::recvfrom(s, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&a), &len);
    if (n < static_cast<ssize_t>(kHead)) return std::nullopt;
    From f;
    std::memcpy(&f.msg.head, buf.data(), kHead);
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 12, buf.begin() + 16), std::vector<std::uint8_t>(4, 0));
    for (std::size_t i = 0; i < f.msg.head.nframes; i++) {
        f.msg.frames.push_back(vcan::formatFrame(buf.data() + kHead + i * sizeof(struct can_frame), 16));
    }
    f.len = len;
    f.family = a.can_family;
    f.ifindex = a.can_ifindex;
    return f;
}

TEST_F(BcmTest, MessagesNameTheInterfaceTheyComeFrom) {
    const int b = bcm();
    ASSERT_EQ(put(b, make(TX_SETUP, 0, 0x123, kOne)), static_cast<long>(kHead + 16));
    ASSERT_EQ(put(b, make(TX_READ, 0, 0x123, {})), static_cast<long>(kHead));
    auto m = nextFrom(b);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(summary(m->msg), "TX_STATUS 123 123#01");
    EXPECT_EQ(m->len, 8u);
    EXPECT_EQ(m->family, AF_CAN);
    EXPECT_EQ(m->ifindex, 0);

    ASSERT_EQ(put(b, withTimes(make(RX_SETUP, SETTIMER | STARTTIMER, 0x124, {}), {0, 10000}, {})),
              static_cast<long>(kHead));
    m = nextFrom(b);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(summary(m->msg), "RX_TIMEOUT 124");
    EXPECT_EQ(m->ifindex, index());

    const int any = keep(::socket(PF_CAN, SOCK_DGRAM, CAN_BCM));
    ASSERT_EQ(connectTo(any, 0), 0);
    ASSERT_EQ(put(any, make(RX_SETUP, RX_FILTER_ID, 0x125, {})), static_cast<long>(kHead));
    ASSERT_EQ(put(any, make(RX_READ, 0, 0x125, {})), static_cast<long>(kHead));
    m = nextFrom(any);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(summary(m->msg), "RX_STATUS 125");
    EXPECT_EQ(m->ifindex, 0);
    sendAndSettle(raw(), "125#01");
    m = nextFrom(any);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(summary(m->msg), "RX_CHANGED 125 125#01");
    EXPECT_EQ(m->ifindex, index());

    // The padding cleared across buffers: the head in pieces of 13 and 43
    // bytes, then in one of 12 (the padding not read at all).
    ASSERT_EQ(put(any, make(RX_READ, 0, 0x125, {})), static_cast<long>(kHead));
    std::uint8_t first[13];
    std::uint8_t rest[kHead - 13];
    std::memset(first, 0xEE, sizeof first);
    std::memset(rest, 0xEE, sizeof rest);
    struct iovec iov[2] = {{first, sizeof first}, {rest, sizeof rest}};
    struct pollfd p {
        any, POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::readv(any, iov, 2), static_cast<ssize_t>(kHead));
    EXPECT_EQ(first[12], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(rest, rest + 3), std::vector<std::uint8_t>(3, 0));
    ASSERT_EQ(put(any, make(RX_READ, 0, 0x125, {})), static_cast<long>(kHead));
    std::uint8_t small[12];
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::recv(any, small, sizeof small, 0), static_cast<ssize_t>(sizeof small));
    std::uint32_t op;
    std::memcpy(&op, small, sizeof op);
    EXPECT_EQ(op, static_cast<std::uint32_t>(RX_STATUS));
}

}  // namespace
