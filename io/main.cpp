// SPDX-License-Identifier: Apache-2.0
/* Program entry of the I/O module canopen-io: the options, the configuration
 * file, the node-ID and the state directory, the CAN interface and the
 * node-ID claim, the lines, the stack; then the one event loop until SIGTERM
 * or SIGINT. Every failed start step ends the process with exit code 1 and
 * one line on standard error (16 for a node-ID in use, as every device). */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "co_drv.h"
#include "co_emcy.h"
#include "co_lss.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_store.h"
#include "codrv_socketcan.h"
#include "codrv_tick.h"
#include "device_claim.h"
#include "device_console.h"
#include "device_loop.h"
#include "device_options.h"
#include "device_store.h"
#include "gen_define.h"
#include "io_app.h"
#include "io_config.h"
#include "io_dio.h"
#include "io_lines.h"
#include "io_objdict.h"
#include "io_start.h"
#include "io_supervise.h"

namespace {

constexpr size_t ERR_MAX = 512u;

volatile sig_atomic_t stopSignal = 0;
/* The stop signal also writes a byte here, and the loop waits on the read
 * end: a signal that comes between the loop's look at stopSignal and its
 * wait still ends that wait. */
int stopPipe[2] = {-1, -1};

void onStopSignal(int sig) {
    stopSignal = sig;
    const char byte = 1;
    (void)!write(stopPipe[1], &byte, 1u);
}

IO_OPTIONS_T options;
IO_CONFIG_T config;
char err[ERR_MAX];
const IO_LINES_T *pLines = nullptr;
/* The state directory (the store keeps the pointer). */
char stateDir[IO_PATH_MAX + 1u];

[[noreturn]] void fail(int code) {
    (void)fprintf(stderr, "%s\n", err);
    exit(code);
}

/* The configuration file; without -c a missing default file says how to run
 * with simulated lines. */
void loadConfiguration(void) {
    if (!options.configGiven && (access(options.configPath, F_OK) != 0)) {
        (void)snprintf(err, sizeof err,
                       "canopen-io: no configuration file %.300s: give one with -c FILE (a file with the line "
                       "'backend = sim' runs with simulated lines)",
                       options.configPath);
        fail(1);
    }
    if (!io_config_load(options.configPath, &config, err, sizeof err)) {
        fail(1);
    }
}

/* The state directory, made 0700 if new; the sim socket's default in it. */
void prepareStateDirectory(UNSIGNED8 nodeId) {
    char *dir = stateDir;
    const size_t dirSize = sizeof stateDir;
    if (!io_state_dir(options.stateDir, can_interface_name, nodeId, dir, dirSize, err, sizeof err) ||
        !io_make_dir(dir, err, sizeof err)) {
        fail(1);
    }
    console_printf("state directory %s\n", dir);
    if ((config.backend == IO_BACKEND_SIM) && (config.simSocket[0] == '\0')) {
        const int n = snprintf(config.simSocket, sizeof config.simSocket, "%s/sim.sock", dir);
        if ((n < 0) || (static_cast<size_t>(n) >= sizeof config.simSocket)) {
            (void)snprintf(err, sizeof err,
                           "canopen-io: %.200s/sim.sock is too long for a socket (at most %u characters): "
                           "give sim-socket in %.200s",
                           dir, static_cast<unsigned>(IO_SOCKET_PATH_MAX), options.configPath);
            fail(1);
        }
    }
}

/* 0x1009 and 0x1018:4 before the stack starts (its resets keep both). */
UNSIGNED32 identity(void) {
    io_board_model(io_hardware_version, sizeof io_hardware_version, "/proc/device-tree/model",
                   "/sys/class/dmi/id/product_name");
    char machineId[64];
    if (!io_read_first_line("/etc/machine-id", machineId, sizeof machineId)) {
        machineId[0] = '\0';
    }
    char absPath[IO_PATH_MAX + 1u];
    if (realpath(options.configPath, absPath) == nullptr) {
        (void)snprintf(absPath, sizeof absPath, "%s", options.configPath);
    }
    return io_serial_number(&config, machineId, can_interface_name, absPath);
}

/* Storage (0x1010/0x1011) in the state directory: what a load did, one
 * console line each; a file ignored whole is also an EMCY once the stack
 * runs. */
bool storeFileIgnored = false;
bool storeEmcyDue = false;

void onStoreSkipped(const char *path, unsigned index, unsigned subIndex, const char *why) {
    console_printf("storage: %s: 0x%04x:%u skipped: %s\n", path, index, subIndex, why);
}
void onStoreIgnored(const char *path, const char *why) {
    console_printf("storage: %s ignored: %s\n", path, why);
    storeFileIgnored = true;
}
void onStoreLoaded(const char *path, unsigned values, unsigned skipped) {
    console_printf("storage: %s loaded: %u values, %u skipped\n", path, values, skipped);
}

const DEVICE_STORE_CONFIG_T storeConfig = {od_store_entries, CO_OD_STORE_CNT, CO_OD_IDENTITY, onStoreSkipped,
                                           onStoreIgnored,   onStoreLoaded,   nullptr};

/* Before the stack starts (its start loads the sets). */
void openStore(void) {
    char why[ERR_MAX];
    const bool ok = device_store_open(stateDir, &storeConfig, why, sizeof why);
    if (!ok) {
        console_printf("%s: 0x1010/0x1011 save nothing\n", why);
    }
    (void)coStoreRegister(&device_store_ind, ok ? CO_TRUE : CO_FALSE);
}

/* EMCY 0x6300 for a file ignored at a load, as soon as the node has a
 * node-ID to send it with. */
void sendStoreEmcy(void) {
    if (storeFileIgnored) {
        storeFileIgnored = false;
        storeEmcyDue = true;
    }
    if (storeEmcyDue && (coNmtGetNodeId() != CO_NODE_ID_UNCONFIGURED)) {
        static const UNSIGNED8 none[5] = {0u, 0u, 0u, 0u, 0u};
        if (coEmcyWriteReq(0x6300u, none) == RET_OK) {
            storeEmcyDue = false;
        }
    }
}

void serviceStore(void) {
    bool failed = false;
    char why[ERR_MAX];
    why[0] = '\0';
    if (device_store_service(&failed, why, sizeof why)) {
        if (failed) {
            console_printf("storage: %s\n", why);
        } else {
            console_printf("storage: done\n");
        }
    }
}

/* LSS: one console line per action; the node-ID claim once the module
 * has a node-ID; store configuration into the state directory. */
bool nodeIdClaimed = false;
bool claimRefused = false;

void claimNodeId(void) {
    if (nodeIdClaimed || (can_node_id == CO_NODE_ID_UNCONFIGURED)) {
        return;
    }
    if (!device_claim_node_id()) {
        claimRefused = true;
        stopSignal = SIGTERM;
        return;
    }
    nodeIdClaimed = true;
}

void onLss(CO_LSS_EVENT_T event, UNSIGNED16 value) {
    switch (event) {
    case CO_LSS_EVENT_NODE_ID:
        if (value == CO_NODE_ID_UNCONFIGURED) {
            console_printf("LSS: node-ID 255 in effect: unconfigured, LSS only\n");
        } else {
            console_printf("LSS: node-ID %u in effect\n", static_cast<unsigned>(value));
            if (!nodeIdClaimed) {
                can_node_id = static_cast<UNSIGNED8>(value);
                claimNodeId();
            }
        }
        break;
    case CO_LSS_EVENT_BIT_TIMING:
        console_printf("LSS: bit timing index %u configured\n", static_cast<unsigned>(value));
        break;
    case CO_LSS_EVENT_ACTIVATE_BIT_TIMING:
        console_printf("LSS: activate bit timing (switch delay %u ms): the interface's bit rate is set by the "
                       "unit's set-up step from the stored configuration, unchanged here\n",
                       static_cast<unsigned>(value));
        break;
    default:
        break;
    }
}

RET_T onLssStore(UNSIGNED8 nodeId, UNSIGNED8 bitRateIndex) {
    char why[ERR_MAX];
    if ((stateDir[0] == '\0') || !io_lss_write(stateDir, nodeId, bitRateIndex, why, sizeof why)) {
        console_printf("LSS: store configuration failed: %s\n", (stateDir[0] == '\0') ? "no state directory" : why);
        return RET_ERROR_STORE;
    }
    console_printf("LSS: stored node-ID %u, bit-rate index %u in %s/lss.conf\n", static_cast<unsigned>(nodeId),
                   static_cast<unsigned>(bitRateIndex), stateDir);
    return RET_OK;
}

/* The node-ID LSS stored in the state directory (255: none). */
UNSIGNED8 storedLssNodeId(UNSIGNED8 *pBitRateIndex) {
    UNSIGNED8 nodeId = CO_NODE_ID_UNCONFIGURED;
    char why[ERR_MAX];
    const IO_LSS_READ_T r = io_lss_read(stateDir, &nodeId, pBitRateIndex, why, sizeof why);
    if (r == IO_LSS_BAD) {
        console_printf("%s\n", why);
    } else if (r == IO_LSS_READ) {
        console_printf("LSS: stored node-ID %u, bit-rate index %u\n", static_cast<unsigned>(nodeId),
                       static_cast<unsigned>(*pBitRateIndex));
    } else {
        /* nothing stored */
    }
    return nodeId;
}

void startCan(void) {
    if (codrvCanSetInterface(can_interface_name) != RET_OK) {
        (void)snprintf(err, sizeof err, "canopen-io: cannot open the CAN interface %s", can_interface_name);
        fail(1);
    }
    /* A failed open has said why, naming the interface and the call. */
    if (codrvCanOpen() != RET_OK) {
        (void)snprintf(err, sizeof err, "canopen-io: cannot open the CAN interface %s", can_interface_name);
        fail(1);
    }
    /* an unconfigured module claims its node-ID when LSS gives it one */
    claimNodeId();
    if (claimRefused) {
        exit(DEVICE_EXIT_NODE_ID_IN_USE);
    }
}

void startLines(void) {
    pLines = (config.backend == IO_BACKEND_SIM) ? &io_sim_lines : &io_gpio_lines;
    if (!pLines->open(&config, io_app_input_changed, err, sizeof err)) {
        fail(1);
    }
    /* The gpio lines get a supervisor that holds them while the device lives
     * and drives their error values when it dies; simulated lines end with
     * the process that serves them. */
    if ((config.backend == IO_BACKEND_GPIO) && !io_supervise_start(pLines, err, sizeof err)) {
        pLines->close();
        fail(1);
    }
}

/* After each pass: the supervisor told the error values 0x6206, 0x6207 and
 * 0x6202 now give. */
void tellSupervisor(void) {
    for (unsigned g = 0; g < IO_OUT_GROUPS; g++) {
        const uint8_t mode = io_dio_group_value(0x6206u, g);
        const auto levels =
            static_cast<uint8_t>(io_dio_group_value(0x6207u, g) ^ io_dio_group_value(IO_OBJ_POLARITY_OUTPUT, g));
        io_supervise_update(g, mode, levels);
    }
}

/* 0x2110 "CAN health": the driver's figures and this start's number. */
constexpr UNSIGNED16 OBJ_CAN_HEALTH = 0x2110u;
UNSIGNED32 processStarts = 1u;

/* Counts this start of the device's process in the state directory (a
 * device the supervisor restarts counts again). */
void countStart(void) {
    char why[ERR_MAX];
    if (io_starts_count(stateDir, &processStarts, why, sizeof why) != IO_STARTS_COUNTED) {
        console_printf("%s\n", why);
    }
}

/* Before each pass, so that an SDO upload or a transmit PDO of the pass
 * carries the current figures: put when one changed, or after a reset,
 * which gives the entries their defaults (an idle pass puts nothing). */
constexpr unsigned HEALTH_FIGURES = 6u;
UNSIGNED32 healthShown[HEALTH_FIGURES];
unsigned healthResets = ~0u;

void refreshHealth(unsigned long long) {
    CODRV_CAN_HEALTH_T h;
    codrvCanHealth(&h);
    const UNSIGNED32 values[HEALTH_FIGURES] = {h.refusedWrites, h.rxLost,  h.busOff,
                                               h.errorPassive,  h.netDown, processStarts};
    const unsigned resets = io_app_resets();
    if ((resets == healthResets) && (memcmp(values, healthShown, sizeof values) == 0)) {
        return;
    }
    healthResets = resets;
    memcpy(healthShown, values, sizeof values);
    for (UNSIGNED8 sub = 1u; sub <= HEALTH_FIGURES; sub++) {
        (void)coOdPutObj_u32(OBJ_CAN_HEALTH, sub, values[sub - 1u]);
    }
}

void startStack(UNSIGNED8 nodeId, UNSIGNED32 serial) {
    (void)coNmtSetNodeId(nodeId);
    const RET_T ret = coCanOpenStackInit(nullptr);
    if ((ret != RET_OK) || (coOdPutObj_u32(0x1018u, 4u, serial) != RET_OK) || !io_app_register() ||
        (coEventRegister_LSS(onLss) != RET_OK) || (coEventRegister_LSS_STORE(onLssStore) != RET_OK)) {
        (void)snprintf(err, sizeof err, "canopen-io: the CANopen stack did not start (%d)", static_cast<int>(ret));
        pLines->close();
        fail(1);
    }
    codrvTickStart(CO_TIMER_INTERVAL_US, codrvClockNs());
    io_dio_start(pLines);
    /* A device the supervisor restarted shares the socket it opened: what
     * came while no device read it (commands, PDOs, requests of that time)
     * is dropped unread, and its losses are not this process's. */
    codrvCanDiscardReceived();
    refreshHealth(0u);
    if (codrvCanEnable() != RET_OK) {
        (void)snprintf(err, sizeof err, "canopen-io: cannot enable the CAN interface %s", can_interface_name);
        pLines->close();
        fail(1);
    }
}

void catchStopSignals(void) {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        (void)snprintf(err, sizeof err, "canopen-io: no pipe for the stop signals: %s", strerror(errno));
        fail(1);
    }
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    (void)sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGTERM, &sa, nullptr);
    (void)sigaction(SIGINT, &sa, nullptr);
}

