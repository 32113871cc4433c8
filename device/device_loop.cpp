// SPDX-License-Identifier: Apache-2.0
#include "device_loop.h"

#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "codrv_tick.h"
#include "device_console.h"

/* A sleep without a timer due waits for a frame only. */
static constexpr UNSIGNED32 WAIT_NO_LIMIT_MS = 0xFFFFFFFFu;

UNSIGNED32 device_sleep_limit_ms(bool busy) {
    UNSIGNED32 waitMs = WAIT_NO_LIMIT_MS;
    UNSIGNED32 ticks = 0u;
    if (coTimerNextExpiry(&ticks) == CO_TRUE) {
        /* a timer due now gets its tick at the next tick boundary */
        waitMs = codrvTimerMsUntil((ticks == 0u) ? 1u : ticks);
    }
    /* a program's housekeeping and dropped console lines go on without
     * waiting for the bus */
    if ((busy || (console_dropped() != 0u)) && (waitMs > DEVICE_HOUSEKEEPING_MS)) {
        waitMs = DEVICE_HOUSEKEEPING_MS;
    }
    return waitMs;
}

void device_run_loop(const DEVICE_LOOP_T *pProgram) {
    /* from here on console lines belong to passes and wait for their end */
    console_pass_done(false);
    while ((pProgram->pStop == nullptr) || (*pProgram->pStop == 0)) {
        const unsigned long long now = codrvClockNs();
        codrvTimerUpdateAt(now);
        if (pProgram->beforePass != nullptr) {
            pProgram->beforePass(now);
        }
        coCommTask();
        if (pProgram->afterPass != nullptr) {
            pProgram->afterPass();
        }
        const bool workWaits = (coCommTaskIsPending() == CO_TRUE) || (codrvCanTransmitActive() == CO_TRUE);
        /* the pass's console lines, unless the next pass answers first */
        console_pass_done(workWaits);

        if (workWaits) {
            continue;
        }
        codrvWaitForEvent(device_sleep_limit_ms((pProgram->busy != nullptr) && pProgram->busy()));
    }
    (void)console_poll();
}
