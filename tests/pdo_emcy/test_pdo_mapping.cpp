// SPDX-License-Identifier: Apache-2.0
// PDO mapping over the whole stack: the CiA 301 mapping procedure on 0x1A00
// through SDO, each of its refusals, defaults after reset communication and
// coPdoObjIsMapped.
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "case_names.h"
#include "stack_harness.h"

namespace {

// Drives the mapping of transmit PDO 1 through SDO writes to 0x1A00 and checks the outcome twice,
// by reading the entries back and by the bytes of the 1A0 frame the node sends once started. A
// change has to follow a fixed order: make the PDO invalid, set the count to 0, write the entries,
// set the count, make the PDO valid again. The parameterised fixtures run tables of single writes
// through that order, leaving out steps where a refusal is expected. The receive mapping at 0x1600
// is only read here, or shown to refuse writes.
class PdoMappingTest : public StackTest {};

TEST_F(PdoMappingTest, DefaultMappingsReadBack) {
    // An entry packs index, sub-index and length in bits: 0x30000110 is 0x3000:1 with 0x10 = 16
    // bits. The default transmit frame is therefore 2 x 16 bits = 4 bytes, and the receive frame 3
    // x 8 bits = 3 bytes.
    EXPECT_EQ(readU32(0x1A00, 0), 2u);
    EXPECT_EQ(readU32(0x1A00, 1), 0x30000110u);
    EXPECT_EQ(readU32(0x1A00, 2), 0x30000210u);
    EXPECT_EQ(readU32(0x1600, 0), 3u);
    EXPECT_EQ(readU32(0x1600, 1), 0x62000108u);
    EXPECT_EQ(readU32(0x1600, 2), 0x62000208u);
    EXPECT_EQ(readU32(0x1600, 3), 0x62000308u);
}

TEST_F(PdoMappingTest, MappingProcedureChangesTheFrame) {
    // Objects are packed in entry order, low byte first: 0xBEEF from 0x3000:2 becomes EF BE, then
    // 0x5A from 0x6200:1 follows, which gives the three bytes EFBE5A.
    ASSERT_EQ(coOdPutObj_u16(0x3000, 2, 0xBEEF), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x5A), RET_OK);
    ASSERT_NO_FATAL_FAILURE(mapTpdo({0x30000210u, 0x62000108u}, 2));  // a writable output is fine to send
    EXPECT_EQ(tpdoOnStart(), (std::vector<std::string>{"1A0#EFBE5A"}));
    EXPECT_EQ(readU32(0x1A00, 0), 2u);
    EXPECT_EQ(readU32(0x1A00, 1), 0x30000210u);
    EXPECT_EQ(readU32(0x1A00, 2), 0x62000108u);
}

// The length bits of an entry must be the size of what it names: a 16-bit
// counter mapped as 8 or 32 bits would put bytes into the frame that the
// master does not expect, so the write is refused and the entry keeps its value.
class LengthBits : public PdoMappingTest, public ::testing::WithParamInterface<std::tuple<uint32_t, uint32_t>> {};

