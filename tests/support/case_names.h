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

}  // namespace case_names

#endif
