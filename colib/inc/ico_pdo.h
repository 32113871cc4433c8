// SPDX-License-Identifier: Apache-2.0
/* Internal: PDO hooks for the communication task, NMT and the object dictionary. */
#ifndef ICO_PDO_H
#define ICO_PDO_H

#include "co_pdo.h"
#include "ico_queue.h"

struct CO_SERVICE_DESC_T;
struct CO_OD_HOOKS_T;
/* The record of the transmit and receive PDOs (ico_service.h). */
extern const CO_SERVICE_DESC_T icoPdoService;
/* Its dictionary rows, one per storage class it owns (ico_service.h). */
extern const CO_OD_HOOKS_T icoU8TpdoHooks;
extern const CO_OD_HOOKS_T icoU16TpdoHooks;
extern const CO_OD_HOOKS_T icoU32TpdoHooks;
extern const CO_OD_HOOKS_T icoU8RpdoHooks;
extern const CO_OD_HOOKS_T icoU16RpdoHooks;
extern const CO_OD_HOOKS_T icoU32RpdoHooks;
extern const CO_OD_HOOKS_T icoU8TmapHooks;
extern const CO_OD_HOOKS_T icoU32TmapHooks;
extern const CO_OD_HOOKS_T icoU8RmapHooks;
extern const CO_OD_HOOKS_T icoU32RmapHooks;

void icoPdoRtrHandler(const CO_REC_DATA_T *pRecData);
void icoPdoReceiveHandler(const CO_REC_DATA_T *pRecData);
void icoPdoOperational(void);
void icoPdoPreOperational(void);
void icoPdoSetDefaultValue(void);
void icoPdoReset(void);
#if CO_SYNC_CONSUMER
/* A SYNC (counter meaningful only withCounter): the synchronous PDOs. */
void icoPdoSync(BOOL_T withCounter, UNSIGNED8 counter);
/* The synchronous window closed: unsent synchronous transmit PDOs dropped. */
void icoPdoSyncWindowClosed(void);
/* 0x1019 changed: the cyclic transmit PDOs wait for their start value anew. */
void icoPdoSyncCounterChanged(void);
#endif

void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8);
RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId);
RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);

void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8);
RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId);
RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);

/* Where a mapping sub-index is read from: the PDO's table, static or dynamic. */
const void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
const void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
/* Where a mapping sub-index is written to: only a dynamic mapping has such
 * storage; a static table is the application's constant data (null). */
void *icoTrMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
void *icoRecMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value);
RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value);
/* Check of a mapping value before it is written: RET_SDO_TRANSFER_NOT_SUPPORTED
 * while the PDO is valid or its count is not 0; the lookup's failure
 * (receive: RET_MAP_ERROR for an object that cannot take received data);
 * RET_MAP_ERROR when the length bits are not the entry's size in bits. */
RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value);
RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 mapEntry);
RET_T icoTrPdoMapChanged(UNSIGNED16 pdoNr);
RET_T icoRecPdoMapChanged(UNSIGNED16 pdoNr);

#endif
