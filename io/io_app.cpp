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
#include "co_timer.h"
#include "device_console.h"
#include "io_dio.h"
#include "io_errors.h"
#include "io_objdict.h"

namespace {

// Connects the CANopen stack to the digital I/O layer and the error chain. io_app_register gives
// the error chain its callback and then registers the indications, which run from there on as the
// stack reports events. The paths that may change outputs (SDO write, receive PDO, communication
// reset) first let the I/O layer act, then call checkOutputs to turn refused writes into errors.
// Communication faults are raised and cleared by kind and instance, some of them through timers.
// The last NMT state, the reset count, the last LED states and the timers are kept between calls.
bool ledsShown = false;
// The pair last printed. Both start as off, so ledsShown is what lets the first call print a line
// even when both LEDs really are off.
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

void printOutputs(const char *cause);

/* ---- the error chain's part of the module ---- */

constexpr UNSIGNED16 OBJ_RPDO_COMM = 0x1400u;
// Sizes the timer and number arrays and bounds their loops: PDO numbers 1 to 4, communication
// objects 0x1400 to 0x1403.
constexpr UNSIGNED16 RPDO_CNT = 4u;
// Bit 31 of a PDO's COB-ID marks the PDO as not in use. The value also serves as the preset before
// the COB-ID is read.
constexpr UNSIGNED32 COBID_INVALID = 0x80000000uL;
constexpr UNSIGNED32 REFUSED_WRITES_US = 1000000uL;
constexpr UNSIGNED32 RX_LOSS_HOLD_US = 1000000uL;
/* instances of IO_ERR_CAN_LOSS */
constexpr UNSIGNED8 CAN_LOSS_RX = 0u;
// Receive loss and refused writes are separate instances, so the end of one leaves the other
// standing.
constexpr UNSIGNED8 CAN_LOSS_TX = 1u;

// The state before the one being indicated. io_app_register presets it and nmtInd updates it,
// which is how nmtInd recognises a step from OPERATIONAL to STOPPED.
CO_NMT_STATE_T lastState = CO_NMT_STATE_UNKNOWN;
unsigned resets = 0u;
/* the deadline of each receive PDO until its first frame in OPERATIONAL */
CO_TIMER_T firstRpdoTimer[RPDO_CNT];
// PDO numbers handed to the timer callback by address. They need static storage because the timers
// expire long after startFirstRpdoDeadlines has returned.
UNSIGNED16 firstRpdoNr[RPDO_CNT];
// Runs from the first full transmit queue until the queue is empty again. If it expires, the
// refusals have lasted for REFUSED_WRITES_US.
CO_TIMER_T txRefusedTimer;
CO_TIMER_T rxLossTimer;

// Given to io_err_init as the error chain's callback. The reaction is the same for each kind and
// instance, so both arguments are ignored.
void commError(IO_ERR_KIND_T kind, UNSIGNED8 instance) {
    (void)kind;
    (void)instance;
    io_dio_error_values();
    printOutputs("error values");
}

/* Each output group whose write the kernel refused is an output error
 * until a write of it succeeds. */
void checkOutputs(void) {
    // Groups count from 0 here, but error instances and console lines count from 1: group 0 is
    // instance 1. The return values of raise and clear decide whether a line is printed, so a
    // group in order does not print on each pass.
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        if (io_dio_output_failed(g)) {
            if (io_err_raise(IO_ERR_OUTPUT, static_cast<UNSIGNED8>(g + 1u))) {
                console_printf("error: output group %u refused, EMCY 0x2300\n", g + 1u);
            }
        } else if (io_err_clear(IO_ERR_OUTPUT, static_cast<UNSIGNED8>(g + 1u))) {
            console_printf("error: output group %u written again\n", g + 1u);
        }
    }
}

/* A new output value: the held lines follow again once no communication
 * error stands and the node is OPERATIONAL. */
void newOutputValue(void) {
    // All three conditions must hold. Callers therefore clear the errors a new frame ends before
    // calling this, or the hold would outlast the frame that should lift it.
    if (io_dio_error_held() && !io_err_comm_active() && (coNmtGetState() == CO_NMT_STATE_OPERATIONAL)) {
        io_dio_error_release();
    }
}