TEST_P(LengthBits, MustBeTheSizeOfTheMappedObject) {
    const uint32_t value = std::get<0>(GetParam());
    const uint32_t abort = std::get<1>(GetParam());
    invalidateTpdo();
    // With a count other than 0 the entry write would be refused with ABORT_NOT_SUPPORTED whatever
    // its length bits, so the length check would not be reached.
    ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
    EXPECT_EQ(sdoWrite(0x1A00, 1, value, 4), abort);
    // A refused write must leave the default entry 0x30000110 in place, not a zero or the rejected
    // value.
    EXPECT_EQ(readU32(0x1A00, 1), abort == ABORT_NONE ? value : 0x30000110u);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LengthBits,
    ::testing::Values(std::make_tuple(0x30000108u, ABORT_MAP_ERROR),  // 16-bit object as 8
                      std::make_tuple(0x30000120u, ABORT_MAP_ERROR),  // as 32
                      std::make_tuple(0x30000100u, ABORT_MAP_ERROR),  // as 0
                      std::make_tuple(0x30000110u, ABORT_NONE),
                      std::make_tuple(0x62000110u, ABORT_MAP_ERROR),  // 8-bit output as 16
                      std::make_tuple(0x62000108u, ABORT_NONE),
                      // dummy entries: the bits of their type
                      std::make_tuple(0x00010008u, ABORT_NONE),  // BOOLEAN, a whole byte
                      std::make_tuple(0x00010001u, ABORT_MAP_ERROR), std::make_tuple(0x00020008u, ABORT_NONE),
                      std::make_tuple(0x00030010u, ABORT_NONE), std::make_tuple(0x00040020u, ABORT_NONE),
                      std::make_tuple(0x00050008u, ABORT_NONE), std::make_tuple(0x00050010u, ABORT_MAP_ERROR),
                      std::make_tuple(0x00060010u, ABORT_NONE), std::make_tuple(0x00070020u, ABORT_NONE),
                      std::make_tuple(0x00070008u, ABORT_MAP_ERROR)),
    [](const ::testing::TestParamInfo<std::tuple<uint32_t, uint32_t>> &p) {
        // The value appears once in the table, so it makes the test name unique. "Value" (5),
        // eight hex digits and "Accepted" (8) add up to the 21 characters.
        char name[32];  // at most 21 characters: never cut
        (void)std::snprintf(name, sizeof name, "Value%08X%s", std::get<0>(p.param),
                            std::get<1>(p.param) == ABORT_NONE ? "Accepted" : "Refused");
        return std::string(name);
    });

TEST_F(PdoMappingTest, RefusedLengthLeavesTheFrameAsMapped) {
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x1234), RET_OK);
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
    EXPECT_EQ(sdoWrite(0x1A00, 1, 0x30000108u, 4), ABORT_MAP_ERROR);
    // Setting the count to 1 succeeds because the refused write left a usable entry behind. It
    // also drops sub-index 2 from the frame, so only the two bytes of 0x1234 are sent, as 34 12.
    ASSERT_EQ(sdoWrite(0x1A00, 0, 1, 1), ABORT_NONE);  // the entry as it was: 0x3000:1, 16 bits
    validateTpdo();
    EXPECT_EQ(tpdoOnStart(), (std::vector<std::string>{"1A0#3412"}));
}

TEST_F(PdoMappingTest, DummyEntriesFillEightBytesWithZeros) {
    // Index 0x0007 with 0x20 bits is a 32-bit dummy, so two of them make 64 bits, a full CAN
    // frame. The same dummy may be mapped more than once, and it contributes zeros because no
    // object stands behind it.
    ASSERT_NO_FATAL_FAILURE(mapTpdo({0x00070020u, 0x00070020u}, 2));  // exactly 8 bytes
    EXPECT_EQ(tpdoOnStart(), (std::vector<std::string>{"1A0#0000000000000000"}));
}

TEST_F(PdoMappingTest, CountZeroSendsAnEmptyFrame) {
    // A count of 0 does not switch the PDO off: it stays valid and is sent with no data bytes.
    ASSERT_NO_FATAL_FAILURE(mapTpdo({}, 0));
    EXPECT_EQ(tpdoOnStart(), (std::vector<std::string>{"1A0#"}));
}

// One SDO write with the state to prepare before it. Rows with ABORT_NONE are writes that must
// succeed, and for them value is also what has to read back.
struct Refusal {
    const char *name;
    bool invalidate;  // make TPDO 1 invalid first
    bool clearCount;  // write 0x1A00:0 = 0 first
    uint16_t index;
    uint8_t sub;
    uint32_t value;
    unsigned size;
    uint32_t abort;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class MappingWrite : public PdoMappingTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MappingWrite, IsCheckedAfterTheMappingProcedure) {
    const Refusal &r = GetParam();
    if (r.invalidate) invalidateTpdo();
    if (r.clearCount) {
        ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
    }
    uint32_t before = 0;
    // The old value is read after the preparation, so for a row that clears the count the
    // comparison is with 0 and not with the default count.
    ASSERT_EQ(sdoRead(r.index, r.sub, &before), ABORT_NONE);
    EXPECT_EQ(sdoWrite(r.index, r.sub, r.value, r.size), r.abort);
    uint32_t after = 0;
    ASSERT_EQ(sdoRead(r.index, r.sub, &after), ABORT_NONE);
    // Reading back in both cases catches a write that reports an abort but still changes the
    // object, and one that reports success without storing.
    EXPECT_EQ(after, r.abort == ABORT_NONE ? r.value : before);
}

