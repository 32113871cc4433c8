// SPDX-License-Identifier: Apache-2.0
/* Software timers on the stack's tick. Times are in microseconds; records
 * belong to their users and are only linked here. */
#ifndef CO_TIMER_H
#define CO_TIMER_H

#include "co_datatype.h"

enum CO_TIMER_ATTR_T : UNSIGNED32 {
    CO_TIMER_ATTR_ROUNDUP = 0,
    CO_TIMER_ATTR_ROUNDUP_CYCLIC = 1,
    CO_TIMER_ATTR_ROUNDDOWN = 2,
    CO_TIMER_ATTR_ROUNDDOWN_CYCLIC = 3
};

struct CO_TIMER_T {
    CO_TIMER_T *pNext;    /* next active timer; null at the end and when idle */
    UNSIGNED32 actTicks;  /* expiry on the module's tick scale */
    UNSIGNED32 ticks;     /* length in ticks, at least 1; period when cyclic */
    void (*pFct)(void *); /* callback, may be null */
    void *pData;          /* callback argument */
    CO_TIMER_ATTR_T attr;
};

/* Sets the tick length in microseconds; the list is untouched. */
void coTimerInit(UNSIGNED32 timerVal);
/* (Re)starts a timer. RET_INVALID_PARAMETER for a time of 0 (timer unchanged).
 * The time is rounded to whole ticks, up or down by the attribute, at least
 * one tick. The stack knows time only as ticks, so a timer counts from the
 * tick before its start, also when ticks wait for a late timer check (they
 * delay the timers that were running, not the one started):
 * - CO_TIMER_ATTR_ROUNDUP (one-shot) is a minimum time: it never ends before
 *   its time has passed since the start. Started between two ticks (anywhere
 *   but in a timer callback) it gets one tick more for the tick already
 *   begun; started from a timer callback, on the tick, it runs its ticks.
 * - CO_TIMER_ATTR_ROUNDDOWN (one-shot) never ends after its time: a deadline.
 * - A cyclic timer's period is exactly its ticks; its first expiry comes up
 *   to one tick early when it is started between two ticks. */
RET_T coTimerStart(CO_TIMER_T *pTimer, UNSIGNED32 timerTime, void (*ptrToFct)(void *), void *pData,
                   CO_TIMER_ATTR_T timerAttributes);
/* Unlinks a timer: RET_OK, or RET_INVALID_PARAMETER when it was not active. */
RET_T coTimerStop(CO_TIMER_T *pTimer);
BOOL_T coTimerIsActive(const CO_TIMER_T *pTimer);
/* The present point of the tick scale the timers run on: a timer started now
 * for n ticks falls due when it reaches this value + n. It never goes back.
 * While a timer is overdue (its timer check comes late) the scale stands
 * still at its expiry, as the running timers do (they are delayed, not fired
 * early), so the difference of two values stays true to the timers. */
UNSIGNED32 coTimerNow(void);
/* Moves a timer's expiry ticks later, and links it again when it has just
 * fallen due (from its own callback): then it falls due ticks after the
 * expiry that called it. A cheap restart for a time-out that is pushed back
 * by every request: the user notes coTimerNow at each request and, when the
 * timer falls due, postpones it by the ticks the last request came after the
 * one the timer was started or last postponed for. */
void coTimerPostpone(CO_TIMER_T *pTimer, UNSIGNED32 ticks);
/* Replaces the attribute; takes effect at the next expiry. */
void coTimerAttrChange(CO_TIMER_T *pTimer, CO_TIMER_ATTR_T timerAttributes);
/* The tick (signal context): marks timer work, then counts the tick. */
void coTimerTick(void);
/* When the next timer falls due, for a main loop that sleeps until then:
 * CO_FALSE when no timer is active; else CO_TRUE and *pTicks = the ticks
 * still to come before the earliest timer expires (0: due at the next timer
 * check). Changes nothing. */
BOOL_T coTimerNextExpiry(UNSIGNED32 *pTicks);

#endif
