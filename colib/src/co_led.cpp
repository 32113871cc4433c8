// SPDX-License-Identifier: Apache-2.0
/* CiA 303-3 status indicators. One cyclic software timer paces both LEDs;
 * the periods alternate between them (red in the even periods, green in the
 * odd ones), so blinking or flashing LEDs run in antiphase and are never lit
 * together unless one of them is steadily on. Every switching of a LED is
 * reported to the application through that LED's callback. */
#include "co_led.h"

#include "co_timer.h"
#include "gen_define.h"
#include "ico_event.h"
#include "ico_tuning.h"

namespace {

/* One blink pattern: steps of one timer period in the LED's own turns. */
struct LED_PATTERN_T {
    UNSIGNED8 steps; /* steps used */
    UNSIGNED8 lit;   /* bit n set: light in step n */
};

struct CO_LED_T {
    CO_LED_STATE_T state;
    BOOL_T on;          /* lit now, as last reported to the callbacks */
    UNSIGNED8 blinkCnt; /* current step of the state's pattern */
    UNSIGNED8 indCnt;
    CO_EVENT_LED_T ind[CO_EVENT_SLOTS]; /* the application's callbacks */
};

}  // namespace

/* Indexed by CO_LED_STATE_T. */
static const LED_PATTERN_T ledPatterns[7] = {
    {1u, 0x00u}, /* OFF */
    {1u, 0x01u}, /* FLICKERING */
    {3u, 0x01u}, /* FLASH_1 */
    {4u, 0x03u}, /* FLASH_2 */
    {5u, 0x07u}, /* FLASH_3 */
    {1u, 0x01u}, /* BLINKING */
    {1u, 0x01u}, /* ON */
};

/* Red conditions from lowest to highest rank: bus-off (ON) wins over all. */
static const UNSIGNED8 priority[7] = {
    CO_LED_STATE_OFF,     CO_LED_STATE_FLICKERING, CO_LED_STATE_FLASH_3, CO_LED_STATE_FLASH_1,
    CO_LED_STATE_FLASH_2, CO_LED_STATE_BLINKING,   CO_LED_STATE_ON,
};

static const UNSIGNED32 LED_TAKT_NORMAL_US = 200000u;
static const UNSIGNED32 LED_TAKT_FLICKER_US = 50000u;

static CO_LED_T ledGreen;
static CO_LED_T ledRed;

static CO_TIMER_T ledTimer;
static BOOL_T ledTimerOn = CO_FALSE;
static UNSIGNED8 ledCnt = 0u; /* periods since start; parity = whose turn */

/* Active red conditions, bit n for CO_LED_STATE_T value n. */
static UNSIGNED32 saveStates = 0u;

static void ledTimerInd(void *pDummy);

/* Reports the LED lit or dark to its callbacks. */
static void ledInd(const CO_LED_T *pLed, BOOL_T on) { icoEventCallAll(pLed->ind, pLed->indCnt, on); }

static void startLedTimer(BOOL_T normal) {
    const UNSIGNED32 takt = (normal == CO_TRUE) ? LED_TAKT_NORMAL_US : LED_TAKT_FLICKER_US;
    (void)coTimerStart(&ledTimer, takt, ledTimerInd, nullptr, CO_TIMER_ATTR_ROUNDUP_CYCLIC);
    ledTimerOn = CO_TRUE;
    ledCnt = 0u;
}

/* Not inlined: its two calls in ledSetState cost more bytes inlined than
 * the calls. */
CO_OUT_OF_LINE static void stopLedTimer(void) {
    (void)coTimerStop(&ledTimer);
    ledTimerOn = CO_FALSE;
    ledCnt = 0u;
}

/* Reports a LED whose picture changed. */
static void ledShow(CO_LED_T *pLed, BOOL_T on) {
    if (on != pLed->on) {
        pLed->on = on;
        ledInd(pLed, on);
    }
}

static void ledSetPattern(CO_LED_T *pLed, CO_LED_STATE_T newState) {
    pLed->state = newState;
    pLed->blinkCnt = 0u;
}

