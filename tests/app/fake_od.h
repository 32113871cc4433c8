// SPDX-License-Identifier: Apache-2.0
// Test-only object dictionary behind the application's console output: the
// digital outputs 0x6200:1..3 and their polarity masks 0x6202:1..3, and the
// counters 0x3000:1..2.
#ifndef APP_FAKE_OD_H
#define APP_FAKE_OD_H

#include <utility>
#include <vector>

#include "co_datatype.h"
#include "co_led.h"

void fakeOdReset();
void fakeOdSetOutput(UNSIGNED8 port, UNSIGNED8 value);
void fakeOdSetPolarity(UNSIGNED8 port, UNSIGNED8 mask);
// Reads of 0x6202 fail with RET_IDX_NOT_FOUND.
void fakeOdRemovePolarity();
// Every coOdPutObj_u32 as (index, value).
extern std::vector<std::pair<UNSIGNED16, UNSIGNED32>> fakeOdPutsU32;
// The counters 0x3000:1 and :2 as last written (coOdPutObj_u16), and the
// number of such writes.
UNSIGNED16 fakeOdCounter(UNSIGNED8 subIndex);
unsigned fakeOdCounterWrites();
// The indicator states coLedGetGreen and coLedGetRed report (both off after
// fakeOdReset).
void fakeLedStates(CO_LED_STATE_T green, CO_LED_STATE_T red);

#endif
