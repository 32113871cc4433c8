// SPDX-License-Identifier: Apache-2.0
// COB table: creation, COB-ID conversion, matching of received frames and the
// restricted identifiers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "co_drv.h"
#include "fake_driver.h"
#include "gen_define.h"
#include "ico_cobhandler.h"
#include "runtime_fakes.h"

namespace {

// icoCobCreate returns this value when the table is full. No create in these tests hands it out as
// a reference, so it also serves as an unknown one.
constexpr COB_REFERENZ_T kNoCob = 0xFFFFu;

// References are expected to run from 0 in order of creation. The test calls no reset, so it
// relies on starting with an empty table.
TEST(CobTable, EighthCreateFailsAndChangesNothing) {
    for (UNSIGNED16 i = 0; i < CO_COB_COUNTER; i++) {
        EXPECT_EQ(i, icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, i));
    }
    // Type, service and number all differ from the entries made above, so a refused create that
    // still wrote into the table would show in the loop at the end.
    EXPECT_EQ(kNoCob, icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_SDO_SERVER, 9));
    // CO_COB_COUNTER is the first index behind the last entry, so this checks the upper bound
    // exactly. The set below must refuse the same index instead of writing past the table.
    EXPECT_EQ(nullptr, icoCobGetPointer(CO_COB_COUNTER));
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobSet(CO_COB_COUNTER, 0x181, CO_COB_RTR_NONE, 8));
    for (UNSIGNED16 i = 0; i < CO_COB_COUNTER; i++) {
        const CO_COB_T *p = icoCobGetPointer(i);
        ASSERT_NE(nullptr, p);
        // cobNr counts from 1 while the reference counts from 0: reference 0 carries cobNr 1.
        EXPECT_EQ(i + 1u, p->cobNr);
        EXPECT_EQ(CO_SERVICE_PDO_RECEIVE, p->service);
        EXPECT_EQ(i, p->serviceNr);
        EXPECT_EQ(CO_COB_TYPE_RECEIVE, p->type);
    }
}

// A fresh entry must neither send nor match a frame until icoCobSet gives it an identifier, so it
// starts in the invalid state.
TEST(CobTable, NewCobIsDisabledAndInvalid) {
    const COB_REFERENZ_T ref = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_EMCY_TRANSMIT, 3);
    ASSERT_EQ(0u, ref);
    // Bit 31 is the invalid flag of a COB-ID. With identifier 0 below it, a fresh entry reads back
    // as 0x80000000.
    EXPECT_EQ(0x80000000u, icoCobGet(ref));
    const CO_COB_T *p = icoCobGetPointer(ref);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(CO_FALSE, p->canCob.enabled);
    EXPECT_EQ(0xFFFFu, p->canCob.canChan);
    // The mask covers bits 31, 30 and 29. The invalid state lives in the enabled field, and
    // icoCobGet puts bit 31 back when it builds the COB-ID.
    EXPECT_EQ(0u, p->canCob.canId & 0xE0000000u) << "no flag bits in the identifier";
    EXPECT_EQ(0u, p->inhibit);
    EXPECT_EQ(CO_SERVICE_EMCY_TRANSMIT, p->service);
    EXPECT_EQ(3u, p->serviceNr);
}

TEST(CobTable, ReferencesNotCreatedAreRefused) {
    EXPECT_EQ(nullptr, icoCobGetPointer(0));
    // An unknown reference reads as 0, unlike a created but disabled COB, which reads as
    // 0x80000000. A caller can't tell this 0 from an enabled COB with identifier 0.
    EXPECT_EQ(0u, icoCobGet(0));
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobSet(0, 0x181, CO_COB_RTR_NONE, 8));
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobEnable(0));
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobDisable(0));
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobChangeType(0, CO_COB_TYPE_RECEIVE));
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobSetInhibit(0, 10));
    // The reference is checked before the value counts: even an inhibit time of 0, which would
    // switch inhibiting off, is refused.
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobSetInhibit(kNoCob, 0));
    icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_NMT, 0);
    // After one create, reference 0 is accepted and 1 is still refused. The limit is the number of
    // COBs created so far and not the size of the table.
    EXPECT_EQ(RET_NO_COB_AVAILABLE, icoCobEnable(1));
    EXPECT_EQ(RET_OK, icoCobEnable(0));
}

