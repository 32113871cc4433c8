// Whole-stack fixture: the device dictionary and every stack module over the
// fake CAN driver. The device is driven by frames in candump form, time by
// coTimerTick() + coCommTask().
#ifndef PDO_EMCY_STACK_FIXTURE_H
#define PDO_EMCY_STACK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "candump.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_emcy.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_store.h"
#include "co_timer.h"
#include "fake_driver.h"

// SDO abort codes used by the tests.
constexpr uint32_t ABORT_NONE = 0u;
constexpr uint32_t ABORT_NOT_SUPPORTED = 0x06010000u;
constexpr uint32_t ABORT_READ_ONLY = 0x06010002u;
constexpr uint32_t ABORT_NO_OBJECT = 0x06020000u;
constexpr uint32_t ABORT_MAP_ERROR = 0x06040041u;
constexpr uint32_t ABORT_MAP_LEN = 0x06040042u;
constexpr uint32_t ABORT_NO_SUBINDEX = 0x06090011u;
constexpr uint32_t ABORT_INVALID_VALUE = 0x06090030u;
constexpr uint32_t ABORT_NO_DATA = 0x08000024u;

// One SDO write to a communication parameter object (0x1400, 0x1800) and
// the abort code it must give.
struct WriteCase {
    const char *name;
    bool invalidFirst;  // make the PDO invalid before the write
    uint8_t sub;
    uint32_t value;
    unsigned size;
    uint32_t abort;
};
inline std::string writeCaseName(const ::testing::TestParamInfo<WriteCase> &p) { return p.param.name; }
inline void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class StackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeDrvReset();
        ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
        ASSERT_EQ(codrvCanEnable(), RET_OK);
        passes();
        startFrames = fakeDrvSentCandump();
        fakeDrvClearSent();
    }

    // Communication task passes without time passing.
    static void passes(int n = 8) {
        for (int i = 0; i < n; i++) coCommTask();
    }

    // n timer ticks, each followed by enough passes to send what became due.
    static void ticks(int n) {
        for (int i = 0; i < n; i++) {
            coTimerTick();
            passes(3);
        }
    }

    static void inject(const std::string &frame) {
        fakeDrvInject(frame);
        passes();
    }

    // Frames sent since the last clear, optionally only those of one identifier.
    static std::vector<std::string> sent(const std::string &idPrefix = "") {
        std::vector<std::string> out;
        for (const auto &f : fakeDrvSentCandump())
            if (idPrefix.empty() || f.rfind(idPrefix + "#", 0) == 0) out.push_back(f);
        return out;
    }
    static std::vector<std::string> takeSent(const std::string &idPrefix = "") {
        auto out = sent(idPrefix);
        fakeDrvClearSent();
        return out;
    }

    static void nmt(uint8_t cmd) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "000#%02X00", cmd);
        inject(buf);
    }
    static void start() { nmt(0x01); }
    static void stop() { nmt(0x02); }
    static void preop() { nmt(0x80); }
    static void resetComm() { nmt(0x82); }

    // Expedited SDO download; returns 0 or the abort code. Other frames sent
    // meanwhile stay recorded.
    // size is 1 to 4; any other size is a fault of the test itself.
    static uint32_t sdoWrite(uint16_t index, uint8_t sub, uint32_t value, unsigned size) {
        static const uint8_t cmd[5] = {0, 0x2F, 0x2B, 0x27, 0x23};
        if (size < 1u || size > 4u) {
            ADD_FAILURE() << "expedited download of " << size << " bytes";
            return 0xFFFFFFFFu;
        }
        FakeFrame f{};
        f.id = 0x620;
        f.len = 8;
        f.data[0] = cmd[size];
        f.data[1] = static_cast<uint8_t>(index);
        f.data[2] = static_cast<uint8_t>(index >> 8);
        f.data[3] = sub;
        for (unsigned i = 0; i < size; i++) f.data[4 + i] = static_cast<uint8_t>(value >> (8 * i));
        return sdoExchange(f, index, sub, nullptr);
    }
    // Expedited SDO upload into *value; returns 0 or the abort code.
    static uint32_t sdoRead(uint16_t index, uint8_t sub, uint32_t *value) {
        FakeFrame f{};
        f.id = 0x620;
        f.len = 8;
        f.data[0] = 0x40;
        f.data[1] = static_cast<uint8_t>(index);
        f.data[2] = static_cast<uint8_t>(index >> 8);
        f.data[3] = sub;
        return sdoExchange(f, index, sub, value);
    }
    static uint32_t readU32(uint16_t index, uint8_t sub) {
        uint32_t v = 0xDEADBEEFu;
        EXPECT_EQ(sdoRead(index, sub, &v), ABORT_NONE) << std::hex << index << ":" << unsigned(sub);
        return v;
    }

    // PDO 1 of the device: transmit on 0x1A0 (0x1800, mapping 0x1A00),
    // receive on 0x220 (0x1400). A valid COB-ID changes only via invalid.
    static void writeCobId(uint16_t commIndex, uint32_t cobId) {
        ASSERT_EQ(sdoWrite(commIndex, 1, cobId, 4), ABORT_NONE);
    }
    static void invalidateTpdo() { writeCobId(0x1800, 0x800001A0u); }
    static void validateTpdo() { writeCobId(0x1800, 0x1A0u); }
    static void invalidateRpdo() { writeCobId(0x1400, 0x80000220u); }
    static void validateRpdo() { writeCobId(0x1400, 0x220u); }

    // The writes of the CiA 301 mapping procedure on 0x1A00 while TPDO 1 is
    // invalid: count 0, the entries from sub-index 1 on, the count.
    static void writeTpdoMapping(const std::vector<uint32_t> &entries, uint8_t count) {
        ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
        for (size_t i = 0; i < entries.size(); i++)
            ASSERT_EQ(sdoWrite(0x1A00, static_cast<uint8_t>(i + 1), entries[i], 4), ABORT_NONE) << i + 1;
        ASSERT_EQ(sdoWrite(0x1A00, 0, count, 1), ABORT_NONE);
    }
    // The whole procedure: invalid, the writes, valid again.
    static void mapTpdo(const std::vector<uint32_t> &entries, uint8_t count) {
        invalidateTpdo();
        writeTpdoMapping(entries, count);
        validateTpdo();
    }
    // Frames of TPDO 1 sent when the node enters OPERATIONAL.
    static std::vector<std::string> tpdoOnStart() {
        fakeDrvClearSent();
        start();
        return sent("1A0");
    }

    // Frames of the device other than SDO responses, for tests that watch
    // what a write caused.
    static std::vector<std::string> nonSdo() {
        std::vector<std::string> out;
        for (const auto &f : fakeDrvSentCandump())
            if (f.rfind("5A0#", 0) != 0) out.push_back(f);
        return out;
    }

    // Writes c.value to commIndex:c.sub and expects c.abort; an accepted value
    // reads back (the reserved sub-index 4 has nothing to read).
    static void expectParamWrite(uint16_t commIndex, const WriteCase &c) {
        EXPECT_EQ(sdoWrite(commIndex, c.sub, c.value, c.size), c.abort);
        if (c.abort == ABORT_NONE && c.sub != 4) {
            EXPECT_EQ(readU32(commIndex, c.sub), c.value);
        }
    }

    std::vector<std::string> startFrames;

  private:
    static uint32_t sdoExchange(const FakeFrame &req, uint16_t index, uint8_t sub, uint32_t *value) {
        const size_t before = fakeDrvSent().size();
        fakeDrvInject(req);
        passes();
        const auto &all = fakeDrvSent();
        for (size_t i = before; i < all.size(); i++) {
            const FakeFrame &r = all[i];
            if (r.id != 0x5A0) continue;
            EXPECT_EQ(r.len, 8u);
            EXPECT_EQ(r.data[1] | (r.data[2] << 8), index);
            EXPECT_EQ(r.data[3], sub);
            const uint32_t payload = static_cast<uint32_t>(r.data[4]) | (static_cast<uint32_t>(r.data[5]) << 8) |
                                     (static_cast<uint32_t>(r.data[6]) << 16) |
                                     (static_cast<uint32_t>(r.data[7]) << 24);
            if (r.data[0] == 0x80) return payload;
            if (value != nullptr) {
                // expedited upload: 0x43 | (4 - size) << 2
                const unsigned size = 4u - ((r.data[0] >> 2) & 3u);
                *value = size == 4u ? payload : payload & ((1u << (8u * size)) - 1u);
            }
            return ABORT_NONE;
        }
        ADD_FAILURE() << "no SDO response";
        return 0xFFFFFFFFu;
    }
};

#endif
