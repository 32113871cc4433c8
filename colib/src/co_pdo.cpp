// SPDX-License-Identifier: Apache-2.0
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
#include "ico_service.h"
#include "ico_tuning.h"

namespace {
constexpr UNSIGNED8 MAP_LEN_INVALID = 0xFFu;
constexpr UNSIGNED8 PDO_MAX_LEN = 8u;

constexpr UNSIGNED32 COBID_NO_RTR = 0x40000000u;
constexpr UNSIGNED32 COBID_FLAGS_DEFAULT = CO_COBID_INVALID | COBID_NO_RTR;

constexpr UNSIGNED16 MAP_FROM_COMM = 0x200u; /* mapping object = communication object + 0x200 */
constexpr UNSIGNED16 PREDEFINED_PDOS = 4u;   /* PDOs with a predefined COB-ID */
constexpr UNSIGNED32 PDO_RESTRICT_EXCEPTION = 0x181u;

constexpr UNSIGNED8 TRANS_SYNC_ACYCLIC = 0u;
constexpr UNSIGNED8 TRANS_SYNC_MAX = 240u;
constexpr UNSIGNED8 TRANS_RTR_SYNC = 252u;
constexpr UNSIGNED8 TRANS_RTR_ONLY = 253u;
constexpr UNSIGNED8 TRANS_EVENT_MANUF = 254u;

constexpr UNSIGNED16 EMCY_PDO_LENGTH = 0x8210u; /* PDO not processed: length error */
constexpr UNSIGNED16 ATTR_RPDO_MAPPABLE = CO_ATTR_WRITE | CO_ATTR_NUM | CO_ATTR_MAP;

/* The direction of a PDO: the handlers that serve both directions take it
 * as an argument, the ico hooks of each direction pass their own. */
enum PDO_DIR_T : UNSIGNED8 { PDO_TX = 0u, PDO_RX = 1u };

/* What tells the two directions apart, indexed by PDO_DIR_T. */
struct PDO_DIR_INFO_T {
    UNSIGNED8 cobType;    /* CO_COB_TYPE_T */
    UNSIGNED8 service;    /* CO_SERVICE_T */
    UNSIGNED16 commBase;  /* + pdoNr: the communication parameter object */
    UNSIGNED16 defaultId; /* + (pdoNr - 1) * 0x100 + node-ID: predefined COB-ID */
    UNSIGNED8 lowestType; /* the lowest transmission type an SDO client may set */
    UNSIGNED16 capacity;  /* records of this direction */
};
/* The types an SDO client may set run from lowestType to 255 (the EDS gives
 * the same range as LowLimit and HighLimit of sub-index 2), fixed by what the
 * device is built with (gen_od_counts.h):
 * - without a SYNC consumer and remote frames only the event-driven types: a
 *   synchronous PDO would never be sent, and the driver drops received remote
 *   frames, so a transmit PDO of type 253 ("on remote request only") would
 *   never be sent either;
 * - with remote frames (CO_PDO_REMOTE_REQUESTS) a transmit PDO may also be 253
 *   (252 as well with SYNC), as long as its COB-ID allows remote requests
 *   (bit 30 clear);
 * - with the SYNC consumer (CO_SYNC_CONSUMER) every direction takes 0 to 240;
 *   241 to 251 are reserved, and so are 252 and 253 for a receive PDO
 *   (checkTransType). */
#if CO_SYNC_CONSUMER
constexpr UNSIGNED8 TX_LOWEST_TYPE = TRANS_SYNC_ACYCLIC;
constexpr UNSIGNED8 RX_LOWEST_TYPE = TRANS_SYNC_ACYCLIC;
#elif CO_PDO_REMOTE_REQUESTS
constexpr UNSIGNED8 TX_LOWEST_TYPE = TRANS_RTR_ONLY;
constexpr UNSIGNED8 RX_LOWEST_TYPE = TRANS_EVENT_MANUF;
#else
constexpr UNSIGNED8 TX_LOWEST_TYPE = TRANS_EVENT_MANUF;
constexpr UNSIGNED8 RX_LOWEST_TYPE = TRANS_EVENT_MANUF;
#endif
constexpr PDO_DIR_INFO_T PDO_DIR_INFO[2] = {
    {CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT, 0x17FFu, 0x180u, TX_LOWEST_TYPE, CO_PDO_TRANSMIT_CNT},
    {CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0x13FFu, 0x200u, RX_LOWEST_TYPE, CO_PDO_RECEIVE_CNT},
};
}  // namespace

/* One PDO of either direction: its number, COB, the communication parameters
 * and the mapping, and the few fields only one direction uses. */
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
    PDO_MAP_TABLE_T *dynTable; /* mapTable when it is a slot of the pool, else null */
    UNSIGNED8 syncStartVal;    /* transmit: sub-index 6, stored only */
    UNSIGNED8 actSyncCnt;      /* transmit: copy of transType */
    UNSIGNED8 mapLen;          /* receive: a shorter frame is refused */
    /* receive: data of a synchronous PDO, applied at the next SYNC;
     * transmit (type 252): the data sampled at the last SYNC */
    UNSIGNED8 shadowData[8];
#if CO_SYNC_CONSUMER
    /* transmit, types 1..240: the first transmission waits for the SYNC
     * whose counter is syncStartVal (only while SYNCs carry a counter and
     * syncStartVal is not 0); actSyncCnt counts the SYNCs down to the next */
    BOOL_T syncWaitStart;
    /* transmit, type 252: shadowData holds data sampled at a SYNC */
    BOOL_T sampled;
#endif
};

static PDO_MAP_TABLE_T mapTablesPDO[CO_PDO_DYN_MAP_TABLES];
static UNSIGNED16 mapTablePdoCnt;

/* The records of each direction; pdoCnt counts the initialised records of
 * each direction. */
static CO_PDO_T pdoTransmit[CO_PDO_TRANSMIT_CNT];
static CO_PDO_T pdoReceive[CO_PDO_RECEIVE_CNT];
static UNSIGNED16 pdoCnt[2];

static CO_EVENT_PDO_T pdoEventTable[CO_EVENT_SLOTS];
static UNSIGNED16 pdoEventTableCnt;
static CO_EVENT_PDO_T pdoRecEventTable[CO_EVENT_SLOTS];
static UNSIGNED16 pdoRecEventTableCnt;

