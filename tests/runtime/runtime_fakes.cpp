// SPDX-License-Identifier: Apache-2.0
#include "runtime_fakes.h"

#include "co_led.h"
#include "ico_service.h"

namespace {
std::vector<std::string> gLog;
std::vector<HandlerCall> gHandlerCalls;

// Logs the name for the order of events and copies the whole record, so a test can still check its
// contents after the caller reuses the buffer. pRec is dereferenced and must not be null.
void record(const char *name, const CO_REC_DATA_T *pRec) {
    gLog.push_back(name);
    gHandlerCalls.push_back(HandlerCall{name, *pRec});
}
}  // namespace

std::vector<std::string> &callLog() { return gLog; }
std::vector<HandlerCall> &handlerCalls() { return gHandlerCalls; }
// The vectors are emptied in place, so references from callLog() and handlerCalls() stay valid
// across a reset.
void resetFakes() {
    gLog.clear();
    gHandlerCalls.clear();
    registerTestServices();
}

std::vector<std::string> logWith(const std::string &prefix) {
    std::vector<std::string> out;
    // An entry shorter than the prefix never matches, and an empty prefix matches every entry.
    // With "can " the entry "can 2" is kept and "comm 2" is not.
    for (const auto &e : gLog)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
}

void logCanState(CO_CAN_STATE_T state) { gLog.push_back("can " + std::to_string(state)); }
void logCommEvent(CO_COMM_STATE_EVENT_T event) { gLog.push_back("comm " + std::to_string(event)); }

// ---- the records the tests register ----

namespace {
void sdo(const CO_REC_DATA_T *p) { record("sdo", p); }
void nmt(const CO_REC_DATA_T *p) { record("nmt", p); }
void errctrl(const CO_REC_DATA_T *p) { record("errctrl", p); }
void pdortr(const CO_REC_DATA_T *p) { record("pdortr", p); }
void pdorec(const CO_REC_DATA_T *p) { record("pdorec", p); }
// Only the bus-off event leaves a trace; other events are dropped, so they cannot disturb a test's
// expected log.
void errbeh(CO_SERVICE_EVENT_T event, CO_NMT_STATE_T) {
    if (event == CO_SERVICE_EV_BUS_OFF) gLog.push_back("errbeh");
}

// Builds a record with one handler and one COB service, both at index 0; array elements not listed
// are zero-initialised.
constexpr CO_SERVICE_DESC_T receiving(CO_SERVICE_T service, CO_SERVICE_RECEIVE_T handler,
                                      CO_SERVICE_EVENT_HOOK_T onEvent = nullptr) {
    return CO_SERVICE_DESC_T{{handler}, onEvent, {static_cast<UNSIGNED8>(service)}};
}

const CO_SERVICE_DESC_T sdoService = receiving(CO_SERVICE_SDO_SERVER, sdo);
const CO_SERVICE_DESC_T nmtService = receiving(CO_SERVICE_NMT, nmt);
const CO_SERVICE_DESC_T errCtrlService = receiving(CO_SERVICE_ERRCTRL, errctrl, errbeh);
// one record, two COB services
const CO_SERVICE_DESC_T pdoService = {{pdortr, pdorec}, nullptr, {CO_SERVICE_PDO_TRANSMIT, CO_SERVICE_PDO_RECEIVE}};
const CO_SERVICE_DESC_T *const testServices[] = {&nmtService, &sdoService, &pdoService, &errCtrlService};
}  // namespace

// The count is a literal and must change together with the entries of testServices.
void registerTestServices() { icoCommTaskServices(testServices, 4u); }
void registerServices(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt) { icoCommTaskServices(ppList, cnt); }
void coLedSetState(CO_LED_STATE_T newState, BOOL_T on) {
    gLog.push_back("led " + std::to_string(newState) + " " + std::to_string(on));
}
