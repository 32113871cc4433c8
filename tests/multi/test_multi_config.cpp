// SPDX-License-Identifier: Apache-2.0
// The stack in a configuration with three slots per callback table and two
// PDOs each way (gen_define.h of this folder, dictionary multi_od.cpp): the
// rules that only show with more than one of a kind. Callbacks run from the
// last registered slot down to the first; with execute = CO_FALSE the first
// refusal ends the asking and becomes the result; a fourth registration is
// refused; each PDO uses its own COB-ID, mapping and timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "co_commtask.h"
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "gen_define.h"
#include "multi_od.h"
#include "stack_harness.h"

static_assert(CO_EVENT_SLOTS == 3u && CO_PDO_TRANSMIT_CNT == 2u && CO_PDO_RECEIVE_CNT == 2u,
              "built with the configuration of this folder, not the device's");

namespace {

// What the callbacks were called with, in order: "<slot>?" asked
// (execute = CO_FALSE), "<slot>!" told (execute = CO_TRUE), "<slot>:<pdo>"
// for the PDO indications.
std::vector<std::string> calls;
// The answer of each function (index 1..4; the fourth is the one whose
// registration is refused) when asked.
RET_T answer[5] = {RET_OK, RET_OK, RET_OK, RET_OK, RET_OK};

void record(int slot, BOOL_T execute) { calls.push_back(std::to_string(slot) + (execute == CO_TRUE ? "!" : "?")); }

template <int SLOT> RET_T nmtCb(BOOL_T execute, CO_NMT_STATE_T) {
    record(SLOT, execute);
    return answer[SLOT];
}
template <int SLOT> RET_T sdoCb(BOOL_T execute, UNSIGNED8, UNSIGNED16, UNSIGNED8) {
    record(SLOT, execute);
    return answer[SLOT];
}
template <int SLOT> RET_T sdoCheckCb(BOOL_T execute, UNSIGNED8, UNSIGNED16, UNSIGNED8, const UNSIGNED8 *) {
    record(SLOT, execute);
    return answer[SLOT];
}
template <int SLOT> void pdoCb(UNSIGNED16 pdoNr) {
    calls.push_back(std::to_string(SLOT) + ":" + std::to_string(pdoNr));
}

template <int SLOT> void canStateCb(CO_CAN_STATE_T) { calls.push_back(std::to_string(SLOT)); }
template <int SLOT> void commCb(CO_COMM_STATE_EVENT_T) { calls.push_back(std::to_string(SLOT)); }
template <int SLOT> void ledCb(BOOL_T) {}
template <int SLOT> void errCtrlCb(UNSIGNED8, CO_ERRCTRL_T, CO_NMT_STATE_T) { calls.push_back(std::to_string(SLOT)); }
template <int SLOT> RET_T emcyCb(UNSIGNED16, UNSIGNED8 *) { return RET_OK; }

// The calls recorded so far, joined by blanks ("3? 2? 1?").
std::string joined() {
    std::string out;
    for (const std::string &c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
}

// Every function answers RET_OK, except the one of slot refusing (0: none).
void answerAll(int refusing, RET_T refusal) {
    std::fill(std::begin(answer), std::end(answer), RET_OK);
    if (refusing != 0) answer[refusing] = refusal;
}

// NMT start of all nodes, and the frames sent meanwhile.
void start() { exchange("000#0100"); }
Frames takeSent() {
    Frames f = fakeDrvSentCandump();
    fakeDrvClearSent();
    return f;
}

class MultiConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        Frames startFrames;
        ASSERT_NO_FATAL_FAILURE(startStack(multiStackInit, &startFrames));
        ASSERT_EQ(startFrames, Frames{"720#00"});
    }
};

// ---- registration ----

struct RegisterCase {
    const char *name;
    RET_T (*reg)(int slot);  // registers a distinct function for slot 1..4
};

template <typename F> F pick(int slot, F f1, F f2, F f3, F f4) {
    const F all[] = {f1, f2, f3, f4};
    return all[slot - 1];
}

