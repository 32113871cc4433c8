// SPDX-License-Identifier: Apache-2.0
// The SocketCAN driver on a CAN bus shared with a peer socket: frames in and
// out, error frames as bus events, dropped frame kinds, the receive ring
// limit, and the transmit rules. The stack side is the fake in fake_stack.cpp.
// Runs with a bus "can0" reachable through the socket API (the user-space bus
// via LD_PRELOAD in CTest).
#include <gtest/gtest.h>

#include <linux/can.h>
#include <linux/can/error.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "../app/capture.h"
#include "co_drv.h"
#include "codrv_socketcan.h"
#include "fake_stack.h"
#include "gen_define.h"
#include "vcan/proto.h"

// Fault injection for the driver's writes (linked with --wrap=write): the next
// write fails with this errno when non-zero.
// While failWritesErrno is non-zero every write fails with it (an interface
// that is down); writeAttempts counts the writes that reached the wrapper.
static int failNextWriteErrno = 0;
static int failWritesErrno = 0;
static unsigned writeAttempts = 0;
// Frames read (whole 16-byte records, linked with --wrap=recvmmsg): what the
// kernel filter let through to the driver; and the driver's reads of the socket.
static unsigned framesRead = 0;
static unsigned socketReads = 0;
// The next read fails with this errno when non-zero (the kernel's report of
// a down interface to each socket bound to it).
static int failNextReadErrno = 0;
// The linker's --wrap fixes the names __real_X and __wrap_X.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __real_recvmmsg(int fd, struct mmsghdr *vec, unsigned int n, int flags, struct timespec *timeout);
extern "C" int __wrap_recvmmsg(int fd, struct mmsghdr *vec, unsigned int n, int flags, struct timespec *timeout);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __wrap_recvmmsg(int fd, struct mmsghdr *vec, unsigned int n, int flags, struct timespec *timeout) {
    socketReads++;
    if (failNextReadErrno != 0) {
        errno = failNextReadErrno;
        failNextReadErrno = 0;
        return -1;
    }
    const int got = __real_recvmmsg(fd, vec, n, flags, timeout);
    for (int i = 0; i < got; i++)
        if (vec[i].msg_len == sizeof(struct can_frame)) framesRead++;
    return got;
}
// The linker's --wrap fixes the names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count) {
    writeAttempts++;
    if (failWritesErrno != 0) {
        errno = failWritesErrno;
        return -1;
    }
    if (failNextWriteErrno != 0) {
        errno = failNextWriteErrno;
        failNextWriteErrno = 0;
        return -1;
    }
    return __real_write(fd, buf, count);
}

namespace {

constexpr int kWaitMs = 3000;  // upper bound for a frame to cross the bus

// Another node on can0.
class Peer {
  public:
    Peer() {
        fd_ = socket(PF_CAN, SOCK_RAW, CAN_RAW);
        EXPECT_GE(fd_, 0) << strerror(errno);
        struct ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        strcpy(ifr.ifr_name, "can0");
        EXPECT_EQ(ioctl(fd_, SIOCGIFINDEX, &ifr), 0) << strerror(errno);
        struct sockaddr_can addr;
        memset(&addr, 0, sizeof addr);
        addr.can_family = AF_CAN;
        addr.can_ifindex = ifr.ifr_ifindex;
        EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
    }
    ~Peer() { close(fd_); }

    // Room for every frame of a flood.
    void growReceiveBuffer() {
        const int size = 16 << 20;
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0) << strerror(errno);
        }
    }

    void send(canid_t id, std::vector<UNSIGNED8> data, UNSIGNED8 len = 0xFF) {
        struct can_frame f;
        memset(&f, 0, sizeof f);
        f.can_id = id;
        f.len = len == 0xFF ? static_cast<UNSIGNED8>(data.size()) : len;
        if (!data.empty()) memcpy(f.data, data.data(), data.size());
        ASSERT_EQ(__real_write(fd_, &f, sizeof f), static_cast<ssize_t>(sizeof f)) << strerror(errno);
    }

    // Next frame from the bus; false after kWaitMs without one.
    bool receive(struct can_frame &f, int timeoutMs = kWaitMs) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        return read(fd_, &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    }

  private:
    int fd_ = -1;
};

// A node that talks to the bus hub directly, below the socket API, so it can
// put frames on the bus that a raw socket refuses to send (length code > 8).
class RawBusNode {
  public:
    RawBusNode() {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        EXPECT_GE(fd_, 0) << strerror(errno);
        const vcan::HubAddress hub = vcan::hubAddress(vcan::currentNamespace(), "can0");
        EXPECT_EQ(connect(fd_, reinterpret_cast<const struct sockaddr *>(&hub.addr), hub.len), 0) << strerror(errno);
    }
    ~RawBusNode() { close(fd_); }
    void send(const struct can_frame &f) {
        ASSERT_EQ(__real_write(fd_, &f, sizeof f), static_cast<ssize_t>(sizeof f)) << strerror(errno);
    }

  private:
    int fd_ = -1;
};

void sleepMs(long ms) {
    struct timespec ts = {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// Polls the driver until `done` holds; bounded by kWaitMs.
bool pollDriverUntil(const std::function<bool()> &done) {
    for (int i = 0; i < kWaitMs; i++) {
        codrvCanDriverHandler();
        if (done()) return true;
        sleepMs(1);
    }
    return false;
}

bool committedCount(size_t n) { return fakeStack.committed.size() >= n; }

// Bytes written to the standard error stream so far (a capture's file).
off_t stderrBytes() {
    struct stat st;
    return fstat(2, &st) == 0 ? st.st_size : 0;
}

CO_CAN_MSG_T message(UNSIGNED32 id, std::vector<UNSIGNED8> data, BOOL_T rtr = CO_FALSE, BOOL_T ext = CO_FALSE) {
    CO_CAN_MSG_T m;
    memset(&m, 0, sizeof m);
    m.canCob.canId = id;
    m.canCob.rtr = rtr;
    m.canCob.extended = ext;
    m.canCob.transmit = coBool(rtr == CO_FALSE);
    m.len = static_cast<UNSIGNED8>(data.size());
    if (!data.empty()) memcpy(m.data, data.data(), data.size());
    return m;
}

std::vector<UNSIGNED8> bytes(const CO_CAN_MSG_T &m) { return std::vector<UNSIGNED8>(m.data, m.data + m.len); }
std::vector<UNSIGNED8> bytes(const struct can_frame &f) { return std::vector<UNSIGNED8>(f.data, f.data + f.len); }

class DrvSocketCan : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeStackReset();
        framesRead = 0;
        socketReads = 0;
        FdCapture out(1);
        FdCapture err(2);
        initResult_ = codrvCanInit(250);
        initOut_ = out.finish();
        initErr_ = err.finish();
        ASSERT_EQ(initResult_, RET_OK) << initErr_;
    }

    // The next frame the peer sees on the bus is this one.
    void expectNextFrame(canid_t id, const std::vector<UNSIGNED8> &data) {
        struct can_frame f;
        ASSERT_TRUE(peer_.receive(f));
        EXPECT_EQ(f.can_id, id);
        EXPECT_EQ(bytes(f), data);
    }

    RET_T initResult_ = RET_DRV_ERROR;
    std::string initOut_;
    std::string initErr_;
    Peer peer_;
};

TEST(DrvSocketCanInterface, RefusedNamesLeaveTheChoiceAlone) {
    fakeStackReset();
    EXPECT_EQ(codrvCanSetInterface(nullptr), RET_INVALID_PARAMETER);
    EXPECT_EQ(codrvCanSetInterface(""), RET_INVALID_PARAMETER);
    EXPECT_EQ(codrvCanSetInterface("sixteen_chars_xx"), RET_INVALID_PARAMETER);
    // Still can0, the bus that exists.
    FdCapture out(1);
    FdCapture err(2);
    EXPECT_EQ(codrvCanInit(250), RET_OK);
    Peer peer;
    CO_CAN_MSG_T m = message(0x1A0, {0x01});
    fakeStack.txQueue.push_back(&m);
    EXPECT_EQ(codrvCanEnable(), RET_OK);
    EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
    struct can_frame f;
    ASSERT_TRUE(peer.receive(f));
    EXPECT_EQ(f.can_id, 0x1A0u);
}

