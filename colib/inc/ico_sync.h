// SPDX-License-Identifier: Apache-2.0
/* Internal: the SYNC consumer's record and its dictionary rows. */
#ifndef ICO_SYNC_H
#define ICO_SYNC_H

#include "co_sync.h"
#include "ico_queue.h"

struct CO_SERVICE_DESC_T;
struct CO_OD_HOOKS_T;
/* The record of the SYNC consumer (ico_service.h). */
extern const CO_SERVICE_DESC_T icoSyncService;
/* Its dictionary rows: 0x1019 (U8_SYNC); 0x1005, 0x1006, 0x1007 (U32_SYNC). */
extern const CO_OD_HOOKS_T icoU8SyncHooks;
extern const CO_OD_HOOKS_T icoU32SyncHooks;

/* A received SYNC. */
void icoSyncHandler(const CO_REC_DATA_T *pRecData);

#endif
