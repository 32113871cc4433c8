// SPDX-License-Identifier: Apache-2.0
// Fixture and helpers for the tests on the device's object dictionary.
#ifndef OD_FIXTURE_H
#define OD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// A storage class as a case name: "U8Var" for CO_DTYPE_U8_VAR, "Class49" for a
// number that is no class.
inline std::string odClassName(CO_DATA_TYPE_T dType) {
    static const char *const names[] = {
        "U8Var",    "U16Var",      "U32Var",       "U8Const",     "U16Const",     "U32Const", "U8Ptr",
        "U16Ptr",   "U32Ptr",      "I8Var",        "I16Var",      "I32Var",       "I8Const",  "I16Const",
        "I32Const", "I8Ptr",       "I16Ptr",       "I32Ptr",      "VsPtr",        "VsConst",  "OsPtr",
        "Domain",   "U8SdoServer", "U32SdoServer", "U8SdoClient", "U32SdoClient", "U8Tpdo",   "U16Tpdo",
        "U32Tpdo",  "U8Rpdo",      "U16Rpdo",      "U32Rpdo",     "U8Tmap",       "U32Tmap",  "U8Rmap",
        "U32Rmap",  "U8ErrCtrl",   "U16ErrCtrl",   "U32ErrCtrl",  "U8Sync",       "U32Sync",  "U8Emcy",
        "U16Emcy",  "U32Emcy",     "U32Time",      "U32Store",    "R32Var",       "R32Const", "R32Ptr",
    };
    static_assert(sizeof names / sizeof names[0] == CO_DTYPE_R32_PTR + 1u, "one name per class");
    if (unsigned(dType) <= unsigned(CO_DTYPE_R32_PTR)) {
        return names[dType];
    }
    return "Class" + std::to_string(unsigned(dType));
}

// For a row with a member `dType`: `..., ByOdClass{});`
struct ByOdClass {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const {
        return odClassName(info.param.dType);
    }
};

#endif
