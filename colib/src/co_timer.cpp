// SPDX-License-Identifier: Apache-2.0
/* Software timers on one sorted list of expiry points. The tick (signal
 * context) only counts; all list work runs on the main thread in the timer
 * check of the communication task. */
#include <atomic>

#include "co_commtask.h"
#include "co_timer.h"
#include "gen_define.h"
#include "ico_event.h"
#include "ico_tuning.h"

/* Ticks counted since the tick scale was last moved. coTimerTick increments
 * it (on Linux from the main loop's codrvTimerUpdate; a port may call it from
 * a timer interrupt) while the pass subtracts from it, so every update is one
 * atomic read-modify-write and no tick is lost. */
static std::atomic<UNSIGNED32> actTick{0u};
static_assert(std::atomic<UNSIGNED32>::is_always_lock_free, "the tick counter must be safe from an interrupt");

static UNSIGNED32 timerInterVal = CO_TIMER_INTERVAL_US;
static CO_TIMER_T *pCoTimer = nullptr;
/* What moveScaleToHead took off the tick counter and the timers, so that
 * coTimerNow stays on one scale with the timers' expiry points. */
static UNSIGNED32 scaleBase = 0u;

/* 1 while the timer check runs the callbacks of due timers: a timer started
 * there starts on the tick; 0 anywhere else, between two ticks. A word, not a
 * BOOL_T, so that coTimerStart tests it together with the attribute. */
static UNSIGNED32 onTick = 0u;

/* The cyclic timer whose callback runs right now (unlinked meanwhile). It
 * still counts as active; a stop or a restart from inside the callback
 * clears this, and the check then does not link it again. */
static CO_TIMER_T *pCyclicInCallback = nullptr;

/* The link in the list that points to the timer, or null when it is not
 * linked. */
static CO_TIMER_T **linkTo(const CO_TIMER_T *pTimer) {
    for (CO_TIMER_T **pp = &pCoTimer; *pp != nullptr; pp = &(*pp)->pNext) {
        if (*pp == pTimer) {
            return pp;
        }
    }
    return nullptr;
}

static BOOL_T isLinked(const CO_TIMER_T *pTimer) { return coBool(linkTo(pTimer) != nullptr); }

static BOOL_T unlinkTimer(CO_TIMER_T *pTimer) {
    CO_TIMER_T **pp = linkTo(pTimer);
    if (pp == nullptr) {
        return CO_FALSE;
    }
    *pp = pTimer->pNext;
    pTimer->pNext = nullptr;
    return CO_TRUE;
}

static BOOL_T isCyclic(CO_TIMER_ATTR_T attr) {
    return coBool(attr == CO_TIMER_ATTR_ROUNDUP_CYCLIC || attr == CO_TIMER_ATTR_ROUNDDOWN_CYCLIC);
}

/* Sorted insertion at pTimer->actTicks. A timer whose expiry equals that of
 * timers already in the list goes directly after the first of them. */
static void linkTimer(CO_TIMER_T *pTimer) {
    /* behind every timer that expires earlier and the first of equal expiry */
    CO_TIMER_T **pp = &pCoTimer;
    while (*pp != nullptr && (*pp)->actTicks < pTimer->actTicks) {
        pp = &(*pp)->pNext;
    }
    if (*pp != nullptr && (*pp)->actTicks == pTimer->actTicks) {
        pp = &(*pp)->pNext;
    }
    pTimer->pNext = *pp;
    *pp = pTimer;
}

static void insertTimer(CO_TIMER_T *pTimer) {
    pTimer->actTicks = pTimer->ticks + actTick.load();
    linkTimer(pTimer);
}

/* Whether the head has fallen due with the ticks counted. */
static inline bool headDue(UNSIGNED32 counted) { return (pCoTimer != nullptr) && (pCoTimer->actTicks <= counted); }

/* Once the head has fallen due, moves the scale to it: the ticks counted so
 * far come off the tick counter and the head's expiry off every timer, so
 * the head and "now" stand at 0. The time between the head's expiry and
 * this call is lost to the running timers: a late check delays them by it
 * instead of firing them early, and until the head's callback has run the
 * scale stands still in the same way. The timer check does this before it
 * runs the due timers; a start or a look at the time between two checks
 * does it first, so that a timer started after the ticks came counts its
 * whole time from its start (not from the head's expiry), and a time noted
 * there lies on the scale of the timers. Out of line: it is rare, and the
 * test before it is on the path of every start. */
CO_OUT_OF_LINE static void moveScaleToHead(UNSIGNED32 counted) {
    /* ticks that arrived after counted stay counted */
    actTick.fetch_sub(counted);
    const UNSIGNED32 shift = pCoTimer->actTicks;
    scaleBase += shift;
    for (CO_TIMER_T *p = pCoTimer; p != nullptr; p = p->pNext) {
        p->actTicks -= shift;
    }
}

void coTimerInit(UNSIGNED32 timerVal) { timerInterVal = timerVal; }

