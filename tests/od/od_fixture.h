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
        coOdInitOdPtr(od_assign, 20, od_description, 52, nullptr, &od_data_variables);
    }
};

// The description of an entry that must exist.
inline const CO_OBJECT_DESC_T *odDesc(UNSIGNED16 index, UNSIGNED8 sub) {
    const CO_OBJECT_DESC_T *p = nullptr;
    EXPECT_EQ(coOdGetObjDescPtr(index, sub, &p), RET_OK) << std::hex << index << ":" << unsigned(sub);
    return p;
}

#endif
