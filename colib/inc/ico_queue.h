// SPDX-License-Identifier: Apache-2.0
/* Internal: the receive ring (classified messages for the communication task)
 * and the transmit buffers with inhibit and transmit lists. */
#ifndef ICO_QUEUE_H
#define ICO_QUEUE_H

#include "co_drv.h"
#include "ico_cobhandler.h"

/* A received message after classification. */
struct CO_REC_DATA_T {
    CO_CAN_MSG_T msg;
    CO_SERVICE_T service;
    UNSIGNED16 spec; /* service number of the COB; 0xFFFF: error control, no COB */
};

/* Payload handed to the transmit queue; the COB's length says how many bytes go out. */
struct CO_TRANS_DATA_T {
    UNSIGNED8 data[8];
};

/* Flags of icoTransmitMessage. */
#define CO_TRANS_FLAG_OVERWRITE 0x01u /* overwrite a waiting message of the COB */
#define CO_TRANS_FLAG_INHIBIT 0x02u   /* refuse while the inhibit time runs */

/* Drops every queued and received message; all buffers free. */
void coQueueInit(void);
/* Next classified message, in its ring slot (valid until the next call), or
 * null when the ring holds no more. */
const CO_REC_DATA_T *icoQueueNextReceiveMessage(void);
/* The same, copied into *pRecData: CO_TRUE; ring empty: CO_FALSE. */
BOOL_T icoQueueGetReceiveMessage(CO_REC_DATA_T *pRecData);
/* Queues one message for a COB. RET_EVENT_NO_RESSOURCE (unknown COB),
 * RET_COB_DISABLED, RET_INHIBIT_ACTIVE (flag bit 1), RET_DRV_TRANS_BUFFER_FULL. */
RET_T icoTransmitMessage(COB_REFERENZ_T cobRef, const CO_TRANS_DATA_T *pData, UNSIGNED8 flags);
/* Transmit buffers free now (a written message frees its buffer at the
 * next pass). Built for the SDO block upload only (CO_SDO_BLOCK). */
UNSIGNED32 icoQueueTransmitFree(void);
/* Once per pass: releases written messages, starts inhibit timers, reports states. */
void icoQueueHandler(void);
/* Drops the messages of a COB that wait in the transmit list and are not
 * taken by the driver yet (a synchronous PDO whose window has closed).
 * Only in a stack built with the SYNC consumer. */
void icoQueueDropWaiting(COB_REFERENZ_T cobRef);
/* Releases all held-back messages of a COB. */
void icoQueueDeleteInhibit(COB_REFERENZ_T cobRef);
/* Drops every queued message, held back or waiting for the driver (reset
 * communication: they belong to the old configuration). A message the driver
 * holds keeps its buffer until the driver reports it. */
void icoQueueDropTransmit(void);

#endif
