// SPDX-License-Identifier: Apache-2.0
#include "io_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_options.h"

/* A node-ID no node has: the module is not configured. */
static constexpr UNSIGNED8 NODE_ID_NONE = 255u;

// The defaults and the order of sources are spelled out here but computed elsewhere: option
// letters in onOption, the node-ID order in io_choose_node_id, the directory order in
// io_state_dir. A change in one of them needs the same change in this text.
const char io_usage[] = "use: canopen-io [-i NAME] [-n N] [-c FILE] [-s DIR] [-h]\n"
                        "  -i NAME  CAN interface (default can0)\n"
                        "  -n N     node-ID 1..127 (else CANOPEN_NODE_ID, else the one LSS stored, else the\n"
                        "           configuration's node-id, else unconfigured: LSS only)\n"
                        "  -c FILE  configuration file (default /etc/canopen-io/<interface>.conf)\n"
                        "  -s DIR   state directory (default $STATE_DIRECTORY, else\n"
                        "           $XDG_STATE_HOME/canopen-io/<interface>-<node-ID>, else\n"
                        "           ~/.local/state/canopen-io/<interface>-<node-ID>)\n"
                        "  -h       this text\n";

// The options being filled while device_parse_options runs. onOption gets no context argument, so
// io_parse_options passes its target through this pointer and clears it afterwards; two parses
// cannot run at the same time.
static IO_OPTIONS_T *pParsing = nullptr;

/* A path option: not empty, not longer than IO_PATH_MAX. */
static int takePath(char *out, const char *arg, const char *what) {
    // out must have room for IO_PATH_MAX + 1 bytes. Because the length is checked first, the copy
    // below cannot cut a path short.
    if ((arg == nullptr) || (arg[0] == '\0') || (strlen(arg) > IO_PATH_MAX)) {
        (void)fprintf(stderr, "canopen-io: invalid %s, use a path of 1 to %u characters\n", what,
                      static_cast<unsigned>(IO_PATH_MAX));
        return 1;
    }
    (void)snprintf(out, IO_PATH_MAX + 1u, "%s", arg);
    return DEVICE_CONTINUE;
}

// Handles the letters this program adds to the common ones. DEVICE_CONTINUE goes on; 0 (help was
// asked for) and 1 (bad usage) come back to the caller of io_parse_options as its result.
static int onOption(int opt, const char *arg) {
    switch (opt) {
    case 'c':
        // Set before the path is checked, so that an explicit -c is never replaced by the default
        // path.
        pParsing->configGiven = true;
        return takePath(pParsing->configPath, arg, "configuration file (-c)");
    case 's':
        return takePath(pParsing->stateDir, arg, "state directory (-s)");
    case 'h':
        (void)fputs(io_usage, stdout);
        return 0;
    default:
        /* getopt has said what was wrong */
        (void)fputs(io_usage, stderr);
        return 1;
    }
}

// Fills pOptions from the command line. The caller goes on only on DEVICE_CONTINUE; an empty
// stateDir means that -s was not given and lets io_state_dir look at the environment.
int io_parse_options(int argc, char *argv[], IO_OPTIONS_T *pOptions) {
    pOptions->configPath[0] = '\0';
    pOptions->configGiven = false;
    pOptions->stateDir[0] = '\0';
    pParsing = pOptions;
    // NODE_ID_NONE goes in as the default node-ID. Whether a real one was given is asked later
    // through device_node_id_source, in io_choose_node_id and io_state_dir_node_id.
    const DEVICE_OPTIONS_T program = {"c:s:h", onOption, NODE_ID_NONE, stderr};
    const int action = device_parse_options(argc, argv, &program);
    pParsing = nullptr;
    if (action != DEVICE_CONTINUE) {
        return action;
    }
    // getopt leaves optind at the first argument that is no option. This program takes none, so a
    // leftover word is refused instead of ignored.
    if (optind < argc) {
        (void)fprintf(stderr, "canopen-io: unexpected argument '%.32s'\n", argv[optind]);
        (void)fputs(io_usage, stderr);
        return 1;
    }
    // Built only after the parse, since it needs the final can_interface_name: with can0 the path
    // is /etc/canopen-io/can0.conf. configGiven stays false, so the caller can tell the default
    // from a path the user named.
    if (!pOptions->configGiven) {
        (void)snprintf(pOptions->configPath, sizeof(pOptions->configPath), "/etc/canopen-io/%s.conf",
                       can_interface_name);
    }
    return DEVICE_CONTINUE;
}