// One COB-ID given to icoCobSet, with the fields it must be split into and the value icoCobGet
// must build from them again.
struct CobIdCase {
    UNSIGNED32 cobId;
    UNSIGNED32 canId;
    BOOL_T enabled;
    BOOL_T extended;
    // Differs from cobId where bit 30 was set, because that bit isn't kept: 0x40000181 reads back
    // as 0x181.
    UNSIGNED32 readBack;
};

// GoogleTest finds PrintTo by argument-dependent look-up and uses it in failure messages. Without
// it, the parameter would be printed as raw bytes.
void PrintTo(const CobIdCase &c, std::ostream *os) { *os << std::hex << "0x" << c.cobId; }

class CobIdConversion : public ::testing::TestWithParam<CobIdCase> {};

// Bit 31 is stored inverted as enabled, bit 29 as extended, and the low 29 bits as canId. For
// 0xA0000181 both flags are set, so the entry holds 0x181, disabled and extended, and reads back
// unchanged.
TEST_P(CobIdConversion, SetAndGet) {
    const CobIdCase c = GetParam();
    const COB_REFERENZ_T ref = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT, 0);
    ASSERT_EQ(RET_OK, icoCobSet(ref, c.cobId, CO_COB_RTR_NONE, 4));
    const CO_COB_T *p = icoCobGetPointer(ref);
    EXPECT_EQ(c.canId, p->canCob.canId);
    EXPECT_EQ(c.enabled, p->canCob.enabled);
    EXPECT_EQ(c.extended, p->canCob.extended);
    // RTR comes from the separate CO_COB_RTR_NONE argument. Bit 30 of the COB-ID has no influence
    // on it, as the case 0x40000181 shows.
    EXPECT_EQ(CO_FALSE, p->canCob.rtr);
    EXPECT_EQ(4u, p->len);
    EXPECT_EQ(c.readBack, icoCobGet(ref));
}

// The cases take each flag bit alone, then bits 31 and 29 together. 0x3FFFFFFF sets every
// identifier bit besides bit 29, so it shows that the top identifier bits aren't lost or mistaken
// for flags.
INSTANTIATE_TEST_SUITE_P(CobIds, CobIdConversion,
                         ::testing::Values(CobIdCase{0x80000181u, 0x181u, CO_FALSE, CO_FALSE, 0x80000181u},
                                           CobIdCase{0x20000181u, 0x181u, CO_TRUE, CO_TRUE, 0x20000181u},
                                           CobIdCase{0x40000181u, 0x181u, CO_TRUE, CO_FALSE, 0x181u},
                                           CobIdCase{0x00000181u, 0x181u, CO_TRUE, CO_FALSE, 0x181u},
                                           CobIdCase{0xA0000181u, 0x181u, CO_FALSE, CO_TRUE, 0xA0000181u},
                                           CobIdCase{0x3FFFFFFFu, 0x1FFFFFFFu, CO_TRUE, CO_TRUE, 0x3FFFFFFFu},
                                           CobIdCase{0x80000000u, 0x0u, CO_FALSE, CO_FALSE, 0x80000000u}));

// A CAN data frame carries at most 8 bytes, so 9 is the first length to be refused. The check has
// to come before the first field is written, or the COB would be left half changed.
TEST(CobTable, LengthAboveEightIsRefusedWithoutChange) {
    const COB_REFERENZ_T ref = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_SDO_SERVER, 0);
    ASSERT_EQ(RET_OK, icoCobSet(ref, 0x5A0, CO_COB_RTR_NONE, 8));
    // Every argument differs from the accepted call: the identifier, the invalid bit, the RTR
    // setting and the length. Whichever of them leaked through would fail one of the checks below.
    EXPECT_EQ(RET_SDO_INVALID_VALUE, icoCobSet(ref, 0x80000123u, CO_COB_RTR, 9));
    const CO_COB_T *p = icoCobGetPointer(ref);
    EXPECT_EQ(0x5A0u, icoCobGet(ref));
    EXPECT_EQ(8u, p->len);
    EXPECT_EQ(CO_FALSE, p->canCob.rtr);
    EXPECT_EQ(CO_TRUE, p->canCob.enabled);
}