/* ------------------------------------------------------------------------ */
/* helpers                                                                  */
/* ------------------------------------------------------------------------ */

/* Record idx of a direction; its index is also its COB's service number. */
static CO_PDO_T *pdoRecord(PDO_DIR_T dir, UNSIGNED32 idx) {
    return (dir == PDO_TX) ? &pdoTransmit[idx] : &pdoReceive[idx];
}

/* Only initialised records are searched: a record whose initialisation
 * failed has no mapping table. Null when there is no PDO of that number. */
static CO_PDO_T *findPdo(PDO_DIR_T dir, UNSIGNED16 pdoNr) {
    for (UNSIGNED32 i = 0u; i < pdoCnt[dir]; i++) {
        CO_PDO_T *p = pdoRecord(dir, i);
        if (p->pdoNr == pdoNr) {
            return p;
        }
    }
    return nullptr;
}

static UNSIGNED16 commIndexOf(const CO_PDO_T *p, PDO_DIR_T dir) {
    return static_cast<UNSIGNED16>(PDO_DIR_INFO[dir].commBase + p->pdoNr);
}

static UNSIGNED16 mapIndexOf(const CO_PDO_T *p, PDO_DIR_T dir) {
    return static_cast<UNSIGNED16>(commIndexOf(p, dir) + MAP_FROM_COMM);
}

static BOOL_T pdoIsValid(const CO_PDO_T *p) { return coBool((p->cobId & CO_COBID_INVALID) == 0u); }

/* Looks up the object a mapping value names; its variable, size and numeric
 * flag go into pEntry (whose val is left alone). */
static RET_T lookUpMapValue(UNSIGNED32 mapVal, PDO_MAP_ENTRY_T *pEntry) {
    return icoOdGetObjMapData(static_cast<UNSIGNED16>(mapVal >> 16u), static_cast<UNSIGNED8>(mapVal >> 8u),
                              &pEntry->pVar, &pEntry->len, &pEntry->numeric);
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

/* How many of a table's entries hold a mapping value. */
static UNSIGNED8 entriesMapping(const PDO_MAP_TABLE_T *pTable, UNSIGNED32 val) {
    UNSIGNED8 found = 0u;
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        if (pTable->mapEntry[k].val == val) {
            found++;
        }
    }
    return found;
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

/* The record a PDO frame (received data or a remote request) is for, or null:
 * frames are handled only while OPERATIONAL and only for an initialised
 * record. */
static CO_PDO_T *pdoOfFrame(const CO_REC_DATA_T *pRecData, PDO_DIR_T dir) {
    if ((coNmtGetState() != CO_NMT_STATE_OPERATIONAL) || (pRecData->spec >= pdoCnt[dir])) {
        return nullptr;
    }
    return pdoRecord(dir, pRecData->spec);
}

/* Walks the entries of a table over the data bytes of a frame, never beyond
 * byte 8; dummy entries (no variable) are skipped. With pTxData the variables
 * are copied into the frame, otherwise pRxData is copied into the variables.
 * Not inlined: one walk serves both directions and every caller, and inlined
 * into each it costs more bytes than the call it saves. */
CO_OUT_OF_LINE static void copyMappedData(const PDO_MAP_TABLE_T *pTable, UNSIGNED8 *pTxData, const UNSIGNED8 *pRxData) {
    UNSIGNED32 offset = 0u;
    const UNSIGNED8 n = usableEntries(pTable->mapCnt);
    for (UNSIGNED8 k = 0u; k < n; k++) {
        const PDO_MAP_ENTRY_T *pEntry = &pTable->mapEntry[k];
        const UNSIGNED32 len = pEntry->len; /* read once: the copies may alias the table */
        if ((offset + len) > PDO_MAX_LEN) {
            break;
        }
        if (pEntry->pVar != nullptr) {
            /* numbers and bytes alike: the target has the bus's byte order */
            if (pTxData != nullptr) {
                icoOdCopy8(&pTxData[offset], pEntry->pVar, len);
            } else {
                icoOdCopy8(pEntry->pVar, &pRxData[offset], len);
            }
        }
        offset += len;
    }
}

/* ------------------------------------------------------------------------ */
/* mapping                                                                  */
/* ------------------------------------------------------------------------ */

/* Looks up the objects of the first n entries of pTable in entry order and
 * sums the entries' sizes into *pSum; the first failed lookup ends the walk
 * and is returned. pDyn, when not null, is pTable's own dynamic slot: what
 * the lookup finds is stored into its entries, which so follow their
 * values. */
static RET_T lookUpEntries(const PDO_MAP_TABLE_T *pTable, PDO_MAP_TABLE_T *pDyn, UNSIGNED8 n, UNSIGNED32 *pSum) {
    UNSIGNED32 sum = 0u;
    for (UNSIGNED8 k = 0u; k < n; k++) {
        PDO_MAP_ENTRY_T found;
        const RET_T retVal = lookUpMapValue(pTable->mapEntry[k].val, (pDyn != nullptr) ? &pDyn->mapEntry[k] : &found);
        if (retVal != RET_OK) {
            return retVal;
        }
        sum += pTable->mapEntry[k].len;
    }
    *pSum = sum;
    return RET_OK;
}

/* Looks up the variables of a dynamic table's first mapCnt entries, at most
 * limit of them. */
static RET_T refreshDynTable(PDO_MAP_TABLE_T *pTable, UNSIGNED8 limit) {
    UNSIGNED32 sum;
    return lookUpEntries(pTable, pTable, (pTable->mapCnt < limit) ? pTable->mapCnt : limit, &sum);
}

/* Fills a slot of the pool from the defaults of mapping object index and
 * looks up the variables of its first mapCnt entries. */
static RET_T setupPdoMapTable(PDO_MAP_TABLE_T *pTable, UNSIGNED16 index) {
    RET_T retVal = coOdGetDefaultVal_u8(index, 0u, &pTable->mapCnt);
    const UNSIGNED8 n = usableEntries(mapObjectEntries(index));
    for (UNSIGNED8 k = 0u; (k < n) && (retVal == RET_OK); k++) {
        retVal = coOdGetDefaultVal_u32(index, static_cast<UNSIGNED8>(k + 1u), &pTable->mapEntry[k].val);
    }
    return (retVal == RET_OK) ? refreshDynTable(pTable, n) : retVal;
}

/* Mapped length in bytes of the first mapCnt entries (0: the table's own
 * count), or 0xFF when the count or one entry cannot be used. A dynamic
 * table's entries are brought up to date with their values on the way. */
static UNSIGNED8 mappedLength(const CO_PDO_T *p, PDO_DIR_T dir, UNSIGNED8 mapCnt) {
    const PDO_MAP_TABLE_T *pTable = p->mapTable;
    const UNSIGNED8 n = (mapCnt == 0u) ? pTable->mapCnt : mapCnt;
    UNSIGNED32 sum = MAP_LEN_INVALID;
    if ((n > mapObjectEntries(mapIndexOf(p, dir))) || (n > CO_PDO_MAX_MAP_ENTRIES) ||
        (lookUpEntries(pTable, p->dynTable, n, &sum) != RET_OK)) {
        return MAP_LEN_INVALID;
    }
    /* Saturate: a wrapped sum must not pass for a short mapping. */
    return (sum >= MAP_LEN_INVALID) ? MAP_LEN_INVALID : static_cast<UNSIGNED8>(sum);
}

/* The PDO whose mapping may be written, or null: mapping changes only while
 * the PDO is invalid (CiA 301). */
static CO_PDO_T *pdoForMapWrite(PDO_DIR_T dir, UNSIGNED16 pdoNr) {
    CO_PDO_T *p = findPdo(dir, pdoNr);
    return ((p == nullptr) || (pdoIsValid(p) == CO_TRUE)) ? nullptr : p;
}

/* Storage of a mapping sub-index, or null: sub-index 0 is the count,
 * sub-index n the value of entry n - 1. A mapping is read from the PDO's
 * table, static or dynamic, and written only in a dynamic one; the read
 * hooks hand the address out as const, so a static table is never written
 * through it. */
static void *mapObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, PDO_DIR_T dir, bool write) {
    const CO_PDO_T *p = findPdo(dir, pdoNr);
    if ((p == nullptr) || (subIndex > CO_PDO_MAX_MAP_ENTRIES)) {
        return nullptr;
    }
    PDO_MAP_TABLE_T *pTable = write ? p->dynTable : const_cast<PDO_MAP_TABLE_T *>(p->mapTable);
    if (pTable == nullptr) {
        return nullptr;
    }
    if (subIndex == 0u) {
        return &pTable->mapCnt;
    }
    return &pTable->mapEntry[subIndex - 1u].val;
}

