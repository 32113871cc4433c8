/* Internal object dictionary access for the services: raw read and write with
 * offset and limit, value checks before bus writes, mapping queries, reset
 * of index ranges and the change dispatch to the owning services. */
#ifndef ICO_ODACCESS_H
#define ICO_ODACCESS_H

#include "co_odaccess.h"

/* Copies bytes offset.. of an entry (at most maxData, 0 = no limit).
 * RET_VALUE_NOT_AVAILABLE (no storage), RET_OUT_OF_MEMORY (offset >= size). */
RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pData, UNSIGNED32 offset, UNSIGNED32 maxData, BOOL_T internal);
/* Stores bytes at offset.. (at most maxData). RET_INVALID_PARAMETER (constant
 * or no storage), RET_OUT_OF_MEMORY. No checks, no notification. */
RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pData, UNSIGNED32 offset, UNSIGNED32 maxData,
                  BOOL_T internal, BOOL_T *pChanged);
/* Asks the owning service whether a value received from the bus is acceptable;
 * pData holds at least 4 readable bytes. */
RET_T icoOdCheckObjLimits(const CO_OBJECT_DESC_T *pDesc, const UNSIGNED8 *pData);
/* Variable, length in bytes and numeric flag of a mapped object (dummy indices too). */
RET_T icoOdGetObjMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen, BOOL_T *pNumeric);
/* RET_MAP_ERROR unless the entry has every bit of checkAttr (dummy indices pass). */
RET_T icoOdCheckObjAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 checkAttr);
/* numberOfSubs of an object, 0 when absent. */
UNSIGNED8 icoOdGetNumberOfSubs(UNSIGNED16 index);
/* Restores the defaults of plain variables marked CO_ATTR_DEFVAL in a range. */
void icoOdReset(UNSIGNED16 startIdx, UNSIGNED16 lastIdx);
/* Tells the owning service that an entry was written; its result or RET_OK. */
RET_T icoEventObjectChanged(const CO_OBJECT_DESC_T *pDesc, UNSIGNED16 index, BOOL_T changed);

#endif
