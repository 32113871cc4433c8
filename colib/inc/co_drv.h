// SPDX-License-Identifier: Apache-2.0
/* The contract between the stack and a CAN driver: the message records that
 * pass between them, the driver functions the stack and the application call,
 * and the stack functions a driver calls. */
#ifndef CO_DRV_H
#define CO_DRV_H

#include <cstddef>

#include "co_datatype.h"

typedef void *LIBDRV_HANDLE_T;

/* CAN identifier descriptor; canId never carries flag bits. */
struct CO_CAN_COB_T {
    UNSIGNED32 canId;   /* 11- or 29-bit identifier */
    UNSIGNED16 canChan; /* 0xFFFF for a new COB; not used by SocketCAN */
    BOOL_T extended;    /* 29-bit identifier */
    BOOL_T rtr;         /* message: remote request; COB: takes part in RTR */
    BOOL_T transmit;    /* queued message carries data (CO_TRUE) or an RTR */
    BOOL_T enabled;     /* COB: valid, takes part in sending and matching */
};

/* One CAN message between the stack and the driver. */
struct CO_CAN_MSG_T {
    LIBDRV_HANDLE_T handle; /* transmit queue entry that owns the message */
    CO_CAN_COB_T canCob;
    UNSIGNED8 len; /* 0..8, never more */
    UNSIGNED8 data[8];
};

static_assert(offsetof(CO_CAN_COB_T, canId) == 0, "canId first");
static_assert(sizeof(CO_CAN_COB_T) == 24, "CO_CAN_COB_T layout");
static_assert(offsetof(CO_CAN_MSG_T, handle) == 0, "handle first");
static_assert(offsetof(CO_CAN_MSG_T, data) == offsetof(CO_CAN_MSG_T, len) + 1, "data follows len");

/* One receive filter entry: a frame is taken when (identifier AND mask)
 * equals (canId AND mask), for data frames of the given format. */
struct CO_CAN_FILTER_T {
    UNSIGNED32 canId;
    UNSIGNED32 mask;
    BOOL_T extended;
};

/* --- driver functions (codrv) --- */
RET_T codrvCanInit(UNSIGNED16 bitRate);
RET_T codrvCanSetBitRate(UNSIGNED16 bitRate);
RET_T codrvCanEnable(void);
RET_T codrvCanDisable(void);
RET_T codrvCanStartTransmission(void);
void codrvCanDriverHandler(void);
/* Waits until a frame can be read or msecTimeout milliseconds have passed
 * (0xFFFFFFFF or more than 24 days: no limit). A message held after a failed
 * write shortens the wait to its next try. */
void codrvWaitForEvent(UNSIGNED32 msecTimeout);
/* CO_TRUE when a frame was written since the last call: the queue then has
 * a written message to release and may hold more to send, so a main loop
 * runs another pass before it sleeps. */
BOOL_T codrvCanTransmitActive(void);

RET_T codrvTimerSetup(UNSIGNED32 timerInterval);
void codrvHardwareInit(void);
void codrvCanEnableInterrupt(void);
void codrvCanDisableInterrupt(void);

/* --- stack functions a driver calls --- */
/* Next free receive slot, or null when the ring is full. Ask only when a
 * frame waits: a null result means the frame stays where it is, not lost. */
CO_CAN_MSG_T *coQueueGetReceiveBuffer(void);
/* Commits the slot returned last; into a full ring the frame is lost and
 * reported as a receive queue overflow. */
void coQueueReceiveBufferIsFilled(void);
/* The identifiers the stack takes: one entry per enabled receive COB, and
 * the error-control range 0x700..0x77F (boot-up and heartbeat of other
 * nodes). Fills at most max entries, returns how many. */
UNSIGNED8 coCanReceiveFilter(CO_CAN_FILTER_T *pFilter, UNSIGNED8 max);
/* Only in a stack whose device answers remote frames (CO_REMOTE_FRAMES of
 * its gen_define.h: remote-request PDOs or node guarding): the 11-bit identifiers, at most max, whose remote
 * frames the stack takes (its enabled transmit COBs that answer them), into
 * pCanIds; returns how many. A driver hands the stack remote frames of these
 * identifiers and drops every other remote frame. Follows the same version
 * as coCanReceiveFilter. */
UNSIGNED8 coCanReceiveRemoteFilter(UNSIGNED32 *pCanIds, UNSIGNED8 max);
/* Changes whenever a COB is set, enabled or disabled: a driver that installs
 * receive filters reads coCanReceiveFilter again when this differs from the
 * value it used last. 0 before the first COB is created. */
UNSIGNED32 coCanReceiveFilterVersion(void);
/* Next message to write, or null. */
CO_CAN_MSG_T *coQueueGetNextTransmitMessage(void);
/* The message was written completely. */
void coQueueMsgTransmitted(const CO_CAN_MSG_T *pBuf);
/* The bus went away (the interface is down): what was not written is stale
 * by the time it is back, and the services send their current state when
 * next due. Drops every queued message not yet written and pHeld, the
 * message the driver took and could not write (may be null), except a
 * boot-up message, which nothing later replaces. CO_TRUE when pHeld was
 * dropped: the driver lets go of it; CO_FALSE: it keeps and retries it. */
BOOL_T coQueueDropUnsent(const CO_CAN_MSG_T *pHeld);

#endif
