// SPDX-License-Identifier: Apache-2.0
/* The I/O module's supervisor: the outputs go to their error values even
 * when the device's process dies (SIGKILL, a crash, the OOM killer).
 *
 * Once the lines are taken, the program forks: the parent becomes the
 * supervisor (named co-supervise), the child runs the device. Both hold the
 * same line requests (a fork shares the kernel's request descriptors), so
 * the lines stay requested while either lives. The device tells the
 * supervisor each output group's error mask and error levels (0x6206, and
 * 0x6207 XOR 0x6202) as fixed-size records over a socketpair, which the
 * supervisor checks and otherwise ignores. When the device ends by a signal
 * other than the supervisor's own (its end of the socketpair closes, or it
 * is reaped), the supervisor drives those error values at once and, after a
 * second, forks a new device from its own copy of the program (the lines
 * still taken), which starts the stack and drives the lines as every start
 * does. A device that exits (a refused start, SIGTERM or SIGINT) ends the
 * supervisor with the same status; SIGTERM or SIGINT sent to the supervisor
 * is passed on to the device.
 *
 * The supervisor reads nothing but its child's records and signals: no
 * socket another process can reach, no file, no privilege beyond the
 * program's own. */
#ifndef IO_SUPERVISE_H
#define IO_SUPERVISE_H

#include <cstdint>

#include "io_lines.h"

/* One record from the device: an output group's error mask and the logical
 * levels its masked lines take when the device dies. */
struct IoSuperviseRecord {
    uint8_t tag;   /* IO_SUPERVISE_TAG */
    uint8_t group; /* from 0, below IO_OUT_GROUPS */
    uint8_t mask;
    uint8_t levels;
};
#define IO_SUPERVISE_TAG 0xE5u

/* Error values of every output group, as the supervisor keeps them: every
 * line to logical 0 until the device says otherwise (0x6206's and 0x6207's
 * defaults). */
struct IoSuperviseTable {
    uint8_t mask[IO_OUT_GROUPS];
    uint8_t levels[IO_OUT_GROUPS];
};
void io_supervise_table_init(IoSuperviseTable *pTable);

/* A received record of n bytes applied to the table: false (table as it
 * was) for a record of another size, tag or a group out of range. */
bool io_supervise_accept(IoSuperviseTable *pTable, const void *pData, long n);

/* Drives every group's masked lines to their error levels through the
 * backend; false when the kernel refused one. */
bool io_supervise_apply(const IoSuperviseTable *pTable, const IO_LINES_T *pLines);

/* Forks the device and supervises it as above; returns only in a device
 * process (the first or a restarted one). false with one line in err when
 * no socketpair, signal descriptor or process could be made (then nothing
 * was forked). */
bool io_supervise_start(const IO_LINES_T *pLines, char *err, size_t errSize);

/* In the device: tells the supervisor a group's error mask and levels when
 * they differ from what it was last told (a record that cannot be sent now
 * is sent at a later call). Does nothing without a supervisor. */
void io_supervise_update(unsigned group, uint8_t mask, uint8_t levels);

#endif
