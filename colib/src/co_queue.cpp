// SPDX-License-Identifier: Apache-2.0
/* Receive ring and transmit queue between the services and the CAN driver.
 *
 * Receive: the driver fills the slot after the last committed one; the reader
 * takes slots one by one and classifies them by COB. One slot always stays
 * free so that "empty" (counters equal) and "full" can be told apart.
 *
 * Transmit: five buffers, each either free or in one of two lists. The
 * inhibit list holds messages whose COB's inhibit time is still running
 * (newest first); the transmit list holds the messages in sending order and
 * keeps them while the driver writes them, until the queue handler releases
 * them from the head and starts the COB's inhibit timer. */
#include <cstdint>
#include <cstring>

#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"
#include "ico_tuning.h"

namespace {
enum CO_TR_STATE_T : UNSIGNED8 {
    CO_TR_STATE_FREE = 0,
    CO_TR_STATE_WAITING = 1,     /* in the inhibit list */
    CO_TR_STATE_TO_TRANSMIT = 2, /* in the transmit list, not taken by the driver */
    CO_TR_STATE_ACTIVE = 3,      /* taken by the driver */
    CO_TR_STATE_TRANSMITTED = 4  /* written, not released yet */
};

struct CO_TRANS_QUEUE_T {
    CO_CAN_MSG_T msg;
    CO_COB_T *pCob; /* the COB whose message it is */
    CO_TR_STATE_T state;
    BOOL_T dropped; /* active when the queue was dropped: in no list any more */
    CO_TRANS_QUEUE_T *pNext;
};
}  // namespace

static_assert(CO_REC_BUFFER_COUNTS >= 2u, "the ring keeps one slot free");
static_assert(CO_TR_BUFFER_COUNTS >= 1u, "at least one transmit buffer");

static CO_REC_DATA_T recDataBuffer[CO_REC_BUFFER_COUNTS];
/* The ring's counters, side by side: one address reaches all three. */
namespace {
struct REC_RING_T {
    UNSIGNED16 wrCnt;  /* the last committed slot */
    UNSIGNED16 rdCnt;  /* the last slot handed to the reader */
    UNSIGNED16 wrNext; /* the slot after wrCnt: the driver's next */
};
}  // namespace
static REC_RING_T recRing = {0u, 0u, 1u};

static CO_TRANS_QUEUE_T trDataBuffer[CO_TR_BUFFER_COUNTS];
/* The two lists and the driver's access, side by side: one address reaches all. */
namespace {
struct TR_LISTS_T {
    CO_TRANS_QUEUE_T *pInhibit;  /* held back, newest first */
    CO_TRANS_QUEUE_T *pTransmit; /* in sending order */
    /* CO_FALSE while the lists are being changed: the driver gets no message */
    BOOL_T drvAccess;
};
}  // namespace
static TR_LISTS_T trLists = {nullptr, nullptr, CO_TRUE};

static UNSIGNED16 nextRecIndex(UNSIGNED16 idx) {
    UNSIGNED16 next = static_cast<UNSIGNED16>(idx + 1u);
    if (next >= CO_REC_BUFFER_COUNTS) {
        next = 0u;
    }
    return next;
}

/* ---------------------------------------------------------------- receive */

/* A full ring is no loss: the driver leaves the frame where it waits (in the
 * socket) and asks again after the reader has made room. Only a commit into
 * a full ring loses a frame, and only that is reported. */
CO_CAN_MSG_T *coQueueGetReceiveBuffer(void) {
    if (recRing.wrNext == recRing.rdCnt) {
        return nullptr;
    }
    return &recDataBuffer[recRing.wrNext].msg;
}

void coQueueReceiveBufferIsFilled(void) {
    if (recRing.wrNext == recRing.rdCnt) {
        coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW);
        return;
    }
    recRing.wrCnt = recRing.wrNext;
    recRing.wrNext = nextRecIndex(recRing.wrNext);
}

/* The slot handed out stays the reader's: the writer's next slot is never
 * the one at the read counter. */
