// SPDX-License-Identifier: Apache-2.0
#include "runtime_fakes.h"

#include "co_led.h"
#include "ico_nmt.h"
#include "ico_pdo.h"
#include "ico_sdoserv.h"

namespace {
std::vector<std::string> gLog;
std::vector<HandlerCall> gHandlerCalls;

void record(const char *name, const CO_REC_DATA_T *pRec) {
    gLog.push_back(name);
    gHandlerCalls.push_back(HandlerCall{name, *pRec});
}
}  // namespace

std::vector<std::string> &callLog() { return gLog; }
std::vector<HandlerCall> &handlerCalls() { return gHandlerCalls; }
void resetFakes() {
    gLog.clear();
    gHandlerCalls.clear();
}

std::vector<std::string> logWith(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &e : gLog)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
}

void logCanState(CO_CAN_STATE_T state) { gLog.push_back("can " + std::to_string(state)); }
void logCommEvent(CO_COMM_STATE_EVENT_T event) { gLog.push_back("comm " + std::to_string(event)); }

void icoSdoServerHandler(const CO_REC_DATA_T *pRecData) { record("sdo", pRecData); }
void icoNmtMsgHandler(const CO_REC_DATA_T *pNmtRec) { record("nmt", pNmtRec); }
void icoNmtErrorCtrlHandler(const CO_REC_DATA_T *pRecData) { record("errctrl", pRecData); }
void icoPdoRtrHandler(const CO_REC_DATA_T *pRecData) { record("pdortr", pRecData); }
void icoPdoReceiveHandler(const CO_REC_DATA_T *pRecData) { record("pdorec", pRecData); }
void icoErrorBehavior(void) { gLog.push_back("errbeh"); }
void coLedSetState(CO_LED_STATE_T newState, BOOL_T on) {
    gLog.push_back("led " + std::to_string(newState) + " " + std::to_string(on));
}