// Disabling touches the enabled state alone. The identifier stays stored, so 0x1A0 reads as
// 0x800001A0 while disabled and comes back as 0x1A0 without another icoCobSet.
TEST(CobTable, EnableDisableChangeType) {
    const COB_REFERENZ_T a = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT, 0);
    const COB_REFERENZ_T b = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
    ASSERT_EQ(RET_OK, icoCobSet(a, 0x1A0, CO_COB_RTR_NONE, 4));
    ASSERT_EQ(RET_OK, icoCobSet(b, 0x220, CO_COB_RTR_NONE, 3));
    EXPECT_EQ(RET_OK, icoCobDisable(a));
    EXPECT_EQ(0x800001A0u, icoCobGet(a));
    EXPECT_EQ(RET_OK, icoCobEnable(a));
    EXPECT_EQ(0x1A0u, icoCobGet(a));
    EXPECT_EQ(RET_OK, icoCobChangeType(a, CO_COB_TYPE_RECEIVE));
    EXPECT_EQ(CO_COB_TYPE_RECEIVE, icoCobGetPointer(a)->type);
    // Both COBs are enabled at this point, so each of the two read-backs below proves a real
    // change by this call.
    icoCobDisableAll();
    EXPECT_EQ(0x800001A0u, icoCobGet(a));
    EXPECT_EQ(0x80000220u, icoCobGet(b));
}

// The value is kept as it was given, without conversion to timer ticks, and 0 is a valid value
// that removes the inhibit time.
TEST(CobTable, InhibitIsStored) {
    const COB_REFERENZ_T a = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT, 0);
    EXPECT_EQ(RET_OK, icoCobSetInhibit(a, 100));
    EXPECT_EQ(100u, icoCobGetPointer(a)->inhibit);
    EXPECT_EQ(RET_OK, icoCobSetInhibit(a, 0));
    EXPECT_EQ(0u, icoCobGetPointer(a)->inhibit);
}

// ------------------------------------------------------------------ matching

enum class Kind { Receive, TransmitNoRtr, TransmitRtr, ReceiveDisabled, TransmitRtrDisabled };

// A COB of the given kind, the flags of a frame with the same identifier, and whether the look-up
// must find the COB.
struct MatchCase {
    Kind kind;
    bool msgRtr;
    bool msgExtended;
    bool matches;
};

// The kind is printed as its position in the enum, counted from 0, so "kind 2" is TransmitRtr.
void PrintTo(const MatchCase &c, std::ostream *os) {
    *os << "kind " << static_cast<int>(c.kind) << (c.msgRtr ? " rtr" : " data") << (c.msgExtended ? " ext" : "")
        << (c.matches ? " matches" : " no match");
}

class CobMatching : public ::testing::TestWithParam<MatchCase> {};

// The rules tested here: a receive COB takes data and remote frames, a transmit COB takes a remote
// frame and only when it was set up with RTR, the frame format must agree, and a disabled COB
// matches nothing.
TEST_P(CobMatching, FrameAgainstCob) {
    const MatchCase c = GetParam();
    const bool receive = c.kind == Kind::Receive || c.kind == Kind::ReceiveDisabled;
    // The service is the same for both directions. This shows that matching goes by the type of
    // the COB and its settings and not by its service.
    const COB_REFERENZ_T ref =
        icoCobCreate(receive ? CO_COB_TYPE_RECEIVE : CO_COB_TYPE_TRANSMIT, CO_SERVICE_PDO_TRANSMIT, 0);
    const bool rtr = c.kind == Kind::TransmitRtr || c.kind == Kind::TransmitRtrDisabled;
    const bool disabled = c.kind == Kind::ReceiveDisabled || c.kind == Kind::TransmitRtrDisabled;
    // The invalid bit is part of the COB-ID, so a disabled kind is set up in one call: 0x80000000
    // | 0x1A0 gives 0x800001A0.
    ASSERT_EQ(RET_OK, icoCobSet(ref, (disabled ? 0x80000000u : 0u) | 0x1A0u, rtr ? CO_COB_RTR : CO_COB_RTR_NONE, 4));

    CO_CAN_COB_T msg{};
    msg.canId = 0x1A0;
    msg.rtr = coBool(c.msgRtr);
    msg.extended = coBool(c.msgExtended);
    const CO_COB_T *p = icoCobCheck(&msg);
    if (c.matches) {
        EXPECT_EQ(icoCobGetPointer(ref), p);
    } else {
        EXPECT_EQ(nullptr, p);
    }
    // One above the identifier of the COB, with the flags unchanged: the comparison must use every
    // identifier bit, also for the kinds that matched just before.
    msg.canId = 0x1A1;
    EXPECT_EQ(nullptr, icoCobCheck(&msg)) << "other identifier";
}

