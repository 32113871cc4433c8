/* PDOs: mapping tables and the mapping objects (0x1600.., 0x1A00..),
 * transmit PDOs with their parameters 0x1800.., receive PDOs with their
 * parameters 0x1400...
 *
 * Mapping value (sub-index 1..n of a mapping object):
 *   | bits 31..16 | bits 15..8 | bits 7..0      |
 *   | index       | sub-index  | length in bits |
 * Entries occupy whole consecutive bytes of the frame in entry order; their
 * size always comes from the object dictionary. A master's write of an entry
 * whose length bits differ from that size is refused (0x06040041).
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
#include "ico_event.h"
#include "ico_odaccess.h"
#include "ico_pdo.h"
#include "ico_queue.h"

namespace {
constexpr UNSIGNED16 NO_INDEX = 0xFFFFu;
constexpr UNSIGNED8 MAP_LEN_INVALID = 0xFFu;
constexpr UNSIGNED8 PDO_MAX_LEN = 8u;

constexpr UNSIGNED32 COBID_NO_RTR = 0x40000000u;
constexpr UNSIGNED32 COBID_FLAGS_DEFAULT = CO_COBID_INVALID | COBID_NO_RTR;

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

/* What transmit and receive PDOs both have: their number, COB, the
 * communication parameters of sub-indices 1, 2, 3 and 5, and the mapping. */
struct CO_PDO_T {
    UNSIGNED16 pdoNr;
    CO_PDO_STATE_T state;
    COB_REFERENZ_T cob;
    UNSIGNED32 cobId;
    UNSIGNED8 transType;
    UNSIGNED16 inhibit;   /* 100 us units; stored only for a receive PDO */
    UNSIGNED16 eventTime; /* ms: event timer, or receive deadline; 0 = none */
    CO_TIMER_T pdoTimer;
    const PDO_MAP_TABLE_T *mapTable;
    BOOL_T dynMapping;
    UNSIGNED16 mapTableIdx;
};

struct CO_TR_PDO_T {
    CO_PDO_T common;        /* what both kinds have */
    UNSIGNED8 syncStartVal; /* stored only */
    UNSIGNED8 actSyncCnt;
};