// The failing step names the interface it failed on.
TEST(DrvSocketCanInterface, AnInterfaceWithoutBusFailsTheInit) {
    ASSERT_EQ(codrvCanSetInterface("can9"), RET_OK);
    FdCapture out(1);
    FdCapture err(2);
    EXPECT_EQ(codrvCanInit(250), RET_DRV_ERROR);
    const std::string text = err.finish();
    EXPECT_EQ(text.rfind("SIOCGIFINDEX: can9: ", 0), 0u) << text;
}

TEST_F(DrvSocketCan, InitReportsReceiveBufferAndBitrateNotice) {
    EXPECT_TRUE(std::regex_match(initOut_, std::regex("rxbuf [0-9]+\n"))) << initOut_;
    const std::string notice = " setting bitrate not supported by SocketCan\n";
    ASSERT_GE(initErr_.size(), notice.size());
    EXPECT_EQ(initErr_.substr(initErr_.size() - notice.size()), notice);
    EXPECT_TRUE(fakeStack.stateEvents.empty());
}

TEST_F(DrvSocketCan, DataFramesReachTheRingInOrder) {
    peer_.send(0x620, {0x40, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
    peer_.send(0x000, {0x01, 0x20});
    peer_.send(0x7FF, {});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(3); }));
    ASSERT_EQ(fakeStack.committed.size(), 3u);
    const CO_CAN_MSG_T &sdo = fakeStack.committed[0];
    EXPECT_EQ(sdo.canCob.canId, 0x620u);
    EXPECT_EQ(sdo.len, 8u);
    EXPECT_EQ(bytes(sdo), (std::vector<UNSIGNED8>{0x40, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sdo.canCob.extended, CO_FALSE);
    EXPECT_EQ(sdo.canCob.rtr, CO_FALSE);
    EXPECT_EQ(fakeStack.committed[1].canCob.canId, 0x000u);
    EXPECT_EQ(bytes(fakeStack.committed[1]), (std::vector<UNSIGNED8>{0x01, 0x20}));
    EXPECT_EQ(fakeStack.committed[2].canCob.canId, 0x7FFu);
    EXPECT_EQ(fakeStack.committed[2].len, 0u);
    EXPECT_EQ(fakeStack.msgAvailCount, 3u);
}

TEST_F(DrvSocketCan, RemoteAndExtendedFramesAreDropped) {
    peer_.send(0x720 | CAN_RTR_FLAG, {}, 1);
    peer_.send(0x12345678 | CAN_EFF_FLAG, {0x11, 0x22});
    peer_.send(0x00000620 | CAN_EFF_FLAG, {0x40, 0x00, 0x10, 0x00});
    peer_.send(0x1A0 | CAN_EFF_FLAG | CAN_RTR_FLAG, {}, 4);
    peer_.send(0x123, {0x55});  // sentinel: everything before it has been read
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    codrvCanDriverHandler();
    ASSERT_EQ(fakeStack.committed.size(), 1u);
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x123u);
    EXPECT_EQ(bytes(fakeStack.committed[0]), (std::vector<UNSIGNED8>{0x55}));
    EXPECT_EQ(fakeStack.msgAvailCount, 1u);
    EXPECT_TRUE(fakeStack.stateEvents.empty());
}

// A data length code of 9..15 on the wire (sent as a kernel takes it with
// CC_LEN8_DLC: len 8, the code in len8_dlc) is stored with 8 bytes.
TEST_F(DrvSocketCan, LengthCodeAboveEightIsStoredAsEight) {
    RawBusNode node;
    struct can_frame f;
    memset(&f, 0, sizeof f);
    f.can_id = 0x456;
    f.len = 8;
    f.len8_dlc = 12;
    for (UNSIGNED8 i = 0; i < 8; i++) f.data[i] = static_cast<UNSIGNED8>(0xA0 + i);
    node.send(f);
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    const CO_CAN_MSG_T &m = fakeStack.committed[0];
    EXPECT_EQ(m.canCob.canId, 0x456u);
    EXPECT_EQ(m.len, 8u);
    EXPECT_EQ(bytes(m), (std::vector<UNSIGNED8>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

struct ErrorCase {
    const char *name;
    canid_t errClass;
    std::vector<CO_COMM_STATE_EVENT_T> events;
    UNSIGNED8 controller = 0;  // data[1]: controller status of class CAN_ERR_CRTL
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class DrvSocketCanErrors : public DrvSocketCan, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DrvSocketCanErrors, ErrorFrameBecomesBusEvents) {
    const ErrorCase &c = GetParam();
    peer_.send(CAN_ERR_FLAG | c.errClass, {0, c.controller, 0, 0, 0, 0, 0, 0});
    peer_.send(0x321, {0x01});  // sentinel
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    EXPECT_EQ(fakeStack.stateEvents, c.events);
    // Error frames take no slot of the ring.
    ASSERT_EQ(fakeStack.committed.size(), 1u);
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x321u);
}

INSTANTIATE_TEST_SUITE_P(
    Drv, DrvSocketCanErrors,
    ::testing::Values(
        ErrorCase{"BusOff", CAN_ERR_BUSOFF, {CO_COMM_STATE_EVENT_BUS_OFF}},
        ErrorCase{
            "BusOffAndNoAck", CAN_ERR_BUSOFF | CAN_ERR_ACK, {CO_COMM_STATE_EVENT_BUS_OFF, CO_COMM_STATE_EVENT_PASSIVE}},
        ErrorCase{"Transceiver", CAN_ERR_TRX, {CO_COMM_STATE_EVENT_PASSIVE}},
        ErrorCase{"AllThree",
                  CAN_ERR_BUSOFF | CAN_ERR_ACK | CAN_ERR_TRX,
                  {CO_COMM_STATE_EVENT_BUS_OFF, CO_COMM_STATE_EVENT_PASSIVE, CO_COMM_STATE_EVENT_PASSIVE}},
        ErrorCase{"ControllerWarningOnlyIgnored", CAN_ERR_CRTL, {}, CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING},
        ErrorCase{"ControllerRxPassive", CAN_ERR_CRTL, {CO_COMM_STATE_EVENT_PASSIVE}, CAN_ERR_CRTL_RX_PASSIVE},
        ErrorCase{"ControllerTxPassive",
                  CAN_ERR_CRTL,
                  {CO_COMM_STATE_EVENT_PASSIVE},
                  CAN_ERR_CRTL_TX_PASSIVE | CAN_ERR_CRTL_TX_WARNING},
        ErrorCase{"ControllerBackToActive", CAN_ERR_CRTL, {CO_COMM_STATE_EVENT_ACTIVE}, CAN_ERR_CRTL_ACTIVE},
        ErrorCase{"RestartedIsBusOn", CAN_ERR_RESTARTED, {CO_COMM_STATE_EVENT_BUS_ON}},
        ErrorCase{"UnevaluatedClassNotAskedFor", CAN_ERR_PROT, {}}),
    [](const ::testing::TestParamInfo<ErrorCase> &p) { return std::string(p.param.name); });

TEST_F(DrvSocketCan, FullRingLeavesFramesInTheSocket) {
    fakeStack.ringCapacity = 2;
    for (UNSIGNED8 i = 1; i <= 4; i++) peer_.send(0x100u + i, {i});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(2); }));
    // Ring full: later polls read nothing.
    for (int i = 0; i < 20; i++) {
        codrvCanDriverHandler();
        sleepMs(1);
    }
    ASSERT_EQ(fakeStack.committed.size(), 2u);
    fakeStackDrainRing();
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(4); }));
    ASSERT_EQ(fakeStack.committed.size(), 4u);
    for (UNSIGNED8 i = 0; i < 4; i++) {
        EXPECT_EQ(fakeStack.committed[i].canCob.canId, 0x101u + i);
        EXPECT_EQ(bytes(fakeStack.committed[i]), std::vector<UNSIGNED8>{static_cast<UNSIGNED8>(i + 1)});
    }
}