const void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapObjectAddr(pdoNr, subIndex, PDO_TX, false);
}

const void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapObjectAddr(pdoNr, subIndex, PDO_RX, false);
}

void *icoTrMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapObjectAddr(pdoNr, subIndex, PDO_TX, true);
}

void *icoRecMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapObjectAddr(pdoNr, subIndex, PDO_RX, true);
}

/* Check before sub-index 0 of a mapping object is written. */
static RET_T checkMapCountWrite(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value, PDO_DIR_T dir) {
    const CO_PDO_T *p = pdoForMapWrite(dir, pdoNr);
    if (p == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if ((subIndex == 0u) && (value != 0u) && (mappedLength(p, dir, value) > PDO_MAX_LEN)) {
        return RET_MAP_LEN_ERROR;
    }
    return RET_OK;
}

RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkMapCountWrite(pdoNr, subIndex, value, PDO_TX);
}

RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkMapCountWrite(pdoNr, subIndex, value, PDO_RX);
}

/* Check before an entry of a mapping object is written: only while the PDO
 * is invalid and its count is 0. A transmit PDO may map any mappable object
 * (the lookup's result as it is); received data may only land in writable
 * numeric mappable objects, any other entry is a mapping error. Then the
 * length bits (7 to 0) must be the bits the entry takes in the frame, its
 * size in the dictionary (a dummy entry: the bytes of its type); otherwise
 * the master would read the frame differently from how the device fills
 * it, a failure that looks like success. */
static RET_T checkMapEntryWrite(UNSIGNED16 pdoNr, UNSIGNED32 value, PDO_DIR_T dir) {
    const CO_PDO_T *p = pdoForMapWrite(dir, pdoNr);
    if ((p == nullptr) || (p->mapTable->mapCnt != 0u)) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    PDO_MAP_ENTRY_T found;
    RET_T retVal = lookUpMapValue(value, &found);
    if (dir == PDO_RX) {
        if ((retVal != RET_OK) ||
            (icoOdCheckObjAttr(static_cast<UNSIGNED16>(value >> 16u), static_cast<UNSIGNED8>(value >> 8u),
                               ATTR_RPDO_MAPPABLE) != RET_OK)) {
            return RET_MAP_ERROR;
        }
    }
    if (retVal == RET_OK) {
        retVal = ((value & 0xFFu) == (static_cast<UNSIGNED32>(found.len) * 8u)) ? RET_OK : RET_MAP_ERROR;
    }
    return retVal;
}

RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return checkMapEntryWrite(pdoNr, value, PDO_TX);
}

RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 mapEntry) {
    return checkMapEntryWrite(pdoNr, mapEntry, PDO_RX);
}

/* After sub-index 0 was written: looks up the variables of the first mapCnt
 * entries of a dynamic table. */
static RET_T pdoMapChanged(UNSIGNED16 pdoNr, PDO_DIR_T dir) {
    const CO_PDO_T *p = findPdo(dir, pdoNr);
    if (p == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    return (p->dynTable == nullptr) ? RET_OK : refreshDynTable(p->dynTable, CO_PDO_MAX_MAP_ENTRIES);
}

RET_T icoTrPdoMapChanged(UNSIGNED16 pdoNr) { return pdoMapChanged(pdoNr, PDO_TX); }

RET_T icoRecPdoMapChanged(UNSIGNED16 pdoNr) { return pdoMapChanged(pdoNr, PDO_RX); }

BOOL_T coPdoObjIsMapped(UNSIGNED16 pdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    const CO_PDO_T *p = findPdo(PDO_RX, pdoNr);
    UNSIGNED32 val;
    if ((p == nullptr) || (buildMapValue(index, subIndex, &val) != RET_OK)) {
        return CO_FALSE;
    }
    return coBool(entriesMapping(p->mapTable, val) != 0u);
}

/* ------------------------------------------------------------------------ */
/* communication parameters, both directions                                */
/* ------------------------------------------------------------------------ */

/* Storage of a communication parameter; 4 (reserved) has none, so its
 * upload aborts with 0x08000024 (value not available) by design, and 6 (SYNC
 * start value) only a transmit PDO has. */
static void *commParamAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, PDO_DIR_T dir) {
    CO_PDO_T *p = findPdo(dir, pdoNr);
    if (p == nullptr) {
        return nullptr;
    }
    switch (subIndex) {
    case 1u:
        return &p->cobId;
    case 2u:
        return &p->transType;
    case 3u:
        return &p->inhibit;
    case 5u:
        return &p->eventTime;
    case 6u:
        return (dir == PDO_TX) ? &p->syncStartVal : nullptr;
    default:
        return nullptr;
    }
}

