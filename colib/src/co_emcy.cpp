// SPDX-License-Identifier: Apache-2.0
/* EMCY producer: emergency frames, error register 0x1001, error history
 * 0x1003, COB-ID 0x1014 and inhibit time 0x1015.
 *
 * EMCY frame, 8 data bytes:
 *   | byte | content                                                   |
 *   | 0, 1 | error code, low byte first                                |
 *   | 2    | error register; bit 0 set when the code's high byte != 0  |
 *   | 3..7 | five manufacturer-specific bytes                          |
 */
#include <cstring>

#include "co_emcy.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_emcy.h"
#include "ico_event.h"
#include "ico_queue.h"
#include "ico_service.h"

namespace {
constexpr UNSIGNED16 OBJ_ERROR_REGISTER = 0x1001u;
constexpr UNSIGNED16 OBJ_ERROR_HISTORY = 0x1003u;
constexpr UNSIGNED16 OBJ_COBID_EMCY = 0x1014u;
constexpr UNSIGNED16 OBJ_INHIBIT_EMCY = 0x1015u;
constexpr UNSIGNED32 EMCY_BASE_ID = 0x80u;
constexpr UNSIGNED8 EMCY_LEN = 8u;
constexpr UNSIGNED8 ERR_REG_GENERIC = 0x01u;
}  // namespace

/* An application with errors of no other class sets the generic bit alone
 * (an output it cannot drive, a data set it cannot read): built with
 * CO_EMCY_GENERIC_BY_APPLICATION 1, the producer keeps that bit as the
 * application left it and only adds it to the others. Without, the
 * producer owns the bit and clears a register that holds nothing else. */
#ifndef CO_EMCY_GENERIC_BY_APPLICATION
#define CO_EMCY_GENERIC_BY_APPLICATION 0
#endif

static UNSIGNED8 errorRegister;
static UNSIGNED32 emcyCobId;
static COB_REFERENZ_T emcyCob = CO_COB_INVALID_REF;
static UNSIGNED32 errorHistory[CO_EMCY_ERROR_HISTORY]; /* newest first */
static UNSIGNED8 errorHistoryCnt;
static UNSIGNED16 inhibit; /* 100 us units */
static CO_EVENT_EMCY_T emcyTable[CO_EVENT_SLOTS];
static UNSIGNED8 emcyTableCnt;

static void addToHistory(UNSIGNED16 emcyErrCode, const UNSIGNED8 *pData) {
    for (UNSIGNED32 i = CO_EMCY_ERROR_HISTORY - 1u; i > 0u; i--) {
        errorHistory[i] = errorHistory[i - 1u];
    }
    errorHistory[0] = static_cast<UNSIGNED32>(emcyErrCode) | (static_cast<UNSIGNED32>(pData[1]) << 16u) |
                      (static_cast<UNSIGNED32>(pData[0]) << 24u);
    if (errorHistoryCnt < CO_EMCY_ERROR_HISTORY) {
        errorHistoryCnt++;
    }
}

RET_T coEmcyProducerInit(void) {
    emcyCob = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_EMCY_TRANSMIT, 0u);
    if (emcyCob == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
    return RET_OK;
}

RET_T coEmcyWriteReq(UNSIGNED16 emcyErrCode, const UNSIGNED8 *pData) {
    /* The generic bit stays set while the application has any other error
     * bit set. */
    if ((errorRegister & static_cast<UNSIGNED8>(~ERR_REG_GENERIC)) != 0u) {
        errorRegister |= ERR_REG_GENERIC;
    } else {
#if !CO_EMCY_GENERIC_BY_APPLICATION
        errorRegister = 0u;
#endif
    }

    const CO_NMT_STATE_T nmtState = coNmtGetState();
    if ((nmtState != CO_NMT_STATE_PREOP) && (nmtState != CO_NMT_STATE_OPERATIONAL)) {
        return RET_INVALID_NMT_STATE;
    }

    CO_TRANS_DATA_T frame;
    frame.data[0] = static_cast<UNSIGNED8>(emcyErrCode & 0xFFu);
    frame.data[1] = static_cast<UNSIGNED8>(emcyErrCode >> 8u);
    frame.data[2] = errorRegister;
    /* Deliberate: the frame shows the generic bit for any error code while
     * 0x1001 keeps the register as the application left it (so the start-up
     * EMCY carries 0x01 and 0x1001 still reads 0). */
    if ((emcyErrCode & 0xFF00u) != 0u) {
        frame.data[2] |= ERR_REG_GENERIC;
    }
    std::memcpy(&frame.data[3], pData, 5u);

    const RET_T retVal = icoTransmitMessage(emcyCob, &frame, 0u);

    /* Every emergency raised in a valid state is recorded, also one that
     * could not be queued. */
    addToHistory(emcyErrCode, pData);
    return retVal;
}