// The two flags choose how far the procedure has got. With neither, the PDO is still valid; with
// only the first, it is invalid but the count is still 2, so a count of 0 is accepted and an entry
// is not; with both, the entry itself is judged. CountOfTheDefaults passes because clearing the
// count keeps the entries. The receive mapping is read-only, so its rows need no preparation.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappingWrite,
    ::testing::Values(Refusal{"CountWhileValid", false, false, 0x1A00, 0, 0, 1, ABORT_NOT_SUPPORTED},
                      Refusal{"EntryWhileValid", false, false, 0x1A00, 1, 0x30000210u, 4, ABORT_NOT_SUPPORTED},
                      Refusal{"EntryWhileCountNotZero", true, false, 0x1A00, 1, 0x30000210u, 4, ABORT_NOT_SUPPORTED},
                      Refusal{"MoreEntriesThanTheObjectHas", true, false, 0x1A00, 0, 3, 1, ABORT_MAP_LEN},
                      Refusal{"CountOfTheDefaults", true, true, 0x1A00, 0, 2, 1, ABORT_NONE},
                      Refusal{"NotMappableString", true, true, 0x1A00, 1, 0x20010000u, 4, ABORT_MAP_ERROR},
                      Refusal{"NotMappableDeviceType", true, true, 0x1A00, 1, 0x10000020u, 4, ABORT_MAP_ERROR},
                      Refusal{"UnknownIndex", true, true, 0x1A00, 1, 0x50000108u, 4, ABORT_NO_OBJECT},
                      Refusal{"UnknownSubIndex", true, true, 0x1A00, 1, 0x30000310u, 4, ABORT_NO_SUBINDEX},
                      Refusal{"UnknownDummyType", true, true, 0x1A00, 1, 0x00080008u, 4, ABORT_MAP_ERROR},
                      Refusal{"DummyIndexZero", true, true, 0x1A00, 1, 0x00000008u, 4, ABORT_MAP_ERROR},
                      Refusal{"DummyUnsigned8", true, true, 0x1A00, 1, 0x00050008u, 4, ABORT_NONE},
                      Refusal{"WritableOutput", true, true, 0x1A00, 2, 0x62000308u, 4, ABORT_NONE},
                      Refusal{"ReadOnlyInput", true, true, 0x1A00, 2, 0x30000110u, 4, ABORT_NONE},
                      Refusal{"ZeroAlwaysAllowedWhileInvalid", true, false, 0x1A00, 0, 0, 1, ABORT_NONE},
                      Refusal{"StaticReceiveCount", false, false, 0x1600, 0, 0, 1, ABORT_READ_ONLY},
                      Refusal{"StaticReceiveEntry", false, false, 0x1600, 1, 0x62000208u, 4, ABORT_READ_ONLY}),
    case_names::ByName{});

TEST_F(PdoMappingTest, EntriesBeyondTheCountKeepTheirValues) {
    // Of these two bytes the low one goes first, so 0xA1B2 shows up as B2 A1 behind the 77 of the
    // output.
    ASSERT_EQ(coOdPutObj_u16(0x3000, 2, 0xA1B2), RET_OK);
    ASSERT_EQ(coOdPutObj_u8(0x6200, 1, 0x77), RET_OK);
    invalidateTpdo();
    // Sub-index 2 still holds its default; a count of 2 takes it in again.
    ASSERT_NO_FATAL_FAILURE(writeTpdoMapping({0x62000108u}, 2));
    // The count is 2 again at this point, so the entry is locked although the PDO is still
    // invalid. The frame below shows that sub-index 2 still names 0x3000:2.
    EXPECT_EQ(sdoWrite(0x1A00, 2, 0x62000208u, 4), ABORT_NOT_SUPPORTED);
    validateTpdo();
    EXPECT_EQ(tpdoOnStart(), (std::vector<std::string>{"1A0#77B2A1"}));
}

