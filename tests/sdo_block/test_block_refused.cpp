// SPDX-License-Identifier: Apache-2.0
// The reference device as built, without block transfers: every request of
// the block protocols, and a segmented download without a size, is refused
// with 0x05040001, as before; a transfer that follows one goes on as usual.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_names.h"
#include "gen_define.h"
#include "stack_harness.h"

static_assert(CO_SDO_BLOCK == 0u, "the reference device is built without block transfers");

namespace {

struct RefusedCase {
    const char *name;
    Frames requests;
    Frames answers;
};
std::ostream &operator<<(std::ostream &os, const RefusedCase &c) { return os << c.name; }

class BlockRefused : public StackTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BlockRefused, AnswersAsBefore) { EXPECT_EQ(exchange(GetParam().requests), GetParam().answers); }

// The abort carries bytes 1 to 3 of the request.
const RefusedCase refusedCases[] = {
    {"BlockUploadWithCrcAndValidBlockSize", {"620#A40810007F000000"}, {"5A0#8008100001000405"}},
    {"BlockUploadWithPst", {"620#A40810007F250000"}, {"5A0#8008100001000405"}},
    {"BlockUploadStart", {"620#A300000000000000"}, {"5A0#8000000001000405"}},
    {"BlockUploadAck", {"620#A2017F0000000000"}, {"5A0#80017F0001000405"}},
    {"BlockUploadEnd", {"620#A100000000000000"}, {"5A0#8000000001000405"}},
    {"BlockDownloadWithCrcAndSize", {"620#C600210003000000"}, {"5A0#8000210001000405"}},
    {"BlockDownloadWithoutSize", {"620#C000210000000000"}, {"5A0#8000210001000405"}},
    {"BlockDownloadEnd", {"620#D194390000000000"}, {"5A0#8094390001000405"}},
    {"SegmentedDownloadWithoutSizeThenItsSegment",
     {"620#2000210000000000", "620#1948494A00000000"},
     {"5A0#8000210001000405", "5A0#8000210001000405"}},
    {"BlockDownloadSegmentAfterRefusal",
     {"620#C600210003000000", "620#0141424344454647"},
     {"5A0#8000210001000405", "5A0#8000210001000405"}},
    {"UploadAfterRefusalServed",
     {"620#A40810007F000000", "620#4000100000000000"},
     {"5A0#8008100001000405", "5A0#4300100091018200"}},
};
INSTANTIATE_TEST_SUITE_P(Device, BlockRefused, ::testing::ValuesIn(refusedCases), case_names::ByName{});

}  // namespace