// Reads cost a system call each: the socket is read once after a wait that
// reported a frame, and not again by the passes that follow without a wait
// (they only release what was written); a wait that ends without a frame
// costs no read either.
TEST_F(DrvSocketCan, OneReadPerWakeUp) {
    fakeStack.filter = {{0x620, 0x7FF, CO_FALSE}};
    fakeStack.filterVersion = 1;
    codrvCanDriverHandler();  // the socket is found empty
    const unsigned atStart = socketReads;
    codrvWaitForEvent(10);
    codrvCanDriverHandler();
    EXPECT_EQ(socketReads, atStart) << "a wait that timed out was followed by a read";

    peer_.send(0x620, {0x40, 0x00, 0x10, 0x00});
    codrvWaitForEvent(static_cast<UNSIGNED32>(kWaitMs));
    codrvCanDriverHandler();
    ASSERT_EQ(fakeStack.committed.size(), 1u);
    EXPECT_EQ(socketReads, atStart + 1u);
    for (int i = 0; i < 3; i++) codrvCanDriverHandler();
    EXPECT_EQ(socketReads, atStart + 1u) << "passes without a wait read the empty socket";
}

// The wait with further descriptors (the I/O module's lines) ends when one of
// them is ready and says which; a frame still ends it, with those revents 0.
TEST_F(DrvSocketCan, WaitEndsOnAnExtraDescriptor) {
    fakeStack.filter = {{0x620, 0x7FF, CO_FALSE}};
    fakeStack.filterVersion = 1;
    codrvCanDriverHandler();
    int quiet[2];
    int ready[2];
    ASSERT_EQ(pipe(quiet), 0);
    ASSERT_EQ(pipe(ready), 0);
    struct pollfd fds[2] = {{quiet[0], POLLIN, 0}, {ready[0], POLLIN, 0}};
    ASSERT_EQ(write(ready[1], "x", 1), 1);
    codrvWaitForEventFds(static_cast<UNSIGNED32>(kWaitMs) * 100u, fds, 2u);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    fds[1].revents = POLLIN;  // left from before: the wait clears it
    peer_.send(0x620, {0x40, 0x00, 0x10, 0x00});
    codrvWaitForEventFds(static_cast<UNSIGNED32>(kWaitMs) * 100u, fds, 2u);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, 0);
    codrvCanDriverHandler();
    EXPECT_EQ(fakeStack.committed.size(), 1u);
    for (int fd : {quiet[0], quiet[1], ready[0], ready[1]}) {
        (void)close(fd);
    }
}

// More frames than one read takes, and fewer ring slots than one read brings:
// every frame is handed over once, in the order of the bus.
unsigned wakeCalls = 0;
void countWake() { wakeCalls++; }

// The program's further descriptor (the node-ID claim's socket): readable, it
// ends the wait at once and its handler runs, without a read of the empty CAN
// socket; a frame still wakes the wait as before; a descriptor closed under
// the driver is dropped, so a later one of the same number is not watched.
TEST_F(DrvSocketCan, AFurtherDescriptorEndsTheWaitAndCallsItsHandler) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    wakeCalls = 0;
    codrvCanWakeFor(p[0], countWake);
    codrvCanDriverHandler();  // the socket is found empty
    const unsigned atStart = socketReads;
    codrvWaitForEvent(10);
    EXPECT_EQ(wakeCalls, 0u) << "nothing to read, yet the handler ran";

    ASSERT_EQ(::write(p[1], "x", 1), 1);
    codrvWaitForEvent(static_cast<UNSIGNED32>(10 * kWaitMs));  // ends at once: the handler ran
    EXPECT_EQ(wakeCalls, 1u);
    codrvCanDriverHandler();
    EXPECT_EQ(socketReads, atStart) << "a wake-up for the further descriptor read the CAN socket";

    char byte = 0;
    ASSERT_EQ(::read(p[0], &byte, 1), 1);
    peer_.send(0x123, {0x01});
    codrvWaitForEvent(static_cast<UNSIGNED32>(kWaitMs));
    EXPECT_EQ(wakeCalls, 1u);
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));

    // closed under the driver: dropped at the next wait
    const int number = p[0];
    ::close(p[0]);
    codrvWaitForEvent(10);
    int q[2];
    ASSERT_EQ(::pipe(q), 0);
    if (q[0] != number) {
        ASSERT_EQ(::dup2(q[0], number), number);
        ::close(q[0]);
    }
    ASSERT_EQ(::write(q[1], "y", 1), 1);
    codrvWaitForEvent(10);
    EXPECT_EQ(wakeCalls, 1u) << "a closed descriptor was still watched";
    codrvCanWakeFor(-1, nullptr);
    ::close(number);
    ::close(q[1]);
    ::close(p[1]);
}

TEST_F(DrvSocketCan, BatchesKeepEveryFrameInOrder) {
    fakeStack.ringCapacity = 3;
    constexpr unsigned kFrames = 20;
    for (unsigned i = 0; i < kFrames; i++) peer_.send(0x300u + i, {static_cast<UNSIGNED8>(i)});
    for (unsigned taken = 0; taken < kFrames; taken = static_cast<unsigned>(fakeStack.committed.size())) {
        ASSERT_TRUE(pollDriverUntil([taken] { return fakeStack.committed.size() > taken; }))
            << taken << " frames taken";
        fakeStackDrainRing();
    }
    ASSERT_EQ(fakeStack.committed.size(), kFrames);
    for (unsigned i = 0; i < kFrames; i++) {
        EXPECT_EQ(fakeStack.committed[i].canCob.canId, 0x300u + i);
        EXPECT_EQ(bytes(fakeStack.committed[i]), std::vector<UNSIGNED8>{static_cast<UNSIGNED8>(i)});
    }
    EXPECT_EQ(framesRead, kFrames);
}

// A slot asked for while no frame waits would mark a full ring as an
// overflow: the driver asks only when a frame is there.
TEST_F(DrvSocketCan, ASlotIsAskedForOnlyWhenAFrameWaits) {
    for (int i = 0; i < 5; i++) codrvCanDriverHandler();
    EXPECT_EQ(fakeStack.slotRequests, 0u);
    fakeStack.ringCapacity = 0;  // a full ring
    for (int i = 0; i < 5; i++) codrvCanDriverHandler();
    EXPECT_EQ(fakeStack.slotRequests, 0u);
    peer_.send(0x101, {0x01});
    ASSERT_TRUE(pollDriverUntil([] { return fakeStack.slotRequests > 0u; }));
    EXPECT_TRUE(fakeStack.committed.empty());
    fakeStackDrainRing();
    fakeStack.ringCapacity = 4;
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x101u);
}

