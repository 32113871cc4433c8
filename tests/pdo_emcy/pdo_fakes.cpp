// SPDX-License-Identifier: Apache-2.0
#include "pdo_fakes.h"

#include <cstring>
#include <map>

#include "ico_emcy.h"
#include "ico_odaccess.h"
#include "ico_queue.h"
#include "ico_service.h"

// Replaces the modules around the PDO code with in-memory tables, so a test can script what that
// code sees and inspect what it did. A test fills the dictionary with fakeOdSet, adjusts the
// globals, runs the code and reads the recorded vectors. All state is global and survives from one
// test to the next until fakesReset puts the defaults back. Time and NMT state move only when a
// test moves them.
std::vector<FakeCob> fakeCobs;
size_t fakeCobLimit = 7;
std::vector<FakeTx> fakeTx;
CO_NMT_STATE_T fakeNmtState = CO_NMT_STATE_PREOP;
std::vector<FakeEmcy> fakeEmcys;
std::vector<FakeTimerStart> fakeTimerStarts;

namespace {
std::vector<FakeOdEntry> od;
// coOdGetObjDescPtr hands out pointers into this vector, so they die with the next fakeOdSet or
// fakesReset.
std::vector<CO_OBJECT_DESC_T> descs;  // descs[i].tableIdx == i

struct TimerState {
    bool active;
    void (*fn)(void *);
    void *data;
    CO_TIMER_ATTR_T attr;
};
// Keyed by the address of the caller's timer, whose contents are not touched here. Stopped timers
// stay in the map with active false.
std::map<CO_TIMER_T *, TimerState> timers;

// Scans linearly, so the first of two duplicate entries wins. With only 0x1800:1 present, 0x1800:2
// gives RET_SUBIDX_NOT_FOUND and 0x1801:0 gives RET_IDX_NOT_FOUND. The pointer is valid until the
// dictionary is replaced.
const FakeOdEntry *find(UNSIGNED16 index, UNSIGNED8 sub, RET_T *ret) {
    bool indexSeen = false;
    for (const auto &e : od) {
        if (e.index != index) continue;
        indexSeen = true;
        if (e.sub == sub) {
            *ret = RET_OK;
            return &e;
        }
    }
    *ret = indexSeen ? RET_SUBIDX_NOT_FOUND : RET_IDX_NOT_FOUND;
    return nullptr;
}
}  // namespace

// Builds one descriptor per entry in the same order; lookups rely on od and descs staying
// parallel. Only the pVar pointers are copied, so the variables behind them must outlive their
// use.
void fakeOdSet(const std::vector<FakeOdEntry> &entries) {
    od = entries;
    descs.clear();
    for (size_t i = 0; i < od.size(); i++) {
        CO_OBJECT_DESC_T d{};
        d.subIndex = od[i].sub;
        d.tableIdx = static_cast<UNSIGNED16>(i);
        d.attr = od[i].attr;
        descs.push_back(d);
    }
}

void fakesReset() {
    od.clear();
    descs.clear();
    fakeCobs.clear();
    fakeCobLimit = 7;
    fakeTx.clear();
    fakeNmtState = CO_NMT_STATE_PREOP;
    fakeEmcys.clear();
    fakeTimerStarts.clear();
    timers.clear();
}

std::vector<CO_TIMER_T *> fakeActiveTimers() {
    std::vector<CO_TIMER_T *> out;
    for (auto &t : timers)
        if (t.second.active) out.push_back(t.first);
    return out;
}

void fakeTimerExpire(CO_TIMER_T *timer) {
    // at() throws for a timer that was never started, while one that was stopped is ignored by the
    // next line.
    TimerState &t = timers.at(timer);
    if (!t.active) return;
    // Cleared before the callback runs, so a callback that restarts its own one-shot timer leaves
    // it active. Clearing it afterwards would undo the restart.
    if (t.attr == CO_TIMER_ATTR_ROUNDUP || t.attr == CO_TIMER_ATTR_ROUNDDOWN) t.active = false;
    if (t.fn != nullptr) t.fn(t.data);
}