void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) { return commParamAddr(pdoNr, subIndex, PDO_TX); }

void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) { return commParamAddr(pdoNr, subIndex, PDO_RX); }

/* The transmission types this direction takes from an SDO client (see
 * PDO_DIR_INFO): types 252 and 253 only for a transmit PDO whose COB-ID
 * allows remote requests. */
static RET_T checkTransType(const CO_PDO_T *p, PDO_DIR_T dir, UNSIGNED8 type) {
    if (type < PDO_DIR_INFO[dir].lowestType) {
        return RET_SDO_INVALID_VALUE;
    }
#if CO_SYNC_CONSUMER || CO_PDO_REMOTE_REQUESTS
    if ((type <= TRANS_SYNC_MAX) || (type >= TRANS_EVENT_MANUF)) {
        return RET_OK;
    }
    const bool remoteType = (type == TRANS_RTR_ONLY) || ((CO_SYNC_CONSUMER != 0u) && (type == TRANS_RTR_SYNC));
    if ((dir == PDO_RX) || (CO_PDO_REMOTE_REQUESTS == 0u) || !remoteType || ((p->cobId & COBID_NO_RTR) != 0u)) {
        return RET_SDO_INVALID_VALUE;
    }
#else
    (void)p;
    (void)dir;
#endif
    return RET_OK;
}

/* Check before a communication parameter of 8 or (wide) 16 bits is
 * written. 16 bits: the event time (5) always, the inhibit time (3) only
 * while the PDO is invalid. 8 bits: the transmission type (2) with a value
 * this direction takes from an SDO client and the SYNC start value (6), both
 * only while the PDO is invalid; with the SYNC consumer the transmission type
 * may change on a valid PDO too (a configuration tool writes a running PDO's
 * parameters entry by entry; only the identifier, the inhibit time and the
 * start value are locked). Any other sub-index of a width does not exist. */
// The dictionary's limit hooks have the fixed shape (PDO, sub-index, value).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
static RET_T checkCommParam(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8, bool wide, PDO_DIR_T dir) {
    const CO_PDO_T *p = findPdo(dir, pdoNr);
    if (p == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (wide) {
        if (subIndex == 5u) {
            return RET_OK;
        }
        if (subIndex != 3u) {
            return RET_SUBIDX_NOT_FOUND;
        }
    }
    if ((pdoIsValid(p) == CO_TRUE) && ((CO_SYNC_CONSUMER == 0u) || wide || (subIndex != 2u))) {
        return RET_SDO_INVALID_VALUE;
    }
    if (wide || (subIndex == 6u)) {
        return RET_OK;
    }
    if (subIndex == 2u) {
        return checkTransType(p, dir, u8);
    }
    return RET_SUBIDX_NOT_FOUND;
}

RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    return checkCommParam(pdoNr, subIndex, u8, false, PDO_TX);
}

RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    return checkCommParam(pdoNr, subIndex, u8, false, PDO_RX);
}

RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return checkCommParam(pdoNr, subIndex, 0u, true, PDO_TX);
}

RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return checkCommParam(pdoNr, subIndex, 0u, true, PDO_RX);
}

/* Check before the COB-ID is written. */
static RET_T checkPdoCobId(UNSIGNED16 pdoNr, UNSIGNED32 canId, PDO_DIR_T dir) {
    const CO_PDO_T *p = findPdo(dir, pdoNr);
    if (p == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if ((canId & CO_COBID_INVALID) != 0u) {
        return RET_OK; /* making the PDO invalid is always allowed */
    }
    /* CiA 301: make it invalid first. With the SYNC consumer bit 30 may
     * change on a valid PDO (only the identifier is locked). */
    const UNSIGNED32 locked = (CO_SYNC_CONSUMER != 0u) ? ~COBID_NO_RTR : 0xFFFFFFFFu;
    if ((pdoIsValid(p) == CO_TRUE) && (((canId ^ p->cobId) & locked) != 0u)) {
        return RET_SDO_INVALID_VALUE;
    }
#if CO_PDO_REMOTE_REQUESTS
    /* a PDO sent only on remote request must allow remote requests */
    if ((dir == PDO_TX) && ((canId & COBID_NO_RTR) != 0u) &&
        ((p->transType == TRANS_RTR_ONLY) || (p->transType == TRANS_RTR_SYNC))) {
        return RET_SDO_INVALID_VALUE;
    }
#endif
    if (icoCheckRestrictedCobId(canId, PDO_RESTRICT_EXCEPTION, PDO_RESTRICT_EXCEPTION) == CO_TRUE) {
        return RET_SDO_INVALID_VALUE;
    }
    return RET_OK;
}

RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) { return checkPdoCobId(pdoNr, canId, PDO_TX); }

RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) { return checkPdoCobId(pdoNr, canId, PDO_RX); }

/* ------------------------------------------------------------------------ */
/* timers and transmission                                                  */
/* ------------------------------------------------------------------------ */

/* Only event-driven transmit PDOs have an inhibit time. */
static UNSIGNED16 trInhibitFor(const CO_PDO_T *p) { return (p->transType >= TRANS_EVENT_MANUF) ? p->inhibit : 0u; }

/* A PDO carries the current process data: a frame of this PDO that still
 * waits (for its inhibit time or for the driver) takes the new data instead
 * of a second buffer. So a PDO holds at most one waiting frame, and the
 * transmit buffers stay free for SDO, heartbeat and EMCY. */
