// SPDX-License-Identifier: Apache-2.0
// Runs the whole stack over the fake CAN driver: start-up as the device does
// it, passes of the communication task, time by coTimerTick(), frames in and
// out in candump form.
//
// The free functions work with any dictionary (library co_test_stack). The
// fixture StackTest starts the device's own dictionary (coCanOpenStackInit)
// and speaks to it as an SDO client and NMT master; a test that uses it links
// the device dictionary too.
#ifndef STACK_HARNESS_H
#define STACK_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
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

using Frames = std::vector<std::string>;

// Start-up: the fake driver reset, init() (the stack's modules over a
// dictionary), the driver enabled, passes until what the start-up sends is
// out. *startFrames gets those frames; the record is cleared. Call it under
// ASSERT_NO_FATAL_FAILURE.
void startStack(RET_T (*init)(), Frames *startFrames);

// Passes of the communication task without time passing.
void runPasses(int n = 8);
// n timer ticks, each followed by enough passes to send what became due.
void runTicks(int n);
// Lets ms milliseconds pass, tick by tick.
void runMs(unsigned ms);
// Injects the frames in order, runs enough passes for each to be answered,
// returns everything written meanwhile (the record is cleared first).
Frames exchange(const Frames &requests);
Frames exchange(const char *request);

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

// The device's dictionary and every stack module, started and on the bus.
class StackTest : public ::testing::Test {
  protected:
    void SetUp() override;

    static void inject(const std::string &frame);

    // Frames sent since the last clear, optionally only those of one identifier.
    static Frames sent(const std::string &idPrefix = "");
    static Frames takeSent(const std::string &idPrefix = "");

    static void nmt(uint8_t cmd);
    static void start() { nmt(0x01); }
    static void stop() { nmt(0x02); }
    static void preop() { nmt(0x80); }
    static void resetComm() { nmt(0x82); }

    // Expedited SDO download; returns 0 or the abort code. Other frames sent
    // meanwhile stay recorded.
    // size is 1 to 4; any other size is a fault of the test itself.
    static uint32_t sdoWrite(uint16_t index, uint8_t sub, uint32_t value, unsigned size);
    // Expedited SDO upload into *value; returns 0 or the abort code.
    static uint32_t sdoRead(uint16_t index, uint8_t sub, uint32_t *value);
    static uint32_t readU32(uint16_t index, uint8_t sub);

    // PDO 1 of the device: transmit on 0x1A0 (0x1800, mapping 0x1A00),
    // receive on 0x220 (0x1400). A valid COB-ID changes only via invalid.
    static void writeCobId(uint16_t commIndex, uint32_t cobId);
    static void invalidateTpdo() { writeCobId(0x1800, 0x800001A0u); }
    static void validateTpdo() { writeCobId(0x1800, 0x1A0u); }
    static void invalidateRpdo() { writeCobId(0x1400, 0x80000220u); }
    static void validateRpdo() { writeCobId(0x1400, 0x220u); }

    // The writes of the CiA 301 mapping procedure on 0x1A00 while TPDO 1 is
    // invalid: count 0, the entries from sub-index 1 on, the count.
    static void writeTpdoMapping(const std::vector<uint32_t> &entries, uint8_t count);
    // The whole procedure: invalid, the writes, valid again.
    static void mapTpdo(const std::vector<uint32_t> &entries, uint8_t count);
    // Frames of TPDO 1 sent when the node enters OPERATIONAL.
    static Frames tpdoOnStart();

    // Frames of the device other than SDO responses, for tests that watch
    // what a write caused.
    static Frames nonSdo();

    // Writes c.value to commIndex:c.sub and expects c.abort; an accepted value
    // reads back (the reserved sub-index 4 has nothing to read).
    static void expectParamWrite(uint16_t commIndex, const WriteCase &c);

    // What the start-up sent.
    Frames startFrames;
};

#endif
