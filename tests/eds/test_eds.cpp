// SPDX-License-Identifier: Apache-2.0
// The EDS the build generates describes the device's dictionary exactly: every
// object and entry with its type, size, access, default and PDO mappability.
// The checker itself is shown to notice each kind of drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "co_odaccess.h"
#include "dcf_check.h"
#include "eds_check.h"
#include "fake_services.h"
#include "gen_define.h"

namespace {

// Checks the generated data sheets against the device's own tables. The fixture hands those tables
// to the dictionary code and parses the sheet at EDS_PATH into a fresh map, so a test may change
// its copy freely. Plain fixture tests use the map as parsed, while the drift tests spoil one key
// or section and look for the exact line that edsDifferences must return. The DCF and parser tests
// need no fixture: they work on written files and on a short text of their own.
class Eds : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeServicesReset();
        coOdInitOdPtr(od_assign, CO_OD_OBJECT_CNT, od_description, CO_OD_ENTRY_CNT, nullptr, &od_data_variables);
        const std::string text = readFile(EDS_PATH);
        // An unreadable file also arrives as empty text. The fatal failure keeps the test body
        // from running on an empty map, which would bury the cause under missing entries.
        ASSERT_FALSE(text.empty()) << EDS_PATH;
        std::vector<std::string> errors;
        eds = parseEds(text, &errors);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    }
    EdsFile eds;
};

// Comparing with an empty vector instead of calling empty() makes a failure print the differences
// themselves.
TEST_F(Eds, DescribesTheDictionaryEntryByEntry) { EXPECT_EQ(edsDifferences(eds), std::vector<std::string>{}); }

TEST_F(Eds, HasTheSectionsOfAnElectronicDataSheet) {
    for (const char *s :
         {"FileInfo", "DeviceInfo", "DummyUsage", "MandatoryObjects", "OptionalObjects", "ManufacturerObjects"}) {
        EXPECT_EQ(eds.count(s), 1u) << s;
    }
    // The [] operator adds what is absent, so a missing key fails here as an empty string instead
    // of throwing.
    EXPECT_EQ(eds["FileInfo"]["EDSVersion"], "4.0");
    EXPECT_EQ(eds["FileInfo"]["FileName"], "slave.eds");
}

// One change to the parsed file per row, and the line the checker must print.
struct Drift {
    const char *section;
    const char *key;  // null: remove the section
    const char *value;
    // Compared as a whole line, so a change of wording in the checker has to be repeated here.
    const char *finding;
};

// Numbers in a finding may be in another base than the row's value: 1408 in the 1200sub2 row is
// 0x580, against the 0x600 (1536) put into the sheet.
const Drift drifts[] = {
    {"1017", "DataType", "0x0007", "1017 DataType: '0x0007', the table says 6"},
    {"6200sub1", "AccessType", "ro", "6200sub1 AccessType: 'ro', the table says 'rw'"},
    {"1600sub1", "AccessType", "rw", "1600sub1 AccessType: 'rw', the table says 'const'"},
    {"1800sub5", "DefaultValue", "100", "1800sub5 DefaultValue: '100', the table's default is 1000"},
    {"3000sub1", "PDOMapping", "0", "3000sub1 PDOMapping: '0', the table says '1'"},
    {"1400sub2", "PDOMapping", "1", "1400sub2 PDOMapping: '1', the table says '0'"},
    {"1014", "DefaultValue", "0x80", "1014 DefaultValue: '0x80' lacks $NODEID+, the device adds its node-ID"},
    {"1015", "DefaultValue", "$NODEID+0",
     "1015 DefaultValue: '$NODEID+0' is $NODEID-relative, the entry is not a COB-ID"},
    {"1200sub2", "DefaultValue", "$NODEID+0x600",
     "1200sub2 DefaultValue: '$NODEID+0x600', the table's default is 1408"},
    {"1008", "DefaultValue", "Linux CANopen slave",
     "1008 DefaultValue: 'Linux CANopen slave', the table holds 'Linux CANopen slave with 401 profile'"},
    {"2100", "DefaultValue", "hello", "2100 DefaultValue: 'hello', the table has none"},
    {"1A00sub2", nullptr, nullptr, "1A00sub2 missing"},
    {"1018", "SubNumber", "0x4", "1018 SubNumber: '0x4', the table says 5"},
    {"6202", "ObjectType", "0x9", "6202 ObjectType: '0x9', the table says '0x8'"},
    {"2003", "ParameterName", "Ghost", "2003 not in the dictionary"},
    {"1018sub5", "ParameterName", "Ghost", "1018sub5 not in the dictionary"},
    {"DeviceInfo", "NrOfTXPDO", "2", "DeviceInfo NrOfTXPDO: '2', the table says 1"},
    {"OptionalObjects", "5", "0x2002", "ManufacturerObjects 2002 listed twice"},
    {"1400sub4", "ParameterName", "Reserved", "1400sub4 declared, but the device holds no value there (reserved)"},
    {"1800", "SubNumber", "0x6", "1800 SubNumber: '0x6', the table says 5"},
    {"DummyUsage", "Dummy0005", "0", "DummyUsage Dummy0005: '0', the table says 1"},
};

