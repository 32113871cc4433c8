// SPDX-License-Identifier: Apache-2.0
/* The Linux tick: the stack's tick counted from the monotonic clock. The
 * main loop calls codrvTimerUpdate before each pass and sleeps at most
 * codrvTimerMsUntil(ticks) when the next software timer is that many ticks
 * away. The ...At forms take the clock reading as an argument (nanoseconds of
 * CLOCK_MONOTONIC) so the arithmetic can be checked with a made-up clock. */
#ifndef CODRV_TICK_H
#define CODRV_TICK_H

#include "co_datatype.h"

/* CLOCK_MONOTONIC in nanoseconds. */
unsigned long long codrvClockNs(void);
/* Starts the tick scale at nowNs with a tick of timerInterval microseconds;
 * codrvTimerSetup does this with the clock's reading. */
void codrvTickStart(UNSIGNED32 timerInterval, unsigned long long nowNs);
/* Calls coTimerTick once for every tick period completed since the start and
 * not counted yet; nothing before the start or before a set-up. */
void codrvTimerUpdate(void);
void codrvTimerUpdateAt(unsigned long long nowNs);
/* Milliseconds (rounded up) from now until `ticks` more ticks will have been
 * counted; 0 when that moment has passed. */
UNSIGNED32 codrvTimerMsUntil(UNSIGNED32 ticks);
UNSIGNED32 codrvTimerMsUntilAt(UNSIGNED32 ticks, unsigned long long nowNs);

#endif
