// SPDX-License-Identifier: Apache-2.0
/* The device's error chain: each error kind with its EMCY code, its error
 * register (0x1001) bit and its error behaviour (0x1029 sub-index), the
 * errors that stand, and what happens when one comes and when it goes.
 *
 *   | kind            | EMCY   | 0x1001 bit        | 0x1029 | communication error |
 *   | HB_LOSS         | 0x8130 | 4 (communication) | sub 1  | yes                 |
 *   | LIFE_GUARD      | 0x8130 | 4                 | sub 1  | yes                 |
 *   | RPDO_DEADLINE   | 0x8250 | 4                 | sub 1  | yes                 |
 *   | PDO_LENGTH      | 0x8210 | 4                 | -      | no                  |
 *   | CAN_LOSS        | 0x8110 | 4                 | -      | no                  |
 *   | BUS_OFF         | 0x8140 | 4                 | sub 1  | yes                 |
 *   | OUTPUT          | 0x2300 | 0 (generic)       | sub 2  | no                  |
 *
 * An error is one kind and one instance (a node-ID, a PDO number, a group):
 * raising a standing one does nothing. Raising sends its EMCY (the bus-off's
 * only when it has gone: nothing can be sent while off, so its EMCY comes
 * with its end), sets the kind's register bit, applies its 0x1029 action
 * (in OPERATIONAL: 0 pre-operational, 1 no change, 2 stopped) and, for a
 * communication error or when the behaviour took the node out of
 * OPERATIONAL, calls the device's communication error function.
 * Clearing sends EMCY 0x0000 with the register as it then is; a kind's bit
 * is cleared when no other error of a kind with that bit stands.
 *
 * Everything runs on the stack's thread. */
#ifndef IO_ERRORS_H
#define IO_ERRORS_H

#include "co_datatype.h"

typedef enum {
    IO_ERR_HB_LOSS = 0,
    IO_ERR_LIFE_GUARD = 1,
    IO_ERR_RPDO_DEADLINE = 2,
    IO_ERR_PDO_LENGTH = 3,
    IO_ERR_CAN_LOSS = 4,
    IO_ERR_BUS_OFF = 5,
    IO_ERR_OUTPUT = 6,
    IO_ERR_KINDS = 7
} IO_ERR_KIND_T;

/* Called when a communication error comes (kind, instance). */
typedef void (*IO_ERR_COMM_T)(IO_ERR_KIND_T kind, UNSIGNED8 instance);

/* Forgets every error (no EMCY) and takes the device's function. */
void io_err_init(IO_ERR_COMM_T onCommError);

/* An error comes: true when it is new. */
bool io_err_raise(IO_ERR_KIND_T kind, UNSIGNED8 instance);
/* An error goes: true when it stood. */
bool io_err_clear(IO_ERR_KIND_T kind, UNSIGNED8 instance);
/* Every standing error of a kind goes (each with its EMCY 0x0000). */
void io_err_clear_kind(IO_ERR_KIND_T kind);

bool io_err_active(IO_ERR_KIND_T kind, UNSIGNED8 instance);
/* Whether any communication error stands. */
bool io_err_comm_active(void);

/* The stack sent an emergency of its own (its EMCY indication): a code of
 * the table is entered as a standing error of that kind with the instance
 * the five bytes name (byte 0), and its bit is set before the frame goes. */
void io_err_stack_emcy(UNSIGNED16 code, const UNSIGNED8 *pAddErrorBytes);

/* The error behaviour of 0x1029 sub-index sub, now: true when it took the
 * node out of OPERATIONAL. */
bool io_err_behaviour(UNSIGNED8 sub);

#endif