/* The stop pipe first, the store's descriptor, then the backend's. */
unsigned linesPollFds(struct pollfd *fds, unsigned max) {
    fds[0] = {stopPipe[0], POLLIN, 0};
    fds[1] = {device_store_fd(), POLLIN, 0}; /* -1 without a store: poll skips it */
    return 2u + pLines->pollFds(fds + 2, max - 2u);
}
void linesService(const struct pollfd *fds, unsigned count, unsigned long long nowNs) {
    if ((fds[1].fd >= 0) && ((fds[1].revents & POLLIN) != 0)) {
        serviceStore();
    }
    pLines->service(fds + 2, count - 2u, nowNs);
}
void afterPass(void) {
    sendStoreEmcy();
    tellSupervisor();
}
UNSIGNED32 linesNextDueMs(unsigned long long nowNs) { return pLines->nextDueMs(nowNs); }

}  // namespace

int main(int argc, char *argv[]) {
    console_start();
    const int action = io_parse_options(argc, argv, &options);
    if (action != DEVICE_CONTINUE) {
        return action;
    }
    /* No LED redraws or escape codes: one plain line per event. */
    console_set_plain(true);
    loadConfiguration();
    prepareStateDirectory(io_state_dir_node_id(config.nodeId));
    UNSIGNED8 bitRateIndex = CO_LSS_BIT_RATE_NONE;
    const UNSIGNED8 nodeId = io_choose_node_id(storedLssNodeId(&bitRateIndex), config.nodeId);
    can_node_id = nodeId;
    const UNSIGNED32 serial = identity();
    catchStopSignals();
    startCan();
    startLines();
    countStart();
    openStore();
    startStack(nodeId, serial);
    console_printf("canopen-io %s: node-ID %u%s on %s, %s lines, serial 0x%08lx, board %s\n", IO_VERSION_TEXT,
                   static_cast<unsigned>(nodeId),
                   (nodeId == CO_NODE_ID_UNCONFIGURED) ? " (unconfigured: LSS only)" : "", can_interface_name,
                   (config.backend == IO_BACKEND_SIM) ? "simulated" : "gpio", static_cast<unsigned long>(serial),
                   io_hardware_version);
    io_app_show_leds();

    const DEVICE_LOOP_T loop = {refreshHealth, afterPass,    nullptr,       &stopSignal,
                                linesPollFds,  linesService, linesNextDueMs};
    device_run_loop(&loop);

    io_app_stopping();
    pLines->close();
    if (claimRefused) {
        console_printf("canopen-io: the node-ID LSS gave is in use on this host: stopped, lines released\n");
        return DEVICE_EXIT_NODE_ID_IN_USE;
    }
    console_printf("canopen-io: stopped by %s, lines released\n", (stopSignal == SIGINT) ? "SIGINT" : "SIGTERM");
    return 0;
}
