// SPDX-License-Identifier: Apache-2.0
/* LSS slave: the LSS state (waiting or configuration), the switch, configure,
 * inquire and identify services and fastscan on 0x7E5/0x7E4. The identity is
 * 0x1018:1..4, read through the dictionary at each use. A configured node-ID
 * goes to NMT at once (coNmtSetNodeId: the next reset communication applies
 * it); the return to the waiting state starts a node that has none yet. The
 * frame layouts are in co_lss.h. */
#include "co_lss.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "ico_cobhandler.h"
#include "ico_lss.h"
#include "ico_odaccess.h"
#include "ico_queue.h"
#include "ico_service.h"

namespace {

constexpr UNSIGNED8 CS_SWITCH_GLOBAL = 0x04u;
constexpr UNSIGNED8 CS_CONFIGURE_NODE_ID = 0x11u;
constexpr UNSIGNED8 CS_CONFIGURE_BIT_TIMING = 0x13u;
constexpr UNSIGNED8 CS_ACTIVATE_BIT_TIMING = 0x15u;
constexpr UNSIGNED8 CS_STORE = 0x17u;
/* 0x40 vendor, 0x41 product, 0x42 revision, 0x43 serial */
constexpr UNSIGNED8 CS_SELECTIVE_FIRST = 0x40u;
constexpr UNSIGNED8 CS_SELECTIVE_LAST = 0x43u;
constexpr UNSIGNED8 CS_SELECTIVE_ANSWER = 0x44u;
/* 0x46 vendor, 0x47 product, 0x48/0x49 revision low/high, 0x4A/0x4B serial low/high */
constexpr UNSIGNED8 CS_IDENTIFY_FIRST = 0x46u;
constexpr UNSIGNED8 CS_IDENTIFY_LAST = 0x4Bu;
constexpr UNSIGNED8 CS_IDENTIFY_NON_CONFIGURED = 0x4Cu;
constexpr UNSIGNED8 CS_IDENTIFY_ANSWER = 0x4Fu;
constexpr UNSIGNED8 CS_NON_CONFIGURED_ANSWER = 0x50u;
constexpr UNSIGNED8 CS_FASTSCAN = 0x51u;
/* 0x5A vendor, 0x5B product, 0x5C revision, 0x5D serial */
constexpr UNSIGNED8 CS_INQUIRE_FIRST = 0x5Au;
constexpr UNSIGNED8 CS_INQUIRE_LAST = 0x5Du;
constexpr UNSIGNED8 CS_INQUIRE_NODE_ID = 0x5Eu;

constexpr UNSIGNED8 MODE_WAITING = 0u;
constexpr UNSIGNED8 MODE_CONFIGURATION = 1u;

/* error codes of the configure and store answers */
constexpr UNSIGNED8 ERR_OK = 0u;
constexpr UNSIGNED8 ERR_RANGE = 1u; /* node-ID out of range, bit timing or store not supported */
constexpr UNSIGNED8 ERR_STORE_FAILED = 2u;

/* The identity's parts are 0x1018:1..4: vendor-ID, product code, revision, serial. */
constexpr UNSIGNED8 IDENTITY_PARTS = 4u;
constexpr UNSIGNED8 IDENTITY_LAST = IDENTITY_PARTS - 1u;
/* identify remote slave: vendor, product, then a low and a high bound each
 * for revision and serial */
constexpr UNSIGNED8 IDENTIFY_FIELDS = 6u;

/* fastscan: bitChecked 0x80 restarts the scan; otherwise 0..31 */
constexpr UNSIGNED8 FASTSCAN_RESTART = 0x80u;
constexpr UNSIGNED8 FASTSCAN_BIT_MAX = 31u;

constexpr UNSIGNED32 LSS_REQUEST_ID = 0x7E5u;
constexpr UNSIGNED32 LSS_ANSWER_ID = 0x7E4u;
constexpr UNSIGNED8 LSS_FRAME_LEN = 8u;

/* The whole state of the LSS slave. */
struct LSS_T {
    COB_REFERENZ_T requestCob; /* 0x7E5; made at the first reset communication */
    COB_REFERENZ_T answerCob;  /* 0x7E4 */
    UNSIGNED8 mode;            /* MODE_WAITING or MODE_CONFIGURATION */
    /* the configured node-ID (the next to take effect) and bit timing index
     * (CO_LSS_BIT_RATE_NONE: none configured), what store configuration keeps */
    UNSIGNED8 nodeId;
    UNSIGNED8 bitRateIndex;
    /* the node-ID in force since the last reset communication (valid once
     * started), so that a change is told once */
    UNSIGNED8 activeNodeId;
    BOOL_T started;
    /* how many requests of a switch selective / identify remote slave
     * sequence matched, in order */
    UNSIGNED8 selectiveStep;
    UNSIGNED8 identifyStep;
    /* fastscan: the identity part this slave compares next (0..3) */
    UNSIGNED8 fastscanPart;
    CO_EVENT_LSS_T pEvent;
    CO_EVENT_LSS_STORE_T pStore;
};

}  // namespace

