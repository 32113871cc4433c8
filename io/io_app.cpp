// SPDX-License-Identifier: Apache-2.0
#include "io_app.h"

#include <cstdio>

#include "co_commtask.h"
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_sync.h"
#include "device_console.h"
#include "io_dio.h"
#include "io_objdict.h"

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

/* A receive PDO of a synchronous type (0 to 240) is applied at a SYNC, its
 * indication then: its console line says so. */
bool appliedAtSync(UNSIGNED16 pdoNr) {
    constexpr UNSIGNED16 OBJ_RPDO_COMMUNICATION = 0x1400u;
    constexpr UNSIGNED8 TRANS_SYNC_MAX = 240u;
    /* room for the largest entry, as the layer's group reads (io_dio.cpp) */
    UNSIGNED8 v[IO_HARDWARE_VERSION_SIZE];
    v[0] = 0xFFu;
    (void)coOdGetObj_u8(static_cast<UNSIGNED16>(OBJ_RPDO_COMMUNICATION + pdoNr - 1u), 2u, v);
    return v[0] <= TRANS_SYNC_MAX;
}

void pdoInd(UNSIGNED16 pdoNr) {
    io_dio_pdo_received(pdoNr);
    char cause[24];
    (void)snprintf(cause, sizeof cause, "RPDO %u%s", static_cast<unsigned>(pdoNr),
                   appliedAtSync(pdoNr) ? " at SYNC" : "");
    printOutputs(cause);
}

void pdoRecEvent(UNSIGNED16 pdoNr) { console_printf("RPDO %u: deadline passed\n", static_cast<unsigned>(pdoNr)); }

void ledInd(BOOL_T) { io_app_show_leds(); }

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

/* SYNC of the wrong length: EMCY 0x8240 with the communication bit of the
 * error register, once while the SYNCs keep the wrong length (the first
 * manufacturer byte the length received); the next SYNC of the right length
 * ends the error (EMCY 0x0000, the bit cleared). */
constexpr UNSIGNED16 OBJ_ERROR_REGISTER = 0x1001u;
constexpr UNSIGNED8 ERR_REG_COMMUNICATION = 0x10u;
constexpr UNSIGNED16 EMCY_SYNC_LENGTH = 0x8240u;
constexpr UNSIGNED16 EMCY_ERROR_RESET = 0x0000u;
bool syncLengthError = false;

void setCommunicationBit(bool set) {
    /* room for the largest entry, as the layer's group reads (io_dio.cpp) */
    UNSIGNED8 v[IO_HARDWARE_VERSION_SIZE];
    v[0] = 0u;
    (void)coOdGetObj_u8(OBJ_ERROR_REGISTER, 0u, v);
    const UNSIGNED8 reg = set ? static_cast<UNSIGNED8>(v[0] | ERR_REG_COMMUNICATION)
                              : static_cast<UNSIGNED8>(v[0] & static_cast<UNSIGNED8>(~ERR_REG_COMMUNICATION));
    (void)coOdPutObj_u8(OBJ_ERROR_REGISTER, 0u, reg);
}

void syncErrorInd(UNSIGNED8 len) {
    console_printf("SYNC: %u data bytes, not the length 0x1019 sets: ignored\n", static_cast<unsigned>(len));
    if (syncLengthError) {
        return;
    }
    syncLengthError = true;
    setCommunicationBit(true);
    const UNSIGNED8 bytes[5] = {len, 0u, 0u, 0u, 0u};
    if (coEmcyWriteReq(EMCY_SYNC_LENGTH, bytes) != RET_OK) {
        console_printf("EMCY 0x%04x not sent\n", static_cast<unsigned>(EMCY_SYNC_LENGTH));
    }
}

void syncInd(UNSIGNED8) {
    if (!syncLengthError) {
        return;
    }
    syncLengthError = false;
    setCommunicationBit(false);
    console_printf("SYNC: the length is right again\n");
    const UNSIGNED8 bytes[5] = {0u, 0u, 0u, 0u, 0u};
    (void)coEmcyWriteReq(EMCY_ERROR_RESET, bytes);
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
           (coEventRegister_SYNC(syncInd) == RET_OK) && (coEventRegister_SYNC_ERROR(syncErrorInd) == RET_OK);
}