// For an enabled transmit COB with RTR, a data frame fails, a remote frame matches, and an
// extended remote frame fails again. That separates the RTR condition from the format condition.
INSTANTIATE_TEST_SUITE_P(
    Frames, CobMatching,
    ::testing::Values(MatchCase{Kind::Receive, false, false, true}, MatchCase{Kind::Receive, true, false, true},
                      MatchCase{Kind::Receive, false, true, false}, MatchCase{Kind::TransmitNoRtr, false, false, false},
                      MatchCase{Kind::TransmitNoRtr, true, false, false},
                      MatchCase{Kind::TransmitRtr, false, false, false},
                      MatchCase{Kind::TransmitRtr, true, false, true}, MatchCase{Kind::TransmitRtr, true, true, false},
                      MatchCase{Kind::ReceiveDisabled, false, false, false},
                      MatchCase{Kind::ReceiveDisabled, true, false, false},
                      MatchCase{Kind::TransmitRtrDisabled, true, false, false}));

// An 11-bit 0x220 and a 29-bit 0x220 are different identifiers on the bus. Bit 29 of the COB-ID
// 0x20000220 selects the second, so the frame's extended flag must be compared along with the
// number.
TEST(CobMatching, ExtendedCobMatchesOnlyExtendedFrames) {
    const COB_REFERENZ_T ref = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
    ASSERT_EQ(RET_OK, icoCobSet(ref, 0x20000220u, CO_COB_RTR_NONE, 3));
    CO_CAN_COB_T msg{};
    msg.canId = 0x220;
    EXPECT_EQ(nullptr, icoCobCheck(&msg));
    msg.extended = CO_TRUE;
    EXPECT_EQ(icoCobGetPointer(ref), icoCobCheck(&msg));
}

// Two COBs may share an identifier. The table is searched in order of creation and disabled
// entries are passed over, so the result depends on which entries are enabled at the time of the
// look-up.
TEST(CobMatching, FirstMatchingEntryWins) {
    const COB_REFERENZ_T a = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_SDO_SERVER, 0);
    const COB_REFERENZ_T b = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
    ASSERT_EQ(RET_OK, icoCobSet(a, 0x80000220u, CO_COB_RTR_NONE, 8));
    ASSERT_EQ(RET_OK, icoCobSet(b, 0x220u, CO_COB_RTR_NONE, 3));
    CO_CAN_COB_T msg{};
    msg.canId = 0x220;
    EXPECT_EQ(icoCobGetPointer(b), icoCobCheck(&msg)) << "the disabled first entry is skipped";
    // The look-up above has just returned the second entry. Enabling the first one must outdate
    // that answer although the second entry itself didn't change.
    ASSERT_EQ(RET_OK, icoCobEnable(a));
    EXPECT_EQ(icoCobGetPointer(a), icoCobCheck(&msg));
}

