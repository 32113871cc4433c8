// SPDX-License-Identifier: Apache-2.0
/* SYNC consumer: the COB-ID SYNC 0x1005, the communication cycle period
 * 0x1006, the synchronous window length 0x1007 and the synchronous counter
 * overflow value 0x1019; the SYNC frame, its counter and its window.
 *
 * COB-ID SYNC (0x1005):
 *   | bit 31     | bit 30           | bit 29      | bits 28..11 | bits 10..0 |
 *   | ignored    | 1 = producer:    | 1 = 29-bit: | 0           | identifier |
 *   |            | refused (none)   | refused     |             |            |
 *
 * A SYNC carries no data while 0x1019 is 0 and one byte, its counter
 * (1..0x1019), otherwise; a SYNC of another length is reported to the
 * application and changes nothing else. At each SYNC the PDO module sends its
 * synchronous transmit PDOs and applies the data its synchronous receive
 * PDOs kept. With a window length, the synchronous transmit PDOs still
 * waiting in the transmit queue when the window closes are dropped for that
 * cycle (the window runs in ticks: it closes at its time or up to one tick
 * before, never after).
 *
 * Compiled only into a stack whose device lists the SYNC service: nothing of
 * it is in a device without. */
#include "gen_define.h"

#if CO_SYNC_CONSUMER

#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_sync.h"
#include "co_timer.h"
#include "ico_cobhandler.h"
#include "ico_event.h"
#include "ico_pdo.h"
#include "ico_service.h"
#include "ico_sync.h"

namespace {
constexpr UNSIGNED16 OBJ_COBID_SYNC = 0x1005u;
constexpr UNSIGNED16 OBJ_CYCLE_PERIOD = 0x1006u;
constexpr UNSIGNED16 OBJ_WINDOW_LENGTH = 0x1007u;
constexpr UNSIGNED16 OBJ_COUNTER_OVERFLOW = 0x1019u;

constexpr UNSIGNED32 COBID_STD_ID = 0x7FFu;
/* every bit but 31 (ignored by a consumer) and the 11-bit identifier */
constexpr UNSIGNED32 COBID_REFUSED_BITS = ~(CO_COBID_INVALID | COBID_STD_ID);
constexpr UNSIGNED32 SYNC_DEFAULT_ID = 0x80u;

constexpr UNSIGNED8 OVERFLOW_MIN = 2u;
constexpr UNSIGNED8 OVERFLOW_MAX = 240u;

/* The consumer's whole state. cobId, cyclePeriod, windowLength and overflow
 * are the values of 0x1005, 0x1006, 0x1007 and 0x1019 as the dictionary
 * reads them; cob is created at the first reset communication; windowTimer
 * runs from a SYNC to the end of its window. */
struct SYNC_STATE_T {
    UNSIGNED32 cobId;
    UNSIGNED32 cyclePeriod;  /* us; kept, not monitored */
    UNSIGNED32 windowLength; /* us; 0 = no window */
    UNSIGNED8 overflow;      /* 0: no counter; 2..240: the counter's highest value */
    COB_REFERENZ_T cob;
    CO_TIMER_T windowTimer;
};
}  // namespace

static SYNC_STATE_T syncState = {SYNC_DEFAULT_ID, 0u, 0u, 0u, CO_COB_INVALID_REF, {}};

static CO_EVENT_SYNC_T syncEventTable[CO_EVENT_SLOTS];
static UNSIGNED8 syncEventTableCnt = 0u;
static CO_EVENT_SYNC_ERROR_T syncErrorTable[CO_EVENT_SLOTS];
static UNSIGNED8 syncErrorTableCnt = 0u;

RET_T coEventRegister_SYNC(CO_EVENT_SYNC_T pFunction) {
    return icoEventRegister(syncEventTable, &syncEventTableCnt, pFunction);
}

RET_T coEventRegister_SYNC_ERROR(CO_EVENT_SYNC_ERROR_T pFunction) {
    return icoEventRegister(syncErrorTable, &syncErrorTableCnt, pFunction);
}

static void syncWindowEnd(void *pData) {
    (void)pData;
    icoPdoSyncWindowClosed();
}

void icoSyncHandler(const CO_REC_DATA_T *pRecData) {
    const CO_NMT_STATE_T state = coNmtGetState();
    if ((state != CO_NMT_STATE_OPERATIONAL) && (state != CO_NMT_STATE_PREOP)) {
        return;
    }
    const BOOL_T withCounter = coBool(syncState.overflow != 0u);
    const UNSIGNED8 expected = (withCounter == CO_TRUE) ? 1u : 0u;
    if (pRecData->msg.len != expected) {
        for (UNSIGNED32 i = syncErrorTableCnt; i > 0u; i--) {
            syncErrorTable[i - 1u](pRecData->msg.len);
        }
        return;
    }
    const UNSIGNED8 counter = (withCounter == CO_TRUE) ? pRecData->msg.data[0] : 0u;
    /* the window runs from now; the PDOs of this SYNC are queued within it */
    if (syncState.windowLength != 0u) {
        (void)coTimerStart(&syncState.windowTimer, syncState.windowLength, syncWindowEnd, nullptr,
                           CO_TIMER_ATTR_ROUNDDOWN);
    } else {
        (void)coTimerStop(&syncState.windowTimer);
    }
    icoPdoSync(withCounter, counter);
    for (UNSIGNED32 i = syncEventTableCnt; i > 0u; i--) {
        syncEventTable[i - 1u](counter);
    }
}