const CO_REC_DATA_T *icoQueueNextReceiveMessage(void) {
    while (recRing.rdCnt != recRing.wrCnt) {
        recRing.rdCnt = nextRecIndex(recRing.rdCnt);
        CO_REC_DATA_T *pSlot = &recDataBuffer[recRing.rdCnt];
        if (recRing.rdCnt == recRing.wrCnt) {
            coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY);
        }

        const CO_COB_T *pCob = icoCobCheck(&pSlot->msg.canCob);
        if (pCob != nullptr) {
            pSlot->service = pCob->service;
            pSlot->spec = pCob->serviceNr;
            return pSlot;
        }
        /* heartbeat or boot-up of another node (0x701..0x77F): the error
         * control looks at it */
        if ((pSlot->msg.canCob.canId & ~0x7Fu) == 0x700u && pSlot->msg.canCob.canId != 0x700u &&
            pSlot->msg.canCob.extended != CO_TRUE) {
            pSlot->service = CO_SERVICE_ERRCTRL;
            pSlot->spec = 0xFFFFu;
            return pSlot;
        }
        /* nobody's frame: dropped */
    }
    return nullptr;
}

BOOL_T icoQueueGetReceiveMessage(CO_REC_DATA_T *pRecData) {
    if (pRecData == nullptr) {
        return CO_FALSE;
    }
    const CO_REC_DATA_T *pSlot = icoQueueNextReceiveMessage();
    if (pSlot == nullptr) {
        return CO_FALSE;
    }
    *pRecData = *pSlot;
    return CO_TRUE;
}

/* --------------------------------------------------------------- transmit */

/* The last message of a COB: the oldest one still held back, else the newest
 * in the transmit list (only not yet taken by the driver, unless all). */
static CO_TRANS_QUEUE_T *searchLastMessage(const CO_COB_T *pCob, BOOL_T all) {
    CO_TRANS_QUEUE_T *pFound = nullptr;
    for (CO_TRANS_QUEUE_T *p = trLists.pInhibit; p != nullptr; p = p->pNext) {
        if (p->pCob == pCob) {
            pFound = p;
        }
    }
    if (pFound != nullptr) {
        return pFound;
    }
    for (CO_TRANS_QUEUE_T *p = trLists.pTransmit; p != nullptr; p = p->pNext) {
        if (p->pCob != pCob) {
            continue;
        }
        if (p->state == CO_TR_STATE_TO_TRANSMIT || (all == CO_TRUE && p->state != CO_TR_STATE_FREE)) {
            pFound = p;
        }
    }
    return pFound;
}

static void appendTransmitList(CO_TRANS_QUEUE_T *pEntry) {
    pEntry->state = CO_TR_STATE_TO_TRANSMIT;
    pEntry->pNext = nullptr;
    if (trLists.pTransmit == nullptr) {
        trLists.pTransmit = pEntry;
        return;
    }
    CO_TRANS_QUEUE_T *pLast = trLists.pTransmit;
    while (pLast->pNext != nullptr) {
        pLast = pLast->pNext;
    }
    pLast->pNext = pEntry;
}

/* Moves the oldest held-back message of the COB to the end of the transmit list. */
static CO_TRANS_QUEUE_T *moveInhibitToTransmitList(const CO_COB_T *pCob) {
    CO_TRANS_QUEUE_T *pPrevFound = nullptr;
    CO_TRANS_QUEUE_T *pFound = nullptr;
    CO_TRANS_QUEUE_T *pPrev = nullptr;
    for (CO_TRANS_QUEUE_T *p = trLists.pInhibit; p != nullptr; p = p->pNext) {
        if (p->pCob == pCob) {
            pFound = p;
            pPrevFound = pPrev;
        }
        pPrev = p;
    }
    if (pFound == nullptr) {
        return nullptr;
    }

    trLists.drvAccess = CO_FALSE;
    if (pPrevFound == nullptr) {
        trLists.pInhibit = pFound->pNext;
    } else {
        pPrevFound->pNext = pFound->pNext;
    }
    appendTransmitList(pFound);
    trLists.drvAccess = CO_TRUE;
    return pFound;
}

/* Inhibit time over: one held-back message may go. The queue handler or the
 * driver poll of the same pass starts its transmission. */
static void inhibitTimer(void *pData) {
    if (pData != nullptr) {
        (void)moveInhibitToTransmitList(static_cast<const CO_COB_T *>(pData));
    }
}