struct CO_REC_PDO_T {
    CO_PDO_T common; /* what both kinds have */
    UNSIGNED8 shadowData[8];
    UNSIGNED8 mapLen;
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

/* Where a transmit or receive record keeps its mapping, with the index of
 * the PDO's mapping object, so that one mapping helper serves both
 * directions. */
/* A PDO with the index of its mapping object, so that one mapping helper
 * serves both directions. */
struct PDO_MAP_REF_T {
    CO_PDO_T *pPdo;
    UNSIGNED16 mapIndex;
};

static PDO_MAP_REF_T trPdoMap(UNSIGNED16 pdoNr, UNSIGNED16 idx) {
    return {&pdoTransmit[idx].common, static_cast<UNSIGNED16>(TPDO_MAP_BASE + pdoNr)};
}

static PDO_MAP_REF_T recPdoMap(UNSIGNED16 pdoNr, UNSIGNED16 idx) {
    return {&pdoReceive[idx].common, static_cast<UNSIGNED16>(RPDO_MAP_BASE + pdoNr)};
}

/* ------------------------------------------------------------------------ */
/* helpers                                                                  */
/* ------------------------------------------------------------------------ */

static BOOL_T pdoIsValid(UNSIGNED32 cobId) { return coBool((cobId & CO_COBID_INVALID) == 0u); }

static BOOL_T isEventDriven(UNSIGNED8 transType) {
    return coBool((transType == TRANS_EVENT_MANUF) || (transType == TRANS_EVENT_PROFILE));
}

static UNSIGNED16 mapIndexOf(UNSIGNED32 mapVal) { return static_cast<UNSIGNED16>(mapVal >> 16u); }

static UNSIGNED8 mapSubIndexOf(UNSIGNED32 mapVal) { return static_cast<UNSIGNED8>((mapVal >> 8u) & 0xFFu); }

/* Looks up the object a mapping value names; its variable, size and numeric
 * flag go into pEntry (whose val is left alone). */
static RET_T lookUpMapValue(UNSIGNED32 mapVal, PDO_MAP_ENTRY_T *pEntry) {
    return icoOdGetObjMapData(mapIndexOf(mapVal), mapSubIndexOf(mapVal), &pEntry->pVar, &pEntry->len, &pEntry->numeric);
}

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

static RET_T setPdoCob(COB_REFERENZ_T cobRef, UNSIGNED32 cobId, UNSIGNED8 len) {
    const CO_COB_RTR_T rtr = ((cobId & COBID_NO_RTR) != 0u) ? CO_COB_RTR_NONE : CO_COB_RTR;
    return icoCobSet(cobRef, cobId, rtr, len);
}

/* A new PDO's COB starts invalid with the mapped length; a mapping that
 * cannot be used leaves it at length 0. */
static RET_T setupNewPdoCob(COB_REFERENZ_T cobRef, UNSIGNED8 len) {
    if (len > PDO_MAX_LEN) {
        (void)setPdoCob(cobRef, CO_COBID_INVALID, 0u);
        return RET_MAP_LEN_ERROR;
    }
    return setPdoCob(cobRef, CO_COBID_INVALID, len);
}

/* A PDO frame (received data or a remote request) is handled only while
 * OPERATIONAL and only for an initialised record. */
static BOOL_T pdoFrameAccepted(const CO_REC_DATA_T *pRecData, UNSIGNED16 pdoCnt) {
    return coBool((coNmtGetState() == CO_NMT_STATE_OPERATIONAL) && (pRecData->spec < pdoCnt));
}

/* Walks the entries of a table over the data bytes of a frame, never beyond
 * byte 8; dummy entries (no variable) are skipped. With pTxData the variables
 * are copied into the frame, otherwise pRxData is copied into the variables.
 * Not inlined: one walk serves both directions and every caller, and inlined
 * into each it costs more bytes than the call it saves. */
__attribute__((noinline)) static void copyMappedData(const PDO_MAP_TABLE_T *pTable, UNSIGNED8 *pTxData,
                                                     const UNSIGNED8 *pRxData) {
    UNSIGNED32 offset = 0u;
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        const PDO_MAP_ENTRY_T *pEntry = &pTable->mapEntry[k];
        if ((offset + pEntry->len) > PDO_MAX_LEN) {
            break;
        }
        if (pEntry->pVar != nullptr) {
            /* numbers and bytes alike: the target has the bus's byte order */
            if (pTxData != nullptr) {
                icoOdCopy8(&pTxData[offset], pEntry->pVar, pEntry->len);
            } else {
                icoOdCopy8(pEntry->pVar, &pRxData[offset], pEntry->len);
            }
        }
        offset += pEntry->len;
    }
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
            retVal = lookUpMapValue(pEntry->val, pEntry);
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

/* Gives a new PDO its mapping: the application's static table, or a slot of
 * the pool filled from the defaults of the PDO's mapping object. */
static RET_T attachPdoMapTable(PDO_MAP_REF_T map, const PDO_MAP_TABLE_T *mapTable) {
    if (mapTable != nullptr) {
        map.pPdo->mapTable = mapTable;
        map.pPdo->dynMapping = CO_FALSE;
        return RET_OK;
    }
    const UNSIGNED16 slot = createPdoMapTable(map.mapIndex);
    if (slot == NO_INDEX) {
        return RET_MAP_LEN_ERROR;
    }
    map.pPdo->mapTable = &mapTablesPDO[slot];
    map.pPdo->mapTableIdx = slot;
    map.pPdo->dynMapping = CO_TRUE;
    return RET_OK;
}

/* The PDO's own slot of the pool when its mapping is dynamic; null for a
 * static table, which belongs to the application and is never written. */
static PDO_MAP_TABLE_T *dynMapTable(PDO_MAP_REF_T map) {
    return (map.pPdo->dynMapping == CO_TRUE) ? &mapTablesPDO[map.pPdo->mapTableIdx] : nullptr;
}

/* At reset communication a dynamic mapping returns to its defaults. */
static void resetDynMapping(PDO_MAP_REF_T map) {
    if (map.pPdo->dynMapping == CO_TRUE) {
        (void)setupPdoMapTable(map.pPdo->mapTableIdx, map.mapIndex);
    }
}

/* Mapped length in bytes of the first mapCnt entries (0: the table's own
 * count), or 0xFF when the count or one entry cannot be used. A dynamic
 * table's entries are brought up to date with their values on the way. */
static UNSIGNED8 checkMappingTable(PDO_MAP_REF_T map, UNSIGNED8 mapCnt) {
    const PDO_MAP_TABLE_T *pMapTable = map.pPdo->mapTable;
    const UNSIGNED8 n = (mapCnt == 0u) ? pMapTable->mapCnt : mapCnt;
    if ((n > mapObjectEntries(map.mapIndex)) || (n > CO_PDO_MAX_MAP_ENTRIES)) {
        return MAP_LEN_INVALID;
    }

    PDO_MAP_TABLE_T *pDynTable = dynMapTable(map);
    UNSIGNED32 sum = 0u;
    for (UNSIGNED8 k = 0u; k < n; k++) {
        PDO_MAP_ENTRY_T found;
        if (lookUpMapValue(pMapTable->mapEntry[k].val, &found) != RET_OK) {
            return MAP_LEN_INVALID;
        }
        if (pDynTable != nullptr) {
            PDO_MAP_ENTRY_T *pEntry = &pDynTable->mapEntry[k];
            pEntry->pVar = found.pVar;
            pEntry->len = found.len;
            pEntry->numeric = found.numeric;
        }
        sum += pMapTable->mapEntry[k].len;
    }
    /* Saturate: a wrapped sum must not pass for a short mapping. */
    return (sum >= MAP_LEN_INVALID) ? MAP_LEN_INVALID : static_cast<UNSIGNED8>(sum);
}

static UNSIGNED16 searchTrPdoIndex(UNSIGNED16 pdoNr);
static UNSIGNED16 searchRecPdoIndex(UNSIGNED16 pdoNr);

/* Direction argument of the handlers both directions share. */
constexpr bool PDO_TX = true;
constexpr bool PDO_RX = false;

/* Record and mapping object of PDO pdoNr of one direction; the record is
 * null when the direction has no PDO of that number. */
static PDO_MAP_REF_T findPdo(bool transmit, UNSIGNED16 pdoNr) {
    const UNSIGNED16 idx = transmit ? searchTrPdoIndex(pdoNr) : searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return {nullptr, 0u};
    }
    return transmit ? trPdoMap(pdoNr, idx) : recPdoMap(pdoNr, idx);
}

