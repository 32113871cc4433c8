// SPDX-License-Identifier: Apache-2.0
/* EMCY producer. */
#ifndef CO_EMCY_H
#define CO_EMCY_H

#include "co_datatype.h"

/* Called before a stack emergency is sent; may change the five bytes;
 * anything but RET_OK suppresses it. */
typedef RET_T (*CO_EVENT_EMCY_T)(UNSIGNED16 emcyErrCode, UNSIGNED8 *pAddErrorBytes);

RET_T coEmcyProducerInit(void);
/* Sends an emergency with five manufacturer bytes and enters it in the
 * history. RET_INVALID_NMT_STATE, or the transmit queue's code. */
RET_T coEmcyWriteReq(UNSIGNED16 emcyErrCode, const UNSIGNED8 *pData);
RET_T coEventRegister_EMCY(CO_EVENT_EMCY_T pFunction);

#endif
