// SPDX-License-Identifier: Apache-2.0
// Fakes of the modules around co_pdo for white-box tests: a scriptable object
// dictionary, a COB table, a recording transmit queue, timers fired by hand,
// the NMT state and a recording EMCY producer.
#ifndef PDO_EMCY_PDO_FAKES_H
#define PDO_EMCY_PDO_FAKES_H

#include <cstdint>
#include <vector>

#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_timer.h"
#include "ico_cobhandler.h"

struct FakeOdEntry {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    UNSIGNED8 size;
    UNSIGNED16 attr;
    void *pVar;  // storage; null for entries without
    bool hasDefault;
    UNSIGNED32 def;
};
// Replaces the dictionary; entries need not be sorted.
void fakeOdSet(const std::vector<FakeOdEntry> &entries);

struct FakeCob {
    CO_COB_TYPE_T type;
    CO_SERVICE_T service;
    UNSIGNED16 serviceNr;
    UNSIGNED32 cobId;
    CO_COB_RTR_T rtr;
    UNSIGNED8 len;
    UNSIGNED16 inhibit;
    bool enabled;
};
extern std::vector<FakeCob> fakeCobs;
extern size_t fakeCobLimit;  // icoCobCreate fails beyond this many

struct FakeTx {
    COB_REFERENZ_T cob;
    std::vector<UNSIGNED8> data;  // the COB's length of bytes
    UNSIGNED8 flags;
};
extern std::vector<FakeTx> fakeTx;

extern CO_NMT_STATE_T fakeNmtState;

struct FakeEmcy {
    UNSIGNED16 code;
    std::vector<UNSIGNED8> bytes;
};
extern std::vector<FakeEmcy> fakeEmcys;

struct FakeTimerStart {
    CO_TIMER_T *timer;
    UNSIGNED32 time;
    CO_TIMER_ATTR_T attr;
};
extern std::vector<FakeTimerStart> fakeTimerStarts;
// Timers currently running.
std::vector<CO_TIMER_T *> fakeActiveTimers();
// Runs a running timer's function as on expiry (one-shot timers stop).
void fakeTimerExpire(CO_TIMER_T *timer);

void fakesReset();

#endif
