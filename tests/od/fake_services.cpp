// SPDX-License-Identifier: Apache-2.0
// Fakes of the service hooks of the object dictionary and of the service
// initialisations; see fake_services.h.
#include "fake_services.h"

#include <cstring>
#include <utility>

#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_sdo.h"
#include "co_timer.h"
#include "ico_service.h"

// Stands in for the service modules behind the object dictionary: most values live in one global
// object, and the named check and change hooks log their arguments there and return a result the
// test has chosen. A dictionary access goes through the class table to a row of hooks, and from
// there to an address inside fake or to one of the few variables kept beside it. The
// initialisation functions log into the same list of calls, so a test can follow the start-up
// order. All of this state is global, so fakeServicesReset has to run before a test relies on it;
// it also registers the class table.
FakeServices fake;

// Puts the storage, the chosen results and the logs back to a known start. fakeStoreWord and the
// two SYNC variables lie outside fake and are not touched, so a value written to them survives a
// reset.
void fakeServicesReset() {
    fake.sdoCobId[0] = 0;
    fake.sdoCobId[1] = 0;
    fake.sdoNode = 0;
    fake.tpdo = FakePdoComm{};
    fake.rpdo = FakePdoComm{};
    fake.tmap = FakeMap{};
    fake.rmap = FakeMap{};
    fake.hbTime = 0;
    fake.errBehavior = 0;
    fake.errRegister = 0;
    fake.errCount = 0;
    fake.errField = 0;
    fake.emcyCobId = 0;
    fake.emcyInhibit = 0;
    // While both results are RET_OK the logging hooks accept any object and value. Another code in
    // checkResult comes back from the logging check hooks, one in changeResult from the logging
    // change hooks, whatever the arguments are.
    fake.checkResult = RET_OK;
    fake.changeResult = RET_OK;
    // When set, the SDO, PDO, mapping, error control and EMCY address hooks return null for any
    // index. The store and SYNC rows do not look at it.
    fake.addressesNull = false;
    fake.failInit.clear();
    fake.failInitResult = RET_OK;
    fake.calls.clear();
    // Has to be emptied together with calls: a change hook appends to both, and leftovers here
    // would shift the positions of the values that follow.
    fake.valueAtChange.clear();
    fake.rpdoMapTable = nullptr;
    fake.odReadyAtTimerInit = false;
    // icoServicesInit may have handed the dictionary a different class table, so the fake one is
    // put back; otherwise the next test would go on with the table of the last start-up.
    fakeServicesRegister();
}

// Returns copies of the logged calls whose name starts with the prefix, in the order they were
// made. A short prefix gathers related hooks: "icoTrPdoCheckObjLimit" matches the _u8, _u16 and
// Cobid checks alike, and an empty one returns the whole log.
std::vector<FakeCall> fakeCalls(const std::string &prefix) {
    std::vector<FakeCall> out;
    for (const FakeCall &c : fake.calls) {
        // A name shorter than the prefix compares unequal rather than failing, since compare stops
        // at the end of the name.
        if (c.fn.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(c);
        }
    }
    return out;
}

// Lets a failed expectation show a call in readable form, for example
// icoSdoCheckObjLimitCobId(0x1, 0x1, 0x630), or coLedInit() when there are no arguments.
std::ostream &operator<<(std::ostream &os, const FakeCall &c) {
    os << c.fn << "(" << std::hex;
    for (size_t i = 0; i < c.args.size(); i++) {
        os << (i == 0 ? "0x" : ", 0x") << c.args[i];
    }
    // The hex flag sticks to the stream, so it is undone here; without that, later numbers in the
    // same message would come out in hex too.
    return os << std::dec << ")";
}

// Arguments are widened to 32 bits, so 8-, 16- and 32-bit parameters fit one list and compare as
// plain numbers.
static void record(const char *fn, std::vector<UNSIGNED32> args = {}) {
    fake.calls.push_back(FakeCall{fn, std::move(args)});
}