// Shared by the two ways a deadline can pass: the module's own timer for the first frame, and the
// stack's event in pdoRecEvent.
void rpdoDeadline(UNSIGNED16 pdoNr) {
    if (io_err_raise(IO_ERR_RPDO_DEADLINE, static_cast<UNSIGNED8>(pdoNr))) {
        console_printf("error: RPDO %u deadline passed, EMCY 0x8250\n", static_cast<unsigned>(pdoNr));
    }
}

void firstRpdoMissing(void *pData) { rpdoDeadline(*static_cast<const UNSIGNED16 *>(pData)); }

/* In OPERATIONAL a receive PDO with a deadline (0x1400 + n:5) is due within
 * it from the start on, not only after its first frame. */
void startFirstRpdoDeadlines(void) {
    for (UNSIGNED16 n = 0u; n < RPDO_CNT; n++) {
        // The presets describe a PDO without supervision. If a read stores nothing, the PDO counts
        // as invalid or without deadline and no timer starts.
        UNSIGNED32 cobId = COBID_INVALID;
        UNSIGNED16 deadline = 0u;
        (void)coOdGetObj_u32(static_cast<UNSIGNED16>(OBJ_RPDO_COMM + n), 1u, &cobId);
        (void)coOdGetObj_u16(static_cast<UNSIGNED16>(OBJ_RPDO_COMM + n), 5u, &deadline);
        firstRpdoNr[n] = static_cast<UNSIGNED16>(n + 1u);
        // The entry is in milliseconds and the timer takes microseconds: 100 becomes 100000. The
        // cast to 32 bits comes before the multiplication, and even the largest entry, 65535,
        // gives 65535000, which fits.
        if (((cobId & COBID_INVALID) == 0u) && (deadline != 0u)) {
            (void)coTimerStart(&firstRpdoTimer[n], static_cast<UNSIGNED32>(deadline) * 1000u, firstRpdoMissing,
                               &firstRpdoNr[n], CO_TIMER_ATTR_ROUNDDOWN);
        }
    }
}

// Called on a change to any state but OPERATIONAL, so that a PDO which cannot arrive there is not
// reported as missing.
void stopFirstRpdoDeadlines(void) {
    for (auto &timer : firstRpdoTimer) {
        (void)coTimerStop(&timer);
    }
}

// Acts only on the call with execute set; otherwise it returns RET_OK with nothing changed, so a
// transition is not counted or printed twice.
RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute != CO_TRUE) {
        return RET_OK;
    }
    // Saved before lastState is overwritten, since the check for STOPPED below needs the state
    // that was left.
    const CO_NMT_STATE_T before = lastState;
    lastState = newState;
    console_printf("NMT: %s\n", nmtStateName(newState));
    if (newState == CO_NMT_STATE_OPERATIONAL) {
        startFirstRpdoDeadlines();
    } else {
        stopFirstRpdoDeadlines();
    }
    /* Stopped out of OPERATIONAL: the outputs go to their error values (an
     * error's pre-operational has driven them already). */
    if ((before == CO_NMT_STATE_OPERATIONAL) && (newState == CO_NMT_STATE_STOPPED)) {
        io_dio_error_values();
        printOutputs("error values");
    }
    /* Every reset ends in RESET_COMM, a reset node's after the application
     * objects took their defaults. */
    if (newState == CO_NMT_STATE_RESET_COMM) {
        // The order matters: the PDO errors end first, then the hold on the outputs, then the
        // layer is reset. checkOutputs comes last so that it judges the outputs as these steps
        // left them.
        resets++;
        /* the PDOs start anew: their errors end */
        io_err_clear_kind(IO_ERR_RPDO_DEADLINE);
        io_err_clear_kind(IO_ERR_PDO_LENGTH);
        io_dio_error_release();
        io_dio_reset();
        checkOutputs();
    }
    return RET_OK;
}

