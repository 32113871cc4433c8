// SPDX-License-Identifier: Apache-2.0
#include "bcm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vcan {

namespace {

// The broadcast manager keeps two marks of its own in the flags byte of a
// filter's last received frame (a classic frame's padding byte); readers see
// only the CAN FD flags there.
constexpr std::uint8_t kRxRecv = 0x40;  // a frame was received for this entry
constexpr std::uint8_t kRxThr = 0x80;   // its change waits for the end of the throttle interval
constexpr std::uint8_t kFrameFlags = CANFD_BRS | CANFD_ESI | CANFD_FDF;
constexpr std::size_t kLenAt = 4;    // offset of len in can_frame and canfd_frame
constexpr std::size_t kFlagsAt = 5;  // offset of flags (canfd_frame) or __pad (can_frame)
constexpr std::size_t kDataAt = 8;
constexpr long kMaxTimerSec = 400L * 24 * 60 * 60;

std::size_t frameSize(std::uint32_t flags) {
    return (flags & CAN_FD_FRAME) != 0 ? sizeof(struct canfd_frame) : sizeof(struct can_frame);
}

canid_t idOf(const std::uint8_t *frame) {
    canid_t id;
    std::memcpy(&id, frame, sizeof id);
    return id;
}

void setId(std::uint8_t *frame, canid_t id) { std::memcpy(frame, &id, sizeof id); }

std::uint64_t word(const std::uint8_t *frame, std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, frame + kDataAt + at, sizeof v);
    return v;
}

bool badTime(const struct bcm_timeval &t) {
    return t.tv_sec < 0 || t.tv_sec > kMaxTimerSec || t.tv_usec < 0 || t.tv_usec >= 1000000;
}

Bcm::Clock::duration toDuration(const struct bcm_timeval &t) {
    return std::chrono::duration_cast<Bcm::Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                            std::chrono::microseconds(t.tv_usec));
}

// A frame a transmission task may send: a classic length of at most 8, an FD length of at most 64.
bool validLength(const std::uint8_t *frame, std::size_t cfsiz) {
    return frame[kLenAt] <= (cfsiz == sizeof(struct canfd_frame) ? CANFD_MAX_DLEN : CAN_MAX_DLEN);
}

}  // namespace

long Bcm::request(const std::uint8_t *data, std::size_t avail, std::size_t total, Clock::time_point now, Output &out) {
    if (total < kHead || avail < kHead) return -EINVAL;
    Head h;
    std::memcpy(&h, data, kHead);
    const std::size_t cfsiz = frameSize(h.flags);
    if ((total - kHead) % cfsiz != 0) return -EINVAL;
    const std::uint8_t *body = data + kHead;
    const std::size_t bodyAvail = avail - kHead;
    switch (h.opcode) {
    case TX_SETUP:
        return txSetup(h, body, bodyAvail, now, out);
    case RX_SETUP:
        return rxSetup(h, body, bodyAvail, now, out);
    case TX_DELETE:
        return deleteOp(tx_, h);
    case RX_DELETE:
        return deleteOp(rx_, h);
    case TX_READ:
        return readOp(tx_, h, TX_STATUS, out);
    case RX_READ:
        return readOp(rx_, h, RX_STATUS, out);
    case TX_SEND:
        return txSend(h, body, bodyAvail, total, out);
    default:
        return -EINVAL;
    }
}

// Operations are told apart by CAN identifier and frame type (classic or FD).
Bcm::Op *Bcm::find(std::vector<Op> &ops, const Head &h) {
    const auto it = std::find_if(ops.begin(), ops.end(), [&h](const Op &op) {
        return op.canId == h.can_id && (op.flags & CAN_FD_FRAME) == (h.flags & CAN_FD_FRAME);
    });
    return it == ops.end() ? nullptr : &*it;
}

long Bcm::deleteOp(std::vector<Op> &ops, const Head &h) {
    Op *op = find(ops, h);
    if (op == nullptr) return -EINVAL;
    ops.erase(ops.begin() + (op - ops.data()));
    return static_cast<long>(kHead);
}

// TX_READ / RX_READ: the operation's state as TX_STATUS / RX_STATUS.
long Bcm::readOp(std::vector<Op> &ops, const Head &h, std::uint32_t answer, Output &out) {
    const Op *op = find(ops, h);
    if (op == nullptr) return -EINVAL;
    out.messages.push_back(message(answer, *op, h.can_id, op->nframes, op->frames.data()));
    return static_cast<long>(kHead);
}

