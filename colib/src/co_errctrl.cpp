// SPDX-License-Identifier: Apache-2.0
/* Error control: boot-up message, heartbeat producer, boot-up messages of
 * other nodes, the heartbeat consumer (in a device that has one), and the
 * error behaviour on bus-off.
 *
 * Error-control frame, CAN-ID 0x700 + node-ID, one data byte:
 *   | frame          | byte 0                                  |
 *   | boot-up        | 0x00                                    |
 *   | heartbeat      | NMT state: 0x04, 0x05, 0x7F             |
 *
 *   | guarding answer | toggle (bit 7) + NMT state (bits 0..6)  |
 *
 * Node guarding (a remote frame on 0x700 + node-ID, answered with the
 * guarding answer) is compiled in only for a device whose description lists
 * GUARDING (CO_NODE_GUARDING); elsewhere the COB takes no remote requests and
 * the driver drops them.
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

/* The generated counts of a device's description name the consumer's
 * entries; a configuration without the count has no consumer. */
#ifndef CO_HB_CONSUMER_CNT
#define CO_HB_CONSUMER_CNT 0u
#endif

#if CO_HB_CONSUMER_CNT > 0u
/* ---- heartbeat consumer (0x1016:1..CO_HB_CONSUMER_CNT) ----
 *
 * An entry's value: bits 24..31 reserved (0), bits 16..23 the node-ID it
 * watches, bits 0..15 its consumer time in ms; node-ID 0 or time 0: the entry
 * is not used. A used entry's receive COB listens on 0x700 + node-ID (COB
 * service CO_SERVICE_ERRCTRL, service number = sub-index); a one-shot timer
 * of the consumer time, restarted by every heartbeat, runs while the node is
 * monitored. The states of an entry and what moves it (the indication told):
 *
 *   UNUSED   entry applied with node-ID and time          -> WAITING
 *   WAITING  heartbeat                                    -> ACTIVE (STARTED)
 *   ACTIVE   heartbeat                                    -> ACTIVE (STATE_CHANGED if its state is new)
 *            its time passed since the last heartbeat     -> LOST (LOST)
 *   LOST     heartbeat                                    -> ACTIVE (RECOVERED)
 *   any used boot-up                                      -> ACTIVE (BOOTUP)
 *   any      entry changed, reset communication           -> WAITING or UNUSED (ENDED from ACTIVE, LOST)
 *
 * Heartbeats before the first are not missing: WAITING has no timer. */
namespace {
constexpr UNSIGNED16 OBJ_HB_CONSUMER = 0x1016u;
constexpr UNSIGNED32 HB_CONS_RESERVED = 0xFF000000u;
constexpr UNSIGNED8 HB_BOOTUP = 0x00u;

enum HB_CONS_STATE_T : UNSIGNED8 { HB_CONS_UNUSED, HB_CONS_WAITING, HB_CONS_ACTIVE, HB_CONS_LOST };

struct HB_CONS_ENTRY_T {
    CO_TIMER_T timer;        /* the consumer time since the last heartbeat (ACTIVE only) */
    UNSIGNED32 value;        /* 0x1016:n as the dictionary holds it; a write lands here first */
    UNSIGNED32 applied;      /* the value monitoring runs with: value, once applied */
    CO_NMT_STATE_T nmtState; /* the state the node sent last (UNKNOWN before) */
    COB_REFERENZ_T cob;      /* receive COB; created by coErrorCtrlInit */
    HB_CONS_STATE_T state;
};

/* The consumer's whole state. */
struct HB_CONSUMER_T {
    HB_CONS_ENTRY_T entry[CO_HB_CONSUMER_CNT];
    CO_EVENT_HB_CONSUMER_T table[CO_EVENT_SLOTS]; /* the registered indications */
    UNSIGNED8 tableCnt;
};

/* No COB before coErrorCtrlInit: a reset before it touches none. */
constexpr HB_CONSUMER_T hbConsInitial() noexcept {
    HB_CONSUMER_T c{};
    for (HB_CONS_ENTRY_T &e : c.entry) {
        e.cob = CO_COB_INVALID_REF;
    }
    return c;
}
}  // namespace

