// Whole-stack fixture: the device dictionary and every stack module over the
// fake CAN driver. The device is driven by frames in candump form, time by
// coTimerTick() + coCommTask().
#ifndef PDO_EMCY_STACK_FIXTURE_H
#define PDO_EMCY_STACK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
    static uint32_t sdoWrite(uint16_t index, uint8_t sub, uint32_t value, unsigned size) {
        static const uint8_t cmd[5] = {0, 0x2F, 0x2B, 0x27, 0x23};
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

    // Frames of the device other than SDO responses, for tests that watch
    // what a write caused.
    static std::vector<std::string> nonSdo() {
        std::vector<std::string> out;
        for (const auto &f : fakeDrvSentCandump())
            if (f.rfind("5A0#", 0) != 0) out.push_back(f);
        return out;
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
