// SPDX-License-Identifier: Apache-2.0
/* Stack start-up, the load hook for stored parameters, and the store and
 * restore objects 0x1010 / 0x1011 of a device that lists the service STORE. */
#ifndef CO_STORE_H
#define CO_STORE_H

#include "co_datatype.h"

typedef RET_T (*CO_EVENT_STORE_T)(UNSIGNED8 subIndex);

/* Installs the device's object dictionary and starts every service; the
 * first failing initialisation's code. Provided by the device. */
RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction);
/* Loads stored parameters (2 communication, 3 application): the load
 * function registered with coStoreRegister, where the device stores any;
 * nothing and RET_OK otherwise. */
RET_T icoStoreLoadReq(UNSIGNED8 subIndex);

/* The signatures written to 0x1010 (save) and 0x1011 (restore defaults). */
#define CO_STORE_SIGNATURE_SAVE 0x65766173u /* "save" */
#define CO_STORE_SIGNATURE_LOAD 0x64616F6Cu /* "load" */

/* The sets of 0x1010 / 0x1011 by sub-index. */
#define CO_STORE_SET_ALL 1u
#define CO_STORE_SET_COMM 2u
#define CO_STORE_SET_APPL 3u

/* One stored parameter: what 0x1010 saves of it (the generated
 * od_store_entries[CO_OD_STORE_CNT] of a device with STORE, in index order;
 * set CO_STORE_SET_COMM or CO_STORE_SET_APPL). */
struct CO_STORE_ENTRY_T {
    UNSIGNED16 index;
    UNSIGNED8 subIndex;
    UNSIGNED8 size; /* bytes */
    UNSIGNED8 set;
};
extern const CO_STORE_ENTRY_T od_store_entries[];

/* What the device does for the store service. Every member may be null.
 * save and restore get the set (sub-index 1, 2 or 3) and return RET_OK when
 * done, RET_PENDING when the work goes on (the SDO answer then waits for
 * coStoreDone), anything else refuses the write (the abort's reason). */
struct CO_STORE_IND_T {
    CO_EVENT_STORE_T load;    /* after each reset of the dictionary (2, 3) */
    CO_EVENT_STORE_T save;    /* 0x1010 written with "save" */
    CO_EVENT_STORE_T restore; /* 0x1011 written with "load" */
};

/* The functions below exist in a stack whose device lists STORE.
 * Registers the device's storage, before or after the stack's start:
 * available CO_TRUE when it has somewhere to keep the sets (0x1010/0x1011
 * sub-indices 1..3 read 1, the signatures are taken), CO_FALSE otherwise
 * (they read 0 and every write is refused with RET_ERROR_STORE). The record
 * is kept, not copied. */
RET_T coStoreRegister(const CO_STORE_IND_T *pInd, BOOL_T available);
/* The end of a save or restore that returned RET_PENDING: RET_OK sends the
 * SDO answer, anything else the abort of that reason. Nothing when no answer
 * waits (the client aborted, a reset came between). */
void coStoreDone(RET_T result);
/* A stored value back into the dictionary through the bus's write path: the
 * entry must exist, be writable and have exactly size bytes (pData in
 * CANopen byte order), its owner's value check must take it; then it is
 * written and its owner told. RET_IDX_NOT_FOUND / RET_SUBIDX_NOT_FOUND,
 * RET_SDO_DATA_TYPE_NOT_MATCH (another size), RET_NO_WRITE_PERM, or the
 * check's refusal; nothing changes then. */
RET_T coStoreWriteEntry(UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData, UNSIGNED32 size);
/* An entry's value for saving: exactly size bytes into pData (CANopen byte
 * order). RET_SDO_DATA_TYPE_NOT_MATCH for another size. */
RET_T coStoreReadEntry(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pData, UNSIGNED32 size);

#endif
