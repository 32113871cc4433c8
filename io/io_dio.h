// SPDX-License-Identifier: Apache-2.0
/* The digital I/O layer of the I/O module (CiA 401): between the line
 * backend (io_lines.h) and the dictionary's objects 0x6000..0x6008 (inputs)
 * and 0x6200..0x6208 (outputs).
 *
 * Inputs: 0x6000 bit = the line's logical level (active-low is the
 * backend's) XOR the 0x6002 bit; the 0x6003 bits turn the backend's filter
 * on. A change of 0x6000 is an interrupt when 0x6005 is 1 and the changed
 * bit is set in 0x6006, or it rose and is set in 0x6007, or it fell and is
 * set in 0x6008; an interrupt requests every transmit PDO that maps the
 * group (the stack sends the valid ones of an event type while the node is
 * OPERATIONAL, its inhibit time respected).
 *
 * Outputs: line = 0x6200 bit XOR 0x6202 bit, driven only where the 0x6208
 * bit is 1 (elsewhere the line keeps its level), as soon as an SDO write or
 * a receive PDO changed them; one backend write per group whose driven
 * lines change.
 *
 * Everything runs on the stack's thread, from the program's indications and
 * the backend's change callback. */
#ifndef IO_DIO_H
#define IO_DIO_H

#include <cstdint>

#include "co_datatype.h"
#include "io_lines.h"

/* Index of the objects the layer serves. */
#define IO_OBJ_READ_INPUT 0x6000u
#define IO_OBJ_POLARITY_INPUT 0x6002u
#define IO_OBJ_FILTER_INPUT 0x6003u
#define IO_OBJ_GLOBAL_INTERRUPT 0x6005u
#define IO_OBJ_MASK_ANY 0x6006u
#define IO_OBJ_MASK_RISING 0x6007u
#define IO_OBJ_MASK_FALLING 0x6008u
#define IO_OBJ_WRITE_OUTPUT 0x6200u
#define IO_OBJ_POLARITY_OUTPUT 0x6202u
#define IO_OBJ_ERROR_MODE_OUTPUT 0x6206u
#define IO_OBJ_ERROR_VALUE_OUTPUT 0x6207u
#define IO_OBJ_FILTER_MASK_OUTPUT 0x6208u

/* After the stack's start (the dictionary has its defaults) and the
 * backend's open: takes the backend, sets the filters from 0x6003, reads
 * every input group into 0x6000 (no interrupt) and drives every output group
 * to 0x6200 XOR 0x6202 where 0x6208 is set. */
void io_dio_start(const IO_LINES_T *pLines);

/* What an input change did. */
typedef enum {
    IO_DIO_INPUT_SAME = 0,      /* 0x6000 is unchanged */
    IO_DIO_INPUT_CHANGED = 1,   /* 0x6000 changed, no interrupt */
    IO_DIO_INPUT_INTERRUPT = 2, /* 0x6000 changed: an interrupt, the PDOs that map it requested */
} IO_DIO_INPUT_T;

/* An input group's new logical levels, as the backend reports them (the
 * program's IO_INPUT_CHANGE_T calls it). Ignored before io_dio_start and
 * for a group out of range. */
IO_DIO_INPUT_T io_dio_input_changed(unsigned group, uint8_t levels);

/* After every NMT reset (the node is in RESET_COMM; a reset node has given
 * the application objects their defaults): the filters and outputs as the
 * objects now say, the inputs read anew (no interrupt). */
void io_dio_reset(void);

/* An SDO write is about to change index:sub with the value at pData
 * (little-endian, as received): RET_OK to accept it, RET_SDO_INVALID_VALUE
 * for a value out of the object's range (0x6005 is BOOLEAN). */
RET_T io_dio_check_write(UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData);

/* After an SDO write of index:sub: the outputs driven, the filter set or
 * the inputs evaluated with a new polarity, as the object asks. */
void io_dio_object_written(UNSIGNED16 index, UNSIGNED8 subIndex);

/* After receive PDO pdoNr wrote its data: the outputs driven. */
void io_dio_pdo_received(UNSIGNED16 pdoNr);

/* Sub-index group + 1 of a group object (0x6000, 0x6200, ...): its value,
 * 0 for a group or object the dictionary does not have. */
uint8_t io_dio_group_value(UNSIGNED16 index, unsigned group);

/* The logical levels the layer last drove on an output group (group from
 * 0), for the console. */
uint8_t io_dio_output_lines(unsigned group);

/* Backend writes the kernel refused since the start. */
unsigned long io_dio_write_failures(void);

/* The error state of the outputs: every line whose 0x6206 bit is set is
 * driven at once to its 0x6207 bit XOR its 0x6202 bit and held there (the
 * objects' changes do not reach it) until io_dio_error_release. Calling it
 * while held drives them again. */
void io_dio_error_values(void);
/* The held lines follow their objects again from the next change on. */
void io_dio_error_release(void);
bool io_dio_error_held(void);

/* Whether the last backend write of an output group was refused. */
bool io_dio_output_failed(unsigned group);

#endif