// Streaming a null char pointer is undefined, hence the substitutes for the row that removes a
// section.
void PrintTo(const Drift &d, std::ostream *os) {
    *os << "[" << d.section << "] " << (d.key != nullptr ? d.key : "removed") << "="
        << (d.value != nullptr ? d.value : "");
}

// Inherits SetUp, so each row starts from a newly parsed sheet and changes do not add up.
class EdsDrift : public Eds, public ::testing::WithParamInterface<Drift> {};

TEST_P(EdsDrift, IsFoundAndNamed) {
    const Drift &d = GetParam();
    if (d.key == nullptr) {
        eds.erase(d.section);
    } else {
        // Creates the section or key if it is absent; the "2003" row relies on this to declare an
        // object that the dictionary lacks.
        eds[d.section][d.key] = d.value;
    }
    const std::vector<std::string> found = edsDifferences(eds);
    // Searches instead of comparing the whole list, because one change may cause further findings.
    EXPECT_NE(std::find(found.begin(), found.end(), d.finding), found.end())
        << "expected: " << d.finding << "\nfound: " << ::testing::PrintToString(found);
}

// Tests are numbered by row from 0, so a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(OneChange, EdsDrift, ::testing::ValuesIn(drifts));

// The slave's DCF: five entries resolved, 0x1014, 0x1200:1, 0x1200:2,
// 0x1400:1, 0x1800:1.
void expectDcfOf(const char *dcfPath, unsigned long nodeId) {
    ::expectDcfOf(EDS_PATH, dcfPath, nodeId, "slave.dcf", 5u);
}

// The build's DCF, for its node-ID.
TEST(Dcf, IsTheEdsWithTheNodeIdResolved) { expectDcfOf(DCF_PATH, CO_NODE_ID); }

// canopen-slave-dcf writes the DCF of any node-ID from the same EDS.
TEST(Dcf, OfAnotherNodeIdFromTheCommand) { expectDcfOf(OTHER_DCF_PATH, OTHER_NODE_ID); }

// The highest node-ID gives the highest identifiers (0x67F for the SDO server).
TEST(Dcf, OfNodeId127FromTheCommand) {
    expectDcfOf(NODE127_DCF_PATH, 127u);
    std::vector<std::string> errors;
    const EdsFile dcf = parseEds(readFile(NODE127_DCF_PATH), &errors);
    // 127 is 0x7F, so 0x600 + 0x7F gives 0x67F here and 0x80 + 0x7F gives 0xFF for 0x1014 below.
    EXPECT_EQ(dcf.at("1200sub1").at("DefaultValue"), "0x67F");
    EXPECT_EQ(dcf.at("1014").at("DefaultValue"), "0xFF");
}

TEST(EdsParser, ReportsLinesThatAreNeitherSectionNorKey) {
    std::vector<std::string> errors;
    const EdsFile eds = parseEds("; comment\n[A]\nx = 1 \n\ngarbage\n[A]\n", &errors);
    EXPECT_EQ(eds.at("A").at("x"), "1");
    EXPECT_EQ(errors, (std::vector<std::string>{"line 5: 'garbage'", "line 6: section [A] again"}));
}

}  // namespace
