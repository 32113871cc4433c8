// SPDX-License-Identifier: Apache-2.0
#include "io_app.h"

#include <cstdio>

#include "co_commtask.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "device_console.h"
#include "io_dio.h"

namespace {

bool ledsShown = false;
CO_LED_STATE_T shownGreen = CO_LED_STATE_OFF;
CO_LED_STATE_T shownRed = CO_LED_STATE_OFF;

const char *ledStateName(CO_LED_STATE_T state) {
    switch (state) {
    case CO_LED_STATE_OFF:
        return "off";
    case CO_LED_STATE_FLICKERING:
        return "flickering";
    case CO_LED_STATE_FLASH_1:
        return "single flash";
    case CO_LED_STATE_FLASH_2:
        return "double flash";
    case CO_LED_STATE_FLASH_3:
        return "triple flash";
    case CO_LED_STATE_BLINKING:
        return "blinking";
    case CO_LED_STATE_ON:
        return "on";
    default:
        return "unknown";
    }
}

const char *nmtStateName(CO_NMT_STATE_T state) {
    switch (state) {
    case CO_NMT_STATE_STOPPED:
        return "STOPPED";
    case CO_NMT_STATE_OPERATIONAL:
        return "OPERATIONAL";
    case CO_NMT_STATE_PREOP:
        return "PRE-OPERATIONAL";
    case CO_NMT_STATE_RESET_NODE:
        return "RESET NODE";
    case CO_NMT_STATE_RESET_COMM:
        return "RESET COMMUNICATION";
    case CO_NMT_STATE_UNKNOWN:
    default:
        return "unknown";
    }
}

RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute != CO_TRUE) {
        return RET_OK;
    }
    console_printf("NMT: %s\n", nmtStateName(newState));
    /* Every reset ends in RESET_COMM, a reset node's after the application
     * objects took their defaults. */
    if (newState == CO_NMT_STATE_RESET_COMM) {
        io_dio_reset();
    }
    return RET_OK;
}

RET_T sdoCheckWriteInd(BOOL_T execute, UNSIGNED8, UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData) {
    (void)execute;
    return io_dio_check_write(index, subIndex, pData);
}

/* A numeric entry's value for the console; false for a string or domain. */
bool numericValue(UNSIGNED16 index, UNSIGNED8 subIndex, unsigned long *pValue) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    if ((coOdGetObjDescPtr(index, subIndex, &pDesc) != RET_OK) || ((coOdGetObjAttribute(pDesc) & CO_ATTR_NUM) == 0u)) {
        return false;
    }
    UNSIGNED8 v8 = 0u;
    UNSIGNED16 v16 = 0u;
    UNSIGNED32 v32 = 0u;
    switch (coOdGetObjSize(pDesc)) {
    case 1u:
        (void)coOdGetObj_u8(index, subIndex, &v8);
        *pValue = v8;
        return true;
    case 2u:
        (void)coOdGetObj_u16(index, subIndex, &v16);
        *pValue = v16;
        return true;
    case 4u:
        (void)coOdGetObj_u32(index, subIndex, &v32);
        *pValue = v32;
        return true;
    default:
        return false;
    }
}

/* The outputs' objects and lines in one line: "out 0x01 0x00, lines 0x01 0x00". */
void printOutputs(const char *cause) {
    char text[8u * IO_OUT_GROUPS + 24u];
    size_t at = 0u;
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        at += static_cast<size_t>(
            snprintf(text + at, sizeof text - at, " 0x%02x", io_dio_group_value(IO_OBJ_WRITE_OUTPUT, g)));
    }
    at += static_cast<size_t>(snprintf(text + at, sizeof text - at, ", lines"));
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        at += static_cast<size_t>(snprintf(text + at, sizeof text - at, " 0x%02x", io_dio_output_lines(g)));
    }
    console_printf("%s: out%s\n", cause, text);
}