static_assert(2u * CO_PDO_TRANSMIT_CNT + 3u <= CO_TR_BUFFER_COUNTS,
              "each transmit PDO needs at most two buffers (one with the driver, one waiting), "
              "SDO, error control and EMCY one each");

static RET_T pdoTransmitData(const CO_PDO_T *p, UNSIGNED8 flags) {
    CO_TRANS_DATA_T buffer;
    std::memset(buffer.data, 0, sizeof(buffer.data)); /* dummy entries stay 0 */
    copyMappedData(p->mapTable, buffer.data, nullptr);
    return icoTransmitMessage(p->cob, &buffer, static_cast<UNSIGNED8>(flags | CO_TRANS_FLAG_OVERWRITE));
}

/* A request of a valid transmit PDO that may be sent on request: a
 * synchronous PDO waits for a SYNC, and only type 0 remembers the request. */
static RET_T requestPdo(CO_PDO_T *p, UNSIGNED8 flags) {
    if (p->transType <= TRANS_SYNC_MAX) {
        if (p->transType == TRANS_SYNC_ACYCLIC) {
            p->state = CO_PDO_STATE_TO_TRANSMIT;
        }
        return RET_OK;
    }
    return pdoTransmitData(p, flags);
}

#if CO_SYNC_CONSUMER
/* A cyclic transmit PDO counts its SYNCs from the start again (waiting for
 * its start value), a type 252 one has no sampled data. */
static void syncRestart(CO_PDO_T *p) {
    p->actSyncCnt = p->transType;
    p->syncWaitStart = CO_TRUE;
    p->sampled = CO_FALSE;
}
#endif

static void pdoEventTimer(void *ptr) { (void)coPdoReqNr(static_cast<const CO_PDO_T *>(ptr)->pdoNr, 0u); }

static void pdoReceiveEventTimer(void *ptr) {
    icoEventCallAll(pdoRecEventTable, pdoRecEventTableCnt, static_cast<const CO_PDO_T *>(ptr)->pdoNr);
}

/* After a change that concerns the PDO's timer. A transmit PDO's event timer
 * runs only while the PDO is valid, has an event time and an event-driven
 * type and the node is OPERATIONAL; a receive PDO's deadline timer is only
 * stopped here, its next accepted frame starts it with the present time. */
static RET_T pdoTimerChanged(CO_PDO_T *p, PDO_DIR_T dir) {
    if ((dir == PDO_RX) || (pdoIsValid(p) == CO_FALSE) || (p->eventTime == 0u) || (p->transType < TRANS_EVENT_MANUF) ||
        (coNmtGetState() != CO_NMT_STATE_OPERATIONAL)) {
        (void)coTimerStop(&p->pdoTimer);
        return RET_OK;
    }
    return coTimerStart(&p->pdoTimer, static_cast<UNSIGNED32>(p->eventTime) * 1000u, pdoEventTimer, p,
                        CO_TIMER_ATTR_ROUNDDOWN_CYCLIC);
}

/* After the COB-ID was written (and at reset for a valid PDO): the COB takes
 * the identifier, the RTR permission and the mapped length. A receive PDO's
 * deadline timer stops and its minimum frame length follows; for a transmit
 * PDO the event timer and the inhibit time take effect with the COB. */
static RET_T applyPdoCobId(CO_PDO_T *p, PDO_DIR_T dir) {
    const UNSIGNED8 len = mappedLength(p, dir, 0u);
    RET_T retVal = setPdoCob(p->cob, p->cobId, len);
    if (dir == PDO_RX) {
        (void)pdoTimerChanged(p, dir);
        if (retVal == RET_OK) {
            p->mapLen = len;
        }
        return retVal;
    }
    if (retVal == RET_OK) {
        retVal = pdoTimerChanged(p, dir);
    }
    if (retVal == RET_OK) {
        retVal = icoCobSetInhibit(p->cob, trInhibitFor(p));
    }
    return retVal;
}

static RET_T pdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, PDO_DIR_T dir) {
    CO_PDO_T *p = findPdo(dir, pdoNr);
    if (p == nullptr) {
        return RET_SDO_TRANSFER_NOT_SUPPORTED;
    }
    if (subIndex == 1u) {
#if CO_SYNC_CONSUMER
        /* a new COB-ID starts afresh; a receive PDO's kept data is dropped */
        syncRestart(p);
        if (dir == PDO_RX) {
            p->state = CO_PDO_STATE_READY;
        }
#endif
        return applyPdoCobId(p, dir);
    }
#if CO_SYNC_CONSUMER
    if (subIndex == 2u) {
        /* A new type starts afresh: no request, data or count of the old
         * one is left; the inhibit time follows the type. */
        syncRestart(p);
        p->state = CO_PDO_STATE_READY;
        if (dir == PDO_RX) {
            return RET_OK;
        }
        (void)icoCobSetInhibit(p->cob, trInhibitFor(p));
        return pdoTimerChanged(p, dir);
    }
#else
    if ((subIndex == 2u) && (dir == PDO_TX)) {
        p->actSyncCnt = p->transType;
        return pdoTimerChanged(p, dir);
    }
#endif
    if (subIndex == 5u) {
        return pdoTimerChanged(p, dir); /* a receive PDO: the new time applies from the next frame */
    }
    return RET_OK; /* a new inhibit time applies when the PDO is made valid */
}

RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) { return pdoObjChanged(pdoNr, subIndex, PDO_TX); }

RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) { return pdoObjChanged(pdoNr, subIndex, PDO_RX); }

/* ------------------------------------------------------------------------ */
/* initialisation, requests and frames                                      */
/* ------------------------------------------------------------------------ */

/* The initialisation both directions share, on the next free record of the
 * direction: the COB, the parameters, the mapping (a static table or a pool
 * slot filled from the mapping object's defaults), and the COB left invalid
 * with the mapped length (length 0 and RET_MAP_LEN_ERROR when it is above
 * 8). The record is counted once its mapping is attached; before, a failure
 * leaves it free, so that the initialisation may be retried. */
