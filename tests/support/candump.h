// SPDX-License-Identifier: Apache-2.0
// Frames in candump's compact form: "620#4000100000000000", "720#",
// "720#R" (remote), "12345678#00" (8 hex digits: extended).
#ifndef CANDUMP_H
#define CANDUMP_H

#include <string>

#include "fake_driver.h"

FakeFrame parseCandump(const std::string &s);
std::string formatCandump(const FakeFrame &f);

#endif