// Logs a change hook together with the value the storage holds at that moment, which shows whether
// the new value was already stored when the hook ran.
static void recordChange(const char *fn, std::vector<UNSIGNED32> args, UNSIGNED32 value) {
    record(fn, std::move(args));
    // Filled by change hooks alone, so entry i belongs to the i-th change call, not to calls[i]:
    // after one check and one change, the value is valueAtChange[0] while the change is calls[1].
    fake.valueAtChange.push_back(value);
}

// ---- storage lookup ----

static void *pdoAddr(FakePdoComm &p, UNSIGNED16 nr, UNSIGNED8 sub) {
    // PDO number 1 is the only one with storage. The result is an untyped pointer, so the width
    // the dictionary reads or writes has to match the member behind it.
    if (fake.addressesNull || nr != 1) {
        return nullptr;
    }
    switch (sub) {
    case 1:
        return &p.cobId;
    case 2:
        return &p.transType;
    case 3:
        return &p.inhibit;
    case 4:
        return &p.reserved;
    case 5:
        return &p.event;
    default:
        return nullptr;
    }
}

// Has to pair sub-indices with members exactly as pdoAddr does, or a change would be logged with
// the value of a different entry.
static UNSIGNED32 pdoValue(const FakePdoComm &p, UNSIGNED8 sub) {
    switch (sub) {
    case 1:
        return p.cobId;
    case 2:
        return p.transType;
    case 3:
        return p.inhibit;
    case 4:
        return p.reserved;
    case 5:
        return p.event;
    default:
        // A marker that stands out in a failed comparison: the sub-index has no storage here. The
        // other change hooks start from the same marker.
        return 0xDEADBEEF;
    }
}

// Sub-index 0 is the count and 1 to 3 are the entries, so sub-index 3 gives entry[2] and 4 gives
// null. The count does not limit access: entries can be reached while it is 0.
static void *mapAddr(FakeMap &m, UNSIGNED16 nr, UNSIGNED8 sub) {
    if (fake.addressesNull || nr != 1) {
        return nullptr;
    }
    if (sub == 0) {
        return &m.cnt;
    }
    if (sub <= 3) {
        return &m.entry[sub - 1];
    }
    return nullptr;
}

// ---- SDO server ----

static void *icoSdoGetObjectAddr(UNSIGNED16 sdoNr, UNSIGNED8 subIndex) {
    if (fake.addressesNull || sdoNr != 1) {
        return nullptr;
    }
    switch (subIndex) {
    case 1:
        return &fake.sdoCobId[0];
    case 2:
        return &fake.sdoCobId[1];
    case 3:
        return &fake.sdoNode;
    default:
        return nullptr;
    }
}

// Gets no value and no sub-index, so the log shows that the node-ID was checked but not which
// value was offered.
static RET_T icoSdoCheckObjLimitNode(UNSIGNED16 sdoNr) {
    record("icoSdoCheckObjLimitNode", {sdoNr});
    return fake.checkResult;
}

static RET_T icoSdoCheckObjLimitCobId(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED32 canId) {
    record("icoSdoCheckObjLimitCobId", {sdoNr, subIndex, canId});
    return fake.checkResult;
}

static RET_T icoSdoObjChanged(UNSIGNED16 sdoNr, UNSIGNED8 subIndex) {
    UNSIGNED32 v = 0xDEADBEEF;
    if (subIndex == 1 || subIndex == 2) {
        // Sub-indices 1 and 2 are the two COB-IDs, stored from position 0; the test above keeps
        // the subtraction inside the array.
        v = fake.sdoCobId[subIndex - 1];
    } else if (subIndex == 3) {
        v = fake.sdoNode;
    }
    recordChange("icoSdoObjChanged", {sdoNr, subIndex}, v);
    return fake.changeResult;
}

// ---- transmit PDO ----

static void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) { return pdoAddr(fake.tpdo, pdoNr, subIndex); }

static RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    record("icoTrPdoCheckObjLimit_u8", {pdoNr, subIndex, u8});
    return fake.checkResult;
}

// The 16-bit check is not given the value, so the log holds the PDO number and sub-index alone;
// the receive side does the same.
static RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    record("icoTrPdoCheckObjLimit_u16", {pdoNr, subIndex});
    return fake.checkResult;
}

static RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) {
    record("icoTrPdoCheckObjLimitCobid", {pdoNr, canId});
    return fake.checkResult;
}

static RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    // The value is read back from storage, not passed in by the dictionary, so a hook called
    // before the store would log the old value.
    recordChange("icoTrPdoObjChanged", {pdoNr, subIndex}, pdoValue(fake.tpdo, subIndex));
    return fake.changeResult;
}

// ---- receive PDO ----

static void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return pdoAddr(fake.rpdo, pdoNr, subIndex);
}

static RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 u8) {
    record("icoRecPdoCheckObjLimit_u8", {pdoNr, subIndex, u8});
    return fake.checkResult;
}

static RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    record("icoRecPdoCheckObjLimit_u16", {pdoNr, subIndex});
    return fake.checkResult;
}

static RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 canId) {
    record("icoRecPdoCheckObjLimitCobid", {pdoNr, canId});
    return fake.checkResult;
}

static RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    recordChange("icoRecPdoObjChanged", {pdoNr, subIndex}, pdoValue(fake.rpdo, subIndex));
    return fake.changeResult;
}

// ---- mappings ----

static const void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddr(fake.tmap, pdoNr, subIndex);
}

static const void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddr(fake.rmap, pdoNr, subIndex);
}

// The fake mappings are dynamic: written where they are read.
static void *icoTrMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddr(fake.tmap, pdoNr, subIndex);
}

// Returns the same address as the read hook, so a mapping written through the dictionary can be
// read back at once.
static void *icoRecMapGetObjectWriteAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddr(fake.rmap, pdoNr, subIndex);
}

static RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    record("icoTrMapCheckObjLimitMapTable", {pdoNr, subIndex, value});
    return fake.checkResult;
}

static RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    record("icoRecMapCheckObjLimitMapTable", {pdoNr, subIndex, value});
    return fake.checkResult;
}

// The sub-index is not passed on, so two entries checked with the same value look the same in the
// log.
static RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    record("icoTrMapCheckObjLimitMapEntry", {pdoNr, value});
    return fake.checkResult;
}

static RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 mapEntry) {
    record("icoRecMapCheckObjLimitMapEntry", {pdoNr, mapEntry});
    return fake.checkResult;
}

static RET_T icoTrPdoMapChanged(UNSIGNED16 pdoNr) {
    // Logs the count, because the row for 32-bit mapping entries uses unheard: changed entries
    // leave no change record, a changed count does.
    recordChange("icoTrPdoMapChanged", {pdoNr}, fake.tmap.cnt);
    return fake.changeResult;
}

static RET_T icoRecPdoMapChanged(UNSIGNED16 pdoNr) {
    recordChange("icoRecPdoMapChanged", {pdoNr}, fake.rmap.cnt);
    return fake.changeResult;
}

// ---- error control ----

static void *icoErrCtrlGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (fake.addressesNull) {
        return nullptr;
    }
    // Both index and sub-index must match; 0x1029 sub-index 0, for example, gives null.
    if (index == 0x1017 && subIndex == 0) {
        return &fake.hbTime;
    }
    if (index == 0x1029 && subIndex == 1) {
        return &fake.errBehavior;
    }
    return nullptr;
}

// Chooses the value by index alone, whereas the address hook also looks at the sub-index; the
// sub-index is still logged.
static RET_T icoErrCtrlObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    UNSIGNED32 v = 0xDEADBEEF;
    if (index == 0x1017) {
        v = fake.hbTime;
    } else if (index == 0x1029) {
        v = fake.errBehavior;
    }
    recordChange("icoErrCtrlObjChanged", {index, subIndex}, v);
    return fake.changeResult;
}

// ---- EMCY ----

