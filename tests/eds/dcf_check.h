// SPDX-License-Identifier: Apache-2.0
// A device's DCF against its EDS, for the tests of each device's files.
#ifndef DCF_CHECK_H
#define DCF_CHECK_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "eds_check.h"

// A DCF is the EDS for one node-ID: the same sections and keys, every
// $NODEID-relative default resolved (`resolvedWant` of them), the file named
// `fileName`, and the node-ID named. The DCF read is left in *dcfRead.
inline void expectDcfOf(const char *edsPath, const char *dcfPath, unsigned long nodeId, const std::string &fileName,
                        unsigned resolvedWant, EdsFile *dcfRead = nullptr) {
    std::vector<std::string> errors;
    const EdsFile eds = parseEds(readFile(edsPath), &errors);
    const EdsFile dcf = parseEds(readFile(dcfPath), &errors);
    ASSERT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    ASSERT_FALSE(dcf.empty()) << dcfPath;

    static const std::string NODEID = "$NODEID+";
    unsigned resolved = 0;
    for (const auto &section : eds) {
        const auto it = dcf.find(section.first);
        ASSERT_NE(it, dcf.end()) << section.first;
        EXPECT_EQ(it->second.size(), section.second.size()) << section.first;
        for (const auto &key : section.second) {
            const std::string where = section.first + " " + key.first;
            ASSERT_EQ(it->second.count(key.first), 1u) << where;
            const std::string &have = it->second.at(key.first);
            if (key.second.compare(0, NODEID.size(), NODEID) == 0) {
                const unsigned long want = std::strtoul(key.second.c_str() + NODEID.size(), nullptr, 0) + nodeId;
                EXPECT_EQ(std::strtoul(have.c_str(), nullptr, 0), want) << where << " = " << have;
                EXPECT_EQ(have.find('$'), std::string::npos) << where;
                resolved++;
            } else if (where == "FileInfo FileName") {
                EXPECT_EQ(have, fileName);
            } else if (where != "Comments Line1") {
                EXPECT_EQ(have, key.second) << where;
            }
        }
    }
    EXPECT_EQ(resolved, resolvedWant);
    ASSERT_EQ(dcf.count("DeviceComissioning"), 1u);
    EXPECT_EQ(std::strtoul(dcf.at("DeviceComissioning").at("NodeID").c_str(), nullptr, 0), nodeId);
    EXPECT_EQ(dcf.size(), eds.size() + 1u);  // nothing else added
    if (dcfRead != nullptr) *dcfRead = dcf;
}

#endif
