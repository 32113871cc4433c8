// SPDX-License-Identifier: Apache-2.0
/* The event loop of a device program: passes of the stack back to back while
 * work is pending (a received frame, a due tick, a written frame to release),
 * otherwise a sleep until a frame arrives or the next software timer is due.
 * The program hooks its own work in before and after each pass. */
#ifndef DEVICE_LOOP_H
#define DEVICE_LOOP_H

#include <csignal>

#include "co_datatype.h"

struct pollfd;

/* Longest sleep while the program's housekeeping or the console waits. */
#define DEVICE_HOUSEKEEPING_MS 50u

/* A program's part of the loop; every member may be null. */
typedef struct {
    /* before each pass, after the tick was brought up to nowNs (a
     * CLOCK_MONOTONIC reading in nanoseconds) */
    void (*beforePass)(unsigned long long nowNs);
    /* after each pass, before the console's own housekeeping */
    void (*afterPass)(void);
    /* true while the program's housekeeping waits for something that does
     * not wake the loop (a child process to reap) */
    bool (*busy)(void);
    /* the loop ends once this becomes non-zero (a signal handler sets it);
     * null: it never ends */
    const volatile sig_atomic_t *pStop;
#if defined(CO_DEVICE_LOOP_FDS)
    /* Only in the layer built for a device that waits on descriptors of its
     * own (CO_DEVICE_LOOP_FDS, which every user of that layer sees): a
     * device without them keeps the record and the loop it had. */
    /* Descriptors of the program's own that each wait watches besides the
     * CAN socket (a line backend's): fills up to max entries of fds (events
     * set), returns how many; null: none. */
    unsigned (*pollFds)(struct pollfd *fds, unsigned max);
    /* after each such wait: the entries with revents filled in, the time */
    void (*afterWait)(const struct pollfd *fds, unsigned count, unsigned long long nowNs);
    /* milliseconds until the program's own work is due without an event on
     * its descriptors (a software debounce); 0xFFFFFFFF or null: none */
    UNSIGNED32 (*nextDueMs)(unsigned long long nowNs);
#endif
} DEVICE_LOOP_T;

/* How long the loop may sleep (milliseconds; 0xFFFFFFFF for "until a
 * frame"): until the next software timer is due, at most
 * DEVICE_HOUSEKEEPING_MS while busy or dropped console lines wait to be
 * reported. */
UNSIGNED32 device_sleep_limit_ms(bool busy);

/* Runs the loop on the started stack and driver until *pStop is set (for
 * ever without pStop). Each pass: the tick from the clock, beforePass,
 * coCommTask, afterPass, console_pass_done; then the next pass at once while
 * the stack has work pending or the driver wrote a frame, else
 * codrvWaitForEvent(device_sleep_limit_ms(busy())); with pollFds the wait
 * takes the program's descriptors too (codrvWaitForEventFds, no longer than
 * nextDueMs), and afterWait follows it. At its end the lines that wait are
 * written (console_poll). */
void device_run_loop(const DEVICE_LOOP_T *pProgram);

#endif