static void *icoEmcyGetObjectAddr(UNSIGNED16 idx, UNSIGNED8 subIndex) {
    if (fake.addressesNull) {
        return nullptr;
    }
    // Apart from 0x1003, which has a count at sub-index 0 and one field at 1, these objects exist
    // at sub-index 0 only.
    switch (idx) {
    case 0x1001:
        return subIndex == 0 ? &fake.errRegister : nullptr;
    case 0x1003:
        if (subIndex == 0) {
            return &fake.errCount;
        }
        return subIndex == 1 ? &fake.errField : nullptr;
    case 0x1014:
        return subIndex == 0 ? &fake.emcyCobId : nullptr;
    case 0x1015:
        return subIndex == 0 ? &fake.emcyInhibit : nullptr;
    default:
        return nullptr;
    }
}

static RET_T icoEmcyCheckObjLimitCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 canId) {
    record("icoEmcyCheckObjLimitCobid", {index, subIndex, canId});
    return fake.checkResult;
}

static RET_T icoEmcyCheckObjLimitHist(UNSIGNED8 subIndex, UNSIGNED8 u8) {
    record("icoEmcyCheckObjLimitHist", {subIndex, u8});
    return fake.checkResult;
}

static RET_T icoEmcyObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex) {
    UNSIGNED32 v = 0xDEADBEEF;
    switch (index) {
    case 0x1001:
        v = fake.errRegister;
        break;
    case 0x1003:
        // Any sub-index other than 0 logs the one error field, since there is a single history
        // entry.
        v = subIndex == 0 ? fake.errCount : fake.errField;
        break;
    case 0x1014:
        v = fake.emcyCobId;
        break;
    case 0x1015:
        v = fake.emcyInhibit;
        break;
    default:
        break;
    }
    recordChange("icoEmcyObjChanged", {index, subIndex}, v);
    return fake.changeResult;
}

// ---- the records the tests register ----
//
// One fake row per storage class, as each service module has them, and an
// empty record per service: the dictionary finds a class's row only through
// the class table it is handed. The rows call the fake hooks above with the
// arguments the services' own rows pass on (the 8-bit checks the value's
// low byte).

namespace {
// Rows receive the value as 32 bits while the 8-bit checks take one byte: 0x1FE arrives there as
// 0xFE.
UNSIGNED8 low8(UNSIGNED32 v) { return static_cast<UNSIGNED8>(v & 0xFFu); }
// Accepts without logging, so a check made through it does not show up in fake.calls.
RET_T anyValue(UNSIGNED16, UNSIGNED8, UNSIGNED32) { return RET_OK; }
// Refuses whatever value is offered, which makes an entry read-only for writes that pass the
// check.
RET_T noBusWrite(UNSIGNED16, UNSIGNED8, UNSIGNED32) { return RET_OD_ACCESS_ERROR; }
// A change hook that leaves no trace, for rows whose changes the tests cannot see in the log.
RET_T unheard(UNSIGNED16, UNSIGNED8) { return RET_OK; }

}  // namespace

// Named as the service modules' rows and records, so that the device's
// generated tables (gen_od_services.h, compiled into gen_objdict.cpp)
// resolve to them.
extern const CO_OD_HOOKS_T icoU8SdoServerHooks;
// A const object at namespace scope is local to its source file in C++ unless it was declared
// extern before; without these declarations the generated tables could not link to the rows.
extern const CO_OD_HOOKS_T icoU32SdoServerHooks;
extern const CO_OD_HOOKS_T icoU8TpdoHooks;
extern const CO_OD_HOOKS_T icoU16TpdoHooks;
extern const CO_OD_HOOKS_T icoU32TpdoHooks;
extern const CO_OD_HOOKS_T icoU8RpdoHooks;
extern const CO_OD_HOOKS_T icoU16RpdoHooks;
extern const CO_OD_HOOKS_T icoU32RpdoHooks;
extern const CO_OD_HOOKS_T icoU8TmapHooks;
extern const CO_OD_HOOKS_T icoU32TmapHooks;
extern const CO_OD_HOOKS_T icoU8RmapHooks;
extern const CO_OD_HOOKS_T icoU32RmapHooks;
extern const CO_OD_HOOKS_T icoU8ErrctrlHooks;
extern const CO_OD_HOOKS_T icoU16ErrctrlHooks;
extern const CO_OD_HOOKS_T icoU32ErrctrlHooks;
extern const CO_OD_HOOKS_T icoU8EmcyHooks;
extern const CO_OD_HOOKS_T icoU16EmcyHooks;
extern const CO_OD_HOOKS_T icoU32EmcyHooks;
extern const CO_OD_HOOKS_T icoU32StoreHooks;
// A row holds the address hook, a separate read address or null, the value check and the change
// hook, in that order. The node-ID's change goes to unheard, so writing it logs a check but no
// change.
const CO_OD_HOOKS_T icoU8SdoServerHooks = {
    icoSdoGetObjectAddr, nullptr, [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32) { return icoSdoCheckObjLimitNode(t); },
    unheard};
