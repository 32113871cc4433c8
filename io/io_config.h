// SPDX-License-Identifier: Apache-2.0
/* The I/O module's configuration file: which GPIO line serves each bit of
 * the digital input and output groups, and the module's settings.
 *
 *   node-id = 5                  optional, 1..127
 *   serial = 0x00001234          optional, 0x1018:4
 *   backend = gpio | sim         default gpio
 *   debounce-us = 10000          the input filter's period, default 10000
 *   sim-socket = PATH            sim only
 *   in G.B = CHIP LINE [FLAG...]   G 1..IO_IN_GROUPS, B 0..7
 *   out G.B = CHIP LINE [FLAG...]  G 1..IO_OUT_GROUPS, B 0..7
 *
 * One setting a line, '#' starts a comment, blanks around '=' do not matter.
 * FLAG is pull-up, pull-down, bias-disabled or active-low. The parser is
 * strict: an unknown key, a group or bit outside the build's groups, a bit
 * or a line named twice, a flag that does not exist or a value out of range
 * is an error that names the file, the line number and what is wrong.
 * Whether a chip or line exists is the backend's question (io_lines.h). */
#ifndef IO_CONFIG_H
#define IO_CONFIG_H

#include <cstddef>
#include <cstdint>

/* Groups of 8 lines each way; the build sets them (at least 2). */
#ifndef IO_IN_GROUPS
#define IO_IN_GROUPS 2u
#endif
#ifndef IO_OUT_GROUPS
#define IO_OUT_GROUPS 2u
#endif
#define IO_GROUP_BITS 8u

/* Line flags of an entry. */
enum : uint32_t {
    IO_LINE_PULL_UP = 1u,
    IO_LINE_PULL_DOWN = 2u,
    IO_LINE_BIAS_DISABLED = 4u,
    IO_LINE_ACTIVE_LOW = 8u,
};

/* Longest chip or line name kept (the kernel's own limit is 32 for names;
 * a path may be longer). */
#define IO_NAME_MAX 64u
/* Longest Unix socket path (sun_path less its terminator). */
#define IO_SOCKET_PATH_MAX 107u

typedef enum { IO_BACKEND_GPIO = 0, IO_BACKEND_SIM = 1 } IO_BACKEND_KIND_T;

/* One bit's line: used is false when the file names no line for the bit. */
typedef struct {
    bool used;
    char chip[IO_NAME_MAX + 1u]; /* device name (gpiochip0), label or path */
    char line[IO_NAME_MAX + 1u]; /* line name (GPIO17) or offset ("27") */
    uint32_t flags;              /* IO_LINE_... */
    unsigned fileLine;           /* line number in the file, for messages */
} IO_LINE_CONF_T;

typedef struct {
    uint8_t nodeId; /* 0: not given */
    bool hasSerial;
    uint32_t serial;
    IO_BACKEND_KIND_T backend;
    uint32_t debounceUs;
    char simSocket[IO_SOCKET_PATH_MAX + 1u]; /* empty: the default */
    IO_LINE_CONF_T in[IO_IN_GROUPS][IO_GROUP_BITS];
    IO_LINE_CONF_T out[IO_OUT_GROUPS][IO_GROUP_BITS];
} IO_CONFIG_T;

/* Parses text (len bytes, not necessarily terminated) into *pConfig, which
 * it first sets to the defaults. fileName is only used in messages. On an
 * error returns false and writes one line into err (at most errSize bytes,
 * terminated, no newline): "FILE:LINE: what is wrong". */
bool io_config_parse(const char *fileName, const char *text, size_t len, IO_CONFIG_T *pConfig, char *err,
                     size_t errSize);

/* Reads and parses the file at path (at most 64 KiB); an unreadable file is
 * an error naming the file and the reason. */
bool io_config_load(const char *path, IO_CONFIG_T *pConfig, char *err, size_t errSize);

#endif
