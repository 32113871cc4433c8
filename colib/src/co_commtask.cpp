// SPDX-License-Identifier: Apache-2.0
/* The communication task: one pass of the stack per call from the main loop,
 * the pending-work flags set by the driver, the tick and the event module,
 * and the bus and queue state events with their indications. */
#include <atomic>

#include "co_commtask.h"
#include "co_drv.h"
#include "co_led.h"
#include "gen_define.h"
#include "ico_event.h"
#include "ico_queue.h"
#include "ico_service.h"
#include "ico_tuning.h"

namespace {
enum COMM_STATE_TYPE_T : UNSIGNED8 { CST_NONE = 0, CST_CAN = 1, CST_TRQ = 2, CST_RECQ = 3 };

/* Byte-wide fields: the enums are 32-bit words, their values small. */
struct COMM_STATE_TABLE_T {
    UNSIGNED8 event; /* the row's own event, checked at compile time */
    COMM_STATE_TYPE_T type;
    UNSIGNED8 state; /* CO_CAN_STATE_T */
};

constexpr COMM_STATE_TABLE_T commRow(CO_COMM_STATE_EVENT_T event, COMM_STATE_TYPE_T type, CO_CAN_STATE_T state) {
    return COMM_STATE_TABLE_T{static_cast<UNSIGNED8>(event), type, static_cast<UNSIGNED8>(state)};
}
}  // namespace

/* Indexed by the event's value, so a report finds its row without a search:
 * queue states are reported on every pass and must stay cheap. */
static constexpr COMM_STATE_TABLE_T commTable[] = {
    commRow(CO_COMM_STATE_EVENT_NONE, CST_NONE, CO_CAN_STATE_UNCHANGED),
    commRow(CO_COMM_STATE_EVENT_BUS_OFF, CST_CAN, CO_CAN_STATE_BUS_OFF),
    commRow(CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY, CST_CAN, CO_CAN_STATE_BUS_OFF),
    commRow(CO_COMM_STATE_EVENT_BUS_ON, CST_CAN, CO_CAN_STATE_BUS_ON),
    commRow(CO_COMM_STATE_EVENT_PASSIVE, CST_CAN, CO_CAN_STATE_PASSIVE),
    commRow(CO_COMM_STATE_EVENT_ACTIVE, CST_CAN, CO_CAN_STATE_BUS_ON),
    commRow(CO_COMM_STATE_EVENT_CAN_OVERRUN, CST_RECQ, CO_CAN_STATE_UNCHANGED),
    commRow(CO_COMM_STATE_EVENT_REC_QUEUE_FULL, CST_RECQ, CO_CAN_STATE_UNCHANGED),
    commRow(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW, CST_RECQ, CO_CAN_STATE_UNCHANGED),
    commRow(CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY, CST_RECQ, CO_CAN_STATE_UNCHANGED),
    commRow(CO_COMM_STATE_EVENT_TR_QUEUE_FULL, CST_TRQ, CO_CAN_STATE_UNCHANGED),
    commRow(CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW, CST_TRQ, CO_CAN_STATE_UNCHANGED),
    commRow(CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY, CST_TRQ, CO_CAN_STATE_UNCHANGED),
};

static constexpr bool commTableIndexedByEvent() {
    for (UNSIGNED32 i = 0u; i < sizeof(commTable) / sizeof(commTable[0]); i++) {
        if (static_cast<UNSIGNED32>(commTable[i].event) != i) {
            return false;
        }
    }
    return true;
}
static_assert(commTableIndexedByEvent(), "row i describes event i");

/* The transmit-queue events come last: coCommStateEvent tells the queue of
 * an event by its value. */
static constexpr bool trQueueEventsLast() {
    for (UNSIGNED32 i = 0u; i < sizeof(commTable) / sizeof(commTable[0]); i++) {
        if ((commTable[i].type == CST_TRQ) != (i >= CO_COMM_STATE_EVENT_TR_QUEUE_FULL)) {
            return false;
        }
    }
    return true;
}
static_assert(trQueueEventsLast(), "events from TR_QUEUE_FULL on are the transmit queue's, and only they");