static LSS_T lss = {CO_COB_INVALID_REF,
                    CO_COB_INVALID_REF,
                    MODE_WAITING,
                    CO_NODE_ID_UNCONFIGURED,
                    CO_LSS_BIT_RATE_NONE,
                    CO_NODE_ID_UNCONFIGURED,
                    CO_FALSE,
                    0u,
                    0u,
                    0u,
                    nullptr,
                    nullptr};

static UNSIGNED32 getU32(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED32>(p[0]) | (static_cast<UNSIGNED32>(p[1]) << 8u) |
           (static_cast<UNSIGNED32>(p[2]) << 16u) | (static_cast<UNSIGNED32>(p[3]) << 24u);
}

/* One part of 0x1018 (0 vendor-ID .. 3 serial); 0 where the entry is
 * missing or no 32-bit number. Read with the copy bounded to the value's
 * four bytes, which the compiler sees (the typed getter, inlined at link
 * time, leaves it a copy of any size). */
static UNSIGNED32 identity(UNSIGNED8 part) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    UNSIGNED32 value = 0u;
    if ((coOdGetObjDescPtr(0x1018u, static_cast<UNSIGNED8>(part + 1u), &pDesc) != RET_OK) ||
        (coOdGetObjSize(pDesc) != sizeof value) || (icoOdGetObj(pDesc, &value, 0u, sizeof value, CO_TRUE) != RET_OK)) {
        value = 0u;
    }
    return value;
}

static void answer(UNSIGNED8 cs, UNSIGNED32 value) {
    CO_TRANS_DATA_T frame = {};
    frame.data[0] = cs;
    frame.data[1] = static_cast<UNSIGNED8>(value & 0xFFu);
    frame.data[2] = static_cast<UNSIGNED8>((value >> 8u) & 0xFFu);
    frame.data[3] = static_cast<UNSIGNED8>((value >> 16u) & 0xFFu);
    frame.data[4] = static_cast<UNSIGNED8>((value >> 24u) & 0xFFu);
    (void)icoTransmitMessage(lss.answerCob, &frame, 0u);
}

static void tell(CO_LSS_EVENT_T event, UNSIGNED16 value) {
    if (lss.pEvent != nullptr) {
        lss.pEvent(event, value);
    }
}

static BOOL_T unconfigured(void) { return coBool(coNmtGetNodeId() == CO_NODE_ID_UNCONFIGURED); }

/* Back to waiting: a node without a node-ID that has been given one starts. */
static void switchGlobal(UNSIGNED8 mode) {
    if (mode == MODE_CONFIGURATION) {
        lss.mode = MODE_CONFIGURATION;
    } else if (mode == MODE_WAITING) {
        lss.mode = MODE_WAITING;
        if ((unconfigured() == CO_TRUE) && (lss.nodeId != CO_NODE_ID_UNCONFIGURED)) {
            (void)coNmtLocalStateReq(CO_NMT_STATE_RESET_COMM);
        }
    } else {
        /* no such mode: nothing changes */
    }
}

/* One request of the sequence vendor, product, revision, serial: each must
 * match and follow the one before; the last switches to configuration. */
static void switchSelective(UNSIGNED8 part, UNSIGNED32 value) {
    if (lss.mode != MODE_WAITING) {
        return;
    }
    const bool inOrder = (part == 0u) || (lss.selectiveStep == part);
    if (!inOrder || (identity(part) != value)) {
        lss.selectiveStep = 0u;
        return;
    }
    if (part < IDENTITY_LAST) {
        lss.selectiveStep = static_cast<UNSIGNED8>(part + 1u);
        return;
    }
    lss.selectiveStep = 0u;
    lss.mode = MODE_CONFIGURATION;
    answer(CS_SELECTIVE_ANSWER, 0u);
}

