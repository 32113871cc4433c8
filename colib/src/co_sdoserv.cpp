// SPDX-License-Identifier: Apache-2.0
/* SDO server: expedited and segmented upload and download after CiA 301,
 * aborts with the CiA 301 abort codes, the time-out of an abandoned segmented
 * transfer, the application's read, check-write and write callbacks, and the
 * server's parameter object 0x1200 (COB-IDs, their checks, defaults from the
 * node-ID and the reset). Built with CO_SDO_BLOCK, also block upload and
 * block download with their CRC, and segmented downloads without a size. */
#include <cstring>

#include "co_nmt.h"
#include "co_sdo.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_event.h"
#include "ico_odaccess.h"
#include "ico_queue.h"
#include "ico_sdoserv.h"
#include "ico_service.h"
#include "ico_tuning.h"

namespace {

/* Four bytes a row: every abort code of the table has a zero third byte
 * (0xCCDD00LL), so it is kept as its upper half and its low byte. */
struct SDO_ABORT_CODE_TABLE_T {
    UNSIGNED8 reason; /* RET_T */
    UNSIGNED8 codeLow;
    UNSIGNED16 codeHigh;
};

constexpr UNSIGNED8 SDO_ABORT_ROW_INVALID = 0xFFu;

constexpr SDO_ABORT_CODE_TABLE_T abortRow(RET_T reason, UNSIGNED32 abortCode) {
    if ((abortCode & 0xFF00u) != 0u || static_cast<UNSIGNED32>(reason) >= SDO_ABORT_ROW_INVALID) {
        return SDO_ABORT_CODE_TABLE_T{SDO_ABORT_ROW_INVALID, 0u, 0u};
    }
    return SDO_ABORT_CODE_TABLE_T{static_cast<UNSIGNED8>(reason), static_cast<UNSIGNED8>(abortCode & 0xFFu),
                                  static_cast<UNSIGNED16>(abortCode >> 16u)};
}

}  // namespace

/* Searched from the first row; several reasons share a code. */
static constexpr SDO_ABORT_CODE_TABLE_T sdoAbortCodeTable[] = {
    abortRow(RET_TOGGLE_MISMATCH, 0x05030000u),
    abortRow(RET_SDO_TIMEOUT, 0x05040000u),
    abortRow(RET_SDO_UNKNOWN_CCS, 0x05040001u),
    abortRow(RET_SERVICE_BUSY, 0x05040001u),
    abortRow(RET_SDO_WRONG_BLOCKSIZE, 0x05040002u),
    abortRow(RET_SDO_WRONG_SEQ_NR, 0x05040003u),
    abortRow(RET_SDO_CRC_ERROR, 0x05040004u),
    abortRow(RET_OUT_OF_MEMORY, 0x05040005u),
    abortRow(RET_SDO_TRANSFER_NOT_SUPPORTED, 0x06010000u),
    abortRow(RET_NO_READ_PERM, 0x06010001u),
    abortRow(RET_NO_WRITE_PERM, 0x06010002u),
    abortRow(RET_IDX_NOT_FOUND, 0x06020000u),
    abortRow(RET_OD_ACCESS_ERROR, 0x06040047u),
    abortRow(RET_HARDWARE_ERROR, 0x06060000u),
    abortRow(RET_SDO_DATA_TYPE_NOT_MATCH, 0x06070010u),
    abortRow(RET_SUBIDX_NOT_FOUND, 0x06090011u),
    abortRow(RET_SDO_INVALID_VALUE, 0x06090030u),
    abortRow(RET_MAP_ERROR, 0x06040041u),
    abortRow(RET_MAP_LEN_ERROR, 0x06040042u),
    abortRow(RET_PARAMETER_INCOMPATIBLE, 0x06040043u),
    abortRow(RET_ERROR_STORE, 0x08000020u),
    abortRow(RET_ERROR_PRESENT_DEVICE_STATE, 0x08000022u),
    abortRow(RET_VALUE_NOT_AVAILABLE, 0x08000024u),
};

static constexpr bool sdoAbortRowsFit() {
    for (const SDO_ABORT_CODE_TABLE_T &row : sdoAbortCodeTable) {
        if (row.reason == SDO_ABORT_ROW_INVALID) {
            return false;
        }
    }
    return true;
}
static_assert(sdoAbortRowsFit(), "every row's code has a zero third byte and its reason fits a byte");

static const UNSIGNED32 SDO_ABORT_GENERAL_ERROR = 0x08000000u;

/* Command specifiers: byte 0 AND 0xE0 of a request. */
static constexpr UNSIGNED8 SDO_CCS_DOWNLOAD_SEGMENT = 0x00u;
static constexpr UNSIGNED8 SDO_CCS_DOWNLOAD_INIT = 0x20u;
static constexpr UNSIGNED8 SDO_CCS_UPLOAD_INIT = 0x40u;
static constexpr UNSIGNED8 SDO_CCS_UPLOAD_SEGMENT = 0x60u;
static constexpr UNSIGNED8 SDO_CCS_ABORT = 0x80u;

static CO_SDO_SERVER_T sdoServer[CO_SDO_SERVER_CNT];
static UNSIGNED8 sdoServerCnt = 0u;

static CO_EVENT_SDO_SERVER_T sdoServerReadTable[CO_EVENT_SLOTS];
static UNSIGNED8 sdoServerReadTableCnt = 0u;
static CO_EVENT_SDO_SERVER_CHECK_WRITE_T sdoServerCheckWriteTable[CO_EVENT_SLOTS];
static UNSIGNED8 sdoServerCheckWriteTableCnt = 0u;
static CO_EVENT_SDO_SERVER_T sdoServerWriteTable[CO_EVENT_SLOTS];
static UNSIGNED8 sdoServerWriteTableCnt = 0u;

UNSIGNED32 icoSdoAbortCode(RET_T reason) {
    for (const SDO_ABORT_CODE_TABLE_T &row : sdoAbortCodeTable) {
        if (row.reason == static_cast<UNSIGNED32>(reason)) {
            return (static_cast<UNSIGNED32>(row.codeHigh) << 16u) | row.codeLow;
        }
    }
    return SDO_ABORT_GENERAL_ERROR;
}

/* ------------------------------------------------------------------------ */
/* frame helpers                                                              */

static void sdoCodeMultiplexer(const CO_SDO_SERVER_T *pServer, UNSIGNED8 *pFrame) {
    pFrame[1] = static_cast<UNSIGNED8>(pServer->index & 0xFFu);
    pFrame[2] = static_cast<UNSIGNED8>(pServer->index >> 8u);
    pFrame[3] = pServer->subIndex;
}

static void sdoDeCodeMultiplexer(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pReq) {
    pServer->index = static_cast<UNSIGNED16>(static_cast<UNSIGNED16>(pReq[2]) << 8u | pReq[1]);
    pServer->subIndex = pReq[3];
}

static UNSIGNED32 sdoGetU32(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED32>(p[0]) | (static_cast<UNSIGNED32>(p[1]) << 8u) |
           (static_cast<UNSIGNED32>(p[2]) << 16u) | (static_cast<UNSIGNED32>(p[3]) << 24u);
}

