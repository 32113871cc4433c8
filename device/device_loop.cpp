// SPDX-License-Identifier: Apache-2.0
#include "device_loop.h"

#include "co_commtask.h"
#include "co_drv.h"
#include "co_timer.h"
#include "codrv_tick.h"
#include "device_console.h"

#if defined(CO_DEVICE_LOOP_FDS)
#include <poll.h>

#include "codrv_socketcan.h"
#endif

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

#if defined(CO_DEVICE_LOOP_FDS)
/* The wait on the CAN socket and the program's descriptors, then the
 * program's part of what they brought. */
static void waitWithProgramFds(const DEVICE_LOOP_T *pProgram, UNSIGNED32 limitMs) {
    struct pollfd fds[CODRV_WAIT_EXTRA_MAX];
    const unsigned count = pProgram->pollFds(fds, CODRV_WAIT_EXTRA_MAX);
    UNSIGNED32 waitMs = limitMs;
    if (pProgram->nextDueMs != nullptr) {
        const UNSIGNED32 due = pProgram->nextDueMs(codrvClockNs());
        waitMs = (due < waitMs) ? due : waitMs;
    }
    codrvWaitForEventFds(waitMs, fds, count);
    if (pProgram->afterWait != nullptr) {
        pProgram->afterWait(fds, count, codrvClockNs());
    }
}
#endif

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
        const UNSIGNED32 limitMs = device_sleep_limit_ms((pProgram->busy != nullptr) && pProgram->busy());
#if defined(CO_DEVICE_LOOP_FDS)
        if (pProgram->pollFds != nullptr) {
            waitWithProgramFds(pProgram, limitMs);
            continue;
        }
#endif
        codrvWaitForEvent(limitMs);
    }
    (void)console_poll();
}