static UNSIGNED8 checkTrPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 mapCnt) {
    return checkMappingTable(trPdoMap(pdoNr, idx), mapCnt);
}

static UNSIGNED8 checkRecPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 mapCnt) {
    return checkMappingTable(recPdoMap(pdoNr, idx), mapCnt);
}

/* The communication parameters a PDO starts with. */
struct PDO_INIT_PARAM_T {
    UNSIGNED8 transType;
    UNSIGNED16 inhibit;
    UNSIGNED16 eventTime;
};

/* The initialisation steps both directions share, on record *pCnt of the
 * direction (its pdoNr already set): the COB, the parameters, the mapping,
 * and the COB left invalid with the mapped length. The record is counted
 * once its mapping is attached; before, a failure leaves it free, so that
 * the initialisation may be retried. */
static RET_T initPdo(PDO_MAP_REF_T map, UNSIGNED16 *pCnt, CO_COB_TYPE_T cobType, CO_SERVICE_T service,
                     const PDO_INIT_PARAM_T &param, const PDO_MAP_TABLE_T *mapTable) {
    CO_PDO_T *p = map.pPdo;
    p->cob = icoCobCreate(cobType, service, *pCnt);
    if (p->cob == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
    p->transType = param.transType;
    p->inhibit = param.inhibit;
    p->eventTime = param.eventTime;
    p->state = CO_PDO_STATE_READY;
    RET_T retVal = attachPdoMapTable(map, mapTable);
    if (retVal == RET_OK) {
        retVal = setupNewPdoCob(p->cob, checkMappingTable(map, 0u));
        (*pCnt)++;
    }
    return retVal;
}

/* Storage of a mapping sub-index in a table, or null: sub-index 0 is the
 * count, sub-index n the value of entry n - 1. PTR_T is void * only for a
 * writable table; a constant table yields const void * and nothing else. */
template <typename PTR_T, typename TABLE_T> static PTR_T mapObjectAddr(TABLE_T *pTable, UNSIGNED8 subIndex) {
    if ((pTable == nullptr) || (subIndex > CO_PDO_MAX_MAP_ENTRIES)) {
        return nullptr;
    }
    if (subIndex == 0u) {
        return static_cast<PTR_T>(&pTable->mapCnt);
    }
    return static_cast<PTR_T>(&pTable->mapEntry[subIndex - 1u].val);
}

/* An entry may be written only while the PDO is invalid and its count is 0. */
static BOOL_T mapEntryWritable(bool transmit, UNSIGNED16 pdoNr) {
    const CO_PDO_T *pPdo = findPdo(transmit, pdoNr).pPdo;
    return coBool((pPdo != nullptr) && (pdoIsValid(pPdo->cobId) == CO_FALSE) && (pPdo->mapTable->mapCnt == 0u));
}

/* After sub-index 0 was written: looks up the variables of the first mapCnt
 * entries of a dynamic table. */
static RET_T refreshDynMapping(PDO_MAP_REF_T map) {
    PDO_MAP_TABLE_T *pTable = dynMapTable(map);
    if (pTable == nullptr) {
        return RET_OK;
    }
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        const RET_T retVal = lookUpMapValue(pTable->mapEntry[k].val, &pTable->mapEntry[k]);
        if (retVal != RET_OK) {
            return retVal;
        }
    }
    return RET_OK;
}