// The node number is the error instance, so several lost nodes stand as separate errors and the
// return of one clears only its own.
void hbConsumerInd(UNSIGNED8 nodeId, CO_HB_CONS_EVENT_T event, CO_NMT_STATE_T nmtState) {
    (void)nmtState;
    switch (event) {
    case CO_HB_CONS_LOST:
        console_printf("heartbeat: node %u lost, EMCY 0x8130\n", static_cast<unsigned>(nodeId));
        (void)io_err_raise(IO_ERR_HB_LOSS, nodeId);
        break;
    case CO_HB_CONS_BOOTUP:
        console_printf("heartbeat: node %u boot-up (remote reset)\n", static_cast<unsigned>(nodeId));
        (void)io_err_clear(IO_ERR_HB_LOSS, nodeId);
        break;
    case CO_HB_CONS_RECOVERED:
        console_printf("heartbeat: node %u recovered\n", static_cast<unsigned>(nodeId));
        (void)io_err_clear(IO_ERR_HB_LOSS, nodeId);
        break;
    case CO_HB_CONS_STARTED:
        console_printf("heartbeat: node %u monitored\n", static_cast<unsigned>(nodeId));
        break;
    // A node no longer monitored can't report its recovery, so its error is cleared here, without
    // a console line.
    case CO_HB_CONS_ENDED:
        (void)io_err_clear(IO_ERR_HB_LOSS, nodeId);
        break;
    case CO_HB_CONS_STATE_CHANGED:
    default:
        break;
    }
}

/* The stack's own emergencies (a receive PDO shorter than its mapping). */
RET_T emcyInd(UNSIGNED16 emcyErrCode, UNSIGNED8 *pAddErrorBytes) {
    io_err_stack_emcy(emcyErrCode, pAddErrorBytes);
    return RET_OK;
}

// Expires only if no empty transmit queue was reported since txRefusedTimer started, because that
// event stops the timer.
void txRefusedLong(void *) {
    if (io_err_raise(IO_ERR_CAN_LOSS, CAN_LOSS_TX)) {
        console_printf("error: writes refused for 1 s, EMCY 0x8110\n");
    }
}

void rxLossOver(void *) { (void)io_err_clear(IO_ERR_CAN_LOSS, CAN_LOSS_RX); }

void commEventInd(CO_COMM_STATE_EVENT_T commEvent) {
    if ((commEvent == CO_COMM_STATE_EVENT_CAN_OVERRUN) || (commEvent == CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW)) {
        /* frames lost: the error stands until a second passes without loss */
        if (io_err_raise(IO_ERR_CAN_LOSS, CAN_LOSS_RX)) {
            console_printf("error: received frames lost, EMCY 0x8110\n");
        }
        (void)coTimerStart(&rxLossTimer, RX_LOSS_HOLD_US, rxLossOver, nullptr, CO_TIMER_ATTR_ROUNDUP);
    } else if (commEvent == CO_COMM_STATE_EVENT_TR_QUEUE_FULL) {
        // A running timer is left alone, so repeated refusals don't postpone the error: with the
        // queue full at 0 s and again at 0.5 s, it still expires at 1 s.
        if (coTimerIsActive(&txRefusedTimer) != CO_TRUE) {
            (void)coTimerStart(&txRefusedTimer, REFUSED_WRITES_US, txRefusedLong, nullptr, CO_TIMER_ATTR_ROUNDUP);
        }
    } else if (commEvent == CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY) {
        (void)coTimerStop(&txRefusedTimer);
        (void)io_err_clear(IO_ERR_CAN_LOSS, CAN_LOSS_TX);
    } else {
        /* the CAN states come by canInd */
    }
}

// The layer's verdict goes back to the stack unchanged. The execute flag is ignored because
// checking is the whole task.
RET_T sdoCheckWriteInd(BOOL_T execute, UNSIGNED8, UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData) {
    (void)execute;
    return io_dio_check_write(index, subIndex, pData);
}

