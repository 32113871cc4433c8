// SPDX-License-Identifier: Apache-2.0
/* Program entry of the example CiA 401 device: start-up in a fixed order,
 * each failing step ending the process with its own exit code, then the main
 * loop for ever. */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
#include "codrv_nodelock.h"
#include "codrv_socketcan.h"
#include "codrv_tick.h"

/* A sleep without a timer due waits for a frame only. */
static constexpr UNSIGNED32 WAIT_NO_LIMIT_MS = 0xFFFFFFFFu;
/* Longest sleep while a notification runs or console lines wait to be
 * reported. */
static constexpr UNSIGNED32 HOUSEKEEPING_MS = 50u;

/* A program started with a standard descriptor closed would hand that number
 * to the first file it opens: the CAN socket would then receive the console
 * lines. Each closed one of 0 to 2 is opened on /dev/null (open takes the
 * lowest free number, so going up from 0 fills exactly the gaps). */
static void holdStandardDescriptors(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if ((fcntl(fd, F_GETFD) < 0) && (errno == EBADF)) {
            const int opened = open("/dev/null", (fd == 0) ? O_RDONLY : O_WRONLY);
            if ((opened >= 0) && (opened != fd)) {
                (void)close(opened);
            }
        }
    }
}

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

/* Exit code of a start refused because the node-ID cannot be claimed on
 * the interface, as a rule because another process of this host uses it
 * there (0 to 15 belong to the other start-up steps). */
static constexpr int EXIT_NODE_ID_IN_USE = 16;

/* One device per node-ID and interface on this host: a twin would answer
 * every request a second time. */
static bool claimNodeId(void) {
    const RET_T ret = codrvNodeLock(codrvCanInterfaceIndex(), can_interface_name, can_node_id);
    if (ret == RET_DRV_BUSY) {
        printf("node-ID %u is already in use on %s by another process of this host\n",
               static_cast<unsigned>(can_node_id), can_interface_name);
    } else if (ret != RET_OK) {
        printf("node-ID %u on %s could not be claimed\n", static_cast<unsigned>(can_node_id), can_interface_name);
    }
    return ret == RET_OK;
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
    {claimNodeId, nullptr, nullptr, EXIT_NODE_ID_IN_USE},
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

/* How long the loop may sleep: until the next software timer is due, shorter
 * while a notification runs or dropped console lines wait to be reported. */
static UNSIGNED32 sleepLimitMs(void) {
    UNSIGNED32 waitMs = WAIT_NO_LIMIT_MS;
    UNSIGNED32 ticks = 0u;
    if (coTimerNextExpiry(&ticks) == CO_TRUE) {
        /* a timer due now gets its tick at the next tick boundary */
        waitMs = codrvTimerMsUntil((ticks == 0u) ? 1u : ticks);
    }
    /* a running notification command is reaped, dropped console lines are
     * reported, without waiting for the bus */
    if ((notification_busy() || (console_dropped() != 0u)) && (waitMs > HOUSEKEEPING_MS)) {
        waitMs = HOUSEKEEPING_MS;
    }
    return waitMs;
}

/* Event-driven: passes run back to back while work is pending (a received
 * frame, a due tick, a written frame to release); otherwise the process
 * sleeps until a frame arrives or the next software timer is due. */
[[noreturn]] static void runMainLoop(void) {
    counter_start(codrvClockNs());
    for (;;) {
        const unsigned long long now = codrvClockNs();
        codrvTimerUpdateAt(now);
        counter_update(now);
        coCommTask();
        notification_poll();
        (void)console_poll();

        if ((coCommTaskIsPending() == CO_TRUE) || (codrvCanTransmitActive() == CO_TRUE)) {
            continue;
        }
        codrvWaitForEvent(sleepLimitMs());
    }
}

int main(int argc, char *argv[]) {
    holdStandardDescriptors();

    /* Console lines reach a pipe as they are printed. */
    (void)setvbuf(stdout, nullptr, _IOLBF, 0);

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
    runMainLoop();
}