static const void *mapReadAddr(bool transmit, UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const PDO_MAP_REF_T map = findPdo(transmit, pdoNr);
    return (map.pPdo == nullptr) ? nullptr : mapObjectAddr<const void *>(map.pPdo->mapTable, subIndex);
}

static void *mapWriteAddr(bool transmit, UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const PDO_MAP_REF_T map = findPdo(transmit, pdoNr);
    return (map.pPdo == nullptr) ? nullptr : mapObjectAddr<void *>(dynMapTable(map), subIndex);
}

const void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) { return mapReadAddr(PDO_TX, pdoNr, subIndex); }

const void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapReadAddr(PDO_RX, pdoNr, subIndex);
}

void *icoTrMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) { return mapWriteAddr(PDO_TX, pdoNr, subIndex); }

void *icoRecMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapWriteAddr(PDO_RX, pdoNr, subIndex);
}

/* Check before sub-index 0 of a mapping object is written. */
static RET_T checkMapCountWrite(bool transmit, UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    const PDO_MAP_REF_T map = findPdo(transmit, pdoNr);
    if ((map.pPdo == nullptr) || (pdoIsValid(map.pPdo->cobId) == CO_TRUE)) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED; /* CiA 301: mapping changes only while invalid */
    }
    if ((subIndex == 0u) && (value != 0u) && (checkMappingTable(map, value) > PDO_MAX_LEN)) {
        return RET_MAP_LEN_ERROR;
    }
    return RET_OK;
}

RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkMapCountWrite(PDO_TX, pdoNr, subIndex, value);
}

RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkMapCountWrite(PDO_RX, pdoNr, subIndex, value);
}

/* The length bits of a mapping value (bits 7 to 0) must be the bits the
 * entry takes in the frame, its size in the dictionary (a dummy entry: the
 * bytes of its type). Otherwise the master would read the frame differently
 * from how the device fills it, a failure that looks like success. */
static RET_T checkMapLengthBits(UNSIGNED32 mapVal, const PDO_MAP_ENTRY_T *pFound) {
    return ((mapVal & 0xFFu) == (static_cast<UNSIGNED32>(pFound->len) * 8u)) ? RET_OK : RET_MAP_ERROR;
}

/* A transmit PDO may map any mappable object: the lookup's result as it is,
 * then the length bits. */
RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    if (mapEntryWritable(PDO_TX, pdoNr) == CO_FALSE) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    PDO_MAP_ENTRY_T found;
    const RET_T retVal = lookUpMapValue(value, &found);
    if (retVal != RET_OK) {
        return retVal;
    }
    return checkMapLengthBits(value, &found);
}

/* Received data may only land in writable numeric mappable objects, with the
 * length bits of their size; any other entry is a mapping error. */
RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 mapEntry) {
    if (mapEntryWritable(PDO_RX, pdoNr) == CO_FALSE) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    PDO_MAP_ENTRY_T found;
    if ((lookUpMapValue(mapEntry, &found) != RET_OK) ||
        (icoOdCheckObjAttr(mapIndexOf(mapEntry), mapSubIndexOf(mapEntry), ATTR_RPDO_MAPPABLE) != RET_OK)) {
        return RET_MAP_ERROR;
    }
    return checkMapLengthBits(mapEntry, &found);
}

static RET_T pdoMapChanged(bool transmit, UNSIGNED16 pdoNr) {
    const PDO_MAP_REF_T map = findPdo(transmit, pdoNr);
    return (map.pPdo == nullptr) ? RET_SDO_TRANSFER_NOT_SUPPORTED : refreshDynMapping(map);
}

RET_T icoTrPdoMapChanged(UNSIGNED16 pdoNr) { return pdoMapChanged(PDO_TX, pdoNr); }

RET_T icoRecPdoMapChanged(UNSIGNED16 pdoNr) { return pdoMapChanged(PDO_RX, pdoNr); }