// The first source with a usable value wins: option or environment, then the LSS file, then the
// configuration. Stored values outside 1..127 count as absent, so the 255 that io_lss_read gives
// for no node-ID falls through to the configuration's: 255 and 12 give 12.
UNSIGNED8 io_choose_node_id(UNSIGNED8 lssNodeId, UNSIGNED8 configNodeId) {
    if (device_node_id_source() != DEVICE_NODE_ID_DEFAULT) {
        return can_node_id;
    }
    if ((lssNodeId >= 1u) && (lssNodeId <= 127u)) {
        return lssNodeId;
    }
    if ((configNodeId >= 1u) && (configNodeId <= 127u)) {
        return configNodeId;
    }
    return NODE_ID_NONE;
}

// Same order as io_choose_node_id but without the LSS value: lss.conf lies inside the directory
// this number helps to name, so it cannot be read yet. The directory therefore keeps its name when
// LSS stores another node-ID.
UNSIGNED8 io_state_dir_node_id(UNSIGNED8 configNodeId) {
    if (device_node_id_source() != DEVICE_NODE_ID_DEFAULT) {
        return can_node_id;
    }
    if ((configNodeId >= 1u) && (configNodeId <= 127u)) {
        return configNodeId;
    }
    return NODE_ID_NONE;
}

/* out = the parts joined; false when it does not fit. */
static bool joinPath(char *out, size_t outSize, const char *base, const char *rest, const char *interfaceName,
                     UNSIGNED8 nodeId) {
    // For example "/home/u", "/.local/state/canopen-io/", "can0" and 5 give
    // /home/u/.local/state/canopen-io/can0-5. Without a node-ID the name ends in -255.
    const int n = snprintf(out, outSize, "%s%s%s-%u", base, rest, interfaceName, static_cast<unsigned>(nodeId));
    return (n > 0) && (static_cast<size_t>(n) < outSize);
}

// Chooses the path and creates nothing; io_make_dir does that. The first source that applies
// decides alone: if its path does not fit, the result is false and the next source is not tried.
bool io_state_dir(const char *given, const char *interfaceName, UNSIGNED8 nodeId, char *out, size_t outSize, char *err,
                  size_t errSize) {
    const char *systemd = getenv("STATE_DIRECTORY");
    const char *xdg = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    bool ok = false;
    if ((given != nullptr) && (given[0] != '\0')) {
        // snprintf returns the length the whole text needs, so a value of outSize or more means it
        // was cut.
        ok = snprintf(out, outSize, "%s", given) < static_cast<int>(outSize);
    } else if ((systemd != nullptr) && (systemd[0] != '\0')) {
        // systemd separates several state directories by colons; the first is taken:
        // "/var/lib/a:/var/lib/b" gives len 10 and /var/lib/a. It is used as it stands, without
        // interface or node-ID added.
        const size_t len = strcspn(systemd, ":");
        ok = (len < outSize) && (len > 0u);
        if (ok) {
            (void)snprintf(out, outSize, "%.*s", static_cast<int>(len), systemd);
        }
    } else if ((xdg != nullptr) && (xdg[0] == '/')) {
        // Only an absolute XDG_STATE_HOME counts; a relative one is passed over and HOME is looked
        // at.
        ok = joinPath(out, outSize, xdg, "/canopen-io/", interfaceName, nodeId);
    } else if ((home != nullptr) && (home[0] == '/')) {
        ok = joinPath(out, outSize, home, "/.local/state/canopen-io/", interfaceName, nodeId);
    } else {
        (void)snprintf(err, errSize,
                       "canopen-io: no state directory: give one with -s DIR (neither STATE_DIRECTORY, "
                       "XDG_STATE_HOME nor HOME is set)");
        return false;
    }
    if (!ok) {
        (void)snprintf(err, errSize, "canopen-io: the state directory's path is too long (at most %u characters)",
                       static_cast<unsigned>(outSize - 1u));
    }
    return ok;
}