// --- object dictionary ---
RET_T coOdGetObjDescPtr(UNSIGNED16 index, UNSIGNED8 subIndex, const CO_OBJECT_DESC_T **pDescPtr) {
    RET_T ret;
    const FakeOdEntry *e = find(index, subIndex, &ret);
    // The entry's offset in od is also its position in descs. On failure *pDescPtr is left as it
    // was.
    if (e != nullptr) *pDescPtr = &descs[static_cast<size_t>(e - od.data())];
    return ret;
}
UNSIGNED32 coOdGetObjSize(const CO_OBJECT_DESC_T *pDesc) { return od.at(pDesc->tableIdx).size; }
UNSIGNED8 icoOdGetNumberOfSubs(UNSIGNED16 index) {
    UNSIGNED8 n = 0;
    for (const auto &e : od)
        if (e.index == index) n++;
    return n;
}
// Narrows the 32-bit default to T, so 0x1A0 read as u8 yields 0xA0. An entry without a default is
// reported as a type mismatch, and *p is written only on success.
template <typename T> static RET_T getDefault(UNSIGNED16 index, UNSIGNED8 sub, T *p) {
    RET_T ret;
    const FakeOdEntry *e = find(index, sub, &ret);
    if (e == nullptr) return ret;
    if (!e->hasDefault) return RET_SDO_DATA_TYPE_NOT_MATCH;
    *p = static_cast<T>(e->def);
    return RET_OK;
}
RET_T coOdGetDefaultVal_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pDefVal) {
    return getDefault(index, subIndex, pDefVal);
}
RET_T coOdGetDefaultVal_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pDefVal) {
    return getDefault(index, subIndex, pDefVal);
}
RET_T coOdGetDefaultVal_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pDefVal) {
    return getDefault(index, subIndex, pDefVal);
}
RET_T icoOdGetObjMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen, BOOL_T *pNumeric) {
    // Low indices are dummy mapping entries: they have a length but no storage, hence the null
    // *pVar. Index 7 gives length 4; index 0 and 8 to 0x1F are refused.
    if (index < 0x20u) {
        *pVar = nullptr;
        *pNumeric = CO_TRUE;
        static const UNSIGNED8 dummyLen[8] = {0, 1, 1, 2, 4, 1, 2, 4};
        if (index == 0 || index > 7) return RET_MAP_ERROR;
        *pLen = dummyLen[index];
        return RET_OK;
    }
    RET_T ret;
    const FakeOdEntry *e = find(index, subIndex, &ret);
    if (e == nullptr) return ret;
    if ((e->attr & CO_ATTR_MAP) == 0) return RET_MAP_ERROR;
    *pNumeric = (e->attr & CO_ATTR_NUM) != 0 ? CO_TRUE : CO_FALSE;
    *pVar = e->pVar;
    *pLen = e->size;
    return RET_OK;
}
RET_T icoOdCheckObjAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 checkAttr) {
    if (index < 0x20u) return RET_OK;
    RET_T ret;
    const FakeOdEntry *e = find(index, subIndex, &ret);
    if (e == nullptr) return ret;
    // Every requested bit must be present; a checkAttr of 0 passes for any existing entry.
    return (e->attr & checkAttr) == checkAttr ? RET_OK : RET_MAP_ERROR;
}
BOOL_T coNumMemcpyPack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16, UNSIGNED8) {
    std::memcpy(pDest, pSrc, size);
    return CO_FALSE;
}
void coNumMemcpyUnpack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16, UNSIGNED8) {
    std::memcpy(pDest, pSrc, size);
}

