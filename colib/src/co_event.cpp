// SPDX-License-Identifier: Apache-2.0
/* Deferred events: functions posted now and run once at a later pass of the
 * communication task, in the order they were posted. */
#include "co_commtask.h"
#include "ico_event.h"

/* events waiting for the next check, in posting order */
static CO_EVENT_T *pCoEvent = nullptr;
/* events taken by the running check and not run yet; still pending */
static CO_EVENT_T *pRunEvent = nullptr;

static BOOL_T inList(const CO_EVENT_T *pList, const CO_EVENT_T *pEvent) {
    for (const CO_EVENT_T *p = pList; p != nullptr; p = p->pNext) {
        if (p == pEvent) {
            return CO_TRUE;
        }
    }
    return CO_FALSE;
}

void icoEventInit(void) {
    pCoEvent = nullptr;
    pRunEvent = nullptr;
}

RET_T icoEventStart(CO_EVENT_T *pEvent, void (*ptrToFct)(void *), void *pData) {
    if (pEvent == nullptr) {
        return RET_OK;
    }
    /* Linking a pending record a second time would cut the list it is in;
     * it stays where it is and runs once. */
    if (icoEventIsActive(pEvent) == CO_TRUE) {
        return RET_OK;
    }

    pEvent->pFct = ptrToFct;
    pEvent->pData = pData;
    pEvent->pNext = nullptr;
    /* appended at the end of the waiting list */
    CO_EVENT_T **ppEnd = &pCoEvent;
    while (*ppEnd != nullptr) {
        ppEnd = &(*ppEnd)->pNext;
    }
    *ppEnd = pEvent;
    coCommTaskSet(CO_COMMTASK_EVENT_NEW_EVENT);
    return RET_OK;
}

BOOL_T icoEventIsActive(const CO_EVENT_T *pEvent) {
    if (pEvent == nullptr) {
        return CO_FALSE;
    }
    if (inList(pCoEvent, pEvent) == CO_TRUE) {
        return CO_TRUE;
    }
    return inList(pRunEvent, pEvent);
}

void icoEventCheck(void) {
    /* Events posted by the functions below go into the fresh list and run
     * at a later pass. */
    pRunEvent = pCoEvent;
    pCoEvent = nullptr;

    while (pRunEvent != nullptr) {
        CO_EVENT_T *pEvent = pRunEvent;
        pRunEvent = pEvent->pNext;
        pEvent->pNext = nullptr;
        if (pEvent->pFct != nullptr) {
            pEvent->pFct(pEvent->pData);
        }
    }
}