Bcm::Bytes Bcm::message(std::uint32_t opcode, const Op &op, canid_t canId, std::uint32_t nframes,
                        const std::uint8_t *frames) {
    Head h{};
    h.opcode = opcode;
    h.flags = op.flags;
    h.count = op.count;
    h.ival1 = op.ival1;
    h.ival2 = op.ival2;
    h.can_id = canId;
    h.nframes = nframes;
    Bytes m(kHead + nframes * op.cfsiz);
    std::memcpy(m.data(), &h, kHead);
    if (nframes > 0) std::memcpy(m.data() + kHead, frames, nframes * op.cfsiz);
    return m;
}

// ------------------------------------------------------------ transmission

// The frames of a TX_SETUP: as many as nframes says, each of a length a controller sends.
long Bcm::checkFrames(const Head &h, const std::uint8_t *body, std::size_t avail) {
    const std::size_t cfsiz = frameSize(h.flags);
    if (avail < h.nframes * cfsiz) return -EFAULT;  // fewer frames written than nframes says
    for (std::size_t i = 0; i < h.nframes; i++) {
        if (!validLength(body + i * cfsiz, cfsiz)) return -EINVAL;
    }
    return 0;
}

long Bcm::txSetup(const Head &h, const std::uint8_t *body, std::size_t avail, Clock::time_point now, Output &out) {
    if (anyDevice_) return -ENODEV;  // frames need a real interface
    if (h.nframes < 1 || h.nframes > kMaxFrames) return -EINVAL;
    if ((h.flags & SETTIMER) != 0 && (badTime(h.ival1) || badTime(h.ival2))) return -EINVAL;
    const std::size_t cfsiz = frameSize(h.flags);
    Op *op = find(tx_, h);
    // A running task takes new data for at most as many frames as it has.
    if (op != nullptr && h.nframes > op->nframes) return -E2BIG;
    if (const long e = checkFrames(h, body, avail); e != 0) return e;
    const std::size_t size = h.nframes * cfsiz;
    if (op == nullptr) {
        tx_.emplace_back();
        op = &tx_.back();
        op->canId = h.can_id;
        op->cfsiz = cfsiz;
        op->frames.assign(body, body + size);
        op->nframes = h.nframes;
    } else {
        std::memcpy(op->frames.data(), body, size);
        if (op->nframes != h.nframes || (h.flags & TX_RESET_MULTI_IDX) != 0) {
            op->nframes = h.nframes;
            op->currframe = 0;  // the sequence starts again with the first frame
        }
    }
    if ((h.flags & TX_CP_CAN_ID) != 0) {
        for (std::size_t i = 0; i < h.nframes; i++) setId(op->frames.data() + i * cfsiz, h.can_id);
    }
    op->flags = h.flags;
    startTask(*op, h, now, out);
    return static_cast<long>(size + kHead);
}

// SETTIMER takes count and intervals, STARTTIMER (re)starts the timer and
// sends the first frame at once, as TX_ANNOUNCE does for new data.
void Bcm::startTask(Op &op, const Head &h, Clock::time_point now, Output &out) const {
    if ((op.flags & SETTIMER) != 0) {
        op.count = h.count;
        op.ival1 = h.ival1;
        op.ival2 = h.ival2;
        op.kt1 = toDuration(h.ival1);
        op.kt2 = toDuration(h.ival2);
        if (op.kt1 == Clock::duration::zero() && op.kt2 == Clock::duration::zero()) op.timer.reset();
    }
    if ((op.flags & STARTTIMER) != 0) {
        op.timer.reset();
        op.flags |= TX_ANNOUNCE;
    }
    if ((op.flags & TX_ANNOUNCE) != 0) {
        send(op, out);
        if (op.count > 0) op.count--;
    }
    if ((op.flags & STARTTIMER) != 0) startTxTimer(op, now);
}

long Bcm::txSend(const Head &h, const std::uint8_t *body, std::size_t avail, std::size_t total, Output &out) const {
    const std::size_t cfsiz = frameSize(h.flags);
    if (h.nframes != 1 || total != kHead + cfsiz) return -EINVAL;
    if (anyDevice_) return -ENODEV;
    if (avail < cfsiz) return -EFAULT;
    if (!validLength(body, cfsiz)) return -EINVAL;
    out.frames.emplace_back(body, body + cfsiz);
    return static_cast<long>(kHead + cfsiz);
}

// Sends the task's current frame and moves on to the next one.
void Bcm::send(Op &op, Output &out) const {
    if (anyDevice_ || op.nframes == 0) return;
    const std::uint8_t *f = op.frames.data() + op.currframe * op.cfsiz;
    out.frames.emplace_back(f, f + op.cfsiz);
    if (++op.currframe >= op.nframes) op.currframe = 0;
}

// The first `count` frames go at ival1, the rest at ival2 (none when it is 0).
void Bcm::startTxTimer(Op &op, Clock::time_point from) {
    if (op.kt1 > Clock::duration::zero() && op.count > 0) {
        op.timer = from + op.kt1;
    } else if (op.kt2 > Clock::duration::zero()) {
        op.timer = from + op.kt2;
    } else {
        op.timer.reset();
    }
}