constexpr RegisterCase registerCases[] = {
    {"NMT", [](int s) { return coEventRegister_NMT(pick(s, nmtCb<1>, nmtCb<2>, nmtCb<3>, nmtCb<4>)); }},
    {"SdoRead", [](int s) { return coEventRegister_SDO_SERVER_READ(pick(s, sdoCb<1>, sdoCb<2>, sdoCb<3>, sdoCb<4>)); }},
    {"SdoCheckWrite",
     [](int s) {
         return coEventRegister_SDO_SERVER_CHECK_WRITE(
             pick(s, sdoCheckCb<1>, sdoCheckCb<2>, sdoCheckCb<3>, sdoCheckCb<4>));
     }},
    {"SdoWrite",
     [](int s) { return coEventRegister_SDO_SERVER_WRITE(pick(s, sdoCb<1>, sdoCb<2>, sdoCb<3>, sdoCb<4>)); }},
    {"Pdo", [](int s) { return coEventRegister_PDO(pick(s, pdoCb<1>, pdoCb<2>, pdoCb<3>, pdoCb<4>)); }},
    {"PdoRecEvent",
     [](int s) { return coEventRegister_PDO_REC_EVENT(pick(s, pdoCb<1>, pdoCb<2>, pdoCb<3>, pdoCb<4>)); }},
    {"CanState",
     [](int s) {
         return coEventRegister_CAN_STATE(pick(s, canStateCb<1>, canStateCb<2>, canStateCb<3>, canStateCb<4>));
     }},
    {"CommEvent",
     [](int s) { return coEventRegister_COMM_EVENT(pick(s, commCb<1>, commCb<2>, commCb<3>, commCb<4>)); }},
    {"LedGreen", [](int s) { return coEventRegister_LED_GREEN(pick(s, ledCb<1>, ledCb<2>, ledCb<3>, ledCb<4>)); }},
    {"LedRed", [](int s) { return coEventRegister_LED_RED(pick(s, ledCb<1>, ledCb<2>, ledCb<3>, ledCb<4>)); }},
    {"ErrCtrl",
     [](int s) { return coEventRegister_ERRCTRL(pick(s, errCtrlCb<1>, errCtrlCb<2>, errCtrlCb<3>, errCtrlCb<4>)); }},
    {"Emcy", [](int s) { return coEventRegister_EMCY(pick(s, emcyCb<1>, emcyCb<2>, emcyCb<3>, emcyCb<4>)); }},
};

void PrintTo(const RegisterCase &c, std::ostream *os) { *os << c.name; }

class Registration : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(Registration, ThreeSlotsTakeThreeFunctionsAndRefuseTheFourth) {
    const RegisterCase &c = GetParam();
    EXPECT_EQ(c.reg(1), RET_OK);
    EXPECT_EQ(c.reg(2), RET_OK);
    EXPECT_EQ(c.reg(3), RET_OK);
    EXPECT_EQ(c.reg(4), RET_EVENT_NO_RESSOURCE);
    EXPECT_EQ(c.reg(4), RET_EVENT_NO_RESSOURCE);
}

INSTANTIATE_TEST_SUITE_P(EveryTable, Registration, ::testing::ValuesIn(registerCases),
                         [](const ::testing::TestParamInfo<RegisterCase> &p) { return std::string(p.param.name); });

// The fourth function is not called: the first three stay, in their order.
TEST_F(MultiConfig, RefusedFourthRegistrationLeavesTheFirstThree) {
    ASSERT_EQ(coEventRegister_PDO(pdoCb<1>), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoCb<2>), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoCb<3>), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoCb<4>), RET_EVENT_NO_RESSOURCE);
    start();
    exchange("220#0102");
    EXPECT_EQ(joined(), "3:1 2:1 1:1");
}

// ---- NMT: last registered first, the first refusal stops the start ----

struct NmtCase {
    const char *name;
    int refusing;       // slot that refuses (0: none)
    const char *calls;  // joined()
};

void PrintTo(const NmtCase &c, std::ostream *os) { *os << c.name; }

class NmtRefusal : public MultiConfig, public ::testing::WithParamInterface<NmtCase> {};

TEST_P(NmtRefusal, SlotsAreAskedFromTheLastAndTheFirstRefusalKeepsTheState) {
    const NmtCase &c = GetParam();
    ASSERT_EQ(coEventRegister_NMT(nmtCb<1>), RET_OK);
    ASSERT_EQ(coEventRegister_NMT(nmtCb<2>), RET_OK);
    ASSERT_EQ(coEventRegister_NMT(nmtCb<3>), RET_OK);
    answerAll(c.refusing, RET_ERROR_PRESENT_DEVICE_STATE);

    const Frames out = exchange("000#0100");
    EXPECT_EQ(joined(), c.calls);
    if (c.refusing != 0) {
        EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
        EXPECT_EQ(out, Frames{});  // no PDO starts
    } else {
        EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_OPERATIONAL);
        EXPECT_EQ(out.size(), 2u);  // both transmit PDOs start
    }
    // a stop is never asked about
    calls.clear();
    exchange("000#0200");
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_STOPPED);
    EXPECT_EQ(joined(), "3! 2! 1!");
}