/* Whether the identity lies within field f of an identify request. */
static bool identifyField(UNSIGNED8 field, UNSIGNED32 value) {
    switch (field) {
    case 0u:
        return identity(0u) == value;
    case 1u:
        return identity(1u) == value;
    case 2u:
        return identity(2u) >= value;
    case 3u:
        return identity(2u) <= value;
    case 4u:
        return identity(3u) >= value;
    default:
        return identity(3u) <= value;
    }
}

/* identify remote slave: the six fields in order; the last answers when the
 * identity lies in every one. */
static void identifyRemote(UNSIGNED8 field, UNSIGNED32 value) {
    const bool inOrder = (field == 0u) || (lss.identifyStep == field);
    if (!inOrder || !identifyField(field, value)) {
        lss.identifyStep = 0u;
        return;
    }
    if (field < (IDENTIFY_FIELDS - 1u)) {
        lss.identifyStep = static_cast<UNSIGNED8>(field + 1u);
        return;
    }
    lss.identifyStep = 0u;
    answer(CS_IDENTIFY_ANSWER, 0u);
}

/* fastscan: idNumber (bytes 1..4), bitChecked (5), the part compared (6)
 * and the part this slave compares next after a match (7). Only a slave
 * without a node-ID in the waiting state takes part. It answers when bits
 * 31..bitChecked of its part equal idNumber's, the part being the one it
 * compares now. A match with bitChecked 0 that names a lower part next
 * (after the serial number, the last part, the vendor-ID again) ends the
 * scan: this is the slave found, it enters the configuration state. The
 * master's steps within one part name that part next and never end it. */
static void fastscan(const UNSIGNED8 *pData) {
    if ((lss.mode != MODE_WAITING) || (unconfigured() != CO_TRUE)) {
        return;
    }
    const UNSIGNED32 idNumber = getU32(&pData[1]);
    const UNSIGNED8 bitChecked = pData[5];
    const UNSIGNED8 part = pData[6];
    const UNSIGNED8 next = pData[7];
    if (bitChecked == FASTSCAN_RESTART) {
        lss.fastscanPart = 0u;
        answer(CS_IDENTIFY_ANSWER, 0u);
        return;
    }
    if ((bitChecked > FASTSCAN_BIT_MAX) || (part > IDENTITY_LAST) || (next > IDENTITY_LAST) ||
        (part != lss.fastscanPart)) {
        return;
    }
    const UNSIGNED32 mask = 0xFFFFFFFFu << bitChecked;
    if (((identity(part) ^ idNumber) & mask) != 0u) {
        return;
    }
    answer(CS_IDENTIFY_ANSWER, 0u);
    lss.fastscanPart = next;
    if ((bitChecked == 0u) && (next < part)) {
        lss.mode = MODE_CONFIGURATION;
        lss.fastscanPart = 0u;
    }
}

static void configureNodeId(UNSIGNED8 nodeId) {
    UNSIGNED8 err = ERR_RANGE;
    if ((nodeId == CO_NODE_ID_UNCONFIGURED) || ((nodeId >= CO_NODE_ID_MIN) && (nodeId <= CO_NODE_ID_MAX))) {
        if (coNmtSetNodeId(nodeId) == RET_OK) {
            lss.nodeId = nodeId;
            err = ERR_OK;
        }
    }
    answer(CS_CONFIGURE_NODE_ID, err);
}

static void configureBitTiming(UNSIGNED8 table, UNSIGNED8 index) {
    if ((table != 0u) || (index > CO_LSS_BIT_RATE_INDEX_MAX)) {
        answer(CS_CONFIGURE_BIT_TIMING, ERR_RANGE);
        return;
    }
    lss.bitRateIndex = index;
    answer(CS_CONFIGURE_BIT_TIMING, ERR_OK);
    tell(CO_LSS_EVENT_BIT_TIMING, index);
}

static void store(void) {
    UNSIGNED8 err = ERR_RANGE; /* not supported */
    if (lss.pStore != nullptr) {
        err = (lss.pStore(lss.nodeId, lss.bitRateIndex) == RET_OK) ? ERR_OK : ERR_STORE_FAILED;
    }
    answer(CS_STORE, err);
}

