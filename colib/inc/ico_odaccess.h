// SPDX-License-Identifier: Apache-2.0
/* Internal object dictionary access for the services: raw read and write with
 * offset and limit, value checks before bus writes, mapping queries, reset
 * of index ranges and the change dispatch to the owning services. */
#ifndef ICO_ODACCESS_H
#define ICO_ODACCESS_H

#include <cstring>

#include "co_odaccess.h"
#include "ico_tuning.h"

#if !CO_TUNED_FOR_SPEED
/* Built for size: every copy is one call of memmove. */
inline void icoOdCopy8(void *pDest, const void *pSrc, UNSIGNED32 size) { std::memmove(pDest, pSrc, size); }
inline void icoOdCopy(void *pDest, const void *pSrc, UNSIGNED32 size) { std::memmove(pDest, pSrc, size); }
#else
/* Sizes from one to two words W: a word loaded from the start and one from
 * the end (they overlap when the size is less than two words), then both
 * stored. */
template <typename W> inline void icoOdCopyWords(UNSIGNED8 *pDest, const UNSIGNED8 *pSrc, UNSIGNED32 size) {
    W head{};
    W tail{};
    std::memcpy(&head, pSrc, sizeof(W));
    std::memcpy(&tail, pSrc + size - sizeof(W), sizeof(W));
    std::memcpy(pDest, &head, sizeof(W));
    std::memcpy(pDest + size - sizeof(W), &tail, sizeof(W));
}

/* A copy of at most 8 bytes, the size of every number and of every frame's
 * payload. All loads come before the stores, so source and destination may
 * overlap as with memmove. The target is little-endian like the bus, so
 * numbers need no byte swap. */
inline void icoOdCopy8(void *pDest, const void *pSrc, UNSIGNED32 size) {
    UNSIGNED8 *d = static_cast<UNSIGNED8 *>(pDest);
    const UNSIGNED8 *s = static_cast<const UNSIGNED8 *>(pSrc);
    if (size >= 4u) {
        icoOdCopyWords<UNSIGNED32>(d, s, size);
    } else if (size >= 2u) {
        icoOdCopyWords<UNSIGNED16>(d, s, size);
    } else if (size == 1u) {
        *d = *s;
    } else {
        /* nothing to copy */
    }
}

/* Any size: longer values (strings, domains) go to memmove. */
inline void icoOdCopy(void *pDest, const void *pSrc, UNSIGNED32 size) {
    if (size <= 8u) {
        icoOdCopy8(pDest, pSrc, size);
    } else {
        std::memmove(pDest, pSrc, size);
    }
}
#endif

/* Copies bytes offset.. of an entry (at most maxData, 0 = no limit).
 * RET_VALUE_NOT_AVAILABLE (no storage), RET_OUT_OF_MEMORY (offset >= size). */
RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pData, UNSIGNED32 offset, UNSIGNED32 maxData, BOOL_T internal);
/* Stores bytes at offset.. (at most maxData). RET_INVALID_PARAMETER (constant
 * or no storage), RET_OUT_OF_MEMORY. No checks, no notification. */
RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pData, UNSIGNED32 offset, UNSIGNED32 maxData,
                  BOOL_T internal, BOOL_T *pChanged);
/* An entry found once for a transfer: where its value is read from and
 * written to (null where there is none: no storage; for writing also a
 * constant or a static mapping) and its size (as coOdGetObjSize). The
 * addresses are fixed for the life of the dictionary, except a domain's,
 * which the application may move (coOdDomainAddrSet): fixed is CO_FALSE
 * then, and the addresses hold only for the moment. */
struct CO_OD_ENTRY_T {
    const UNSIGNED8 *pRead;
    UNSIGNED8 *pWrite;
    UNSIGNED32 size;
    BOOL_T fixed;
};
void icoOdEntry(const CO_OBJECT_DESC_T *pDesc, CO_OD_ENTRY_T *pEntry);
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