// Creates the directory with its missing parents, like mkdir -p, with mode 0700 for those it
// makes. Existing ones keep their mode.
bool io_make_dir(const char *path, char *err, size_t errSize) {
    char part[IO_PATH_MAX + 1u];
    const size_t len = strlen(path);
    if ((len == 0u) || (len > IO_PATH_MAX)) {
        (void)snprintf(err, errSize, "canopen-io: invalid directory '%.64s'", path);
        return false;
    }
    // Each '/' and the final NUL end a prefix to create: "/a/b" makes "/a" at i = 2 and "/a/b" at
    // i = 4. Starting at 1 skips the root, and running to len inclusive brings in the last part.
    for (size_t i = 1u; i <= len; i++) {
        if ((path[i] != '/') && (path[i] != '\0')) {
            continue;
        }
        memcpy(part, path, i);
        part[i] = '\0';
        if ((mkdir(part, 0700) != 0) && (errno != EEXIST)) {
            (void)snprintf(err, errSize, "canopen-io: cannot create the directory %.300s: %s", part, strerror(errno));
            return false;
        }
    }
    // EEXIST above is also what mkdir reports for a plain file of that name, so the end result is
    // checked to be a directory. stat follows links, so a link to a directory is accepted.
    struct stat st = {};
    if ((stat(path, &st) != 0) || !S_ISDIR(st.st_mode)) {
        (void)snprintf(err, errSize, "canopen-io: %.300s is no directory", path);
        return false;
    }
    return true;
}

