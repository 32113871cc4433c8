// SPDX-License-Identifier: Apache-2.0
/* What the I/O module's program fills into its dictionary at start. */
#ifndef IO_OBJDICT_H
#define IO_OBJDICT_H

/* 0x1009, the board's model: a terminated string the program writes before
 * the stack starts. */
#define IO_HARDWARE_VERSION_SIZE 64u
extern char io_hardware_version[IO_HARDWARE_VERSION_SIZE];

#endif
