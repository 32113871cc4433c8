// SPDX-License-Identifier: Apache-2.0
/* Linux platform glue: the stack's tick, counted from the monotonic clock,
 * and the interrupt hooks, which have nothing to do on Linux.
 *
 * Deliberate: the tick is not a periodic timer signal. A signal every 5 ms
 * woke the process 200 times a second even when no software timer was due.
 * Instead the main loop calls codrvTimerUpdate before each pass, which
 * counts the tick periods that have passed since codrvTimerSetup (so a long
 * sleep loses no tick and periods do not drift), and sleeps until the next
 * due timer with codrvTimerMsUntil. The handler for the first real-time
 * signal and the POSIX timer are still set up (and reported) as before; the
 * timer is not armed, and a stray signal only ends a sleep early. */
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "co_drv.h"
#include "co_timer.h"
#include "codrv_tick.h"

static constexpr unsigned long long NS_PER_US = 1000ull;
static constexpr unsigned long long NS_PER_MS = 1000000ull;

/* Created at set-up, kept until the process ends. */
static timer_t timerId;

/* Tick length, start of the tick scale and ticks handed to the stack. */
static unsigned long long tickNs = 0ull;
static unsigned long long tickStartNs = 0ull;
static unsigned long long ticksCounted = 0ull;

/* Signal context: nothing to count; the signal only interrupts a wait. */
static void timerInt(int, siginfo_t *, void *) {}

unsigned long long codrvClockNs(void) {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<unsigned long long>(now.tv_sec) * 1000000000ull) + static_cast<unsigned long long>(now.tv_nsec);
}

void codrvTickStart(UNSIGNED32 timerInterval, unsigned long long nowNs) {
    tickNs = static_cast<unsigned long long>(timerInterval) * NS_PER_US;
    tickStartNs = nowNs;
    ticksCounted = 0ull;
}

void codrvTimerUpdateAt(unsigned long long nowNs) {
    if ((tickNs == 0ull) || (nowNs < tickStartNs)) {
        return;
    }
    const unsigned long long due = (nowNs - tickStartNs) / tickNs;
    /* one stack tick per period passed: none lost over a long sleep */
    while (ticksCounted < due) {
        coTimerTick();
        ticksCounted++;
    }
}

void codrvTimerUpdate(void) { codrvTimerUpdateAt(codrvClockNs()); }

UNSIGNED32 codrvTimerMsUntilAt(UNSIGNED32 ticks, unsigned long long nowNs) {
    if (tickNs == 0ull) {
        return 0u;
    }
    const unsigned long long target = tickStartNs + ((ticksCounted + ticks) * tickNs);
    if (target <= nowNs) {
        return 0u;
    }
    /* rounded up: waking early would only give an empty pass */
    const unsigned long long ms = ((target - nowNs) + NS_PER_MS - 1ull) / NS_PER_MS;
    return (ms > 0xFFFFFFFEull) ? 0xFFFFFFFEu : static_cast<UNSIGNED32>(ms);
}

UNSIGNED32 codrvTimerMsUntil(UNSIGNED32 ticks) { return codrvTimerMsUntilAt(ticks, codrvClockNs()); }

RET_T codrvTimerSetup(UNSIGNED32 timerInterval) {
    printf("Establishing handler for signal %d\n", SIGRTMIN);

    /* No SA_RESTART: a stray signal ends a wait early, which is harmless. */
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = timerInt;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGRTMIN, &sa, nullptr) == -1) {
        return RET_INTERNAL_ERROR;
    }

    struct sigevent sev;
    memset(&sev, 0, sizeof(sev));
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGRTMIN;
    sev.sigev_value.sival_ptr = &timerId;
    if (timer_create(CLOCK_MONOTONIC, &sev, &timerId) == -1) {
        return RET_INTERNAL_ERROR;
    }
    printf("timer ID is 0x%lx\n", reinterpret_cast<unsigned long>(timerId));

    if (timerInterval == 0u) {
        return RET_INTERNAL_ERROR;
    }
    codrvTickStart(timerInterval, codrvClockNs());
    return RET_OK;
}

void codrvHardwareInit(void) {}

void codrvCanEnableInterrupt(void) {}

void codrvCanDisableInterrupt(void) {}