// Frames the kernel drops for the driver's socket while the device does not
// read (a full ring stands for a device held up) are counted from the drop
// count the next frame brings, and each burst of losses is one overrun
// event; frames that come while the socket has room raise none.
TEST_F(DrvSocketCan, DroppedFramesAreCountedAndReportedOncePerBurst) {
    // A reader that drops nothing tells when the hub has routed every frame.
    Peer witness;
    witness.growReceiveBuffer();
    constexpr unsigned kFlood = 3000;
    unsigned sent = 0;
    auto overruns = [] {
        return std::count(fakeStack.stateEvents.begin(), fakeStack.stateEvents.end(), CO_COMM_STATE_EVENT_CAN_OVERRUN);
    };
    // The device is held up while a flood arrives, then reads again; a frame
    // after the flood brings the count.
    auto floodWhileHeldUp = [&](unsigned burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        fakeStack.ringCapacity = 0;
        for (unsigned i = 0; i < kFlood; i++) peer_.send(0x100, {static_cast<UNSIGNED8>(burst)});
        sent += kFlood;
        struct can_frame f;
        for (unsigned i = 0; i < kFlood; i++) ASSERT_TRUE(witness.receive(f)) << i;
        fakeStack.ringCapacity = 1000000;
        // A frame that comes while the socket is still full is lost too (and
        // counted): another follows until one is read.
        auto markerRead = [] {
            return !fakeStack.committed.empty() && fakeStack.committed.back().canCob.canId == 0x101u;
        };
        for (int attempt = 0; attempt < 50 && !markerRead(); attempt++) {
            peer_.send(0x101, {static_cast<UNSIGNED8>(burst)});
            sent++;
            ASSERT_TRUE(witness.receive(f));
            for (int i = 0; i < 200 && !markerRead(); i++) {
                codrvCanDriverHandler();
                codrvWaitForEvent(1);
            }
        }
        ASSERT_TRUE(markerRead());
    };
    floodWhileHeldUp(1);
    const UNSIGNED32 lostFirst = codrvCanRxDropped();
    EXPECT_GT(lostFirst, 0u);
    EXPECT_EQ(fakeStack.committed.size() + lostFirst, sent);
    EXPECT_EQ(overruns(), 1);

    // Frames with room to spare: nothing more lost, no event.
    for (UNSIGNED8 i = 0; i < 5; i++) peer_.send(0x102, {i});
    sent += 5;
    ASSERT_TRUE(pollDriverUntil([&sent] { return fakeStack.committed.size() + codrvCanRxDropped() == sent; }));
    EXPECT_EQ(codrvCanRxDropped(), lostFirst);
    EXPECT_EQ(overruns(), 1);

    floodWhileHeldUp(2);
    EXPECT_GT(codrvCanRxDropped(), lostFirst);
    EXPECT_EQ(fakeStack.committed.size() + codrvCanRxDropped(), sent);
    EXPECT_EQ(overruns(), 2);
}

// The kernel passes only what the stack takes: unrelated frames, remote
// requests and the other frame format never reach the driver (not read, so
// they wake nothing), and the filter follows a changed identifier.
TEST_F(DrvSocketCan, ReceiveFilterFollowsTheStacksIdentifiers) {
    fakeStack.filter = {{0x220, 0x7FF, CO_FALSE}, {0x700, 0x780, CO_FALSE}, {0x1234567, 0x1FFFFFFF, CO_TRUE}};
    fakeStack.filterVersion = 1;
    codrvCanDriverHandler();
    peer_.send(0x123, {0x01});
    peer_.send(0x221, {0x02});
    peer_.send(0x220 | CAN_EFF_FLAG, {0x03});
    peer_.send(0x220 | CAN_RTR_FLAG, {}, 3);
    peer_.send(0x1234567, {0x04});  // the 29-bit identifier as a standard one: cut to 0x567
    peer_.send(0x705, {0x05});
    peer_.send(0x1234567 | CAN_EFF_FLAG, {0x06});  // passes; the driver drops extended frames itself
    peer_.send(0x220, {0x07});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(2); }));
    ASSERT_EQ(fakeStack.committed.size(), 2u);
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x705u);
    EXPECT_EQ(fakeStack.committed[1].canCob.canId, 0x220u);
    EXPECT_EQ(framesRead, 3u) << "only the three frames the stack listens to were read";

    // The receive PDO moves to 0x230.
    fakeStack.filter = {{0x230, 0x7FF, CO_FALSE}, {0x700, 0x780, CO_FALSE}};
    fakeStack.filterVersion = 2;
    codrvCanDriverHandler();
    peer_.send(0x220, {0x08});
    peer_.send(0x230, {0x09});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(3); }));
    ASSERT_EQ(fakeStack.committed.size(), 3u);
    EXPECT_EQ(fakeStack.committed[2].canCob.canId, 0x230u);
    EXPECT_EQ(bytes(fakeStack.committed[2]), std::vector<UNSIGNED8>{0x09});
    EXPECT_EQ(framesRead, 4u);
}

#if CO_REMOTE_FRAMES
// Built for a device that answers remote frames: the remote frames of the
// identifiers the stack lists reach it as remote requests (no data), and
// only those; the kernel filter already keeps the others out, and the list
// follows the stack.
TEST_F(DrvSocketCan, RemoteFramesOfTheListedIdentifiersOnly) {
    fakeStack.filter = {{0x220, 0x7FF, CO_FALSE}};
    fakeStack.remote = {0x1A0, 0x2A0};
    fakeStack.filterVersion = 1;
    codrvCanDriverHandler();
    peer_.send(0x1A0 | CAN_RTR_FLAG, {}, 4);
    peer_.send(0x3A0 | CAN_RTR_FLAG, {}, 4);                 // not listed
    peer_.send(0x220 | CAN_RTR_FLAG, {}, 3);                 // a receive COB: data frames only
    peer_.send(0x1A0 | CAN_RTR_FLAG | CAN_EFF_FLAG, {}, 4);  // the other format
    peer_.send(0x1A0, {0x01});                               // a data frame of a transmit COB
    peer_.send(0x2A0 | CAN_RTR_FLAG, {}, 0);
    peer_.send(0x220, {0x07});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(3); }));
    ASSERT_EQ(fakeStack.committed.size(), 3u);
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x1A0u);
    EXPECT_EQ(fakeStack.committed[0].canCob.rtr, CO_TRUE);
    EXPECT_EQ(fakeStack.committed[0].len, 4u);
    EXPECT_EQ(fakeStack.committed[1].canCob.canId, 0x2A0u);
    EXPECT_EQ(fakeStack.committed[1].canCob.rtr, CO_TRUE);
    EXPECT_EQ(fakeStack.committed[2].canCob.canId, 0x220u);
    EXPECT_EQ(fakeStack.committed[2].canCob.rtr, CO_FALSE);
    EXPECT_EQ(framesRead, 3u) << "the kernel passed only the wanted frames";

    // TPDO 1 no longer answers remote frames (its COB-ID got bit 30).
    fakeStack.remote = {0x2A0};
    fakeStack.filterVersion = 2;
    codrvCanDriverHandler();
    peer_.send(0x1A0 | CAN_RTR_FLAG, {}, 4);
    peer_.send(0x2A0 | CAN_RTR_FLAG, {}, 4);
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(4); }));
    ASSERT_EQ(fakeStack.committed.size(), 4u);
    EXPECT_EQ(fakeStack.committed[3].canCob.canId, 0x2A0u);
    EXPECT_EQ(framesRead, 4u);
}
#endif

// A changed filter is in force before the next frame leaves, even when that
// frame is written outside the poll (the answer that confirms a new COB-ID):
// a peer's reply to it on the old identifier no longer reaches the driver.
TEST_F(DrvSocketCan, ChangedFilterIsInForceBeforeTheNextWrite) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    fakeStack.filter = {{0x230, 0x7FF, CO_FALSE}};
    fakeStack.filterVersion = 1;
    CO_CAN_MSG_T answer = message(0x5A0, {0x60, 0x00, 0x14, 0x01, 0, 0, 0, 0});
    fakeStack.txQueue.push_back(&answer);
    EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
    struct can_frame f;
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x5A0u);
    peer_.send(0x220, {0x01});
    peer_.send(0x230, {0x02});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x230u);
    EXPECT_EQ(fakeStack.slotRequests, 1u) << "the frame on the old identifier was read";
}

// Without receive identifiers from the stack (before its start) the driver
// sets no filter: every frame passes.
TEST_F(DrvSocketCan, NoFilterBeforeTheStackHasIdentifiers) {
    fakeStack.filter = {};
    codrvCanDriverHandler();
    peer_.send(0x123, {0x01});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x123u);
}

