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
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_store.h"
#include "codrv_socketcan.h"
#include "codrv_tick.h"
#include "device_claim.h"
#include "device_console.h"
#include "device_loop.h"
#include "device_options.h"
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
    char dir[IO_PATH_MAX + 1u];
    const size_t dirSize = sizeof dir;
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
    if (!device_claim_node_id()) {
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

void startStack(UNSIGNED8 nodeId, UNSIGNED32 serial) {
    (void)coNmtSetNodeId(nodeId);
    const RET_T ret = coCanOpenStackInit(nullptr);
    if ((ret != RET_OK) || (coOdPutObj_u32(0x1018u, 4u, serial) != RET_OK) || !io_app_register()) {
        (void)snprintf(err, sizeof err, "canopen-io: the CANopen stack did not start (%d)", static_cast<int>(ret));
        pLines->close();
        fail(1);
    }
    codrvTickStart(CO_TIMER_INTERVAL_US, codrvClockNs());
    io_dio_start(pLines);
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

/* The stop pipe first, then the backend's descriptors. */
unsigned linesPollFds(struct pollfd *fds, unsigned max) {
    fds[0] = {stopPipe[0], POLLIN, 0};
    return 1u + pLines->pollFds(fds + 1, max - 1u);
}
void linesService(const struct pollfd *fds, unsigned count, unsigned long long nowNs) {
    pLines->service(fds + 1, count - 1u, nowNs);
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
    UNSIGNED8 nodeId = 0u;
    if (!io_choose_node_id(config.nodeId, options.configPath, &nodeId, err, sizeof err)) {
        fail(1);
    }
    can_node_id = nodeId;
    prepareStateDirectory(nodeId);
    const UNSIGNED32 serial = identity();
    catchStopSignals();
    startCan();
    startLines();
    startStack(nodeId, serial);
    console_printf("canopen-io %s: node-ID %u on %s, %s lines, serial 0x%08lx, board %s\n", IO_VERSION_TEXT,
                   static_cast<unsigned>(nodeId), can_interface_name,
                   (config.backend == IO_BACKEND_SIM) ? "simulated" : "gpio", static_cast<unsigned long>(serial),
                   io_hardware_version);
    io_app_show_leds();

    const DEVICE_LOOP_T loop = {nullptr,      tellSupervisor, nullptr,       &stopSignal,
                                linesPollFds, linesService,   linesNextDueMs};
    device_run_loop(&loop);

    io_app_stopping();
    pLines->close();
    console_printf("canopen-io: stopped by %s, lines released\n", (stopSignal == SIGINT) ? "SIGINT" : "SIGTERM");
    return 0;
}