static CO_TRANS_QUEUE_T *getFreeBuffer(void) {
    for (CO_TRANS_QUEUE_T &entry : trDataBuffer) {
        if (entry.state == CO_TR_STATE_FREE) {
            return &entry;
        }
    }
    return nullptr;
}

/* The frame's len bytes, zeros after them: one 8-byte word masked. The
 * stack runs on little-endian targets (the CANopen byte order), where the
 * first len bytes in memory are the word's low 8 x len bits. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian target");
static void copyPayload(UNSIGNED8 *pDest, const UNSIGNED8 *pSrc, UNSIGNED8 len) {
    uint64_t word = 0u;
    std::memcpy(&word, pSrc, sizeof(word));
    if (len < 8u) {
        word &= (static_cast<uint64_t>(1u) << (8u * len)) - 1u;
    }
    std::memcpy(pDest, &word, sizeof(word));
}

/* The services whose request equal to their waiting message is dropped:
 * error control, EMCY and PDOs send states, and the same state twice tells
 * nobody anything. */
static constexpr UNSIGNED32 DUPLICATE_CHECKED =
    (1u << CO_SERVICE_ERRCTRL) | (1u << CO_SERVICE_EMCY_TRANSMIT) | (1u << CO_SERVICE_PDO_TRANSMIT);

/* Step 1 of a request: the entry it goes into. An overwrite takes the COB's
 * waiting message; a request of an error-control, EMCY or PDO COB equal to
 * its waiting message is a duplicate and takes none (*pDuplicate); else a
 * free buffer. Null when none is free. */
static CO_TRANS_QUEUE_T *findEntry(const CO_COB_T *pCob, const CO_TRANS_DATA_T *pData, UNSIGNED8 flags,
                                   BOOL_T *pDuplicate) {
    if ((flags & CO_TRANS_FLAG_OVERWRITE) != 0u) {
        CO_TRANS_QUEUE_T *pWaiting = searchLastMessage(pCob, CO_FALSE);
        if (pWaiting != nullptr) {
            return pWaiting;
        }
    } else if (((1u << pCob->service) & DUPLICATE_CHECKED) != 0u) {
        const CO_TRANS_QUEUE_T *pLast = searchLastMessage(pCob, CO_FALSE);
        if (pLast != nullptr && pLast->msg.len == pCob->len &&
            std::memcmp(pLast->msg.data, pData->data, pCob->len) == 0) {
            /* the same frame is still waiting: sending it twice tells nobody anything */
            *pDuplicate = CO_TRUE;
            return nullptr;
        }
    } else {
        /* every request of the other services is a frame of its own */
    }
    return getFreeBuffer();
}

/* Step 2: the frame as the driver will write it. An overwritten entry keeps
 * its place and state. */
static void fillEntry(CO_TRANS_QUEUE_T *pEntry, CO_COB_T *pCob, const CO_TRANS_DATA_T *pData) {
    pEntry->pCob = pCob;
    pEntry->msg.len = pCob->len;
    pEntry->msg.canCob = pCob->canCob;
    pEntry->msg.canCob.enabled = CO_FALSE;
    /* a receive COB asks its producer with a remote request */
    pEntry->msg.canCob.transmit = coBool(pCob->type == CO_COB_TYPE_TRANSMIT);
    pEntry->msg.canCob.rtr = coBool(pCob->type != CO_COB_TYPE_TRANSMIT);
    copyPayload(pEntry->msg.data, pData->data, pCob->len);
}

/* Step 3: a new entry is held back while the COB is inhibited (its timer
 * runs, or it has an inhibit time and a message of it is still queued in
 * any state); otherwise it joins the end of the transmit list. */
static void placeEntry(CO_TRANS_QUEUE_T *pEntry, const CO_COB_T *pCob, BOOL_T inhibitActive) {
    pEntry->msg.handle = nullptr;
    if (inhibitActive == CO_TRUE || (pCob->inhibit != 0u && searchLastMessage(pCob, CO_TRUE) != nullptr)) {
        pEntry->state = CO_TR_STATE_WAITING;
        pEntry->pNext = trLists.pInhibit;
        trLists.pInhibit = pEntry;
    } else {
        appendTransmitList(pEntry);
    }
}

