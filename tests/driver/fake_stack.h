// SPDX-License-Identifier: Apache-2.0
// Test-only stand-in for the stack functions the SocketCAN driver calls: a
// receive ring of chosen capacity, a FIFO of messages to transmit, and records
// of every call (state events, task flags, transmitted messages).
#ifndef DRV_FAKE_STACK_H
#define DRV_FAKE_STACK_H

#include <deque>
#include <vector>

#include "co_commtask.h"
#include "co_drv.h"

struct FakeStack {
    unsigned ringCapacity = 4;                       // slots the ring hands out
    std::vector<CO_CAN_MSG_T> committed;             // messages committed by the driver, in order
    unsigned ringUsed = 0;                           // committed and not taken yet
    unsigned slotRequests = 0;                       // coQueueGetReceiveBuffer calls
    unsigned msgAvailCount = 0;                      // coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL) calls
    std::vector<CO_COMM_STATE_EVENT_T> stateEvents;  // coCommStateEvent calls
    std::deque<CO_CAN_MSG_T *> txQueue;              // messages coQueueGetNextTransmitMessage hands out
    unsigned getNextCalls = 0;
    std::vector<const CO_CAN_MSG_T *> transmitted;  // coQueueMsgTransmitted calls
    std::vector<CO_CAN_FILTER_T> filter;            // what coCanReceiveFilter hands out
    std::vector<UNSIGNED32> remote;                 // what coCanReceiveRemoteFilter hands out
    UNSIGNED32 filterVersion = 0;                   // coCanReceiveFilterVersion
    std::vector<const CO_CAN_MSG_T *> dropCalls;    // coQueueDropUnsent calls: the held message
    std::vector<const CO_CAN_MSG_T *> keepOnDrop;   // messages coQueueDropUnsent keeps (the boot-up)
    // called from coCommStateEvent after the record, as the stack's
    // indications run from inside the report (null: none)
    void (*onStateEvent)(CO_COMM_STATE_EVENT_T) = nullptr;
};

extern FakeStack fakeStack;

void fakeStackReset(unsigned ringCapacity = 4);
// The reader takes every committed message: the ring is empty again.
void fakeStackDrainRing();

#endif
