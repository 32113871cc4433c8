// SPDX-License-Identifier: Apache-2.0
/* NMT slave: node-ID, NMT state machine, the application's NMT callback with
 * its veto on OPERATIONAL, the green RUN LED, and the reset application and
 * reset communication sequences that hand every service its defaults. */
#include "co_nmt.h"
#include "co_led.h"
#include "co_store.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_event.h"
#include "ico_nmt.h"
#include "ico_odaccess.h"
#include "ico_queue.h"
#include "ico_service.h"

/* NMT command specifiers (byte 0 of an NMT command frame). */
static const UNSIGNED8 NMT_CS_START = 0x01u;
static const UNSIGNED8 NMT_CS_STOP = 0x02u;
static const UNSIGNED8 NMT_CS_PREOP = 0x80u;
static const UNSIGNED8 NMT_CS_RESET_NODE = 0x81u;
static const UNSIGNED8 NMT_CS_RESET_COMM = 0x82u;

/* 127 until the first reset communication sets the configured node-ID. */
static UNSIGNED8 nodeId = 127u;
/* The node-ID the next reset communication applies: the build's default
 * until the application chooses another (coNmtSetNodeId). */
static UNSIGNED8 configuredNodeId = static_cast<UNSIGNED8>(CO_NODE_ID);
static CO_NMT_STATE_T nmtState = CO_NMT_STATE_RESET_NODE;
static CO_EVENT_NMT_T nmtTable[CO_EVENT_SLOTS];
static UNSIGNED8 nmtTableCnt = 0u;
static COB_REFERENZ_T nmtCob = CO_COB_INVALID_REF;
/* The device's services, whose steps the resets and state changes call. */
static const CO_SERVICE_DESC_T *const *ppServices = nullptr;
static UNSIGNED8 serviceCnt = 0u;

void icoNmtServices(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt) {
    ppServices = ppList;
    serviceCnt = cnt;
}

/* One event to every service that hears events, in the list's order. */
static void servicesRun(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    for (UNSIGNED32 i = 0u; i < serviceCnt; i++) {
        const CO_SERVICE_EVENT_HOOK_T fn = ppServices[i]->onEvent;
        if (fn != nullptr) {
            fn(event, newState);
        }
    }
}

/* Reset application: deferred events, application objects, queues. */
static void nmtResetAppl(void) {
    icoEventInit();
    icoOdReset(0x2000u, 0x9FFFu);
    (void)icoStoreLoadReq(3u);
    coQueueInit();
}

/* The state is RESET_NODE while the services are reset; no callbacks yet. */
static void nmtReset(void) {
    nmtState = CO_NMT_STATE_RESET_NODE;
    (void)icoCobSet(nmtCob, 0u, CO_COB_RTR_NONE, 2u);
}

/* Reset communication: defaults first, then stored values, then the services
 * apply them to their COBs; the node ends in PRE-OPERATIONAL with the
 * boot-up message queued. */
static void nmtResetComm(void) {
    nodeId = configuredNodeId;
    icoCobDisableAll();
    icoQueueDropTransmit();
    nmtReset();
#ifdef CO_LSS_SLAVE
    if (nodeId == CO_NODE_ID_UNCONFIGURED) {
        /* No node-ID: no service is reset or started, no boot-up; the node
         * waits in RESET_COMM, where LSS (told of the state) answers. */
        icoNmtStateChange(CO_NMT_STATE_RESET_COMM, CO_TRUE);
        return;
    }
#endif
    icoOdReset(0x1000u, 0x1FFFu);

    servicesRun(CO_SERVICE_EV_SET_DEFAULT, nmtState);
    (void)icoStoreLoadReq(2u);

    servicesRun(CO_SERVICE_EV_RESET, nmtState);
    icoNmtStateChange(CO_NMT_STATE_RESET_COMM, CO_TRUE);
    icoNmtStateChange(CO_NMT_STATE_PREOP, CO_TRUE);
    servicesRun(CO_SERVICE_EV_RESET_PREOP, nmtState);
    servicesRun(CO_SERVICE_EV_START, nmtState);
}

