/* PDOs: mapping tables and the mapping objects (0x1600.., 0x1A00..),
 * transmit PDOs with their parameters 0x1800.., receive PDOs with their
 * parameters 0x1400...
 *
 * Mapping value (sub-index 1..n of a mapping object):
 *   | bits 31..16 | bits 15..8 | bits 7..0      |
 *   | index       | sub-index  | length in bits |
 * Entries occupy whole consecutive bytes of the frame in entry order; their
 * size always comes from the object dictionary, never from the length bits.
 *
 * PDO COB-ID (sub-index 1 of 0x1400.., 0x1800..):
 *   | bit 31      | bit 30          | bit 29      | bits 28..0 |
 *   | 1 = invalid | 1 = no RTR      | 1 = 29-bit  | identifier |
 */
#include <cstring>

#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_timer.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "ico_emcy.h"
#include "ico_odaccess.h"
#include "ico_pdo.h"
#include "ico_queue.h"

namespace {
constexpr COB_REFERENZ_T NO_COB = 0xFFFFu;
constexpr UNSIGNED16 NO_INDEX = 0xFFFFu;
constexpr UNSIGNED8 MAP_LEN_INVALID = 0xFFu;
constexpr UNSIGNED8 PDO_MAX_LEN = 8u;

constexpr UNSIGNED32 COBID_INVALID = 0x80000000u;
constexpr UNSIGNED32 COBID_NO_RTR = 0x40000000u;
constexpr UNSIGNED32 COBID_FLAGS_DEFAULT = COBID_INVALID | COBID_NO_RTR;

constexpr UNSIGNED16 TPDO_COMM_BASE = 0x17FFu; /* + pdoNr */
constexpr UNSIGNED16 RPDO_COMM_BASE = 0x13FFu;
constexpr UNSIGNED16 TPDO_MAP_BASE = 0x19FFu;
constexpr UNSIGNED16 RPDO_MAP_BASE = 0x15FFu;
constexpr UNSIGNED32 TPDO_DEFAULT_ID = 0x180u; /* + (pdoNr - 1) * 0x100 + node-ID */
constexpr UNSIGNED32 RPDO_DEFAULT_ID = 0x200u;
constexpr UNSIGNED16 PREDEFINED_PDOS = 4u; /* PDOs with a predefined COB-ID */
constexpr UNSIGNED32 PDO_RESTRICT_EXCEPTION = 0x181u;

constexpr UNSIGNED8 TRANS_SYNC_ACYCLIC = 0u;
constexpr UNSIGNED8 TRANS_SYNC_MAX = 240u;
constexpr UNSIGNED8 TRANS_RTR_ONLY = 253u;
constexpr UNSIGNED8 TRANS_EVENT_MANUF = 254u;
constexpr UNSIGNED8 TRANS_EVENT_PROFILE = 255u;

constexpr UNSIGNED16 EMCY_PDO_LENGTH = 0x8210u; /* PDO not processed: length error */
constexpr UNSIGNED16 ATTR_RPDO_MAPPABLE = CO_ATTR_WRITE | CO_ATTR_NUM | CO_ATTR_MAP;
}  // namespace

struct CO_TR_PDO_T {
    UNSIGNED16 pdoNr;
    CO_PDO_STATE_T state;
    COB_REFERENZ_T cob;
    UNSIGNED32 cobId;
    UNSIGNED8 transType;
    UNSIGNED16 inhibit;     /* 100 us units */
    UNSIGNED16 eventTime;   /* ms, 0 = no event timer */
    UNSIGNED8 syncStartVal; /* stored only */
    CO_TIMER_T pdoTimer;
    UNSIGNED8 actSyncCnt;
    const PDO_MAP_TABLE_T *mapTable;
    BOOL_T dynMapping;
    UNSIGNED16 mapTableIdx;
};

struct CO_REC_PDO_T {
    UNSIGNED16 pdoNr;
    CO_PDO_STATE_T state;
    COB_REFERENZ_T cob;
    UNSIGNED32 cobId;
    UNSIGNED8 transType;
    UNSIGNED16 inhibit;   /* stored only */
    UNSIGNED16 eventTime; /* ms, receive deadline; 0 = none */
    CO_TIMER_T pdoTimer;
    UNSIGNED8 shadowData[8];
    const PDO_MAP_TABLE_T *mapTable;
    UNSIGNED8 mapLen;
    BOOL_T dynMapping;
    UNSIGNED16 mapTableIdx;
};

static PDO_MAP_TABLE_T mapTablesPDO[CO_PDO_DYN_MAP_TABLES];
static UNSIGNED16 mapTablePdoCnt;

static CO_TR_PDO_T pdoTransmit[CO_PDO_TRANSMIT_CNT];
static UNSIGNED16 pdoTrCnt;

