// SPDX-License-Identifier: Apache-2.0
/* A test device with LSS for the end-to-end fastscan: the reference device's
 * dictionary plus LSS, started without a node-ID and with the serial number
 * given. Usage: lss_device INTERFACE SERIAL. One line per LSS event on
 * standard output ("ready", "node-ID N", "bit timing N", "stored N B");
 * SIGTERM ends it. */
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "co_drv.h"
#include "co_lss.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_store.h"
#include "codrv_socketcan.h"
#include "codrv_tick.h"
#include "device_console.h"
#include "device_loop.h"
#include "gen_define.h"

namespace {

volatile sig_atomic_t stopSignal = 0;
void onStop(int sig) { stopSignal = sig; }

void onLss(CO_LSS_EVENT_T event, UNSIGNED16 value) {
    const char *what = (event == CO_LSS_EVENT_NODE_ID)      ? "node-ID"
                       : (event == CO_LSS_EVENT_BIT_TIMING) ? "bit timing"
                                                            : "activate";
    console_printf("%s %u\n", what, static_cast<unsigned>(value));
}

RET_T onStore(UNSIGNED8 nodeId, UNSIGNED8 bitRate) {
    console_printf("stored %u %u\n", static_cast<unsigned>(nodeId), static_cast<unsigned>(bitRate));
    return RET_OK;
}

}  // namespace

/* The application buffers of the reference device's dictionary. */
char uname[256];
char notification[100];

int main(int argc, char *argv[]) {
    if (argc != 3) {
        (void)fprintf(stderr, "usage: lss_device INTERFACE SERIAL\n");
        return 1;
    }
    console_start();
    console_set_plain(true);
    const UNSIGNED32 serial = static_cast<UNSIGNED32>(strtoul(argv[2], nullptr, 0));
    struct sigaction sa = {};
    sa.sa_handler = onStop;
    (void)sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGTERM, &sa, nullptr);
    (void)sigaction(SIGINT, &sa, nullptr);
    if ((codrvCanSetInterface(argv[1]) != RET_OK) || (codrvCanInit(250u) != RET_OK)) {
        (void)fprintf(stderr, "lss_device: cannot open %s\n", argv[1]);
        return 1;
    }
    (void)coNmtSetNodeId(CO_NODE_ID_UNCONFIGURED);
    if ((coCanOpenStackInit(nullptr) != RET_OK) || (coOdPutObj_u32(0x1018u, 4u, serial) != RET_OK) ||
        (coEventRegister_LSS(onLss) != RET_OK) || (coEventRegister_LSS_STORE(onStore) != RET_OK)) {
        (void)fprintf(stderr, "lss_device: the stack did not start\n");
        return 1;
    }
    codrvTickStart(CO_TIMER_INTERVAL_US, codrvClockNs());
    if (codrvCanEnable() != RET_OK) {
        (void)fprintf(stderr, "lss_device: cannot enable %s\n", argv[1]);
        return 1;
    }
    console_printf("ready\n");
    const DEVICE_LOOP_T loop = {nullptr, nullptr, nullptr, &stopSignal};
    device_run_loop(&loop);
    return 0;
}
