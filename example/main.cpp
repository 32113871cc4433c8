// SPDX-License-Identifier: Apache-2.0
/* Program entry of the example CiA 401 device: start-up in a fixed order,
 * each failing step ending the process with its own exit code, then the main
 * loop for ever. */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_store.h"
#include "co_timer.h"
#include "codrv_socketcan.h"
#include "codrv_tick.h"
#include "device_claim.h"
#include "device_loop.h"

/* The bit rate shown at start-up. SocketCAN takes the real rate from the
 * interface's configuration (ip link), so this figure is only displayed. */
static constexpr int baud = 250;

static bool initCanDriver(void) {
    if ((codrvCanSetInterface(can_interface_name) != RET_OK) ||
        (codrvCanInit(static_cast<UNSIGNED16>(baud)) != RET_OK)) {
        printf("error init CAN driver %s\n", can_device_name);
        return false;
    }
    printf("successful initialized CAN driver %s with bit rate %d Kbit/s\n", can_device_name, baud);
    return true;
}

static bool initStack(void) {
    /* Applied by the start-up's reset communication and every later one; the
     * value is checked already. */
    (void)coNmtSetNodeId(can_node_id);
    /* Nothing is stored, so there is no load function. */
    const RET_T ret = coCanOpenStackInit(nullptr);
    if (ret != RET_OK) {
        printf("error init library, ret = %d\n", static_cast<int>(ret));
        return false;
    }
    return true;
}

/* The two run-time facts of the dictionary: the kernel version line (0x2001)
 * and the process ID (0x2002). Neither can fail the start-up. */
static bool publishRunTimeFacts(void) {
    get_version();
    (void)coOdPutObj_u32(0x2002u, 0u, static_cast<UNSIGNED32>(getpid()));
    return true;
}

static bool sendStartEmergency(void) {
    static const UNSIGNED8 emcyData[5] = {0x01u, 0x02u, 0x03u, 0x04u, 0x05u};
    printf("Send out a dummy EMCY\n");
    return coEmcyWriteReq(0x1234u, emcyData) == RET_OK;
}

/* One start-up step: on success okLine is printed, on failure failLine, and
 * the process ends with exitCode (nullptr: no line). The missing lines are
 * deliberate: the device's start-up console is fixed line for line, and only
 * the NMT registration reports its failure. */
struct StartStep {
    bool (*run)(void);
    const char *okLine;
    const char *failLine;
    int exitCode;
};

static constexpr StartStep startSteps[] = {
    {initCanDriver, nullptr, nullptr, 1},
    {device_claim_node_id, nullptr, nullptr, DEVICE_EXIT_NODE_ID_IN_USE},
    {initStack, "successful initialized CANopen stack\n", nullptr, 1},
    {[] { return codrvTimerSetup(CO_TIMER_INTERVAL_US) == RET_OK; }, "successful set up CANopen timer\n",
     "error setup CANopen timer\n", 2},
    {[] { return coEventRegister_NMT(nmtInd) == RET_OK; }, "successful registered NMT indication\n",
     "error register NMT indication\n", 3},
    {[] { return coEventRegister_ERRCTRL(hbState) == RET_OK; }, "successful registered CANopen Error control\n",
     nullptr, 4},
    {[] { return coEventRegister_SDO_SERVER_READ(sdoServerReadInd) == RET_OK; },
     "successful registered SDO read indication\n", nullptr, 5},
    {[] { return coEventRegister_SDO_SERVER_CHECK_WRITE(sdoServerCheckWriteInd) == RET_OK; },
     "successful registered SDO write indication\n", nullptr, 6},
    {[] { return coEventRegister_SDO_SERVER_WRITE(sdoServerWriteInd) == RET_OK; }, nullptr, nullptr, 7},
    {[] { return coEventRegister_PDO(pdoInd) == RET_OK; }, "successful registered PDO write indication\n", nullptr, 8},
    {[] { return coEventRegister_PDO_REC_EVENT(pdoRecEvent) == RET_OK; }, nullptr, nullptr, 9},
    {[] { return coEventRegister_LED_GREEN(ledGreenInd) == RET_OK; }, nullptr, nullptr, 10},
    {[] { return coEventRegister_LED_RED(ledRedInd) == RET_OK; }, nullptr, nullptr, 11},
    {[] { return coEventRegister_CAN_STATE(canInd) == RET_OK; }, nullptr, nullptr, 12},
    {[] { return coEventRegister_COMM_EVENT(commInd) == RET_OK; }, nullptr, nullptr, 13},
    {publishRunTimeFacts, nullptr, nullptr, 0},
    {[] { return codrvCanEnable() == RET_OK; }, "successfully enabled CAN driver\n", nullptr, 14},
    {sendStartEmergency, nullptr, nullptr, 15},
};

/* Runs one step; a failed step ends the process with its exit code. */
static void runStartStep(const StartStep &step) {
    if (!step.run()) {
        if (step.failLine != nullptr) {
            (void)fputs(step.failLine, stdout);
        }
        exit(step.exitCode);
    }
    if (step.okLine != nullptr) {
        (void)fputs(step.okLine, stdout);
    }
}

int main(int argc, char *argv[]) {
    /* The standard descriptors held, console lines reaching a pipe as they
     * are printed. */
    console_start();

    /* The banner's date is part of the device's fixed start-up text, not the
     * build date. */
    printf("CANopen CiA 401 Linux example, compiled Jan 17 2016\n");

    const int action = parse_options(argc, argv);
    if (action != APP_CONTINUE) {
        exit(action);
    }
    /* The journal or NO_COLOR: plain lines, no escape codes or redraws. */
    console_set_plain(console_plain_wanted());
    printf("node-ID %u on interface %s\n", static_cast<unsigned>(can_node_id), can_interface_name);
    for (const StartStep &step : startSteps) {
        runStartStep(step);
    }

    printf("== Going into application loop ==\n");
    /* Not waited for: the loop reaps it (notification_poll). */
    (void)show_notification("CANopen started");
    /* The device's part of each pass: the counters of the moment before it,
     * the notification command after it. */
    const DEVICE_LOOP_T appLoop = {counter_update, notification_poll, notification_busy, nullptr};
    counter_start(codrvClockNs());
    device_run_loop(&appLoop);
    return 0;
}
