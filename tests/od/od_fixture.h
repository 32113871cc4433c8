// SPDX-License-Identifier: Apache-2.0
// Fixture and helpers for the tests on the device's object dictionary.
#ifndef OD_FIXTURE_H
#define OD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "co_odaccess.h"
#include "fake_services.h"
#include "gen_define.h"
#include "ico_odaccess.h"

// The device's dictionary as coCanOpenStackInit hands it over, without the services.
class DeviceOd : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeServicesReset();
        memset(uname, 0, sizeof(uname));
        memset(notification, 0, sizeof(notification));
        coOdInitOdPtr(od_assign, CO_OD_OBJECT_CNT, od_description, CO_OD_ENTRY_CNT, nullptr, &od_data_variables);
    }
};

// An index in the range CiA 301 reserves (0xC000..0xFFFF): absent from every
// device's dictionary, whatever profile objects it adds.
constexpr UNSIGNED16 OD_ABSENT_INDEX = 0xC000u;

// The position of an entry in od_description, found by a plain scan of the
// tables; -1 when the tables have no such entry.
inline int odTablePos(UNSIGNED16 index, UNSIGNED8 sub) {
    for (const CO_OD_ASSIGN_T &obj : od_assign) {
        for (unsigned k = 0; (obj.index == index) && (k < obj.numberOfSubs); k++) {
            if (od_description[obj.odDescIdx + k].subIndex == sub) {
                return int(obj.odDescIdx + k);
            }
        }
    }
    return -1;
}

// The description of an entry that must exist.
inline const CO_OBJECT_DESC_T *odDesc(UNSIGNED16 index, UNSIGNED8 sub) {
    const CO_OBJECT_DESC_T *p = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(index, sub, &p), RET_OK) << std::hex << index << ":" << unsigned(sub);
    return p;
}

#endif