static CO_REC_PDO_T pdoReceive[CO_PDO_RECEIVE_CNT];
static UNSIGNED16 pdoRecCnt;
static CO_EVENT_PDO_T pdoEventTable[CO_EVENT_SLOTS];
static UNSIGNED16 pdoEventTableCnt;
static CO_EVENT_PDO_T pdoRecEventTable[CO_EVENT_SLOTS];
static UNSIGNED16 pdoRecEventTableCnt;

/* ------------------------------------------------------------------------ */
/* helpers                                                                  */
/* ------------------------------------------------------------------------ */

static BOOL_T pdoIsValid(UNSIGNED32 cobId) { return coBool((cobId & COBID_INVALID) == 0u); }

static UNSIGNED16 mapIndexOf(UNSIGNED32 mapVal) { return static_cast<UNSIGNED16>(mapVal >> 16u); }

static UNSIGNED8 mapSubIndexOf(UNSIGNED32 mapVal) { return static_cast<UNSIGNED8>((mapVal >> 8u) & 0xFFu); }

/* Entries a table can hold at most, whatever its count says. */
static UNSIGNED8 usableEntries(UNSIGNED8 mapCnt) {
    return (mapCnt > CO_PDO_MAX_MAP_ENTRIES) ? static_cast<UNSIGNED8>(CO_PDO_MAX_MAP_ENTRIES) : mapCnt;
}

/* Number of entry sub-indices of a mapping object (sub-index 0 not counted). */
static UNSIGNED8 mapObjectEntries(UNSIGNED16 mapIndex) {
    const UNSIGNED8 subs = icoOdGetNumberOfSubs(mapIndex);
    return (subs == 0u) ? 0u : static_cast<UNSIGNED8>(subs - 1u);
}

/* Mapping value of an object with its real size, as coPdoReqObj and
 * coPdoObjIsMapped compare it. */
static RET_T buildMapValue(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pVal) {
    const CO_OBJECT_DESC_T *pDesc;
    const RET_T retVal = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (retVal != RET_OK) {
        return retVal;
    }
    const UNSIGNED32 bits = (coOdGetObjSize(pDesc) * 8u) & 0xFFu;
    *pVal = (static_cast<UNSIGNED32>(index) << 16u) | (static_cast<UNSIGNED32>(subIndex) << 8u) | bits;
    return RET_OK;
}

/* ------------------------------------------------------------------------ */
/* mapping                                                                  */
/* ------------------------------------------------------------------------ */

static RET_T setupPdoMapTable(UNSIGNED16 mapTableIdx, UNSIGNED16 index) {
    PDO_MAP_TABLE_T *pTable = &mapTablesPDO[mapTableIdx];

    RET_T retVal = coOdGetDefaultVal_u8(index, 0u, &pTable->mapCnt);
    if (retVal != RET_OK) {
        return retVal;
    }
    const UNSIGNED8 n = usableEntries(mapObjectEntries(index));
    for (UNSIGNED8 k = 0u; k < n; k++) {
        PDO_MAP_ENTRY_T *pEntry = &pTable->mapEntry[k];
        retVal = coOdGetDefaultVal_u32(index, static_cast<UNSIGNED8>(k + 1u), &pEntry->val);
        if (retVal != RET_OK) {
            return retVal;
        }
        if (k < pTable->mapCnt) {
            retVal = icoOdGetObjMapData(mapIndexOf(pEntry->val), mapSubIndexOf(pEntry->val), &pEntry->pVar,
                                        &pEntry->len, &pEntry->numeric);
            if (retVal != RET_OK) {
                return retVal;
            }
        }
    }
    return RET_OK;
}

static UNSIGNED16 createPdoMapTable(UNSIGNED16 index) {
    if (mapTablePdoCnt >= CO_PDO_DYN_MAP_TABLES) {
        return NO_INDEX;
    }
    if (setupPdoMapTable(mapTablePdoCnt, index) != RET_OK) {
        return NO_INDEX;
    }
    mapTablePdoCnt++;
    return static_cast<UNSIGNED16>(mapTablePdoCnt - 1u);
}

/* Mapped length in bytes of the first mapCnt entries (0: the table's own
 * count), or 0xFF when the count or one entry cannot be used. A dynamic
 * table's entries are brought up to date with their values on the way. */
