// SPDX-License-Identifier: Apache-2.0
/* -i, -n and CANOPEN_NODE_ID for every device program; the program's own
 * letters go to its handler. */
#include "device_options.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "co_nmt.h"

char can_interface_name[16];
UNSIGNED8 can_node_id;

static DEVICE_NODE_ID_SOURCE_T nodeIdSource = DEVICE_NODE_ID_DEFAULT;

/* The longest option letters a program may add. */
static constexpr size_t PROGRAM_LETTERS_MAX = 40u;

bool parse_node_id(const char *text, UNSIGNED8 *pNodeId) {
    if (text == nullptr) {
        return false;
    }
    unsigned value = 0u;
    size_t len = 0u;
    for (; text[len] != '\0'; len++) {
        if ((len == 3u) || (text[len] < '0') || (text[len] > '9')) {
            return false;
        }
        value = (value * 10u) + static_cast<unsigned>(text[len] - '0');
    }
    if ((len == 0u) || (value < CO_NODE_ID_MIN) || (value > CO_NODE_ID_MAX)) {
        return false;
    }
    *pNodeId = static_cast<UNSIGNED8>(value);
    return true;
}

/* The refusal of a node-ID; the value is shown cut to 16 characters. */
static int refuseNodeId(FILE *messages, const char *source, const char *text) {
    (void)fprintf(messages, "invalid node-ID '%.16s' from %s, use a number from %u to %u\n", text, source,
                  static_cast<unsigned>(CO_NODE_ID_MIN), static_cast<unsigned>(CO_NODE_ID_MAX));
    return 1;
}

/* Without -n: the environment's node-ID, when it is set. */
static int nodeIdFromEnvironment(FILE *messages) {
    const char *env = getenv(DEVICE_NODE_ID_ENV);
    if (env == nullptr) {
        return DEVICE_CONTINUE;
    }
    if (!parse_node_id(env, &can_node_id)) {
        return refuseNodeId(messages, DEVICE_NODE_ID_ENV, env);
    }
    nodeIdSource = DEVICE_NODE_ID_ENVIRONMENT;
    return DEVICE_CONTINUE;
}

/* A name the kernel takes for a network interface: 1 to 15 characters, no
 * '/', ':' or white space, not "." or "..". */
static bool valid_interface_name(const char *name) {
    const size_t len = strnlen(name, sizeof(can_interface_name));
    if ((len == 0u) || (len >= sizeof(can_interface_name)) || (strcmp(name, ".") == 0) || (strcmp(name, "..") == 0)) {
        return false;
    }
    return strpbrk(name, "/: \t\n\v\f\r") == nullptr;
}

/* One option of the shared ones, or the program's. */
static int takeOption(int opt, const char *arg, const DEVICE_OPTIONS_T *pProgram) {
    switch (opt) {
    case 'i':
        if (!valid_interface_name(arg)) {
            (void)fprintf(pProgram->messages,
                          "invalid interface name, use 1 to 15 characters without '/', ':' or spaces\n");
            return 1;
        }
        (void)snprintf(can_interface_name, sizeof(can_interface_name), "%s", arg);
        return DEVICE_CONTINUE;
    case 'n':
        if (!parse_node_id(arg, &can_node_id)) {
            return refuseNodeId(pProgram->messages, "-n", arg);
        }
        nodeIdSource = DEVICE_NODE_ID_OPTION;
        return DEVICE_CONTINUE;
    default:
        return pProgram->onOption(opt, arg);
    }
}

int device_parse_options(int argc, char *argv[], const DEVICE_OPTIONS_T *pProgram) {
    (void)snprintf(can_interface_name, sizeof(can_interface_name), "%s", "can0");
    can_node_id = pProgram->defaultNodeId;
    nodeIdSource = DEVICE_NODE_ID_DEFAULT;

    char letters[PROGRAM_LETTERS_MAX + sizeof("i:n:")];
    if (strlen(pProgram->letters) > PROGRAM_LETTERS_MAX) {
        return 1;
    }
    (void)snprintf(letters, sizeof(letters), "%si:n:", pProgram->letters);

    /* 0 makes glibc's getopt start from scratch, so the parser can run again. */
    optind = 0;
    int opt;
    while ((opt = getopt(argc, argv, letters)) != -1) {
        const int action = takeOption(opt, optarg, pProgram);
        if (action != DEVICE_CONTINUE) {
            return action;
        }
    }
    return (nodeIdSource == DEVICE_NODE_ID_OPTION) ? DEVICE_CONTINUE : nodeIdFromEnvironment(pProgram->messages);
}

DEVICE_NODE_ID_SOURCE_T device_node_id_source(void) { return nodeIdSource; }