// A wait with only unrelated traffic on the bus ends at its time-out, and
// nothing is read afterwards.
TEST_F(DrvSocketCan, UnrelatedTrafficDoesNotEndAWait) {
    fakeStack.filter = {{0x620, 0x7FF, CO_FALSE}};
    fakeStack.filterVersion = 1;
    codrvCanDriverHandler();
    for (int i = 0; i < 20; i++) peer_.send(static_cast<canid_t>(0x100 + i), {0x01});
    peer_.send(0x620, {0x40});
    codrvWaitForEvent(static_cast<UNSIGNED32>(kWaitMs));
    codrvCanDriverHandler();
    EXPECT_EQ(fakeStack.slotRequests, 1u);
    ASSERT_EQ(fakeStack.committed.size(), 1u);
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x620u);
}

TEST_F(DrvSocketCan, NothingIsWrittenBeforeEnable) {
    CO_CAN_MSG_T bootup = message(0x720, {0x00});
    fakeStack.txQueue.push_back(&bootup);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
        codrvCanDriverHandler();
    }
    EXPECT_EQ(fakeStack.getNextCalls, 0u);
    EXPECT_TRUE(fakeStack.transmitted.empty());

    EXPECT_EQ(codrvCanEnable(), RET_OK);
    EXPECT_EQ(fakeStack.stateEvents, std::vector<CO_COMM_STATE_EVENT_T>{CO_COMM_STATE_EVENT_BUS_ON});
    EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
    ASSERT_EQ(fakeStack.transmitted.size(), 1u);
    EXPECT_EQ(fakeStack.transmitted[0], &bootup);

    // The first frame on the bus is the one queued before enable.
    expectNextFrame(0x720u, {0x00});
}

TEST_F(DrvSocketCan, DisableStopsWriting) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    ASSERT_EQ(codrvCanDisable(), RET_OK);
    CO_CAN_MSG_T m = message(0x1A0, {1, 2, 3, 4});
    fakeStack.txQueue.push_back(&m);
    codrvCanStartTransmission();
    codrvCanDriverHandler();
    EXPECT_EQ(fakeStack.getNextCalls, 0u);
    EXPECT_TRUE(fakeStack.transmitted.empty());
}

TEST_F(DrvSocketCan, OneFramePerStartOfTransmission) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T a = message(0x5A0, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x82, 0x00});
    CO_CAN_MSG_T b = message(0x0A0, {0x34, 0x12, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
    CO_CAN_MSG_T c = message(0x1A0, {0x01, 0x00, 0x87, 0x13});
    fakeStack.txQueue = {&a, &b, &c};

    const std::vector<const CO_CAN_MSG_T *> order = {&a, &b, &c};
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
        EXPECT_EQ(fakeStack.getNextCalls, i + 1);
        ASSERT_EQ(fakeStack.transmitted.size(), i + 1);
        EXPECT_EQ(fakeStack.transmitted[i], order[i]);
        struct can_frame f;
        ASSERT_TRUE(peer_.receive(f));
        EXPECT_EQ(f.can_id, order[i]->canCob.canId);
        EXPECT_EQ(bytes(f), bytes(*order[i]));
    }
    // Queue empty: asked again, nothing written.
    EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
    EXPECT_EQ(fakeStack.transmitted.size(), 3u);
}

TEST_F(DrvSocketCan, RemoteAndExtendedMessagesGetTheirFlags) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T rtr = message(0x1A0, {0xAA, 0xBB, 0xCC, 0xDD}, CO_TRUE);
    CO_CAN_MSG_T ext = message(0x1234567, {0x01, 0x02}, CO_FALSE, CO_TRUE);
    fakeStack.txQueue = {&rtr, &ext};
    codrvCanStartTransmission();
    codrvCanStartTransmission();

    struct can_frame f;
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x1A0u | CAN_RTR_FLAG);
    EXPECT_EQ(f.len, 4u);
    EXPECT_EQ(bytes(f), (std::vector<UNSIGNED8>{0, 0, 0, 0}));  // a remote request carries no data
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x1234567u | CAN_EFF_FLAG);
    EXPECT_EQ(bytes(f), (std::vector<UNSIGNED8>{0x01, 0x02}));
}

TEST_F(DrvSocketCan, InterruptedWriteIsRetriedSilently) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T a = message(0x720, {0x7F});
    CO_CAN_MSG_T b = message(0x0A0, {0x00, 0x10, 0x01});
    fakeStack.txQueue = {&a, &b};

    FdCapture err(2);
    failNextWriteErrno = EINTR;
    EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
    EXPECT_TRUE(fakeStack.transmitted.empty());
    EXPECT_EQ(fakeStack.getNextCalls, 1u);

    // The same message again, before any other.
    EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
    EXPECT_EQ(fakeStack.getNextCalls, 1u);
    ASSERT_EQ(fakeStack.transmitted.size(), 1u);
    EXPECT_EQ(fakeStack.transmitted[0], &a);
    EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
    ASSERT_EQ(fakeStack.transmitted.size(), 2u);
    EXPECT_EQ(fakeStack.transmitted[1], &b);
    EXPECT_EQ(err.finish(), "");

    struct can_frame f;
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x720u);
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x0A0u);
}

TEST_F(DrvSocketCan, OtherWriteErrorIsPrintedAndRetried) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T a = message(0x720, {0x05});
    fakeStack.txQueue = {&a};

    FdCapture err(2);
    failNextWriteErrno = EIO;
    codrvCanStartTransmission();
    EXPECT_EQ(err.finish(), std::string("write: ") + strerror(EIO) + "\n");
    EXPECT_TRUE(fakeStack.transmitted.empty());

    codrvCanStartTransmission();
    ASSERT_EQ(fakeStack.transmitted.size(), 1u);
    EXPECT_EQ(fakeStack.transmitted[0], &a);
    struct can_frame f;
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x720u);
}

// The interface goes down: one line, the bus reported off, writes retried
// now and then instead of on every call. What could not be written is
// handed back to the queue as stale (the queue drops all but a boot-up), so
// once the interface is back the next frame is a new one, and the bus is
// reported on again.
TEST_F(DrvSocketCan, LostInterfaceIsReportedOnceAndStaleMessagesAreDropped) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T operational = message(0x720, {0x05});
    CO_CAN_MSG_T tpdo = message(0x1A0, {0x01, 0x00, 0x87, 0x13});
    fakeStack.txQueue = {&operational, &tpdo};

    FdCapture err(2);
    failWritesErrno = ENETDOWN;
    writeAttempts = 0;
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
        codrvCanDriverHandler();
    }
    EXPECT_EQ(err.finish(), std::string("write: ") + strerror(ENETDOWN) + "\n");
    EXPECT_EQ(fakeStack.stateEvents,
              (std::vector<CO_COMM_STATE_EVENT_T>{CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_OFF}));
    EXPECT_TRUE(fakeStack.transmitted.empty());
    EXPECT_GE(writeAttempts, 1u);
    EXPECT_LT(writeAttempts, 100u) << "retried on every call";
    ASSERT_FALSE(fakeStack.dropCalls.empty());
    EXPECT_EQ(fakeStack.dropCalls[0], &operational) << "the held message is handed back";
    EXPECT_TRUE(fakeStack.txQueue.empty());

    // Back up: the heartbeat due now carries the current state.
    FdCapture err2(2);
    failWritesErrno = 0;
    CO_CAN_MSG_T preoperational = message(0x720, {0x7F});
    fakeStack.txQueue = {&preoperational};
    ASSERT_TRUE(pollDriverUntil([] { return !fakeStack.transmitted.empty(); }));
    EXPECT_EQ(fakeStack.transmitted, std::vector<const CO_CAN_MSG_T *>{&preoperational});
    EXPECT_EQ(fakeStack.stateEvents.back(), CO_COMM_STATE_EVENT_BUS_ON);
    EXPECT_EQ(fakeStack.stateEvents.size(), 3u);
    EXPECT_EQ(err2.finish(), "");
    expectNextFrame(0x720u, {0x7F});
}