static void sdoPutU32(UNSIGNED8 *p, UNSIGNED32 val) {
    p[0] = static_cast<UNSIGNED8>(val & 0xFFu);
    p[1] = static_cast<UNSIGNED8>((val >> 8u) & 0xFFu);
    p[2] = static_cast<UNSIGNED8>((val >> 16u) & 0xFFu);
    p[3] = static_cast<UNSIGNED8>((val >> 24u) & 0xFFu);
}

static RET_T sdoSend(const CO_SDO_SERVER_T *pServer, const CO_TRANS_DATA_T *pFrame) {
    return icoTransmitMessage(pServer->cob[SDO_COB_TR], pFrame, 0u);
}

/* A response that names the entry: the command byte, the multiplexer and
 * four bytes of data. */
static RET_T sdoSendMux(const CO_SDO_SERVER_T *pServer, UNSIGNED8 command, UNSIGNED32 data) {
    CO_TRANS_DATA_T frame{};
    frame.data[0] = command;
    sdoCodeMultiplexer(pServer, frame.data);
    sdoPutU32(&frame.data[4], data);
    return sdoSend(pServer, &frame);
}

/* ------------------------------------------------------------------------ */
/* application callbacks: every slot is asked first, then all are told        */

static RET_T checkUserReadInd(UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    return icoEventAskThenTell(sdoServerReadTable, sdoServerReadTableCnt, sdoNr, index, subIndex);
}

static RET_T checkUserCheckWriteInd(UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData) {
    return icoEventAskThenTell(sdoServerCheckWriteTable, sdoServerCheckWriteTableCnt, sdoNr, index, subIndex, pData);
}

static RET_T checkUserWriteInd(const CO_SDO_SERVER_T *pServer) {
    return icoEventAskThenTell(sdoServerWriteTable, sdoServerWriteTableCnt, pServer->sdoNr, pServer->index,
                               pServer->subIndex);
}

/* The server's entry as it is now: found at the initiate, or again for a
 * domain, whose buffer the application may have moved since (in its read or
 * check-write callback, say). */
static const CO_OD_ENTRY_T *sdoEntry(CO_SDO_SERVER_T *pServer) {
    if (pServer->entry.fixed != CO_TRUE) {
        icoOdEntry(pServer->pObjDesc, &pServer->entry);
    }
    return &pServer->entry;
}

/* ------------------------------------------------------------------------ */
/* staged downloads                                                           */

/* A download is staged when the entry must not change before the transfer
 * is complete (segmented), or when the new value replaces the whole entry
 * (a string or domain, which holds exactly the bytes written, the rest
 * cleared). */
static BOOL_T sdoDownloadStaged(const CO_SDO_SERVER_T *pServer, BOOL_T segmented) {
    return coBool((segmented == CO_TRUE) || ((pServer->pObjDesc->attr & CO_ATTR_NUM) == 0u));
}

/* The limit of sdoStore for a staged value: the whole entry. */
static constexpr UNSIGNED32 STORE_WHOLE_ENTRY = 0xFFFFFFFFu;

/* The entry takes the new value from pData, its whole size but at most
 * limit bytes (a staged value has zeros after the written bytes), then the
 * application is told; a refusal puts the old value back. The entry is found
 * again for a domain, which may have moved since the initiate. */
static inline RET_T sdoStore(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED32 limit) {
    const CO_OD_ENTRY_T *pEntry = sdoEntry(pServer);
    const UNSIGNED32 size = (pEntry->size < limit) ? pEntry->size : limit;
    UNSIGNED8 oldValue[CO_SDO_DOWNLOAD_BUFFER];
    if (size > sizeof(oldValue)) {
        return RET_OUT_OF_MEMORY;
    }
    if (size > 0u) {
        if (pEntry->pRead == nullptr) {
            return RET_VALUE_NOT_AVAILABLE;
        }
        if (pEntry->pWrite == nullptr) {
            return RET_INVALID_PARAMETER;
        }
        icoOdCopy(oldValue, pEntry->pRead, size);
        icoOdCopy(pEntry->pWrite, pData, size);
    }
    const RET_T ret = checkUserWriteInd(pServer);
    if (ret != RET_OK) {
        /* refused after the store: the old value comes back */
        if (size > 0u) {
            icoOdCopy(pEntry->pWrite, oldValue, size);
        }
        return ret;
    }
    return icoEventObjectChanged(pServer->pObjDesc, pServer->index, CO_FALSE);
}

/* ------------------------------------------------------------------------ */
/* protocol steps; each returns RET_OK when its response was queued,          */
/* otherwise the abort reason                                                 */

/* fromClient CO_TRUE: the transfer ends without a frame (the client aborted,
 * or the server may not answer in the present NMT state). */
static void sdoServerAbort(CO_SDO_SERVER_T *pServer, RET_T errorReason, BOOL_T fromClient) {
    if (fromClient != CO_TRUE) {
        (void)sdoSendMux(pServer, 0x80u, icoSdoAbortCode(errorReason));
    }
    pServer->state = CO_SDO_STATE_FREE;
}

/* What an initiate request of either direction does first: the server must
 * be free, the entry must exist and allow the access (CO_ATTR_READ or
 * CO_ATTR_WRITE). Leaves the entry and its size in the server. */
static RET_T sdoServerInitEntry(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg, UNSIGNED16 access) {
    if (pServer->state != CO_SDO_STATE_FREE) {
        return RET_SERVICE_BUSY;
    }
    sdoDeCodeMultiplexer(pServer, pMsg->data);
#if CO_SDO_BLOCK
    pServer->blkFlags = 0u;
#endif

    const RET_T ret = coOdGetObjDescPtr(pServer->index, pServer->subIndex, &pServer->pObjDesc);
    if (ret != RET_OK) {
        return ret;
    }
    icoOdEntry(pServer->pObjDesc, &pServer->entry);
    pServer->objSize = pServer->entry.size;
    if ((pServer->pObjDesc->attr & access) == 0u) {
        return (access == CO_ATTR_READ) ? RET_NO_READ_PERM : RET_NO_WRITE_PERM;
    }
    return RET_OK;
}

static RET_T sdoServerReadInit(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    RET_T ret = sdoServerInitEntry(pServer, pMsg, CO_ATTR_READ);
    if (ret != RET_OK) {
        return ret;
    }
    /* both rounds before the value is read: the application may refresh it */
    ret = checkUserReadInd(pServer->sdoNr, pServer->index, pServer->subIndex);
    if (ret != RET_OK) {
        return ret;
    }

    CO_TRANS_DATA_T frame{};
    sdoCodeMultiplexer(pServer, frame.data);

    if (pServer->objSize > 4u) {
        frame.data[0] = 0x41u;
        sdoPutU32(&frame.data[4], pServer->objSize);
        pServer->transferedSize = 0u;
        pServer->toggle = 0u;
        pServer->state = CO_SDO_STATE_UPLOAD_SEGMENT;
    } else {
        /* An empty entry has no expedited encoding (n would be 4). */
        if (pServer->objSize == 0u) {
            return RET_VALUE_NOT_AVAILABLE;
        }
        frame.data[0] = static_cast<UNSIGNED8>(0x43u | ((4u - pServer->objSize) << 2u));
        pServer->state = CO_SDO_STATE_FREE;
        const UNSIGNED8 *pValue = sdoEntry(pServer)->pRead;
        if (pValue == nullptr) {
            return RET_VALUE_NOT_AVAILABLE;
        }
        icoOdCopy8(&frame.data[4], pValue, pServer->objSize);
    }
    return sdoSend(pServer, &frame);
}

