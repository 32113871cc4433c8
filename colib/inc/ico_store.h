// SPDX-License-Identifier: Apache-2.0
/* Internal: the store service's record and its dictionary row (0x1010,
 * 0x1011: class U32_STORE). */
#ifndef ICO_STORE_H
#define ICO_STORE_H

struct CO_SERVICE_DESC_T;
struct CO_OD_HOOKS_T;
/* The record of the store service (ico_service.h). */
extern const CO_SERVICE_DESC_T icoStoreService;
/* The row of its storage class (ico_service.h). */
extern const CO_OD_HOOKS_T icoU32StoreHooks;

#endif
