// SPDX-License-Identifier: Apache-2.0
/* SDO server: application callbacks and initialisation. */
#ifndef CO_SDO_H
#define CO_SDO_H

#include "co_datatype.h"

/* The block states are entered only by a server built with block transfers
 * (CO_SDO_BLOCK): INIT the initiate answered, waiting for the start; UPLOAD
 * the block being queued; RESP the block out, waiting for its
 * acknowledgement; END the end sent, waiting for the client's answer;
 * DOWNLOAD blocks arriving; DOWNLOAD_END the data complete, waiting for the
 * end request. LAST is never entered. */
enum CO_SDO_STATE_T : UNSIGNED32 {
    CO_SDO_STATE_FREE = 0,
    CO_SDO_STATE_UPLOAD_SEGMENT = 1,
    CO_SDO_STATE_DOWNLOAD_SEGMENT = 2,
    CO_SDO_STATE_BLOCK_UPLOAD_INIT = 3,
    CO_SDO_STATE_BLOCK_UPLOAD = 4,
    CO_SDO_STATE_BLOCK_UPLOAD_RESP = 5,
    CO_SDO_STATE_BLOCK_UPLOAD_LAST = 6,
    CO_SDO_STATE_BLOCK_UPLOAD_END = 7,
    CO_SDO_STATE_BLOCK_DOWNLOAD = 8,
    CO_SDO_STATE_BLOCK_DOWNLOAD_END = 9,
    /* a download whose answer waits for the entry's owner (RET_PENDING) */
    CO_SDO_STATE_PENDING = 10
};

/* execute CO_FALSE: may the access go on (anything but RET_OK refuses and is
 * the abort reason)? CO_TRUE: it goes on, the result is ignored. */
typedef RET_T (*CO_EVENT_SDO_SERVER_T)(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);
typedef RET_T (*CO_EVENT_SDO_SERVER_CHECK_WRITE_T)(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index,
                                                   UNSIGNED8 subIndex, const UNSIGNED8 *pData);

/* One server: RET_INVALID_PARAMETER for a second, RET_NO_COB_AVAILABLE. */
RET_T coSdoServerInit(UNSIGNED8 sdoServerNr);
RET_T coEventRegister_SDO_SERVER_READ(CO_EVENT_SDO_SERVER_T pFunction);
RET_T coEventRegister_SDO_SERVER_CHECK_WRITE(CO_EVENT_SDO_SERVER_CHECK_WRITE_T pFunction);
RET_T coEventRegister_SDO_SERVER_WRITE(CO_EVENT_SDO_SERVER_T pFunction);

#endif
