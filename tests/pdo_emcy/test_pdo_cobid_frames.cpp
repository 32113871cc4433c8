// SPDX-License-Identifier: Apache-2.0
// COB-IDs of the PDOs written by a master as a bus trace: the flag bits
// (bit 30 "no RTR", bit 29 "29-bit") never let a restricted identifier
// through, and the device then sends and takes nothing on it.
#include "stack_harness.h"

namespace {

struct CobIdFrames {
    const char *name;
    std::vector<std::string> requests;   // SDO requests in order
    std::vector<std::string> responses;  // the device's answers
};
void PrintTo(const CobIdFrames &c, std::ostream *os) { *os << c.name; }

class PdoCobIdFrames : public StackTest, public ::testing::WithParamInterface<CobIdFrames> {};

TEST_P(PdoCobIdFrames, BusTrace) {
    for (const auto &req : GetParam().requests) inject(req);
    EXPECT_EQ(takeSent(), GetParam().responses);
    // Whatever was accepted: once started, nothing goes out on the NMT
    // identifier and an NMT stop still reaches the node.
    start();
    runTicks(250);
    for (const auto &f : sent()) EXPECT_NE(f.rfind("000#", 0), 0u) << f;
    stop();
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_STOPPED);
}

// Invalidating TPDO 1 (0x800001A0) and RPDO 1 (0x80000220) first.
const std::string TPDO_OFF = "620#23001801A0010080";
const std::string TPDO_OFF_OK = "5A0#6000180100000000";
const std::string RPDO_OFF = "620#2300140120020080";
const std::string RPDO_OFF_OK = "5A0#6000140100000000";

INSTANTIATE_TEST_SUITE_P(
    Writes, PdoCobIdFrames,
    ::testing::Values(
        CobIdFrames{"TpdoNoRtrNmt", {TPDO_OFF, "620#2300180100000040"}, {TPDO_OFF_OK, "5A0#8000180130000906"}},
        CobIdFrames{"TpdoNoRtrHeartbeat", {TPDO_OFF, "620#2300180101070040"}, {TPDO_OFF_OK, "5A0#8000180130000906"}},
        CobIdFrames{"TpdoExtendedNmt", {TPDO_OFF, "620#2300180100000020"}, {TPDO_OFF_OK, "5A0#8000180130000906"}},
        CobIdFrames{"TpdoElevenBitOverflow", {TPDO_OFF, "620#2300180100080000"}, {TPDO_OFF_OK, "5A0#8000180130000906"}},
        CobIdFrames{"TpdoNoRtrSdoResponse", {TPDO_OFF, "620#23001801A0050040"}, {TPDO_OFF_OK, "5A0#8000180130000906"}},
        CobIdFrames{"TpdoNoRtrOwnId", {TPDO_OFF, "620#23001801A0010040"}, {TPDO_OFF_OK, "5A0#6000180100000000"}},
        CobIdFrames{"RpdoNoRtrNmt", {RPDO_OFF, "620#2300140100000040"}, {RPDO_OFF_OK, "5A0#8000140130000906"}},
        CobIdFrames{"RpdoExtendedNmt", {RPDO_OFF, "620#2300140100000060"}, {RPDO_OFF_OK, "5A0#8000140130000906"}},
        CobIdFrames{"RpdoNoRtrOwnId", {RPDO_OFF, "620#2300140120020040"}, {RPDO_OFF_OK, "5A0#6000140100000000"}}),
    [](const ::testing::TestParamInfo<CobIdFrames> &p) { return std::string(p.param.name); });

}  // namespace
