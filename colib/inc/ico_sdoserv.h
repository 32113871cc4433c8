// SPDX-License-Identifier: Apache-2.0
/* Internal: SDO server record, request handler and the hooks of object 0x1200. */
#ifndef ICO_SDOSERV_H
#define ICO_SDOSERV_H

#include "co_odaccess.h"
#include "co_sdo.h"
#include "co_timer.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_event.h"
#include "ico_odaccess.h"
#include "ico_queue.h"

struct CO_SDO_SERVER_T {
    UNSIGNED8 sdoNr;
    CO_SDO_STATE_T state;
    UNSIGNED16 index;
    UNSIGNED8 subIndex;
    UNSIGNED32 objSize;        /* upload: bytes left; download: space left */
    UNSIGNED32 transferedSize; /* offset of the next segment */
    const CO_OBJECT_DESC_T *pObjDesc;
    CO_OD_ENTRY_T entry; /* the entry's addresses and size, found at the initiate */
    UNSIGNED8 node;
    UNSIGNED8 toggle; /* 0x00 or 0x10 expected next */
    /* New value of a staged download (segmented, or to a string or domain):
     * the entry takes it only when the transfer completes. */
    UNSIGNED8 dlBuffer[CO_SDO_DOWNLOAD_BUFFER];
    /* Runs while a segmented transfer is open, pushed back by every request:
     * a client that goes silent does not keep the server busy for ever. */
    CO_TIMER_T timeoutTimer;
    UNSIGNED32 lastRequest; /* coTimerNow at the last request */
    UNSIGNED32 armedFor;    /* the request whose time-out the timer runs for */
#if CO_SDO_BLOCK
    /* Block transfers and downloads without a size. A block download stages
     * its data in dlBuffer as a segmented one does (transferedSize bytes
     * kept, objSize the space left); a block upload reads the entry in place
     * (objSize its size, transferedSize the bytes the client acknowledged). */
    UNSIGNED32 announced; /* download: the size the initiate announced (SDO_BLK_SIZED) */
    UNSIGNED16 crc;       /* upload: CRC of the acknowledged bytes */
    UNSIGNED8 blkSize;    /* segments in the running block */
    /* download: the last segment of the block taken in sequence; upload: the
     * segments of the block queued so far */
    UNSIGNED8 seqNo;
    UNSIGNED8 blkFlags; /* SDO_BLK_... of the running transfer */
    UNSIGNED8 overrun;  /* download: bytes of the last segment past the entry, not kept */
    /* upload: the rest of a block that did not fit into the transmit queue
     * goes at the next pass (some went) or the next tick (none went) */
    CO_EVENT_T sendEvent;
    CO_TIMER_T sendTimer;
#endif
    /* The two channels in the order of their sub-indices in 0x1200: the
     * requests (sub-index 1, SDO_COB_REC) and the answers (2, SDO_COB_TR). */
    COB_REFERENZ_T cob[2];
    UNSIGNED32 cobId[2];
};

enum : UNSIGNED8 { SDO_COB_REC = 0u, SDO_COB_TR = 1u };

/* The deferred answer: a download whose entry's owner returns RET_PENDING
 * from its change hook waits for icoSdoServerDeferredEnd. Only a stack
 * whose device has such an owner (the store service) has it. */
#if defined(CO_OD_STORE_CNT)
#define CO_SDO_DEFERRED_ANSWER 1
/* The end of the waiting download: RET_OK its answer, else the abort of
 * that reason; nothing when no download waits (the client aborted, a reset
 * freed the server) or the NMT state forbids the answer. */
void icoSdoServerDeferredEnd(RET_T result);
#else
#define CO_SDO_DEFERRED_ANSWER 0
#endif

struct CO_SERVICE_DESC_T;
struct CO_OD_HOOKS_T;
/* The record of the SDO server (ico_service.h). */
extern const CO_SERVICE_DESC_T icoSdoServerService;
/* Its dictionary rows, one per storage class it owns (ico_service.h). */
extern const CO_OD_HOOKS_T icoU8SdoServerHooks;
extern const CO_OD_HOOKS_T icoU32SdoServerHooks;

/* CiA 301 abort code of an internal reason (0x08000000 when not listed). */
UNSIGNED32 icoSdoAbortCode(RET_T reason);
#if CO_SDO_BLOCK
/* The block transfers' CRC (CRC-16, polynomial 0x1021, initial value 0, no
 * reflection) of len bytes, continued from crc. */
UNSIGNED16 icoSdoCrc(UNSIGNED16 crc, const UNSIGNED8 *pData, UNSIGNED32 len);
#endif

void icoSdoServerHandler(const CO_REC_DATA_T *pRecData);
void icoSdoServerSetDefaultValue(void);
void icoSdoServerReset(void);
void *icoSdoGetObjectAddr(UNSIGNED16 sdoNr, UNSIGNED8 subIndex);
RET_T icoSdoCheckObjLimitNode(UNSIGNED16 sdoNr);
RET_T icoSdoCheckObjLimitCobId(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED32 canId);
RET_T icoSdoObjChanged(UNSIGNED16 sdoNr, UNSIGNED8 subIndex);

#endif