static RET_T sdoServerReadSegment(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_UPLOAD_SEGMENT) {
        return RET_SDO_UNKNOWN_CCS;
    }

    CO_TRANS_DATA_T frame{};
    const UNSIGNED8 t = static_cast<UNSIGNED8>(pMsg->data[0] & 0x10u);
    if (t != pServer->toggle) {
        return RET_TOGGLE_MISMATCH;
    }
    pServer->toggle = static_cast<UNSIGNED8>(pServer->toggle ^ 0x10u);
    frame.data[0] = t;

    UNSIGNED32 size = 7u;
    if (pServer->objSize <= 7u) {
        size = pServer->objSize;
        frame.data[0] = static_cast<UNSIGNED8>(frame.data[0] | ((7u - size) << 1u) | 0x01u);
        pServer->state = CO_SDO_STATE_FREE;
    }

    /* The entry is read in place, segment by segment, where it is now: a
     * domain may have moved, or shrunk below the bytes still to send. */
    const CO_OD_ENTRY_T *pEntry = sdoEntry(pServer);
    if (pEntry->pRead == nullptr) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    if ((pServer->transferedSize + size) > pEntry->size) {
        return RET_OUT_OF_MEMORY;
    }
    icoOdCopy8(&frame.data[1], pEntry->pRead + pServer->transferedSize, size);
    pServer->objSize -= size;
    pServer->transferedSize += size;

    return sdoSend(pServer, &frame);
}

/* The size a download initiate announces (*pLen), and whether the data
 * follow in segments. A segmented download without a size is refused. */
static RET_T sdoDownloadSize(const CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg, UNSIGNED32 *pLen,
                             BOOL_T *pSegmented) {
    *pSegmented = CO_FALSE;
    switch (pMsg->data[0] & 0x03u) {
    case 0x01u: /* segmented, size indicated */
        *pLen = sdoGetU32(&pMsg->data[4]);
        *pSegmented = CO_TRUE;
        break;
    case 0x03u: /* expedited, size indicated */
        *pLen = 4u - ((pMsg->data[0] & 0x0Cu) >> 2u);
        break;
    case 0x02u: /* expedited, size not indicated */
        *pLen = pServer->objSize;
        break;
    default: /* segmented without size: a download must announce its size */
        return RET_SDO_UNKNOWN_CCS;
    }
    /* never more than the entry holds; a number takes exactly its size */
    if (*pLen > pServer->objSize) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    if (*pLen < pServer->objSize && (pServer->pObjDesc->attr & CO_ATTR_NUM) != 0u) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    return RET_OK;
}

/* The checks before a download may start: the staging buffer must hold a
 * staged value; a service entry is checked on its value, which a segmented
 * download delivers only piecewise, so such entries (at most 4 bytes) must
 * come expedited; then the application's check-write round. */
static RET_T sdoDownloadCheck(const CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, BOOL_T segmented, BOOL_T staged) {
    if ((staged == CO_TRUE) && (pServer->objSize > CO_SDO_DOWNLOAD_BUFFER)) {
        return RET_OUT_OF_MEMORY; /* larger than any writable entry of the device */
    }
    RET_T ret;
    if (segmented == CO_TRUE) {
        ret = coOdIsServiceClass(pServer->pObjDesc->dType) ? RET_SDO_TRANSFER_NOT_SUPPORTED : RET_OK;
    } else {
        ret = icoOdCheckObjLimits(pServer->pObjDesc, pData);
    }
    if (ret != RET_OK) {
        return ret;
    }
    return checkUserCheckWriteInd(pServer->sdoNr, pServer->index, pServer->subIndex, pData);
}

#if CO_SDO_BLOCK
/* ------------------------------------------------------------------------ */
/* downloads that end with the checks: without a size, and block downloads   */

/* The flags of a block transfer or of a download without a size (blkFlags);
 * every initiate clears them. */
static constexpr UNSIGNED8 SDO_BLK_CRC = 0x01u;     /* block transfer: both sides use the CRC */
static constexpr UNSIGNED8 SDO_BLK_SIZED = 0x02u;   /* block download: a size was announced */
static constexpr UNSIGNED8 SDO_BLK_UNSIZED = 0x04u; /* segmented download without a size */
static constexpr UNSIGNED8 SDO_BLK_WAITED = 0x08u;  /* block upload: the last try found the queue full */

UNSIGNED16 icoSdoCrc(UNSIGNED16 crc, const UNSIGNED8 *pData, UNSIGNED32 len) {
    UNSIGNED16 value = crc;
    for (UNSIGNED32 i = 0u; i < len; i++) {
        value = static_cast<UNSIGNED16>(value ^ static_cast<UNSIGNED16>(static_cast<UNSIGNED16>(pData[i]) << 8u));
        for (UNSIGNED32 bit = 0u; bit < 8u; bit++) {
            const BOOL_T carry = coBool((value & 0x8000u) != 0u);
            value = static_cast<UNSIGNED16>(value << 1u);
            if (carry == CO_TRUE) {
                value = static_cast<UNSIGNED16>(value ^ 0x1021u);
            }
        }
    }
    return value;
}

/* What a staged download without its value needs at the initiate: an entry
 * the staging buffer holds, and the application's check-write round (given
 * bytes 4 to 7 of the initiate, as for a segmented download). The value's
 * own checks come at the end (sdoDownloadFinish). */
static RET_T sdoStagedStart(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    if (pServer->objSize > CO_SDO_DOWNLOAD_BUFFER) {
        return RET_OUT_OF_MEMORY; /* larger than any writable entry of the device */
    }
    const RET_T ret = checkUserCheckWriteInd(pServer->sdoNr, pServer->index, pServer->subIndex, &pMsg->data[4]);
    if (ret != RET_OK) {
        return ret;
    }
    std::memset(pServer->dlBuffer, 0, sizeof(pServer->dlBuffer));
    pServer->transferedSize = 0u;
    return RET_OK;
}

/* The end of a download whose value arrived in pieces without a size, or in
 * blocks: len bytes in dlBuffer, zeros after them, the entry entrySize bytes.
 * Now the checks a sized expedited download makes before it stores: the
 * length (never more than the entry, a number exactly its size, an announced
 * size exactly), the value's check by the service that owns the entry; then
 * the store with the write callback. */
static RET_T sdoDownloadFinish(CO_SDO_SERVER_T *pServer, UNSIGNED32 len, UNSIGNED32 entrySize) {
    pServer->state = CO_SDO_STATE_FREE;
    if ((len > entrySize) || ((len < entrySize) && ((pServer->pObjDesc->attr & CO_ATTR_NUM) != 0u))) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    if (((pServer->blkFlags & SDO_BLK_SIZED) != 0u) && (len != pServer->announced)) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    const RET_T ret = icoOdCheckObjLimits(pServer->pObjDesc, pServer->dlBuffer);
    if (ret != RET_OK) {
        return ret;
    }
    return sdoStore(pServer, pServer->dlBuffer, STORE_WHOLE_ENTRY);
}

