// SPDX-License-Identifier: Apache-2.0
// The fixture StackTest: the device's dictionary (coCanOpenStackInit) on the
// fake bus, spoken to as an SDO client and NMT master.
#include <cstdio>

#include "stack_harness.h"

namespace {

// startStack() takes a function without parameters, so this wrapper supplies the null load
// function.
RET_T deviceInit() { return coCanOpenStackInit(nullptr); }

// Sends one SDO request and returns the abort code of the answer or 0; an
// expedited upload's value goes to *value.
uint32_t sdoExchange(const FakeFrame &req, uint16_t index, uint8_t sub, uint32_t *value) {
    // The record is not cleared here; remembering its length limits the search to frames sent from
    // now on and keeps earlier ones for the caller.
    const size_t before = fakeDrvSent().size();
    fakeDrvInject(req);
    runPasses();
    const auto &all = fakeDrvSent();
    for (size_t i = before; i < all.size(); i++) {
        const FakeFrame &r = all[i];
        // SDO responses of node 32 come on 0x580 + 32 = 0x5A0; PDOs or other frames sent in the
        // same passes are stepped over.
        if (r.id != 0x5A0) continue;
        EXPECT_EQ(r.len, 8u);
        EXPECT_EQ(r.data[1] | (r.data[2] << 8), index);
        EXPECT_EQ(r.data[3], sub);
        const uint32_t payload = static_cast<uint32_t>(r.data[4]) | (static_cast<uint32_t>(r.data[5]) << 8) |
                                 (static_cast<uint32_t>(r.data[6]) << 16) | (static_cast<uint32_t>(r.data[7]) << 24);
        // Command 0x80 is an abort, whose four data bytes are the code, low byte first. *value
        // stays untouched then.
        if (r.data[0] == 0x80) return payload;
        // Command 0x4B, for example, has 2 in bits 2 and 3, so size is 4 - 2 = 2 and the mask
        // 0xFFFF. Size 4 skips the mask because shifting a 32-bit value by 32 is undefined.
        if (value != nullptr) {
            // expedited upload: 0x43 | (4 - size) << 2
            const unsigned size = 4u - ((r.data[0] >> 2) & 3u);
            *value = size == 4u ? payload : payload & ((1u << (8u * size)) - 1u);
        }
        return ABORT_NONE;
    }
    // The value returned below is not ABORT_NONE, so a caller expecting success fails as well.
    ADD_FAILURE() << "no SDO response";
    return 0xFFFFFFFFu;
}

FakeFrame sdoRequest(uint8_t cmd, uint16_t index, uint8_t sub) {
    FakeFrame f{};
    f.id = 0x620;
    f.len = 8;
    f.data[0] = cmd;
    f.data[1] = static_cast<uint8_t>(index);
    f.data[2] = static_cast<uint8_t>(index >> 8);
    f.data[3] = sub;
    return f;
}

}  // namespace

void StackTest::SetUp() { ASSERT_NO_FATAL_FAILURE(startStack(deviceInit, &startFrames)); }

void StackTest::inject(const std::string &frame) {
    fakeDrvInject(frame);
    runPasses();
}

Frames StackTest::sent(const std::string &idPrefix) {
    Frames out;
    for (const auto &f : fakeDrvSentCandump())
        if (idPrefix.empty() || f.rfind(idPrefix + "#", 0) == 0) out.push_back(f);
    return out;
}

Frames StackTest::takeSent(const std::string &idPrefix) {
    auto out = sent(idPrefix);
    fakeDrvClearSent();
    return out;
}

void StackTest::nmt(uint8_t cmd) {
    char buf[16];
    (void)std::snprintf(buf, sizeof buf, "000#%02X00", cmd);  // 8 characters: never cut
    inject(buf);
}

uint32_t StackTest::sdoWrite(uint16_t index, uint8_t sub, uint32_t value, unsigned size) {
    // Indexed by size: 0x23 | (4 - size) << 2, so 2 bytes give 0x2B. Entry 0 is a filler that the
    // check below keeps from being used.
    static const uint8_t cmd[5] = {0, 0x2F, 0x2B, 0x27, 0x23};
    if (size < 1u || size > 4u) {
        ADD_FAILURE() << "expedited download of " << size << " bytes";
        return 0xFFFFFFFFu;
    }
    FakeFrame f = sdoRequest(cmd[size], index, sub);
    // Low byte first; data bytes beyond size stay zero from sdoRequest().
    for (unsigned i = 0; i < size; i++) f.data[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    return sdoExchange(f, index, sub, nullptr);
}

uint32_t StackTest::sdoRead(uint16_t index, uint8_t sub, uint32_t *value) {
    return sdoExchange(sdoRequest(0x40, index, sub), index, sub, value);
}

uint32_t StackTest::readU32(uint16_t index, uint8_t sub) {
    // After an abort this marker is what the caller gets back, along with a recorded failure.
    uint32_t v = 0xDEADBEEFu;
    EXPECT_EQ(sdoRead(index, sub, &v), ABORT_NONE) << std::hex << index << ":" << unsigned(sub);
    return v;
}

void StackTest::writeCobId(uint16_t commIndex, uint32_t cobId) {
    // The assertion ends only this helper; a caller that must stop too wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(sdoWrite(commIndex, 1, cobId, 4), ABORT_NONE);
}

void StackTest::writeTpdoMapping(const std::vector<uint32_t> &entries, uint8_t count) {
    // Entries may change only while the count is 0, so this write comes first. The final count is
    // the caller's own and need not equal entries.size().
    ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
    for (size_t i = 0; i < entries.size(); i++)
        ASSERT_EQ(sdoWrite(0x1A00, static_cast<uint8_t>(i + 1), entries[i], 4), ABORT_NONE) << i + 1;
    ASSERT_EQ(sdoWrite(0x1A00, 0, count, 1), ABORT_NONE);
}

void StackTest::mapTpdo(const std::vector<uint32_t> &entries, uint8_t count) {
    invalidateTpdo();
    writeTpdoMapping(entries, count);
    validateTpdo();
}

Frames StackTest::tpdoOnStart() {
    // Cleared first, so the result holds only what entering OPERATIONAL triggers.
    fakeDrvClearSent();
    start();
    return sent("1A0");
}

Frames StackTest::nonSdo() {
    Frames out;
    for (const auto &f : fakeDrvSentCandump())
        if (f.rfind("5A0#", 0) != 0) out.push_back(f);
    return out;
}

void StackTest::expectParamWrite(uint16_t commIndex, const WriteCase &c) {
    EXPECT_EQ(sdoWrite(commIndex, c.sub, c.value, c.size), c.abort);
    if (c.abort == ABORT_NONE && c.sub != 4) {
        EXPECT_EQ(readU32(commIndex, c.sub), c.value);
    }
}
