// SPDX-License-Identifier: Apache-2.0
/* CiA 303-3 status indicators: green RUN and red ERROR. */
#ifndef CO_LED_H
#define CO_LED_H

#include "co_datatype.h"

enum CO_LED_STATE_T : UNSIGNED32 {
    CO_LED_STATE_OFF = 0,
    CO_LED_STATE_FLICKERING = 1,
    CO_LED_STATE_FLASH_1 = 2,
    CO_LED_STATE_FLASH_2 = 3,
    CO_LED_STATE_FLASH_3 = 4,
    CO_LED_STATE_BLINKING = 5,
    CO_LED_STATE_ON = 6
};

typedef void (*CO_EVENT_LED_T)(BOOL_T on);

void coLedInit(void);
void coLedSetGreen(CO_LED_STATE_T newLedState);
void coLedSetRed(CO_LED_STATE_T newLedState);
/* The indicator state each LED shows now (its pattern, not whether it is lit
 * at this moment). */
CO_LED_STATE_T coLedGetGreen(void);
CO_LED_STATE_T coLedGetRed(void);
/* Sets or clears one red condition; red shows the highest-ranked active one. */
void coLedSetState(CO_LED_STATE_T newState, BOOL_T on);
/* One slot each (RET_EVENT_NO_RESSOURCE when taken or null); the new
 * callback is called at once with its LED's state. */
RET_T coEventRegister_LED_GREEN(CO_EVENT_LED_T pFunction);
RET_T coEventRegister_LED_RED(CO_EVENT_LED_T pFunction);

#endif
