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

int main(int argc, char *argv[]) {
    const UNSIGNED8 emcyData[5] = {0x01u, 0x02u, 0x03u, 0x04u, 0x05u};
    const int baud = 250;

    holdStandardDescriptors();

    /* Console lines reach a pipe as they are printed. */
    setvbuf(stdout, nullptr, _IOLBF, 0);

    printf("CANopen CiA 401 Linux example, compiled Jan 17 2016\n");

    int action = parse_options(argc, argv);
    if (action != APP_CONTINUE) {
        exit(action);
    }

    if ((codrvCanSetInterface(can_interface_name) != RET_OK) ||
        (codrvCanInit(static_cast<UNSIGNED16>(baud)) != RET_OK)) {
        printf("error init CAN driver %s\n", can_device_name);
        exit(1);
    }
    printf("successful initialized CAN driver %s with bit rate %d Kbit/s\n", can_device_name, baud);

    RET_T ret = coCanOpenStackInit(nullptr);
    if (ret != RET_OK) {
        printf("error init library, ret = %d\n", static_cast<int>(ret));
        exit(1);
    }
    printf("successful initialized CANopen stack\n");

    if (codrvTimerSetup(CO_TIMER_INTERVAL_US) != RET_OK) {
        printf("error setup CANopen timer\n");
        exit(2);
    }
    printf("successful set up CANopen timer\n");

    if (coEventRegister_NMT(nmtInd) != RET_OK) {
        printf("error register NMT indication\n");
        exit(3);
    }
    printf("successful registered NMT indication\n");

    if (coEventRegister_ERRCTRL(hbState) != RET_OK) {
        exit(4);
    }
    printf("successful registered CANopen Error control\n");

    if (coEventRegister_SDO_SERVER_READ(sdoServerReadInd) != RET_OK) {
        exit(5);
    }
    printf("successful registered SDO read indication\n");

    if (coEventRegister_SDO_SERVER_CHECK_WRITE(sdoServerCheckWriteInd) != RET_OK) {
        exit(6);
    }
    printf("successful registered SDO write indication\n");

    if (coEventRegister_SDO_SERVER_WRITE(sdoServerWriteInd) != RET_OK) {
        exit(7);
    }

    if (coEventRegister_PDO(pdoInd) != RET_OK) {
        exit(8);
    }
    printf("successful registered PDO write indication\n");

    if (coEventRegister_PDO_REC_EVENT(pdoRecEvent) != RET_OK) {
        exit(9);
    }
    if (coEventRegister_LED_GREEN(ledGreenInd) != RET_OK) {
        exit(10);
    }
    if (coEventRegister_LED_RED(ledRedInd) != RET_OK) {
        exit(11);
    }
    if (coEventRegister_CAN_STATE(canInd) != RET_OK) {
        exit(12);
    }
    if (coEventRegister_COMM_EVENT(commInd) != RET_OK) {
        exit(13);
    }

    get_version();
    (void)coOdPutObj_u32(0x2002u, 0u, static_cast<UNSIGNED32>(getpid()));

    if (codrvCanEnable() != RET_OK) {
        exit(14);
    }
    printf("successfully enabled CAN driver\n");

    printf("Send out a dummy EMCY\n");
    if (coEmcyWriteReq(0x1234u, emcyData) != RET_OK) {
        exit(15);
    }

    printf("== Going into application loop ==\n");
    (void)show_notification("CANopen started");

    /* Event-driven: passes run back to back while work is pending (a
     * received frame, a due tick, a written frame to release); otherwise the
     * process sleeps until a frame arrives or the next software timer is due. */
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
        UNSIGNED32 waitMs = WAIT_NO_LIMIT_MS;
        UNSIGNED32 ticks = 0u;
        if (coTimerNextExpiry(&ticks) == CO_TRUE) {
            /* a timer due now gets its tick at the next tick boundary */
            waitMs = codrvTimerMsUntil((ticks == 0u) ? 1u : ticks);
        }
        /* a running notification command is reaped, dropped console lines
         * are reported, without waiting for the bus */
        if ((notification_busy() || (console_dropped() != 0u)) && (waitMs > HOUSEKEEPING_MS)) {
            waitMs = HOUSEKEEPING_MS;
        }
        codrvWaitForEvent(waitMs);
    }
}