/* Set by coTimerTick (timer flag), the driver and the services, cleared by
 * the pass; each flag is one lock-free word, cleared by an exchange before
 * its work runs, so a port may also set them from an interrupt. */
static std::atomic<bool> eventFlagMsg{false};
static std::atomic<bool> eventFlagTimer{false};
static std::atomic<bool> eventFlagEventHandler{false};
static_assert(std::atomic<bool>::is_always_lock_free, "flags may be written from an interrupt");

/* The states in force, side by side: one address reaches all three. */
namespace {
struct COMM_STATES_T {
    CO_CAN_STATE_T can;
    CO_COMM_STATE_EVENT_T recQueue;
    /* no transmit-queue event yet, so the first one is always passed on */
    CO_COMM_STATE_EVENT_T trQueue;
};
}  // namespace
static COMM_STATES_T states = {CO_CAN_STATE_BUS_OFF, CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY, CO_COMM_STATE_EVENT_NONE};

static CO_EVENT_CAN_STATE_T canStateTable[CO_EVENT_SLOTS];
static UNSIGNED8 canStateTableCnt = 0u;
static CO_EVENT_COMM_T commEventTable[CO_EVENT_SLOTS];
static UNSIGNED8 commEventTableCnt = 0u;

/* A message of a COB service no listed service receives: consumed. */
static void commConsumed(const CO_REC_DATA_T *pRecData) { (void)pRecData; }

/* The handler of each COB service, from the device's list of services;
 * indexed by the service (the COB table holds only CO_SERVICE_T values), so
 * a message finds its handler without a search or a test. Filled by
 * icoCommTaskServices, which the stack's start-up runs before any pass. */
static constexpr UNSIGNED32 COMM_SERVICE_CNT = CO_SERVICE_CAN_DEBUG + 1u;
static CO_SERVICE_RECEIVE_T receivers[COMM_SERVICE_CNT];
/* The list, for the bus-off steps. */
static const CO_SERVICE_DESC_T *const *ppServices = nullptr;
static UNSIGNED8 serviceCnt = 0u;

void icoCommTaskServices(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt) {
    ppServices = ppList;
    serviceCnt = cnt;
    for (CO_SERVICE_RECEIVE_T &handler : receivers) {
        handler = commConsumed;
    }
    for (UNSIGNED32 i = 0u; i < cnt; i++) {
        const CO_SERVICE_DESC_T *pService = ppList[i];
        for (UNSIGNED32 r = 0u; r < CO_SERVICE_RECEIVERS; r++) {
            const UNSIGNED32 service = pService->rxServices[r];
            if ((pService->rxHandlers[r] != nullptr) && (service < COMM_SERVICE_CNT)) {
                receivers[service] = pService->rxHandlers[r];
            }
        }
    }
}

static void serviceManagement(void) {
    /* One message a pass; the pass that finds the ring empty clears the flag. */
    if (eventFlagMsg.load()) {
        const CO_REC_DATA_T *pRecData = icoQueueNextReceiveMessage();
        if (pRecData != nullptr) {
            /* hands the message, in its ring slot, to its service */
            receivers[pRecData->service](pRecData);
        } else {
            eventFlagMsg.store(false);
        }
    }
    /* cleared before the work, so a tick or a posting meanwhile is seen at
     * the next pass */
    if (eventFlagTimer.exchange(false)) {
        icoTimerCheck();
    }
    if (eventFlagEventHandler.exchange(false)) {
        icoEventCheck();
    }
}

void coCommTask(void) {
    serviceManagement();
    icoQueueHandler();
    codrvCanDriverHandler();
}