static HB_CONSUMER_T hbCons = hbConsInitial();

static UNSIGNED8 hbConsNode(UNSIGNED32 value) { return static_cast<UNSIGNED8>((value >> 16u) & 0xFFu); }

static UNSIGNED16 hbConsTime(UNSIGNED32 value) { return static_cast<UNSIGNED16>(value & 0xFFFFu); }

static BOOL_T hbConsUsed(UNSIGNED32 value) { return coBool((hbConsNode(value) != 0u) && (hbConsTime(value) != 0u)); }

static void hbConsInd(UNSIGNED8 node, CO_HB_CONS_EVENT_T event, CO_NMT_STATE_T nmtState) {
    icoEventCallAll(hbCons.table, hbCons.tableCnt, node, event, nmtState);
}

/* Whether entry sub (1..N) may take value: RET_SDO_INVALID_VALUE for
 * reserved bits set or a node-ID above 127, RET_PARAMETER_INCOMPATIBLE when
 * it would watch a node that another used entry watches. Switching an entry
 * off (node-ID 0 or time 0) is always allowed. */
static RET_T hbConsCheckValue(UNSIGNED8 sub, UNSIGNED32 value) {
    if (((value & HB_CONS_RESERVED) != 0u) || (hbConsNode(value) > CO_NODE_ID_MAX)) {
        return RET_SDO_INVALID_VALUE;
    }
    if (hbConsUsed(value) != CO_TRUE) {
        return RET_OK;
    }
    for (UNSIGNED32 n = 0u; n < CO_HB_CONSUMER_CNT; n++) {
        const UNSIGNED32 other = hbCons.entry[n].applied;
        if ((n + 1u != sub) && (hbConsUsed(other) == CO_TRUE) && (hbConsNode(other) == hbConsNode(value))) {
            return RET_PARAMETER_INCOMPATIBLE;
        }
    }
    return RET_OK;
}

/* The entry's value applies at once: monitoring restarts from scratch and
 * waits again for the first heartbeat. */
static void hbConsApply(HB_CONS_ENTRY_T *pEntry) {
    const HB_CONS_STATE_T was = pEntry->state;
    const UNSIGNED8 oldNode = hbConsNode(pEntry->applied);
    const CO_NMT_STATE_T oldNmtState = pEntry->nmtState;

    (void)coTimerStop(&pEntry->timer);
    pEntry->applied = pEntry->value;
    pEntry->nmtState = CO_NMT_STATE_UNKNOWN;
    if (hbConsUsed(pEntry->applied) == CO_TRUE) {
        (void)icoCobSet(pEntry->cob, ERRCTRL_BASE_ID + hbConsNode(pEntry->applied), CO_COB_RTR_NONE, 1u);
        pEntry->state = HB_CONS_WAITING;
    } else {
        (void)icoCobDisable(pEntry->cob);
        pEntry->state = HB_CONS_UNUSED;
    }
    if ((was == HB_CONS_ACTIVE) || (was == HB_CONS_LOST)) {
        hbConsInd(oldNode, CO_HB_CONS_ENDED, oldNmtState);
    }
}

/* The timer runs only while the node is monitored (ACTIVE): every other
 * state is entered with the timer stopped. */
static void hbConsTimeout(void *pData) {
    HB_CONS_ENTRY_T *pEntry = static_cast<HB_CONS_ENTRY_T *>(pData);
    pEntry->state = HB_CONS_LOST;
    hbConsInd(hbConsNode(pEntry->applied), CO_HB_CONS_LOST, pEntry->nmtState);
}