/* Initiate download 0x20, segmented without a size: the size is what
 * arrives, checked at the last segment. */
static RET_T sdoUnsizedWriteInit(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    const RET_T ret = sdoStagedStart(pServer, pMsg);
    if (ret != RET_OK) {
        return ret;
    }
    /* objSize stays the object's size: the space still free */
    pServer->blkFlags = SDO_BLK_UNSIZED;
    pServer->state = CO_SDO_STATE_DOWNLOAD_SEGMENT;
    pServer->toggle = 0u;
    return sdoSendMux(pServer, 0x60u, 0u);
}
#endif

static RET_T sdoServerWriteInit(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    RET_T ret = sdoServerInitEntry(pServer, pMsg, CO_ATTR_WRITE);
#if CO_SDO_BLOCK
    if ((ret == RET_OK) && ((pMsg->data[0] & 0x03u) == 0u)) {
        return sdoUnsizedWriteInit(pServer, pMsg);
    }
#endif
    UNSIGNED32 len = 0u;
    BOOL_T segmented = CO_FALSE;
    if (ret == RET_OK) {
        ret = sdoDownloadSize(pServer, pMsg, &len, &segmented);
    }
    const UNSIGNED8 *pData = &pMsg->data[4];
    const BOOL_T staged = (ret == RET_OK) ? sdoDownloadStaged(pServer, segmented) : CO_FALSE;
    if (ret == RET_OK) {
        ret = sdoDownloadCheck(pServer, pData, segmented, staged);
    }
    if (ret != RET_OK) {
        return ret;
    }

    if (staged == CO_TRUE) {
        std::memset(pServer->dlBuffer, 0, sizeof(pServer->dlBuffer));
    }
    if (segmented == CO_TRUE) {
        /* objSize stays the object's size: the space still free */
        pServer->state = CO_SDO_STATE_DOWNLOAD_SEGMENT;
        pServer->transferedSize = 0u;
        pServer->toggle = 0u;
    } else {
        const UNSIGNED32 storeLen = (len < 4u) ? len : 4u;
        // cppcheck-suppress knownConditionTrueFalse ; len is 0 for an entry of size 0
        if (storeLen == 0u) {
            return RET_OUT_OF_MEMORY; /* an entry without bytes takes no value */
        }
        if (staged == CO_TRUE) {
            /* a string: exactly the announced bytes, nothing of the old text */
            std::memcpy(pServer->dlBuffer, pData, storeLen);
            ret = sdoStore(pServer, pServer->dlBuffer, STORE_WHOLE_ENTRY);
        } else {
            /* in place: a number takes exactly its size (checked with the
             * size), at most the 4 bytes of an expedited transfer */
            ret = sdoStore(pServer, pData, 4u);
        }
#if CO_SDO_DEFERRED_ANSWER
        if (ret == RET_PENDING) {
            /* the owner answers later (icoSdoServerDeferredEnd) */
            pServer->state = CO_SDO_STATE_PENDING;
            return RET_OK;
        }
#endif
        if (ret != RET_OK) {
            return ret;
        }
        pServer->state = CO_SDO_STATE_FREE;
    }

    return sdoSendMux(pServer, 0x60u, 0u);
}

static RET_T sdoServerWriteSegment(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_DOWNLOAD_SEGMENT) {
        return RET_SERVICE_BUSY;
    }

    const UNSIGNED8 toggle = static_cast<UNSIGNED8>(pMsg->data[0] & 0x10u);
    if (toggle != pServer->toggle) {
        return RET_TOGGLE_MISMATCH;
    }
    pServer->toggle = static_cast<UNSIGNED8>(pServer->toggle ^ 0x10u);

    const UNSIGNED8 u8 = static_cast<UNSIGNED8>((pMsg->data[0] & 0x0Eu) >> 1u);
    const UNSIGNED32 size = 7u - u8;

    /* never past the end of the entry, and so never past the end of the
     * staging buffer: the initiate took only an entry that fits it, and
     * transferedSize + objSize stays the entry's size */
    if (pServer->objSize < size) {
#if CO_SDO_BLOCK
        /* without a size: more data than the entry takes, as the length
         * check of a sized initiate would have found */
        if ((pServer->blkFlags & SDO_BLK_UNSIZED) != 0u) {
            return RET_SDO_DATA_TYPE_NOT_MATCH;
        }
#endif
        return RET_OUT_OF_MEMORY;
    }

    /* staged: the entry keeps its value until the last segment */
    std::memcpy(&pServer->dlBuffer[pServer->transferedSize], &pMsg->data[1], size);
    pServer->objSize -= size;
    pServer->transferedSize += size;

    if ((pMsg->data[0] & 0x01u) != 0u) {
        pServer->state = CO_SDO_STATE_FREE;
#if CO_SDO_BLOCK
        const RET_T ret =
            ((pServer->blkFlags & SDO_BLK_UNSIZED) != 0u)
                ? sdoDownloadFinish(pServer, pServer->transferedSize, pServer->transferedSize + pServer->objSize)
                : sdoStore(pServer, pServer->dlBuffer, STORE_WHOLE_ENTRY);
#else
        const RET_T ret = sdoStore(pServer, pServer->dlBuffer, STORE_WHOLE_ENTRY);
#endif
        if (ret != RET_OK) {
            return ret;
        }
    }

    CO_TRANS_DATA_T frame{};
    frame.data[0] = static_cast<UNSIGNED8>(0x20u | toggle);
    return sdoSend(pServer, &frame);
}

/* A segmented transfer that saw no request for the time-out ends with an
 * abort, which frees the server for the next client. In STOPPED the server
 * may not answer, so the transfer then ends without a frame. The timer runs
 * from the request that opened the transfer; a later request only notes its
 * time, and the timer, when it falls due, waits the rest from there. */
static void sdoServerTimeout(void *pData) {
    CO_SDO_SERVER_T *pServer = static_cast<CO_SDO_SERVER_T *>(pData);
    if (pServer->state == CO_SDO_STATE_FREE) {
        return;
    }
    const UNSIGNED32 later = pServer->lastRequest - pServer->armedFor;
    if (later != 0u) {
        pServer->armedFor = pServer->lastRequest;
        coTimerPostpone(&pServer->timeoutTimer, later);
        return;
    }
    const CO_NMT_STATE_T nmtState = coNmtGetState();
    const BOOL_T silent = coBool(nmtState != CO_NMT_STATE_PREOP && nmtState != CO_NMT_STATE_OPERATIONAL);
    sdoServerAbort(pServer, RET_SDO_TIMEOUT, silent);
}

/* After every request: an open transfer waits for the next one for the
 * time-out, a finished one waits for nothing. The timer runs exactly while
 * a transfer is open, so only the opening and the end of one touch it. The
 * time noted is on the timers' scale, which never goes back, so a later
 * request never lies before the one the timer runs for. */
