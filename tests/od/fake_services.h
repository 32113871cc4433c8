// SPDX-License-Identifier: Apache-2.0
// Test-only dictionary rows of the services that own communication entries of the
// object dictionary (SDO server, PDOs, mappings, error control, EMCY), which
// fakeServicesReset hands to the dictionary (icoOdServices) as a class table, and fakes of the
// service initialisations that coCanOpenStackInit calls. Address hooks
// answer with fake storage for service number 1 (or the object index for
// error control and EMCY); check and change hooks record their calls, under
// the names of the services' functions they stand for, and return a
// configurable result.
#ifndef OD_FAKE_SERVICES_H
#define OD_FAKE_SERVICES_H

#include <ostream>
#include <string>
#include <vector>

#include "co_datatype.h"
#include "co_pdo.h"

struct FakeCall {
    std::string fn;
    std::vector<UNSIGNED32> args;
    bool operator==(const FakeCall &o) const { return fn == o.fn && args == o.args; }
};
std::ostream &operator<<(std::ostream &os, const FakeCall &c);

struct FakePdoComm {
    UNSIGNED32 cobId;     // sub 1
    UNSIGNED8 transType;  // sub 2
    UNSIGNED16 inhibit;   // sub 3
    UNSIGNED8 reserved;   // sub 4
    UNSIGNED16 event;     // sub 5
};

struct FakeMap {
    UNSIGNED8 cnt;        // sub 0
    UNSIGNED32 entry[3];  // sub 1..3
};

struct FakeServices {
    // storage behind the address hooks
    UNSIGNED32 sdoCobId[2];  // 0x1200:1, 0x1200:2
    UNSIGNED8 sdoNode;       // 0x1200:3
    FakePdoComm tpdo;
    FakePdoComm rpdo;
    FakeMap tmap;
    FakeMap rmap;
    UNSIGNED16 hbTime;       // 0x1017:0
    UNSIGNED8 errBehavior;   // 0x1029:1
    UNSIGNED8 errRegister;   // 0x1001:0
    UNSIGNED8 errCount;      // 0x1003:0
    UNSIGNED32 errField;     // 0x1003:1
    UNSIGNED32 emcyCobId;    // 0x1014:0
    UNSIGNED16 emcyInhibit;  // 0x1015:0

    // behaviour
    RET_T checkResult;     // result of every check hook
    RET_T changeResult;    // result of every change hook
    bool addressesNull;    // every address hook answers null
    std::string failInit;  // name of the service initialisation that fails
    RET_T failInitResult;

    // every hook and initialisation call with its arguments, in order
    std::vector<FakeCall> calls;
    // for each change hook call: the fake value of the entry at that moment
    std::vector<UNSIGNED32> valueAtChange;
    const PDO_MAP_TABLE_T *rpdoMapTable;
    bool odReadyAtTimerInit;  // 0x1000 held its default when coTimerInit ran
};

extern FakeServices fake;
// Clears the fakes and registers the fake rows with the dictionary.
void fakeServicesReset();
// Registers the fake rows (as fakeServicesReset does).
void fakeServicesRegister();
// Calls whose name starts with the prefix ("ico" for the hooks, "co" for the initialisations).
std::vector<FakeCall> fakeCalls(const std::string &prefix);

#endif