const CO_OD_HOOKS_T icoU32SdoServerHooks = {icoSdoGetObjectAddr, nullptr, icoSdoCheckObjLimitCobId, icoSdoObjChanged};
const CO_OD_HOOKS_T icoU8TpdoHooks = {
    icoTrPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoTrPdoCheckObjLimit_u8(t, sub, low8(v)); },
    icoTrPdoObjChanged};
// The value is dropped here because the 16-bit check has no parameter for it.
const CO_OD_HOOKS_T icoU16TpdoHooks = {
    icoTrPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32) { return icoTrPdoCheckObjLimit_u16(t, sub); }, icoTrPdoObjChanged};
const CO_OD_HOOKS_T icoU32TpdoHooks = {
    icoTrPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoTrPdoCheckObjLimitCobid(t, v); }, icoTrPdoObjChanged};
const CO_OD_HOOKS_T icoU8RpdoHooks = {
    icoRecPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoRecPdoCheckObjLimit_u8(t, sub, low8(v)); },
    icoRecPdoObjChanged};
const CO_OD_HOOKS_T icoU16RpdoHooks = {
    icoRecPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32) { return icoRecPdoCheckObjLimit_u16(t, sub); }, icoRecPdoObjChanged};
const CO_OD_HOOKS_T icoU32RpdoHooks = {
    icoRecPdoGetObjectAddr, nullptr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoRecPdoCheckObjLimitCobid(t, v); }, icoRecPdoObjChanged};
// The mapping rows fill both address slots, with the writable address first and the read-only one
// second.
const CO_OD_HOOKS_T icoU8TmapHooks = {
    icoTrMapGetObjectWriteAddr, icoTrMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoTrMapCheckObjLimitMapTable(t, sub, low8(v)); },
    [](UNSIGNED16 t, UNSIGNED8) { return icoTrPdoMapChanged(t); }};
const CO_OD_HOOKS_T icoU32TmapHooks = {
    icoTrMapGetObjectWriteAddr, icoTrMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoTrMapCheckObjLimitMapEntry(t, v); }, unheard};
const CO_OD_HOOKS_T icoU8RmapHooks = {
    icoRecMapGetObjectWriteAddr, icoRecMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 v) { return icoRecMapCheckObjLimitMapTable(t, sub, low8(v)); },
    [](UNSIGNED16 t, UNSIGNED8) { return icoRecPdoMapChanged(t); }};
const CO_OD_HOOKS_T icoU32RmapHooks = {
    icoRecMapGetObjectWriteAddr, icoRecMapGetObjectAddr,
    [](UNSIGNED16 t, UNSIGNED8, UNSIGNED32 v) { return icoRecMapCheckObjLimitMapEntry(t, v); }, unheard};
const CO_OD_HOOKS_T icoU8ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, anyValue, icoErrCtrlObjChanged};
const CO_OD_HOOKS_T icoU16ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, anyValue, icoErrCtrlObjChanged};
// Unlike the 8- and 16-bit rows of this service, a checked write is refused here with
// RET_OD_ACCESS_ERROR, and the refusal is not logged.
const CO_OD_HOOKS_T icoU32ErrctrlHooks = {icoErrCtrlGetObjectAddr, nullptr, noBusWrite, icoErrCtrlObjChanged};
// The index is dropped on the way to the check, so the log shows just the sub-index and the low
// byte of the value.
const CO_OD_HOOKS_T icoU8EmcyHooks = {
    icoEmcyGetObjectAddr, nullptr,
    [](UNSIGNED16, UNSIGNED8 sub, UNSIGNED32 v) { return icoEmcyCheckObjLimitHist(sub, low8(v)); }, icoEmcyObjChanged};