/* The services of the configuration state only. */
static void configurationRequest(const UNSIGNED8 *pData) {
    const UNSIGNED8 cs = pData[0];
    if ((cs >= CS_INQUIRE_FIRST) && (cs <= CS_INQUIRE_LAST)) {
        answer(cs, identity(static_cast<UNSIGNED8>(cs - CS_INQUIRE_FIRST)));
        return;
    }
    switch (cs) {
    case CS_CONFIGURE_NODE_ID:
        configureNodeId(pData[1]);
        break;
    case CS_CONFIGURE_BIT_TIMING:
        configureBitTiming(pData[1], pData[2]);
        break;
    case CS_ACTIVATE_BIT_TIMING:
        tell(CO_LSS_EVENT_ACTIVATE_BIT_TIMING,
             static_cast<UNSIGNED16>(static_cast<UNSIGNED16>(pData[1]) | (static_cast<UNSIGNED16>(pData[2]) << 8u)));
        break;
    case CS_STORE:
        store();
        break;
    case CS_INQUIRE_NODE_ID:
        answer(CS_INQUIRE_NODE_ID, coNmtGetNodeId());
        break;
    default:
        break; /* unknown: no answer */
    }
}

/* One LSS request; anything but an 8-byte data frame is ignored. */
static void lssHandler(const CO_REC_DATA_T *pRecData) {
    const CO_CAN_MSG_T *pMsg = &pRecData->msg;
    if ((pMsg->len != LSS_FRAME_LEN) || (pMsg->canCob.rtr == CO_TRUE)) {
        return;
    }
    const UNSIGNED8 *pData = pMsg->data;
    const UNSIGNED8 cs = pData[0];
    if ((cs >= CS_SELECTIVE_FIRST) && (cs <= CS_SELECTIVE_LAST)) {
        switchSelective(static_cast<UNSIGNED8>(cs - CS_SELECTIVE_FIRST), getU32(&pData[1]));
    } else if ((cs >= CS_IDENTIFY_FIRST) && (cs <= CS_IDENTIFY_LAST)) {
        identifyRemote(static_cast<UNSIGNED8>(cs - CS_IDENTIFY_FIRST), getU32(&pData[1]));
    } else if (cs == CS_SWITCH_GLOBAL) {
        switchGlobal(pData[1]);
    } else if (cs == CS_FASTSCAN) {
        fastscan(pData);
    } else if (cs == CS_IDENTIFY_NON_CONFIGURED) {
        if (unconfigured() == CO_TRUE) {
            answer(CS_NON_CONFIGURED_ANSWER, 0u);
        }
    } else if (lss.mode == MODE_CONFIGURATION) {
        configurationRequest(pData);
    } else {
        /* a configuration service in the waiting state: no answer */
    }
}

/* Every reset communication passes RESET_COMM after the COBs were disabled,
 * with a node-ID or without: the LSS COBs are (made and) enabled again, and
 * a node-ID that changed is told. */
static void lssReset(void) {
    if (lss.requestCob == CO_COB_INVALID_REF) {
        lss.requestCob = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_LSS_RECEIVE, 0u);
        lss.answerCob = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_LSS_TRANSMIT, 0u);
    }
    /* without a COB (a table too small) LSS stays silent */
    (void)icoCobSet(lss.requestCob, LSS_REQUEST_ID, CO_COB_RTR_NONE, LSS_FRAME_LEN);
    (void)icoCobSet(lss.answerCob, LSS_ANSWER_ID, CO_COB_RTR_NONE, LSS_FRAME_LEN);

    const UNSIGNED8 active = coNmtGetNodeId();
    if (lss.started != CO_TRUE) {
        lss.started = CO_TRUE;
        lss.nodeId = active;
    } else if (active != lss.activeNodeId) {
        tell(CO_LSS_EVENT_NODE_ID, active);
    } else {
        /* the same node-ID */
    }
    lss.activeNodeId = active;
}

static void lssEvent(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    if ((event == CO_SERVICE_EV_STATE_CHANGED) && (newState == CO_NMT_STATE_RESET_COMM)) {
        lssReset();
    }
}

RET_T coEventRegister_LSS(CO_EVENT_LSS_T pFunction) {
    if ((pFunction == nullptr) || (lss.pEvent != nullptr)) {
        return RET_EVENT_NO_RESSOURCE;
    }
    lss.pEvent = pFunction;
    return RET_OK;
}

RET_T coEventRegister_LSS_STORE(CO_EVENT_LSS_STORE_T pFunction) {
    if ((pFunction == nullptr) || (lss.pStore != nullptr)) {
        return RET_EVENT_NO_RESSOURCE;
    }
    lss.pStore = pFunction;
    return RET_OK;
}

const CO_SERVICE_DESC_T icoLssService = {
    {lssHandler},
    lssEvent,
    {CO_SERVICE_LSS_RECEIVE},
};