void Bcm::expireTx(Op &op, Clock::time_point now, Output &out) {
    const Clock::time_point due = *op.timer;
    if (op.kt1 > Clock::duration::zero() && op.count > 0) {
        send(op, out);
        if (--op.count == 0 && (op.flags & TX_COUNTEVT) != 0) {
            out.messages.push_back(message(TX_EXPIRED, op, op.canId, 0, nullptr));
        }
    } else if (op.kt2 > Clock::duration::zero()) {
        send(op, out);
    }
    // The next frame is due an interval after this one was; a hub that was
    // held up does not send the missed ones in a burst.
    startTxTimer(op, due);
    if (op.timer && *op.timer <= now) startTxTimer(op, now);
}

// ------------------------------------------------------------ reception

long Bcm::rxSetup(const Head &given, const std::uint8_t *body, std::size_t avail, Clock::time_point now, Output &out) {
    Head h = given;
    if ((h.flags & RX_FILTER_ID) != 0 || h.nframes == 0) {
        h.flags |= RX_FILTER_ID;  // the identifier alone decides; frames written after the head are ignored
        h.nframes = 0;
    }
    if (h.nframes > kMaxFrames + 1) return -EINVAL;  // the first frame is the mask of a multiplex filter
    if ((h.flags & RX_RTR_FRAME) != 0 && (h.nframes != 1 || (h.can_id & CAN_RTR_FLAG) == 0)) return -EINVAL;
    if ((h.flags & SETTIMER) != 0 && (badTime(h.ival1) || badTime(h.ival2))) return -EINVAL;
    const std::size_t cfsiz = frameSize(h.flags);
    const std::size_t size = h.nframes * cfsiz;
    Op *op = find(rx_, h);
    if (op != nullptr && h.nframes > op->nframes) return -E2BIG;
    if (avail < size) return -EFAULT;
    if (op == nullptr) {
        rx_.emplace_back();
        op = &rx_.back();
        op->canId = h.can_id;
        op->cfsiz = cfsiz;
        const std::size_t room = std::max<std::size_t>(h.nframes, 1) * cfsiz;
        op->frames.assign(room, 0);
        op->last.assign(room, 0);
    }
    if (size > 0) {
        std::memcpy(op->frames.data(), body, size);
        std::memset(op->last.data(), 0, size);  // nothing received yet for the new content
    }
    op->nframes = h.nframes;
    op->flags = h.flags;
    if ((op->flags & RX_RTR_FRAME) != 0) {
        // The filter answers remote requests with its frame; it has no timers.
        op->timer.reset();
        op->thrTimer.reset();
        std::uint8_t *reply = op->frames.data();
        if ((op->flags & TX_CP_CAN_ID) != 0 || idOf(reply) == op->canId) setId(reply, op->canId & ~CAN_RTR_FLAG);
        return static_cast<long>(size + kHead);
    }
    if ((op->flags & SETTIMER) != 0) {
        op->ival1 = h.ival1;
        op->ival2 = h.ival2;
        op->kt1 = toDuration(h.ival1);
        op->kt2 = toDuration(h.ival2);
        if (op->kt1 == Clock::duration::zero()) op->timer.reset();
        // New throttling: what waits for the old interval goes out now.
        op->lastMsg.reset();
        op->thrTimer.reset();
        flushThrottled(*op, out);
    }
    if ((op->flags & STARTTIMER) != 0 && op->kt1 > Clock::duration::zero()) op->timer = now + op->kt1;
    return static_cast<long>(size + kHead);
}

void Bcm::frame(const std::uint8_t *rec, std::size_t len, Clock::time_point now, Output &out) {
    if (len != sizeof(struct can_frame) && len != sizeof(struct canfd_frame)) return;
    const canid_t id = idOf(rec);
    for (Op &op : rx_) {
        if (op.canId != id || op.cfsiz != len) continue;
        op.timer.reset();
        if ((op.flags & RX_RTR_FRAME) != 0) {
            send(op, out);
            continue;
        }
        receive(op, rec, now, out);
        if ((op.flags & RX_NO_AUTOTIMER) == 0 && op.kt1 > Clock::duration::zero()) op.timer = now + op.kt1;
    }
}

void Bcm::receive(Op &op, const std::uint8_t *rec, Clock::time_point now, Output &out) {
    if ((op.flags & RX_FILTER_ID) != 0) {
        updateAndSend(op, 0, rec, now, out);
    } else if (op.nframes == 1) {
        compare(op, 0, rec, now, out);
    } else if (op.nframes > 1) {
        // Multiplex: the first entry whose multiplex bits (the mask in entry 0,
        // over the first 8 data bytes) match the frame's.
        const std::uint64_t mask = word(op.frames.data(), 0);
        for (std::uint32_t i = 1; i < op.nframes; i++) {
            if ((mask & word(rec, 0)) == (mask & word(op.frames.data() + i * op.cfsiz, 0))) {
                compare(op, i, rec, now, out);
                break;
            }
        }
    }
}

