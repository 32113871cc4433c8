// SPDX-License-Identifier: Apache-2.0
// Reading an electronic data sheet (CiA 306, an INI file) and comparing it
// with the device's dictionary tables.
#ifndef EDS_CHECK_H
#define EDS_CHECK_H

#include <map>
#include <set>
#include <string>
#include <vector>

// Sections by name, each a map of key to value; names and keys as written.
using EdsFile = std::map<std::string, std::map<std::string, std::string>>;

// The whole text of a file; empty when it cannot be read.
std::string readFile(const char *path);

// Parses INI text: "[section]", "key=value", ';' comments, blank lines.
// Lines that are none of these are reported in *errors.
EdsFile parseEds(const std::string &text, std::vector<std::string> *errors);

// Every difference between the EDS and the dictionary handed to
// coOdInitOdPtr (which must have run), one line each naming the entry
// ("1800sub5 DefaultValue: ..."); empty when they agree.
std::vector<std::string> edsDifferences(const EdsFile &eds);
// The same for a device with BOOLEAN entries, named by their sections
// ("6005"): the tables hold them in 8-bit classes, the EDS must declare them
// DataType 0x0001 with a default of 0 or 1.
std::vector<std::string> edsDifferences(const EdsFile &eds, const std::set<std::string> &booleans);

#endif
