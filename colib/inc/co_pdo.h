// SPDX-License-Identifier: Apache-2.0
/* PDOs: mapping records, transmit and receive PDO initialisation, requests
 * and indications. */
#ifndef CO_PDO_H
#define CO_PDO_H

#include "co_datatype.h"
#include "gen_define.h"

enum CO_PDO_STATE_T : UNSIGNED32 {
    CO_PDO_STATE_READY = 0,
    CO_PDO_STATE_TO_TRANSMIT = 1,
    CO_PDO_STATE_DATA_RECEIVED = 2
};

/* One mapped object. */
struct PDO_MAP_ENTRY_T {
    void *pVar;    /* the object's variable; null for a dummy entry */
    UNSIGNED8 len; /* bytes in the PDO */
    BOOL_T numeric;
    UNSIGNED32 val; /* mapping value: index << 16 | sub-index << 8 | bits */
};

/* The mapping of one PDO; entry k is sub-index k+1 of the mapping object. */
struct PDO_MAP_TABLE_T {
    UNSIGNED8 mapCnt;
    PDO_MAP_ENTRY_T mapEntry[CO_PDO_MAX_MAP_ENTRIES];
};

typedef void (*CO_EVENT_PDO_T)(UNSIGNED16 pdoNr);

/* mapTable null: dynamic mapping from the mapping object's defaults.
 * RET_INVALID_PARAMETER (no record left), RET_NO_COB_AVAILABLE, RET_MAP_LEN_ERROR. */
RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                        UNSIGNED8 syncStartVal, const PDO_MAP_TABLE_T *mapTable);
RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                       const PDO_MAP_TABLE_T *mapTable);
/* Sends a transmit PDO. RET_INVALID_NMT_STATE, RET_INVALID_PARAMETER,
 * RET_COB_DISABLED, RET_PARAMETER_INCOMPATIBLE, or the transmit queue's code. */
RET_T coPdoReqNr(UNSIGNED16 pdoNr, UNSIGNED8 flags);
/* Sends every transmit PDO that maps the object. */
RET_T coPdoReqObj(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 flags);
/* CO_TRUE when receive PDO pdoNr maps the object with its real size. */
BOOL_T coPdoObjIsMapped(UNSIGNED16 pdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T coEventRegister_PDO(CO_EVENT_PDO_T pFunction);
RET_T coEventRegister_PDO_REC_EVENT(CO_EVENT_PDO_T pFunction);

#endif