BOOL_T coPdoObjIsMapped(UNSIGNED16 pdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) {
        return CO_FALSE;
    }
    UNSIGNED32 val;
    if (buildMapValue(index, subIndex, &val) != RET_OK) {
        return CO_FALSE;
    }
    const PDO_MAP_TABLE_T *pTable = pdoReceive[idx].common.mapTable;
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        if (pTable->mapEntry[k].val == val) {
            return CO_TRUE;
        }
    }
    return CO_FALSE;
}

/* ------------------------------------------------------------------------ */
/* communication parameters, both directions                                */
/* ------------------------------------------------------------------------ */

/* Storage of the sub-indices both directions have; 4 (reserved) has none,
 * so its upload aborts with 0x08000024 (value not available) by design. */
static void *commParamAddr(CO_PDO_T *comm, UNSIGNED8 subIndex) {
    if (comm == nullptr) {
        return nullptr;
    }
    switch (subIndex) {
    case 1u:
        return &comm->cobId;
    case 2u:
        return &comm->transType;
    case 3u:
        return &comm->inhibit;
    case 5u:
        return &comm->eventTime;
    default:
        return nullptr;
    }
}

/* Check before an 8-bit sub-index is written; typeAccepted tells whether the
 * value is a transmission type that this direction takes. */
