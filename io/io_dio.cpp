// SPDX-License-Identifier: Apache-2.0
#include "io_dio.h"

#include "co_odaccess.h"
#include "co_pdo.h"
#include "io_objdict.h"

namespace {

const IO_LINES_T *lines = nullptr;
/* The logical levels driven on each output group, and on which of its lines
 * (a line 0x6208 kept out since the start has not been driven by us). */
uint8_t outLevels[IO_OUT_GROUPS];
uint8_t outDriven[IO_OUT_GROUPS];
unsigned long writeFailures = 0u;
/* The error state: the lines of 0x6206 held at their error values. */
bool errorHeld = false;
/* The groups whose last write the backend refused. */
uint8_t failedGroups = 0u;

void noteWrite(unsigned group, bool ok) {
    const auto bit = static_cast<uint8_t>(1u << group);
    if (ok) {
        failedGroups = static_cast<uint8_t>(failedGroups & static_cast<uint8_t>(~bit));
    } else {
        failedGroups = static_cast<uint8_t>(failedGroups | bit);
        writeFailures++;
    }
}

/* The module's largest entry (0x1009). */
constexpr unsigned LARGEST_ENTRY = IO_HARDWARE_VERSION_SIZE;

/* Sub-index n of a group object: group n - 1. The value is read into room
 * for the largest entry: with the stack's typed getter inlined (link-time
 * optimisation) GCC no longer sees that the getter checked the entry's type
 * and copies its one byte only, and warns of an overflow. */
UNSIGNED8 groupValue(UNSIGNED16 index, unsigned group) {
    UNSIGNED8 v[LARGEST_ENTRY];
    v[0] = 0u;
    (void)coOdGetObj_u8(index, static_cast<UNSIGNED8>(group + 1u), v);
    return v[0];
}

/* Drives the lines of one output group as its objects say; force: every
 * line 0x6208 lets through, even where the level is already driven. */
void applyOutputGroup(unsigned group, bool force) {
    auto mask = groupValue(IO_OBJ_FILTER_MASK_OUTPUT, group);
    if (errorHeld) {
        mask = static_cast<uint8_t>(mask & static_cast<uint8_t>(~groupValue(IO_OBJ_ERROR_MODE_OUTPUT, group)));
    }
    const auto want =
        static_cast<uint8_t>(groupValue(IO_OBJ_WRITE_OUTPUT, group) ^ groupValue(IO_OBJ_POLARITY_OUTPUT, group));
    const auto differs =
        static_cast<uint8_t>(((want ^ outLevels[group]) | static_cast<uint8_t>(~outDriven[group])) & mask);
    const uint8_t changed = force ? mask : differs;
    if (changed == 0u) {
        return;
    }
    const bool ok = lines->writeOutputs(group, changed, want);
    noteWrite(group, ok);
    if (!ok) {
        return; /* tried again at the next change */
    }
    outLevels[group] = static_cast<uint8_t>((outLevels[group] & static_cast<uint8_t>(~changed)) | (want & changed));
    outDriven[group] = static_cast<uint8_t>(outDriven[group] | changed);
}

void applyOutputs(bool force) {
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        applyOutputGroup(g, force);
    }
}

/* Whether the change of an input group from old to now is an interrupt. */
bool isInterrupt(unsigned group, uint8_t old, uint8_t now) {
    UNSIGNED8 enabled = 0u;
    (void)coOdGetObj_u8(IO_OBJ_GLOBAL_INTERRUPT, 0u, &enabled);
    if (enabled == 0u) {
        return false;
    }
    const auto changed = static_cast<uint8_t>(old ^ now);
    const auto rose = static_cast<uint8_t>(changed & now);
    const auto fell = static_cast<uint8_t>(changed & old);
    return ((changed & groupValue(IO_OBJ_MASK_ANY, group)) | (rose & groupValue(IO_OBJ_MASK_RISING, group)) |
            (fell & groupValue(IO_OBJ_MASK_FALLING, group))) != 0u;
}

/* 0x6000 of a group from the line levels; with interrupts an interrupt
 * requests the PDOs that map the group. */
IO_DIO_INPUT_T evaluateInputs(unsigned group, uint8_t levels, bool interrupts) {
    const auto sub = static_cast<UNSIGNED8>(group + 1u);
    const auto now = static_cast<uint8_t>(levels ^ groupValue(IO_OBJ_POLARITY_INPUT, group));
    const uint8_t old = groupValue(IO_OBJ_READ_INPUT, group);
    if (now == old) {
        return IO_DIO_INPUT_SAME;
    }
    (void)coOdPutObj_u8(IO_OBJ_READ_INPUT, sub, now);
    if (!interrupts || !isInterrupt(group, old, now)) {
        return IO_DIO_INPUT_CHANGED;
    }
    /* Refused outside OPERATIONAL and for PDOs that are not valid: nothing
     * is sent then, as it should be. */
    (void)coPdoReqObj(IO_OBJ_READ_INPUT, sub, 0u);
    return IO_DIO_INPUT_INTERRUPT;
}