/* A frame on the COB of entry pRecData->spec (spec 0 is this node's own
 * COB, 0xFFFF no COB: not the consumer's). */
static void hbConsFrame(const CO_REC_DATA_T *pRecData) {
    const CO_CAN_MSG_T *pMsg = &pRecData->msg;
    if ((pRecData->spec == 0u) || (pRecData->spec > CO_HB_CONSUMER_CNT)) {
        return;
    }
    HB_CONS_ENTRY_T *pEntry = &hbCons.entry[pRecData->spec - 1u];
    /* Heartbeat and boot-up are one data byte (CiA 301). A frame of another
     * length on a watched node's identifier, or a remote frame, is neither:
     * it is ignored, so it neither starts nor feeds the monitoring (a node
     * that sends only such frames is lost when its time has passed). An
     * unused entry's COB is disabled and gets no frame. */
    if ((pMsg->canCob.rtr == CO_TRUE) || (pMsg->len != 1u) || (pEntry->state == HB_CONS_UNUSED)) {
        return;
    }
    const UNSIGNED8 byte = pMsg->data[0];
    CO_HB_CONS_EVENT_T event = CO_HB_CONS_STATE_CHANGED;
    CO_NMT_STATE_T nmtState = CO_NMT_STATE_PREOP; /* where a boot-up leaves the node */
    if (byte == HB_BOOTUP) {
        event = CO_HB_CONS_BOOTUP;
    } else if ((byte == CO_NMT_STATE_STOPPED) || (byte == CO_NMT_STATE_OPERATIONAL) || (byte == CO_NMT_STATE_PREOP)) {
        nmtState = static_cast<CO_NMT_STATE_T>(byte);
        if (pEntry->state == HB_CONS_WAITING) {
            event = CO_HB_CONS_STARTED;
        } else if (pEntry->state == HB_CONS_LOST) {
            event = CO_HB_CONS_RECOVERED;
        } else {
            /* ACTIVE: STATE_CHANGED if the state is new */
        }
    } else {
        /* no state of a heartbeat (bit 7 is node guarding's toggle bit):
         * ignored like a frame of the wrong length */
        return;
    }
    const BOOL_T tell = coBool((event != CO_HB_CONS_STATE_CHANGED) || (nmtState != pEntry->nmtState));
    /* the time is at most 65535 ms: in microseconds it fits 32 bits */
    (void)coTimerStart(&pEntry->timer, static_cast<UNSIGNED32>(hbConsTime(pEntry->applied)) * 1000u, hbConsTimeout,
                       pEntry, CO_TIMER_ATTR_ROUNDUP);
    pEntry->state = HB_CONS_ACTIVE;
    pEntry->nmtState = nmtState;
    if (tell == CO_TRUE) {
        hbConsInd(hbConsNode(pEntry->applied), event, nmtState);
    }
}

RET_T coEventRegister_HB_CONSUMER(CO_EVENT_HB_CONSUMER_T pFunction) {
    return icoEventRegister(hbCons.table, &hbCons.tableCnt, pFunction);
}

/* Reset communication, first step: the entries take their defaults. */
static void hbConsSetDefaults(void) {
    for (UNSIGNED32 n = 0u; n < CO_HB_CONSUMER_CNT; n++) {
        (void)coOdGetDefaultVal_u32(OBJ_HB_CONSUMER, static_cast<UNSIGNED8>(n + 1u), &hbCons.entry[n].value);
    }
}

/* Reset communication, once the values are loaded: every entry's monitoring
 * ends and restarts from scratch with its value. A value the entry may not
 * take (reserved bits, a node-ID above 127, a node an earlier entry watches)
 * switches it off. */
