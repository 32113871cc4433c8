// SPDX-License-Identifier: Apache-2.0
#include "fake_stack.h"

#include "gen_define.h"

#include <algorithm>
#include <cstring>

// Stands in for the stack's queues, filters and events with one global object that tests fill
// beforehand and read afterwards. A received message takes two calls: the driver gets a slot,
// fills it, then commits it, which copies it into the record and uses up one place of the ring.
// Messages to transmit leave from the front of txQueue and are noted by pointer when reported as
// sent.
FakeStack fakeStack;

namespace {
// There is just one slot, so a second request before the commit overwrites what the first one
// held.
CO_CAN_MSG_T slot;  // the slot handed out last
}

void fakeStackReset(unsigned ringCapacity) {
    // A fresh object also clears the callback and the lists; the capacity must follow, or the
    // default would replace it.
    fakeStack = FakeStack{};
    fakeStack.ringCapacity = ringCapacity;
}

// Only the count goes back to zero; the committed messages stay for the test to check.
void fakeStackDrainRing() { fakeStack.ringUsed = 0; }

CO_CAN_MSG_T *coQueueGetReceiveBuffer(void) {
    fakeStack.slotRequests++;
    if (fakeStack.ringUsed >= fakeStack.ringCapacity) return nullptr;
    // Garbage in every field shows which ones the driver writes.
    memset(&slot, 0xEE, sizeof(slot));
    return &slot;
}

void coQueueReceiveBufferIsFilled(void) {
    fakeStack.committed.push_back(slot);
    fakeStack.ringUsed++;
}

void coCommTaskSet(CO_COMMTASK_EVENT_T event) {
    if (event == CO_COMMTASK_EVENT_MSG_AVAIL) fakeStack.msgAvailCount++;
}

void coCommStateEvent(CO_COMM_STATE_EVENT_T newEvent) {
    fakeStack.stateEvents.push_back(newEvent);
    if (fakeStack.onStateEvent != nullptr) fakeStack.onStateEvent(newEvent);
}

CO_CAN_MSG_T *coQueueGetNextTransmitMessage(void) {
    fakeStack.getNextCalls++;
    if (fakeStack.txQueue.empty()) return nullptr;
    CO_CAN_MSG_T *msg = fakeStack.txQueue.front();
    fakeStack.txQueue.pop_front();
    return msg;
}

void coQueueMsgTransmitted(const CO_CAN_MSG_T *pBuf) { fakeStack.transmitted.push_back(pBuf); }

UNSIGNED8 coCanReceiveFilter(CO_CAN_FILTER_T *pFilter, UNSIGNED8 max) {
    UNSIGNED8 n = 0;
    for (const CO_CAN_FILTER_T &f : fakeStack.filter) {
        // A list longer than max is cut: of 6 filters with room for 4, the first 4 are handed out.
        if (n >= max) break;
        pFilter[n++] = f;
    }
    return n;
}

#if CO_REMOTE_FRAMES
UNSIGNED8 coCanReceiveRemoteFilter(UNSIGNED32 *pCanIds, UNSIGNED8 max) {
    UNSIGNED8 n = 0;
    for (UNSIGNED32 id : fakeStack.remote) {
        if (n >= max) break;
        pCanIds[n++] = id;
    }
    return n;
}
#endif

UNSIGNED32 coCanReceiveFilterVersion(void) { return fakeStack.filterVersion; }

// Drops what is queued and the held message, all but those in keepOnDrop.
BOOL_T coQueueDropUnsent(const CO_CAN_MSG_T *pHeld) {
    fakeStack.dropCalls.push_back(pHeld);
    // Messages are matched by address, not by content.
    auto kept = [](const CO_CAN_MSG_T *m) {
        return std::find(fakeStack.keepOnDrop.begin(), fakeStack.keepOnDrop.end(), m) != fakeStack.keepOnDrop.end();
    };
    std::deque<CO_CAN_MSG_T *> left;
    for (CO_CAN_MSG_T *m : fakeStack.txQueue) {
        if (kept(m)) left.push_back(m);
    }
    fakeStack.txQueue = left;
    // True means the held message is dropped too; null or a kept message gives false.
    return coBool(pHeld != nullptr && !kept(pHeld));
}