// Gives the first line without trailing blanks; false when it is empty or the file cannot be read.
// If the open fails, out is left untouched, so callers must not use it after false. A line longer
// than outSize - 1 bytes is cut.
bool io_read_first_line(const char *path, char *out, size_t outSize) {
    if (outSize == 0u) {
        return false;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = read(fd, out, outSize - 1u);
    (void)close(fd);
    if (n <= 0) {
        out[0] = '\0';
        return false;
    }
    // read adds no terminator, so the search for a NUL is bounded by n. At most outSize - 1 bytes
    // were read, which leaves room for the one set next.
    size_t len = strnlen(out, static_cast<size_t>(n)); /* the device tree's strings end in a NUL */
    out[len] = '\0';
    len = strcspn(out, "\n");
    while ((len > 0u) && ((out[len - 1u] == ' ') || (out[len - 1u] == '\t') || (out[len - 1u] == '\r'))) {
        len--;
    }
    out[len] = '\0';
    return len > 0u;
}

// Tries the device tree first, then the DMI name, then settles for "unknown", so out holds a
// terminated, non-empty string unless outSize is 0.
void io_board_model(char *out, size_t outSize, const char *deviceTreeModel, const char *dmiProductName) {
    if (outSize == 0u) {
        return;
    }
    if (!io_read_first_line(deviceTreeModel, out, outSize) && !io_read_first_line(dmiProductName, out, outSize)) {
        (void)snprintf(out, outSize, "%s", "unknown");
        return;
    }
    for (char *p = out; *p != '\0'; p++) {
        const auto c = static_cast<unsigned char>(*p);
        if ((c < 0x20u) || (c > 0x7Eu)) {
            *p = '?'; /* a visible string of printable characters */
        }
    }
}

/* FNV-1a over a text, continuing from hash. */
static uint32_t fnv1a(uint32_t hash, const char *text) {
    for (const char *p = text; *p != '\0'; p++) {
        // The multiplication wraps modulo 2^32, as FNV-1a wants. The unsigned cast keeps the
        // result the same whether char is signed or not.
        hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    }
    return hash;
}

uint32_t io_serial_number(const IO_CONFIG_T *pConfig, const char *machineId, const char *interfaceName,
                          const char *configAbsPath) {
    // A configured serial is taken as it is, even 0, since hasSerial and not the value decides.
    if (pConfig->hasSerial) {
        return pConfig->serial;
    }
    // The same machine, interface and configuration path give the same number at each start. The
    // newlines keep the parts apart, so "ab" with "c" hashes differently from "a" with "bc".
    // Changing the order, a separator or the start value changes the serial number of installed
    // devices.
    uint32_t hash = 2166136261u;
    hash = fnv1a(hash, machineId);
    hash = fnv1a(hash, "\n");
    hash = fnv1a(hash, interfaceName);
    hash = fnv1a(hash, "\n");
    return fnv1a(hash, configAbsPath);
}

/* The LSS configuration file in the state directory. */
static bool lssPath(const char *dir, const char *suffix, char *out, size_t outSize) {
    const int n = snprintf(out, outSize, "%s/lss.conf%s", dir, suffix);
    return (n > 0) && (static_cast<size_t>(n) < outSize);
}

/* A number of the LSS file's line "key N" (decimal), within max. */
static bool lssNumber(const char *line, const char *key, unsigned max, unsigned *pValue) {
    // The blank after the key is required, so a longer word that merely begins with the key does
    // not match. line[keyLen] exists because the key's characters matched before it.
    const size_t keyLen = strlen(key);
    if ((strncmp(line, key, keyLen) != 0) || (line[keyLen] != ' ')) {
        return false;
    }
    const char *p = line + keyLen + 1u;
    if ((*p < '0') || (*p > '9')) {
        return false;
    }
    unsigned v = 0u;
    for (; (*p >= '0') && (*p <= '9'); p++) {
        v = (v * 10u) + static_cast<unsigned>(*p - '0');
        // Checked at each digit, so that a long run of digits cannot overflow v: with max 255,
        // "256" goes 2, 25, 256 and is refused.
        if (v > max) {
            return false;
        }
    }
    // The number must end its line; "5x" or "5 " is refused.
    if ((*p != '\0') && (*p != '\n')) {
        return false;
    }
    *pValue = v;
    return true;
}

// Both outputs are set to "none" (255) first and changed only when the whole file is valid, so a
// half-good file never yields one of its values. IO_LSS_BAD comes with a line in err, IO_LSS_NONE
// without.
IO_LSS_READ_T io_lss_read(const char *dir, UNSIGNED8 *pNodeId, UNSIGNED8 *pBitRateIndex, char *err, size_t errSize) {
    *pNodeId = NODE_ID_NONE;
    *pBitRateIndex = 0xFFu;
    char path[IO_PATH_MAX + 16u];
    if (!lssPath(dir, "", path, sizeof path)) {
        (void)snprintf(err, errSize, "LSS: the state directory's path is too long for lss.conf");
        return IO_LSS_BAD;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file is the normal state before LSS has stored anything, so it is no error.
        if (errno == ENOENT) {
            return IO_LSS_NONE;
        }
        (void)snprintf(err, errSize, "LSS: %.300s cannot be read (%s): ignored", path, strerror(errno));
        return IO_LSS_BAD;
    }
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    (void)close(fd);
    // A full buffer is refused, since the file may go on beyond it; this also keeps text[n] inside
    // the array.
    if ((n <= 0) || (static_cast<size_t>(n) >= sizeof text)) {
        (void)snprintf(err, errSize, "LSS: %.300s is empty or too long: ignored", path);
        return IO_LSS_BAD;
    }
    text[n] = '\0';
    const char *second = strchr(text, '\n');
    unsigned nodeId = 0u;
    unsigned bitRate = 0u;
    // Exactly two lines in this order. In "node-id 5\nbit-rate-index 2\n" n is 27, second points
    // at index 9, and the next newline is at index 26, the last byte; any text after it fails the
    // last test.
    if ((second == nullptr) || !lssNumber(text, "node-id", 255u, &nodeId) ||
        !(((nodeId >= 1u) && (nodeId <= 127u)) || (nodeId == NODE_ID_NONE)) ||
        !lssNumber(second + 1, "bit-rate-index", 255u, &bitRate) ||
        !((bitRate <= IO_LSS_BIT_RATE_INDEX_MAX) || (bitRate == 0xFFu)) || (strchr(second + 1, '\n') != &text[n - 1])) {
        (void)snprintf(err, errSize, "LSS: %.300s is no stored LSS configuration: ignored", path);
        return IO_LSS_BAD;
    }
    *pNodeId = static_cast<UNSIGNED8>(nodeId);
    *pBitRateIndex = static_cast<UNSIGNED8>(bitRate);
    return IO_LSS_READ;
}

/* Writes len bytes of text as the file path atomically through tmp (fsync,
 * rename, the directory dir fsynced): a kill at any instant leaves the old
 * file or the new one. false with a line in err ("<what>: ...") when a step
 * fails. */
static bool writeAtomically(const char *dir, const char *path, const char *tmp, const char *text, size_t len,
                            const char *what, char *err, size_t errSize) {
    // tmp must be on the same file system as path for rename to work; both callers put it in dir.
    // O_TRUNC drops what a killed run left there, and O_NOFOLLOW refuses a link at that name.
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        (void)snprintf(err, errSize, "%s: cannot create %.300s: %s", what, tmp, strerror(errno));
        return false;
    }
    // The data must be on the disk before the rename, or a power cut could leave the new name on
    // an empty or partial file. A short write counts as a failure.
    const bool written = (write(fd, text, len) == static_cast<ssize_t>(len)) && (fsync(fd) == 0);
    // Kept because close may overwrite errno.
    const int writeErrno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed || (rename(tmp, path) != 0)) {
        (void)snprintf(err, errSize, "%s: cannot write %.300s: %s", what, path, strerror(written ? errno : writeErrno));
        (void)unlink(tmp);
        return false;
    }
    // The rename itself lasts through a power cut only once the directory is synced. A failure
    // from here on returns false although path already holds the new text.
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if ((dfd < 0) || (fsync(dfd) != 0)) {
        (void)snprintf(err, errSize, "%s: cannot sync the directory %.300s: %s", what, dir, strerror(errno));
        if (dfd >= 0) {
            (void)close(dfd);
        }
        return false;
    }
    (void)close(dfd);
    return true;
}