// The answer to a look-up may be remembered for the next frame with the same
// identifier; every change of the table must be seen by the next look-up.
TEST(CobMatching, EveryChangeOfTheTableIsSeenByTheNextLookUp) {
    CO_CAN_COB_T msg{};
    msg.canId = 0x220;
    // A miss is an answer too. If it were remembered across the create and set below, the new COB
    // would stay deaf to its frames.
    EXPECT_EQ(nullptr, icoCobCheck(&msg)) << "no COB yet";
    const COB_REFERENZ_T r = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
    ASSERT_EQ(RET_OK, icoCobSet(r, 0x220u, CO_COB_RTR_NONE, 3));
    // The pointer is fetched once and compared after every later step, so the entry has to stay at
    // its place in the table while it is set, disabled or changed in type.
    const CO_COB_T *pR = icoCobGetPointer(r);
    EXPECT_EQ(pR, icoCobCheck(&msg)) << "set";
    EXPECT_EQ(pR, icoCobCheck(&msg)) << "asked again";
    ASSERT_EQ(RET_OK, icoCobDisable(r));
    EXPECT_EQ(nullptr, icoCobCheck(&msg)) << "disabled";
    ASSERT_EQ(RET_OK, icoCobEnable(r));
    EXPECT_EQ(pR, icoCobCheck(&msg)) << "enabled";
    // The COB was set with CO_COB_RTR_NONE, so as a transmit COB it matches no frame at all.
    ASSERT_EQ(RET_OK, icoCobChangeType(r, CO_COB_TYPE_TRANSMIT));
    EXPECT_EQ(nullptr, icoCobCheck(&msg)) << "a transmit COB";
    ASSERT_EQ(RET_OK, icoCobChangeType(r, CO_COB_TYPE_RECEIVE));
    EXPECT_EQ(pR, icoCobCheck(&msg)) << "a receive COB again";
    // Moving a COB has to show twice: the old identifier 0x220 no longer finds it, and 0x221 does.
    ASSERT_EQ(RET_OK, icoCobSet(r, 0x221u, CO_COB_RTR_NONE, 3));
    EXPECT_EQ(nullptr, icoCobCheck(&msg)) << "moved away";
    msg.canId = 0x221;
    EXPECT_EQ(pR, icoCobCheck(&msg)) << "moved here";
    icoCobDisableAll();
    EXPECT_EQ(nullptr, icoCobCheck(&msg)) << "all disabled";
    // The first COB still holds 0x221 but is disabled, so the new entry behind it must be found.
    const COB_REFERENZ_T n = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 1);
    ASSERT_EQ(RET_OK, icoCobSet(n, 0x221u, CO_COB_RTR_NONE, 3));
    EXPECT_EQ(icoCobGetPointer(n), icoCobCheck(&msg)) << "a new COB";
}

// --------------------------------------------------------- restricted ids

struct RestrictCase {
    // For RestrictedIds a plain identifier, for RestrictedCobIds a whole COB-ID with its flag
    // bits.
    UNSIGNED32 canId;
    // First and last identifier of a range that is allowed although it may be restricted. Both
    // ends belong to the range, so equal values except a single identifier.
    UNSIGNED32 exceptFirst;
    UNSIGNED32 exceptLast;
    BOOL_T restricted;
};

void PrintTo(const RestrictCase &c, std::ostream *os) {
    *os << std::hex << "0x" << c.canId << " except 0x" << c.exceptFirst << "-0x" << c.exceptLast;
}

class RestrictedIds : public ::testing::TestWithParam<RestrictCase> {};

// The result is CO_TRUE when the identifier is restricted and lies outside the excepted range.
TEST_P(RestrictedIds, Check) {
    const RestrictCase c = GetParam();
    EXPECT_EQ(c.restricted, icoCheckRestrictedCobs(c.canId, c.exceptFirst, c.exceptLast))
        << std::hex << "0x" << c.canId;
}

// The values sit on both sides of the limits: 0x07F is restricted and 0x080 free, 0x100 free and
// 0x101 restricted, 0x180 still restricted right beside the excepted 0x181. 0x800 no longer fits
// in 11 bits and is free.
INSTANTIATE_TEST_SUITE_P(
    PdoException, RestrictedIds,
    ::testing::Values(RestrictCase{0x000, 0x181, 0x181, CO_TRUE}, RestrictCase{0x001, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x050, 0x181, 0x181, CO_TRUE}, RestrictCase{0x07F, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x080, 0x181, 0x181, CO_FALSE}, RestrictCase{0x100, 0x181, 0x181, CO_FALSE},
                      RestrictCase{0x101, 0x181, 0x181, CO_TRUE}, RestrictCase{0x180, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x181, 0x181, 0x181, CO_FALSE}, RestrictCase{0x200, 0x181, 0x181, CO_FALSE},
                      RestrictCase{0x580, 0x181, 0x181, CO_FALSE}, RestrictCase{0x581, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x5A0, 0x181, 0x181, CO_TRUE}, RestrictCase{0x5FF, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x600, 0x181, 0x181, CO_FALSE}, RestrictCase{0x620, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x67F, 0x181, 0x181, CO_TRUE}, RestrictCase{0x680, 0x181, 0x181, CO_FALSE},
                      RestrictCase{0x6FF, 0x181, 0x181, CO_FALSE}, RestrictCase{0x700, 0x181, 0x181, CO_FALSE},
                      RestrictCase{0x701, 0x181, 0x181, CO_TRUE}, RestrictCase{0x77F, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x780, 0x181, 0x181, CO_TRUE}, RestrictCase{0x7FF, 0x181, 0x181, CO_TRUE},
                      RestrictCase{0x800, 0x181, 0x181, CO_FALSE}));

