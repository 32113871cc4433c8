// SPDX-License-Identifier: Apache-2.0
/* The I/O module's start-up decisions, apart from the start itself so that
 * each can be tried alone: its command line (-i, -n as every device, -c,
 * -s, -h), where the node-ID comes from, the configuration file's and the
 * state directory's default places, the board's model for 0x1009 and the
 * serial number of 0x1018:4. Each writes one line into err when it fails
 * (at most errSize bytes, terminated, no newline). */
#ifndef IO_START_H
#define IO_START_H

#include <cstddef>
#include <cstdint>

#include "co_datatype.h"
#include "io_config.h"

/* Longest path kept (configuration file, state directory). */
#define IO_PATH_MAX 4095u

typedef struct {
    char configPath[IO_PATH_MAX + 1u]; /* -c, else /etc/canopen-io/<interface>.conf */
    bool configGiven;                  /* -c was given */
    char stateDir[IO_PATH_MAX + 1u];   /* -s, else empty (io_state_dir chooses) */
} IO_OPTIONS_T;

/* The usage text of -h. */
extern const char io_usage[];

/* Reads the command line into *pOptions and can_interface_name /
 * can_node_id (device_options.h; node-ID 255 when neither -n nor
 * CANOPEN_NODE_ID gives one). Returns DEVICE_CONTINUE, or the exit code: 0
 * after the usage for -h, 1 after one line on stderr for a bad option or
 * value. */
int io_parse_options(int argc, char *argv[], IO_OPTIONS_T *pOptions);

/* The node-ID in order of its sources: -n, CANOPEN_NODE_ID (both already
 * in can_node_id), the node-ID LSS stored (lssNodeId, 255: none), the
 * configuration's node-id (0: none); 255 (unconfigured: LSS only) when none
 * gives one. */
UNSIGNED8 io_choose_node_id(UNSIGNED8 lssNodeId, UNSIGNED8 configNodeId);

/* The node-ID that names the default state directory (io_state_dir): -n,
 * CANOPEN_NODE_ID, else the configuration's node-id, else 255. Not the one
 * LSS stored, which is read from that directory: the directory stays the
 * same when LSS numbers the module. */
UNSIGNED8 io_state_dir_node_id(UNSIGNED8 configNodeId);

/* The state directory: -s (given, may be null or empty), else the first of
 * $STATE_DIRECTORY (systemd's StateDirectory=, a colon-separated list),
 * else $XDG_STATE_HOME/canopen-io/<interface>-<node-ID>, else
 * $HOME/.local/state/canopen-io/<interface>-<node-ID>. false when none can
 * be formed (no HOME, a path too long). */
bool io_state_dir(const char *given, const char *interfaceName, UNSIGNED8 nodeId, char *out, size_t outSize, char *err,
                  size_t errSize);

/* Creates the directory and its missing parents, the new ones with mode
 * 0700; an existing directory is taken as it is. false when it cannot be
 * made or is no directory. */
bool io_make_dir(const char *path, char *err, size_t errSize);

/* The board's model for 0x1009: the device tree's model, else DMI's
 * product name, else "unknown"; a single line of printable characters. */
void io_board_model(char *out, size_t outSize, const char *deviceTreeModel, const char *dmiProductName);

/* 0x1018:4: the configuration's serial when it has one, else a number
 * derived from the machine's identity (its machine-id text), the interface
 * and the configuration file's absolute path: the same on every start of the
 * same set-up, different for two modules on one machine. */
uint32_t io_serial_number(const IO_CONFIG_T *pConfig, const char *machineId, const char *interfaceName,
                          const char *configAbsPath);

/* The first line of a small text file (at most outSize - 1 bytes, newline
 * and trailing blanks removed); false when it cannot be read or is empty. */
bool io_read_first_line(const char *path, char *out, size_t outSize);

/* The LSS configuration the module keeps in its state directory: the file
 * lss.conf, two lines "node-id N" (1..127, 255 unconfigured) and
 * "bit-rate-index I" (the CiA table's index 0..8, 255 none). */
#define IO_LSS_BIT_RATE_INDEX_MAX 8u
typedef enum { IO_LSS_NONE, IO_LSS_READ, IO_LSS_BAD } IO_LSS_READ_T;
/* Reads it: IO_LSS_READ with both values, IO_LSS_NONE when there is no
 * file, IO_LSS_BAD (a line in err) when it cannot be read or holds anything
 * else; without IO_LSS_READ the values are 255. */
IO_LSS_READ_T io_lss_read(const char *dir, UNSIGNED8 *pNodeId, UNSIGNED8 *pBitRateIndex, char *err, size_t errSize);
/* Writes it atomically (lss.conf.tmp, fsync, rename, the directory
 * fsynced): a kill at any instant leaves the old file or the new one. false
 * with a line in err when a step fails. */
bool io_lss_write(const char *dir, UNSIGNED8 nodeId, UNSIGNED8 bitRateIndex, char *err, size_t errSize);

/* The module's process starts, kept in the state directory's file starts:
 * one line, the decimal count (1 to 4294967295). */
typedef enum { IO_STARTS_COUNTED, IO_STARTS_BAD, IO_STARTS_UNSAVED } IO_STARTS_T;
/* Counts this start: *pStarts becomes the file's count plus one, written
 * back atomically as io_lss_write writes (through starts.new), and IO_STARTS_COUNTED
 * (a missing file counts from 0). IO_STARTS_BAD with a line in err for a
 * file that cannot be read or holds anything else (too long, torn, not a
 * regular file): counted from 0, the file written anew. IO_STARTS_UNSAVED
 * with a line in err, and *pStarts 1 (this process), without a directory or
 * when the file cannot be written. The count stays at 4294967295 once it
 * got there. */
IO_STARTS_T io_starts_count(const char *dir, UNSIGNED32 *pStarts, char *err, size_t errSize);

#endif