const NmtCase nmtCases[] = {
    {"NoneRefuses", 0, "3? 2? 1? 3! 2! 1!"},
    {"LastRegisteredRefuses", 3, "3?"},
    {"MiddleRefuses", 2, "3? 2?"},
    {"FirstRegisteredRefuses", 1, "3? 2? 1?"},
};
INSTANTIATE_TEST_SUITE_P(Slots, NmtRefusal, ::testing::ValuesIn(nmtCases),
                         [](const ::testing::TestParamInfo<NmtCase> &p) { return std::string(p.param.name); });

// ---- SDO: the first refusal is the abort reason ----

enum class SdoKind { Read, CheckWrite, Write };

struct SdoCase {
    const char *name;
    SdoKind kind;
    int refusing;        // slot that refuses (0: none)
    RET_T refusal;       // what it answers
    const char *answer;  // the server's answer to the request of the kind
    const char *calls;   // joined()
    UNSIGNED16 kept;     // 0x2001 after the request (0x1234 before)
};

void registerSdo(SdoKind kind) {
    switch (kind) {
    case SdoKind::Read:
        ASSERT_EQ(coEventRegister_SDO_SERVER_READ(sdoCb<1>), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_READ(sdoCb<2>), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_READ(sdoCb<3>), RET_OK);
        break;
    case SdoKind::CheckWrite:
        ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(sdoCheckCb<1>), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(sdoCheckCb<2>), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_CHECK_WRITE(sdoCheckCb<3>), RET_OK);
        break;
    case SdoKind::Write:
        ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(sdoCb<1>), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(sdoCb<2>), RET_OK);
        ASSERT_EQ(coEventRegister_SDO_SERVER_WRITE(sdoCb<3>), RET_OK);
        break;
    }
}

void PrintTo(const SdoCase &c, std::ostream *os) { *os << c.name; }

class SdoRefusal : public MultiConfig, public ::testing::WithParamInterface<SdoCase> {};

TEST_P(SdoRefusal, SlotsAreAskedFromTheLastAndTheFirstRefusalIsTheAbortCode) {
    const SdoCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(registerSdo(c.kind));
    answerAll(c.refusing, c.refusal);
    multiU16[0] = 0x1234u;

    const char *request = (c.kind == SdoKind::Read) ? "620#4001200000000000" : "620#2B01200078560000";
    EXPECT_EQ(exchange(request), Frames{c.answer});
    EXPECT_EQ(joined(), c.calls);
    EXPECT_EQ(multiU16[0], c.kept);
}

constexpr const char *askedAndTold = "3? 2? 1? 3! 2! 1!";
const SdoCase sdoCases[] = {
    {"ReadAllowed", SdoKind::Read, 0, RET_OK, "5A0#4B01200034120000", askedAndTold, 0x1234u},
    {"ReadRefusedByLast", SdoKind::Read, 3, RET_NO_READ_PERM, "5A0#8001200001000106", "3?", 0x1234u},
    {"ReadRefusedByMiddle", SdoKind::Read, 2, RET_HARDWARE_ERROR, "5A0#8001200000000606", "3? 2?", 0x1234u},
    {"ReadRefusedByFirst", SdoKind::Read, 1, RET_VALUE_NOT_AVAILABLE, "5A0#8001200024000008", "3? 2? 1?", 0x1234u},
    {"CheckWriteAllowed", SdoKind::CheckWrite, 0, RET_OK, "5A0#6001200000000000", askedAndTold, 0x5678u},
    {"CheckWriteRefusedByLast", SdoKind::CheckWrite, 3, RET_SDO_INVALID_VALUE, "5A0#8001200030000906", "3?", 0x1234u},
    {"CheckWriteRefusedByMiddle", SdoKind::CheckWrite, 2, RET_ERROR_PRESENT_DEVICE_STATE, "5A0#8001200022000008",
     "3? 2?", 0x1234u},
    {"WriteAllowed", SdoKind::Write, 0, RET_OK, "5A0#6001200000000000", askedAndTold, 0x5678u},
    // the write callback is asked after the value is stored: a refusal puts the old value back
    {"WriteRefusedByMiddle", SdoKind::Write, 2, RET_NO_WRITE_PERM, "5A0#8001200002000106", "3? 2?", 0x1234u},
    {"WriteRefusedByFirst", SdoKind::Write, 1, RET_ERROR_STORE, "5A0#8001200020000008", "3? 2? 1?", 0x1234u},
};
INSTANTIATE_TEST_SUITE_P(Slots, SdoRefusal, ::testing::ValuesIn(sdoCases),
                         [](const ::testing::TestParamInfo<SdoCase> &p) { return std::string(p.param.name); });