static RET_T checkCommParam_u8(const CO_PDO_T *pPdo, UNSIGNED8 subIndex, BOOL_T typeAccepted) {
    if (pPdo == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (pdoIsValid(pPdo->cobId) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    if (subIndex == 2u) {
        return (typeAccepted == CO_TRUE) ? RET_OK : RET_SDO_INVALID_VALUE;
    }
    if (subIndex == 6u) {
        return RET_OK;
    }
    return RET_SUBIDX_NOT_FOUND;
}

/* Check before a 16-bit sub-index is written: the inhibit time only while
 * the PDO is invalid, the event time always. */
static RET_T checkCommParam_u16(const CO_PDO_T *pPdo, UNSIGNED8 subIndex) {
    if (pPdo == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (subIndex == 3u) {
        return (pdoIsValid(pPdo->cobId) == CO_TRUE) ? RET_SDO_INVALID_VALUE : RET_OK;
    }
    if (subIndex == 5u) {
        return RET_OK;
    }
    return RET_SUBIDX_NOT_FOUND;
}

/* COB-ID check shared by both directions. */
static RET_T checkPdoCobId(const CO_PDO_T *pPdo, UNSIGNED32 canId) {
    if (pPdo == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    const UNSIGNED32 presentCobId = pPdo->cobId;
    if ((canId & CO_COBID_INVALID) != 0u) {
        return RET_OK; /* making the PDO invalid is always allowed */
    }
    if ((pdoIsValid(presentCobId) == CO_TRUE) && (canId != presentCobId)) {
        return RET_SDO_INVALID_VALUE; /* CiA 301: make it invalid first */
    }
    if (icoCheckRestrictedCobId(canId, PDO_RESTRICT_EXCEPTION, PDO_RESTRICT_EXCEPTION) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    return RET_OK;
}

/* Defaults of the parameters both directions have, from the communication
 * parameter object commIndex. The COB-ID follows the predefined connection
 * set (baseId + (pdoNr - 1) * 0x100 + node-ID) for PDOs 1 to 4 and is invalid
 * otherwise; only bits 31 and 30 of the dictionary default count. The other
 * fields keep their value where the object has no default. */
static void setCommDefaults(CO_PDO_T *comm, UNSIGNED16 commIndex, UNSIGNED16 pdoNr, UNSIGNED32 baseId) {
    UNSIGNED32 u32;
    if (coOdGetDefaultVal_u32(commIndex, 1u, &u32) == RET_OK) {
        u32 &= COBID_FLAGS_DEFAULT;
    } else {
        u32 = 0u;
    }
    if ((pdoNr >= 1u) && (pdoNr <= PREDEFINED_PDOS)) {
        comm->cobId = (baseId + (static_cast<UNSIGNED32>(pdoNr) - 1u) * 0x100u + coNmtGetNodeId()) | u32;
    } else {
        comm->cobId = u32 | CO_COBID_INVALID;
    }
    (void)coOdGetDefaultVal_u8(commIndex, 2u, &comm->transType);
    (void)coOdGetDefaultVal_u16(commIndex, 3u, &comm->inhibit);
    (void)coOdGetDefaultVal_u16(commIndex, 5u, &comm->eventTime);
}

/* ------------------------------------------------------------------------ */
/* transmit PDOs                                                            */
/* ------------------------------------------------------------------------ */

/* Only initialised records are searched: a record whose initialisation
 * failed has no mapping table. */
static UNSIGNED16 searchTrPdoIndex(UNSIGNED16 pdoNr) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        if (pdoTransmit[i].common.pdoNr == pdoNr) {
            return i;
        }
    }
    return NO_INDEX;
}

static UNSIGNED16 trInhibitFor(const CO_TR_PDO_T *pPdo) {
    /* Only event-driven PDOs have an inhibit time. */
    return (isEventDriven(pPdo->common.transType) == CO_TRUE) ? pPdo->common.inhibit : 0u;
}

/* A PDO carries the current process data: a frame of this PDO that still
 * waits (for its inhibit time or for the driver) takes the new data instead
 * of a second buffer. So a PDO holds at most one waiting frame, and the
 * transmit buffers stay free for SDO, heartbeat and EMCY. */
static_assert(2u * CO_PDO_TRANSMIT_CNT + 3u <= CO_TR_BUFFER_COUNTS,
              "each transmit PDO needs at most two buffers (one with the driver, one waiting), "
              "SDO, error control and EMCY one each");

static RET_T pdoTransmitData(UNSIGNED16 pdoIdx, UNSIGNED8 flags) {
    const CO_TR_PDO_T *pPdo = &pdoTransmit[pdoIdx];
    CO_TRANS_DATA_T buffer;
    std::memset(buffer.data, 0, sizeof(buffer.data)); /* dummy entries stay 0 */
    copyMappedData(pPdo->common.mapTable, buffer.data, nullptr);
    return icoTransmitMessage(pPdo->common.cob, &buffer, static_cast<UNSIGNED8>(flags | CO_TRANS_FLAG_OVERWRITE));
}

static void pdoEventTimer(void *ptr) {
    const CO_TR_PDO_T *pPdo = static_cast<const CO_TR_PDO_T *>(ptr);
    (void)coPdoReqNr(pPdo->common.pdoNr, 0u);
}

static RET_T setupTrPdoTimer(CO_TR_PDO_T *pPdo) {
    if ((pdoIsValid(pPdo->common.cobId) == CO_FALSE) || (pPdo->common.eventTime == 0u) ||
        (pPdo->common.transType < TRANS_EVENT_MANUF) || (coNmtGetState() != CO_NMT_STATE_OPERATIONAL)) {
        (void)coTimerStop(&pPdo->common.pdoTimer);
        return RET_OK;
    }
    return coTimerStart(&pPdo->common.pdoTimer, static_cast<UNSIGNED32>(pPdo->common.eventTime) * 1000u, pdoEventTimer,
                        pPdo, CO_TIMER_ATTR_ROUNDDOWN_CYCLIC);
}

RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                        UNSIGNED8 syncStartVal, const PDO_MAP_TABLE_T *mapTable) {
    if (pdoTrCnt >= CO_PDO_TRANSMIT_CNT) {
        return RET_INVALID_PARAMETER;
    }
    CO_TR_PDO_T *pPdo = &pdoTransmit[pdoTrCnt];
    pPdo->common.pdoNr = pdoNr;
    pPdo->actSyncCnt = transType;
    pPdo->syncStartVal = syncStartVal;
    const UNSIGNED16 before = pdoTrCnt;
    const RET_T retVal = initPdo(trPdoMap(pdoNr, pdoTrCnt), &pdoTrCnt, CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT,
                                 {transType, inhibit, eventTime}, mapTable);
    if (pdoTrCnt != before) {
        (void)icoCobSetInhibit(pPdo->common.cob, trInhibitFor(pPdo));
    }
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
    if (pdoIsValid(pPdo->common.cobId) == CO_FALSE) {
        return RET_COB_DISABLED;
    }
    if (pPdo->common.transType <= TRANS_SYNC_MAX) {
        /* Synchronous PDOs wait for a SYNC; only type 0 remembers the request. */
        if (pPdo->common.transType == TRANS_SYNC_ACYCLIC) {
            pPdo->common.state = CO_PDO_STATE_TO_TRANSMIT;
        }
        return RET_OK;
    }
    if (pPdo->common.transType == TRANS_RTR_ONLY) {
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
        const PDO_MAP_TABLE_T *pTable = pdoTransmit[i].common.mapTable;
        const UNSIGNED8 n = usableEntries(pTable->mapCnt);
        for (UNSIGNED8 k = 0u; k < n; k++) {
            if (pTable->mapEntry[k].val == val) {
                retVal = coPdoReqNr(pdoTransmit[i].common.pdoNr, flags);
            }
        }
    }
    return retVal;
}

void icoPdoRtrHandler(const CO_REC_DATA_T *pRecData) {
    if (pdoFrameAccepted(pRecData, pdoTrCnt) == CO_FALSE) {
        return;
    }
    const UNSIGNED16 idx = pRecData->spec;
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    if (pPdo->common.transType <= TRANS_SYNC_MAX) {
        if (pPdo->common.transType == TRANS_SYNC_ACYCLIC) {
            pPdo->common.state = CO_PDO_STATE_TO_TRANSMIT;
        }
        return;
    }
    (void)pdoTransmitData(idx, 0u);
}

void icoPdoOperational(void) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        (void)coPdoReqNr(pdoTransmit[i].common.pdoNr, 0u);
        (void)setupTrPdoTimer(&pdoTransmit[i]);
    }
}

