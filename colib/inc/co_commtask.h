// SPDX-License-Identifier: Apache-2.0
/* Communication task: the one function the main loop calls, the pending-work
 * flags, and the bus and queue state events with their indications. */
#ifndef CO_COMMTASK_H
#define CO_COMMTASK_H

#include "co_datatype.h"

enum CO_COMMTASK_EVENT_T : UNSIGNED32 {
    CO_COMMTASK_EVENT_TIMER = 0,
    CO_COMMTASK_EVENT_MSG_AVAIL = 1,
    CO_COMMTASK_EVENT_NEW_EVENT = 2
};

enum CO_CAN_STATE_T : UNSIGNED32 {
    CO_CAN_STATE_BUS_OFF = 0,
    CO_CAN_STATE_BUS_ON = 1,
    CO_CAN_STATE_PASSIVE = 2,
    CO_CAN_STATE_UNCHANGED = 3
};

enum CO_COMM_STATE_EVENT_T : UNSIGNED32 {
    CO_COMM_STATE_EVENT_NONE = 0,
    CO_COMM_STATE_EVENT_BUS_OFF = 1,
    CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY = 2,
    CO_COMM_STATE_EVENT_BUS_ON = 3,
    CO_COMM_STATE_EVENT_PASSIVE = 4,
    CO_COMM_STATE_EVENT_ACTIVE = 5,
    CO_COMM_STATE_EVENT_CAN_OVERRUN = 6,
    CO_COMM_STATE_EVENT_REC_QUEUE_FULL = 7,
    CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW = 8,
    CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY = 9,
    CO_COMM_STATE_EVENT_TR_QUEUE_FULL = 10,
    CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW = 11,
    CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY = 12
};

typedef void (*CO_EVENT_CAN_STATE_T)(CO_CAN_STATE_T canState);
typedef void (*CO_EVENT_COMM_T)(CO_COMM_STATE_EVENT_T commEvent);

/* One pass: at most one received message, the timer check after a tick, the
 * deferred events after a posting, the transmit queue handler, the driver poll. */
void coCommTask(void);
/* Marks pending work; one word store, safe from an interrupt as well. */
void coCommTaskSet(CO_COMMTASK_EVENT_T event);
/* CO_TRUE while work is marked for the next pass (a received message, a tick,
 * a deferred event): a main loop runs passes back to back until it is
 * CO_FALSE and only then sleeps. Changes nothing. */
BOOL_T coCommTaskIsPending(void);
/* A bus or queue condition; passed on to the indications only on a change. */
void coCommStateEvent(CO_COMM_STATE_EVENT_T newEvent);
/* One slot each: RET_OK, or RET_EVENT_NO_RESSOURCE when taken or null. */
RET_T coEventRegister_CAN_STATE(CO_EVENT_CAN_STATE_T pFunction);
RET_T coEventRegister_COMM_EVENT(CO_EVENT_COMM_T pFunction);

#endif
