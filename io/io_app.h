// SPDX-License-Identifier: Apache-2.0
/* The I/O module's part of the stack's indications: each hands the digital
 * I/O layer (io_dio.h) what concerns it and prints one plain console line
 * (NMT state changes, PDOs received, SDO writes, LED state changes). */
#ifndef IO_APP_H
#define IO_APP_H

#include <cstdint>

/* Registers the module's indications with the started stack (NMT, SDO
 * check-write and write, receive PDO and its deadline, both LEDs, CAN
 * state). false when the stack refused one. */
bool io_app_register(void);

/* The backend's change callback (IO_INPUT_CHANGE_T): hands the change to the
 * digital I/O layer and prints what it did. */
void io_app_input_changed(unsigned group, uint8_t levels);

/* The console line of the LEDs' states, printed when one changed since the
 * last line. */
void io_app_show_leds(void);

/* The life guarding time-out of the node's master came (lost) or went:
 * the communication error EMCY 0x8130 with the error behaviour and the
 * outputs' error values, or its end. */
void io_app_life_guarding(bool lost);

/* The program ends on a signal: the outputs go to their error values. */
void io_app_stopping(void);

/* The number of resets (communication or node) the stack has made so far:
 * a value the program keeps in an object that a reset restores to its
 * default is put again when this changes. */
unsigned io_app_resets(void);

#endif