static void sdoServerWatch(CO_SDO_SERVER_T *pServer, CO_SDO_STATE_T before) {
#if CO_SDO_DEFERRED_ANSWER
    /* a waiting answer is no open transfer: the client waits, not the server */
    if (pServer->state == CO_SDO_STATE_PENDING) {
        return;
    }
#endif
    if (pServer->state == CO_SDO_STATE_FREE) {
        if (before != CO_SDO_STATE_FREE) {
            (void)coTimerStop(&pServer->timeoutTimer);
        }
        return;
    }
    const UNSIGNED32 now = coTimerNow();
    pServer->lastRequest = now;
    if (before == CO_SDO_STATE_FREE) {
        pServer->armedFor = now;
        (void)coTimerStart(&pServer->timeoutTimer, CO_SDO_SERVER_TIMEOUT_MS * 1000u, sdoServerTimeout, pServer,
                           CO_TIMER_ATTR_ROUNDUP);
    }
}

#if CO_SDO_BLOCK
/* ------------------------------------------------------------------------ */
/* block transfers                                                            */

static constexpr UNSIGNED8 SDO_CCS_BLOCK_UPLOAD = 0xA0u;
static constexpr UNSIGNED8 SDO_CCS_BLOCK_DOWNLOAD = 0xC0u;
/* A block has 1 to 127 segments: the sequence number has 7 bits. */
static constexpr UNSIGNED8 SDO_BLOCK_MAX = 127u;
/* The blocks the server asks for in a download: the largest. The receive
 * ring need not hold a block: the driver leaves what does not fit in the
 * socket until the ring has room. */
static constexpr UNSIGNED8 SDO_BLOCK_DOWNLOAD_SIZE = SDO_BLOCK_MAX;
static constexpr UNSIGNED32 SDO_SEGMENT_BYTES = 7u;

static BOOL_T sdoBlockSizeValid(UNSIGNED8 blkSize) { return coBool((blkSize != 0u) && (blkSize <= SDO_BLOCK_MAX)); }

/* The data bytes a sub-command frame carries in bytes 1 and 2 (the CRC). */
static UNSIGNED16 sdoGetU16(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED16>(static_cast<UNSIGNED16>(p[0]) | static_cast<UNSIGNED16>(p[1] << 8u));
}

/* A frame of the block protocol without multiplexer: the command byte and
 * bytes 1 and 2, zeros after them. */
static RET_T sdoSendBlockFrame(const CO_SDO_SERVER_T *pServer, UNSIGNED8 command, UNSIGNED8 byte1, UNSIGNED8 byte2) {
    CO_TRANS_DATA_T frame{};
    frame.data[0] = command;
    frame.data[1] = byte1;
    frame.data[2] = byte2;
    return sdoSend(pServer, &frame);
}

/* --- block download --- */

/* Initiate (0xC0 | cc 0x04 | s 0x02): the size, when announced, is checked
 * as a sized segmented download's; the answer names the block size. */
static RET_T sdoBlockDownloadInit(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    RET_T ret = sdoServerInitEntry(pServer, pMsg, CO_ATTR_WRITE);
    if (ret != RET_OK) {
        return ret;
    }
    if ((pMsg->data[0] & 0x02u) != 0u) {
        pServer->announced = sdoGetU32(&pMsg->data[4]);
        if ((pServer->announced > pServer->objSize) ||
            ((pServer->announced < pServer->objSize) && ((pServer->pObjDesc->attr & CO_ATTR_NUM) != 0u))) {
            return RET_SDO_DATA_TYPE_NOT_MATCH;
        }
        pServer->blkFlags = SDO_BLK_SIZED;
    }
    if ((pMsg->data[0] & 0x04u) != 0u) {
        pServer->blkFlags |= SDO_BLK_CRC;
    }
    ret = sdoStagedStart(pServer, pMsg);
    if (ret != RET_OK) {
        return ret;
    }
    pServer->seqNo = 0u;
    pServer->overrun = 0u;
    pServer->blkSize = SDO_BLOCK_DOWNLOAD_SIZE;
    pServer->state = CO_SDO_STATE_BLOCK_DOWNLOAD;
    /* the server checks a CRC (sc) when the client sends one */
    return sdoSendMux(pServer, 0xA4u, SDO_BLOCK_DOWNLOAD_SIZE);
}

/* One segment of a block (byte 0: c 0x80 | sequence number). A segment in
 * sequence is kept; one out of sequence is dropped with the rest of the
 * block, and the acknowledgement at the block's end (its last sequence
 * number, or c) names the last one kept: the client sends the others again
 * in the next block. Only a number no block can have is an error. */
static RET_T sdoBlockDownloadSegment(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    const UNSIGNED8 seq = static_cast<UNSIGNED8>(pMsg->data[0] & 0x7Fu);
    const BOOL_T last = coBool((pMsg->data[0] & 0x80u) != 0u);
    if ((seq == 0u) || (seq > pServer->blkSize)) {
        return RET_SDO_WRONG_SEQ_NR;
    }
    if (seq == (pServer->seqNo + 1u)) {
        /* never past the end of the entry, and so never past the end of the
         * staging buffer; only the last segment may carry bytes beyond it,
         * which the end must then name as unused */
        const BOOL_T atEnd = coBool(pServer->objSize < SDO_SEGMENT_BYTES);
        if ((atEnd == CO_TRUE) && (last != CO_TRUE)) {
            return RET_SDO_DATA_TYPE_NOT_MATCH;
        }
        const UNSIGNED32 fit = (atEnd == CO_TRUE) ? pServer->objSize : SDO_SEGMENT_BYTES;
        std::memcpy(&pServer->dlBuffer[pServer->transferedSize], &pMsg->data[1], fit);
        pServer->transferedSize += fit;
        pServer->objSize -= fit;
        pServer->overrun = static_cast<UNSIGNED8>(SDO_SEGMENT_BYTES - fit);
        pServer->seqNo = seq;
        if (last == CO_TRUE) {
            pServer->state = CO_SDO_STATE_BLOCK_DOWNLOAD_END;
        }
    }
    if ((last != CO_TRUE) && (seq != pServer->blkSize)) {
        return RET_OK; /* within the block: no answer */
    }
    const UNSIGNED8 ackSeq = pServer->seqNo;
    pServer->seqNo = 0u; /* the next block starts at 1 */
    return sdoSendBlockFrame(pServer, 0xA2u, ackSeq, SDO_BLOCK_DOWNLOAD_SIZE);
}

/* End (0xC1 | n << 2, CRC in bytes 1 and 2): n bytes of the last segment
 * were no data; the CRC, when both use it, covers the data. */
static RET_T sdoBlockDownloadEnd(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_BLOCK_DOWNLOAD_END) {
        return RET_SDO_UNKNOWN_CCS;
    }
    pServer->state = CO_SDO_STATE_FREE;
    const UNSIGNED8 n = static_cast<UNSIGNED8>((pMsg->data[0] >> 2u) & 0x07u);
    if (n < pServer->overrun) {
        return RET_SDO_DATA_TYPE_NOT_MATCH; /* data past the end of the entry */
    }
    /* the unused bytes lie in the last segment, among the bytes it kept */
    const UNSIGNED32 unused = static_cast<UNSIGNED32>(n) - pServer->overrun;
    const UNSIGNED32 entrySize = pServer->transferedSize + pServer->objSize;
    const UNSIGNED32 len = pServer->transferedSize - unused;
    std::memset(&pServer->dlBuffer[len], 0, unused);
    if (((pServer->blkFlags & SDO_BLK_CRC) != 0u) &&
        (icoSdoCrc(0u, pServer->dlBuffer, len) != sdoGetU16(&pMsg->data[1]))) {
        return RET_SDO_CRC_ERROR;
    }
    const RET_T ret = sdoDownloadFinish(pServer, len, entrySize);
    if (ret != RET_OK) {
        return ret;
    }
    return sdoSendBlockFrame(pServer, 0xA1u, 0u, 0u);
}

