// SPDX-License-Identifier: Apache-2.0
// The value ranges the EDS gives (LowLimit, HighLimit) are the ones the
// running device takes from an SDO client: every value inside is accepted,
// every value outside is refused with 0x06090030 (value range exceeded).
// The ranges are read from the generated EDS and tried on the whole stack
// over the fake CAN driver, so the file and the device's checks cannot drift
// apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "eds_check.h"
#include "stack_harness.h"

namespace {

// An entry of the EDS with a value range.
struct Limited {
    std::string section;
    uint16_t index;
    uint8_t sub;
    unsigned size;  // bytes
    unsigned long low;
    unsigned long high;
};

unsigned long number(const std::string &s) {
    const bool isHex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    return std::strtoul(s.c_str(), nullptr, isHex ? 16 : 10);
}

// Every "XXXXsubY" section with LowLimit or HighLimit; a missing limit is the
// end of the data type's range.
std::vector<Limited> limitedEntries(const EdsFile &eds) {
    std::vector<Limited> out;
    for (const auto &sec : eds) {
        const auto &keys = sec.second;
        const size_t at = sec.first.find("sub");
        if (at != 4u || (keys.count("LowLimit") == 0u && keys.count("HighLimit") == 0u)) {
            continue;
        }
        Limited e{};
        e.section = sec.first;
        e.index = static_cast<uint16_t>(std::strtoul(sec.first.substr(0, 4).c_str(), nullptr, 16));
        e.sub = static_cast<uint8_t>(std::strtoul(sec.first.substr(7).c_str(), nullptr, 16));
        const unsigned long type = number(keys.at("DataType"));
        e.size = (type == 0x0005u) ? 1u : ((type == 0x0006u) ? 2u : 4u);
        const unsigned long top = (e.size == 4u) ? 0xFFFFFFFFul : ((1ul << (8u * e.size)) - 1u);
        e.low = (keys.count("LowLimit") != 0u) ? number(keys.at("LowLimit")) : 0u;
        e.high = (keys.count("HighLimit") != 0u) ? number(keys.at("HighLimit")) : top;
        out.push_back(e);
    }
    return out;
}

class EdsLimits : public StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        const std::string text = readFile(EDS_PATH);
        ASSERT_FALSE(text.empty()) << EDS_PATH;
        std::vector<std::string> errors;
        entries = limitedEntries(parseEds(text, &errors));
        ASSERT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }

    // A PDO's communication parameters other than the COB-ID change only
    // while the PDO is invalid; every other entry is written as it is.
    static void makeWritable(uint16_t index) {
        const bool pdoComm = (index >= 0x1400u && index <= 0x15FFu) || (index >= 0x1800u && index <= 0x19FFu);
        if (pdoComm) {
            writeCobId(index, readU32(index, 1) | 0x80000000u);
        }
    }

    std::vector<Limited> entries;
};

TEST_F(EdsLimits, TheTransmissionTypesHaveTheirRange) {
    std::vector<std::string> names;
    for (const Limited &e : entries) names.push_back(e.section);
    for (const char *s : {"1400sub2", "1800sub2"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), s), names.end()) << s << " gives no range";
    }
}

// Both ends and one step beyond each; an 8-bit entry is tried with every value.
TEST_F(EdsLimits, AreWhatTheDeviceAccepts) {
    ASSERT_FALSE(entries.empty());
    for (const Limited &e : entries) {
        SCOPED_TRACE(e.section);
        ASSERT_LE(e.low, e.high);
        makeWritable(e.index);
        std::vector<unsigned long> values{e.low, e.high};
        if (e.low > 0u) values.push_back(e.low - 1u);
        if (e.high < ((e.size == 4u) ? 0xFFFFFFFFul : ((1ul << (8u * e.size)) - 1u))) values.push_back(e.high + 1u);
        if (e.size == 1u) {
            for (unsigned long v = 0; v <= 0xFFu; v++) values.push_back(v);
        }
        for (const unsigned long v : values) {
            const bool inside = v >= e.low && v <= e.high;
            EXPECT_EQ(sdoWrite(e.index, e.sub, static_cast<uint32_t>(v), e.size),
                      inside ? ABORT_NONE : ABORT_INVALID_VALUE)
                << "value " << v;
        }
    }
}

}  // namespace
