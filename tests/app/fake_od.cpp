// SPDX-License-Identifier: Apache-2.0
#include "fake_od.h"

#include "co_odaccess.h"

namespace {
// Indexed directly by port or sub-index 1 to 3; slot 0 exists only to avoid an offset. Callers of
// the setters must stay below 4, as the index is not checked.
UNSIGNED8 outputs[4];
UNSIGNED8 polarity[4];
bool polarityPresent = true;
UNSIGNED16 counters[3];
unsigned counterWrites = 0;
CO_LED_STATE_T greenState = CO_LED_STATE_OFF;
CO_LED_STATE_T redState = CO_LED_STATE_OFF;
}  // namespace

void fakeOdReset() {
    for (unsigned i = 0; i < 4; i++) outputs[i] = polarity[i] = 0;
    polarityPresent = true;
    // Slot 0 needs no reset, since writes to sub-index 0 are refused.
    counters[1] = counters[2] = 0;
    counterWrites = 0;
    greenState = redState = CO_LED_STATE_OFF;
}
void fakeLedStates(CO_LED_STATE_T green, CO_LED_STATE_T red) {
    greenState = green;
    redState = red;
}
// Defined under the stack's own function names, so code calling them gets the states set by
// fakeLedStates().
CO_LED_STATE_T coLedGetGreen(void) { return greenState; }
CO_LED_STATE_T coLedGetRed(void) { return redState; }
UNSIGNED16 fakeOdCounter(UNSIGNED8 subIndex) { return counters[subIndex]; }
unsigned fakeOdCounterWrites() { return counterWrites; }

RET_T coOdPutObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 obj) {
    if (index != 0x3000u) return RET_IDX_NOT_FOUND;
    if (subIndex < 1u || subIndex > 2u) return RET_SUBIDX_NOT_FOUND;
    counters[subIndex] = obj;
    // Only accepted writes count. Updating both counters once therefore adds 2.
    counterWrites++;
    return RET_OK;
}
void fakeOdSetOutput(UNSIGNED8 port, UNSIGNED8 value) { outputs[port] = value; }
void fakeOdSetPolarity(UNSIGNED8 port, UNSIGNED8 mask) { polarity[port] = mask; }
void fakeOdRemovePolarity() { polarityPresent = false; }

RET_T coOdGetObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pObj) {
    // A removed polarity object falls through to the index error, as an unknown index does. On
    // either error *pObj stays untouched.
    if (index == 0x6200u || (index == 0x6202u && polarityPresent)) {
        if (subIndex < 1u || subIndex > 3u) return RET_SUBIDX_NOT_FOUND;
        *pObj = index == 0x6200u ? outputs[subIndex] : polarity[subIndex];
        return RET_OK;
    }
    return RET_IDX_NOT_FOUND;
}

std::vector<std::pair<UNSIGNED16, UNSIGNED32>> fakeOdPutsU32;

RET_T coOdPutObj_u32(UNSIGNED16 index, UNSIGNED8, UNSIGNED32 value) {
    // Any index is accepted and kept in call order; the sub-index is not recorded.
    fakeOdPutsU32.emplace_back(index, value);
    return RET_OK;
}
