// SPDX-License-Identifier: Apache-2.0
/* The example CiA 401 device's application: its buffers, its part of the
 * command line, the desktop notification, the counters, and the indications
 * it registers with the stack together with their console display (the
 * console itself, -i and -n are the device layer's). Everything runs on the
 * main thread. */
#ifndef APP_H
#define APP_H

#include "co_commtask.h"
#include "co_datatype.h"
#include "co_nmt.h"
#include "device_console.h"
#include "device_options.h"
#include "gen_define.h" /* uname[256], notification[100] */

/* Device name shown in the start-up messages; "/dev/can0" by default. */
extern char can_device_name[100];

/* parse_options() result when start-up goes on. */
#define APP_CONTINUE DEVICE_CONTINUE

/* Prints the usage text "use: slave* [-D device] [-i interface] [-n node-ID]" /
 * "Default CAN device is can0" / the node-ID line. */
void usage(void);

/* Sets can_device_name to "/dev/can0", then reads the options "b:D:hi:n:"
 * with device_parse_options (device_options.h: -i and -n, CANOPEN_NODE_ID,
 * their messages on stdout), the node-ID CO_NODE_ID by default:
 * -D NAME   NAME if it begins with '.' or '/', else "/dev/" NAME; cut to 49
 *           characters; the last -D wins; only shown, the interface stays;
 * -i NAME   the SocketCAN interface; a name the kernel would refuse (empty,
 *           over 15 characters, '/', ':', white space, "." or "..") prints
 *           why and returns 1; the last -i wins;
 * -n N      the node-ID, 1..127; anything else prints why and returns 1;
 *           the last -n wins;
 * -b RATE   prints the hint to use the ip tool; returns 1;
 * -h        prints the usage text; returns 0;
 * any other option or a missing argument: getopt's complaint, the usage
 *           text, returns 0.
 * Without -n the node-ID comes from $CANOPEN_NODE_ID when that is set; a
 * set but invalid value (empty included) prints why and returns 1. With -n
 * the environment is not read: the option wins.
 * Returns APP_CONTINUE when start-up goes on, otherwise the exit code. */
int parse_options(int argc, char *argv[]);

/* Reads the first line of /proc/version (newline kept, at most 255
 * characters) into uname, or "can't open /proc/version" when it cannot be
 * opened. */
void get_version(void);
/* The same from another file; get_version() uses "/proc/version". */
void read_version(const char *path);

/* Shows TEXT through "notify-send TEXT", TEXT as the one argument and never
 * through a shell; a TEXT beginning with '-' is preceded by "--" so
 * notify-send cannot take it for an option. The device never waits for the
 * command: it is started and left running. At most one runs at a time; a
 * TEXT given meanwhile is kept (the newest replaces an older one) and shown
 * when the running one has ended (notification_poll). The outcome does not
 * matter to the device; the result only tells whether the command could be
 * started (false: not installed), or true when the TEXT was kept. */
bool show_notification(const char *text);
/* Reaps the notification command once it has ended (never waits), then
 * starts the kept text, if any. Called by the main loop on every pass. */
void notification_poll(void);
/* true while a notification command runs or a text is kept for later. */
bool notification_busy(void);

/* The counters of 0x3000: sub-index 1 advances one step per 2 ms from the
 * start of the application loop, wrapping after 5000 to 0 (1, 2, ..., 5000,
 * 0, 1, ...); sub-index 2 is 5000 minus sub-index 1. counter_value gives
 * sub-index 1 for a time since the start. counter_start sets the start (a
 * CLOCK_MONOTONIC reading in nanoseconds); counter_update writes both
 * sub-indices for the moment nowNs. The main loop updates them before each
 * pass and the SDO read indication before a read of 0x3000, so whoever reads
 * them sees the value of that moment. */
UNSIGNED16 counter_value(unsigned long long elapsedNs);
void counter_start(unsigned long long nowNs);
void counter_update(unsigned long long nowNs);

/* The LED line: "> " green LED, red LED ('O' on, blank off) in colour,
 * ending in a carriage return so the next one overwrites it. On a plain
 * console (console_set_plain) instead one line "LEDs: green STATE, red STATE" when
 * the indicator state of a LED (off, on, blinking, single flash, ...) has
 * changed since the last such line, and nothing otherwise: no escape
 * codes, no redraw on every blink. */
void showLEDs(void);

/* "digout port:%2d, value:0x%02x, %3d": 0x6200:port XOR the polarity 0x6202:port. */
void byte_out_printf(UNSIGNED8 port);

/* Indications registered with the stack. */
RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState);
void hbState(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState);
RET_T sdoServerReadInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T sdoServerCheckWriteInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex,
                             const UNSIGNED8 *pData);
RET_T sdoServerWriteInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);
void pdoInd(UNSIGNED16 pdoNr);
void pdoRecEvent(UNSIGNED16 pdoNr);
void ledGreenInd(BOOL_T on);
void ledRedInd(BOOL_T on);
void canInd(CO_CAN_STATE_T canState);
void commInd(CO_COMM_STATE_EVENT_T commEvent);

#endif
