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

const char io_usage[] = "use: canopen-io [-i NAME] [-n N] [-c FILE] [-s DIR] [-h]\n"
                        "  -i NAME  CAN interface (default can0)\n"
                        "  -n N     node-ID 1..127 (else CANOPEN_NODE_ID, else the configuration's node-id)\n"
                        "  -c FILE  configuration file (default /etc/canopen-io/<interface>.conf)\n"
                        "  -s DIR   state directory (default $STATE_DIRECTORY, else\n"
                        "           $XDG_STATE_HOME/canopen-io/<interface>-<node-ID>, else\n"
                        "           ~/.local/state/canopen-io/<interface>-<node-ID>)\n"
                        "  -h       this text\n";

static IO_OPTIONS_T *pParsing = nullptr;

/* A path option: not empty, not longer than IO_PATH_MAX. */
static int takePath(char *out, const char *arg, const char *what) {
    if ((arg == nullptr) || (arg[0] == '\0') || (strlen(arg) > IO_PATH_MAX)) {
        (void)fprintf(stderr, "canopen-io: invalid %s, use a path of 1 to %u characters\n", what,
                      static_cast<unsigned>(IO_PATH_MAX));
        return 1;
    }
    (void)snprintf(out, IO_PATH_MAX + 1u, "%s", arg);
    return DEVICE_CONTINUE;
}

static int onOption(int opt, const char *arg) {
    switch (opt) {
    case 'c':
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

int io_parse_options(int argc, char *argv[], IO_OPTIONS_T *pOptions) {
    pOptions->configPath[0] = '\0';
    pOptions->configGiven = false;
    pOptions->stateDir[0] = '\0';
    pParsing = pOptions;
    const DEVICE_OPTIONS_T program = {"c:s:h", onOption, NODE_ID_NONE, stderr};
    const int action = device_parse_options(argc, argv, &program);
    pParsing = nullptr;
    if (action != DEVICE_CONTINUE) {
        return action;
    }
    if (optind < argc) {
        (void)fprintf(stderr, "canopen-io: unexpected argument '%.32s'\n", argv[optind]);
        (void)fputs(io_usage, stderr);
        return 1;
    }
    if (!pOptions->configGiven) {
        (void)snprintf(pOptions->configPath, sizeof(pOptions->configPath), "/etc/canopen-io/%s.conf",
                       can_interface_name);
    }
    return DEVICE_CONTINUE;
}

bool io_choose_node_id(UNSIGNED8 configNodeId, const char *configPath, UNSIGNED8 *pNodeId, char *err, size_t errSize) {
    if (device_node_id_source() != DEVICE_NODE_ID_DEFAULT) {
        *pNodeId = can_node_id;
        return true;
    }
    if ((configNodeId >= 1u) && (configNodeId <= 127u)) {
        *pNodeId = configNodeId;
        return true;
    }
    (void)snprintf(err, errSize,
                   "canopen-io: no node-ID: give one with -n N, with CANOPEN_NODE_ID or as node-id in %.300s",
                   configPath);
    return false;
}

/* out = the parts joined; false when it does not fit. */
static bool joinPath(char *out, size_t outSize, const char *base, const char *rest, const char *interfaceName,
                     UNSIGNED8 nodeId) {
    const int n = snprintf(out, outSize, "%s%s%s-%u", base, rest, interfaceName, static_cast<unsigned>(nodeId));
    return (n > 0) && (static_cast<size_t>(n) < outSize);
}

bool io_state_dir(const char *given, const char *interfaceName, UNSIGNED8 nodeId, char *out, size_t outSize, char *err,
                  size_t errSize) {
    const char *systemd = getenv("STATE_DIRECTORY");
    const char *xdg = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    bool ok = false;
    if ((given != nullptr) && (given[0] != '\0')) {
        ok = snprintf(out, outSize, "%s", given) < static_cast<int>(outSize);
    } else if ((systemd != nullptr) && (systemd[0] != '\0')) {
        const size_t len = strcspn(systemd, ":");
        ok = (len < outSize) && (len > 0u);
        if (ok) {
            (void)snprintf(out, outSize, "%.*s", static_cast<int>(len), systemd);
        }
    } else if ((xdg != nullptr) && (xdg[0] == '/')) {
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

bool io_make_dir(const char *path, char *err, size_t errSize) {
    char part[IO_PATH_MAX + 1u];
    const size_t len = strlen(path);
    if ((len == 0u) || (len > IO_PATH_MAX)) {
        (void)snprintf(err, errSize, "canopen-io: invalid directory '%.64s'", path);
        return false;
    }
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
    struct stat st = {};
    if ((stat(path, &st) != 0) || !S_ISDIR(st.st_mode)) {
        (void)snprintf(err, errSize, "canopen-io: %.300s is no directory", path);
        return false;
    }
    return true;
}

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
    size_t len = strnlen(out, static_cast<size_t>(n)); /* the device tree's strings end in a NUL */
    out[len] = '\0';
    len = strcspn(out, "\n");
    while ((len > 0u) && ((out[len - 1u] == ' ') || (out[len - 1u] == '\t') || (out[len - 1u] == '\r'))) {
        len--;
    }
    out[len] = '\0';
    return len > 0u;
}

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
        hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    }
    return hash;
}

uint32_t io_serial_number(const IO_CONFIG_T *pConfig, const char *machineId, const char *interfaceName,
                          const char *configAbsPath) {
    if (pConfig->hasSerial) {
        return pConfig->serial;
    }
    uint32_t hash = 2166136261u;
    hash = fnv1a(hash, machineId);
    hash = fnv1a(hash, "\n");
    hash = fnv1a(hash, interfaceName);
    hash = fnv1a(hash, "\n");
    return fnv1a(hash, configAbsPath);
}