// A change is a first frame, a change in the bits the entry's mask selects,
// or (RX_CHECK_DLC) a change of length.
void Bcm::compare(Op &op, std::uint32_t index, const std::uint8_t *rec, Clock::time_point now, Output &out) {
    const std::uint8_t *cf = op.frames.data() + index * op.cfsiz;
    const std::uint8_t *lcf = op.last.data() + index * op.cfsiz;
    if ((lcf[kFlagsAt] & kRxRecv) == 0) {
        updateAndSend(op, index, rec, now, out);
        return;
    }
    const std::size_t dataLen = std::min<std::size_t>(rec[kLenAt], op.cfsiz - kDataAt);
    for (std::size_t i = 0; i < dataLen; i += 8) {
        if ((word(cf, i) & word(rec, i)) != (word(cf, i) & word(lcf, i))) {
            updateAndSend(op, index, rec, now, out);
            return;
        }
    }
    if ((op.flags & RX_CHECK_DLC) != 0 && rec[kLenAt] != lcf[kLenAt]) updateAndSend(op, index, rec, now, out);
}

// Keeps the frame and reports it, at most once per ival2 when ival2 is set
// (the newest frame of an interval is reported at its end).
void Bcm::updateAndSend(Op &op, std::uint32_t index, const std::uint8_t *rec, Clock::time_point now, Output &out) {
    std::uint8_t *lcf = op.last.data() + index * op.cfsiz;
    std::memcpy(lcf, rec, op.cfsiz);
    lcf[kFlagsAt] |= kRxRecv | kRxThr;
    if (op.kt2 == Clock::duration::zero()) {
        changed(op, index, out);
        return;
    }
    if (op.thrTimer) return;  // goes out when the interval ends
    if (op.lastMsg && now - *op.lastMsg < op.kt2) {
        op.thrTimer = *op.lastMsg + op.kt2;
        return;
    }
    changed(op, index, out);
    op.lastMsg = now;
}

void Bcm::changed(Op &op, std::uint32_t index, Output &out) {
    std::uint8_t *lcf = op.last.data() + index * op.cfsiz;
    lcf[kFlagsAt] &= kFrameFlags | kRxRecv;  // no longer waiting
    Bytes m = message(RX_CHANGED, op, op.canId, 1, lcf);
    m[kHead + kFlagsAt] &= kFrameFlags;
    out.messages.push_back(std::move(m));
}

int Bcm::flushThrottled(Op &op, Output &out) {
    int sent = 0;
    const std::uint32_t first = op.nframes > 1 ? 1 : 0;
    const std::uint32_t end = std::max<std::uint32_t>(op.nframes, 1);
    for (std::uint32_t i = first; i < end; i++) {
        if ((op.last[i * op.cfsiz + kFlagsAt] & kRxThr) != 0) {
            changed(op, i, out);
            sent++;
        }
    }
    return sent;
}

void Bcm::expireRx(Op &op, Clock::time_point now, Output &out) {
    if (op.timer && *op.timer <= now) {
        op.timer.reset();
        // With RX_ANNOUNCE_RESUME the next frame counts as new: it is reported.
        if ((op.flags & RX_ANNOUNCE_RESUME) != 0) std::memset(op.last.data(), 0, op.nframes * op.cfsiz);
        out.messages.push_back(message(RX_TIMEOUT, op, op.canId, 0, nullptr));
    }
    if (op.thrTimer && *op.thrTimer <= now) {
        if (flushThrottled(op, out) > 0 && op.kt2 > Clock::duration::zero()) {
            const auto behind = (now - *op.thrTimer) / op.kt2 + 1;
            *op.thrTimer += behind * op.kt2;
        } else {
            op.thrTimer.reset();
            op.lastMsg.reset();
        }
    }
}

// ------------------------------------------------------------ time

void Bcm::expire(Clock::time_point now, Output &out) {
    for (Op &op : tx_) {
        if (op.timer && *op.timer <= now) expireTx(op, now, out);
    }
    for (Op &op : rx_) expireRx(op, now, out);
}

std::optional<Bcm::Clock::time_point> Bcm::nextDeadline() const {
    std::optional<Clock::time_point> d;
    auto consider = [&d](const std::optional<Clock::time_point> &t) {
        if (t && (!d || *t < *d)) d = t;
    };
    for (const Op &op : tx_) consider(op.timer);
    for (const Op &op : rx_) {
        consider(op.timer);
        consider(op.thrTimer);
    }
    return d;
}

}  // namespace vcan