/* A numeric entry's value for the console; false for a string or domain. */
bool numericValue(UNSIGNED16 index, UNSIGNED8 subIndex, unsigned long *pValue) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    // The descriptor is filled by the first call, so the order of the two tests must stay: the
    // attribute is read only after the lookup succeeded.
    if ((coOdGetObjDescPtr(index, subIndex, &pDesc) != RET_OK) || ((coOdGetObjAttribute(pDesc) & CO_ATTR_NUM) == 0u)) {
        return false;
    }
    UNSIGNED8 v8 = 0u;
    UNSIGNED16 v16 = 0u;
    UNSIGNED32 v32 = 0u;
    // The size in bytes selects the getter whose variable matches it. A numeric entry of another
    // size, such as 8 bytes, returns false and is printed without a value.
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
    // Each byte value takes 5 characters and is printed twice per group, plus 7 for ", lines" and
    // 1 for the terminator. Two groups need 28 of 40 bytes; eight groups fill all 88.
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
    if (index == IO_OBJ_WRITE_OUTPUT) {
        // Before the layer handles the object, so that a hold which may end is already lifted when
        // the new value is applied.
        newOutputValue();
    }
    io_dio_object_written(index, subIndex);
    checkOutputs();
    unsigned long value = 0u;
    // Read back from the object dictionary after the layer has handled the write, so the line
    // shows what the entry holds now.
    if (numericValue(index, subIndex, &value)) {
        console_printf("SDO: 0x%04x:%u = 0x%lx written\n", index, subIndex, value);
    } else {
        console_printf("SDO: 0x%04x:%u written\n", index, subIndex);
    }
    // Only these objects get the outputs line here; writes to other objects end with the SDO line.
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
    // Preset above TRANS_SYNC_MAX: if the read stores nothing, the PDO is not reported as applied
    // at a SYNC.
    v[0] = 0xFFu;
    (void)coOdGetObj_u8(static_cast<UNSIGNED16>(OBJ_RPDO_COMMUNICATION + pdoNr - 1u), 2u, v);
    return v[0] <= TRANS_SYNC_MAX;
}

void pdoInd(UNSIGNED16 pdoNr) {
    // Guards the index into the timer array: PDO 1 uses entry 0, and a number above 4 has no
    // timer. The steps below still run for it.
    if ((pdoNr > 0u) && (pdoNr <= RPDO_CNT)) {
        (void)coTimerStop(&firstRpdoTimer[pdoNr - 1u]);
    }
    (void)io_err_clear(IO_ERR_RPDO_DEADLINE, static_cast<UNSIGNED8>(pdoNr));
    (void)io_err_clear(IO_ERR_PDO_LENGTH, static_cast<UNSIGNED8>(pdoNr));
    // Placed after the clears because it tests whether a communication error still stands, and
    // before io_dio_pdo_received so that the layer applies the frame with the hold lifted.
    newOutputValue();
    io_dio_pdo_received(pdoNr);
    checkOutputs();
    // The longest text, "RPDO 65535 at SYNC", takes 19 bytes with its terminator.
    char cause[24];
    (void)snprintf(cause, sizeof cause, "RPDO %u%s", static_cast<unsigned>(pdoNr),
                   appliedAtSync(pdoNr) ? " at SYNC" : "");
    printOutputs(cause);
}

void pdoRecEvent(UNSIGNED16 pdoNr) {
    console_printf("RPDO %u: deadline passed\n", static_cast<unsigned>(pdoNr));
    rpdoDeadline(pdoNr);
}

// Registered for both LEDs. The argument is ignored since io_app_show_leds fetches both states
// itself and prints only on a change.
void ledInd(BOOL_T) { io_app_show_leds(); }

/* Error control: life guarding told on the console and into the error
 * chain (its time-out is a communication error); boot-ups of other nodes
 * and the rest are not the module's business. */
void errCtrlInd(UNSIGNED8, CO_ERRCTRL_T state, CO_NMT_STATE_T) {
    switch (state) {
    case CO_ERRCTRL_GUARD_FAILED:
        console_printf("guarding: life time passed without a guarding request\n");
        io_app_life_guarding(true);
        break;
    case CO_ERRCTRL_GUARD_RECOVERED:
        console_printf("guarding: requests again\n");
        io_app_life_guarding(false);
        break;
    case CO_ERRCTRL_GUARD_ENDED:
        console_printf("guarding: life guarding ended\n");
        // The end of guarding clears the error as a recovery does; otherwise a time-out would
        // stand with nothing left to end it.
        io_app_life_guarding(false);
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
        (void)io_err_raise(IO_ERR_BUS_OFF, 0u);
        break;
    case CO_CAN_STATE_BUS_ON:
        console_printf("CAN: bus-on\n");
        // Clearing is tried at each bus-on, but the second line appears only if io_err_clear
        // returns true.
        if (io_err_clear(IO_ERR_BUS_OFF, 0u)) {
            console_printf("error: bus-off over, EMCY 0x8140\n");
        }
        break;
    case CO_CAN_STATE_PASSIVE:
        console_printf("CAN: error passive\n");
        break;
    case CO_CAN_STATE_UNCHANGED:
    default:
        break;
    }
}

