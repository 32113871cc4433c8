// SPDX-License-Identifier: Apache-2.0
// Start-up values, reset of index ranges and default values of the device's
// object dictionary.
#include <ostream>
#include <string>

#include "case_names.h"
#include "od_fixture.h"

static UNSIGNED32 readU32(UNSIGNED16 index, UNSIGNED8 sub) {
    // A start value that no test expects, so a read that reports success without writing is
    // noticed by the caller's comparison. The result is checked with EXPECT, as GoogleTest's
    // ASSERT macros work only in functions returning void.
    UNSIGNED32 v = 0xDEADBEEF;
    EXPECT_EQ(coOdGetObj_u32(index, sub, &v), RET_OK);
    return v;
}

static UNSIGNED16 readU16(UNSIGNED16 index, UNSIGNED8 sub) {
    UNSIGNED16 v = 0xDEAD;
    EXPECT_EQ(coOdGetObj_u16(index, sub, &v), RET_OK);
    return v;
}

static UNSIGNED8 readU8(UNSIGNED16 index, UNSIGNED8 sub) {
    UNSIGNED8 v = 0xDE;
    EXPECT_EQ(coOdGetObj_u8(index, sub, &v), RET_OK);
    return v;
}

// Gives every plain variable a value other than its default.
class OdReset : public DeviceOd {
  protected:
    void SetUp() override {
        // Has to come first, so that the changes below are made on top of the start-up state. The
        // puts are fatal because a variable still at its default would let a reset test pass
        // without any reset; a fatal failure in SetUp also skips the test body.
        DeviceOd::SetUp();
        ASSERT_EQ(coOdPutObj_u32(0x1000, 0, 0x11111111), RET_OK);
        ASSERT_EQ(coOdPutObj_u8(0x1029, 2, 0x29), RET_OK);
        ASSERT_EQ(coOdPutObj_u32(0x2002, 0, 4242), RET_OK);
        ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 1111), RET_OK);
        ASSERT_EQ(coOdPutObj_u16(0x3000, 2, 3889), RET_OK);
        for (UNSIGNED8 s = 1; s <= 3; s++) {
            // Gives 0x11 to 0x13 here and 0x21 to 0x23 in 0x6202, so all six bytes differ and a
            // reset of the wrong one can be told.
            ASSERT_EQ(coOdPutObj_u8(0x6200, s, UNSIGNED8(0x10 + s)), RET_OK);
            ASSERT_EQ(coOdPutObj_u8(0x6202, s, UNSIGNED8(0x20 + s)), RET_OK);
        }
        // Written straight to the buffers, without going through the dictionary.
        strcpy(notification, "keep me");
        strcpy(uname, "Linux version x");
        fake.hbTime = 500;
        fake.tpdo.event = 77;
        fake.tmap.cnt = 1;
        // Must stay last: calls recorded while the values were being set would otherwise count
        // against the reset.
        fake.calls.clear();
    }

    // Looks for both traces a reset could leave at a service, a changed value and a recorded call.
    void expectServicesUntouched() {
        EXPECT_EQ(fake.hbTime, 500);
        EXPECT_EQ(fake.tpdo.event, 77);
        EXPECT_EQ(fake.tmap.cnt, 1);
        EXPECT_TRUE(fake.calls.empty()) << "a reset notifies nobody";
    }

    // Expects the values from SetUp, so it fits only tests whose resets so far have left out
    // 0x2002, 0x6200 and 0x6202.
    void expectApplicationAreaKept() {
        EXPECT_EQ(readU32(0x2002, 0), 4242u);
        for (UNSIGNED8 s = 1; s <= 3; s++) {
            EXPECT_EQ(readU8(0x6200, s), 0x10 + s);
            EXPECT_EQ(readU8(0x6202, s), 0x20 + s);
        }
    }
};

