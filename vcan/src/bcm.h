// SPDX-License-Identifier: Apache-2.0
// The broadcast manager of one CAN_BCM socket, as the kernel keeps it: cyclic
// transmission tasks (TX_SETUP, TX_DELETE, TX_READ, TX_SEND) and receive
// content filters (RX_SETUP, RX_DELETE, RX_READ) with their timers.
//
// The hub holds one per BCM socket. It hands over the socket's writes, every
// frame on the bus and the passing of time, and carries out what comes back:
// frames for the bus (in order) and messages for the socket's reader
// (struct bcm_msg_head and its frames, as a read of a BCM socket returns them).
// Nothing here blocks or looks at a clock: time comes in as `now`.
#ifndef VCAN_BCM_H
#define VCAN_BCM_H

#include <linux/can.h>
#include <linux/can/bcm.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vcan {

class Bcm {
  public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    // struct bcm_msg_head without its flexible array of frames.
    struct Head {
        std::uint32_t opcode;
        std::uint32_t flags;
        std::uint32_t count;
        struct bcm_timeval ival1;
        struct bcm_timeval ival2;
        canid_t can_id;
        std::uint32_t nframes;
    };
    static constexpr std::size_t kHead = sizeof(struct bcm_msg_head);
    static constexpr std::uint32_t kMaxFrames = 256;  // per transmission task; a filter has one more (the mask)
    // The largest write whose bytes all matter: a head and kMaxFrames + 1 CAN FD frames.
    static constexpr std::size_t kMaxRequest = kHead + (kMaxFrames + 1) * sizeof(struct canfd_frame);

    struct Output {
        std::vector<Bytes> frames;    // for the bus: can_frame or canfd_frame records
        std::vector<Bytes> messages;  // for the socket's reader
    };

    // `anyDevice`: the socket was connected to interface 0 (every interface):
    // it may filter but has no interface to send on (ENODEV, no RTR replies).
    explicit Bcm(bool anyDevice) : anyDevice_(anyDevice) {}

    // One write to the socket: `data` holds the first `avail` bytes of a write
    // of `total` bytes. Returns what the write returns: the byte count taken,
    // or a negative errno.
    long request(const std::uint8_t *data, std::size_t avail, std::size_t total, Clock::time_point now, Output &out);
    // A frame on the bus (16 or 72 bytes), the socket's own included.
    void frame(const std::uint8_t *rec, std::size_t len, Clock::time_point now, Output &out);
    // Runs the timers that are due.
    void expire(Clock::time_point now, Output &out);
    std::optional<Clock::time_point> nextDeadline() const;

    std::size_t txTasks() const { return tx_.size(); }
    std::size_t rxFilters() const { return rx_.size(); }

  private:
    struct Op {
        canid_t canId = 0;
        std::uint32_t flags = 0;
        std::size_t cfsiz = 0;
        std::uint32_t count = 0;
        struct bcm_timeval ival1 {};
        struct bcm_timeval ival2 {};
        Clock::duration kt1{};
        Clock::duration kt2{};
        std::uint32_t nframes = 0;
        std::uint32_t currframe = 0;
        Bytes frames;  // transmission: the frames sent in turn; filter: the mask (and mux entries)
        Bytes last;    // filter: the last frame received per entry
        std::optional<Clock::time_point> timer;     // transmission: next frame; filter: RX_TIMEOUT
        std::optional<Clock::time_point> thrTimer;  // filter: end of the throttle interval
        std::optional<Clock::time_point> lastMsg;   // filter: last RX_CHANGED under throttling
    };

    static long checkFrames(const Head &h, const std::uint8_t *body, std::size_t avail);
    void startTask(Op &op, const Head &h, Clock::time_point now, Output &out) const;
    long txSetup(const Head &h, const std::uint8_t *body, std::size_t avail, Clock::time_point now, Output &out);
    long rxSetup(const Head &h, const std::uint8_t *body, std::size_t avail, Clock::time_point now, Output &out);
    long txSend(const Head &h, const std::uint8_t *body, std::size_t avail, std::size_t total, Output &out) const;
    long readOp(std::vector<Op> &ops, const Head &h, std::uint32_t answer, Output &out);
    static long deleteOp(std::vector<Op> &ops, const Head &h);
    static Op *find(std::vector<Op> &ops, const Head &h);

    void send(Op &op, Output &out) const;
    static void startTxTimer(Op &op, Clock::time_point from);
    void expireTx(Op &op, Clock::time_point now, Output &out);
    static void expireRx(Op &op, Clock::time_point now, Output &out);

    static void receive(Op &op, const std::uint8_t *rec, Clock::time_point now, Output &out);
    static void compare(Op &op, std::uint32_t index, const std::uint8_t *rec, Clock::time_point now, Output &out);
    static void updateAndSend(Op &op, std::uint32_t index, const std::uint8_t *rec, Clock::time_point now, Output &out);
    static void changed(Op &op, std::uint32_t index, Output &out);
    static int flushThrottled(Op &op, Output &out);

    static Bytes message(std::uint32_t opcode, const Op &op, canid_t canId, std::uint32_t nframes,
                         const std::uint8_t *frames);

    bool anyDevice_;
    std::vector<Op> tx_;
    std::vector<Op> rx_;
};

static_assert(sizeof(Bcm::Head) == Bcm::kHead && offsetof(Bcm::Head, nframes) == offsetof(struct bcm_msg_head, nframes),
              "Bcm::Head is the head of struct bcm_msg_head");

}  // namespace vcan

#endif
