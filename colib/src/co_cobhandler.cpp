// SPDX-License-Identifier: Apache-2.0
/* The table of CAN objects (COBs): creation at start-up, conversion between
 * CANopen COB-IDs and identifier descriptors, matching of received frames,
 * and the identifiers CiA 301 reserves for other services. */
#include "co_timer.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"
#include "ico_tuning.h"

namespace {
/* 11-bit identifiers, two bytes each */
struct RESTRICTED_COBS_T {
    UNSIGNED16 first;
    UNSIGNED16 last;
};
}  // namespace

/* Identifiers of NMT, SYNC/EMCY/TIME, the default SDO channels and
 * NMT error control / LSS; inclusive ranges, adjacent ones joined. */
static constexpr RESTRICTED_COBS_T restrictCobs[] = {
    {0x000u, 0x07Fu}, {0x101u, 0x180u}, {0x581u, 0x5FFu}, {0x601u, 0x67Fu}, {0x701u, 0x7FFu},
};

static CO_COB_T cobData[CO_COB_COUNTER];
static COB_REFERENZ_T cobRefCnt = 0u;
/* Counts changes of the received identifiers (for the driver's filter). */
static UNSIGNED32 receiveVersion = 0u;

#if CO_TUNED_FOR_SPEED
/* The last look-up and its answer (a COB or null), forgotten whenever the
 * table changes: a request and its follow-ups, or the heartbeats of one
 * producer, find their answer without a search. The identifier 0xFFFFFFFF
 * stands for "nothing remembered": no COB has it, so null is its answer.
 * (Built for size, every look-up searches.) */
static constexpr UNSIGNED32 NO_LOOKUP_ID = 0xFFFFFFFFu;
static UNSIGNED32 lastLookupId = NO_LOOKUP_ID;
static BOOL_T lastLookupExtended = CO_FALSE;
static BOOL_T lastLookupRtr = CO_FALSE;
static CO_COB_T *pLastLookupCob = nullptr;
#endif

/* Every change of a COB's identifier, type or state: the driver's filter and
 * the remembered look-up are out of date. */
static void cobTableChanged(void) {
    receiveVersion++;
#if CO_TUNED_FOR_SPEED
    lastLookupId = NO_LOOKUP_ID;
    pLastLookupCob = nullptr;
#endif
}

static constexpr UNSIGNED32 COBID_EXTENDED = 0x20000000u;
static constexpr UNSIGNED32 COBID_ID_MASK = 0x1FFFFFFFu;
static constexpr UNSIGNED32 STD_ID_MASK = 0x7FFu;

static CO_COB_T *cobFromRef(COB_REFERENZ_T cobRef) {
    if (cobRef >= cobRefCnt) {
        return nullptr;
    }
    return &cobData[cobRef];
}

COB_REFERENZ_T icoCobCreate(CO_COB_TYPE_T cobType, CO_SERVICE_T service, UNSIGNED16 serviceNr) {
    if (cobRefCnt >= CO_COB_COUNTER) {
        return CO_COB_INVALID_REF;
    }
    const COB_REFERENZ_T cobRef = cobRefCnt;
    cobRefCnt++;
    cobTableChanged();

    CO_COB_T *pCob = &cobData[cobRef];
    /* Everything else 0: identifier 0, no flags, no inhibit time, no data.
     * The descriptor never carries flag bits: a new COB is "0x80000000"
     * through its disabled state, which icoCobGet turns into bit 31. */
    *pCob = CO_COB_T{};
    pCob->cobNr = static_cast<COB_REFERENZ_T>(cobRef + 1u);
    pCob->type = cobType;
    pCob->canCob.canChan = 0xFFFFu;
    pCob->service = service;
    pCob->serviceNr = serviceNr;
    return cobRef;
}

