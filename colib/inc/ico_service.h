// SPDX-License-Identifier: Apache-2.0
/* Internal: the one constant record by which a service module tells the core
 * what to call. A device lists the records of the services it runs (the
 * generated od_services[] of gen_od_services.h) and hands the list over once
 * with icoServicesInit; the communication task, the object dictionary and
 * NMT walk it. The core names no service: a service the device does not
 * list is not linked into it. */
#ifndef ICO_SERVICE_H
#define ICO_SERVICE_H

#include "co_nmt.h"
#include "co_odaccess.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"

/* A received message of one COB service; the record is valid only during
 * the call. */
typedef void (*CO_SERVICE_RECEIVE_T)(const CO_REC_DATA_T *pRecData);

/* What the dictionary asks of the service that owns an entry of a storage
 * class; t is the entry's table index (the service number, or the object
 * index), sub its sub-index. */
struct CO_OD_HOOKS_T {
    /* Where the entry's value lives; null where the service keeps none
     * (a static mapping is written nowhere). Required. */
    void *(*addr)(UNSIGNED16 t, UNSIGNED8 sub);
    /* Where the value is read, when not at addr (a mapping's table); null: at addr. */
    const void *(*readAddr)(UNSIGNED16 t, UNSIGNED8 sub);
    /* Whether a value from the bus is acceptable; value holds its first four
     * bytes in CANopen order (an 8-bit check reads the low byte). Required. */
    RET_T (*check)(UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 value);
    /* Told about every successful write, changed or not. Required. */
    RET_T (*changed)(UNSIGNED16 t, UNSIGNED8 sub);
};

/* The hooks of the service classes (coOdIsServiceClass), one row pointer
 * per class, indexed by CO_DATA_TYPE_T from CO_DTYPE_U8_SDO_SERVER on; null:
 * the device has no entry of the class (no storage, every bus write refused,
 * nobody told). A service module defines one CO_OD_HOOKS_T object per class
 * it owns, named ico<Class>Hooks after the class (U8_SDO_SERVER:
 * icoU8SdoServerHooks); the device's table (the generated od_class_hooks[])
 * names only the rows of the classes its entries use, so the others and the
 * functions only they reach are not linked. */
static constexpr UNSIGNED32 CO_OD_SERVICE_CLASS_CNT = (CO_DTYPE_U32_STORE - CO_DTYPE_U8_SDO_SERVER) + 1u;

/* What a service hears besides its messages: the steps of reset
 * communication, a change of the NMT state, bus-off. */
enum CO_SERVICE_EVENT_T : UNSIGNED8 {
    CO_SERVICE_EV_SET_DEFAULT,
    CO_SERVICE_EV_RESET,
    CO_SERVICE_EV_RESET_PREOP,
    CO_SERVICE_EV_START,
    CO_SERVICE_EV_STATE_CHANGED,
    CO_SERVICE_EV_BUS_OFF
};
/* A service's one hook for its events; newState is the new NMT state for
 * CO_SERVICE_EV_STATE_CHANGED (meaningless otherwise). A service ignores the
 * events it has no step for. */
typedef void (*CO_SERVICE_EVENT_HOOK_T)(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T newState);

/* Value checks for rows that need none of their own: every value
 * accepted, every bus write refused. */
RET_T icoOdCheckAny(UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 value);
RET_T icoOdCheckNone(UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 value);
/* A change hook for rows whose writes concern nobody: RET_OK. */
RET_T icoOdUnheard(UNSIGNED16 t, UNSIGNED8 sub);

/* One service. Every pointer may be null (the service has no such part).
 * Its dictionary rows are not in the record but in the device's class table
 * (above). Held in the record, not behind a
 * pointer, the receivers cost no relocation of their own; their COB
 * services are bytes beside the class count, not a word next to each
 * handler. One hook for all
 * the other events, not a pointer each, keeps the record and its
 * relocations small.
 *
 * Reset communication hands the events, each over the whole list in its
 * order, so (the list's order being SDO server, PDO, error control, EMCY):
 *   SET_DEFAULT   the communication entries take their defaults
 *   (stored communication parameters are loaded)
 *   RESET         the services apply them to their COBs (state RESET_NODE)
 *   (NMT state RESET_COMM, then PRE-OPERATIONAL: STATE_CHANGED for each)
 *   RESET_PREOP   the steps that need the node in PRE-OPERATIONAL (boot-up)
 *   START         last: the producers start (heartbeat)
 * STATE_CHANGED follows every change of the NMT state, BUS_OFF the CAN
 * controller going bus-off (the error behaviour).
 */
static constexpr UNSIGNED32 CO_SERVICE_RECEIVERS = 2u;
struct CO_SERVICE_DESC_T {
    /* the handler of each COB service it receives, that service in
     * rxServices; a null handler ends the list */
    CO_SERVICE_RECEIVE_T rxHandlers[CO_SERVICE_RECEIVERS];
    CO_SERVICE_EVENT_HOOK_T onEvent;
    /* the CO_SERVICE_T of each handler */
    UNSIGNED8 rxServices[CO_SERVICE_RECEIVERS];
};

/* The device's list of services and its class table (CO_OD_SERVICE_CLASS_CNT
 * row pointers, kept, not copied; null: no service class has hooks): hands
 * them to the communication task, the object dictionary and NMT. Called once
 * at start-up, after coOdInitOdPtr and before the services' initialisations;
 * a second call replaces both. */
void icoServicesInit(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt, const CO_OD_HOOKS_T *const *ppClassHooks);

/* The parts of icoServicesInit, for each module that walks the list. */
/* The communication task: the receive handler of each COB service (a later
 * record's handler for the same COB service replaces an earlier one) and
 * the bus-off steps. */
void icoCommTaskServices(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt);
/* The dictionary: the class table; a class without a row has no storage,
 * refuses every bus write and tells nobody. */
void icoOdServices(const CO_OD_HOOKS_T *const *ppClassHooks);
/* NMT: the reset steps and the state-change hooks. */
void icoNmtServices(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt);

#endif