// Both ends of the range, 0x581 and 0x5FF, are allowed. The exception lifts nothing else: with
// 0x581-0x5FF excepted, 0x620 stays restricted, and with 0x601-0x67F it is the other way round.
INSTANTIATE_TEST_SUITE_P(
    SdoException, RestrictedIds,
    ::testing::Values(RestrictCase{0x5A0, 0x581, 0x5FF, CO_FALSE}, RestrictCase{0x581, 0x581, 0x5FF, CO_FALSE},
                      RestrictCase{0x5FF, 0x581, 0x5FF, CO_FALSE}, RestrictCase{0x620, 0x581, 0x5FF, CO_TRUE},
                      RestrictCase{0x620, 0x601, 0x67F, CO_FALSE}, RestrictCase{0x5A0, 0x601, 0x67F, CO_TRUE},
                      RestrictCase{0x000, 0x581, 0x5FF, CO_TRUE}));

// A COB-ID as a client writes it: the flag bits never hide the identifier.
class RestrictedCobIds : public ::testing::TestWithParam<RestrictCase> {};

// The COB-ID is reduced to the identifier that would appear on the bus before the ranges are
// checked. Comparing the raw value would let 0x40000701 pass, since it is larger than every
// restricted identifier.
TEST_P(RestrictedCobIds, Check) {
    const RestrictCase c = GetParam();
    EXPECT_EQ(c.restricted, icoCheckRestrictedCobId(c.canId, c.exceptFirst, c.exceptLast))
        << std::hex << "0x" << c.canId;
}

// Without bit 29 only 11 bits count: 0x0001F7FF & 0x7FF is 0x7FF, which is restricted. With bit 29
// all 29 bits count, so 0x20000800 stays 0x800 and is free. Bit 31 ends the check early:
// 0xC0000701 is allowed although 0x701 isn't.
INSTANTIATE_TEST_SUITE_P(
    PdoException, RestrictedCobIds,
    ::testing::Values(RestrictCase{0x40000000, 0x181, 0x181, CO_TRUE},   // no RTR, identifier 0: NMT
                      RestrictCase{0x40000701, 0x181, 0x181, CO_TRUE},   // no RTR, heartbeat of node 1
                      RestrictCase{0x600005A0, 0x181, 0x181, CO_TRUE},   // 29-bit identifier 0x5A0
                      RestrictCase{0x20000000, 0x181, 0x181, CO_TRUE},   // 29-bit identifier 0
                      RestrictCase{0x00000800, 0x181, 0x181, CO_TRUE},   // 11-bit with bit 11: identifier 0 on the bus
                      RestrictCase{0x0001F7FF, 0x181, 0x181, CO_TRUE},   // 11-bit with high bits
                      RestrictCase{0x20000800, 0x181, 0x181, CO_FALSE},  // a real 29-bit identifier
                      RestrictCase{0x400001A0, 0x181, 0x181, CO_FALSE},
                      RestrictCase{0x40000181, 0x181, 0x181, CO_FALSE},
                      RestrictCase{0x200001A0, 0x181, 0x181, CO_FALSE},
                      RestrictCase{0x80000000, 0x181, 0x181, CO_FALSE},  // invalid: always allowed
                      RestrictCase{0xC0000701, 0x181, 0x181, CO_FALSE}));

// The exception is compared with the reduced identifier as well: 0x40000630 becomes 0x630, which
// lies within 0x601-0x67F, while 0x40000701 becomes 0x701 and stays restricted.
INSTANTIATE_TEST_SUITE_P(SdoException, RestrictedCobIds,
                         ::testing::Values(RestrictCase{0x40000701, 0x601, 0x67F, CO_TRUE},
                                           RestrictCase{0x40000630, 0x601, 0x67F, CO_FALSE},
                                           RestrictCase{0x20000000, 0x581, 0x5FF, CO_TRUE}));

// Bits 31, 30 and 29 are cleared and the lower 29 bits pass through, so 0xC00001A0 gives 0x1A0.
TEST(CobIdCanId, DropsTheFlagBits) {
    EXPECT_EQ(0x000u, icoCobIdCanId(0x40000000u));
    EXPECT_EQ(0x1A0u, icoCobIdCanId(0xC00001A0u));
    EXPECT_EQ(0x1FFFFFFFu, icoCobIdCanId(0xFFFFFFFFu));
}

}  // namespace