const CO_OD_HOOKS_T icoU16EmcyHooks = {icoEmcyGetObjectAddr, nullptr, anyValue, icoEmcyObjChanged};
const CO_OD_HOOKS_T icoU32EmcyHooks = {icoEmcyGetObjectAddr, nullptr, icoEmcyCheckObjLimitCobid, icoEmcyObjChanged};
// 0x1010 / 0x1011 of a device that stores: one word for every sub-index, and
// every bus write refused (nothing is stored here).
namespace {
// Shared by whatever index and sub-index the store row is asked for, so different entries read the
// same word.
UNSIGNED32 fakeStoreWord = 0u;
}  // namespace
const CO_OD_HOOKS_T icoU32StoreHooks = {[](UNSIGNED16, UNSIGNED8) -> void * { return &fakeStoreWord; }, nullptr,
                                        noBusWrite, unheard};
// 0x1005, 0x1006, 0x1007 and 0x1019 of a device with the SYNC consumer: a word
// each (0x1019 in the low byte of its own), every value accepted.
namespace {
UNSIGNED32 fakeSyncWords[3] = {};
UNSIGNED8 fakeSyncOverflow = 0u;
}  // namespace
extern const CO_OD_HOOKS_T icoU8SyncHooks;
extern const CO_OD_HOOKS_T icoU32SyncHooks;
// Ignores index and sub-index and gives the same byte each time. Neither SYNC row is in
// fakeClassHooks, so they take part only when another class table names them.
const CO_OD_HOOKS_T icoU8SyncHooks = {[](UNSIGNED16, UNSIGNED8) -> void * { return &fakeSyncOverflow; }, nullptr,
                                      anyValue, unheard};
const CO_OD_HOOKS_T icoU32SyncHooks = {[](UNSIGNED16 t, UNSIGNED8) -> void * {
                                           // The index picks the word: 0x1005 gives position 0 and
                                           // 0x1007 position 2. Anything outside that range gets
                                           // null instead of an address beyond the array.
                                           return ((t >= 0x1005u) && (t <= 0x1007u)) ? &fakeSyncWords[t - 0x1005u]
                                                                                     : nullptr;
                                       },
                                       nullptr, anyValue, unheard};
extern const CO_SERVICE_DESC_T icoNmtService;
extern const CO_SERVICE_DESC_T icoSdoServerService;
extern const CO_SERVICE_DESC_T icoPdoService;
extern const CO_SERVICE_DESC_T icoErrctrlService;
extern const CO_SERVICE_DESC_T icoEmcyService;
extern const CO_SERVICE_DESC_T icoLssService;
extern const CO_SERVICE_DESC_T icoStoreService;
extern const CO_SERVICE_DESC_T icoSyncService;
// Empty records are enough because the icoServicesInit below ignores the list's contents; they
// exist so that a list naming them can link.
const CO_SERVICE_DESC_T icoNmtService = {};
const CO_SERVICE_DESC_T icoSdoServerService = {};
const CO_SERVICE_DESC_T icoPdoService = {};
const CO_SERVICE_DESC_T icoErrctrlService = {};
const CO_SERVICE_DESC_T icoEmcyService = {};
const CO_SERVICE_DESC_T icoLssService = {};
const CO_SERVICE_DESC_T icoStoreService = {};
const CO_SERVICE_DESC_T icoSyncService = {};

