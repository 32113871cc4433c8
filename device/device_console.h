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

/* Writes one line as printf formats it, cut to 511 characters (in the event
 * loop at the end of the pass: console_pass_done). A line that
 * cannot be written at once (stdout is a pipe or terminal nobody reads) is
 * dropped and counted, and once output flows again "console: N lines
 * dropped" is printed before the next line. What stdio still holds for
 * stdout goes out first. */
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Lines dropped since the last notice. */
unsigned long console_dropped(void);
/* Writes the lines that wait (see console_pass_done), then the notice of
 * dropped lines if there is one and the console takes it now; true when
 * nothing is left to report. From here on lines are written at once again,
 * until the next console_pass_done. What stdout is (terminal, pipe, socket,
 * file) is looked at again at the first write after this call or
 * console_pass_done and after a failed write, not for every line: code that
 * points stdout elsewhere calls it before the next line. The event loop
 * calls it when it ends. */
bool console_poll(void);
/* The event loop's end of a pass. From the first call on, the lines of a
 * pass wait until it ends, and one pass longer when workWaits (the stack
 * has work right behind it: the answer to a request that came with the
 * frame that printed them goes out first); then they are written as
 * console_printf would have written them at once, in their order, and the
 * notice of dropped lines follows as console_poll prints it. */
void console_pass_done(bool workWaits);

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