namespace {

// Turns the filter into text of the form identifier/mask in hex, with " ext" for 29-bit entries,
// so that a test can compare the whole list, its order included, in one line.
std::vector<std::string> filterText() {
    CO_CAN_FILTER_T f[16];
    // The return value is the number of entries written. The elements of f behind it are not
    // initialised and must not be read.
    const UNSIGNED8 n = coCanReceiveFilter(f, 16);
    std::vector<std::string> out;
    for (UNSIGNED8 i = 0; i < n; i++) {
        char text[48];  // two 8-digit numbers and " ext": never cut
        (void)snprintf(text, sizeof text, "%X/%X%s", static_cast<unsigned>(f[i].canId),
                       static_cast<unsigned>(f[i].mask), f[i].extended == CO_TRUE ? " ext" : "");
        out.push_back(text);
    }
    return out;
}

// The driver's receive filter: enabled receive COBs (never transmit COBs)
// and the error-control range, and a new version after every change.
TEST(CobReceiveFilter, EnabledReceiveCobsAndTheErrorControlRange) {
    // The version starts at 0, so this check has to come before the first change of the table.
    EXPECT_EQ(0u, coCanReceiveFilterVersion());
    const COB_REFERENZ_T nmt = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_NMT, 0);
    const COB_REFERENZ_T sdoTx = icoCobCreate(CO_COB_TYPE_TRANSMIT, CO_SERVICE_SDO_SERVER, 0);
    const COB_REFERENZ_T rpdo = icoCobCreate(CO_COB_TYPE_RECEIVE, CO_SERVICE_PDO_RECEIVE, 0);
    ASSERT_EQ(RET_OK, icoCobSet(nmt, 0x000, CO_COB_RTR_NONE, 2));
    ASSERT_EQ(RET_OK, icoCobSet(sdoTx, 0x5A0, CO_COB_RTR_NONE, 8));
    // The invalid bit is set, so this receive COB is missing from the first filter list and
    // appears once it is enabled.
    ASSERT_EQ(RET_OK, icoCobSet(rpdo, 0x80000220u, CO_COB_RTR_NONE, 3));
    // Mask 7FF compares all 11 bits and lets a single identifier through. 700/780 ignores the low
    // 7 bits and so covers 0x700 to 0x77F with one entry. The COBs come first, in table order, and
    // the range last.
    EXPECT_EQ((std::vector<std::string>{"0/7FF", "700/780"}), filterText());

    UNSIGNED32 v = coCanReceiveFilterVersion();
    ASSERT_EQ(RET_OK, icoCobEnable(rpdo));
    EXPECT_NE(v, coCanReceiveFilterVersion());
    EXPECT_EQ((std::vector<std::string>{"0/7FF", "220/7FF", "700/780"}), filterText());

    v = coCanReceiveFilterVersion();
    // Bit 29 makes the entry extended: the identifier becomes 0x12345 and the mask grows to all 29
    // bits, 0x1FFFFFFF.
    ASSERT_EQ(RET_OK, icoCobSet(rpdo, 0x20012345u, CO_COB_RTR_NONE, 3));
    EXPECT_NE(v, coCanReceiveFilterVersion());
    EXPECT_EQ((std::vector<std::string>{"0/7FF", "12345/1FFFFFFF ext", "700/780"}), filterText());

    v = coCanReceiveFilterVersion();
    ASSERT_EQ(RET_OK, icoCobDisable(nmt));
    EXPECT_NE(v, coCanReceiveFilterVersion());
    v = coCanReceiveFilterVersion();
    // The receive PDO is still enabled here, so this call does change the filter and must raise a
    // new version.
    icoCobDisableAll();
    EXPECT_NE(v, coCanReceiveFilterVersion());
    // The error-control entry depends on no COB and stays even when the whole table is disabled.
    EXPECT_EQ((std::vector<std::string>{"700/780"}), filterText());

    CO_CAN_FILTER_T one[1];
    // With the receive PDO enabled again there are two entries to report, its own and the
    // error-control range, so an array of one is really too small.
    ASSERT_EQ(RET_OK, icoCobEnable(rpdo));
    EXPECT_EQ(1u, coCanReceiveFilter(one, 1)) << "never more than asked for";
    // A null array yields 0 entries, whatever size is passed with it.
    EXPECT_EQ(0u, coCanReceiveFilter(nullptr, 4));
}

}  // namespace
