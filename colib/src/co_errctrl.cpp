// SPDX-License-Identifier: Apache-2.0
/* Error control: boot-up message, heartbeat producer, boot-up messages of
 * other nodes, and the error behaviour on bus-off.
 *
 * Error-control frame, CAN-ID 0x700 + node-ID, one data byte:
 *   | frame          | byte 0                                  |
 *   | boot-up        | 0x00                                    |
 *   | heartbeat      | NMT state: 0x04, 0x05, 0x7F             |
 *
 * Node guarding is not offered: the driver drops every remote frame, so a
 * guarding request never arrives, and the COB takes no remote requests.
 */
#include <cstring>

#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_timer.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_event.h"
#include "ico_nmt.h"
#include "ico_queue.h"
#include "ico_service.h"

namespace {
constexpr UNSIGNED32 ERRCTRL_BASE_ID = 0x700u;
constexpr UNSIGNED16 OBJ_HB_PROD_TIME = 0x1017u;
constexpr UNSIGNED16 OBJ_ERROR_BEHAVIOR = 0x1029u;
constexpr UNSIGNED8 BEHAVIOR_PREOP = 0u;
constexpr UNSIGNED8 BEHAVIOR_STOPPED = 2u;
}  // namespace

static COB_REFERENZ_T errCtrlCob = CO_COB_INVALID_REF;
static UNSIGNED16 hbProdTime; /* 0x1017, ms; 0 = no heartbeat */
static CO_TIMER_T hbProdTimer;
static UNSIGNED8 errorBehavior; /* 0x1029:1 */
static CO_EVENT_ERRCTRL_T errCtrlTable[CO_EVENT_SLOTS];
static UNSIGNED8 errCtrlTableCnt;

static void sendOneByte(UNSIGNED8 value) {
    CO_TRANS_DATA_T frame;
    std::memset(frame.data, 0, sizeof(frame.data));
    frame.data[0] = value;
    /* A lost heartbeat is not repeated; the next period sends the next one. */
    (void)icoTransmitMessage(errCtrlCob, &frame, 0u);
}

static void hbProdSendMessage(void *ptr) {
    (void)ptr;
    sendOneByte(static_cast<UNSIGNED8>(coNmtGetState()));
}

static void errCtrlInd(UNSIGNED8 node, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState) {
    icoEventCallAll(errCtrlTable, errCtrlTableCnt, node, state, nmtState);
}

RET_T coErrorCtrlInit(UNSIGNED16 hbTime, UNSIGNED8 hbConsCnt) {
    (void)hbConsCnt; /* no heartbeat consumer in this stack */

    errCtrlCob = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_ERRCTRL, 0u);
    if (errCtrlCob == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
    hbProdTime = hbTime;
    (void)coOdGetDefaultVal_u8(OBJ_ERROR_BEHAVIOR, 1u, &errorBehavior);
    return RET_OK;
}

RET_T coEventRegister_ERRCTRL(CO_EVENT_ERRCTRL_T pFunction) {
    return icoEventRegister(errCtrlTable, &errCtrlTableCnt, pFunction);
}

void icoErrorCtrlSetDefaultValue(void) {
    /* a default getter writes only a value it found: without a default the
     * time stays as it is */
    (void)coOdGetDefaultVal_u16(OBJ_HB_PROD_TIME, 0u, &hbProdTime);
    (void)coOdGetDefaultVal_u8(OBJ_ERROR_BEHAVIOR, 1u, &errorBehavior);
}

void icoErrorCtrlReset(void) {
    (void)icoCobSet(errCtrlCob, ERRCTRL_BASE_ID + coNmtGetNodeId(), CO_COB_RTR_NONE, 1u);
    sendOneByte(0u); /* boot-up */
}

RET_T icoHbProdStart(void) {
    if (hbProdTime == 0u) {
        (void)coTimerStop(&hbProdTimer);
        return RET_OK;
    }
    const RET_T retVal = coTimerStart(&hbProdTimer, static_cast<UNSIGNED32>(hbProdTime) * 1000u, hbProdSendMessage,
                                      nullptr, CO_TIMER_ATTR_ROUNDUP_CYCLIC);
    /* The first heartbeat goes out at once, not one period later. */
    hbProdSendMessage(nullptr);
    return retVal;
}

void icoNmtErrorCtrlHandler(const CO_REC_DATA_T *pRecData) {
    const CO_CAN_MSG_T *pMsg = &pRecData->msg;

    /* only boot-up data frames count; heartbeats of others are not watched */
    if ((pMsg->canCob.rtr == CO_TRUE) || (pMsg->len != 1u) || (pMsg->data[0] != 0u)) {
        return;
    }
    const UNSIGNED8 node = static_cast<UNSIGNED8>(pMsg->canCob.canId & 0x7Fu);
    /* this node sent no frame to itself: a boot-up with its own identifier
     * means that another node has its node-ID */
    const CO_ERRCTRL_T state =
        (pMsg->canCob.canId == ERRCTRL_BASE_ID + coNmtGetNodeId()) ? CO_ERRCTRL_DUPLICATE_NODE_ID : CO_ERRCTRL_BOOTUP;
    errCtrlInd(node, state, CO_NMT_STATE_PREOP);
}

void icoErrorBehavior(void) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        return;
    }
    if (errorBehavior == BEHAVIOR_PREOP) {
        icoNmtStateChange(CO_NMT_STATE_PREOP, CO_FALSE);
    } else if (errorBehavior == BEHAVIOR_STOPPED) {
        icoNmtStateChange(CO_NMT_STATE_STOPPED, CO_FALSE);
    } else {
        /* 1 = no change; undefined values act like 1 */
    }
}

void *icoErrCtrlGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)subIndex;
    if (index == OBJ_HB_PROD_TIME) {
        return &hbProdTime;
    }
    if (index == OBJ_ERROR_BEHAVIOR) {
        return &errorBehavior;
    }
    return nullptr;
}

RET_T icoErrCtrlObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)subIndex;
    if (index == OBJ_HB_PROD_TIME) {
        return icoHbProdStart();
    }
    return RET_OK;
}

static void errCtrlEvent(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    (void)newState;
    switch (event) {
    case CO_SERVICE_EV_SET_DEFAULT:
        icoErrorCtrlSetDefaultValue();
        break;
    case CO_SERVICE_EV_RESET_PREOP:
        icoErrorCtrlReset();
        break;
    case CO_SERVICE_EV_START:
        (void)icoHbProdStart();
        break;
    case CO_SERVICE_EV_BUS_OFF:
        icoErrorBehavior();
        break;
    case CO_SERVICE_EV_RESET:
    case CO_SERVICE_EV_STATE_CHANGED:
    default:
        break;
    }
}

/* 0x1017 and 0x1029:1 take any value; no 32-bit entry takes a bus write. */
extern constexpr CO_OD_HOOKS_T icoU8ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, icoOdCheckAny,
                                                    icoErrCtrlObjChanged};
extern constexpr CO_OD_HOOKS_T icoU16ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, icoOdCheckAny,
                                                     icoErrCtrlObjChanged};
extern constexpr CO_OD_HOOKS_T icoU32ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, icoOdCheckNone,
                                                     icoErrCtrlObjChanged};
/* The boot-up goes out once the node is in PRE-OPERATIONAL, the first
 * heartbeat right behind it, after every other service's reset. */
const CO_SERVICE_DESC_T icoErrctrlService = {
    {icoNmtErrorCtrlHandler},
    errCtrlEvent,
    {CO_SERVICE_ERRCTRL},
};
