// SPDX-License-Identifier: Apache-2.0
#include "candump.h"

#include <cstdio>
#include <cstdlib>

// Converts between the compact text form and FakeFrame, whose id carries the extended and remote
// flags in its top two bits. Parsing sets those flags and formatting reads them back to choose the
// digits and the R.
FakeFrame parseCandump(const std::string &s) {
    FakeFrame f{};
    const size_t hash = s.find('#');
    const std::string id = s.substr(0, hash);
    f.id = static_cast<UNSIGNED32>(std::strtoul(id.c_str(), nullptr, 16));
    if (id.size() == 8) f.id |= 0x80000000u;
    const std::string rest = hash == std::string::npos ? "" : s.substr(hash + 1);
    if (!rest.empty() && rest[0] == 'R') {
        f.id |= 0x40000000u;
        return f;
    }
    // Takes whole digit pairs only, at most 8: "123" gives the single byte 0x12.
    for (size_t i = 0; i + 1 < rest.size() && f.len < 8; i += 2) {
        f.data[f.len++] = static_cast<UNSIGNED8>(std::strtoul(rest.substr(i, 2).c_str(), nullptr, 16));
    }
    return f;
}

std::string formatCandump(const FakeFrame &f) {
    char buf[40];
    int n;
    if ((f.id & 0x80000000u) != 0)
        n = std::snprintf(buf, sizeof buf, "%08X#", f.id & 0x1FFFFFFFu);
    else
        n = std::snprintf(buf, sizeof buf, "%03X#", f.id & 0x7FFu);
    std::string out(buf, static_cast<size_t>(n));
    if ((f.id & 0x40000000u) != 0) return out + "R";
    for (unsigned i = 0; i < f.len && i < 8; i++) {
        (void)std::snprintf(buf, sizeof buf, "%02X", f.data[i]);  // two digits: never cut
        out += buf;
    }
    return out;
}