// A device started on a down interface: the queue keeps its boot-up, so the
// driver holds it and writes it once the interface is up.
TEST_F(DrvSocketCan, BootUpOnADownInterfaceGoesOutOnceItIsUp) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T bootup = message(0x720, {0x00});
    CO_CAN_MSG_T emcy = message(0x0A0, {0x34, 0x12, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05});
    fakeStack.txQueue = {&bootup, &emcy};
    fakeStack.keepOnDrop = {&bootup};

    FdCapture err(2);
    failWritesErrno = ENETDOWN;
    for (int i = 0; i < 200; i++) codrvCanDriverHandler();
    EXPECT_TRUE(fakeStack.transmitted.empty());
    failWritesErrno = 0;
    ASSERT_TRUE(pollDriverUntil([] { return !fakeStack.transmitted.empty(); }));
    EXPECT_EQ(fakeStack.transmitted, std::vector<const CO_CAN_MSG_T *>{&bootup});
    err.finish();
    expectNextFrame(0x720u, {0x00});
}

// The message whose write shows the interface back is done with before the
// driver reports the bus on: the stack, told so, queues its next message and
// starts its write from inside the report, as its queue does. Each message
// goes out once and is reported written once.
CO_CAN_MSG_T queuedByTheReport;
TEST_F(DrvSocketCan, WhatTheBusOnReportQueuesGoesOutOnceAsDoesTheMessageBefore) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    FdCapture err(2);
    CO_CAN_MSG_T stale = message(0x705, {0x05});
    fakeStack.txQueue = {&stale};
    failWritesErrno = ENETDOWN;
    codrvCanDriverHandler();
    failWritesErrno = 0;
    ASSERT_EQ(fakeStack.stateEvents.back(), CO_COMM_STATE_EVENT_BUS_OFF);
    CO_CAN_MSG_T first = message(0x085, {0x30, 0x81, 0x11});
    queuedByTheReport = message(0x085, {0x40, 0x81, 0x11});
    fakeStack.txQueue = {&first};
    fakeStack.onStateEvent = [](CO_COMM_STATE_EVENT_T e) {
        if (e == CO_COMM_STATE_EVENT_BUS_ON) {
            fakeStack.txQueue.push_back(&queuedByTheReport);
            (void)codrvCanStartTransmission();
        }
    };
    ASSERT_TRUE(pollDriverUntil([] { return fakeStack.transmitted.size() >= 2u; }));
    fakeStack.onStateEvent = nullptr;
    EXPECT_EQ(fakeStack.transmitted, (std::vector<const CO_CAN_MSG_T *>{&first, &queuedByTheReport}));
    expectNextFrame(0x085u, {0x30, 0x81, 0x11});
    expectNextFrame(0x085u, {0x40, 0x81, 0x11});
    err.finish();
}

// A frame received while the interface counted as down shows it is back:
// writes go on without waiting for the next try.
TEST_F(DrvSocketCan, AFrameReceivedEndsALostInterface) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T hb = message(0x720, {0x7F});
    fakeStack.txQueue = {&hb};
    FdCapture err(2);
    failWritesErrno = ENETDOWN;
    codrvCanDriverHandler();
    failWritesErrno = 0;
    EXPECT_EQ(fakeStack.stateEvents.back(), CO_COMM_STATE_EVENT_BUS_OFF);
    peer_.send(0x000, {0x01, 0x20});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    EXPECT_EQ(fakeStack.stateEvents.back(), CO_COMM_STATE_EVENT_BUS_ON);
    err.finish();
}

// The interface's transmit queue is full (ENOBUFS): one line when it starts,
// the message kept and tried now and then, one line with the count of
// refused writes when it ends. No bus state changes.
TEST_F(DrvSocketCan, FullTransmitQueueIsReportedWhenItStartsAndEnds) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T hb = message(0x720, {0x7F});
    fakeStack.txQueue = {&hb};

    FdCapture err(2);
    failWritesErrno = ENOBUFS;
    writeAttempts = 0;
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(codrvCanStartTransmission(), RET_OK);
        codrvCanDriverHandler();
    }
    const unsigned refused = writeAttempts;
    EXPECT_EQ(err.finish(), std::string("write: ") + strerror(ENOBUFS) + "\n");
    EXPECT_GE(refused, 1u);
    EXPECT_LT(refused, 200u) << "retried on every call";
    EXPECT_TRUE(fakeStack.transmitted.empty());
    EXPECT_EQ(fakeStack.getNextCalls, 1u) << "the same message is kept";
    EXPECT_TRUE(fakeStack.dropCalls.empty());

    FdCapture err2(2);
    failWritesErrno = 0;
    ASSERT_TRUE(pollDriverUntil([] { return !fakeStack.transmitted.empty(); }));
    EXPECT_EQ(fakeStack.transmitted, std::vector<const CO_CAN_MSG_T *>{&hb});
    // The end is reported once no write was refused for a while.
    ASSERT_TRUE(pollDriverUntil([] { return stderrBytes() > 0; }));
    EXPECT_EQ(err2.finish(),
              "write: transmit queue has room again after " + std::to_string(refused) + " refused writes\n");
    EXPECT_EQ(fakeStack.stateEvents, std::vector<CO_COMM_STATE_EVENT_T>{CO_COMM_STATE_EVENT_BUS_ON});
    struct can_frame f;
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x720u);
}

// A queue that a busy bus keeps full lets a frame through now and then: that
// is the same condition going on, not a new one each time.
TEST_F(DrvSocketCan, FullTransmitQueueThatLetsFramesThroughIsOneCondition) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T msgs[4] = {message(0x720, {0x7F}), message(0x720, {0x7F}), message(0x720, {0x7F}),
                            message(0x720, {0x7F})};
    FdCapture err(2);
    unsigned refused = 0;
    for (CO_CAN_MSG_T &m : msgs) {
        fakeStack.txQueue.push_back(&m);
        failWritesErrno = ENOBUFS;
        writeAttempts = 0;
        ASSERT_TRUE(pollDriverUntil([] { return writeAttempts >= 2; }));
        refused += writeAttempts;
        failWritesErrno = 0;
        const size_t sent = fakeStack.transmitted.size();
        ASSERT_TRUE(pollDriverUntil([sent] { return fakeStack.transmitted.size() > sent; }));
    }
    // the start line, then the end line once no write was refused for a while
    const off_t startLine = static_cast<off_t>(std::string("write: ").size() + strlen(strerror(ENOBUFS)) + 1);
    ASSERT_TRUE(pollDriverUntil([startLine] { return stderrBytes() > startLine; }));
    EXPECT_EQ(err.finish(), std::string("write: ") + strerror(ENOBUFS) +
                                "\nwrite: transmit queue has room again after " + std::to_string(refused) +
                                " refused writes\n");
    EXPECT_EQ(fakeStack.transmitted.size(), 4u);
}

// A main loop (poll, then wait) with a message held on a full transmit queue
// sleeps between the tries: the socket is writable all the while, so a wait
// for it would end at once and the loop would spin.
TEST_F(DrvSocketCan, FullTransmitQueueDoesNotSpinTheLoop) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T hb = message(0x720, {0x7F});
    fakeStack.txQueue = {&hb};
    FdCapture err(2);
    failWritesErrno = ENOBUFS;
    writeAttempts = 0;
    unsigned passes = 0;
    struct timespec start;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        codrvCanDriverHandler();
        codrvWaitForEvent(static_cast<UNSIGNED32>(kWaitMs));
        passes++;
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 300);
    failWritesErrno = 0;
    err.finish();
    // A try every 10 ms gives about 30 passes; a spinning loop, thousands.
    EXPECT_LT(passes, 150u);
    EXPECT_LT(writeAttempts, 150u);
    EXPECT_GE(writeAttempts, 1u);
}

TEST_F(DrvSocketCan, DriverHandlerAlsoStartsTransmission) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    CO_CAN_MSG_T a = message(0x5A0, {0x60, 0x17, 0x10, 0x00, 0, 0, 0, 0});
    fakeStack.txQueue = {&a};
    codrvCanDriverHandler();
    ASSERT_EQ(fakeStack.transmitted.size(), 1u);
    struct can_frame f;
    ASSERT_TRUE(peer_.receive(f));
    EXPECT_EQ(f.can_id, 0x5A0u);
}

