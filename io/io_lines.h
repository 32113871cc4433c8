// SPDX-License-Identifier: Apache-2.0
/* The line backends of the I/O module: what the digital I/O layer needs of
 * the input and output lines, whatever serves them (the kernel's GPIO
 * character device, or simulated lines).
 *
 * Levels here are logical: active-low from the configuration is applied by
 * the backend (for gpio as the kernel's line flag). A bit without a line
 * reads 0 and ignores writes. Groups count from 0 (the configuration's and
 * the dictionary's group 1 is 0 here).
 *
 * The backend runs in the device's one event loop: it names the descriptors
 * it waits on, and is serviced after each wait. It never blocks and holds no
 * thread. */
#ifndef IO_LINES_H
#define IO_LINES_H

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "io_config.h"

/* Most descriptors a backend waits on at once (line requests, a listening
 * socket and its connections). */
#define IO_LINES_MAX_FDS 16u

/* Called by the backend for each change of an input group's logical levels,
 * in the order the changes happened (two edges of a short pulse are two
 * calls), with the group and its new levels. */
typedef void (*IO_INPUT_CHANGE_T)(unsigned group, uint8_t levels);

typedef struct {
    /* Takes every line the configuration names (inputs with edge events,
     * outputs driven to their logical 0) and calls nothing yet. false: a
     * chip or line that does not exist or that another program holds, with
     * one line in err naming it (and the configuration file's line). */
    bool (*open)(const IO_CONFIG_T *pConfig, IO_INPUT_CHANGE_T onChange, char *err, size_t errSize);
    /* Fills up to max entries of fds with the descriptors to wait on
     * (events set, revents 0); returns how many. */
    unsigned (*pollFds)(struct pollfd *fds, unsigned max);
    /* After the wait: fds as pollFds gave them, with revents filled in by the
     * wait, and the time (CLOCK_MONOTONIC, ns). Reads the events, calls
     * onChange for each change. */
    void (*service)(const struct pollfd *fds, unsigned count, unsigned long long nowNs);
    /* Milliseconds until service must run without a descriptor event (a
     * software debounce running); 0xFFFFFFFF when nothing is due. */
    uint32_t (*nextDueMs)(unsigned long long nowNs);
    /* The logical levels of an input group as they stand now. */
    uint8_t (*readInputs)(unsigned group);
    /* The filter (debounce) on for the bits set in mask, off for the others,
     * with the configuration's period. false when the kernel refused. */
    bool (*setDebounce)(unsigned group, uint8_t mask);
    /* Drives the lines of an output group whose bits are set in mask to the
     * logical levels in values (one request per call); the others keep their
     * state. false when the kernel refused. */
    bool (*writeOutputs)(unsigned group, uint8_t mask, uint8_t values);
    /* Releases every line (outputs keep the level they have). */
    void (*close)(void);
} IO_LINES_T;

extern const IO_LINES_T io_gpio_lines;
extern const IO_LINES_T io_sim_lines;

#endif