// ---- two transmit PDOs ----

// Each goes out on its own COB-ID with its own mapping when the node starts,
// and then on its own event time.
TEST_F(MultiConfig, TwoTransmitPdosUseTheirOwnCobIdMappingAndTimer) {
    multiU16[1] = 0xBEEFu;      // TPDO 1: 0x2100
    multiU32[0] = 0x11223344u;  // TPDO 2: 0x2101, 0x2102
    multiU8[2] = 0x55u;
    EXPECT_EQ(exchange("000#0100"), (Frames{"1A0#EFBE", "2A0#4433221155"}));
    fakeDrvClearSent();

    // 500 ms: TPDO 1 every 100 ms, TPDO 2 every 250 ms
    runMs(500u);
    const Frames out = takeSent();
    Frames tpdo1, tpdo2;
    for (const std::string &f : out) {
        if (f.rfind("1A0#", 0) == 0) tpdo1.push_back(f);
        if (f.rfind("2A0#", 0) == 0) tpdo2.push_back(f);
    }
    EXPECT_EQ(tpdo1, Frames(500u / TPDO1_EVENT_MS, "1A0#EFBE"));
    EXPECT_EQ(tpdo2, Frames(500u / TPDO2_EVENT_MS, "2A0#4433221155"));
    EXPECT_EQ(out.size(), tpdo1.size() + tpdo2.size());

    // a request of one sends only that one
    EXPECT_EQ(coPdoReqNr(2u, 0u), RET_OK);
    runPasses();
    EXPECT_EQ(takeSent(), Frames{"2A0#4433221155"});
}

// Remapping one transmit PDO leaves the other's mapping alone.
TEST_F(MultiConfig, RemappingOneTransmitPdoLeavesTheOther) {
    multiU16[1] = 0xBEEFu;
    multiU32[0] = 0x11223344u;
    multiU8[2] = 0x55u;
    // TPDO 2 invalid, then 0x2102 alone, then valid again
    EXPECT_EQ(exchange("620#23011801A0020080"), Frames{"5A0#6001180100000000"});
    EXPECT_EQ(exchange("620#2F011A0000000000"), Frames{"5A0#60011A0000000000"});
    EXPECT_EQ(exchange("620#23011A0108000221"), Frames{"5A0#60011A0100000000"});
    EXPECT_EQ(exchange("620#2F011A0001000000"), Frames{"5A0#60011A0000000000"});
    EXPECT_EQ(exchange("620#23011801A0020000"), Frames{"5A0#6001180100000000"});
    EXPECT_EQ(exchange("000#0100"), (Frames{"1A0#EFBE", "2A0#55"}));
}

// ---- two receive PDOs ----

struct RpdoCase {
    const char *name;
    const char *frame;
    UNSIGNED8 u8[2];    // 0x2000:1, 0x2000:2 afterwards
    UNSIGNED16 u16;     // 0x2001 afterwards
    const char *calls;  // joined(): the indications, each with the PDO number
};

void PrintTo(const RpdoCase &c, std::ostream *os) { *os << c.name; }

class ReceivePdo : public MultiConfig, public ::testing::WithParamInterface<RpdoCase> {};

TEST_P(ReceivePdo, EachWritesItsOwnObjectsAndIndicatesItsOwnNumber) {
    const RpdoCase &c = GetParam();
    ASSERT_EQ(coEventRegister_PDO(pdoCb<1>), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoCb<2>), RET_OK);
    ASSERT_EQ(coEventRegister_PDO(pdoCb<3>), RET_OK);
    multiU8[0] = 0xA1u;
    multiU8[1] = 0xA2u;
    multiU16[0] = 0xA3A4u;
    start();
    calls.clear();
    exchange(c.frame);
    EXPECT_EQ(multiU8[0], c.u8[0]);
    EXPECT_EQ(multiU8[1], c.u8[1]);
    EXPECT_EQ(multiU16[0], c.u16);
    EXPECT_EQ(joined(), c.calls);
}