static RET_T sdoBlockDownload(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    if ((pMsg->data[0] & 0x01u) == 0u) {
        return sdoBlockDownloadInit(pServer, pMsg);
    }
    return sdoBlockDownloadEnd(pServer, pMsg);
}

/* --- block upload --- */

static void sdoBlockSendLater(void *pData);

/* Queues the segments of the running block that the transmit queue takes
 * now, and keeps one buffer for the other services (a heartbeat, an EMCY);
 * the rest of the block follows by the event, at a later pass. A written
 * frame frees its buffer only at the end of the pass, so a try that finds
 * the queue full without sending anything waits for one more pass; a queue
 * still full then is tried at every tick, not at every pass. The entry is
 * read in place, where it is now. */
static RET_T sdoBlockSend(CO_SDO_SERVER_T *pServer) {
    constexpr UNSIGNED32 reserve = (CO_TR_BUFFER_COUNTS > 1u) ? 1u : 0u;
    const UNSIGNED8 first = pServer->seqNo;
    while (pServer->seqNo < pServer->blkSize) {
        if (icoQueueTransmitFree() <= reserve) {
            if ((pServer->seqNo == first) && ((pServer->blkFlags & SDO_BLK_WAITED) != 0u)) {
                (void)coTimerStart(&pServer->sendTimer, CO_TIMER_INTERVAL_US, sdoBlockSendLater, pServer,
                                   CO_TIMER_ATTR_ROUNDDOWN);
            } else {
                if (pServer->seqNo == first) {
                    pServer->blkFlags |= SDO_BLK_WAITED;
                }
                (void)icoEventStart(&pServer->sendEvent, sdoBlockSendLater, pServer);
            }
            return RET_OK;
        }
        pServer->blkFlags &= static_cast<UNSIGNED8>(~SDO_BLK_WAITED);
        const UNSIGNED32 offset =
            pServer->transferedSize + (static_cast<UNSIGNED32>(pServer->seqNo) * SDO_SEGMENT_BYTES);
        const UNSIGNED32 left = pServer->objSize - offset;
        const BOOL_T last = coBool(left <= SDO_SEGMENT_BYTES);
        const UNSIGNED32 size = (last == CO_TRUE) ? left : SDO_SEGMENT_BYTES;
        const CO_OD_ENTRY_T *pEntry = sdoEntry(pServer);
        if (pEntry->pRead == nullptr) {
            return RET_VALUE_NOT_AVAILABLE;
        }
        if ((offset + size) > pEntry->size) {
            return RET_OUT_OF_MEMORY; /* a domain shrunk below the bytes to send */
        }
        pServer->seqNo++;
        CO_TRANS_DATA_T frame{};
        frame.data[0] = static_cast<UNSIGNED8>(pServer->seqNo | ((last == CO_TRUE) ? 0x80u : 0u));
        icoOdCopy8(&frame.data[1], pEntry->pRead + offset, size);
        const RET_T ret = sdoSend(pServer, &frame);
        if (ret != RET_OK) {
            return ret;
        }
        if (last == CO_TRUE) {
            break;
        }
    }
    pServer->state = CO_SDO_STATE_BLOCK_UPLOAD_RESP;
    return RET_OK;
}

/* The rest of a block, from the event or the timer. The client's turn, and
 * so its time-out, begins when the block is out. */
static void sdoBlockSendLater(void *pData) {
    CO_SDO_SERVER_T *pServer = static_cast<CO_SDO_SERVER_T *>(pData);
    if (pServer->state != CO_SDO_STATE_BLOCK_UPLOAD) {
        return; /* ended meanwhile */
    }
    const CO_NMT_STATE_T nmtState = coNmtGetState();
    if ((nmtState != CO_NMT_STATE_PREOP) && (nmtState != CO_NMT_STATE_OPERATIONAL)) {
        sdoServerAbort(pServer, RET_OK, CO_TRUE); /* stopped: no more frames */
    } else {
        const RET_T ret = sdoBlockSend(pServer);
        if (ret != RET_OK) {
            sdoServerAbort(pServer, ret, CO_FALSE);
        }
    }
    sdoServerWatch(pServer, CO_SDO_STATE_BLOCK_UPLOAD);
}

/* Initiate (0xA0 | cc 0x04, byte 4 the block size, byte 5 the protocol
 * switch threshold): an entry of at most that many bytes is answered as an
 * initiate upload, and the transfer goes on expedited or segmented. */
static RET_T sdoBlockUploadInit(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    RET_T ret = sdoServerInitEntry(pServer, pMsg, CO_ATTR_READ);
    if (ret != RET_OK) {
        return ret;
    }
    if (sdoBlockSizeValid(pMsg->data[4]) != CO_TRUE) {
        return RET_SDO_WRONG_BLOCKSIZE;
    }
    const UNSIGNED8 pst = pMsg->data[5];
    if ((pst != 0u) && (pServer->objSize <= pst)) {
        /* the initiate upload, from its start: the server is still free */
        return sdoServerReadInit(pServer, pMsg);
    }
    ret = checkUserReadInd(pServer->sdoNr, pServer->index, pServer->subIndex);
    if (ret != RET_OK) {
        return ret;
    }
    if (pServer->objSize == 0u) {
        return RET_VALUE_NOT_AVAILABLE; /* no segment to send */
    }
    pServer->blkSize = pMsg->data[4];
    pServer->blkFlags = ((pMsg->data[0] & 0x04u) != 0u) ? SDO_BLK_CRC : 0u;
    pServer->transferedSize = 0u;
    pServer->crc = 0u;
    pServer->state = CO_SDO_STATE_BLOCK_UPLOAD_INIT;
    /* the size is indicated (s); the CRC (sc) when the client uses one */
    const UNSIGNED8 command = static_cast<UNSIGNED8>(0xC2u | (((pServer->blkFlags & SDO_BLK_CRC) != 0u) ? 0x04u : 0u));
    return sdoSendMux(pServer, command, pServer->objSize);
}

/* Acknowledgement (0xA2, byte 1 the last segment received, byte 2 the next
 * block size): the acknowledged bytes count, the others go again in the
 * next block; when all are acknowledged the end follows, with the CRC. */
