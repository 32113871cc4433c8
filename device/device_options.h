// SPDX-License-Identifier: Apache-2.0
/* The command line options every device program shares: -i, the SocketCAN
 * interface, and -n, the node-ID, with CANOPEN_NODE_ID when -n is not given.
 * A program adds its own option letters and handles them itself. */
#ifndef DEVICE_OPTIONS_H
#define DEVICE_OPTIONS_H

#include <cstdio>

#include "co_datatype.h"

/* SocketCAN interface the driver binds to; "can0" by default. */
extern char can_interface_name[16];

/* Node-ID the device takes at every reset communication; the program's
 * default unless -n or CANOPEN_NODE_ID chose one. */
extern UNSIGNED8 can_node_id;

/* Environment variable that gives the node-ID when -n does not (a service's
 * environment file sets it). */
#define DEVICE_NODE_ID_ENV "CANOPEN_NODE_ID"

/* device_parse_options() result, and an option handler's, when start-up goes
 * on. */
#define DEVICE_CONTINUE (-1)

/* Where can_node_id came from. */
typedef enum {
    DEVICE_NODE_ID_DEFAULT = 0,     /* neither -n nor the environment */
    DEVICE_NODE_ID_OPTION = 1,      /* -n */
    DEVICE_NODE_ID_ENVIRONMENT = 2, /* CANOPEN_NODE_ID */
} DEVICE_NODE_ID_SOURCE_T;

/* A program's part of the command line. */
typedef struct {
    /* its own option letters in getopt's form ("b:D:h"); without 'i' and 'n' */
    const char *letters;
    /* called for each of its letters with the option's argument (or null),
     * and with '?' for an unknown option or a missing argument, after
     * getopt's complaint; DEVICE_CONTINUE to go on, otherwise the exit code,
     * which ends the parse at once */
    int (*onOption)(int opt, const char *arg);
    /* the node-ID when neither -n nor the environment gives one (may be one
     * no node can have, such as 255 for "not configured") */
    UNSIGNED8 defaultNodeId;
    /* where a refused -i, -n or CANOPEN_NODE_ID is said (stdout, stderr) */
    FILE *messages;
} DEVICE_OPTIONS_T;

/* A node-ID as a user writes it: 1 to 3 decimal digits, 1..127, nothing
 * else (no sign, blank or hexadecimal). false for null or anything else;
 * *pNodeId is changed only on success. */
bool parse_node_id(const char *text, UNSIGNED8 *pNodeId);

/* Sets can_interface_name to "can0" and can_node_id to the program's default,
 * then reads the options, the program's letters and "i:n:", in order:
 * -i NAME   the SocketCAN interface; a name the kernel would refuse (empty,
 *           over 15 characters, '/', ':', white space, "." or "..") says
 *           why and returns 1; the last -i wins;
 * -n N      the node-ID, 1..127; anything else says why and returns 1; the
 *           last -n wins;
 * others    the program's handler; a result other than DEVICE_CONTINUE is
 *           returned at once.
 * Without -n the node-ID comes from $CANOPEN_NODE_ID when that is set; a
 * set but invalid value (empty included) says why and returns 1. With -n the
 * environment is not read: the option wins. The parser can run again (it
 * restarts getopt). Returns DEVICE_CONTINUE when start-up goes on, otherwise
 * the exit code; 1 as well for a program whose letters do not fit (over 40
 * characters). */
int device_parse_options(int argc, char *argv[], const DEVICE_OPTIONS_T *pProgram);

/* How the last device_parse_options() chose can_node_id. */
DEVICE_NODE_ID_SOURCE_T device_node_id_source(void);

#endif