/* The full path of a request: overwrite, duplicate, inhibit time, a full or
 * filling queue. Kept out of line, so that the common request does not pay
 * for its registers. */
CO_OUT_OF_LINE_FOR_SPEED static RET_T transmitQueued(CO_COB_T *pCob, const CO_TRANS_DATA_T *pData, UNSIGNED8 flags) {
    /* An inhibit time of 0 stops the COB's timer, so only a COB with an
     * inhibit time needs the look at its timer. */
    const BOOL_T inhibitActive =
        (pCob->inhibit != 0u) ? coTimerIsActive(&pCob->inhibitTimer) : static_cast<BOOL_T>(CO_FALSE);
    if (inhibitActive == CO_TRUE && (flags & CO_TRANS_FLAG_INHIBIT) != 0u) {
        return RET_INHIBIT_ACTIVE;
    }

    /* the driver gets no message while the lists change */
    trLists.drvAccess = CO_FALSE;
    BOOL_T duplicate = CO_FALSE;
    CO_TRANS_QUEUE_T *pEntry = findEntry(pCob, pData, flags, &duplicate);
    CO_COMM_STATE_EVENT_T queueEvent = CO_COMM_STATE_EVENT_NONE;
    if (pEntry != nullptr) {
        const BOOL_T isNew = coBool(pEntry->state == CO_TR_STATE_FREE);
        fillEntry(pEntry, pCob, pData);
        if (isNew == CO_TRUE) {
            placeEntry(pEntry, pCob, inhibitActive);
            if (pEntry == &trDataBuffer[CO_TR_BUFFER_COUNTS - 1u]) {
                queueEvent = CO_COMM_STATE_EVENT_TR_QUEUE_FULL;
            }
        }
    } else if (duplicate != CO_TRUE) {
        queueEvent = CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW;
    } else {
        /* a duplicate changes nothing */
    }
    trLists.drvAccess = CO_TRUE;

    /* reported once the lists are consistent again, since the indication may
     * queue the next message */
    if (queueEvent != CO_COMM_STATE_EVENT_NONE) {
        coCommStateEvent(queueEvent);
    }
    if (queueEvent == CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW) {
        return RET_DRV_TRANS_BUFFER_FULL;
    }
    (void)codrvCanStartTransmission();
    return RET_OK;
}

RET_T icoTransmitMessage(COB_REFERENZ_T cobRef, const CO_TRANS_DATA_T *pData, UNSIGNED8 flags) {
    CO_COB_T *pCob = icoCobGetPointer(cobRef);
    if (pCob == nullptr) {
        return RET_EVENT_NO_RESSOURCE;
    }
    if (pCob->canCob.enabled != CO_TRUE) {
        return RET_COB_DISABLED;
    }
    if (pData == nullptr) {
        return RET_INVALID_PARAMETER;
    }
#if CO_TUNED_FOR_SPEED
    /* The common request, an answer of the SDO server say: a frame of its
     * own for a COB without an inhibit time, into a free buffer that does not
     * fill the queue. It goes straight to the end of the transmit list, as
     * the full path would put it. (Built for size, the full path does it.) */
    if (pCob->inhibit == 0u && (flags & CO_TRANS_FLAG_OVERWRITE) == 0u &&
        ((1u << pCob->service) & DUPLICATE_CHECKED) == 0u) {
        CO_TRANS_QUEUE_T *pEntry = getFreeBuffer();
        if (pEntry != nullptr && pEntry != &trDataBuffer[CO_TR_BUFFER_COUNTS - 1u]) {
            trLists.drvAccess = CO_FALSE;
            fillEntry(pEntry, pCob, pData);
            pEntry->msg.handle = nullptr;
            appendTransmitList(pEntry);
            trLists.drvAccess = CO_TRUE;
            (void)codrvCanStartTransmission();
            return RET_OK;
        }
    }
#endif
    return transmitQueued(pCob, pData, flags);
}