TEST_F(DrvSocketCan, WaitForEventReturnsWhenAFrameArrives) {
    peer_.send(0x222, {0x01});
    // Bounded by the frame's arrival; the timeout is only a safety net.
    codrvWaitForEvent(static_cast<UNSIGNED32>(kWaitMs));
    codrvCanDriverHandler();
    ASSERT_EQ(fakeStack.committed.size(), 1u);
    EXPECT_EQ(fakeStack.committed[0].canCob.canId, 0x222u);
}

TEST(DrvSocketCanNoBus, InitFailsWithTheSystemErrorWhenCan0IsMissing) {
    // A namespace without any bus: there is no interface can0.
    setenv("VCAN_NS", ("drvtest-nobus-" + std::to_string(getpid())).c_str(), 1);
    FdCapture err(2);
    EXPECT_EQ(codrvCanInit(250), RET_DRV_ERROR);
    const std::string text = err.finish();
    EXPECT_EQ(text.rfind("SIOCGIFINDEX: ", 0), 0u) << text;
    EXPECT_EQ(text.find("bitrate"), std::string::npos);
}

// ---- the health figures (codrvCanHealth) ----

CODRV_CAN_HEALTH_T health() {
    CODRV_CAN_HEALTH_T h;
    memset(&h, 0xEE, sizeof h);
    codrvCanHealth(&h);
    return h;
}

TEST_F(DrvSocketCan, HealthFiguresAreZeroWhenTheSocketIsOpened) {
    const CODRV_CAN_HEALTH_T h = health();
    EXPECT_EQ(h.refusedWrites, 0u);
    EXPECT_EQ(h.rxLost, 0u);
    EXPECT_EQ(h.busOff, 0u);
    EXPECT_EQ(h.errorPassive, 0u);
    EXPECT_EQ(h.netDown, 0u);
}

// One error frame of the sequence: its class and controller status.
struct ErrorReport {
    canid_t errClass;
    UNSIGNED8 controller;
};

struct ControllerCountCase {
    const char *name;
    std::vector<ErrorReport> reports;
    UNSIGNED32 busOff;
    UNSIGNED32 errorPassive;
};

void PrintTo(const ControllerCountCase &c, std::ostream *os) { *os << c.name; }

class DrvSocketCanControllerCounts : public DrvSocketCan, public ::testing::WithParamInterface<ControllerCountCase> {};

// Each change into bus-off or error passive counts once, however often the
// controller repeats it; error active, a restart or the bus back end it.
TEST_P(DrvSocketCanControllerCounts, CountChangesNotReports) {
    const ControllerCountCase &c = GetParam();
    for (const ErrorReport &r : c.reports) peer_.send(CAN_ERR_FLAG | r.errClass, {0, r.controller, 0, 0, 0, 0, 0, 0});
    peer_.send(0x321, {0x01});  // sentinel: every report before it was read
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    const CODRV_CAN_HEALTH_T h = health();
    EXPECT_EQ(h.busOff, c.busOff);
    EXPECT_EQ(h.errorPassive, c.errorPassive);
    EXPECT_EQ(h.netDown, 0u);
    EXPECT_EQ(h.refusedWrites, 0u);
}

constexpr ErrorReport kBusOff{CAN_ERR_BUSOFF, 0};
constexpr ErrorReport kNoAck{CAN_ERR_ACK, 0};
constexpr ErrorReport kRxPassive{CAN_ERR_CRTL, CAN_ERR_CRTL_RX_PASSIVE};
constexpr ErrorReport kTxPassive{CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE};
constexpr ErrorReport kActive{CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE};
constexpr ErrorReport kWarning{CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING};
constexpr ErrorReport kRestarted{CAN_ERR_RESTARTED, 0};
constexpr ErrorReport kTransceiver{CAN_ERR_TRX, 0};

INSTANTIATE_TEST_SUITE_P(
    Drv, DrvSocketCanControllerCounts,
    ::testing::Values(ControllerCountCase{"NothingReported", {}, 0, 0},
                      ControllerCountCase{"WarningsCountNothing", {kWarning, kWarning}, 0, 0},
                      ControllerCountCase{"RepeatedPassiveCountsOnce", {kRxPassive, kTxPassive, kNoAck, kNoAck}, 0, 1},
                      ControllerCountCase{
                          "ActiveEndsPassive", {kNoAck, kActive, kTransceiver, kActive, kRxPassive}, 0, 3},
                      ControllerCountCase{"RepeatedBusOffCountsOnce", {kBusOff, kBusOff}, 1, 0},
                      ControllerCountCase{"RestartEndsBusOff", {kBusOff, kRestarted, kBusOff, kRestarted}, 2, 0},
                      ControllerCountCase{"PassiveThenBusOffThenPassive", {kNoAck, kBusOff, kNoAck}, 1, 2},
                      ControllerCountCase{"RestartEndsPassive", {kTxPassive, kRestarted, kTxPassive}, 0, 2},
                      ControllerCountCase{
                          "BusOffAndNoAckInOneFrameLeavesPassive", {{CAN_ERR_BUSOFF | CAN_ERR_ACK, 0}, kNoAck}, 1, 1}),
    [](const ::testing::TestParamInfo<ControllerCountCase> &p) { return std::string(p.param.name); });

// Every write the kernel refuses counts, whatever the reason, each try of
// the same message too; a written one does not.
TEST_F(DrvSocketCan, EveryRefusedWriteCounts) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    FdCapture err(2);
    struct RefusalStep {
        int errnoValue;
        UNSIGNED32 refused;  // counted after it
    };
    const RefusalStep steps[] = {{ENOBUFS, 1}, {EAGAIN, 2}, {0, 2}, {ENOBUFS, 3}, {EINTR, 3}, {EIO, 3}, {0, 3}};
    UNSIGNED8 n = 0;
    for (const RefusalStep &step : steps) {
        SCOPED_TRACE("step " + std::to_string(n));
        CO_CAN_MSG_T m = message(0x180, {n});
        fakeStack.txQueue = {&m};
        failNextWriteErrno = step.errnoValue;
        const unsigned before = writeAttempts;
        // past any retry period of a refusal before
        ASSERT_TRUE(pollDriverUntil([before] { return writeAttempts > before; }));
        EXPECT_EQ(health().refusedWrites, step.refused);
        // the message goes out on a later try (a full queue's after its period)
        ASSERT_TRUE(
            pollDriverUntil([&m] { return !fakeStack.transmitted.empty() && fakeStack.transmitted.back() == &m; }));
        EXPECT_EQ(health().refusedWrites, step.refused);
        n++;
    }
    err.finish();
    EXPECT_EQ(health().netDown, 0u);
}

// A down interface counts once per loss, its refused writes each; the bus
// back (a write that goes through) ends the loss, and the next one counts.
TEST_F(DrvSocketCan, EachLossOfTheInterfaceCountsOnce) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    FdCapture err(2);
    for (UNSIGNED32 loss = 1; loss <= 2; loss++) {
        SCOPED_TRACE("loss " + std::to_string(loss));
        const UNSIGNED32 refusedBefore = health().refusedWrites;
        const size_t transmittedBefore = fakeStack.transmitted.size();
        CO_CAN_MSG_T bootup = message(0x720, {0x00});
        fakeStack.txQueue = {&bootup};
        fakeStack.keepOnDrop = {&bootup};
        failWritesErrno = ENETDOWN;
        writeAttempts = 0;
        ASSERT_TRUE(pollDriverUntil([] { return writeAttempts >= 3; }));
        failWritesErrno = 0;
        const CODRV_CAN_HEALTH_T down = health();
        EXPECT_EQ(down.netDown, loss);
        EXPECT_EQ(down.refusedWrites - refusedBefore, writeAttempts);
        ASSERT_TRUE(pollDriverUntil([transmittedBefore] { return fakeStack.transmitted.size() > transmittedBefore; }));
        EXPECT_EQ(fakeStack.transmitted.back(), &bootup);
        EXPECT_EQ(fakeStack.stateEvents.back(), CO_COMM_STATE_EVENT_BUS_ON);
        EXPECT_EQ(health().netDown, loss);
    }
    err.finish();
    // passive and bus-off are the controller's, not the interface's
    EXPECT_EQ(health().busOff, 0u);
    EXPECT_EQ(health().errorPassive, 0u);
}

