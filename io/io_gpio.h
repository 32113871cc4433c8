// SPDX-License-Identifier: Apache-2.0
/* The gpio line backend (io_gpio_lines, io_lines.h) beyond the interface
 * every backend shares: how a line given by number is read, and the
 * directory searched for GPIO chips. */
#ifndef IO_GPIO_H
#define IO_GPIO_H

#include <cstdint>

/* A line given as a decimal offset ("27"): true and *pOffset set when text is
 * one to ten digits with a value below 2^32; false for anything else (then
 * the text is a line name). */
bool io_gpio_parse_offset(const char *text, uint32_t *pOffset);

/* The directory searched for gpiochip* devices when a chip is named by its
 * device name or label ("/dev" unless set; a chip given by path is opened
 * as it is). dir must stay valid; nullptr restores "/dev". */
void io_gpio_set_dev_dir(const char *dir);

#endif