namespace {
// Every fake row at its class.
const CO_OD_HOOKS_T *const fakeClassHooks[CO_OD_SERVICE_CLASS_CNT] = {
    &icoU8SdoServerHooks,   // U8_SDO_SERVER
    &icoU32SdoServerHooks,  // U32_SDO_SERVER
    nullptr,                // U8_SDO_CLIENT
    nullptr,                // U32_SDO_CLIENT
    &icoU8TpdoHooks,        // U8_TPDO
    &icoU16TpdoHooks,       // U16_TPDO
    &icoU32TpdoHooks,       // U32_TPDO
    &icoU8RpdoHooks,        // U8_RPDO
    &icoU16RpdoHooks,       // U16_RPDO
    &icoU32RpdoHooks,       // U32_RPDO
    &icoU8TmapHooks,        // U8_TMAP
    &icoU32TmapHooks,       // U32_TMAP
    &icoU8RmapHooks,        // U8_RMAP
    &icoU32RmapHooks,       // U32_RMAP
    &icoU8ErrctrlHooks,     // U8_ERRCTRL
    &icoU16ErrctrlHooks,    // U16_ERRCTRL
    &icoU32ErrctrlHooks,    // U32_ERRCTRL
    nullptr,                // U8_SYNC
    nullptr,                // U32_SYNC
    &icoU8EmcyHooks,        // U8_EMCY
    &icoU16EmcyHooks,       // U16_EMCY
    &icoU32EmcyHooks,       // U32_EMCY
    nullptr,                // U32_TIME
    nullptr,                // U32_STORE
};
}  // namespace

// Registers the table whose positions are the service classes, so its order has to follow the
// class numbering. Classes without a fake hold null.
void fakeServicesRegister() { icoOdServices(fakeClassHooks); }

// The stack's start-up hands the device's list and class table over:
// recorded with the list's length, and the dictionary takes the table.
void icoServicesInit(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt, const CO_OD_HOOKS_T *const *ppClassHooks) {
    (void)ppList;
    // The list is not walked, so no service is started from here; its length is what a test can
    // check.
    record("icoServicesInit", {cnt});
    // From here on the dictionary uses the caller's table in place of fakeClassHooks, until
    // fakeServicesRegister runs again.
    icoOdServices(ppClassHooks);
}

// ---- service initialisations called by coCanOpenStackInit ----

static RET_T initResult(const char *fn) { return fake.failInit == fn ? fake.failInitResult : RET_OK; }

void coTimerInit(UNSIGNED32 timerVal) {
    UNSIGNED32 devType = 0;
    // Proves that the dictionary was set up before the timer: the flag is true only if reading
    // 0x1000 succeeds and gives the expected value. The value is compared only after a successful
    // read.
    fake.odReadyAtTimerInit = coOdGetObj_u32(0x1000, 0, &devType) == RET_OK && devType == 0x00820191u;
    record("coTimerInit", {timerVal});
}

// Returns nothing, as does coTimerInit, so naming either of them in fake.failInit has no effect.
void coLedInit(void) { record("coLedInit"); }

RET_T coSdoServerInit(UNSIGNED8 sdoServerNr) {
    record("coSdoServerInit", {sdoServerNr});
    return initResult("coSdoServerInit");
}

RET_T coErrorCtrlInit(UNSIGNED16 hbTime, UNSIGNED8 hbConsCnt) {
    record("coErrorCtrlInit", {hbTime, hbConsCnt});
    return initResult("coErrorCtrlInit");
}

RET_T coEmcyProducerInit(void) {
    record("coEmcyProducerInit");
    return initResult("coEmcyProducerInit");
}

RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                        UNSIGNED8 syncStartVal, const PDO_MAP_TABLE_T *mapTable) {
    // a static mapping table is recorded as 1, none as 0
    record("coPdoTransmitInit", {pdoNr, transType, inhibit, eventTime, syncStartVal, mapTable == nullptr ? 0u : 1u});
    return initResult("coPdoTransmitInit");
}

RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit, UNSIGNED16 eventTime,
                       const PDO_MAP_TABLE_T *mapTable) {
    // Keeps the pointer of the most recent call so that a test can look into the table itself; the
    // log merely says whether there was one. A later call replaces it, also with null.
    fake.rpdoMapTable = mapTable;
    record("coPdoReceiveInit", {pdoNr, transType, inhibit, eventTime, mapTable == nullptr ? 0u : 1u});
    return initResult("coPdoReceiveInit");
}

RET_T coNmtInit(UNSIGNED8 master) {
    record("coNmtInit", {master});
    return initResult("coNmtInit");
}