// --- COB handler ---
COB_REFERENZ_T icoCobCreate(CO_COB_TYPE_T cobType, CO_SERVICE_T service, UNSIGNED16 serviceNr) {
    // The reference is the position in fakeCobs. With the limit at 7, references 0 to 6 are given
    // out and the eighth call gets 0xFFFF.
    if (fakeCobs.size() >= fakeCobLimit) return 0xFFFFu;
    // Bit 31 set and enabled false: a new COB refuses to transmit until icoCobSet gives it a valid
    // identifier.
    fakeCobs.push_back({cobType, service, serviceNr, 0x80000000u, CO_COB_RTR_NONE, 0, 0, false});
    return static_cast<COB_REFERENZ_T>(fakeCobs.size() - 1);
}
RET_T icoCobSet(COB_REFERENZ_T cobRef, UNSIGNED32 cobId, CO_COB_RTR_T rtr, UNSIGNED8 len) {
    if (cobRef >= fakeCobs.size()) return RET_NO_COB_AVAILABLE;
    if (len > 8) return RET_SDO_INVALID_VALUE;
    FakeCob &c = fakeCobs[cobRef];
    c.cobId = cobId;
    c.rtr = rtr;
    c.len = len;
    // Bit 31 marks a COB-ID as invalid, so 0x1A0 enables the COB and 0x800001A0 disables it.
    c.enabled = (cobId & 0x80000000u) == 0;
    return RET_OK;
}
RET_T icoCobSetInhibit(COB_REFERENZ_T cobRef, UNSIGNED16 inhibit) {
    if (cobRef >= fakeCobs.size()) return RET_NO_COB_AVAILABLE;
    // Only recorded; icoTransmitMessage does not delay anything because of it.
    fakeCobs[cobRef].inhibit = inhibit;
    return RET_OK;
}
RET_T icoCobDisable(COB_REFERENZ_T cobRef) {
    if (cobRef >= fakeCobs.size()) return RET_NO_COB_AVAILABLE;
    fakeCobs[cobRef].enabled = false;
    return RET_OK;
}
BOOL_T icoCheckRestrictedCobs(UNSIGNED32 canId, UNSIGNED32 exceptFirst, UNSIGNED32 exceptLast) {
    static const UNSIGNED32 ranges[7][2] = {{0x000, 0x000}, {0x001, 0x07F}, {0x101, 0x180}, {0x581, 0x5FF},
                                            {0x601, 0x67F}, {0x701, 0x77F}, {0x780, 0x7FF}};
    // Bounds are inclusive, and the exception lifts single identifiers rather than a whole row:
    // 0x701 passes if the exception covers it, while 0x050 outside the exception is caught by the
    // second row.
    for (const UNSIGNED32 *r : ranges)
        if (canId >= r[0] && canId <= r[1] && !(canId >= exceptFirst && canId <= exceptLast)) return CO_TRUE;
    return CO_FALSE;
}
BOOL_T icoCheckRestrictedCobId(UNSIGNED32 cobId, UNSIGNED32 exceptFirst, UNSIGNED32 exceptLast) {
    if ((cobId & 0x80000000u) != 0u) return CO_FALSE;
    // Without the 29-bit flag (bit 29) an identifier must fit 11 bits; 0x8A0 has bit 11 set and
    // counts as restricted.
    if ((cobId & 0x20000000u) == 0u && (cobId & 0x1FFFF800u) != 0u) return CO_TRUE;
    return icoCheckRestrictedCobs(cobId & 0x1FFFFFFFu, exceptFirst, exceptLast);
}

// --- transmit queue ---
RET_T icoTransmitMessage(COB_REFERENZ_T cobRef, const CO_TRANS_DATA_T *pData, UNSIGNED8 flags) {
    if (cobRef >= fakeCobs.size()) return RET_EVENT_NO_RESSOURCE;
    const FakeCob &c = fakeCobs[cobRef];
    if (!c.enabled) return RET_COB_DISABLED;
    // Copies the length set by icoCobSet, so pData must hold that many bytes and may be reused
    // afterwards.
    fakeTx.push_back({cobRef, std::vector<UNSIGNED8>(pData->data, pData->data + c.len), flags});
    return RET_OK;
}

// --- timers ---
RET_T coTimerStart(CO_TIMER_T *pTimer, UNSIGNED32 timerTime, void (*ptrToFct)(void *), void *pData,
                   CO_TIMER_ATTR_T timerAttributes) {
    if (timerTime == 0) return RET_INVALID_PARAMETER;
    // Starting a running timer overwrites its entry, while fakeTimerStarts keeps a record of both
    // starts.
    timers[pTimer] = {true, ptrToFct, pData, timerAttributes};
    fakeTimerStarts.push_back({pTimer, timerTime, timerAttributes});
    return RET_OK;
}
RET_T coTimerStop(CO_TIMER_T *pTimer) {
    auto it = timers.find(pTimer);
    if (it == timers.end() || !it->second.active) return RET_INVALID_PARAMETER;
    it->second.active = false;
    return RET_OK;
}

// --- NMT ---
CO_NMT_STATE_T coNmtGetState(void) { return fakeNmtState; }
UNSIGNED8 coNmtGetNodeId(void) { return 32; }

// --- EMCY ---
RET_T icoEmcyWriteReq(UNSIGNED16 emcyErrCode, UNSIGNED8 *pAddErrorBytes) {
    // Reads exactly five bytes, so callers must pass a full array.
    fakeEmcys.push_back({emcyErrCode, std::vector<UNSIGNED8>(pAddErrorBytes, pAddErrorBytes + 5)});
    return RET_OK;
}

// The dictionary's change hook for rows whose writes concern nobody (the
// PDO module's record names it).
RET_T icoOdUnheard(UNSIGNED16, UNSIGNED8) { return RET_OK; }