TEST_F(PdoMappingTest, SubIndexBeyondTheObjectDoesNotExist) {
    // PDO invalid and count 0 meet both conditions for an entry write, so the abort can only come
    // from the missing sub-index.
    invalidateTpdo();
    ASSERT_EQ(sdoWrite(0x1A00, 0, 0, 1), ABORT_NONE);
    EXPECT_EQ(sdoWrite(0x1A00, 3, 0x30000110u, 4), ABORT_NO_SUBINDEX);
}

TEST_F(PdoMappingTest, ResetCommunicationRestoresTheDefaultMapping) {
    ASSERT_EQ(coOdPutObj_u16(0x3000, 1, 0x0102), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x3000, 2, 0x0304), RET_OK);
    invalidateTpdo();
    // Leaves the PDO invalid with a single entry, so the reset has to bring back the count, both
    // entries and the valid COB-ID before the four-byte frame can appear. The values in 0x3000
    // were set before the reset and must survive it.
    ASSERT_NO_FATAL_FAILURE(writeTpdoMapping({0x62000108u}, 1));
    resetComm();
    EXPECT_EQ(readU32(0x1A00, 0), 2u);
    EXPECT_EQ(readU32(0x1A00, 1), 0x30000110u);
    EXPECT_EQ(readU32(0x1A00, 2), 0x30000210u);
    // The static receive table checked after the transmit one left this slot alone.
    EXPECT_EQ(tpdoOnStart(), (std::vector<std::string>{"1A0#02010403"}));
}

// coPdoObjIsMapped looks at receive PDOs only and compares the exact value.
class ObjIsMapped : public StackTest,
                    public ::testing::WithParamInterface<std::tuple<uint16_t, uint16_t, uint8_t, BOOL_T>> {};

// Asks about the default mapping without starting the node, so the answer does not depend on the
// NMT state.
TEST_P(ObjIsMapped, AnswersFromTheReceiveMapping) {
    const auto [pdoNr, index, sub, expected] = GetParam();
    EXPECT_EQ(coPdoObjIsMapped(pdoNr, index, sub), expected);
}

// By default 0x6200:1 to 0x6200:3 are mapped for reception. 0x3000:1 is mapped too, but only for
// transmission, so it answers CO_FALSE. PDO numbers 0 and 2 also answer CO_FALSE, the same as an
// object that is not mapped.
INSTANTIATE_TEST_SUITE_P(Objects, ObjIsMapped,
                         ::testing::Values(std::make_tuple(uint16_t{1}, uint16_t{0x6200}, uint8_t{1}, CO_TRUE),
                                           std::make_tuple(uint16_t{1}, uint16_t{0x6200}, uint8_t{3}, CO_TRUE),
                                           std::make_tuple(uint16_t{1}, uint16_t{0x6200}, uint8_t{0}, CO_FALSE),
                                           std::make_tuple(uint16_t{1}, uint16_t{0x6202}, uint8_t{1}, CO_FALSE),
                                           std::make_tuple(uint16_t{1}, uint16_t{0x3000}, uint8_t{1}, CO_FALSE),
                                           std::make_tuple(uint16_t{1}, uint16_t{0x5000}, uint8_t{0}, CO_FALSE),
                                           std::make_tuple(uint16_t{2}, uint16_t{0x6200}, uint8_t{1}, CO_FALSE),
                                           std::make_tuple(uint16_t{0}, uint16_t{0x6200}, uint8_t{1}, CO_FALSE)),
                         [](const ::testing::TestParamInfo<std::tuple<uint16_t, uint16_t, uint8_t, BOOL_T>> &p) {
                             // The PDO number has to be part of the name: 0x6200:1 is asked for
                             // PDO 0, 1 and 2, and index and sub-index alone would give duplicate
                             // names.
                             return "Pdo" + std::to_string(std::get<0>(p.param)) +
                                    case_names::indexSub(std::get<1>(p.param), std::get<2>(p.param));
                         });

}  // namespace