const RpdoCase rpdoCases[] = {
    {"Rpdo1", "220#0102", {0x01u, 0x02u}, 0xA3A4u, "3:1 2:1 1:1"},
    {"Rpdo2", "320#0304", {0xA1u, 0xA2u}, 0x0403u, "3:2 2:2 1:2"},
};
INSTANTIATE_TEST_SUITE_P(Both, ReceivePdo, ::testing::ValuesIn(rpdoCases),
                         [](const ::testing::TestParamInfo<RpdoCase> &p) { return std::string(p.param.name); });

// Each receive PDO watches its own deadline and names itself when it runs
// out; a frame of one does not restart the other's timer.
TEST_F(MultiConfig, EachReceivePdoHasItsOwnDeadline) {
    ASSERT_EQ(coEventRegister_PDO_REC_EVENT(pdoCb<1>), RET_OK);
    ASSERT_EQ(coEventRegister_PDO_REC_EVENT(pdoCb<2>), RET_OK);
    ASSERT_EQ(coEventRegister_PDO_REC_EVENT(pdoCb<3>), RET_OK);
    start();
    exchange({"220#0102", "320#0304"});  // both timers start (60 ms, 30 ms)
    runMs(20u);
    exchange("220#0102");  // RPDO 1 again: its deadline moves to 80 ms, RPDO 2's stays at 30 ms
    runMs(20u);
    EXPECT_EQ(joined(), "3:2 2:2 1:2");
    runMs(30u);  // 70 ms: RPDO 1 would have run out at 60 without its second frame
    EXPECT_EQ(joined(), "3:2 2:2 1:2");
    runMs(20u);
    EXPECT_EQ(joined(), "3:2 2:2 1:2 3:1 2:1 1:1");
    runMs(200u);  // once per silence
    EXPECT_EQ(joined(), "3:2 2:2 1:2 3:1 2:1 1:1");
}

// A request by object sends only the transmit PDO that maps it.
TEST_F(MultiConfig, RequestByObjectSendsOnlyThePdoThatMapsIt) {
    multiU16[1] = 0xBEEFu;
    multiU32[0] = 0x11223344u;
    multiU8[2] = 0x55u;
    start();
    fakeDrvClearSent();
    EXPECT_EQ(coPdoReqObj(0x2102u, 0u, 0u), RET_OK);
    runPasses();
    EXPECT_EQ(takeSent(), Frames{"2A0#4433221155"});
    EXPECT_EQ(coPdoReqObj(0x2100u, 0u, 0u), RET_OK);
    runPasses();
    EXPECT_EQ(takeSent(), Frames{"1A0#EFBE"});
}

// ---- indications without a refusal: every slot, the last registered first ----

struct IndicationCase {
    const char *name;
    void (*registerThree)();
    void (*trigger)();
};
void PrintTo(const IndicationCase &c, std::ostream *os) { *os << c.name; }

constexpr IndicationCase indicationCases[] = {
    {"CanState",
     [] {
         ASSERT_EQ(coEventRegister_CAN_STATE(canStateCb<1>), RET_OK);
         ASSERT_EQ(coEventRegister_CAN_STATE(canStateCb<2>), RET_OK);
         ASSERT_EQ(coEventRegister_CAN_STATE(canStateCb<3>), RET_OK);
     },
     [] { coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE); }},
    {"CommEvent",
     [] {
         ASSERT_EQ(coEventRegister_COMM_EVENT(commCb<1>), RET_OK);
         ASSERT_EQ(coEventRegister_COMM_EVENT(commCb<2>), RET_OK);
         ASSERT_EQ(coEventRegister_COMM_EVENT(commCb<3>), RET_OK);
     },
     [] { coCommStateEvent(CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW); }},
    {"ErrCtrlBootUpOfAnotherNode",
     [] {
         ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlCb<1>), RET_OK);
         ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlCb<2>), RET_OK);
         ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlCb<3>), RET_OK);
     },
     [] { exchange("701#00"); }},
};

class Indication : public MultiConfig, public ::testing::WithParamInterface<IndicationCase> {};

TEST_P(Indication, EverySlotIsCalledOnceFromTheLastRegistered) {
    ASSERT_NO_FATAL_FAILURE(GetParam().registerThree());
    calls.clear();
    GetParam().trigger();
    EXPECT_EQ(joined(), "3 2 1");
}

INSTANTIATE_TEST_SUITE_P(Tables, Indication, ::testing::ValuesIn(indicationCases),
                         [](const ::testing::TestParamInfo<IndicationCase> &p) { return std::string(p.param.name); });

}  // namespace