#if defined(CODRV_CAN_READ_NET_DOWN) && (CODRV_CAN_READ_NET_DOWN != 0u)
// Built for a device that sees a down interface on read: a read that fails
// with ENETDOWN is the loss of the interface exactly as a refused write is
// (one line, bus-off, counted, writes held back and the held message handed
// back as stale), also when nothing waits to be written; a frame read ends
// it.
TEST_F(DrvSocketCan, AReadThatFindsTheInterfaceDownIsItsLoss) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    FdCapture err(2);
    failNextReadErrno = ENETDOWN;
    ASSERT_TRUE(pollDriverUntil([] { return fakeStack.stateEvents.size() >= 2u; }));
    EXPECT_EQ(fakeStack.stateEvents,
              (std::vector<CO_COMM_STATE_EVENT_T>{CO_COMM_STATE_EVENT_BUS_ON, CO_COMM_STATE_EVENT_BUS_OFF}));
    EXPECT_EQ(health().netDown, 1u);
    EXPECT_EQ(health().refusedWrites, 0u);

    // a write refused while it lasts: counted as refused, no second loss
    CO_CAN_MSG_T hb = message(0x720, {0x7F});
    fakeStack.txQueue = {&hb};
    failWritesErrno = ENETDOWN;
    writeAttempts = 0;
    ASSERT_TRUE(pollDriverUntil([] { return writeAttempts >= 1; }));
    failWritesErrno = 0;
    EXPECT_EQ(health().netDown, 1u);
    EXPECT_EQ(health().refusedWrites, writeAttempts);
    EXPECT_EQ(fakeStack.stateEvents.size(), 2u);
    EXPECT_EQ(err.finish(), std::string("read: ") + strerror(ENETDOWN) + "\n");

    // a frame read: the interface is back
    peer_.send(0x000, {0x01, 0x20});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    EXPECT_EQ(fakeStack.stateEvents.back(), CO_COMM_STATE_EVENT_BUS_ON);
    EXPECT_EQ(fakeStack.stateEvents.size(), 3u);
}

// A message held back (a full transmit queue) when the read finds the
// interface down is stale as a refused write's would be: handed back.
TEST_F(DrvSocketCan, AReadThatFindsTheInterfaceDownHandsTheHeldMessageBack) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    FdCapture err(2);
    CO_CAN_MSG_T tpdo = message(0x1A0, {0x01});
    fakeStack.txQueue = {&tpdo};
    failNextWriteErrno = ENOBUFS;
    codrvCanDriverHandler();
    ASSERT_TRUE(fakeStack.transmitted.empty());
    failNextReadErrno = ENETDOWN;
    ASSERT_TRUE(pollDriverUntil([] { return !fakeStack.dropCalls.empty(); }));
    EXPECT_EQ(fakeStack.dropCalls[0], &tpdo);
    EXPECT_EQ(fakeStack.stateEvents.back(), CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_EQ(health().netDown, 1u);
    EXPECT_EQ(health().refusedWrites, 1u);
    err.finish();
}
#else
// Built for a device that notices a down interface only at its next write:
// a failed read passes without a word, an event or a count.
TEST_F(DrvSocketCan, AFailedReadIsPassedOver) {
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    FdCapture err(2);
    failNextReadErrno = ENETDOWN;
    const unsigned before = socketReads;
    ASSERT_TRUE(pollDriverUntil([before] { return socketReads > before; }));
    peer_.send(0x321, {0x01});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(fakeStack.stateEvents, std::vector<CO_COMM_STATE_EVENT_T>{CO_COMM_STATE_EVENT_BUS_ON});
    EXPECT_EQ(health().netDown, 0u);
}
#endif

// What waits in the socket when the driver is told to discard it is not
// handed to the stack; what comes afterwards is.
TEST_F(DrvSocketCan, DiscardedFramesNeverReachTheStack) {
    peer_.send(0x000, {0x01, 0x00});  // a stale NMT start
    peer_.send(0x220, {0x55});        // a stale RPDO
    // ends once the first is queued; the second follows it on the bus
    codrvWaitForEvent(static_cast<UNSIGNED32>(kWaitMs));
    Peer witness;
    peer_.send(0x221, {0x00});
    struct can_frame f;
    ASSERT_TRUE(witness.receive(f));
    // the driver's first read took part of the queue: that part is dropped too
    fakeStack.ringCapacity = 1;
    codrvCanDriverHandler();
    fakeStackReset();
    codrvCanDiscardReceived();
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    peer_.send(0x321, {0x01});
    ASSERT_TRUE(pollDriverUntil([] { return committedCount(1); }));
    for (const CO_CAN_MSG_T &m : fakeStack.committed) EXPECT_EQ(m.canCob.canId, 0x321u) << "stale frame handed over";
    EXPECT_EQ(fakeStack.stateEvents, std::vector<CO_COMM_STATE_EVENT_T>{CO_COMM_STATE_EVENT_BUS_ON});
}

// Frames the kernel dropped before the discard were lost to whoever had the
// socket then: no overrun event and no count for them. A loss afterwards is
// counted from there and reported as before.
TEST_F(DrvSocketCan, LossesBeforeADiscardAreNotCounted) {
    Peer witness;
    witness.growReceiveBuffer();
    constexpr unsigned kFlood = 3000;
    auto overruns = [] {
        return std::count(fakeStack.stateEvents.begin(), fakeStack.stateEvents.end(), CO_COMM_STATE_EVENT_CAN_OVERRUN);
    };
    auto flood = [&](UNSIGNED32 id) {
        for (unsigned i = 0; i < kFlood; i++) peer_.send(id, {0x01});
        struct can_frame f;
        for (unsigned i = 0; i < kFlood; i++) ASSERT_TRUE(witness.receive(f)) << i;
    };
    // nobody reads while the flood comes: the socket overflows
    flood(0x100);
    codrvCanDiscardReceived();
    EXPECT_EQ(codrvCanRxDropped(), 0u);
    fakeStack.ringCapacity = 1000000;
    unsigned sent = 0;
    for (UNSIGNED8 i = 0; i < 5; i++) peer_.send(0x102, {i});
    sent += 5;
    auto taken = [] {
        return static_cast<unsigned>(std::count_if(fakeStack.committed.begin(), fakeStack.committed.end(),
                                                   [](const CO_CAN_MSG_T &m) { return m.canCob.canId != 0x100u; }));
    };
    ASSERT_TRUE(pollDriverUntil([&] { return taken() == sent; }));
    EXPECT_EQ(overruns(), 0);
    EXPECT_EQ(codrvCanRxDropped(), 0u);
    EXPECT_EQ(health().rxLost, 0u);

    // a flood while the device is held up now is a loss of its own
    fakeStack.ringCapacity = 0;
    flood(0x103);
    sent += kFlood;
    fakeStack.ringCapacity = 1000000;
    auto markerRead = [] { return !fakeStack.committed.empty() && fakeStack.committed.back().canCob.canId == 0x104u; };
    for (int attempt = 0; attempt < 50 && !markerRead(); attempt++) {
        peer_.send(0x104, {0x01});
        sent++;
        struct can_frame f;
        ASSERT_TRUE(witness.receive(f));
        for (int i = 0; i < 200 && !markerRead(); i++) {
            codrvCanDriverHandler();
            codrvWaitForEvent(1);
        }
    }
    ASSERT_TRUE(markerRead());
    EXPECT_EQ(overruns(), 1);
    EXPECT_GT(health().rxLost, 0u);
    EXPECT_EQ(health().rxLost, codrvCanRxDropped());
    EXPECT_EQ(taken() + health().rxLost, sent);
}

}  // namespace