RET_T icoCobSet(COB_REFERENZ_T cobRef, UNSIGNED32 cobId, CO_COB_RTR_T rtr, UNSIGNED8 len) {
    CO_COB_T *pCob = cobFromRef(cobRef);
    if (pCob == nullptr) {
        return RET_NO_COB_AVAILABLE;
    }
    if (len > 8u) {
        return RET_SDO_INVALID_VALUE;
    }
    /* bit 30 (no remote request for PDOs) is the caller's business: it
     * arrives here as the rtr argument */
    pCob->canCob.canId = icoCobIdCanId(cobId);
    pCob->canCob.extended = coBool((cobId & COBID_EXTENDED) != 0u);
    pCob->canCob.enabled = coBool((cobId & CO_COBID_INVALID) == 0u);
    pCob->canCob.rtr = coBool(rtr != CO_COB_RTR_NONE);
    pCob->len = len;
    cobTableChanged();
    return RET_OK;
}

RET_T icoCobChangeType(COB_REFERENZ_T cobRef, CO_COB_TYPE_T cobType) {
    CO_COB_T *pCob = cobFromRef(cobRef);
    if (pCob == nullptr) {
        return RET_NO_COB_AVAILABLE;
    }
    pCob->type = cobType;
    cobTableChanged();
    return RET_OK;
}

RET_T icoCobSetInhibit(COB_REFERENZ_T cobRef, UNSIGNED16 inhibit) {
    CO_COB_T *pCob = cobFromRef(cobRef);
    if (pCob == nullptr) {
        return RET_NO_COB_AVAILABLE;
    }
    pCob->inhibit = inhibit;
    if (inhibit == 0u) {
        /* without an inhibit time nothing may stay held back, not even by a
         * timer started under the old time */
        (void)coTimerStop(&pCob->inhibitTimer);
        icoQueueDeleteInhibit(cobRef);
    }
    return RET_OK;
}

UNSIGNED32 icoCobGet(COB_REFERENZ_T cobRef) {
    const CO_COB_T *pCob = cobFromRef(cobRef);
    if (pCob == nullptr) {
        return 0u;
    }
    UNSIGNED32 cobId = pCob->canCob.canId;
    if (pCob->canCob.extended == CO_TRUE) {
        cobId |= COBID_EXTENDED;
    }
    if (pCob->canCob.enabled != CO_TRUE) {
        cobId |= CO_COBID_INVALID;
    }
    return cobId;
}

static RET_T cobSetEnabled(COB_REFERENZ_T cobRef, BOOL_T enabled) {
    CO_COB_T *pCob = cobFromRef(cobRef);
    if (pCob == nullptr) {
        return RET_NO_COB_AVAILABLE;
    }
    pCob->canCob.enabled = enabled;
    cobTableChanged();
    return RET_OK;
}

RET_T icoCobEnable(COB_REFERENZ_T cobRef) { return cobSetEnabled(cobRef, CO_TRUE); }

RET_T icoCobDisable(COB_REFERENZ_T cobRef) { return cobSetEnabled(cobRef, CO_FALSE); }

CO_COB_T *icoCobGetPointer(COB_REFERENZ_T cobRef) { return cobFromRef(cobRef); }

static CO_COB_T *searchCob(const CO_CAN_COB_T *pCanCob) {
    for (COB_REFERENZ_T i = 0u; i < cobRefCnt; i++) {
        CO_COB_T *pCob = &cobData[i];
        if (pCob->canCob.canId != pCanCob->canId || pCob->canCob.extended != pCanCob->extended) {
            continue;
        }
        if (pCob->canCob.enabled != CO_TRUE) {
            continue;
        }
        if (pCob->type == CO_COB_TYPE_RECEIVE) {
            return pCob;
        }
        /* a transmit COB only answers a remote request for it */
        if (pCob->canCob.rtr == CO_TRUE && pCanCob->rtr == CO_TRUE) {
            return pCob;
        }
    }
    return nullptr;
}

CO_COB_T *icoCobCheck(const CO_CAN_COB_T *pCanCob) {
    if (pCanCob == nullptr) {
        return nullptr;
    }
#if !CO_TUNED_FOR_SPEED
    return searchCob(pCanCob);
#else
    if (lastLookupId != pCanCob->canId || lastLookupExtended != pCanCob->extended || lastLookupRtr != pCanCob->rtr) {
        lastLookupId = pCanCob->canId;
        lastLookupExtended = pCanCob->extended;
        lastLookupRtr = pCanCob->rtr;
        pLastLookupCob = searchCob(pCanCob);
    }
    return pLastLookupCob;
#endif
}