static RET_T sdoBlockUploadAck(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    if ((pServer->state != CO_SDO_STATE_BLOCK_UPLOAD) && (pServer->state != CO_SDO_STATE_BLOCK_UPLOAD_RESP)) {
        return RET_SDO_UNKNOWN_CCS;
    }
    const UNSIGNED8 ackSeq = pMsg->data[1];
    if (ackSeq > pServer->seqNo) {
        return RET_SDO_WRONG_SEQ_NR; /* a segment not sent */
    }
    if (sdoBlockSizeValid(pMsg->data[2]) != CO_TRUE) {
        return RET_SDO_WRONG_BLOCKSIZE;
    }
    const UNSIGNED32 left = pServer->objSize - pServer->transferedSize;
    UNSIGNED32 acked = static_cast<UNSIGNED32>(ackSeq) * SDO_SEGMENT_BYTES;
    if (acked > left) {
        acked = left;
    }
    if ((pServer->blkFlags & SDO_BLK_CRC) != 0u) {
        /* over the bytes as the entry holds them now: a value the
         * application changed during the transfer shows as a CRC error */
        const CO_OD_ENTRY_T *pEntry = sdoEntry(pServer);
        if (pEntry->pRead == nullptr) {
            return RET_VALUE_NOT_AVAILABLE;
        }
        if ((pServer->transferedSize + acked) > pEntry->size) {
            return RET_OUT_OF_MEMORY;
        }
        pServer->crc = icoSdoCrc(pServer->crc, pEntry->pRead + pServer->transferedSize, acked);
    }
    pServer->transferedSize += acked;
    pServer->blkSize = pMsg->data[2];
    pServer->seqNo = 0u;
    if (pServer->transferedSize == pServer->objSize) {
        pServer->state = CO_SDO_STATE_BLOCK_UPLOAD_END;
        const UNSIGNED32 n = (SDO_SEGMENT_BYTES - (pServer->objSize % SDO_SEGMENT_BYTES)) % SDO_SEGMENT_BYTES;
        return sdoSendBlockFrame(pServer, static_cast<UNSIGNED8>(0xC1u | (n << 2u)),
                                 static_cast<UNSIGNED8>(pServer->crc & 0xFFu),
                                 static_cast<UNSIGNED8>(pServer->crc >> 8u));
    }
    pServer->state = CO_SDO_STATE_BLOCK_UPLOAD;
    return sdoBlockSend(pServer);
}

/* By the client's sub-command (byte 0 bits 1..0): initiate, end, block
 * acknowledgement, start. */
static RET_T sdoBlockUpload(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    switch (pMsg->data[0] & 0x03u) {
    case 0x00u:
        return sdoBlockUploadInit(pServer, pMsg);
    case 0x03u: /* start: the first block */
        if (pServer->state != CO_SDO_STATE_BLOCK_UPLOAD_INIT) {
            return RET_SDO_UNKNOWN_CCS;
        }
        pServer->seqNo = 0u;
        pServer->state = CO_SDO_STATE_BLOCK_UPLOAD;
        return sdoBlockSend(pServer);
    case 0x02u:
        return sdoBlockUploadAck(pServer, pMsg);
    default: /* 0x01, the client's end: the transfer is complete */
        if (pServer->state != CO_SDO_STATE_BLOCK_UPLOAD_END) {
            return RET_SDO_UNKNOWN_CCS;
        }
        pServer->state = CO_SDO_STATE_FREE;
        return RET_OK;
    }
}
#endif

#if CO_SDO_DEFERRED_ANSWER
/* While an answer is owed the client has nothing to ask; its abort gives the
 * answer up (the owner's work goes on). CO_TRUE: the request was the
 * waiting server's. */
static BOOL_T sdoServerPendingRequest(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
    if (pServer->state != CO_SDO_STATE_PENDING) {
        return CO_FALSE;
    }
    if (static_cast<UNSIGNED8>(pMsg->data[0] & 0xE0u) == SDO_CCS_ABORT) {
        pServer->state = CO_SDO_STATE_FREE;
    }
    return CO_TRUE;
}
#endif

/* One request to a server: its command, then the abort of a refused one and
 * the time-out. Out of line, so that a message's dispatch reaches it by a
 * jump, and the frame checks before cost no saved registers. */
CO_OUT_OF_LINE static void sdoServerRequest(CO_SDO_SERVER_T *pServer, const CO_CAN_MSG_T *pMsg) {
#if CO_SDO_DEFERRED_ANSWER
    if (sdoServerPendingRequest(pServer, pMsg) == CO_TRUE) {
        return;
    }
#endif
    const CO_SDO_STATE_T before = pServer->state;

    RET_T ret;
#if CO_SDO_BLOCK
    if ((before == CO_SDO_STATE_BLOCK_DOWNLOAD) && (pMsg->data[0] != SDO_CCS_ABORT)) {
        /* within a block every frame but an abort is a segment */
        ret = sdoBlockDownloadSegment(pServer, pMsg);
        if (ret != RET_OK) {
            sdoServerAbort(pServer, ret, CO_FALSE);
        }
        sdoServerWatch(pServer, before);
        return;
    }
#endif
    switch (static_cast<UNSIGNED8>(pMsg->data[0] & 0xE0u)) {
    case SDO_CCS_ABORT:
        sdoServerAbort(pServer, RET_OK, CO_TRUE);
        sdoServerWatch(pServer, before);
        return;
    case SDO_CCS_DOWNLOAD_INIT:
        ret = sdoServerWriteInit(pServer, pMsg);
        break;
    case SDO_CCS_DOWNLOAD_SEGMENT:
        ret = sdoServerWriteSegment(pServer, pMsg);
        break;
    case SDO_CCS_UPLOAD_INIT:
        ret = sdoServerReadInit(pServer, pMsg);
        break;
    case SDO_CCS_UPLOAD_SEGMENT:
        ret = sdoServerReadSegment(pServer, pMsg);
        break;
#if CO_SDO_BLOCK
    case SDO_CCS_BLOCK_UPLOAD:
        ret = sdoBlockUpload(pServer, pMsg);
        break;
    case SDO_CCS_BLOCK_DOWNLOAD:
        ret = sdoBlockDownload(pServer, pMsg);
        break;
#endif
    default:
        /* block transfers and undefined specifiers */
        sdoDeCodeMultiplexer(pServer, pMsg->data);
        ret = RET_SDO_UNKNOWN_CCS;
        break;
    }

    if (ret != RET_OK) {
        sdoServerAbort(pServer, ret, CO_FALSE);
    }
    sdoServerWatch(pServer, before);
}

void icoSdoServerHandler(const CO_REC_DATA_T *pRecData) {
    const CO_CAN_MSG_T *pMsg = &pRecData->msg;

    if (pMsg->len != 8u) {
        return;
    }
    const CO_NMT_STATE_T nmtState = coNmtGetState();
    if (nmtState != CO_NMT_STATE_PREOP && nmtState != CO_NMT_STATE_OPERATIONAL) {
        return;
    }
    if (pRecData->spec >= sdoServerCnt) {
        return;
    }
    sdoServerRequest(&sdoServer[pRecData->spec], pMsg);
}

RET_T coEventRegister_SDO_SERVER_READ(CO_EVENT_SDO_SERVER_T pFunction) {
    return icoEventRegister(sdoServerReadTable, &sdoServerReadTableCnt, pFunction);
}

RET_T coEventRegister_SDO_SERVER_CHECK_WRITE(CO_EVENT_SDO_SERVER_CHECK_WRITE_T pFunction) {
    return icoEventRegister(sdoServerCheckWriteTable, &sdoServerCheckWriteTableCnt, pFunction);
}

RET_T coEventRegister_SDO_SERVER_WRITE(CO_EVENT_SDO_SERVER_T pFunction) {
    return icoEventRegister(sdoServerWriteTable, &sdoServerWriteTableCnt, pFunction);
}

