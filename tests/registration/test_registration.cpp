// Every callback table of the stack: one slot, a null function refused (the
// stack calls its callbacks without a check), the first registration kept.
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
#include "fake_driver.h"

namespace {

RET_T nmtCb(BOOL_T, CO_NMT_STATE_T) { return RET_OK; }
void errCtrlCb(UNSIGNED8, CO_ERRCTRL_T, CO_NMT_STATE_T) {}
RET_T sdoCb(BOOL_T, UNSIGNED8, UNSIGNED16, UNSIGNED8) { return RET_OK; }
RET_T sdoCheckCb(BOOL_T, UNSIGNED8, UNSIGNED16, UNSIGNED8, const UNSIGNED8 *) { return RET_OK; }
void pdoCb(UNSIGNED16) {}
void ledCb(BOOL_T) {}
void canCb(CO_CAN_STATE_T) {}
void commCb(CO_COMM_STATE_EVENT_T) {}
RET_T emcyCb(UNSIGNED16, UNSIGNED8 *) { return RET_OK; }

struct Registration {
    std::string name;
    std::function<RET_T(bool withFunction)> reg;
};

template <typename F> std::function<RET_T(bool)> slot(RET_T (*regFn)(F), F fn) {
    return [regFn, fn](bool withFunction) { return regFn(withFunction ? fn : nullptr); };
}

void PrintTo(const Registration &r, std::ostream *os) { *os << r.name; }

class Registrations : public ::testing::TestWithParam<Registration> {
  protected:
    void SetUp() override {
        fakeDrvReset();
        ASSERT_EQ(coCanOpenStackInit(nullptr), RET_OK);
    }
};

TEST_P(Registrations, OneSlotNoNullFirstStays) {
    EXPECT_EQ(GetParam().reg(false), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(GetParam().reg(true), RET_OK);
    EXPECT_EQ(GetParam().reg(true), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(GetParam().reg(false), RET_EVENT_NO_RESSOURCE);
}

INSTANTIATE_TEST_SUITE_P(Stack, Registrations,
                         ::testing::Values(Registration{"Nmt", slot(coEventRegister_NMT, &nmtCb)},
                                           Registration{"ErrCtrl", slot(coEventRegister_ERRCTRL, &errCtrlCb)},
                                           Registration{"SdoRead", slot(coEventRegister_SDO_SERVER_READ, &sdoCb)},
                                           Registration{"SdoCheckWrite",
                                                        slot(coEventRegister_SDO_SERVER_CHECK_WRITE, &sdoCheckCb)},
                                           Registration{"SdoWrite", slot(coEventRegister_SDO_SERVER_WRITE, &sdoCb)},
                                           Registration{"Pdo", slot(coEventRegister_PDO, &pdoCb)},
                                           Registration{"PdoRecEvent", slot(coEventRegister_PDO_REC_EVENT, &pdoCb)},
                                           Registration{"LedGreen", slot(coEventRegister_LED_GREEN, &ledCb)},
                                           Registration{"LedRed", slot(coEventRegister_LED_RED, &ledCb)},
                                           Registration{"CanState", slot(coEventRegister_CAN_STATE, &canCb)},
                                           Registration{"CommEvent", slot(coEventRegister_COMM_EVENT, &commCb)},
                                           Registration{"Emcy", slot(coEventRegister_EMCY, &emcyCb)}),
                         [](const ::testing::TestParamInfo<Registration> &i) { return i.param.name; });

}  // namespace
