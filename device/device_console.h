// SPDX-License-Identifier: Apache-2.0
/* The console of a device program: standard output written without ever
 * waiting, so that the device's CAN work never stalls behind a terminal or a
 * pipe nobody reads, and the choice between the terminal's drawing (escape
 * codes, lines redrawn in place) and plain lines (the journal, NO_COLOR).
 * Everything runs on the main thread; nothing is allocated. */
#ifndef DEVICE_CONSOLE_H
#define DEVICE_CONSOLE_H

/* Prepares the standard streams at program start, before any file or socket
 * is opened: each closed one of descriptors 0 to 2 is opened on /dev/null (a
 * socket opened later would otherwise get that number and receive the
 * console lines), and stdout is made line-buffered, so lines reach a pipe as
 * they are printed. */
void console_start(void);

/* Writes one line as printf formats it, cut to 511 characters. A line that
 * cannot be written at once (stdout is a pipe or terminal nobody reads) is
 * dropped and counted, and once output flows again "console: N lines
 * dropped" is printed before the next line. What stdio still holds for
 * stdout goes out first. */
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Lines dropped since the last notice. */
unsigned long console_dropped(void);
/* Prints the notice of dropped lines if there is one and the console takes
 * it now; true when nothing is left to report. The event loop calls it after
 * every pass. What stdout is (terminal, pipe, socket, file) is looked at
 * again at the first write after this call and after a failed write, not
 * for every line: code that points stdout elsewhere calls it before the
 * next line. */
bool console_poll(void);

/* Plain console output is wanted when stdout is the journal (JOURNAL_STREAM
 * names the device and inode of stdout, as systemd sets it) or NO_COLOR is
 * set and not empty. */
bool console_plain_wanted(void);
/* Chooses plain lines (true: no escape codes, no redraws) or the terminal's
 * drawing (false, the default). The console writes either the same way; the
 * choice tells the program's displays what to draw. */
void console_set_plain(bool plain);
bool console_plain(void);

#endif
