// SPDX-License-Identifier: Apache-2.0
// The I/O module's generated EDS describes its dictionary exactly, with the
// objects and defaults of a CiA 401 digital I/O module; its DCFs are the EDS
// with the node-ID resolved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "case_names.h"
#include "co_odaccess.h"
#include "dcf_check.h"
#include "eds_check.h"
#include "fake_services.h"
#include "gen_define.h"

namespace {

std::string hexValue(unsigned long v) { return "0x" + case_names::hex(v, 1); }

class IoEds : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeServicesReset();
        coOdInitOdPtr(od_assign, CO_OD_OBJECT_CNT, od_description, CO_OD_ENTRY_CNT, nullptr, &od_data_variables);
        std::vector<std::string> errors;
        eds = parseEds(readFile(IO_EDS_PATH), &errors);
        ASSERT_FALSE(eds.empty()) << IO_EDS_PATH;
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }
    // A numeric default as the EDS writes it, read as a number.
    unsigned long defaultOf(const std::string &section) const {
        return std::strtoul(eds.at(section).at("DefaultValue").c_str(), nullptr, 0);
    }
    EdsFile eds;
};

TEST_F(IoEds, DescribesTheDictionaryEntryByEntry) {
    EXPECT_EQ(edsDifferences(eds, {"6005"}), std::vector<std::string>{});
}

// The checker notices a BOOLEAN declared as a byte, and a byte as BOOLEAN.
TEST_F(IoEds, BooleansAreCheckedBothWays) {
    eds["6005"]["DataType"] = "0x0005";
    eds["6002sub1"]["DataType"] = "0x0001";
    const std::vector<std::string> found = edsDifferences(eds, {"6005"});
    EXPECT_NE(std::find(found.begin(), found.end(), "6005 DataType: '0x0005', the table says 1"), found.end())
        << ::testing::PrintToString(found);
    EXPECT_NE(std::find(found.begin(), found.end(), "6002sub1 DataType: '0x0001', the table says 5"), found.end())
        << ::testing::PrintToString(found);
}

TEST_F(IoEds, IsTheModulesDataSheet) {
    EXPECT_EQ(eds.at("FileInfo").at("FileName"), "canopen-io.eds");
    EXPECT_EQ(defaultOf("1000"), 0x00030191u);  // CiA 401, digital inputs and outputs
    EXPECT_EQ(eds.at("1008").at("DefaultValue"), "Linux CANopen I/O module");
    EXPECT_EQ(eds.at("100A").at("DefaultValue"), IO_VERSION_TEXT);
    EXPECT_EQ(defaultOf("1018sub2"), 0x00000401u);
    EXPECT_EQ(defaultOf("1018sub3"), IO_REVISION);
    EXPECT_EQ(std::strtoul(eds.at("DeviceInfo").at("ProductNumber").c_str(), nullptr, 0), 0x00000401u);
    EXPECT_EQ(std::strtoul(eds.at("DeviceInfo").at("RevisionNumber").c_str(), nullptr, 0), IO_REVISION);
    EXPECT_EQ(eds.at("DeviceInfo").at("NrOfRXPDO"), "4");
    EXPECT_EQ(eds.at("DeviceInfo").at("NrOfTXPDO"), "4");
}

// The SYNC consumer's objects: SYNC on 0x080 without a counter, no cycle
// period and no window until a master sets them.
TEST_F(IoEds, HasTheSyncConsumer) {
    for (const char *section : {"1005", "1006", "1007", "1019"}) {
        ASSERT_EQ(eds.count(section), 1u) << section;
        EXPECT_EQ(eds.at(section).at("AccessType"), "rw") << section;
    }
    EXPECT_EQ(defaultOf("1005"), 0x80u);
    EXPECT_EQ(defaultOf("1006"), 0u);
    EXPECT_EQ(defaultOf("1007"), 0u);
    EXPECT_EQ(defaultOf("1019"), 0u);
    EXPECT_EQ(eds.at("1019").at("DataType"), "0x0005");
}