RET_T icoEmcyWriteReq(UNSIGNED16 emcyErrCode, UNSIGNED8 *pAddErrorBytes) {
    if (icoEventAskAll(emcyTable, emcyTableCnt, emcyErrCode, pAddErrorBytes) != RET_OK) {
        return RET_INTERNAL_ERROR;
    }
    return coEmcyWriteReq(emcyErrCode, pAddErrorBytes);
}

RET_T coEventRegister_EMCY(CO_EVENT_EMCY_T pFunction) { return icoEventRegister(emcyTable, &emcyTableCnt, pFunction); }

void icoEmcyProducerSetDefaultValue(void) {
    /* The identifier always follows the node-ID; only the valid bit of the
     * default is taken over. */
    emcyCobId = EMCY_BASE_ID + coNmtGetNodeId();
    UNSIGNED32 u32;
    if ((coOdGetDefaultVal_u32(OBJ_COBID_EMCY, 0u, &u32) == RET_OK) && ((u32 & CO_COBID_INVALID) != 0u)) {
        emcyCobId |= CO_COBID_INVALID;
    }
    /* a default getter writes only a value it found */
    if (coOdGetDefaultVal_u16(OBJ_INHIBIT_EMCY, 0u, &inhibit) == RET_OK) {
        (void)icoCobSetInhibit(emcyCob, inhibit);
    }
}

/* The COB takes the current COB-ID 0x1014. */
static RET_T emcyCobApply(void) { return icoCobSet(emcyCob, emcyCobId, CO_COB_RTR_NONE, EMCY_LEN); }

void icoEmcyReset(void) { (void)emcyCobApply(); }

void *icoEmcyGetObjectAddr(UNSIGNED16 idx, UNSIGNED8 subIndex) {
    switch (idx) {
    case OBJ_ERROR_REGISTER:
        return &errorRegister;
    case OBJ_ERROR_HISTORY:
        if (subIndex == 0u) {
            return &errorHistoryCnt;
        }
        if ((subIndex > errorHistoryCnt) || (subIndex > CO_EMCY_ERROR_HISTORY)) {
            return nullptr; /* no error recorded there */
        }
        return &errorHistory[subIndex - 1u];
    case OBJ_COBID_EMCY:
        return &emcyCobId;
    case OBJ_INHIBIT_EMCY:
        return &inhibit;
    default:
        return nullptr;
    }
}

RET_T icoEmcyCheckObjLimitCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 canId) {
    (void)subIndex;
    if ((index != OBJ_COBID_EMCY) || (canId == emcyCobId)) {
        return RET_OK;
    }
    /* CiA 301: a valid COB-ID is replaced only after it was made invalid. */
    if (((canId & CO_COBID_INVALID) == 0u) && ((emcyCobId & CO_COBID_INVALID) == 0u)) {
        return RET_SDO_INVALID_VALUE;
    }
    if (icoCheckRestrictedCobId(canId, EMCY_BASE_ID + 1u, EMCY_BASE_ID + 1u) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    return RET_OK;
}

RET_T icoEmcyCheckObjLimitHist(UNSIGNED8 subIndex, UNSIGNED8 u8) {
    /* Only "clear the history" may be written. */
    if ((subIndex == 0u) && (u8 == 0u)) {
        return RET_OK;
    }
    return RET_SDO_INVALID_VALUE;
}

RET_T icoEmcyObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)subIndex;
    switch (index) {
    case OBJ_ERROR_HISTORY:
        errorHistoryCnt = 0u;
        return RET_OK;
    case OBJ_COBID_EMCY:
        return emcyCobApply();
    case OBJ_INHIBIT_EMCY:
        return icoCobSetInhibit(emcyCob, inhibit);
    default:
        return RET_OK;
    }
}

/* 0x1003:0 takes only 0 (the history is cleared), 0x1015 any inhibit time,
 * 0x1014 a COB-ID by the CiA 301 rules. */
extern constexpr CO_OD_HOOKS_T icoU8EmcyHooks = {
    icoEmcyGetObjectAddr, nullptr,
    [](UNSIGNED16, UNSIGNED8 sub, UNSIGNED32 v) { return icoEmcyCheckObjLimitHist(sub, static_cast<UNSIGNED8>(v)); },
    icoEmcyObjChanged};
extern constexpr CO_OD_HOOKS_T icoU16EmcyHooks = {icoEmcyGetObjectAddr, nullptr, icoOdCheckAny, icoEmcyObjChanged};
extern constexpr CO_OD_HOOKS_T icoU32EmcyHooks = {icoEmcyGetObjectAddr, nullptr, icoEmcyCheckObjLimitCobid,
                                                  icoEmcyObjChanged};
/* The COB takes its COB-ID once the node is in PRE-OPERATIONAL. */
static void emcyEvent(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    (void)newState;
    if (event == CO_SERVICE_EV_SET_DEFAULT) {
        icoEmcyProducerSetDefaultValue();
    } else if (event == CO_SERVICE_EV_RESET_PREOP) {
        icoEmcyReset();
    } else {
        /* no other step */
    }
}
const CO_SERVICE_DESC_T icoEmcyService = {{}, emcyEvent, {}};