static void hbConsReset(void) {
    /* every entry off first (ENDED where it was monitoring), so that the new
     * values are checked against each other, not against the old ones */
    for (HB_CONS_ENTRY_T &e : hbCons.entry) {
        const UNSIGNED32 value = e.value;
        e.value = 0u;
        hbConsApply(&e);
        e.value = value;
    }
    for (UNSIGNED32 n = 0u; n < CO_HB_CONSUMER_CNT; n++) {
        HB_CONS_ENTRY_T *pEntry = &hbCons.entry[n];
        if (hbConsCheckValue(static_cast<UNSIGNED8>(n + 1u), pEntry->value) != RET_OK) {
            pEntry->value = 0u;
        }
        hbConsApply(pEntry);
    }
}

static void *hbConsObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if ((index != OBJ_HB_CONSUMER) || (subIndex == 0u) || (subIndex > CO_HB_CONSUMER_CNT)) {
        return nullptr;
    }
    return &hbCons.entry[subIndex - 1u].value;
}

static RET_T hbConsCheck(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value) {
    if (hbConsObjectAddr(index, subIndex) == nullptr) {
        return RET_OD_ACCESS_ERROR;
    }
    return hbConsCheckValue(subIndex, value);
}

/* A written entry applies at once; written as it was, it changes nothing
 * (monitoring goes on). The program's own writes come without the check:
 * a value the entry may not take is undone and refused here. */
static RET_T hbConsChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (hbConsObjectAddr(index, subIndex) == nullptr) {
        return RET_OK;
    }
    HB_CONS_ENTRY_T *pEntry = &hbCons.entry[subIndex - 1u];
    if (pEntry->value == pEntry->applied) {
        return RET_OK;
    }
    const RET_T ret = hbConsCheckValue(subIndex, pEntry->value);
    if (ret != RET_OK) {
        pEntry->value = pEntry->applied;
        return ret;
    }
    hbConsApply(pEntry);
    return RET_OK;
}
#endif

#ifndef CO_NODE_GUARDING
#define CO_NODE_GUARDING 0u
#endif

#if CO_NODE_GUARDING
/* ---- node guarding and life guarding (0x100C, 0x100D) ----
 *
 * While no producer heartbeat time is set, the own error-control COB takes
 * remote requests: each is answered with the NMT state and the toggle bit,
 * which is 0 in the first answer after reset communication and alternates.
 * With the guard time and the life time factor both non-zero, the first
 * request starts life guarding: a one-shot timer of guard time x factor,
 * restarted by every request. It running out is the life guarding time-out
 * (GUARD_FAILED); a request after it recovers (GUARD_RECOVERED). Reset
 * communication, a time or factor of 0 and a heartbeat time end it
 * (GUARD_ENDED where it was running or failed). While a heartbeat time is
 * set, requests get no answer. */
namespace {
constexpr UNSIGNED16 OBJ_GUARD_TIME = 0x100Cu;
constexpr UNSIGNED16 OBJ_LIFE_TIME_FACTOR = 0x100Du;
constexpr UNSIGNED8 GUARD_TOGGLE = 0x80u;
/* The life time is up to 65535 ms x 255, more than the timer's 32 bits of
 * microseconds: it runs in parts of at most an hour (a whole number of
 * ticks). */
constexpr UNSIGNED32 GUARD_PART_MS = 3600000u;

enum GUARD_STATE_T : UNSIGNED8 { GUARD_OFF, GUARD_RUNNING, GUARD_FAILED };

/* The guarding's whole state. */
struct GUARDING_T {
    CO_TIMER_T lifeTimer; /* guard time x factor since the last request (RUNNING only) */
    UNSIGNED32 restMs;    /* of the life time, after the running part */
    UNSIGNED16 guardTime; /* 0x100C, ms */
    UNSIGNED8 lifeFactor; /* 0x100D */
    UNSIGNED8 toggle;     /* bit 7 of the next answer */
    GUARD_STATE_T state;  /* life guarding */
};
}  // namespace

static GUARDING_T guarding;

static void errCtrlInd(UNSIGNED8 node, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState);