#if CO_SDO_DEFERRED_ANSWER
void icoSdoServerDeferredEnd(RET_T result) {
    for (UNSIGNED16 i = 0u; i < sdoServerCnt; i++) {
        CO_SDO_SERVER_T *pServer = &sdoServer[i];
        if (pServer->state != CO_SDO_STATE_PENDING) {
            continue;
        }
        pServer->state = CO_SDO_STATE_FREE;
        const CO_NMT_STATE_T nmtState = coNmtGetState();
        if ((nmtState != CO_NMT_STATE_PREOP) && (nmtState != CO_NMT_STATE_OPERATIONAL)) {
            continue; /* no SDO answer in this state */
        }
        if (result == RET_OK) {
            (void)sdoSendMux(pServer, 0x60u, 0u);
        } else {
            sdoServerAbort(pServer, result, CO_FALSE);
        }
    }
}
#endif

/* ------------------------------------------------------------------------ */
/* server parameter object 0x1200                                             */

/* The server with the given number, or null. */
static CO_SDO_SERVER_T *sdoServerOf(UNSIGNED16 sdoNr) {
    for (UNSIGNED16 i = 0u; i < sdoServerCnt; i++) {
        if (sdoServer[i].sdoNr == sdoNr) {
            return &sdoServer[i];
        }
    }
    return nullptr;
}

/* Sub-indices 1 and 2 hold the COB-IDs. */
static BOOL_T sdoCobOfSub(UNSIGNED8 subIndex) { return coBool((subIndex == 1u) || (subIndex == 2u)); }

/* The channel's COB takes the channel's COB-ID. */
static RET_T sdoCobSet(const CO_SDO_SERVER_T *pServer, UNSIGNED8 channel) {
    return icoCobSet(pServer->cob[channel], pServer->cobId[channel], CO_COB_RTR_NONE, 8u);
}

RET_T coSdoServerInit(UNSIGNED8 sdoServerNr) {
    if (sdoServerCnt >= CO_SDO_SERVER_CNT) {
        return RET_INVALID_PARAMETER;
    }
    const UNSIGNED16 idx = sdoServerCnt;
    CO_SDO_SERVER_T *pServer = &sdoServer[idx];
    pServer->sdoNr = sdoServerNr;
    pServer->state = CO_SDO_STATE_FREE;

    pServer->cob[SDO_COB_TR] = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_SDO_SERVER, idx);
    if (pServer->cob[SDO_COB_TR] == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
    pServer->cob[SDO_COB_REC] = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_SDO_SERVER, idx);
    if (pServer->cob[SDO_COB_REC] == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
    sdoServerCnt++;
    return RET_OK;
}

void icoSdoServerSetDefaultValue(void) {
    for (UNSIGNED16 i = 0u; i < sdoServerCnt; i++) {
        CO_SDO_SERVER_T *pServer = &sdoServer[i];
        if (pServer->sdoNr == 1u) {
            const UNSIGNED32 nodeId = coNmtGetNodeId();
            pServer->cobId[SDO_COB_REC] = 0x600u + nodeId;
            pServer->cobId[SDO_COB_TR] = 0x580u + nodeId;
        } else {
            pServer->cobId[SDO_COB_REC] |= CO_COBID_INVALID;
            pServer->cobId[SDO_COB_TR] |= CO_COBID_INVALID;
        }
    }
}

void icoSdoServerReset(void) {
    for (UNSIGNED16 i = 0u; i < sdoServerCnt; i++) {
        CO_SDO_SERVER_T *pServer = &sdoServer[i];
        pServer->state = CO_SDO_STATE_FREE; /* a running transfer ends silently */
        (void)coTimerStop(&pServer->timeoutTimer);
#if CO_SDO_BLOCK
        (void)coTimerStop(&pServer->sendTimer);
#endif
        if ((pServer->cobId[SDO_COB_REC] & 0x40000000u) != 0u) {
            pServer->cobId[SDO_COB_REC] = CO_COBID_INVALID;
            pServer->cobId[SDO_COB_TR] = CO_COBID_INVALID;
        }
        (void)sdoCobSet(pServer, SDO_COB_REC);
        (void)sdoCobSet(pServer, SDO_COB_TR);
    }
}

void *icoSdoGetObjectAddr(UNSIGNED16 sdoNr, UNSIGNED8 subIndex) {
    CO_SDO_SERVER_T *pServer = sdoServerOf(sdoNr);
    if (pServer == nullptr) {
        return nullptr;
    }
    if (sdoCobOfSub(subIndex) == CO_TRUE) {
        return &pServer->cobId[subIndex - 1u];
    }
    if (subIndex == 3u) {
        return &pServer->node;
    }
    return nullptr;
}

RET_T icoSdoCheckObjLimitNode(UNSIGNED16 sdoNr) {
    if (sdoServerOf(sdoNr) == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    return RET_OK;
}

// The dictionary's limit hook for 0x1200 has the fixed shape (server, sub-index, value).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
RET_T icoSdoCheckObjLimitCobId(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED32 canId) {
    const CO_SDO_SERVER_T *pServer = sdoServerOf(sdoNr);
    if (pServer == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }

    if (sdoCobOfSub(subIndex) != CO_TRUE) {
        return RET_SUBIDX_NOT_FOUND;
    }
    const UNSIGNED32 present = pServer->cobId[subIndex - 1u];
    /* the default range of the channel's own direction stays allowed:
     * 0x601..0x67F for the requests, 0x581..0x5FF for the answers */
    const UNSIGNED32 exceptFirst = (subIndex == 1u) ? 0x601u : 0x581u;

    /* making the COB-ID invalid is always allowed */
    if ((canId & CO_COBID_INVALID) != 0u) {
        return RET_OK;
    }
    /* a valid COB-ID is replaced only after it was made invalid */
    if ((present & CO_COBID_INVALID) == 0u) {
        return RET_SDO_INVALID_VALUE;
    }
    if (icoCheckRestrictedCobId(canId, exceptFirst, exceptFirst + 0x7Eu) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    return RET_OK;
}

RET_T icoSdoObjChanged(UNSIGNED16 sdoNr, UNSIGNED8 subIndex) {
    const CO_SDO_SERVER_T *pServer = sdoServerOf(sdoNr);
    if (pServer == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (sdoCobOfSub(subIndex) == CO_TRUE) {
        return sdoCobSet(pServer, static_cast<UNSIGNED8>(subIndex - 1u));
    }
    return RET_OK;
}

/* Of the parameters only the COB-IDs hear of a write. */
extern constexpr CO_OD_HOOKS_T icoU8SdoServerHooks = {
    icoSdoGetObjectAddr, nullptr, [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32) { return icoSdoCheckObjLimitNode(t); },
    icoOdUnheard};
extern constexpr CO_OD_HOOKS_T icoU32SdoServerHooks = {icoSdoGetObjectAddr, nullptr, icoSdoCheckObjLimitCobId,
                                                       icoSdoObjChanged};
static void sdoEvent(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    (void)newState;
    if (event == CO_SERVICE_EV_SET_DEFAULT) {
        icoSdoServerSetDefaultValue();
    } else if (event == CO_SERVICE_EV_RESET) {
        icoSdoServerReset();
    } else {
        /* no other step */
    }
}
const CO_SERVICE_DESC_T icoSdoServerService = {
    {icoSdoServerHandler},
    sdoEvent,
    {CO_SERVICE_SDO_SERVER},
};