// Stores what io_lss_read reads back; the values are not checked here, and one that io_lss_read
// does not accept makes it reject the whole file at the next start.
bool io_lss_write(const char *dir, UNSIGNED8 nodeId, UNSIGNED8 bitRateIndex, char *err, size_t errSize) {
    // The 16 extra bytes hold "/lss.conf.tmp" and its NUL behind a directory of IO_PATH_MAX
    // characters.
    char path[IO_PATH_MAX + 16u];
    char tmp[IO_PATH_MAX + 16u];
    if (!lssPath(dir, "", path, sizeof path) || !lssPath(dir, ".tmp", tmp, sizeof tmp)) {
        (void)snprintf(err, errSize, "LSS: the state directory's path is too long for lss.conf");
        return false;
    }
    char text[64];
    const int len = snprintf(text, sizeof text, "node-id %u\nbit-rate-index %u\n", static_cast<unsigned>(nodeId),
                             static_cast<unsigned>(bitRateIndex));
    return writeAtomically(dir, path, tmp, text, static_cast<size_t>(len), "LSS", err, errSize);
}

/* The count of a starts file's text (n bytes): one decimal number 1 to
 * 4294967295 without leading zeros, then a newline and nothing else. */
static bool startsNumber(const char *text, size_t n, UNSIGNED32 *pValue) {
    constexpr size_t DIGITS_MAX = 10u;
    // Two bytes are one digit and the newline, eleven are ten digits and the newline. The test for
    // a leading '0' also refuses the count 0 itself, which io_starts_count does not write.
    if ((n < 2u) || (n > (DIGITS_MAX + 1u)) || (text[n - 1u] != '\n') || (text[0] == '0')) {
        return false;
    }
    unsigned long long v = 0u;
    for (size_t i = 0u; i < (n - 1u); i++) {
        if ((text[i] < '0') || (text[i] > '9')) {
            return false;
        }
        v = (v * 10u) + static_cast<unsigned long long>(text[i] - '0');
    }
    // Ten digits reach at most 9999999999, which fits unsigned long long, so one check after the
    // loop is enough.
    if (v > 0xFFFFFFFFull) {
        return false;
    }
    *pValue = static_cast<UNSIGNED32>(v);
    return true;
}