void icoCobDisableAll(void) {
    for (COB_REFERENZ_T i = 0u; i < cobRefCnt; i++) {
        cobData[i].canCob.enabled = CO_FALSE;
        /* an inhibit time of the old configuration holds nothing back */
        (void)coTimerStop(&cobData[i].inhibitTimer);
    }
    cobTableChanged();
}

UNSIGNED32 coCanReceiveFilterVersion(void) { return receiveVersion; }

UNSIGNED8 coCanReceiveFilter(CO_CAN_FILTER_T *pFilter, UNSIGNED8 max) {
    if (pFilter == nullptr) {
        return 0u;
    }
    UNSIGNED8 count = 0u;
    for (COB_REFERENZ_T i = 0u; (i < cobRefCnt) && (count < max); i++) {
        const CO_COB_T *pCob = &cobData[i];
        if ((pCob->type == CO_COB_TYPE_RECEIVE) && (pCob->canCob.enabled == CO_TRUE)) {
            pFilter[count].canId = pCob->canCob.canId;
            pFilter[count].mask = (pCob->canCob.extended == CO_TRUE) ? COBID_ID_MASK : STD_ID_MASK;
            pFilter[count].extended = pCob->canCob.extended;
            count++;
        }
    }
    /* error-control messages of any node reach the NMT service without a
     * COB of their own (the receive queue classifies them) */
    if (count < max) {
        pFilter[count].canId = 0x700u;
        pFilter[count].mask = 0x780u;
        pFilter[count].extended = CO_FALSE;
        count++;
    }
    return count;
}

#if CO_REMOTE_FRAMES
UNSIGNED8 coCanReceiveRemoteFilter(UNSIGNED32 *pCanIds, UNSIGNED8 max) {
    if (pCanIds == nullptr) {
        return 0u;
    }
    UNSIGNED8 count = 0u;
    for (COB_REFERENZ_T i = 0u; (i < cobRefCnt) && (count < max); i++) {
        const CO_COB_T *pCob = &cobData[i];
        if ((pCob->type == CO_COB_TYPE_TRANSMIT) && (pCob->canCob.enabled == CO_TRUE) &&
            (pCob->canCob.rtr == CO_TRUE) && (pCob->canCob.extended != CO_TRUE)) {
            pCanIds[count] = pCob->canCob.canId;
            count++;
        }
    }
    return count;
}
#endif

BOOL_T icoCheckRestrictedCobs(UNSIGNED32 canId, UNSIGNED32 exceptFirst, UNSIGNED32 exceptLast) {
    if (canId >= exceptFirst && canId <= exceptLast) {
        return CO_FALSE;
    }
    for (const RESTRICTED_COBS_T &row : restrictCobs) {
        if (canId >= row.first && canId <= row.last) {
            return CO_TRUE;
        }
    }
    return CO_FALSE;
}

UNSIGNED32 icoCobIdCanId(UNSIGNED32 cobId) { return cobId & COBID_ID_MASK; }

BOOL_T icoCheckRestrictedCobId(UNSIGNED32 cobId, UNSIGNED32 exceptFirst, UNSIGNED32 exceptLast) {
    if ((cobId & CO_COBID_INVALID) != 0u) {
        return CO_FALSE;
    }
    const UNSIGNED32 canId = icoCobIdCanId(cobId);
    /* The flags must not hide the identifier from the check: 0x40000000 is
     * identifier 0, the NMT command. An 11-bit frame cannot carry more than
     * 11 identifier bits; a controller would cut them off. */
    if (((cobId & COBID_EXTENDED) == 0u) && (canId > STD_ID_MASK)) {
        return CO_TRUE;
    }
    return icoCheckRestrictedCobs(canId, exceptFirst, exceptLast);
}