RET_T sdoWriteInd(BOOL_T execute, UNSIGNED8, UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (execute != CO_TRUE) {
        return RET_OK;
    }
    io_dio_object_written(index, subIndex);
    unsigned long value = 0u;
    if (numericValue(index, subIndex, &value)) {
        console_printf("SDO: 0x%04x:%u = 0x%lx written\n", index, subIndex, value);
    } else {
        console_printf("SDO: 0x%04x:%u written\n", index, subIndex);
    }
    if ((index == IO_OBJ_WRITE_OUTPUT) || (index == IO_OBJ_POLARITY_OUTPUT) || (index == IO_OBJ_FILTER_MASK_OUTPUT)) {
        printOutputs("SDO");
    }
    return RET_OK;
}

void pdoInd(UNSIGNED16 pdoNr) {
    io_dio_pdo_received(pdoNr);
    char cause[16];
    (void)snprintf(cause, sizeof cause, "RPDO %u", static_cast<unsigned>(pdoNr));
    printOutputs(cause);
}

void pdoRecEvent(UNSIGNED16 pdoNr) { console_printf("RPDO %u: deadline passed\n", static_cast<unsigned>(pdoNr)); }

void ledInd(BOOL_T) { io_app_show_leds(); }

/* Error control: life guarding told on the console; boot-ups of other nodes
 * and the rest are not the module's business. */
void errCtrlInd(UNSIGNED8, CO_ERRCTRL_T state, CO_NMT_STATE_T) {
    switch (state) {
    case CO_ERRCTRL_GUARD_FAILED:
        console_printf("guarding: life time passed without a guarding request\n");
        break;
    case CO_ERRCTRL_GUARD_RECOVERED:
        console_printf("guarding: requests again\n");
        break;
    case CO_ERRCTRL_GUARD_ENDED:
        console_printf("guarding: life guarding ended\n");
        break;
    case CO_ERRCTRL_BOOTUP:
    case CO_ERRCTRL_NEW_STATE:
    case CO_ERRCTRL_HB_STARTED:
    case CO_ERRCTRL_HB_FAILED:
    case CO_ERRCTRL_DUPLICATE_NODE_ID:
    default:
        break;
    }
}

void canInd(CO_CAN_STATE_T canState) {
    switch (canState) {
    case CO_CAN_STATE_BUS_OFF:
        console_printf("CAN: bus-off\n");
        break;
    case CO_CAN_STATE_BUS_ON:
        console_printf("CAN: bus-on\n");
        break;
    case CO_CAN_STATE_PASSIVE:
        console_printf("CAN: error passive\n");
        break;
    case CO_CAN_STATE_UNCHANGED:
    default:
        break;
    }
}

}  // namespace

void io_app_input_changed(unsigned group, uint8_t levels) {
    const IO_DIO_INPUT_T what = io_dio_input_changed(group, levels);
    if (what == IO_DIO_INPUT_SAME) {
        return;
    }
    const uint8_t value = io_dio_group_value(IO_OBJ_READ_INPUT, group);
    const bool sent = (what == IO_DIO_INPUT_INTERRUPT) && (coNmtGetState() == CO_NMT_STATE_OPERATIONAL);
    console_printf("in %u = 0x%02x%s\n", group + 1u, value, sent ? ", TPDO requested" : "");
}

void io_app_show_leds(void) {
    const CO_LED_STATE_T green = coLedGetGreen();
    const CO_LED_STATE_T red = coLedGetRed();
    if (ledsShown && (green == shownGreen) && (red == shownRed)) {
        return;
    }
    ledsShown = true;
    shownGreen = green;
    shownRed = red;
    console_printf("LEDs: green %s, red %s\n", ledStateName(green), ledStateName(red));
}

bool io_app_register(void) {
    return (coEventRegister_NMT(nmtInd) == RET_OK) &&
           (coEventRegister_SDO_SERVER_CHECK_WRITE(sdoCheckWriteInd) == RET_OK) &&
           (coEventRegister_SDO_SERVER_WRITE(sdoWriteInd) == RET_OK) && (coEventRegister_PDO(pdoInd) == RET_OK) &&
           (coEventRegister_PDO_REC_EVENT(pdoRecEvent) == RET_OK) && (coEventRegister_LED_GREEN(ledInd) == RET_OK) &&
           (coEventRegister_LED_RED(ledInd) == RET_OK) && (coEventRegister_CAN_STATE(canInd) == RET_OK) &&
           (coEventRegister_ERRCTRL(errCtrlInd) == RET_OK);
}