/* The count the starts file holds: IO_STARTS_COUNTED with it, IO_STARTS_BAD
 * (a line in err) for a file that is no count, or none (0, counted). */
static IO_STARTS_T readStarts(const char *path, UNSIGNED32 *pCount, char *err, size_t errSize) {
    *pCount = 0u;
    /* not blocking on a FIFO put there, not following a link */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return IO_STARTS_COUNTED;
        }
        (void)snprintf(err, errSize, "starts: %.300s cannot be read (%s): counted from 0", path, strerror(errno));
        return IO_STARTS_BAD;
    }
    struct stat st = {};
    /* one byte more than the longest count: a longer file is none */
    char text[16];
    ssize_t n = -1;
    // Checked on the open descriptor, so it is the very file that is read. Anything but a regular
    // file leaves n at -1 and is reported as holding no count.
    if ((fstat(fd, &st) == 0) && S_ISREG(st.st_mode)) {
        n = read(fd, text, sizeof text);
    }
    (void)close(fd);
    if ((n < 0) || !startsNumber(text, static_cast<size_t>(n), pCount)) {
        *pCount = 0u;
        (void)snprintf(err, errSize, "starts: %.300s holds no start count: counted from 0", path);
        return IO_STARTS_BAD;
    }
    return IO_STARTS_COUNTED;
}

// Adds this start to the stored count: a file with "41\n" gives 42 and is rewritten as "42\n", no
// file gives 1. pStarts is 1 from the beginning, so each early return still leaves a usable count.
IO_STARTS_T io_starts_count(const char *dir, UNSIGNED32 *pStarts, char *err, size_t errSize) {
    *pStarts = 1u;
    char path[IO_PATH_MAX + 16u];
    char tmp[IO_PATH_MAX + 16u];
    if ((dir == nullptr) || (dir[0] == '\0')) {
        (void)snprintf(err, errSize, "starts: no state directory: 0x2110:6 counts this process only");
        return IO_STARTS_UNSAVED;
    }
    const int n = snprintf(path, sizeof path, "%s/starts", dir);
    const int m = snprintf(tmp, sizeof tmp, "%s/starts.new", dir);
    if ((n <= 0) || (static_cast<size_t>(n) >= sizeof path) || (m <= 0) || (static_cast<size_t>(m) >= sizeof tmp)) {
        (void)snprintf(err, errSize,
                       "starts: the state directory's path is too long: 0x2110:6 counts this process only");
        return IO_STARTS_UNSAVED;
    }
    UNSIGNED32 before = 0u;
    // A bad file does not stop the counting: before is 0 then, the file is replaced with 1, and
    // found carries IO_STARTS_BAD to the caller together with the line in err.
    const IO_STARTS_T found = readStarts(path, &before, err, errSize);
    /* the count stays at its largest value */
    const UNSIGNED32 now = (before == 0xFFFFFFFFu) ? before : (before + 1u);
    char text[16];
    const int len = snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(now));
    char why[IO_PATH_MAX + 400u];
    // When the new count cannot be stored, pStarts stays 1 even if an older count was read, and
    // this message replaces the one readStarts may have left in err.
    if (!writeAtomically(dir, path, tmp, text, static_cast<size_t>(len), "starts", why, sizeof why)) {
        (void)snprintf(err, errSize, "%.700s: 0x2110:6 counts this process only", why);
        return IO_STARTS_UNSAVED;
    }
    *pStarts = now;
    return found;
}