/* guard time x factor in ms (at most 16711425); 0: no life guarding */
static UNSIGNED32 guardLifeTimeMs(void) { return static_cast<UNSIGNED32>(guarding.guardTime) * guarding.lifeFactor; }

static void guardTimeout(void *pData);

/* Starts the next part of the life time. */
static void guardStartPart(void) {
    const UNSIGNED32 part = (guarding.restMs > GUARD_PART_MS) ? GUARD_PART_MS : guarding.restMs;
    guarding.restMs -= part;
    (void)coTimerStart(&guarding.lifeTimer, part * 1000u, guardTimeout, nullptr, CO_TIMER_ATTR_ROUNDUP);
}

static void guardTimeout(void *pData) {
    (void)pData;
    if (guarding.restMs != 0u) {
        guardStartPart();
        return;
    }
    guarding.state = GUARD_FAILED;
    errCtrlInd(coNmtGetNodeId(), CO_ERRCTRL_GUARD_FAILED, coNmtGetState());
}

/* Life guarding ends (GUARD_ENDED where it was running or failed). */
static void guardEnd(void) {
    (void)coTimerStop(&guarding.lifeTimer);
    const GUARD_STATE_T was = guarding.state;
    guarding.state = GUARD_OFF;
    if (was != GUARD_OFF) {
        errCtrlInd(coNmtGetNodeId(), CO_ERRCTRL_GUARD_ENDED, coNmtGetState());
    }
}

/* (Re)starts the life time from now; a failed life guarding recovers. */
static void guardLifeStart(void) {
    guarding.restMs = guardLifeTimeMs();
    if (guarding.restMs == 0u) {
        guardEnd();
        return;
    }
    guardStartPart();
    const GUARD_STATE_T was = guarding.state;
    guarding.state = GUARD_RUNNING;
    if (was == GUARD_FAILED) {
        errCtrlInd(coNmtGetNodeId(), CO_ERRCTRL_GUARD_RECOVERED, coNmtGetState());
    }
}

static void sendOneByte(UNSIGNED8 value);

/* A remote frame on the own COB: the guarding request. */
static void guardRequest(void) {
    if (hbProdTime != 0u) {
        return;
    }
    sendOneByte(static_cast<UNSIGNED8>(guarding.toggle | (static_cast<UNSIGNED8>(coNmtGetState()) & 0x7Fu)));
    guarding.toggle ^= GUARD_TOGGLE;
    guardLifeStart();
}
#endif

/* The own COB: remote requests only for guarding. It takes them also while
 * a heartbeat is produced (they get no answer then), so that a heartbeat
 * time written changes no receive filter of the driver. */
static void errCtrlCobSet(void) {
#if CO_NODE_GUARDING
    const CO_COB_RTR_T rtr = CO_COB_RTR;
#else
    const CO_COB_RTR_T rtr = CO_COB_RTR_NONE;
#endif
    (void)icoCobSet(errCtrlCob, ERRCTRL_BASE_ID + coNmtGetNodeId(), rtr, 1u);
}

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
    (void)hbConsCnt; /* the consumer's entries are the dictionary's */

    errCtrlCob = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_ERRCTRL, 0u);
    if (errCtrlCob == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
#if CO_HB_CONSUMER_CNT > 0u
    /* one receive COB per entry, its service number the sub-index */
    for (UNSIGNED32 n = 0u; n < CO_HB_CONSUMER_CNT; n++) {
        const COB_REFERENZ_T cob =
            icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_ERRCTRL, static_cast<UNSIGNED16>(n + 1u));
        if (cob == CO_COB_INVALID_REF) {
            return RET_NO_COB_AVAILABLE;
        }
        hbCons.entry[n].cob = cob;
    }
#endif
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
#if CO_NODE_GUARDING
    (void)coOdGetDefaultVal_u16(OBJ_GUARD_TIME, 0u, &guarding.guardTime);
    (void)coOdGetDefaultVal_u8(OBJ_LIFE_TIME_FACTOR, 0u, &guarding.lifeFactor);