static UNSIGNED8 checkMappingTable(const PDO_MAP_TABLE_T *pMapTable, BOOL_T dynMapping, UNSIGNED16 mapTableIdx,
                                   UNSIGNED16 mapIndex, UNSIGNED8 mapCnt) {
    const UNSIGNED8 n = (mapCnt == 0u) ? pMapTable->mapCnt : mapCnt;
    if ((n > mapObjectEntries(mapIndex)) || (n > CO_PDO_MAX_MAP_ENTRIES)) {
        return MAP_LEN_INVALID;
    }

    UNSIGNED32 sum = 0u;
    for (UNSIGNED8 k = 0u; k < n; k++) {
        const UNSIGNED32 val = pMapTable->mapEntry[k].val;
        void *pVar;
        UNSIGNED8 len;
        BOOL_T numeric;
        if (icoOdGetObjMapData(mapIndexOf(val), mapSubIndexOf(val), &pVar, &len, &numeric) != RET_OK) {
            return MAP_LEN_INVALID;
        }
        if (dynMapping == CO_TRUE) {
            PDO_MAP_ENTRY_T *pEntry = &mapTablesPDO[mapTableIdx].mapEntry[k];
            pEntry->pVar = pVar;
            pEntry->len = len;
            pEntry->numeric = numeric;
        }
        sum += pMapTable->mapEntry[k].len;
    }
    /* Saturate: a wrapped sum must not pass for a short mapping. */
    return (sum >= MAP_LEN_INVALID) ? MAP_LEN_INVALID : static_cast<UNSIGNED8>(sum);
}

static UNSIGNED16 searchTrPdoIndex(UNSIGNED16 pdoNr);
static UNSIGNED16 searchRecPdoIndex(UNSIGNED16 pdoNr);

static UNSIGNED8 checkTrPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 mapCnt) {
    const CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    return checkMappingTable(pPdo->mapTable, pPdo->dynMapping, pPdo->mapTableIdx,
                             static_cast<UNSIGNED16>(TPDO_MAP_BASE + pdoNr), mapCnt);
}

static UNSIGNED8 checkRecPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 mapCnt) {
    const CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    return checkMappingTable(pPdo->mapTable, pPdo->dynMapping, pPdo->mapTableIdx,
                             static_cast<UNSIGNED16>(RPDO_MAP_BASE + pdoNr), mapCnt);
}

/* Storage of a mapping sub-index. Static tables are never routed here (their
 * mapping objects are constants of the dictionary); they are only read. */
static void *mapObjectAddr(const PDO_MAP_TABLE_T *pMapTable, BOOL_T dynMapping, UNSIGNED16 mapTableIdx,
                           UNSIGNED8 subIndex) {
    if ((subIndex > CO_PDO_MAX_MAP_ENTRIES) || (pMapTable == nullptr)) {
        return nullptr;
    }
    if (dynMapping == CO_TRUE) {
        PDO_MAP_TABLE_T *pTable = &mapTablesPDO[mapTableIdx];
        return (subIndex == 0u) ? static_cast<void *>(&pTable->mapCnt)
                                : static_cast<void *>(&pTable->mapEntry[subIndex - 1u].val);
    }
    const void *pConst = (subIndex == 0u) ? static_cast<const void *>(&pMapTable->mapCnt)
                                          : static_cast<const void *>(&pMapTable->mapEntry[subIndex - 1u].val);
    return const_cast<void *>(pConst);
}

/* Looks up the variables of the first mapCnt entries of a dynamic table. */
static RET_T refreshDynMapping(UNSIGNED16 mapTableIdx) {
    PDO_MAP_TABLE_T *pTable = &mapTablesPDO[mapTableIdx];
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        PDO_MAP_ENTRY_T *pEntry = &pTable->mapEntry[k];
        const RET_T retVal = icoOdGetObjMapData(mapIndexOf(pEntry->val), mapSubIndexOf(pEntry->val), &pEntry->pVar,
                                                &pEntry->len, &pEntry->numeric);
        if (retVal != RET_OK) {
            return retVal;
        }
    }
    return RET_OK;
}

void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return nullptr;
    }
    const CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    return mapObjectAddr(pPdo->mapTable, pPdo->dynMapping, pPdo->mapTableIdx, subIndex);
}

void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return nullptr;
    }
    const CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    return mapObjectAddr(pPdo->mapTable, pPdo->dynMapping, pPdo->mapTableIdx, subIndex);
}

RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (pdoIsValid(pdoTransmit[idx].cobId) == CO_TRUE) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED; /* CiA 301: mapping changes only while invalid */
    }
    if ((subIndex == 0u) && (value != 0u)) {
        if (checkTrPdoMappingTable(pdoNr, idx, value) > PDO_MAX_LEN) {
            return RET_MAP_LEN_ERROR;
        }
    }
    return RET_OK;
}

RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (pdoIsValid(pdoReceive[idx].cobId) == CO_TRUE) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if ((subIndex == 0u) && (value != 0u)) {
        if (checkRecPdoMappingTable(pdoNr, idx, value) > PDO_MAX_LEN) {
            return RET_MAP_LEN_ERROR;
        }
    }
    return RET_OK;
}

RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    const CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    if ((pdoIsValid(pPdo->cobId) == CO_TRUE) || (pPdo->mapTable->mapCnt != 0u)) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    void *pVar;
    UNSIGNED8 len;
    BOOL_T numeric;
    return icoOdGetObjMapData(mapIndexOf(value), mapSubIndexOf(value), &pVar, &len, &numeric);
}

RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 mapEntry) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    const CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    if ((pdoIsValid(pPdo->cobId) == CO_TRUE) || (pPdo->mapTable->mapCnt != 0u)) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    void *pVar;
    UNSIGNED8 len;
    BOOL_T numeric;
    if (icoOdGetObjMapData(mapIndexOf(mapEntry), mapSubIndexOf(mapEntry), &pVar, &len, &numeric) != RET_OK) {
        return RET_MAP_ERROR;
    }
    /* Received data may only land in writable numeric objects. */
    if (icoOdCheckObjAttr(mapIndexOf(mapEntry), mapSubIndexOf(mapEntry), ATTR_RPDO_MAPPABLE) != RET_OK) {
        return RET_MAP_ERROR;
    }
    return RET_OK;
}

RET_T icoTrPdoMapChanged(UNSIGNED16 pdoNr) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (pdoTransmit[idx].dynMapping == CO_TRUE) {
        return refreshDynMapping(pdoTransmit[idx].mapTableIdx);
    }
    return RET_OK;
}

RET_T icoRecPdoMapChanged(UNSIGNED16 pdoNr) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (pdoReceive[idx].dynMapping == CO_TRUE) {
        return refreshDynMapping(pdoReceive[idx].mapTableIdx);
    }
    return RET_OK;
}

BOOL_T coPdoObjIsMapped(UNSIGNED16 pdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return CO_FALSE;
    }
    UNSIGNED32 val;
    if (buildMapValue(index, subIndex, &val) != RET_OK) {
        return CO_FALSE;
    }
    const PDO_MAP_TABLE_T *pTable = pdoReceive[idx].mapTable;
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        if (pTable->mapEntry[k].val == val) {
            return CO_TRUE;
        }
    }
    return CO_FALSE;
}

/* ------------------------------------------------------------------------ */
/* transmit PDOs                                                            */
/* ------------------------------------------------------------------------ */

/* Only initialised records are searched: a record whose initialisation
 * failed has no mapping table. */
static UNSIGNED16 searchTrPdoIndex(UNSIGNED16 pdoNr) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        if (pdoTransmit[i].pdoNr == pdoNr) {
            return i;
        }
    }
    return NO_INDEX;
}

static RET_T setPdoCob(COB_REFERENZ_T cobRef, UNSIGNED32 cobId, UNSIGNED8 len) {
    const CO_COB_RTR_T rtr = ((cobId & COBID_NO_RTR) != 0u) ? CO_COB_RTR_NONE : CO_COB_RTR;
    return icoCobSet(cobRef, cobId, rtr, len);
}

static BOOL_T isEventDriven(UNSIGNED8 transType) {
    return coBool((transType == TRANS_EVENT_MANUF) || (transType == TRANS_EVENT_PROFILE));
}

static UNSIGNED16 trInhibitFor(const CO_TR_PDO_T *pPdo) {
    /* Only event-driven PDOs have an inhibit time. */
    return (isEventDriven(pPdo->transType) == CO_TRUE) ? pPdo->inhibit : 0u;
}

static RET_T pdoTransmitData(UNSIGNED16 pdoIdx, UNSIGNED8 flags) {
    const CO_TR_PDO_T *pPdo = &pdoTransmit[pdoIdx];
    const PDO_MAP_TABLE_T *pTable = pPdo->mapTable;
    CO_TRANS_DATA_T buffer;
    std::memset(buffer.data, 0, sizeof(buffer.data));

    UNSIGNED32 offset = 0u;
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        const PDO_MAP_ENTRY_T *pEntry = &pTable->mapEntry[k];
        if ((offset + pEntry->len) > PDO_MAX_LEN) {
            break; /* never beyond the 8 data bytes */
        }
        if (pEntry->pVar != nullptr) { /* dummy entries stay 0 */
            coNumMemcpyUnpack(&buffer.data[offset], pEntry->pVar, pEntry->len, static_cast<UNSIGNED16>(pEntry->numeric),
                              0u);
        }
        offset += pEntry->len;
    }
    return icoTransmitMessage(pPdo->cob, &buffer, flags);
}

static void pdoEventTimer(void *ptr) {
    const CO_TR_PDO_T *pPdo = static_cast<const CO_TR_PDO_T *>(ptr);
    (void)coPdoReqNr(pPdo->pdoNr, 0u);
}

static RET_T setupTrPdoTimer(CO_TR_PDO_T *pPdo) {
    if ((pdoIsValid(pPdo->cobId) == CO_FALSE) || (pPdo->eventTime == 0u) || (pPdo->transType < TRANS_EVENT_MANUF) ||
        (coNmtGetState() != CO_NMT_STATE_OPERATIONAL)) {
        (void)coTimerStop(&pPdo->pdoTimer);
        return RET_OK;
    }
    return coTimerStart(&pPdo->pdoTimer, static_cast<UNSIGNED32>(pPdo->eventTime) * 1000u, pdoEventTimer, pPdo,
                        CO_TIMER_ATTR_ROUNDDOWN_CYCLIC);
}

RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                        UNSIGNED8 syncStartVal, const PDO_MAP_TABLE_T *mapTable) {
    if (pdoTrCnt >= CO_PDO_TRANSMIT_CNT) {
        return RET_INVALID_PARAMETER;
    }
    CO_TR_PDO_T *pPdo = &pdoTransmit[pdoTrCnt];
    pPdo->pdoNr = pdoNr;
    pPdo->cob = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT, pdoTrCnt);
    if (pPdo->cob == NO_COB) {
        return RET_NO_COB_AVAILABLE;
    }
    pPdo->transType = transType;
    pPdo->actSyncCnt = transType;
    pPdo->inhibit = inhibit;
    pPdo->eventTime = eventTime;
    pPdo->syncStartVal = syncStartVal;
    pPdo->state = CO_PDO_STATE_READY;

    if (mapTable == nullptr) {
        const UNSIGNED16 slot = createPdoMapTable(static_cast<UNSIGNED16>(TPDO_MAP_BASE + pdoNr));
        if (slot == NO_INDEX) {
            return RET_MAP_LEN_ERROR;
        }
        pPdo->mapTable = &mapTablesPDO[slot];
        pPdo->mapTableIdx = slot;
        pPdo->dynMapping = CO_TRUE;
    } else {
        pPdo->mapTable = mapTable;
        pPdo->dynMapping = CO_FALSE;
    }

    RET_T retVal;
    const UNSIGNED8 len = checkTrPdoMappingTable(pdoNr, pdoTrCnt, 0u);
    if (len > PDO_MAX_LEN) {
        (void)setPdoCob(pPdo->cob, COBID_INVALID, 0u);
        retVal = RET_MAP_LEN_ERROR;
    } else {
        retVal = setPdoCob(pPdo->cob, COBID_INVALID, len);
    }
    (void)icoCobSetInhibit(pPdo->cob, trInhibitFor(pPdo));
    pdoTrCnt++;
    return retVal;
}

RET_T coPdoReqNr(UNSIGNED16 pdoNr, UNSIGNED8 flags) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        return RET_INVALID_NMT_STATE;
    }
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_INVALID_PARAMETER;
    }
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    if (pdoIsValid(pPdo->cobId) == CO_FALSE) {
        return RET_COB_DISABLED;
    }
    if (pPdo->transType <= TRANS_SYNC_MAX) {
        /* Synchronous PDOs wait for a SYNC; only type 0 remembers the request. */
        if (pPdo->transType == TRANS_SYNC_ACYCLIC) {
            pPdo->state = CO_PDO_STATE_TO_TRANSMIT;
        }
        return RET_OK;
    }
    if (pPdo->transType == TRANS_RTR_ONLY) {
        return RET_PARAMETER_INCOMPATIBLE;
    }
    return pdoTransmitData(idx, flags);
}

RET_T coPdoReqObj(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 flags) {
    UNSIGNED32 val;
    RET_T retVal = buildMapValue(index, subIndex, &val);
    if (retVal != RET_OK) {
        return retVal;
    }
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        const PDO_MAP_TABLE_T *pTable = pdoTransmit[i].mapTable;
        const UNSIGNED8 n = usableEntries(pTable->mapCnt);
        for (UNSIGNED8 k = 0u; k < n; k++) {
            if (pTable->mapEntry[k].val == val) {
                retVal = coPdoReqNr(pdoTransmit[i].pdoNr, flags);
            }
        }
    }
    return retVal;
}

void icoPdoRtrHandler(const CO_REC_DATA_T *pRecData) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        return;
    }
    const UNSIGNED16 idx = pRecData->spec;
    if (idx >= pdoTrCnt) {
        return;
    }
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    if (pPdo->transType <= TRANS_SYNC_MAX) {
        if (pPdo->transType == TRANS_SYNC_ACYCLIC) {
            pPdo->state = CO_PDO_STATE_TO_TRANSMIT;
        }
        return;
    }
    (void)pdoTransmitData(idx, 0u);
}

void icoPdoOperational(void) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        (void)coPdoReqNr(pdoTransmit[i].pdoNr, 0u);
        (void)setupTrPdoTimer(&pdoTransmit[i]);
    }
}

void icoPdoPreOperational(void) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        (void)setupTrPdoTimer(&pdoTransmit[i]);
    }
}

void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return nullptr;
    }
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    switch (subIndex) {
    case 1u:
        return &pPdo->cobId;
    case 2u:
        return &pPdo->transType;
    case 3u:
        return &pPdo->inhibit;
    case 5u:
        return &pPdo->eventTime;
    case 6u:
        return &pPdo->syncStartVal;
    default:
        return nullptr;
    }
}

RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (pdoIsValid(pdoTransmit[idx].cobId) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    if (subIndex == 2u) {
        /* SYNC types would never be sent: there is no SYNC consumer. */
        return ((u8 == TRANS_RTR_ONLY) || (u8 == TRANS_EVENT_MANUF) || (u8 == TRANS_EVENT_PROFILE))
                   ? RET_OK
                   : RET_SDO_INVALID_VALUE;
    }
    if (subIndex == 6u) {
        return RET_OK;
    }
    return RET_SUBIDX_NOT_FOUND;
}

RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (subIndex == 3u) {
        return (pdoIsValid(pdoTransmit[idx].cobId) == CO_TRUE) ? RET_SDO_INVALID_VALUE : RET_OK;
    }
    if (subIndex == 5u) {
        return RET_OK;
    }
    return RET_SUBIDX_NOT_FOUND;
}

/* COB-ID check shared by both directions. */
static RET_T checkPdoCobId(UNSIGNED32 presentCobId, UNSIGNED32 canId) {
    if ((canId & COBID_INVALID) != 0u) {
        return RET_OK; /* making the PDO invalid is always allowed */
    }
    if ((pdoIsValid(presentCobId) == CO_TRUE) && (canId != presentCobId)) {
        return RET_SDO_INVALID_VALUE; /* CiA 301: make it invalid first */
    }
    if (icoCheckRestrictedCobs(canId, PDO_RESTRICT_EXCEPTION, PDO_RESTRICT_EXCEPTION) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    return RET_OK;
}

RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    return checkPdoCobId(pdoTransmit[idx].cobId, canId);
}

RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    RET_T retVal = RET_OK;
    switch (subIndex) {
    case 1u: {
        /* Length, RTR permission, identifier, event timer and inhibit time
         * take effect together. */
        const UNSIGNED8 len = checkTrPdoMappingTable(pdoNr, idx, 0u);
        retVal = setPdoCob(pPdo->cob, pPdo->cobId, len);
        if (retVal == RET_OK) {
            retVal = setupTrPdoTimer(pPdo);
        }
        if (retVal == RET_OK) {
            retVal = icoCobSetInhibit(pPdo->cob, trInhibitFor(pPdo));
        }
        break;
    }
    case 2u:
        pPdo->actSyncCnt = pPdo->transType;
        retVal = setupTrPdoTimer(pPdo);
        break;
    case 5u:
        retVal = setupTrPdoTimer(pPdo);
        break;
    default:
        break; /* a new inhibit time applies when the PDO is made valid */
    }
    return retVal;
}

/* Default COB-ID of a PDO: the predefined connection set for PDOs 1 to 4,
 * invalid otherwise; only bits 31 and 30 of the dictionary default count. */
static UNSIGNED32 defaultPdoCobId(UNSIGNED16 commIndex, UNSIGNED16 pdoNr, UNSIGNED32 baseId) {
    UNSIGNED32 u32;
    if (coOdGetDefaultVal_u32(commIndex, 1u, &u32) == RET_OK) {
        u32 &= COBID_FLAGS_DEFAULT;
    } else {
        u32 = 0u;
    }
    if ((pdoNr >= 1u) && (pdoNr <= PREDEFINED_PDOS)) {
        return (baseId + (static_cast<UNSIGNED32>(pdoNr) - 1u) * 0x100u + coNmtGetNodeId()) | u32;
    }
    return u32 | COBID_INVALID;
}

static void trPdoSetDefaultValue(CO_TR_PDO_T *pPdo) {
    const UNSIGNED16 o = static_cast<UNSIGNED16>(TPDO_COMM_BASE + pPdo->pdoNr);
    pPdo->cobId = defaultPdoCobId(o, pPdo->pdoNr, TPDO_DEFAULT_ID);
    (void)coOdGetDefaultVal_u8(o, 2u, &pPdo->transType);
    (void)coOdGetDefaultVal_u16(o, 3u, &pPdo->inhibit);
    (void)coOdGetDefaultVal_u16(o, 5u, &pPdo->eventTime);
    (void)coOdGetDefaultVal_u8(o, 6u, &pPdo->syncStartVal);
}

static void trPdoReset(UNSIGNED16 idx) {
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    if (pPdo->dynMapping == CO_TRUE) {
        (void)setupPdoMapTable(pPdo->mapTableIdx, static_cast<UNSIGNED16>(TPDO_MAP_BASE + pPdo->pdoNr));
    }
    if (pdoIsValid(pPdo->cobId) == CO_FALSE) {
        (void)icoCobDisable(pPdo->cob);
    } else {
        (void)icoTrPdoObjChanged(pPdo->pdoNr, 1u);
    }
    pPdo->actSyncCnt = pPdo->transType;
    pPdo->state = CO_PDO_STATE_READY;
    (void)setupTrPdoTimer(pPdo);
}

/* ------------------------------------------------------------------------ */
/* receive PDOs                                                             */
/* ------------------------------------------------------------------------ */