void icoPdoPreOperational(void) {
    for (UNSIGNED16 i = 0u; i < pdoTrCnt; i++) {
        (void)setupTrPdoTimer(&pdoTransmit[i]);
    }
}

void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    if (subIndex == 6u) { /* transmit PDOs only */
        const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
        return (idx == NO_INDEX) ? nullptr : &pdoTransmit[idx].syncStartVal;
    }
    return commParamAddr(findPdo(PDO_TX, pdoNr).pPdo, subIndex);
}

RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    /* 253 and the event-driven types; SYNC types would never be sent, there
     * is no SYNC consumer. */
    const BOOL_T typeAccepted = coBool((u8 == TRANS_RTR_ONLY) || (isEventDriven(u8) == CO_TRUE));
    return checkCommParam_u8(findPdo(PDO_TX, pdoNr).pPdo, subIndex, typeAccepted);
}

RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return checkCommParam_u16(findPdo(PDO_TX, pdoNr).pPdo, subIndex);
}

RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) {
    return checkPdoCobId(findPdo(PDO_TX, pdoNr).pPdo, canId);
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
        retVal = setPdoCob(pPdo->common.cob, pPdo->common.cobId, len);
        if (retVal == RET_OK) {
            retVal = setupTrPdoTimer(pPdo);
        }
        if (retVal == RET_OK) {
            retVal = icoCobSetInhibit(pPdo->common.cob, trInhibitFor(pPdo));
        }
        break;
    }
    case 2u:
        pPdo->actSyncCnt = pPdo->common.transType;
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

static void trPdoSetDefaultValue(CO_TR_PDO_T *pPdo) {
    const UNSIGNED16 o = static_cast<UNSIGNED16>(TPDO_COMM_BASE + pPdo->common.pdoNr);
    setCommDefaults(&pPdo->common, o, pPdo->common.pdoNr, TPDO_DEFAULT_ID);
    (void)coOdGetDefaultVal_u8(o, 6u, &pPdo->syncStartVal);
}

/* Reset steps both directions share: a dynamic mapping back to its
 * defaults; an invalid PDO's COB disabled, a valid one's set up again as
 * after a write of its COB-ID (a length above 8 leaves it disabled by the
 * reset before); the state READY. */
static void resetPdo(PDO_MAP_REF_T map, RET_T (*pObjChanged)(UNSIGNED16, UNSIGNED8)) {
    CO_PDO_T *p = map.pPdo;
    resetDynMapping(map);
    if (pdoIsValid(p->cobId) == CO_FALSE) {
        (void)icoCobDisable(p->cob);
    } else {
        (void)pObjChanged(p->pdoNr, 1u);
    }
    p->state = CO_PDO_STATE_READY;
}

static void trPdoReset(UNSIGNED16 idx) {
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    resetPdo(trPdoMap(pPdo->common.pdoNr, idx), icoTrPdoObjChanged);
    pPdo->actSyncCnt = pPdo->common.transType;
    (void)setupTrPdoTimer(pPdo);
}

/* ------------------------------------------------------------------------ */
/* receive PDOs                                                             */
/* ------------------------------------------------------------------------ */

static UNSIGNED16 searchRecPdoIndex(UNSIGNED16 pdoNr) {
    for (UNSIGNED16 i = 0u; i < pdoRecCnt; i++) {
        if (pdoReceive[i].common.pdoNr == pdoNr) {
            return i;
        }
    }
    return NO_INDEX;
}

static void stopRecPdoTimer(CO_REC_PDO_T *pPdo) { (void)coTimerStop(&pPdo->common.pdoTimer); }