/* A SYNC of another length than 0x1019 sets: an error of the chain, once
 * while the SYNCs keep a wrong length (its instance the first length, the
 * EMCY's first byte), until a SYNC of the right length. */
void syncErrorInd(UNSIGNED8 len) {
    console_printf("SYNC: %u data bytes, not the length 0x1019 sets: ignored\n", static_cast<unsigned>(len));
    // Tests the kind, not the instance: if a SYNC of 3 bytes raised the error and one of 5
    // follows, the error with instance 3 stays the only one.
    if (!io_err_kind_active(IO_ERR_SYNC_LENGTH)) {
        (void)io_err_raise(IO_ERR_SYNC_LENGTH, len);
    }
}

void syncInd(UNSIGNED8) {
    if (io_err_kind_active(IO_ERR_SYNC_LENGTH)) {
        console_printf("SYNC: the length is right again\n");
        // Cleared by kind because the length that served as the instance isn't kept in this
        // module.
        io_err_clear_kind(IO_ERR_SYNC_LENGTH);
    }
}

}  // namespace

void io_app_input_changed(unsigned group, uint8_t levels) {
    const IO_DIO_INPUT_T what = io_dio_input_changed(group, levels);
    if (what == IO_DIO_INPUT_SAME) {
        return;
    }
    const uint8_t value = io_dio_group_value(IO_OBJ_READ_INPUT, group);
    // Only chooses the text of the line; nothing is sent from here. A change that counts as an
    // interrupt outside OPERATIONAL is printed without the TPDO note.
    const bool sent = (what == IO_DIO_INPUT_INTERRUPT) && (coNmtGetState() == CO_NMT_STATE_OPERATIONAL);
    console_printf("in %u = 0x%02x%s\n", group + 1u, value, sent ? ", TPDO requested" : "");
}

void io_app_show_leds(void) {
    const CO_LED_STATE_T green = coLedGetGreen();
    const CO_LED_STATE_T red = coLedGetRed();
    // Both must match for the line to be skipped, so one changed LED prints the pair again.
    if (ledsShown && (green == shownGreen) && (red == shownRed)) {
        return;
    }
    ledsShown = true;
    shownGreen = green;
    shownRed = red;
    console_printf("LEDs: green %s, red %s\n", ledStateName(green), ledStateName(red));
}

void io_app_life_guarding(bool lost) {
    if (lost) {
        if (io_err_raise(IO_ERR_LIFE_GUARD, 0u)) {
            console_printf("error: life guarding time-out, EMCY 0x8130\n");
        }
    } else {
        (void)io_err_clear(IO_ERR_LIFE_GUARD, 0u);
    }
}

void io_app_stopping(void) {
    io_dio_error_values();
    printOutputs("error values");
}

bool io_app_register(void) {
    // Comes before the registrations, so the error chain is ready when the first indication raises
    // or clears an error.
    io_err_init(commError);
    // Starts from the node's actual state, so the first indication is compared with that and not
    // with the UNKNOWN preset.
    lastState = coNmtGetState();
    // The chain stops at the first registration the stack refuses: later ones are not tried, and
    // those already made are not undone here.
    return (coEventRegister_HB_CONSUMER(hbConsumerInd) == RET_OK) && (coEventRegister_EMCY(emcyInd) == RET_OK) &&
           (coEventRegister_COMM_EVENT(commEventInd) == RET_OK) && (coEventRegister_NMT(nmtInd) == RET_OK) &&
           (coEventRegister_SDO_SERVER_CHECK_WRITE(sdoCheckWriteInd) == RET_OK) &&
           (coEventRegister_SDO_SERVER_WRITE(sdoWriteInd) == RET_OK) && (coEventRegister_PDO(pdoInd) == RET_OK) &&
           (coEventRegister_PDO_REC_EVENT(pdoRecEvent) == RET_OK) && (coEventRegister_LED_GREEN(ledInd) == RET_OK) &&
           (coEventRegister_LED_RED(ledInd) == RET_OK) && (coEventRegister_CAN_STATE(canInd) == RET_OK) &&
           (coEventRegister_ERRCTRL(errCtrlInd) == RET_OK) && (coEventRegister_SYNC(syncInd) == RET_OK) &&
           (coEventRegister_SYNC_ERROR(syncErrorInd) == RET_OK);
}

unsigned io_app_resets(void) { return resets; }