// Runs on DeviceOd and not on OdReset, whose SetUp would already have replaced these values.
TEST_F(DeviceOd, StartUpValues) {
    EXPECT_EQ(readU32(0x1000, 0), 0x00820191u);
    EXPECT_EQ(readU32(0x2002, 0), 0u);
    for (UNSIGNED8 s = 1; s <= 3; s++) {
        EXPECT_EQ(readU8(0x6200, s), 0);
        EXPECT_EQ(readU8(0x6202, s), 0);
    }
    // no default attribute: the variables keep their initial 0
    EXPECT_EQ(readU8(0x1029, 2), 0);
    EXPECT_EQ(readU16(0x3000, 1), 0);
    // The table does hold a default of 2 for this entry, but start-up does not apply it.
    EXPECT_EQ(readU16(0x3000, 2), 0);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(OdReset, CommunicationRangeRestoresOnlyTheDeviceType) {
    // The range also spans the entries owned by EMCY, error control, SDO and the PDOs; a reset
    // passes over them, so the device type is the one value that changes.
    icoOdReset(0x1000, 0x1FFF);
    EXPECT_EQ(readU32(0x1000, 0), 0x00820191u);
    EXPECT_EQ(readU8(0x1029, 2), 0x29) << "no default attribute";
    expectApplicationAreaKept();
    EXPECT_EQ(readU16(0x3000, 1), 1111);
    expectServicesUntouched();
}

TEST_F(OdReset, ApplicationRangeRestoresProcessNumberAndOutputs) {
    icoOdReset(0x2000, 0x9FFF);
    EXPECT_EQ(readU32(0x2002, 0), 0u);
    for (UNSIGNED8 s = 1; s <= 3; s++) {
        EXPECT_EQ(readU8(0x6200, s), 0);
        EXPECT_EQ(readU8(0x6202, s), 0);
    }
    EXPECT_EQ(readU16(0x3000, 1), 1111) << "counters carry no default";
    // The default of 2 in the table is not applied by a reset either; the attribute decides, not
    // the presence of a default.
    EXPECT_EQ(readU16(0x3000, 2), 3889);
    EXPECT_STREQ(notification, "keep me") << "strings are not reset";
    EXPECT_STREQ(uname, "Linux version x");
    // Objects below the range keep their changed values.
    EXPECT_EQ(readU32(0x1000, 0), 0x11111111u);
    EXPECT_EQ(readU8(0x1029, 2), 0x29);
    expectServicesUntouched();
}

TEST_F(OdReset, WholeRangeRestoresBoth) {
    // One call across both areas must restore the same values as the two separate ranges, and
    // again leave the counters alone.
    icoOdReset(0x1000, 0x9FFF);
    EXPECT_EQ(readU32(0x1000, 0), 0x00820191u);
    EXPECT_EQ(readU32(0x2002, 0), 0u);
    EXPECT_EQ(readU8(0x6202, 3), 0);
    EXPECT_EQ(readU16(0x3000, 2), 3889);
    expectServicesUntouched();
}

TEST_F(OdReset, RangeBoundsAreInclusiveAndAnEmptyRangeDoesNothing) {
    // Four ranges that hold no object: first above last, the gap between 0x6200 and 0x6202,
    // everything after the last object and everything before the first.
    icoOdReset(0x2000, 0x1000);
    icoOdReset(0x6201, 0x6201);
    icoOdReset(0x6203, 0xFFFF);
    icoOdReset(0x0000, 0x0FFF);
    EXPECT_EQ(readU32(0x1000, 0), 0x11111111u);
    expectApplicationAreaKept();

    // First and last are the same index, so this works only if both bounds are inclusive. It is
    // the last object of the table, and 0x1000 further down is the first.
    icoOdReset(0x6202, 0x6202);
    EXPECT_EQ(readU8(0x6202, 1), 0);
    EXPECT_EQ(readU8(0x6200, 1), 0x11);

    icoOdReset(0x1000, 0x1000);
    EXPECT_EQ(readU32(0x1000, 0), 0x00820191u);
    EXPECT_EQ(readU32(0x2002, 0), 4242u);
    expectServicesUntouched();
}

// ---- default values ----

enum Width { W8, W16, W32 };

struct DefaultRow {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    Width width;
    RET_T ret;
    // Compared only when ret is RET_OK; the refusal rows fill in 0.
    UNSIGNED32 value;
};

// "Idx1800Sub2U8": the same entry is asked with more than one width.
static std::string defaultRowName(const DefaultRow &r) {
    // Indexed by Width, so the order must follow the enum.
    static const char *const widths[] = {"U8", "U16", "U32"};
    return case_names::indexSub(r.index, r.sub) + widths[r.width];
}

static void PrintTo(const DefaultRow &r, std::ostream *os) { *os << defaultRowName(r); }

class OdDefault : public DeviceOd, public ::testing::WithParamInterface<DefaultRow> {};

// Each width has its own access function, so the row's width selects the call. The variable starts
// with a filler pattern that has to survive a refusal, and the result is widened to 32 bits for
// one common comparison.
TEST_P(OdDefault, FromTheConstantTables) {
    const DefaultRow &r = GetParam();
    UNSIGNED32 got = 0;
    // No row expects this code, so a width without a case of its own would fail.
    RET_T ret = RET_INTERNAL_ERROR;
    switch (r.width) {
    case W8: {
        UNSIGNED8 v = 0xA5;
        ret = coOdGetDefaultVal_u8(r.index, r.sub, &v);
        got = v;
        if (ret != RET_OK) {
            EXPECT_EQ(v, 0xA5) << "written on failure";
        }
        break;
    }
    case W16: {
        UNSIGNED16 v = 0xA5A5;
        ret = coOdGetDefaultVal_u16(r.index, r.sub, &v);
        got = v;
        if (ret != RET_OK) {
            EXPECT_EQ(v, 0xA5A5) << "written on failure";
        }
        break;
    }
    case W32: {
        UNSIGNED32 v = 0xA5A5A5A5;
        ret = coOdGetDefaultVal_u32(r.index, r.sub, &v);
        got = v;
        if (ret != RET_OK) {
            EXPECT_EQ(v, 0xA5A5A5A5u) << "written on failure";
        }
        break;
    }
    }
    EXPECT_EQ(ret, r.ret);
    if (r.ret == RET_OK) {
        EXPECT_EQ(got, r.value);
    }
    // Also holds for service-owned entries such as 0x1800:2: the default comes from the constant
    // arrays, without a notification to the service.
    EXPECT_TRUE(fake.calls.empty());
}

// A default can be asked for even where a reset ignores it: 0x3000:2 gives 2. The reverse holds
// for 0x1200:1 and 2, which have 0x600 and 0x580 in the table and are still refused. An absent
// entry reports the lookup failure, not a type mismatch.
INSTANTIATE_TEST_SUITE_P(
    Device, OdDefault,
    ::testing::Values(DefaultRow{0x1800, 2, W8, RET_OK, 254}, DefaultRow{0x1800, 5, W16, RET_OK, 1000},
                      DefaultRow{0x1800, 1, W32, RET_OK, 0x180}, DefaultRow{0x1800, 3, W16, RET_OK, 0},
                      DefaultRow{0x1800, 4, W8, RET_OK, 0}, DefaultRow{0x1A00, 0, W8, RET_OK, 2},
                      DefaultRow{0x1A00, 1, W32, RET_OK, 0x30000110}, DefaultRow{0x1A00, 2, W32, RET_OK, 0x30000210},
                      DefaultRow{0x1400, 1, W32, RET_OK, 0x200}, DefaultRow{0x1400, 2, W8, RET_OK, 254},
                      DefaultRow{0x1400, 3, W16, RET_OK, 0}, DefaultRow{0x1400, 5, W16, RET_OK, 0},
                      DefaultRow{0x1014, 0, W32, RET_OK, 0x80}, DefaultRow{0x1015, 0, W16, RET_OK, 0},
                      DefaultRow{0x1003, 0, W8, RET_OK, 0}, DefaultRow{0x1003, 1, W32, RET_OK, 0},
                      DefaultRow{0x1001, 0, W8, RET_OK, 0}, DefaultRow{0x1017, 0, W16, RET_OK, 0},
                      DefaultRow{0x1029, 1, W8, RET_OK, 0}, DefaultRow{0x1000, 0, W32, RET_OK, 0x00820191},
                      DefaultRow{0x2002, 0, W32, RET_OK, 0}, DefaultRow{0x3000, 1, W16, RET_OK, 0},
                      DefaultRow{0x3000, 2, W16, RET_OK, 2}, DefaultRow{0x6200, 1, W8, RET_OK, 0},
                      // the SDO server derives its defaults from the node-ID
                      DefaultRow{0x1200, 1, W32, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      DefaultRow{0x1200, 2, W32, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      // other widths and non-numeric classes
                      DefaultRow{0x1000, 0, W8, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      DefaultRow{0x1000, 0, W16, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      DefaultRow{0x1017, 0, W8, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      DefaultRow{0x1A00, 0, W32, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      DefaultRow{0x1008, 0, W32, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      DefaultRow{0x2100, 0, W8, RET_SDO_DATA_TYPE_NOT_MATCH, 0},
                      // lookup failures
                      DefaultRow{0x1018, 5, W8, RET_SUBIDX_NOT_FOUND, 0},
                      DefaultRow{0x1002, 0, W16, RET_IDX_NOT_FOUND, 0},
                      DefaultRow{OD_ABSENT_INDEX, 0, W32, RET_IDX_NOT_FOUND, 0}),
    [](const ::testing::TestParamInfo<DefaultRow> &p) { return defaultRowName(p.param); });