// One row per group object: its sub-index count follows the build's groups.
struct GroupObject {
    const char *name;
    const char *section;
    unsigned groups;
    unsigned long value;  // of every group
    const char *access;
    const char *mapping;
};

const GroupObject groupObjects[] = {
    {"ReadInput", "6000", IO_IN_GROUPS, 0u, "ro", "1"},
    {"PolarityInput", "6002", IO_IN_GROUPS, 0u, "rw", "0"},
    {"FilterInput", "6003", IO_IN_GROUPS, 0u, "rw", "0"},
    {"MaskAnyChange", "6006", IO_IN_GROUPS, 0xFFu, "rw", "0"},
    {"MaskLowToHigh", "6007", IO_IN_GROUPS, 0u, "rw", "0"},
    {"MaskHighToLow", "6008", IO_IN_GROUPS, 0u, "rw", "0"},
    {"WriteOutput", "6200", IO_OUT_GROUPS, 0u, "rw", "1"},
    {"PolarityOutput", "6202", IO_OUT_GROUPS, 0u, "rw", "0"},
    {"ErrorMode", "6206", IO_OUT_GROUPS, 0xFFu, "rw", "0"},
    {"ErrorValue", "6207", IO_OUT_GROUPS, 0u, "rw", "0"},
    {"FilterMaskOutput", "6208", IO_OUT_GROUPS, 0xFFu, "rw", "0"},
};

void PrintTo(const GroupObject &g, std::ostream *os) { *os << g.name; }

class IoEdsGroups : public IoEds, public ::testing::WithParamInterface<GroupObject> {};