// The arguments of coPdoTransmitInit and coPdoReceiveInit, in their order.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
static RET_T initPdo(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                     const PDO_MAP_TABLE_T *mapTable, PDO_DIR_T dir, UNSIGNED8 syncStartVal) {
    UNSIGNED16 *pCnt = &pdoCnt[dir];
    if (*pCnt >= PDO_DIR_INFO[dir].capacity) {
        return RET_INVALID_PARAMETER;
    }
    /* A record that is not counted is not searched: its fields may be set
     * before anything can fail. */
    CO_PDO_T *p = pdoRecord(dir, *pCnt);
    p->pdoNr = pdoNr;
    p->transType = transType;
    p->actSyncCnt = transType;
    p->inhibit = inhibit;
    p->eventTime = eventTime;
    p->syncStartVal = syncStartVal;
#if CO_SYNC_CONSUMER
    p->syncWaitStart = CO_TRUE;
    p->sampled = CO_FALSE;
#endif
    p->state = CO_PDO_STATE_READY;
    p->dynTable = nullptr;
    p->cob = icoCobCreate(static_cast<CO_COB_TYPE_T>(PDO_DIR_INFO[dir].cobType),
                          static_cast<CO_SERVICE_T>(PDO_DIR_INFO[dir].service), *pCnt);
    if (p->cob == CO_COB_INVALID_REF) {
        return RET_NO_COB_AVAILABLE;
    }
    if (mapTable == nullptr) {
        if ((mapTablePdoCnt >= CO_PDO_DYN_MAP_TABLES) ||
            (setupPdoMapTable(&mapTablesPDO[mapTablePdoCnt], mapIndexOf(p, dir)) != RET_OK)) {
            return RET_MAP_LEN_ERROR; /* the slot is not taken */
        }
        p->dynTable = &mapTablesPDO[mapTablePdoCnt];
        mapTable = p->dynTable;
        mapTablePdoCnt++;
    }
    p->mapTable = mapTable;
    /* mapLen of a receive PDO is set by the first reset communication. */
    const UNSIGNED8 len = mappedLength(p, dir, 0u);
    RET_T retVal = setPdoCob(p->cob, CO_COBID_INVALID, (len > PDO_MAX_LEN) ? 0u : len);
    if (len > PDO_MAX_LEN) {
        retVal = RET_MAP_LEN_ERROR;
    }
    if (dir == PDO_TX) {
        (void)icoCobSetInhibit(p->cob, trInhibitFor(p));
    }
    (*pCnt)++;
    return retVal;
}

RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                        UNSIGNED8 syncStartVal, const PDO_MAP_TABLE_T *mapTable) {
    return initPdo(pdoNr, transType, inhibit, eventTime, mapTable, PDO_TX, syncStartVal);
}

RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                       const PDO_MAP_TABLE_T *mapTable) {
    return initPdo(pdoNr, transType, inhibit, eventTime, mapTable, PDO_RX, 0u);
}

RET_T coPdoReqNr(UNSIGNED16 pdoNr, UNSIGNED8 flags) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        return RET_INVALID_NMT_STATE;
    }
    CO_PDO_T *p = findPdo(PDO_TX, pdoNr);
    if (p == nullptr) {
        return RET_INVALID_PARAMETER;
    }
    if (pdoIsValid(p) == CO_FALSE) {
        return RET_COB_DISABLED;
    }
    if ((p->transType == TRANS_RTR_ONLY) || ((CO_SYNC_CONSUMER != 0u) && (p->transType == TRANS_RTR_SYNC))) {
        return RET_PARAMETER_INCOMPATIBLE;
    }
    return requestPdo(p, flags);
}

RET_T coPdoReqObj(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 flags) {
    UNSIGNED32 val;
    RET_T retVal = buildMapValue(index, subIndex, &val);
    if (retVal != RET_OK) {
        return retVal;
    }
    for (UNSIGNED32 i = 0u; i < pdoCnt[PDO_TX]; i++) {
        const CO_PDO_T *p = pdoRecord(PDO_TX, i);
        /* one request for every entry that maps the object */
        for (UNSIGNED8 m = entriesMapping(p->mapTable, val); m > 0u; m--) {
            retVal = coPdoReqNr(p->pdoNr, flags);
        }
    }
    return retVal;
}

#if CO_PDO_REMOTE_REQUESTS
/* A remote request of a valid transmit PDO that allows them: types 253 to 255
 * answer with the current data, 252 with the data sampled at the last SYNC
 * (nothing before the first); the synchronous types are sent at SYNCs only. */
void icoPdoRtrHandler(const CO_REC_DATA_T *pRecData) {
    const CO_PDO_T *p = pdoOfFrame(pRecData, PDO_TX);
    if ((p == nullptr) || (pdoIsValid(p) == CO_FALSE) || ((p->cobId & COBID_NO_RTR) != 0u)) {
        return;
    }
#if CO_SYNC_CONSUMER
    if (p->transType == TRANS_RTR_SYNC) {
        if (p->sampled == CO_TRUE) {
            CO_TRANS_DATA_T buffer;
            std::memcpy(buffer.data, p->shadowData, sizeof(buffer.data));
            (void)icoTransmitMessage(p->cob, &buffer, CO_TRANS_FLAG_OVERWRITE);
        }
        return;
    }
#endif
    if (p->transType > TRANS_SYNC_MAX) {
        (void)pdoTransmitData(p, 0u);
    }
}
#else
void icoPdoRtrHandler(const CO_REC_DATA_T *pRecData) {
    CO_PDO_T *p = pdoOfFrame(pRecData, PDO_TX);
    if (p != nullptr) {
        (void)requestPdo(p, 0u);
    }
}
#endif

void icoPdoReceiveHandler(const CO_REC_DATA_T *pRecData) {
    CO_PDO_T *p = pdoOfFrame(pRecData, PDO_RX);
    if (p == nullptr) {
        return;
    }
    if (pRecData->msg.len < p->mapLen) {
        UNSIGNED8 addBytes[5] = {static_cast<UNSIGNED8>(p->pdoNr & 0xFFu), static_cast<UNSIGNED8>(p->pdoNr >> 8u), 0u,
                                 0u, 0u};
        (void)icoEmcyWriteReq(EMCY_PDO_LENGTH, addBytes);
        return;
    }
    if (p->eventTime != 0u) {
        (void)coTimerStart(&p->pdoTimer, static_cast<UNSIGNED32>(p->eventTime) * 1000u, pdoReceiveEventTimer, p,
                           CO_TIMER_ATTR_ROUNDDOWN);
    }
    if (p->transType <= TRANS_SYNC_MAX) {
        /* Held for a SYNC. */
        std::memcpy(p->shadowData, pRecData->msg.data, sizeof(p->shadowData));
        p->state = CO_PDO_STATE_DATA_RECEIVED;
        return;
    }
    copyMappedData(p->mapTable, nullptr, pRecData->msg.data);
    icoEventCallAll(pdoEventTable, pdoEventTableCnt, p->pdoNr);
}