RET_T coNmtInit(UNSIGNED8 master) {
    const CO_COB_TYPE_T type = (master != 0u) ? CO_COB_TYPE_TRANSMIT : CO_COB_TYPE_RECEIVE;
    const COB_REFERENZ_T cob = icoCobCreate(type, CO_SERVICE_NMT, 0u);
    if (cob == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
    nmtCob = cob;
    nmtResetAppl();
    nmtResetComm();
    return RET_OK;
}

UNSIGNED8 coNmtGetNodeId(void) { return nodeId; }

RET_T coNmtSetNodeId(UNSIGNED8 newNodeId) {
#ifdef CO_LSS_SLAVE
    if (newNodeId == CO_NODE_ID_UNCONFIGURED) {
        configuredNodeId = newNodeId;
        return RET_OK;
    }
#endif
    if ((newNodeId < CO_NODE_ID_MIN) || (newNodeId > CO_NODE_ID_MAX)) {
        return RET_INVALID_PARAMETER;
    }
    configuredNodeId = newNodeId;
    return RET_OK;
}

CO_NMT_STATE_T coNmtGetState(void) { return nmtState; }

COB_REFERENZ_T icoGetNmtCob(void) { return nmtCob; }

void icoNmtStateChange(CO_NMT_STATE_T reqState, BOOL_T cmdFromMaster) {
    if (reqState == nmtState) {
        return;
    }
    /* Changes of the node's own error behaviour only lead out of OPERATIONAL. */
    if (cmdFromMaster != CO_TRUE && nmtState != CO_NMT_STATE_OPERATIONAL) {
        return;
    }

    if ((reqState == CO_NMT_STATE_OPERATIONAL) &&
        (icoEventAskAll(nmtTable, nmtTableCnt, CO_FALSE, reqState) != RET_OK)) {
        return; /* refused: no state, LED or PDO change */
    }

    nmtState = reqState;

    switch (reqState) {
    case CO_NMT_STATE_OPERATIONAL:
        coLedSetGreen(CO_LED_STATE_ON);
        break;
    case CO_NMT_STATE_PREOP:
        coLedSetGreen(CO_LED_STATE_BLINKING);
        break;
    case CO_NMT_STATE_STOPPED:
        coLedSetGreen(CO_LED_STATE_FLASH_1);
        break;
    case CO_NMT_STATE_UNKNOWN:
    case CO_NMT_STATE_RESET_NODE:
    case CO_NMT_STATE_RESET_COMM:
    default:
        break;
    }

    icoEventCallAll(nmtTable, nmtTableCnt, CO_TRUE, reqState);

    servicesRun(CO_SERVICE_EV_STATE_CHANGED, reqState);
}

/* A state requested by the master or by the application (veto included). */
static void nmtStateReq(CO_NMT_STATE_T reqState) {
#ifdef CO_LSS_SLAVE
    /* without a node-ID only the resets lead anywhere */
    if ((nodeId == CO_NODE_ID_UNCONFIGURED) && (reqState != CO_NMT_STATE_RESET_COMM) &&
        (reqState != CO_NMT_STATE_RESET_NODE)) {
        return;
    }
#endif
    if (reqState == CO_NMT_STATE_RESET_COMM) {
        nmtResetComm();
        return;
    }
    icoNmtStateChange(reqState, CO_TRUE);
    if (reqState == CO_NMT_STATE_RESET_NODE) {
        nmtResetAppl();
        nmtResetComm();
    }
}

/* One NMT command addressed to this node; unknown commands are ignored. */
static void nmtCommand(UNSIGNED8 cs) {
    CO_NMT_STATE_T reqState;
    switch (cs) {
    case NMT_CS_START:
        reqState = CO_NMT_STATE_OPERATIONAL;
        break;
    case NMT_CS_STOP:
        reqState = CO_NMT_STATE_STOPPED;
        break;
    case NMT_CS_PREOP:
        reqState = CO_NMT_STATE_PREOP;
        break;
    case NMT_CS_RESET_NODE:
        reqState = CO_NMT_STATE_RESET_NODE;
        break;
    case NMT_CS_RESET_COMM:
        reqState = CO_NMT_STATE_RESET_COMM;
        break;
    default:
        return;
    }
    nmtStateReq(reqState);
}

void icoNmtMsgHandler(const CO_REC_DATA_T *pNmtRec) {
    const CO_CAN_MSG_T *pMsg = &pNmtRec->msg;
#ifdef CO_LSS_SLAVE
    if (nodeId == CO_NODE_ID_UNCONFIGURED) {
        return; /* an unconfigured node hears no NMT command, not even a reset */
    }
#endif

    if ((pMsg->canCob.canId == 0u) && (pMsg->len == 2u) && ((pMsg->data[1] == nodeId) || (pMsg->data[1] == 0u))) {
        nmtCommand(pMsg->data[0]);
    }
}

RET_T coNmtLocalStateReq(CO_NMT_STATE_T reqState) {
    switch (reqState) {
    case CO_NMT_STATE_STOPPED:
    case CO_NMT_STATE_OPERATIONAL:
    case CO_NMT_STATE_PREOP:
    case CO_NMT_STATE_RESET_NODE:
    case CO_NMT_STATE_RESET_COMM:
        /* handled exactly like a command of the master, veto included */
        nmtStateReq(reqState);
        return RET_OK;
    case CO_NMT_STATE_UNKNOWN:
    default:
        return RET_INVALID_PARAMETER;
    }
}

RET_T coEventRegister_NMT(CO_EVENT_NMT_T pFunction) { return icoEventRegister(nmtTable, &nmtTableCnt, pFunction); }

const CO_SERVICE_DESC_T icoNmtService = {
    {icoNmtMsgHandler},
    nullptr,
    {CO_SERVICE_NMT},
};