RET_T coTimerStart(CO_TIMER_T *pTimer, UNSIGNED32 timerTime, void (*ptrToFct)(void *), void *pData,
                   CO_TIMER_ATTR_T timerAttributes) {
    if (timerTime == 0u || pTimer == nullptr) {
        return RET_INVALID_PARAMETER;
    }

    (void)coTimerStop(pTimer);

    /* A tick length of 0 would divide by zero; treat it as one microsecond. */
    const UNSIGNED32 interval = (timerInterVal == 0u) ? 1u : timerInterVal;
    UNSIGNED32 ticks = timerTime / interval;
    if ((timerAttributes == CO_TIMER_ATTR_ROUNDUP || timerAttributes == CO_TIMER_ATTR_ROUNDUP_CYCLIC) &&
        (timerTime % interval) != 0u) {
        ticks++;
    }
    if (ticks == 0u) {
        ticks = 1u;
    }

    pTimer->ticks = ticks;
    pTimer->pFct = ptrToFct;
    pTimer->pData = pData;
    pTimer->attr = timerAttributes;
    /* A one-shot rounded up is a minimum time (inhibit, time-out). Started
     * between two ticks, part of the present tick has already gone when it
     * is counted from that tick, so it takes one tick more to never end
     * early. Started on the tick it runs its ticks exactly, and so does
     * every cyclic timer's period. The one-shot rounded up is attribute 0:
     * one test covers the attribute and the tick. */
    static_assert(CO_TIMER_ATTR_ROUNDUP == 0, "the minimum-time attribute is 0");
    if (onTick == 0u) {
        /* the ticks of a check still to come must not count for this timer */
        const UNSIGNED32 counted = actTick.load();
        if (headDue(counted)) {
            moveScaleToHead(counted);
        }
    }
    const UNSIGNED32 begun = ((static_cast<UNSIGNED32>(timerAttributes) | onTick) == 0u) ? 1u : 0u;
    pTimer->actTicks = ticks + begun + actTick.load();
    linkTimer(pTimer);
    return RET_OK;
}

RET_T coTimerStop(CO_TIMER_T *pTimer) {
    if (pTimer == nullptr) {
        return RET_INVALID_PARAMETER;
    }
    if (pTimer == pCyclicInCallback) {
        /* stopped from its own callback: the check must not link it again */
        pCyclicInCallback = nullptr;
        return RET_OK;
    }
    if (unlinkTimer(pTimer) != CO_TRUE) {
        return RET_INVALID_PARAMETER;
    }
    return RET_OK;
}

void coTimerPostpone(CO_TIMER_T *pTimer, UNSIGNED32 ticks) {
    if (pTimer == nullptr || ticks == 0u) {
        return;
    }
    (void)coTimerStop(pTimer);
    pTimer->actTicks += ticks;
    linkTimer(pTimer);
}

UNSIGNED32 coTimerNow(void) {
    const UNSIGNED32 counted = actTick.load();
    if (headDue(counted) && (onTick == 0u)) {
        moveScaleToHead(counted);
        return scaleBase + actTick.load();
    }
    return scaleBase + counted;
}

BOOL_T coTimerIsActive(const CO_TIMER_T *pTimer) {
    if (pTimer == nullptr) {
        return CO_FALSE;
    }
    if (pTimer == pCyclicInCallback) {
        return CO_TRUE;
    }
    return isLinked(pTimer);
}

void coTimerAttrChange(CO_TIMER_T *pTimer, CO_TIMER_ATTR_T timerAttributes) {
    if (pTimer != nullptr) {
        pTimer->attr = timerAttributes;
    }
}

void coTimerTick(void) {
    coCommTaskSet(CO_COMMTASK_EVENT_TIMER);
    actTick.fetch_add(1u);
}

void icoTimerCheck(void) {
    if (pCoTimer == nullptr) {
        /* Nothing is running: restart the scale. An exchange keeps a tick
         * that arrives right now from being lost in a separate read and write. */
        scaleBase += actTick.exchange(0u);
        return;
    }

    const UNSIGNED32 counted = actTick.load();
    if (!headDue(counted)) {
        return;
    }
    moveScaleToHead(counted);

    /* The list is sorted and every timer linked from here on expires at least
     * one tick later, so the due timers are always at the head. Taking them
     * from the head (instead of following a remembered successor) stays
     * correct when a callback starts or stops other timers. */
    onTick = 1u;
    while (pCoTimer != nullptr && pCoTimer->actTicks == 0u) {
        CO_TIMER_T *pTimer = pCoTimer;
        pCoTimer = pTimer->pNext;
        pTimer->pNext = nullptr;

        const BOOL_T wasCyclic = isCyclic(pTimer->attr);
        if (wasCyclic == CO_TRUE) {
            pCyclicInCallback = pTimer;
        }
        if (pTimer->pFct != nullptr) {
            pTimer->pFct(pTimer->pData);
        }
        /* The attribute counts as it is after the callback. A timer that its
         * callback stopped or started again must not be linked a second time. */
        BOOL_T again = CO_FALSE;
        if (isCyclic(pTimer->attr) == CO_TRUE) {
            if (wasCyclic == CO_TRUE) {
                again = coBool(pCyclicInCallback == pTimer);
            } else {
                again = coBool(isLinked(pTimer) == CO_FALSE);
            }
        }
        pCyclicInCallback = nullptr;
        if (again == CO_TRUE) {
            insertTimer(pTimer);
        }
    }
    onTick = 0u;
}

BOOL_T coTimerNextExpiry(UNSIGNED32 *pTicks) {
    if ((pCoTimer == nullptr) || (pTicks == nullptr)) {
        return CO_FALSE;
    }
    const UNSIGNED32 now = actTick.load();
    *pTicks = (pCoTimer->actTicks > now) ? (pCoTimer->actTicks - now) : 0u;
    return CO_TRUE;
}
