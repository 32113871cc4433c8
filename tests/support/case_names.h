// SPDX-License-Identifier: Apache-2.0
// Names of the cases of parameterised tests. GoogleTest numbers the cases of
// a table unless the table names them, and CTest's name of a case carries the
// printed value: both must read the same in every run and say what the case
// is, so that `ctest -R` with a name from any log finds it.
#ifndef CASE_NAMES_H
#define CASE_NAMES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace case_names {

// The case's own `name` member, for the name generator of
// INSTANTIATE_TEST_SUITE_P: `..., case_names::ByName{});`
struct ByName {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return std::string(info.param.name);
    }
};

// "Idx1018Sub1": an entry of the object dictionary, both numbers in hex.
inline std::string indexSub(unsigned index, unsigned sub) {
    char buf[32];  // at most 14 characters: never cut
    (void)std::snprintf(buf, sizeof buf, "Idx%04XSub%X", index, sub);
    return std::string(buf);
}

// For a row with members `index` and `sub`: `..., case_names::ByIndexSub{});`
struct ByIndexSub {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const {
        return indexSub(info.param.index, info.param.sub);
    }
};

// A number in upper-case hex with at least `width` digits ("0A", "000001A0").
inline std::string hex(unsigned long value, int width) {
    char buf[24];
    (void)std::snprintf(buf, sizeof buf, "%0*lX", width, value);
    return std::string(buf);
}

// For a row that is an NMT command specifier: the state it asks for.
struct ByNmtCommand {
    template <class Cs> std::string operator()(const ::testing::TestParamInfo<Cs> &info) const {
        switch (static_cast<unsigned>(info.param)) {
        case 0x01u:
            return "Start";
        case 0x02u:
            return "Stop";
        case 0x80u:
            return "PreOperational";
        case 0x81u:
            return "ResetNode";
        case 0x82u:
            return "ResetCommunication";
        default:
            return "Command" + hex(static_cast<unsigned>(info.param), 2);
        }
    }
};

}  // namespace case_names

#endif