#if CO_SYNC_CONSUMER
/* One SYNC, in OPERATIONAL: each valid transmit PDO of type 0 that was
 * requested, and of types 1 to 240 whose turn it is, is sent with the data
 * of now; a type 252 one samples its data; then each synchronous receive PDO
 * that kept data applies it (and its indication follows). */
static void txPdoSync(CO_PDO_T *p, BOOL_T withCounter, UNSIGNED8 counter) {
    if (p->transType == TRANS_SYNC_ACYCLIC) {
        if (p->state == CO_PDO_STATE_TO_TRANSMIT) {
            p->state = CO_PDO_STATE_READY;
            (void)pdoTransmitData(p, 0u);
        }
        return;
    }
    if (p->transType == TRANS_RTR_SYNC) {
        std::memset(p->shadowData, 0, sizeof(p->shadowData));
        copyMappedData(p->mapTable, p->shadowData, nullptr);
        p->sampled = CO_TRUE;
        return;
    }
    if (p->transType > TRANS_SYNC_MAX) {
        return;
    }
    const bool startValue = (withCounter == CO_TRUE) && (p->syncStartVal != 0u);
    if (p->syncWaitStart == CO_TRUE) {
        if (startValue && (counter != p->syncStartVal)) {
            return;
        }
        p->syncWaitStart = CO_FALSE;
        if (startValue) {
            p->actSyncCnt = 1u; /* the SYNC of the start value sends it */
        }
    }
    if (p->actSyncCnt > 1u) {
        p->actSyncCnt--;
        return;
    }
    p->actSyncCnt = p->transType;
    (void)pdoTransmitData(p, 0u);
}

void icoPdoSync(BOOL_T withCounter, UNSIGNED8 counter) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        return;
    }
    for (UNSIGNED32 i = 0u; i < pdoCnt[PDO_TX]; i++) {
        CO_PDO_T *p = pdoRecord(PDO_TX, i);
        if (pdoIsValid(p) == CO_TRUE) {
            txPdoSync(p, withCounter, counter);
        }
    }
    for (UNSIGNED32 i = 0u; i < pdoCnt[PDO_RX]; i++) {
        CO_PDO_T *p = pdoRecord(PDO_RX, i);
        if ((p->state == CO_PDO_STATE_DATA_RECEIVED) && (p->transType <= TRANS_SYNC_MAX)) {
            p->state = CO_PDO_STATE_READY;
            copyMappedData(p->mapTable, nullptr, p->shadowData);
            icoEventCallAll(pdoEventTable, pdoEventTableCnt, p->pdoNr);
        }
    }
}

/* The window closed: what the synchronous transmit PDOs of this SYNC could
 * not send yet is dropped. */
void icoPdoSyncWindowClosed(void) {
    for (UNSIGNED32 i = 0u; i < pdoCnt[PDO_TX]; i++) {
        const CO_PDO_T *p = pdoRecord(PDO_TX, i);
        if (p->transType <= TRANS_SYNC_MAX) {
            icoQueueDropWaiting(p->cob);
        }
    }
}

void icoPdoSyncCounterChanged(void) {
    for (UNSIGNED32 i = 0u; i < pdoCnt[PDO_TX]; i++) {
        syncRestart(pdoRecord(PDO_TX, i));
    }
}
#endif

RET_T coEventRegister_PDO(CO_EVENT_PDO_T pFunction) {
    return icoEventRegister(pdoEventTable, &pdoEventTableCnt, pFunction);
}

RET_T coEventRegister_PDO_REC_EVENT(CO_EVENT_PDO_T pFunction) {
    return icoEventRegister(pdoRecEventTable, &pdoRecEventTableCnt, pFunction);
}

/* ------------------------------------------------------------------------ */
/* NMT: state changes and reset communication                               */
/* ------------------------------------------------------------------------ */

/* Entering OPERATIONAL every transmit PDO is requested once; in every state
 * its event timer is started or stopped. */
static void trPdoNmtChanged(bool operational) {
    for (UNSIGNED32 i = 0u; i < pdoCnt[PDO_TX]; i++) {
        CO_PDO_T *p = pdoRecord(PDO_TX, i);
#if CO_SYNC_CONSUMER
        /* the SYNCs are counted from the first in the new state */
        syncRestart(p);
#endif
        if (operational) {
            (void)coPdoReqNr(p->pdoNr, 0u);
        }
        (void)pdoTimerChanged(p, PDO_TX);
    }
#if CO_SYNC_CONSUMER
    /* data kept for a SYNC is not applied in another state */
    for (UNSIGNED32 i = 0u; i < pdoCnt[PDO_RX]; i++) {
        pdoRecord(PDO_RX, i)->state = CO_PDO_STATE_READY;
    }
#endif
}

void icoPdoOperational(void) { trPdoNmtChanged(true); }

void icoPdoPreOperational(void) { trPdoNmtChanged(false); }

/* Defaults of the communication parameters. The COB-ID follows the
 * predefined connection set (0x180 or 0x200 + (pdoNr - 1) * 0x100 +
 * node-ID) for PDOs 1 to 4 and is invalid otherwise; only bits 31 and 30 of
 * the dictionary default count. The other fields keep their value where the
 * object has no default. */