#if CO_SDO_BLOCK
UNSIGNED32 icoQueueTransmitFree(void) {
    UNSIGNED32 cnt = 0u;
    for (const CO_TRANS_QUEUE_T &entry : trDataBuffer) {
        if (entry.state == CO_TR_STATE_FREE) {
            cnt++;
        }
    }
    return cnt;
}
#endif

CO_CAN_MSG_T *coQueueGetNextTransmitMessage(void) {
    if (trLists.drvAccess != CO_TRUE) {
        return nullptr;
    }
    for (CO_TRANS_QUEUE_T *p = trLists.pTransmit; p != nullptr; p = p->pNext) {
        if (p->state == CO_TR_STATE_TO_TRANSMIT) {
            p->state = CO_TR_STATE_ACTIVE;
            p->msg.handle = p;
            return &p->msg;
        }
    }
    return nullptr;
}

/* The entry whose message the driver reports: its handle must name the
 * entry and the report must point at that entry's message. Anything else
 * (an unknown pointer, a foreign record) gives null. */
static CO_TRANS_QUEUE_T *entryOfMessage(const CO_CAN_MSG_T *pBuf) {
    for (CO_TRANS_QUEUE_T &entry : trDataBuffer) {
        if (pBuf->handle == &entry && &entry.msg == pBuf) {
            return &entry;
        }
    }
    return nullptr;
}

void coQueueMsgTransmitted(const CO_CAN_MSG_T *pBuf) {
    if (pBuf == nullptr) {
        return;
    }
    /* Only a message that was handed out and is still owned by the driver is
     * accepted; a buffer already given back is ignored. */
    CO_TRANS_QUEUE_T *pEntry = entryOfMessage(pBuf);
    if (pEntry == nullptr || pEntry->state != CO_TR_STATE_ACTIVE) {
        return;
    }
    if (pEntry->dropped == CO_TRUE) {
        /* held by the driver across a drop of the queue: reserved until now */
        pEntry->dropped = CO_FALSE;
        pEntry->state = CO_TR_STATE_FREE;
        pEntry->msg.handle = nullptr;
    } else {
        pEntry->state = CO_TR_STATE_TRANSMITTED;
    }
}

/* A boot-up message: state byte 0 on the error-control COB (a heartbeat
 * carries 4, 5 or 127). */
static BOOL_T isBootUp(const CO_TRANS_QUEUE_T *pEntry) {
    const CO_COB_T *pCob = pEntry->pCob;
    return coBool((pCob != nullptr) && (pCob->service == CO_SERVICE_ERRCTRL) && (pEntry->msg.canCob.rtr != CO_TRUE) &&
                  (pEntry->msg.len == 1u) && (pEntry->msg.data[0] == 0u));
}

static void freeEntry(CO_TRANS_QUEUE_T *pEntry) {
    pEntry->pNext = nullptr;
    pEntry->state = CO_TR_STATE_FREE;
    pEntry->dropped = CO_FALSE;
    pEntry->msg.handle = nullptr;
}

/* Unlinks and frees the entries of a list that are not written yet (waiting,
 * to transmit, or the driver's held message) and no boot-up. CO_TRUE when
 * the held message was among them. */
static BOOL_T dropUnsentOfList(CO_TRANS_QUEUE_T **ppList, const CO_CAN_MSG_T *pHeld) {
    BOOL_T heldDropped = CO_FALSE;
    CO_TRANS_QUEUE_T **ppLink = ppList;
    while (*ppLink != nullptr) {
        CO_TRANS_QUEUE_T *pEntry = *ppLink;
        const BOOL_T held = coBool((pEntry->state == CO_TR_STATE_ACTIVE) && (&pEntry->msg == pHeld));
        const BOOL_T unsent = coBool((pEntry->state == CO_TR_STATE_WAITING) ||
                                     (pEntry->state == CO_TR_STATE_TO_TRANSMIT) || (held == CO_TRUE));
        if ((unsent == CO_TRUE) && (isBootUp(pEntry) != CO_TRUE)) {
            *ppLink = pEntry->pNext;
            freeEntry(pEntry);
            if (held == CO_TRUE) {
                heldDropped = CO_TRUE;
            }
        } else {
            ppLink = &pEntry->pNext;
        }
    }
    return heldDropped;
}