void coCommTaskSet(CO_COMMTASK_EVENT_T event) {
    switch (event) {
    case CO_COMMTASK_EVENT_TIMER:
        eventFlagTimer.store(true);
        break;
    case CO_COMMTASK_EVENT_MSG_AVAIL:
        eventFlagMsg.store(true);
        break;
    case CO_COMMTASK_EVENT_NEW_EVENT:
        eventFlagEventHandler.store(true);
        break;
    default:
        break;
    }
}

BOOL_T coCommTaskIsPending(void) {
    return coBool(eventFlagMsg.load() || eventFlagTimer.load() || eventFlagEventHandler.load());
}

static void canStateChanged(CO_CAN_STATE_T newState) {
    if (newState == CO_CAN_STATE_BUS_OFF) {
        /* the error behaviour */
        for (UNSIGNED32 i = 0u; i < serviceCnt; i++) {
            const CO_SERVICE_EVENT_HOOK_T fn = ppServices[i]->onEvent;
            if (fn != nullptr) {
                fn(CO_SERVICE_EV_BUS_OFF, CO_NMT_STATE_UNKNOWN);
            }
        }
    }
    for (UNSIGNED32 i = canStateTableCnt; i > 0u; i--) {
        canStateTable[i - 1u](newState);
    }
    switch (newState) {
    case CO_CAN_STATE_BUS_ON:
        coLedSetState(CO_LED_STATE_ON, CO_FALSE);
        coLedSetState(CO_LED_STATE_FLASH_1, CO_FALSE);
        break;
    case CO_CAN_STATE_BUS_OFF:
        coLedSetState(CO_LED_STATE_ON, CO_TRUE);
        break;
    case CO_CAN_STATE_PASSIVE:
        coLedSetState(CO_LED_STATE_FLASH_1, CO_TRUE);
        break;
    case CO_CAN_STATE_UNCHANGED:
    default:
        break;
    }
}

/* A report that changes a state: the row of the event says which. */
CO_OUT_OF_LINE static void commStateChanged(CO_COMM_STATE_EVENT_T newEvent) {
    const UNSIGNED32 row = static_cast<UNSIGNED32>(newEvent);
    if (row >= (sizeof(commTable) / sizeof(commTable[0]))) {
        return;
    }
    const COMM_STATE_TABLE_T *pRow = &commTable[row];

    switch (pRow->type) {
    case CST_TRQ:
        states.trQueue = newEvent;
        break;
    case CST_RECQ:
        states.recQueue = newEvent;
        break;
    case CST_CAN: {
        const CO_CAN_STATE_T oldState = states.can;
        /* stored first: a report made from inside the calls below compares
         * against the state already in force */
        states.can = static_cast<CO_CAN_STATE_T>(pRow->state);
        if (states.can != oldState) {
            canStateChanged(states.can);
        }
        /* bus events are no queue events: not passed on */
        return;
    }
    case CST_NONE:
    default:
        return;
    }

    for (UNSIGNED32 i = commEventTableCnt; i > 0u; i--) {
        commEventTable[i - 1u](newEvent);
    }
}

void coCommStateEvent(CO_COMM_STATE_EVENT_T newEvent) {
    /* The queue states are reported on every pass that takes the last
     * message or empties the transmit queue; an event equal to the state of
     * its queue is an unchanged state (a bus event equals neither). This
     * test alone is small enough to sit in the caller's pass. */
    const CO_COMM_STATE_EVENT_T inForce =
        (newEvent >= CO_COMM_STATE_EVENT_TR_QUEUE_FULL) ? states.trQueue : states.recQueue;
    if (newEvent != inForce) {
        commStateChanged(newEvent);
    }
}

RET_T coEventRegister_CAN_STATE(CO_EVENT_CAN_STATE_T pFunction) {
    return icoEventRegister(canStateTable, &canStateTableCnt, pFunction);
}

RET_T coEventRegister_COMM_EVENT(CO_EVENT_COMM_T pFunction) {
    return icoEventRegister(commEventTable, &commEventTableCnt, pFunction);
}