static void pdoInd(UNSIGNED16 pdoNr, UNSIGNED8 transType) {
    if (transType > TRANS_SYNC_MAX) {
        icoEventCallAll(pdoEventTable, pdoEventTableCnt, pdoNr);
    }
}

static void pdoRecEventInd(UNSIGNED16 pdoNr) { icoEventCallAll(pdoRecEventTable, pdoRecEventTableCnt, pdoNr); }

static void pdoReceiveEventTimer(void *ptr) {
    const CO_REC_PDO_T *pPdo = static_cast<const CO_REC_PDO_T *>(ptr);
    pdoRecEventInd(pPdo->common.pdoNr);
}

/* pData holds the 8 data bytes of the frame. */
static RET_T pdoReceiveData(UNSIGNED16 pdoIdx, const UNSIGNED8 *pData) {
    const CO_REC_PDO_T *pPdo = &pdoReceive[pdoIdx];
    copyMappedData(pPdo->common.mapTable, nullptr, pData);
    pdoInd(pPdo->common.pdoNr, pPdo->common.transType);
    return RET_OK;
}

RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                       const PDO_MAP_TABLE_T *mapTable) {
    if (pdoRecCnt >= CO_PDO_RECEIVE_CNT) {
        return RET_INVALID_PARAMETER;
    }
    pdoReceive[pdoRecCnt].common.pdoNr = pdoNr;
    /* mapLen is set by the first reset communication. */
    return initPdo(recPdoMap(pdoNr, pdoRecCnt), &pdoRecCnt, CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE,
                   {transType, inhibit, eventTime}, mapTable);
}

RET_T coEventRegister_PDO(CO_EVENT_PDO_T pFunction) {
    return icoEventRegister(pdoEventTable, &pdoEventTableCnt, pFunction);
}

RET_T coEventRegister_PDO_REC_EVENT(CO_EVENT_PDO_T pFunction) {
    return icoEventRegister(pdoRecEventTable, &pdoRecEventTableCnt, pFunction);
}

void icoPdoReceiveHandler(const CO_REC_DATA_T *pRecData) {
    if (pdoFrameAccepted(pRecData, pdoRecCnt) == CO_FALSE) {
        return;
    }
    const UNSIGNED16 idx = pRecData->spec;
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];

    if (pRecData->msg.len < pPdo->mapLen) {
        UNSIGNED8 addBytes[5] = {static_cast<UNSIGNED8>(pPdo->common.pdoNr & 0xFFu),
                                 static_cast<UNSIGNED8>(pPdo->common.pdoNr >> 8u), 0u, 0u, 0u};
        (void)icoEmcyWriteReq(EMCY_PDO_LENGTH, addBytes);
        return;
    }
    if (pPdo->common.eventTime != 0u) {
        (void)coTimerStart(&pPdo->common.pdoTimer, static_cast<UNSIGNED32>(pPdo->common.eventTime) * 1000u,
                           pdoReceiveEventTimer, pPdo, CO_TIMER_ATTR_ROUNDDOWN);
    }
    if (pPdo->common.transType <= TRANS_SYNC_MAX) {
        /* Held for a SYNC. */
        std::memcpy(pPdo->shadowData, pRecData->msg.data, sizeof(pPdo->shadowData));
        pPdo->common.state = CO_PDO_STATE_DATA_RECEIVED;
        return;
    }
    (void)pdoReceiveData(idx, pRecData->msg.data);
}

void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return commParamAddr(findPdo(PDO_RX, pdoNr).pPdo, subIndex);
}

RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    /* Only the event-driven types: a receive PDO has no RTR-only type. */
    return checkCommParam_u8(findPdo(PDO_RX, pdoNr).pPdo, subIndex, isEventDriven(u8));
}

RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return checkCommParam_u16(findPdo(PDO_RX, pdoNr).pPdo, subIndex);
}

RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) {
    return checkPdoCobId(findPdo(PDO_RX, pdoNr).pPdo, canId);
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
        retVal = setPdoCob(pPdo->common.cob, pPdo->common.cobId, len);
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
    const UNSIGNED16 o = static_cast<UNSIGNED16>(RPDO_COMM_BASE + pPdo->common.pdoNr);
    setCommDefaults(&pPdo->common, o, pPdo->common.pdoNr, RPDO_DEFAULT_ID);
}

static void recPdoReset(UNSIGNED16 idx) {
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    resetPdo(recPdoMap(pPdo->common.pdoNr, idx), icoRecPdoObjChanged);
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