BOOL_T coQueueDropUnsent(const CO_CAN_MSG_T *pHeld) {
    trLists.drvAccess = CO_FALSE;
    BOOL_T heldDropped = dropUnsentOfList(&trLists.pInhibit, pHeld);
    if (dropUnsentOfList(&trLists.pTransmit, pHeld) == CO_TRUE) {
        heldDropped = CO_TRUE;
    }
    /* held by the driver across a drop of the queue: in no list */
    if ((pHeld != nullptr) && (heldDropped != CO_TRUE)) {
        CO_TRANS_QUEUE_T *pEntry = entryOfMessage(pHeld);
        if ((pEntry != nullptr) && (pEntry->state == CO_TR_STATE_ACTIVE) && (pEntry->dropped == CO_TRUE) &&
            (isBootUp(pEntry) != CO_TRUE)) {
            freeEntry(pEntry);
            heldDropped = CO_TRUE;
        }
    }
    trLists.drvAccess = CO_TRUE;
    return heldDropped;
}

void icoQueueHandler(void) {
    if (trLists.pTransmit == nullptr) {
        return;
    }

    /* The inhibit time runs from the release of the written message. */
    while (trLists.pTransmit != nullptr && trLists.pTransmit->state == CO_TR_STATE_TRANSMITTED) {
        CO_TRANS_QUEUE_T *pEntry = trLists.pTransmit;
        CO_COB_T *pCob = pEntry->pCob;
        if (pCob->inhibit != 0u) {
            (void)coTimerStart(&pCob->inhibitTimer, static_cast<UNSIGNED32>(pCob->inhibit) * 100u, inhibitTimer, pCob,
                               CO_TIMER_ATTR_ROUNDUP);
        }
        trLists.pTransmit = pEntry->pNext;
        pEntry->pNext = nullptr;
        pEntry->state = CO_TR_STATE_FREE;
        pEntry->msg.handle = nullptr;
    }

    if (trLists.pTransmit == nullptr) {
        if (trLists.pInhibit == nullptr) {
            coCommStateEvent(CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY);
        }
    } else if (trLists.pTransmit->state == CO_TR_STATE_TO_TRANSMIT) {
        (void)codrvCanStartTransmission();
    }
}

#if CO_SYNC_CONSUMER
void icoQueueDropWaiting(COB_REFERENZ_T cobRef) {
    const CO_COB_T *pCob = icoCobGetPointer(cobRef);
    if (pCob == nullptr) {
        return;
    }
    trLists.drvAccess = CO_FALSE;
    CO_TRANS_QUEUE_T **ppLink = &trLists.pTransmit;
    while (*ppLink != nullptr) {
        CO_TRANS_QUEUE_T *pEntry = *ppLink;
        if ((pEntry->pCob == pCob) && (pEntry->state == CO_TR_STATE_TO_TRANSMIT)) {
            *ppLink = pEntry->pNext;
            freeEntry(pEntry);
        } else {
            ppLink = &pEntry->pNext;
        }
    }
    trLists.drvAccess = CO_TRUE;
}
#endif

void icoQueueDeleteInhibit(COB_REFERENZ_T cobRef) {
    const CO_COB_T *pCob = icoCobGetPointer(cobRef);
    while (pCob != nullptr && moveInhibitToTransmitList(pCob) != nullptr) {
    }
}

void coQueueInit(void) {
    recRing.wrCnt = 0u;
    recRing.wrNext = 1u;
    recRing.rdCnt = 0u;
    icoQueueDropTransmit();
}

void icoQueueDropTransmit(void) {
    /* A message the driver still holds (its write failed and it will be
     * written again) keeps its buffer until the driver reports it: the buffer
     * must not be refilled under the driver. It belongs to no list any more,
     * so the report frees it. */
    for (CO_TRANS_QUEUE_T &entry : trDataBuffer) {
        entry.pNext = nullptr;
        if (entry.state == CO_TR_STATE_ACTIVE) {
            entry.dropped = CO_TRUE;
        } else {
            entry.state = CO_TR_STATE_FREE;
            entry.msg.handle = nullptr;
        }
    }
    trLists.pInhibit = nullptr;
    trLists.pTransmit = nullptr;
    trLists.drvAccess = CO_TRUE;
}