void readAllInputs(void) {
    for (unsigned g = 0u; g < IO_IN_GROUPS; g++) {
        (void)evaluateInputs(g, lines->readInputs(g), false);
    }
}

void setAllFilters(void) {
    for (unsigned g = 0u; g < IO_IN_GROUPS; g++) {
        if (!lines->setDebounce(g, groupValue(IO_OBJ_FILTER_INPUT, g))) {
            writeFailures++;
        }
    }
}

}  // namespace

void io_dio_start(const IO_LINES_T *pLines) {
    lines = pLines;
    writeFailures = 0u;
    errorHeld = false;
    failedGroups = 0u;
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        outLevels[g] = 0u; /* the backend's open drove them to logical 0 */
        outDriven[g] = 0u;
    }
    setAllFilters();
    readAllInputs();
    applyOutputs(true);
}

IO_DIO_INPUT_T io_dio_input_changed(unsigned group, uint8_t levels) {
    if ((lines == nullptr) || (group >= IO_IN_GROUPS)) {
        return IO_DIO_INPUT_SAME;
    }
    return evaluateInputs(group, levels, true);
}

void io_dio_reset(void) {
    if (lines == nullptr) {
        return;
    }
    setAllFilters();
    readAllInputs();
    applyOutputs(false);
}

RET_T io_dio_check_write(UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData) {
    if ((index == IO_OBJ_GLOBAL_INTERRUPT) && (subIndex == 0u) && (pData != nullptr) && (pData[0] > 1u)) {
        return RET_SDO_INVALID_VALUE; /* BOOLEAN: 0 or 1 */
    }
    return RET_OK;
}

void io_dio_object_written(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if ((lines == nullptr) || (subIndex == 0u)) {
        return;
    }
    const unsigned group = subIndex - 1u;
    switch (index) {
    case IO_OBJ_WRITE_OUTPUT:
    case IO_OBJ_POLARITY_OUTPUT:
    case IO_OBJ_FILTER_MASK_OUTPUT:
        if (group < IO_OUT_GROUPS) {
            applyOutputGroup(group, false);
        }
        break;
    case IO_OBJ_FILTER_INPUT:
        if ((group < IO_IN_GROUPS) && !lines->setDebounce(group, groupValue(IO_OBJ_FILTER_INPUT, group))) {
            writeFailures++;
        }
        break;
    case IO_OBJ_POLARITY_INPUT:
        if (group < IO_IN_GROUPS) {
            (void)evaluateInputs(group, lines->readInputs(group), true);
        }
        break;
    default:
        break;
    }
}

void io_dio_pdo_received(UNSIGNED16 pdoNr) {
    (void)pdoNr; /* any receive PDO may map outputs */
    if (lines != nullptr) {
        applyOutputs(false);
    }
}

uint8_t io_dio_group_value(UNSIGNED16 index, unsigned group) { return groupValue(index, group); }

uint8_t io_dio_output_lines(unsigned group) { return (group < IO_OUT_GROUPS) ? outLevels[group] : 0u; }

unsigned long io_dio_write_failures(void) { return writeFailures; }

void io_dio_error_values(void) {
    if (lines == nullptr) {
        return;
    }
    errorHeld = true;
    for (unsigned g = 0u; g < IO_OUT_GROUPS; g++) {
        const uint8_t mask = groupValue(IO_OBJ_ERROR_MODE_OUTPUT, g);
        if (mask == 0u) {
            continue;
        }
        const auto want =
            static_cast<uint8_t>(groupValue(IO_OBJ_ERROR_VALUE_OUTPUT, g) ^ groupValue(IO_OBJ_POLARITY_OUTPUT, g));
        const bool ok = lines->writeOutputs(g, mask, want);
        noteWrite(g, ok);
        if (ok) {
            outLevels[g] = static_cast<uint8_t>((outLevels[g] & static_cast<uint8_t>(~mask)) | (want & mask));
            outDriven[g] = static_cast<uint8_t>(outDriven[g] | mask);
        }
    }
}

void io_dio_error_release(void) { errorHeld = false; }

bool io_dio_error_held(void) { return errorHeld; }

bool io_dio_output_failed(unsigned group) {
    return (group < IO_OUT_GROUPS) && ((failedGroups & static_cast<uint8_t>(1u << group)) != 0u);
}