static void setPdoDefaults(CO_PDO_T *p, PDO_DIR_T dir) {
    const UNSIGNED16 o = commIndexOf(p, dir);
    UNSIGNED32 flags = 0u;
    (void)coOdGetDefaultVal_u32(o, 1u, &flags);
    UNSIGNED32 cobId = CO_COBID_INVALID; /* identifier 0 */
    if ((p->pdoNr >= 1u) && (p->pdoNr <= PREDEFINED_PDOS)) {
        cobId = PDO_DIR_INFO[dir].defaultId + (static_cast<UNSIGNED32>(p->pdoNr) - 1u) * 0x100u + coNmtGetNodeId();
    }
    p->cobId = cobId | (flags & COBID_FLAGS_DEFAULT);
    (void)coOdGetDefaultVal_u8(o, 2u, &p->transType);
    (void)coOdGetDefaultVal_u16(o, 3u, &p->inhibit);
    (void)coOdGetDefaultVal_u16(o, 5u, &p->eventTime);
    (void)coOdGetDefaultVal_u8(o, 6u, &p->syncStartVal); /* used by a transmit PDO only */
#if defined(CO_OD_STORE_CNT)
    /* Where parameters are stored, a dynamic mapping takes its defaults
     * here, so that the stored mapping loaded next is what the reset keeps. */
    if (p->dynTable != nullptr) {
        (void)setupPdoMapTable(p->dynTable, mapIndexOf(p, dir));
    }
#endif
}

/* Reset: a dynamic mapping back to its defaults; an invalid PDO's COB
 * disabled, a valid one's set up again as after a write of its COB-ID (a
 * length above 8 leaves it disabled by the reset before); the state READY
 * and the timer stopped (the node is not OPERATIONAL). */
static void resetPdo(CO_PDO_T *p, PDO_DIR_T dir) {
#if !defined(CO_OD_STORE_CNT)
    if (p->dynTable != nullptr) {
        (void)setupPdoMapTable(p->dynTable, mapIndexOf(p, dir));
    }
#endif
    if (pdoIsValid(p) == CO_FALSE) {
        (void)icoCobDisable(p->cob);
    } else {
        (void)applyPdoCobId(p, dir);
    }
    p->actSyncCnt = p->transType;
#if CO_SYNC_CONSUMER
    syncRestart(p);
#endif
    p->state = CO_PDO_STATE_READY;
    (void)pdoTimerChanged(p, dir);
}

/* Runs fn on every initialised PDO: the transmit PDOs first, each direction
 * in index order. */
static void forEachPdo(void (*fn)(CO_PDO_T *, PDO_DIR_T)) {
    for (UNSIGNED8 d = PDO_TX; d <= PDO_RX; d++) {
        const PDO_DIR_T dir = static_cast<PDO_DIR_T>(d);
        for (UNSIGNED32 i = 0u; i < pdoCnt[dir]; i++) {
            fn(pdoRecord(dir, i), dir);
        }
    }
}

void icoPdoSetDefaultValue(void) { forEachPdo(setPdoDefaults); }

void icoPdoReset(void) { forEachPdo(resetPdo); }

/* ------------------------------------------------------------------------ */
/* The service's record                                                     */
/* ------------------------------------------------------------------------ */

static void pdoEvent(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState) {
    switch (event) {
    case CO_SERVICE_EV_SET_DEFAULT:
        icoPdoSetDefaultValue();
        break;
    case CO_SERVICE_EV_RESET:
        icoPdoReset();
        break;
    case CO_SERVICE_EV_STATE_CHANGED:
        trPdoNmtChanged(newState == CO_NMT_STATE_OPERATIONAL);
        break;
    case CO_SERVICE_EV_RESET_PREOP:
    case CO_SERVICE_EV_START:
    case CO_SERVICE_EV_BUS_OFF:
    default:
        break;
    }
}

static UNSIGNED8 low8(UNSIGNED32 value) { return static_cast<UNSIGNED8>(value & 0xFFu); }

// The value checks have the dictionary's fixed shape (number, sub-index, value).
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
/* Of a mapping only the number of mapped entries hears of a write: CiA 301
 * has it written last when a mapping changes. */
extern constexpr CO_OD_HOOKS_T icoU8TpdoHooks = {
    icoTrPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoTrPdoCheckObjLimit_u8(t, sub, low8(v)); },
    icoTrPdoObjChanged};
extern constexpr CO_OD_HOOKS_T icoU16TpdoHooks = {
    icoTrPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32) { return icoTrPdoCheckObjLimit_u16(t, sub); }, icoTrPdoObjChanged};
extern constexpr CO_OD_HOOKS_T icoU32TpdoHooks = {
    icoTrPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoTrPdoCheckObjLimitCobid(t, v); }, icoTrPdoObjChanged};
extern constexpr CO_OD_HOOKS_T icoU8RpdoHooks = {
    icoRecPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoRecPdoCheckObjLimit_u8(t, sub, low8(v)); },
    icoRecPdoObjChanged};
extern constexpr CO_OD_HOOKS_T icoU16RpdoHooks = {
    icoRecPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32) { return icoRecPdoCheckObjLimit_u16(t, sub); }, icoRecPdoObjChanged};
extern constexpr CO_OD_HOOKS_T icoU32RpdoHooks = {
    icoRecPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoRecPdoCheckObjLimitCobid(t, v); }, icoRecPdoObjChanged};
extern constexpr CO_OD_HOOKS_T icoU8TmapHooks = {
    icoTrMapGetObjectWriteAddr, icoTrMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoTrMapCheckObjLimitMapTable(t, sub, low8(v)); },
    [](UNSIGNED16 t, UNSIGNED8) { return icoTrPdoMapChanged(t); }};
extern constexpr CO_OD_HOOKS_T icoU32TmapHooks = {
    icoTrMapGetObjectWriteAddr, icoTrMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoTrMapCheckObjLimitMapEntry(t, v); }, icoOdUnheard};
extern constexpr CO_OD_HOOKS_T icoU8RmapHooks = {
    icoRecMapGetObjectWriteAddr, icoRecMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoRecMapCheckObjLimitMapTable(t, sub, low8(v)); },
    [](UNSIGNED16 t, UNSIGNED8) { return icoRecPdoMapChanged(t); }};
extern constexpr CO_OD_HOOKS_T icoU32RmapHooks = {
    icoRecMapGetObjectWriteAddr, icoRecMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoRecMapCheckObjLimitMapEntry(t, v); }, icoOdUnheard};
// NOLINTEND(bugprone-easily-swappable-parameters)

/* The transmit PDOs first in every step, as forEachPdo runs them. */
const CO_SERVICE_DESC_T icoPdoService = {
    {icoPdoRtrHandler, icoPdoReceiveHandler},
    pdoEvent,
    {CO_SERVICE_PDO_TRANSMIT, CO_SERVICE_PDO_RECEIVE},
};