static UNSIGNED16 searchRecPdoIndex(UNSIGNED16 pdoNr) {
    for (UNSIGNED16 i = 0u; i < pdoRecCnt; i++) {
        if (pdoReceive[i].pdoNr == pdoNr) {
            return i;
        }
    }
    return NO_INDEX;
}

static void stopRecPdoTimer(CO_REC_PDO_T *pPdo) { (void)coTimerStop(&pPdo->pdoTimer); }

static void pdoInd(UNSIGNED16 pdoNr, UNSIGNED8 transType) {
    if (transType <= TRANS_SYNC_MAX) {
        return;
    }
    for (UNSIGNED16 i = pdoEventTableCnt; i > 0u; i--) {
        pdoEventTable[i - 1u](pdoNr);
    }
}

static void pdoRecEventInd(UNSIGNED16 pdoNr) {
    for (UNSIGNED16 i = pdoRecEventTableCnt; i > 0u; i--) {
        pdoRecEventTable[i - 1u](pdoNr);
    }
}

static void pdoReceiveEventTimer(void *ptr) {
    const CO_REC_PDO_T *pPdo = static_cast<const CO_REC_PDO_T *>(ptr);
    pdoRecEventInd(pPdo->pdoNr);
}

/* pData holds the 8 data bytes of the frame. */
static RET_T pdoReceiveData(UNSIGNED16 pdoIdx, const UNSIGNED8 *pData) {
    const CO_REC_PDO_T *pPdo = &pdoReceive[pdoIdx];
    const PDO_MAP_TABLE_T *pTable = pPdo->mapTable;

    UNSIGNED32 offset = 0u;
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        const PDO_MAP_ENTRY_T *pEntry = &pTable->mapEntry[k];
        if ((offset + pEntry->len) > PDO_MAX_LEN) {
            break; /* never beyond the 8 data bytes */
        }
        if (pEntry->pVar != nullptr) { /* dummy entries are skipped */
            (void)coNumMemcpyPack(pEntry->pVar, &pData[offset], pEntry->len, static_cast<UNSIGNED16>(pEntry->numeric),
                                  0u);
        }
        offset += pEntry->len;
    }
    pdoInd(pPdo->pdoNr, pPdo->transType);
    return RET_OK;
}

RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                       const PDO_MAP_TABLE_T *mapTable) {
    if (pdoRecCnt >= CO_PDO_RECEIVE_CNT) {
        return RET_INVALID_PARAMETER;
    }
    CO_REC_PDO_T *pPdo = &pdoReceive[pdoRecCnt];
    pPdo->pdoNr = pdoNr;
    pPdo->cob = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, pdoRecCnt);
    if (pPdo->cob == NO_COB) {
        return RET_NO_COB_AVAILABLE;
    }
    pPdo->transType = transType;
    pPdo->inhibit = inhibit;
    pPdo->eventTime = eventTime;
    pPdo->state = CO_PDO_STATE_READY;

    if (mapTable == nullptr) {
        const UNSIGNED16 slot = createPdoMapTable(static_cast<UNSIGNED16>(RPDO_MAP_BASE + pdoNr));
        if (slot == NO_INDEX) {
            return RET_MAP_LEN_ERROR;
        }
        pPdo->mapTable = &mapTablesPDO[slot];
        pPdo->mapTableIdx = slot;
        pPdo->dynMapping = CO_TRUE;
    } else {
        pPdo->mapTable = mapTable;
        pPdo->dynMapping = CO_FALSE;
    }

    RET_T retVal;
    const UNSIGNED8 len = checkRecPdoMappingTable(pdoNr, pdoRecCnt, 0u);
    if (len > PDO_MAX_LEN) {
        (void)setPdoCob(pPdo->cob, COBID_INVALID, 0u);
        retVal = RET_MAP_LEN_ERROR;
    } else {
        retVal = setPdoCob(pPdo->cob, COBID_INVALID, len);
    }
    pdoRecCnt++;
    return retVal;
}

RET_T coEventRegister_PDO(CO_EVENT_PDO_T pFunction) {
    if (pdoEventTableCnt >= CO_EVENT_SLOTS) {
        return RET_EVENT_NO_RESSOURCE;
    }
    pdoEventTable[pdoEventTableCnt] = pFunction;
    pdoEventTableCnt++;
    return RET_OK;
}

RET_T coEventRegister_PDO_REC_EVENT(CO_EVENT_PDO_T pFunction) {
    if (pdoRecEventTableCnt >= CO_EVENT_SLOTS) {
        return RET_EVENT_NO_RESSOURCE;
    }
    pdoRecEventTable[pdoRecEventTableCnt] = pFunction;
    pdoRecEventTableCnt++;
    return RET_OK;
}