/* Common part of coLedSetGreen and coLedSetRed; pOther is the other LED. */
static void ledSetState(CO_LED_T *pLed, CO_LED_T *pOther, CO_LED_STATE_T newLedState) {
    /* Out-of-range values would index past the pattern table. */
    if (static_cast<UNSIGNED32>(newLedState) > static_cast<UNSIGNED32>(CO_LED_STATE_ON)) {
        return;
    }

    /* Flickering ends: the 50 ms timer is stopped and the other LED, whose
     * pattern ran on the short period, starts again from OFF. */
    if (pLed->state == CO_LED_STATE_FLICKERING) {
        stopLedTimer();
        ledSetPattern(pOther, CO_LED_STATE_OFF);
    }

    ledSetPattern(pLed, newLedState);

    if (newLedState == CO_LED_STATE_OFF) {
        if (pOther->state == CO_LED_STATE_OFF) {
            stopLedTimer();
        }
        if (ledTimerOn != CO_TRUE) {
            ledInd(pLed, CO_FALSE);
            pLed->on = CO_FALSE;
            /* Both LEDs are OFF and no period will come to darken the other
             * one; it may still be lit from the last period. */
            if (pOther->on == CO_TRUE) {
                ledInd(pOther, CO_FALSE);
                pOther->on = CO_FALSE;
            }
        }
        /* otherwise the LED goes dark at its next off period */
    } else if (ledTimerOn != CO_TRUE) {
        startLedTimer(coBool(newLedState != CO_LED_STATE_FLICKERING));
    } else {
        /* a running timer keeps its period; the new pattern starts at the LED's next turn */
    }
}

CO_LED_STATE_T coLedGetGreen(void) { return ledGreen.state; }

CO_LED_STATE_T coLedGetRed(void) { return ledRed.state; }

/* One period: the LED whose turn it is shows the current step of its
 * pattern and moves on; the other LED goes dark unless it is steadily on.
 * The green LED is reported first. */
static void ledTimerInd(void *pDummy) {
    (void)pDummy;
    const bool redTurn = ((ledCnt & 1u) == 0u);
    CO_LED_T *pTurn = redTurn ? &ledRed : &ledGreen;
    const CO_LED_T *pOther = redTurn ? &ledGreen : &ledRed;
    BOOL_T turnOn = pTurn->on;
    BOOL_T otherOn = pOther->on;

    if (pOther->state != CO_LED_STATE_ON) {
        otherOn = CO_FALSE;
    }
    const LED_PATTERN_T *pPattern = &ledPatterns[pTurn->state];
    if (((pPattern->lit >> pTurn->blinkCnt) & 1u) != 0u) {
        turnOn = CO_TRUE;
    }
    pTurn->blinkCnt++;
    if (pTurn->blinkCnt >= pPattern->steps) {
        pTurn->blinkCnt = 0u;
    }

    ledShow(&ledGreen, redTurn ? otherOn : turnOn);
    ledShow(&ledRed, redTurn ? turnOn : otherOn);

    ledCnt++; /* wraps at 256, an even number: the parity sequence goes on */
}

void coLedInit(void) {
    coLedSetGreen(CO_LED_STATE_OFF);
    coLedSetRed(CO_LED_STATE_OFF);
}

void coLedSetGreen(CO_LED_STATE_T newLedState) { ledSetState(&ledGreen, &ledRed, newLedState); }

void coLedSetRed(CO_LED_STATE_T newLedState) { ledSetState(&ledRed, &ledGreen, newLedState); }

void coLedSetState(CO_LED_STATE_T newState, BOOL_T on) {
    if (static_cast<UNSIGNED32>(newState) > static_cast<UNSIGNED32>(CO_LED_STATE_ON)) {
        return;
    }
    const UNSIGNED32 bit = 1u << static_cast<UNSIGNED32>(newState);
    if (on == CO_TRUE) {
        saveStates |= bit;
    } else {
        saveStates &= ~bit;
    }

    if (saveStates == 0u) {
        coLedSetRed(CO_LED_STATE_OFF);
        return;
    }
    for (UNSIGNED8 i = 7u; i > 0u; i--) {
        const CO_LED_STATE_T cond = static_cast<CO_LED_STATE_T>(priority[i - 1u]);
        if ((saveStates & (1u << static_cast<UNSIGNED32>(cond))) != 0u) {
            coLedSetRed(cond);
            return;
        }
    }
}

/* A LED's callback; called at once to start from the current picture. */
static RET_T ledRegister(CO_LED_T *pLed, CO_EVENT_LED_T pFunction) {
    const RET_T ret = icoEventRegister(pLed->ind, &pLed->indCnt, pFunction);
    if (ret == RET_OK) {
        pFunction(pLed->on);
    }
    return ret;
}

RET_T coEventRegister_LED_GREEN(CO_EVENT_LED_T pFunction) { return ledRegister(&ledGreen, pFunction); }

RET_T coEventRegister_LED_RED(CO_EVENT_LED_T pFunction) { return ledRegister(&ledRed, pFunction); }