#endif
}

void icoErrorCtrlReset(void) {
#if CO_NODE_GUARDING
    /* reset communication: the toggle starts at 0, life guarding waits for
     * the first request again */
    guardEnd();
    guarding.toggle = 0u;
#endif
    errCtrlCobSet();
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

#if CO_HB_CONSUMER_CNT > 0u
    /* a watched node's frame is the consumer's first; a boot-up is reported
     * below all the same, as every other node's */
    hbConsFrame(pRecData);
#endif
#if CO_NODE_GUARDING
    /* a remote frame reaches the handler only on the own COB (spec 0),
     * which takes them while guarding is answered */
    if ((pMsg->canCob.rtr == CO_TRUE) && (pRecData->spec == 0u)) {
        guardRequest();
        return;
    }
#endif
    /* only boot-up data frames count here; heartbeats only the consumer watches */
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
#if CO_NODE_GUARDING
    if (index == OBJ_GUARD_TIME) {
        return &guarding.guardTime;
    }
    if (index == OBJ_LIFE_TIME_FACTOR) {
        return &guarding.lifeFactor;
    }
#endif
    return nullptr;
}

RET_T icoErrCtrlObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)subIndex;
    if (index == OBJ_HB_PROD_TIME) {
#if CO_NODE_GUARDING
        /* heartbeat and guarding not both: a heartbeat time ends life
         * guarding, and requests get no answer while it is set */
        if (hbProdTime != 0u) {
            guardEnd();
        }
#endif
        return icoHbProdStart();
    }
#if CO_NODE_GUARDING
    if (((index == OBJ_GUARD_TIME) || (index == OBJ_LIFE_TIME_FACTOR)) && (guarding.state != GUARD_OFF)) {
        /* a running life guarding takes the new life time from now on; a
         * failed one stays failed until the next request */
        if (guardLifeTimeMs() == 0u) {
            guardEnd();
        } else if (guarding.state == GUARD_RUNNING) {
            guardLifeStart();
        } else {
            /* failed: the next request restarts it */
        }
    }
#endif
    return RET_OK;
}

static void errCtrlEvent(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    (void)newState;
    switch (event) {
    case CO_SERVICE_EV_SET_DEFAULT:
        icoErrorCtrlSetDefaultValue();
#if CO_HB_CONSUMER_CNT > 0u
        hbConsSetDefaults();
#endif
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
#if CO_HB_CONSUMER_CNT > 0u
        hbConsReset(); /* the loaded values apply to the COBs */
        break;
#endif
    case CO_SERVICE_EV_STATE_CHANGED:
    default:
        break;
    }
}

/* 0x1017 and 0x1029:1 take any value. The 32-bit entries are the heartbeat
 * consumer's (0x1016:1..N); without a consumer none takes a bus write. */
extern constexpr CO_OD_HOOKS_T icoU8ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, icoOdCheckAny,
                                                    icoErrCtrlObjChanged};
extern constexpr CO_OD_HOOKS_T icoU16ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, icoOdCheckAny,
                                                     icoErrCtrlObjChanged};
#if CO_HB_CONSUMER_CNT > 0u
extern constexpr CO_OD_HOOKS_T icoU32ErrctrlHooks = {hbConsObjectAddr, nullptr, hbConsCheck, hbConsChanged};
#else
extern constexpr CO_OD_HOOKS_T icoU32ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, icoOdCheckNone,
                                                     icoErrCtrlObjChanged};
#endif
/* The boot-up goes out once the node is in PRE-OPERATIONAL, the first
 * heartbeat right behind it, after every other service's reset. */
const CO_SERVICE_DESC_T icoErrctrlService = {
    {icoNmtErrorCtrlHandler},
    errCtrlEvent,
    {CO_SERVICE_ERRCTRL},
};