void icoPdoReceiveHandler(const CO_REC_DATA_T *pRecData) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        return;
    }
    const UNSIGNED16 idx = pRecData->spec;
    if (idx >= pdoRecCnt) {
        return;
    }
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];

    if (pRecData->msg.len < pPdo->mapLen) {
        UNSIGNED8 addBytes[5] = {static_cast<UNSIGNED8>(pPdo->pdoNr & 0xFFu), static_cast<UNSIGNED8>(pPdo->pdoNr >> 8u),
                                 0u, 0u, 0u};
        (void)icoEmcyWriteReq(EMCY_PDO_LENGTH, addBytes);
        return;
    }
    if (pPdo->eventTime != 0u) {
        (void)coTimerStart(&pPdo->pdoTimer, static_cast<UNSIGNED32>(pPdo->eventTime) * 1000u, pdoReceiveEventTimer,
                           pPdo, CO_TIMER_ATTR_ROUNDDOWN);
    }
    if (pPdo->transType <= TRANS_SYNC_MAX) {
        /* Held for a SYNC. */
        std::memcpy(pPdo->shadowData, pRecData->msg.data, sizeof(pPdo->shadowData));
        pPdo->state = CO_PDO_STATE_DATA_RECEIVED;
        return;
    }
    (void)pdoReceiveData(idx, pRecData->msg.data);
}

void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return nullptr;
    }
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    switch (subIndex) {
    case 1u:
        return &pPdo->cobId;
    case 2u:
        return &pPdo->transType;
    case 3u:
        return &pPdo->inhibit;
    case 5u:
        return &pPdo->eventTime;
    default:
        return nullptr;
    }
}

RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (pdoIsValid(pdoReceive[idx].cobId) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    if (subIndex == 2u) {
        return ((u8 == TRANS_EVENT_MANUF) || (u8 == TRANS_EVENT_PROFILE)) ? RET_OK : RET_SDO_INVALID_VALUE;
    }
    if (subIndex == 6u) {
        return RET_OK;
    }
    return RET_SUBIDX_NOT_FOUND;
}

RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (subIndex == 3u) {
        return (pdoIsValid(pdoReceive[idx].cobId) == CO_TRUE) ? RET_SDO_INVALID_VALUE : RET_OK;
    }
    if (subIndex == 5u) {
        return RET_OK;
    }
    return RET_SUBIDX_NOT_FOUND;
}

RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    return checkPdoCobId(pdoReceive[idx].cobId, canId);
}

RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    RET_T retVal = RET_OK;
    switch (subIndex) {
    case 1u: {
        const UNSIGNED8 len = checkRecPdoMappingTable(pdoNr, idx, 0u);
        retVal = setPdoCob(pPdo->cob, pPdo->cobId, len);
        stopRecPdoTimer(pPdo);
        if (retVal == RET_OK) {
            pPdo->mapLen = len;
        }
        break;
    }
    case 5u:
        /* The new time applies from the next accepted frame. */
        stopRecPdoTimer(pPdo);
        break;
    default:
        break;
    }
    return retVal;
}

static void recPdoSetDefaultValue(CO_REC_PDO_T *pPdo) {
    const UNSIGNED16 o = static_cast<UNSIGNED16>(RPDO_COMM_BASE + pPdo->pdoNr);
    pPdo->cobId = defaultPdoCobId(o, pPdo->pdoNr, RPDO_DEFAULT_ID);
    (void)coOdGetDefaultVal_u8(o, 2u, &pPdo->transType);
    (void)coOdGetDefaultVal_u16(o, 3u, &pPdo->inhibit);
    (void)coOdGetDefaultVal_u16(o, 5u, &pPdo->eventTime);
}

static void recPdoReset(UNSIGNED16 idx) {
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    if (pPdo->dynMapping == CO_TRUE) {
        (void)setupPdoMapTable(pPdo->mapTableIdx, static_cast<UNSIGNED16>(RPDO_MAP_BASE + pPdo->pdoNr));
    }
    if (pdoIsValid(pPdo->cobId) == CO_FALSE) {
        (void)icoCobDisable(pPdo->cob);
    } else {
        /* A length above 8 leaves the COB disabled by the reset before. */
        pPdo->mapLen = checkRecPdoMappingTable(pPdo->pdoNr, idx, 0u);
        (void)setPdoCob(pPdo->cob, pPdo->cobId, pPdo->mapLen);
    }
    pPdo->state = CO_PDO_STATE_READY;
    stopRecPdoTimer(pPdo);
}

/* ------------------------------------------------------------------------ */
/* reset communication                                                      */
/* ------------------------------------------------------------------------ */

void icoPdoSetDefaultValue(void) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        trPdoSetDefaultValue(&pdoTransmit[i]);
    }
    for (UNSIGNED16 i = 0u; i < pdoRecCnt; i++) {
        recPdoSetDefaultValue(&pdoReceive[i]);
    }
}

void icoPdoReset(void) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        trPdoReset(i);
    }
    for (UNSIGNED16 i = 0u; i < pdoRecCnt; i++) {
        recPdoReset(i);
    }
}
