// SPDX-License-Identifier: Apache-2.0
#include "fake_driver.h"

#include <deque>

#include "candump.h"
#include "co_commtask.h"
#include "gen_define.h"

namespace {
// Stands in for the CAN hardware with two lists in memory. Tests push frames into rx;
// codrvCanDriverHandler moves them into the stack's receive queue, raises the message event and
// ends with one start of transmission, which copies at most one message from the stack's transmit
// queue into sent. All of this state belongs to the file and outlives a single test, so
// fakeDrvReset has to restore each variable, and a new one must be added there.
std::deque<FakeFrame> rx;
std::vector<FakeFrame> sent;
// Stays set between calls only after a failed write: the message has already been fetched from the
// stack's queue, so the next start must send this one before it asks for another.
CO_CAN_MSG_T *pTxBuf = nullptr;
bool enabled = false;
unsigned failIn = 0;
bool passAll = false;
bool holdWrites = false;

// The real driver's rule for remote frames: only those of identifiers the
// stack asks for (none in a stack without remote requests).
bool remoteWanted(UNSIGNED32 id) {
#if CO_REMOTE_FRAMES
    UNSIGNED32 ids[16];
    const UNSIGNED8 n = coCanReceiveRemoteFilter(ids, 16);
    for (UNSIGNED8 i = 0; i < n; i++)
        if (ids[i] == (id & 0x7FFu)) return true;
#else
    (void)id;
#endif
    return false;
}
}  // namespace

void fakeDrvReset() {
    rx.clear();
    sent.clear();
    pTxBuf = nullptr;
    enabled = false;
    failIn = 0;
    passAll = false;
    holdWrites = false;
}

void fakeDrvInject(const FakeFrame &f) { rx.push_back(f); }
void fakeDrvInject(const std::string &candump) { rx.push_back(parseCandump(candump)); }
void fakeDrvInjectError(UNSIGNED32 errClass) {
    FakeFrame f{};
    // Bit 0x20000000 marks an error frame; it shares rx with the data frames, so both are handled
    // in the order of injection.
    f.id = 0x20000000u | errClass;
    f.len = 8;
    rx.push_back(f);
}
const std::vector<FakeFrame> &fakeDrvSent() { return sent; }
std::vector<std::string> fakeDrvSentCandump() {
    std::vector<std::string> out;
    for (const auto &f : sent) out.push_back(formatCandump(f));
    return out;
}
void fakeDrvClearSent() { sent.clear(); }
void fakeDrvFailWrite(unsigned n) { failIn = n; }
bool fakeDrvEnabled() { return enabled; }
size_t fakeDrvPending() { return rx.size(); }
void fakeDrvDropPending() { rx.clear(); }
void fakeDrvPassAll(bool on) { passAll = on; }
void fakeDrvHoldWrites(bool on) { holdWrites = on; }

RET_T codrvCanInit(UNSIGNED16 bitRate) { return codrvCanSetBitRate(bitRate); }
RET_T codrvCanSetBitRate(UNSIGNED16) { return RET_OK; }
RET_T codrvCanEnable(void) {
    enabled = true;
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    return RET_OK;
}
RET_T codrvCanDisable(void) {
    enabled = false;
    return RET_OK;
}

RET_T codrvCanStartTransmission(void) {
    if (!enabled || holdWrites) return RET_OK;
    if (pTxBuf == nullptr) pTxBuf = coQueueGetNextTransmitMessage();
    if (pTxBuf == nullptr) return RET_OK;
    // Only a start that has a message counts: with failIn at 3 two writes go out, the third fails,
    // and the start after it sends the same message.
    if (failIn != 0 && --failIn == 0) return RET_OK;  // write failed, keep the message
    FakeFrame f{};
    f.id = pTxBuf->canCob.canId;
    if (pTxBuf->canCob.rtr == CO_TRUE) f.id |= 0x40000000u;
    if (pTxBuf->canCob.extended == CO_TRUE) f.id |= 0x80000000u;
    f.len = pTxBuf->len;
    if (pTxBuf->canCob.rtr != CO_TRUE)
        for (unsigned i = 0; i < f.len && i < 8; i++) f.data[i] = pTxBuf->data[i];
    sent.push_back(f);
    coQueueMsgTransmitted(pTxBuf);
    pTxBuf = nullptr;
    return RET_OK;
}

void codrvCanDriverHandler(void) {
    for (;;) {
        /* a slot is asked for only once a frame waits */
        if (rx.empty()) break;
        CO_CAN_MSG_T *slot = coQueueGetReceiveBuffer();
        // No free buffer: the frame stays at the front of rx for the next poll, as it is popped
        // only below.
        if (slot == nullptr) break;
        FakeFrame f = rx.front();
        rx.pop_front();
        if ((f.id & 0x20000000u) != 0) {
            if ((f.id & 0x40u) != 0) coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
            if ((f.id & 0x20u) != 0) coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
            if ((f.id & 0x10u) != 0) coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
            // The slot is not marked as filled, so an error frame hands no message to the stack.
            // Class 0x60 reports bus-off first and then passive.
            continue;
        }
        slot->canCob.canId = f.id & 0x1FFFFFFFu;
        slot->canCob.extended = CO_FALSE;
        slot->canCob.rtr = CO_FALSE;
        slot->len = f.len > 8 ? 8 : f.len;
        for (unsigned i = 0; i < slot->len; i++) slot->data[i] = f.data[i];
        if (passAll) {
            slot->canCob.extended = (f.id & 0x80000000u) != 0 ? CO_TRUE : CO_FALSE;
            slot->canCob.rtr = (f.id & 0x40000000u) != 0 ? CO_TRUE : CO_FALSE;
            if (slot->canCob.extended != CO_TRUE) slot->canCob.canId &= 0x7FFu;
        } else if ((f.id & 0x80000000u) == 0 && (f.id & 0x40000000u) != 0 && remoteWanted(f.id)) {
            slot->canCob.rtr = CO_TRUE;  // a remote frame the stack answers
            slot->canCob.canId &= 0x7FFu;
        } else if ((f.id & 0xC0000000u) != 0) {
            continue;  // remote and extended frames are dropped
        }
        // Comes after identifier, flags, length and data are written, since this call hands the
        // slot over; dropped frames do not get here.
        coQueueReceiveBufferIsFilled();
        coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    }
    (void)codrvCanStartTransmission();
}

void codrvWaitForEvent(UNSIGNED32) {}
RET_T codrvTimerSetup(UNSIGNED32) { return RET_OK; }
void codrvHardwareInit(void) {}
void codrvCanEnableInterrupt(void) {}
void codrvCanDisableInterrupt(void) {}
