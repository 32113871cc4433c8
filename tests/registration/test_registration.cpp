// SPDX-License-Identifier: Apache-2.0
// Every callback table of the stack: one slot, a null function refused (the
// stack calls its callbacks without a check), a second function refused, and
// the first registration still the one called when the event comes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "co_commtask.h"
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_store.h"
#include "gen_define.h"
#include "stack_harness.h"

namespace {

// Calls of the first registered function and of the refused second one.
int calls[2];

// Which function a registration offers.
enum class Fn { Null, First, Second };

template <int W> RET_T nmtCb(BOOL_T, CO_NMT_STATE_T) {
    calls[W]++;
    return RET_OK;
}
template <int W> void errCtrlCb(UNSIGNED8, CO_ERRCTRL_T, CO_NMT_STATE_T) { calls[W]++; }
template <int W> RET_T sdoCb(BOOL_T, UNSIGNED8, UNSIGNED16, UNSIGNED8) {
    calls[W]++;
    return RET_OK;
}
template <int W> RET_T sdoCheckCb(BOOL_T, UNSIGNED8, UNSIGNED16, UNSIGNED8, const UNSIGNED8 *) {
    calls[W]++;
    return RET_OK;
}
template <int W> void pdoCb(UNSIGNED16) { calls[W]++; }
template <int W> void ledCb(BOOL_T) { calls[W]++; }
template <int W> void canCb(CO_CAN_STATE_T) { calls[W]++; }
template <int W> void commCb(CO_COMM_STATE_EVENT_T) { calls[W]++; }
template <int W> RET_T emcyCb(UNSIGNED16, UNSIGNED8 *) {
    calls[W]++;
    return RET_OK;
}

class Registrations;

struct Registration {
    std::string name;
    std::function<RET_T(Fn)> reg;
    // Makes the stack call the registered function at least once.
    std::function<void(Registrations &)> fire;
};

template <typename F> std::function<RET_T(Fn)> slot(RET_T (*regFn)(F), F first, F second) {
    return [regFn, first, second](Fn fn) { return regFn(fn == Fn::Null ? nullptr : fn == Fn::First ? first : second); };
}

void PrintTo(const Registration &r, std::ostream *os) { *os << r.name; }

class Registrations : public StackTest, public ::testing::WithParamInterface<Registration> {
  public:
    // The events, each from outside the stack where one exists.
    void nmtStart() { start(); }
    void bootUpOfNode5() { inject("705#00"); }
    void sdoDownload() { EXPECT_EQ(sdoWrite(0x6200, 1, 0x55, 1), ABORT_NONE); }
    void sdoUpload() { EXPECT_EQ(readU32(0x1000, 0), 0x00820191u); }
    void rpdo() {
        start();
        inject("220#010203");
    }
    void rpdoDeadline() {
        ASSERT_EQ(sdoWrite(0x1400, 5, 100, 2), ABORT_NONE);  // 20 ticks
        start();
        inject("220#010203");
        runTicks(25);
    }
    void busOff() {
        fakeDrvInjectError(0x40);
        runPasses();
    }
    // The LEDs change at their next blink period.
    void startThenWait() {
        start();
        runMs(400);
    }
    void busOffThenWait() {
        busOff();
        runMs(400);
    }
    // Answers pile up while the driver cannot send, then go out.
    void transmitQueueOverflowsThenEmpties() {
        ASSERT_EQ(codrvCanDisable(), RET_OK);
        for (unsigned i = 0; i < 2u * CO_TR_BUFFER_COUNTS; i++) inject("620#4000100000000000");
        ASSERT_EQ(codrvCanEnable(), RET_OK);
        runPasses(4 * static_cast<int>(CO_TR_BUFFER_COUNTS));
    }
    void rpdoTooShort() {  // an emergency of the stack
        start();
        inject("220#01");
    }
};

TEST_P(Registrations, OneSlotNoNullFirstStays) {
    const Registration &r = GetParam();
    calls[0] = calls[1] = 0;
    EXPECT_EQ(r.reg(Fn::Null), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(r.reg(Fn::First), RET_OK);
    EXPECT_EQ(r.reg(Fn::Second), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(r.reg(Fn::Null), RET_EVENT_NO_RESSOURCE);
    calls[0] = 0;  // the LED tables call the first at once with the picture
    r.fire(*this);
    EXPECT_GT(calls[0], 0) << "the first registration is not called";
    EXPECT_EQ(calls[1], 0) << "the refused registration is called";
}

INSTANTIATE_TEST_SUITE_P(
    Stack, Registrations,
    ::testing::Values(
        Registration{"Nmt", slot(coEventRegister_NMT, &nmtCb<0>, &nmtCb<1>), &Registrations::nmtStart},
        Registration{"ErrCtrl", slot(coEventRegister_ERRCTRL, &errCtrlCb<0>, &errCtrlCb<1>),
                     &Registrations::bootUpOfNode5},
        Registration{"SdoRead", slot(coEventRegister_SDO_SERVER_READ, &sdoCb<0>, &sdoCb<1>), &Registrations::sdoUpload},
        Registration{"SdoCheckWrite", slot(coEventRegister_SDO_SERVER_CHECK_WRITE, &sdoCheckCb<0>, &sdoCheckCb<1>),
                     &Registrations::sdoDownload},
        Registration{"SdoWrite", slot(coEventRegister_SDO_SERVER_WRITE, &sdoCb<0>, &sdoCb<1>),
                     &Registrations::sdoDownload},
        Registration{"Pdo", slot(coEventRegister_PDO, &pdoCb<0>, &pdoCb<1>), &Registrations::rpdo},
        Registration{"PdoRecEvent", slot(coEventRegister_PDO_REC_EVENT, &pdoCb<0>, &pdoCb<1>),
                     &Registrations::rpdoDeadline},
        Registration{"LedGreen", slot(coEventRegister_LED_GREEN, &ledCb<0>, &ledCb<1>), &Registrations::startThenWait},
        Registration{"LedRed", slot(coEventRegister_LED_RED, &ledCb<0>, &ledCb<1>), &Registrations::busOffThenWait},
        Registration{"CanState", slot(coEventRegister_CAN_STATE, &canCb<0>, &canCb<1>), &Registrations::busOff},
        Registration{"CommEvent", slot(coEventRegister_COMM_EVENT, &commCb<0>, &commCb<1>),
                     &Registrations::transmitQueueOverflowsThenEmpties},
        Registration{"Emcy", slot(coEventRegister_EMCY, &emcyCb<0>, &emcyCb<1>), &Registrations::rpdoTooShort}),
    [](const ::testing::TestParamInfo<Registration> &i) { return i.param.name; });

}  // namespace
