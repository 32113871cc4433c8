// SPDX-License-Identifier: Apache-2.0
/* Internal: NMT slave and error-control entry points for the other modules. */
#ifndef ICO_NMT_H
#define ICO_NMT_H

#include "co_nmt.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"

struct CO_SERVICE_DESC_T;
struct CO_OD_HOOKS_T;
/* The records of NMT and of the error control (ico_service.h). */
extern const CO_SERVICE_DESC_T icoNmtService;
extern const CO_SERVICE_DESC_T icoErrctrlService;
/* Its dictionary rows, one per storage class it owns (ico_service.h). */
extern const CO_OD_HOOKS_T icoU8ErrctrlHooks;
extern const CO_OD_HOOKS_T icoU16ErrctrlHooks;
extern const CO_OD_HOOKS_T icoU32ErrctrlHooks;

/* The record sits in the receive ring, valid only until the next fetch. */
void icoNmtMsgHandler(const CO_REC_DATA_T *pNmtRec);
void icoNmtStateChange(CO_NMT_STATE_T reqState, BOOL_T cmdFromMaster);
COB_REFERENZ_T icoGetNmtCob(void);

void icoErrorCtrlSetDefaultValue(void);
void icoErrorCtrlReset(void);
RET_T icoHbProdStart(void);
/* A spec of 0xFFFF means the frame has no COB. */
void icoNmtErrorCtrlHandler(const CO_REC_DATA_T *pRecData);
/* Runs on the change to bus-off, before the registered indications; repeated bus-off reports do
   not reach it. */
void icoErrorBehavior(void);
void *icoErrCtrlGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T icoErrCtrlObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex);

#endif
