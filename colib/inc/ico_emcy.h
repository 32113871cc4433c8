// SPDX-License-Identifier: Apache-2.0
/* Internal: EMCY hooks for the stack and the object dictionary. */
#ifndef ICO_EMCY_H
#define ICO_EMCY_H

#include "co_emcy.h"

struct CO_SERVICE_DESC_T;
struct CO_OD_HOOKS_T;
/* The record of the EMCY producer (ico_service.h). */
extern const CO_SERVICE_DESC_T icoEmcyService;
/* Its dictionary rows, one per storage class it owns (ico_service.h). */
extern const CO_OD_HOOKS_T icoU8EmcyHooks;
extern const CO_OD_HOOKS_T icoU16EmcyHooks;
extern const CO_OD_HOOKS_T icoU32EmcyHooks;

/* A stack emergency after the application's callback; RET_INTERNAL_ERROR when refused. */
RET_T icoEmcyWriteReq(UNSIGNED16 emcyErrCode, UNSIGNED8 *pAddErrorBytes);
void icoEmcyProducerSetDefaultValue(void);
void icoEmcyReset(void);
void *icoEmcyGetObjectAddr(UNSIGNED16 idx, UNSIGNED8 subIndex);
RET_T icoEmcyCheckObjLimitCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 canId);
RET_T icoEmcyCheckObjLimitHist(UNSIGNED8 subIndex, UNSIGNED8 u8);
RET_T icoEmcyObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex);

#endif
