// SPDX-License-Identifier: Apache-2.0
// Test-only records of services that the communication task dispatches to
// (registered by resetFakes, as the device's list would be), and a stand-in
// for the LED the bus conditions drive. Every call is appended to one log so
// that tests can check what happened and in which order.
#ifndef RUNTIME_FAKES_H
#define RUNTIME_FAKES_H

#include <string>
#include <vector>

#include "co_commtask.h"
#include "ico_queue.h"

struct HandlerCall {
    std::string handler;  // "sdo", "nmt", "errctrl", "pdortr", "pdorec"
    CO_REC_DATA_T rec;
};

// "sdo"... for handlers, "errbeh", "led <state> <on>", and whatever the
// tests' own indications add ("can <state>", "comm <event>").
std::vector<std::string> &callLog();
std::vector<HandlerCall> &handlerCalls();
// Clears the logs and registers the test records: NMT ("nmt"), SDO server
// ("sdo"), one PDO record with two COB services ("pdortr", "pdorec") and the
// error control ("errctrl", bus-off step "errbeh").
void resetFakes();
void registerTestServices();
// Registers another list instead (a test's own records).
struct CO_SERVICE_DESC_T;
void registerServices(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt);

// Indications tests register; they write "can <n>" and "comm <n>" to the log.
void logCanState(CO_CAN_STATE_T state);
void logCommEvent(CO_COMM_STATE_EVENT_T event);

// The log entries that start with a prefix, in order.
std::vector<std::string> logWith(const std::string &prefix);

#endif
