// SPDX-License-Identifier: Apache-2.0
/* Internal: the timer check run by the communication task, and deferred
 * events that run once at a later pass of the communication task. */
#ifndef ICO_EVENT_H
#define ICO_EVENT_H

#include "co_datatype.h"
#include "gen_define.h"

struct CO_EVENT_T {
    CO_EVENT_T *pNext;
    void (*pFct)(void *);
    void *pData;
};

/* Runs every expired timer (main thread). */
void icoTimerCheck(void);

/* Forgets all pending events. */
void icoEventInit(void);
/* Posts an event (appended); always RET_OK. An event already pending stays
 * where it is and keeps its first function and argument. */
RET_T icoEventStart(CO_EVENT_T *pEvent, void (*ptrToFct)(void *), void *pData);
BOOL_T icoEventIsActive(const CO_EVENT_T *pEvent);
/* Runs all events pending now; events they post run at a later pass. */
void icoEventCheck(void);

/* Stores an application callback in the next free slot of a callback table of
 * CO_EVENT_SLOTS slots. RET_EVENT_NO_RESSOURCE when every slot is taken or the
 * function is null (callbacks are called without a further check); the first
 * registrations stay. */
template <typename FCT_T, typename CNT_T>
static inline RET_T icoEventRegister(FCT_T *pTable, CNT_T *pCnt, FCT_T pFunction) {
    /* a null function is refused here, so the tables are called without a check */
    if ((*pCnt >= CO_EVENT_SLOTS) || (pFunction == nullptr)) {
        return RET_EVENT_NO_RESSOURCE;
    }
    pTable[*pCnt] = pFunction;
    (*pCnt)++;
    return RET_OK;
}

/* Calls every callback of a table, last registered first; results are not
 * looked at. */
template <typename FCT_T, typename CNT_T, typename... ARGS>
static inline void icoEventCallAll(const FCT_T *pTable, CNT_T cnt, ARGS... args) {
    for (UNSIGNED32 i = cnt; i > 0u; i--) {
        (void)pTable[i - 1u](args...);
    }
}

/* Asks every callback of a table, last registered first; the first result
 * other than RET_OK ends the asking and is returned. */
template <typename FCT_T, typename CNT_T, typename... ARGS>
static inline RET_T icoEventAskAll(const FCT_T *pTable, CNT_T cnt, ARGS... args) {
    for (UNSIGNED32 i = cnt; i > 0u; i--) {
        const RET_T ret = pTable[i - 1u](args...);
        if (ret != RET_OK) {
            return ret;
        }
    }
    return RET_OK;
}

/* The two rounds of a callback that may refuse an action: every slot is
 * asked with execute = CO_FALSE; if none refused, every slot is told with
 * execute = CO_TRUE (results ignored). The refusal or RET_OK. */
template <typename FCT_T, typename CNT_T, typename... ARGS>
static inline RET_T icoEventAskThenTell(const FCT_T *pTable, CNT_T cnt, ARGS... args) {
    if (cnt == 0u) {
        return RET_OK; /* the common case: nobody to ask */
    }
    const RET_T ret = icoEventAskAll(pTable, cnt, CO_FALSE, args...);
    if (ret == RET_OK) {
        icoEventCallAll(pTable, cnt, CO_TRUE, args...);
    }
    return ret;
}

#endif