TEST_P(IoEdsGroups, HasOneByteEachGroup) {
    const GroupObject &g = GetParam();
    const std::string sec = g.section;
    EXPECT_EQ(eds.at(sec).at("ObjectType"), "0x8");
    EXPECT_EQ(std::strtoul(eds.at(sec).at("SubNumber").c_str(), nullptr, 0), g.groups + 1u);
    EXPECT_EQ(defaultOf(sec + "sub0"), g.groups);
    for (unsigned n = 1; n <= g.groups; n++) {
        const std::string sub = sec + "sub" + case_names::hex(n, 1);
        ASSERT_EQ(eds.count(sub), 1u) << sub;
        EXPECT_EQ(eds.at(sub).at("DataType"), "0x0005") << sub;
        EXPECT_EQ(eds.at(sub).at("AccessType"), g.access) << sub;
        EXPECT_EQ(eds.at(sub).at("PDOMapping"), g.mapping) << sub;
        EXPECT_EQ(defaultOf(sub), g.value) << sub;
    }
    EXPECT_EQ(eds.count(sec + "sub" + case_names::hex(g.groups + 1u, 1)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cia401, IoEdsGroups, ::testing::ValuesIn(groupObjects), case_names::ByName{});

// One row per PDO: its COB-ID, whether it is valid, and its default mapping.
struct PdoDefaults {
    const char *name;
    unsigned comm;      // 0x1400.. or 0x1800..
    unsigned long cob;  // added to $NODEID, with bit 31 when invalid
    unsigned mapped;    // entries of its mapping (0x1600.. / 0x1A00..)
    unsigned object;    // what they map: 0x6000 or 0x6200, sub-index n, 8 bits
};

const PdoDefaults pdoDefaults[] = {
    {"Rpdo1", 0x1400u, 0x200u, IO_OUT_GROUPS, 0x6200u},
    {"Rpdo2", 0x1401u, 0x80000300u, 0u, 0u},
    {"Rpdo3", 0x1402u, 0x80000400u, 0u, 0u},
    {"Rpdo4", 0x1403u, 0x80000500u, 0u, 0u},
    {"Tpdo1", 0x1800u, 0x180u, IO_IN_GROUPS, 0x6000u},
    {"Tpdo2", 0x1801u, 0x80000280u, 0u, 0u},
    {"Tpdo3", 0x1802u, 0x80000380u, 0u, 0u},
    {"Tpdo4", 0x1803u, 0x80000480u, 0u, 0u},
};

void PrintTo(const PdoDefaults &p, std::ostream *os) { *os << p.name; }

class IoEdsPdo : public IoEds, public ::testing::WithParamInterface<PdoDefaults> {};

TEST_P(IoEdsPdo, HasItsDefaults) {
    const PdoDefaults &p = GetParam();
    const std::string comm = case_names::hex(p.comm, 4);
    const std::string map = case_names::hex(p.comm + 0x200u, 4);
    EXPECT_EQ(eds.at(comm + "sub1").at("DefaultValue"), "$NODEID+" + hexValue(p.cob));
    EXPECT_EQ(defaultOf(comm + "sub2"), 255u);
    EXPECT_EQ(defaultOf(comm + "sub3"), 0u);
    EXPECT_EQ(defaultOf(comm + "sub5"), 0u);
    // every transmission type, the synchronous ones too
    EXPECT_EQ(eds.at(comm + "sub2").at("LowLimit"), "0");
    EXPECT_EQ(eds.at(comm + "sub2").at("HighLimit"), "255");
    // a transmit PDO's SYNC start value
    const bool transmit = p.comm >= 0x1800u;
    EXPECT_EQ(defaultOf(comm + "sub0"), transmit ? 6u : 5u);
    EXPECT_EQ(eds.count(comm + "sub6"), transmit ? 1u : 0u);
    if (transmit) {
        EXPECT_EQ(defaultOf(comm + "sub6"), 0u);
        EXPECT_EQ(eds.at(comm + "sub6").at("AccessType"), "rw");
    }
    EXPECT_EQ(defaultOf(map + "sub0"), p.mapped);
    EXPECT_EQ(eds.at(map + "sub0").at("AccessType"), "rw");
    for (unsigned n = 1; n <= 8u; n++) {
        const std::string sub = map + "sub" + case_names::hex(n, 1);
        const unsigned long want = (n <= p.mapped) ? ((p.object << 16) | (n << 8) | 8u) : 0u;
        EXPECT_EQ(defaultOf(sub), want) << sub;
        EXPECT_EQ(eds.at(sub).at("AccessType"), "rw") << sub;
    }
    EXPECT_EQ(eds.count(map + "sub9"), 0u);
}

INSTANTIATE_TEST_SUITE_P(FourEachWay, IoEdsPdo, ::testing::ValuesIn(pdoDefaults), case_names::ByName{});

// A DCF: the EDS with every $NODEID-relative default resolved and the node-ID named.
struct DcfCase {
    const char *name;
    const char *path;
    unsigned long nodeId;
};

const DcfCase dcfCases[] = {
    {"TheBuilds", IO_DCF_PATH, CO_NODE_ID},
    {"Node5", IO_DCF5_PATH, 5u},
    {"Node127", IO_DCF127_PATH, 127u},
};

void PrintTo(const DcfCase &c, std::ostream *os) { *os << c.name; }

class IoDcf : public ::testing::TestWithParam<DcfCase> {};

TEST_P(IoDcf, IsTheEdsWithTheNodeIdResolved) {
    const DcfCase &c = GetParam();
    EdsFile dcf;
    // 0x1014, 0x1200:1 and 2, 0x1400..0x1403:1, 0x1800..0x1803:1
    expectDcfOf(IO_EDS_PATH, c.path, c.nodeId, "canopen-io.dcf", 11u, &dcf);
    if (HasFatalFailure()) return;
    EXPECT_EQ(dcf.at("DeviceComissioning").at("NodeName"), "canopen-io");
}

INSTANTIATE_TEST_SUITE_P(ThreeNodeIds, IoDcf, ::testing::ValuesIn(dcfCases), case_names::ByName{});

}  // namespace