/* ------------------------------------------------------------------------ */
/* dictionary                                                               */
/* ------------------------------------------------------------------------ */

static void *syncObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (subIndex != 0u) {
        return nullptr;
    }
    switch (index) {
    case OBJ_COBID_SYNC:
        return &syncState.cobId;
    case OBJ_CYCLE_PERIOD:
        return &syncState.cyclePeriod;
    case OBJ_WINDOW_LENGTH:
        return &syncState.windowLength;
    case OBJ_COUNTER_OVERFLOW:
        return &syncState.overflow;
    default:
        return nullptr;
    }
}

/* The COB-ID: an 11-bit identifier outside the restricted ones; the device
 * produces no SYNC (bit 30) and takes no 29-bit SYNC (bit 29). */
static RET_T checkSyncCobId(UNSIGNED32 value) {
    if ((value & COBID_REFUSED_BITS) != 0u) {
        return RET_SDO_INVALID_VALUE;
    }
    const UNSIGNED32 canId = value & COBID_STD_ID;
    if (icoCheckRestrictedCobs(canId, SYNC_DEFAULT_ID, SYNC_DEFAULT_ID) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    return RET_OK;
}

// The value checks have the dictionary's fixed shape (index, sub-index, value).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
static RET_T syncCheck(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value) {
    if (subIndex != 0u) {
        return RET_SUBIDX_NOT_FOUND;
    }
    switch (index) {
    case OBJ_COBID_SYNC:
        return checkSyncCobId(value);
    case OBJ_CYCLE_PERIOD:
    case OBJ_WINDOW_LENGTH:
        return RET_OK;
    case OBJ_COUNTER_OVERFLOW: {
        const UNSIGNED8 u8 = static_cast<UNSIGNED8>(value & 0xFFu);
        if ((u8 != 0u) && ((u8 < OVERFLOW_MIN) || (u8 > OVERFLOW_MAX))) {
            return RET_SDO_INVALID_VALUE;
        }
        /* the counter must not change under a running cycle */
        return (syncState.cyclePeriod == 0u) ? RET_OK : RET_ERROR_PRESENT_DEVICE_STATE;
    }
    default:
        return RET_IDX_NOT_FOUND;
    }
}

/* The COB takes the identifier; it receives in every state the handler
 * accepts, whatever bit 31 says. */
static RET_T applySyncCobId(void) {
    return icoCobSet(syncState.cob, syncState.cobId & COBID_STD_ID, CO_COB_RTR_NONE, 0u);
}

static RET_T syncChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)subIndex;
    switch (index) {
    case OBJ_COBID_SYNC:
        return applySyncCobId();
    case OBJ_COUNTER_OVERFLOW:
        /* the PDOs wait for their start value anew */
        icoPdoSyncCounterChanged();
        return RET_OK;
    case OBJ_CYCLE_PERIOD:
    case OBJ_WINDOW_LENGTH: /* from the next SYNC on */
    default:
        return RET_OK;
    }
}

/* ------------------------------------------------------------------------ */
/* reset communication                                                      */
/* ------------------------------------------------------------------------ */

static void syncSetDefaults(void) {
    UNSIGNED32 cobId = SYNC_DEFAULT_ID;
    (void)coOdGetDefaultVal_u32(OBJ_COBID_SYNC, 0u, &cobId);
    syncState.cobId = cobId;
    syncState.cyclePeriod = 0u;
    (void)coOdGetDefaultVal_u32(OBJ_CYCLE_PERIOD, 0u, &syncState.cyclePeriod);
    syncState.windowLength = 0u;
    (void)coOdGetDefaultVal_u32(OBJ_WINDOW_LENGTH, 0u, &syncState.windowLength);
    syncState.overflow = 0u;
    (void)coOdGetDefaultVal_u8(OBJ_COUNTER_OVERFLOW, 0u, &syncState.overflow);
}

/* The COB is created at the first reset and set up at each. */
static void syncReset(void) {
    if (syncState.cob == CO_COB_INVALID_REF) {
        syncState.cob = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_SYNC_RECEIVE, 0u);
    }
    (void)coTimerStop(&syncState.windowTimer);
    (void)applySyncCobId();
}

static void syncEvent(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    (void)newState;
    switch (event) {
    case CO_SERVICE_EV_SET_DEFAULT:
        syncSetDefaults();
        break;
    case CO_SERVICE_EV_RESET:
        syncReset();
        break;
    case CO_SERVICE_EV_RESET_PREOP:
    case CO_SERVICE_EV_START:
    case CO_SERVICE_EV_STATE_CHANGED:
    case CO_SERVICE_EV_BUS_OFF:
    default:
        break;
    }
}

// The value checks have the dictionary's fixed shape (index, sub-index, value).
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
extern constexpr CO_OD_HOOKS_T icoU8SyncHooks = {syncObjectAddr, nullptr, syncCheck, syncChanged};
extern constexpr CO_OD_HOOKS_T icoU32SyncHooks = {syncObjectAddr, nullptr, syncCheck, syncChanged};
// NOLINTEND(bugprone-easily-swappable-parameters)

const CO_SERVICE_DESC_T icoSyncService = {
    {icoSyncHandler, nullptr},
    syncEvent,
    {CO_SERVICE_SYNC_RECEIVE, 0u},
};

#endif
