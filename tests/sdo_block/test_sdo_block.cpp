// SPDX-License-Identifier: Apache-2.0
// The SDO server built with block transfers, over the whole stack and the
// test device of block.od.eds (node-ID 32: requests on 0x620, answers on
// 0x5A0). The client's side of each transfer is built here from the
// protocol: segments of 7 bytes numbered from 1 in every block, the c bit on
// the last, n unused bytes named at the end, the CRC-16 (polynomial 0x1021,
// initial value 0) computed by a table of this file's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_od.h"
#include "case_names.h"
#include "co_odaccess.h"
#include "fake_driver.h"
#include "gen_define.h"
#include "ico_sdoserv.h"
#include "stack_harness.h"

static_assert(CO_SDO_BLOCK == 1u, "the test device turns block transfers on");

namespace {

using Bytes = std::vector<uint8_t>;

// A frame in candump form, the bytes after `bytes` 0.
std::string frame(unsigned id, const Bytes &bytes) {
    char buf[8];
    (void)std::snprintf(buf, sizeof buf, "%03X#", id);  // 4 characters: never cut
    std::string s(buf);
    for (size_t i = 0; i < 8; i++) {
        (void)std::snprintf(buf, sizeof buf, "%02X", i < bytes.size() ? bytes[i] : 0u);
        s += buf;
    }
    return s;
}
std::string req(const Bytes &bytes) { return frame(0x620, bytes); }
std::string ans(const Bytes &bytes) { return frame(0x5A0, bytes); }

// Command byte and multiplexer, then four bytes little-endian.
Bytes muxFrame(uint8_t command, uint16_t index, uint8_t sub, uint32_t value) {
    return {command,
            static_cast<uint8_t>(index & 0xFFu),
            static_cast<uint8_t>(index >> 8u),
            sub,
            static_cast<uint8_t>(value & 0xFFu),
            static_cast<uint8_t>((value >> 8u) & 0xFFu),
            static_cast<uint8_t>((value >> 16u) & 0xFFu),
            static_cast<uint8_t>(value >> 24u)};
}

// CRC-16 after CiA 301 (CCITT polynomial 0x1021, initial value 0), by table.
uint16_t crc16(const Bytes &data) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8u);
            for (int b = 0; b < 8; b++) {
                const unsigned shifted = static_cast<unsigned>(c) << 1u;
                c = static_cast<uint16_t>((c & 0x8000u) != 0u ? shifted ^ 0x1021u : shifted);
            }
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (uint8_t b : data) crc = static_cast<uint16_t>((crc << 8u) ^ table[((crc >> 8u) ^ b) & 0xFFu]);
    return crc;
}

// Bytes that differ from one position to the next (xorshift).
Bytes pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed;
    for (auto &b : out) {
        x ^= x << 13u;
        x ^= x >> 17u;
        x ^= x << 5u;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

// The segment of a block: sequence number, c on the last of the data, 7
// bytes of data from `at` (0 after the end).
Bytes segment(const Bytes &data, size_t at, unsigned seq) {
    const bool last = at + 7 >= data.size();
    Bytes s{static_cast<uint8_t>(seq | (last ? 0x80u : 0u))};
    for (size_t i = 0; i < 7; i++) s.push_back(at + i < data.size() ? data[at + i] : 0u);
    return s;
}

// n of the end frames: the bytes of the last segment that carry no data.
uint8_t unusedInLast(size_t size) { return static_cast<uint8_t>((7u - size % 7u) % 7u); }
// The end frame's command byte: cs 1 and n.
uint8_t endCommand(size_t size) {
    return static_cast<uint8_t>(0xC1u | (static_cast<unsigned>(unusedInLast(size)) << 2u));
}
// The bytes of one block of 127 segments.
constexpr size_t FULL_BLOCK = size_t{127} * 7u;

// Injects each request and runs enough passes for a whole block to go out.
Frames run(const Frames &requests, int passes = 80) {
    fakeDrvClearSent();
    for (const std::string &r : requests) {
        fakeDrvInject(r);
        runPasses(passes);
    }
    return fakeDrvSentCandump();
}

// The SDO answers among frames (a heartbeat may run beside them).
Frames sdoOnly(const Frames &frames) {
    Frames out;
    for (const auto &f : frames)
        if (f.rfind("5A0#", 0) == 0) out.push_back(f);
    return out;
}

class SdoBlock : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(blockText, 0, sizeof blockText);
        std::memset(blockData, 0, sizeof blockData);
        Frames start;
        ASSERT_NO_FATAL_FAILURE(startStack(blockDeviceInit, &start));
        ASSERT_EQ(start, Frames{"720#00"});
    }

    // The domain 0x2300 holds `data` (kept by the fixture).
    void domainHolds(const Bytes &data) {
        domain = data;
        ASSERT_EQ(coOdDomainAddrSet(0x2300, 0, domain.data(), static_cast<UNSIGNED32>(domain.size())), RET_OK);
    }

    // A read of 0x2000 answered: the server is free for the next client.
    static void expectServerFree() {
        EXPECT_EQ(run({req({0x40, 0x00, 0x20})}), Frames{ans({0x43, 0x00, 0x20, 0x00, 0x44, 0x33, 0x22, 0x11})});
    }

    Bytes domain;
};

// The CRC of the stack against this file's table and the check value of
// the CCITT CRC ("123456789": 0x31C3).
TEST(SdoBlockCrc, MatchesTheCheckValueAndAnIndependentTable) {
    const UNSIGNED8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(icoSdoCrc(0u, check, sizeof check), 0x31C3u);
    EXPECT_EQ(crc16(Bytes(check, check + sizeof check)), 0x31C3u);
    const Bytes data = pattern(1000, 7u);
    EXPECT_EQ(icoSdoCrc(0u, data.data(), 1000u), crc16(data));
    // continued in pieces, as the upload computes it block by block
    const UNSIGNED16 part = icoSdoCrc(0u, data.data(), 889u);
    EXPECT_EQ(icoSdoCrc(part, data.data() + 889, 111u), crc16(data));
    EXPECT_EQ(icoSdoCrc(0u, data.data(), 0u), 0u);
}

// ---------------------------------------------------------------------------
// Block download of a number of bytes into the 1000-byte octet string 0x2200,
// in blocks of the server's size (127), with and without the CRC.

struct DownloadCase {
    const char *name;
    size_t size;
    bool crc;
    bool sized;
};
std::ostream &operator<<(std::ostream &os, const DownloadCase &c) { return os << c.name; }

class BlockDownload : public SdoBlock, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(BlockDownload, StoresExactlyTheBytesSent) {
    const DownloadCase &c = GetParam();
    std::memset(blockData, 'x', sizeof blockData);
    const Bytes data = pattern(c.size, static_cast<uint32_t>(c.size));
    const uint8_t init = static_cast<uint8_t>(0xC0u | (c.crc ? 0x04u : 0u) | (c.sized ? 0x02u : 0u));
    Frames requests{req(muxFrame(init, 0x2200, 0, c.sized ? static_cast<uint32_t>(c.size) : 0u))};
    Frames expected{ans(muxFrame(0xA4, 0x2200, 0, 127))};  // the server checks a CRC; blocks of 127
    size_t at = 0;
    while (at < data.size()) {
        unsigned seq = 0;
        while (seq < 127 && at < data.size()) {
            requests.push_back(req(segment(data, at, ++seq)));
            at += 7;
        }
        expected.push_back(ans({0xA2, static_cast<uint8_t>(seq), 127}));
    }
    const uint16_t crc = c.crc ? crc16(data) : 0x5555u;  // without the CRC the field is not looked at
    requests.push_back(req({endCommand(c.size), static_cast<uint8_t>(crc & 0xFFu), static_cast<uint8_t>(crc >> 8u)}));
    expected.push_back(ans({0xA1}));

    EXPECT_EQ(run(requests), expected);
    EXPECT_EQ(Bytes(blockData, blockData + c.size), data);
    for (size_t i = c.size; i < sizeof blockData; i++) ASSERT_EQ(blockData[i], 0) << "byte " << i << " not cleared";
    expectServerFree();
}

const DownloadCase downloadCases[] = {
    {"OneByte", 1, true, true},
    {"SevenBytesOneFullSegment", 7, true, true},
    {"EightBytesLastSegmentSixUnused", 8, true, true},
    {"OneFullBlock", FULL_BLOCK, true, true},
    {"OneFullBlockAndOneByte", FULL_BLOCK + 1, true, true},
    {"WholeEntryTwoBlocks", 1000, true, true},
    {"WholeEntryWithoutCrc", 1000, false, true},
    {"WithoutSizeIndicated", 100, true, false},
    {"WithoutSizeOrCrc", 8, false, false},
};
INSTANTIATE_TEST_SUITE_P(Sizes, BlockDownload, ::testing::ValuesIn(downloadCases), case_names::ByName{});

// ---------------------------------------------------------------------------
// Block upload of the domain 0x2300 at a given length, in blocks of the
// client's size, with and without the CRC.

struct UploadCase {
    const char *name;
    size_t size;
    uint8_t blkSize;
    bool crc;
};
std::ostream &operator<<(std::ostream &os, const UploadCase &c) { return os << c.name; }

class BlockUpload : public SdoBlock, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(BlockUpload, SendsTheEntryInBlocksAndEndsWithItsCrc) {
    const UploadCase &c = GetParam();
    const Bytes data = pattern(c.size, static_cast<uint32_t>(c.size * 3u + 1u));
    ASSERT_NO_FATAL_FAILURE(domainHolds(data));

    // initiate: the block size, protocol switch threshold 0 (no switch)
    Frames expected{
        ans(muxFrame(static_cast<uint8_t>(0xC2u | (c.crc ? 0x04u : 0u)), 0x2300, 0, static_cast<uint32_t>(c.size)))};
    EXPECT_EQ(run({req({static_cast<uint8_t>(0xA0u | (c.crc ? 0x04u : 0u)), 0x00, 0x23, 0x00, c.blkSize, 0})}),
              expected);

    // start, then each block acknowledged whole
    std::string request = req({0xA3});
    size_t at = 0;
    while (at < data.size()) {
        expected.clear();
        unsigned seq = 0;
        while (seq < c.blkSize && at < data.size()) {
            Bytes s = segment(data, at, ++seq);
            if (at + 7 > data.size()) std::fill(s.begin() + 1 + static_cast<long>(data.size() - at), s.end(), 0u);
            expected.push_back(ans(s));
            at += 7;
        }
        ASSERT_EQ(run({request}), expected) << "block ending at byte " << at;
        request = req({0xA2, static_cast<uint8_t>(seq), c.blkSize});
    }
    const uint16_t crc = c.crc ? crc16(data) : 0u;
    EXPECT_EQ(run({request}),
              Frames{ans({endCommand(c.size), static_cast<uint8_t>(crc & 0xFFu), static_cast<uint8_t>(crc >> 8u)})});
    EXPECT_EQ(run({req({0xA1})}), Frames{});  // the client's end: no answer
    expectServerFree();
}

const UploadCase uploadCases[] = {
    {"OneByte", 1, 127, true},
    {"SevenBytes", 7, 127, true},
    {"EightBytesLastSegmentSixUnused", 8, 127, true},
    {"OneFullBlock", FULL_BLOCK, 127, true},
    {"OneFullBlockAndOneByte", FULL_BLOCK + 1, 127, true},
    {"ThousandBytesBlocksOfOne", 1000, 1, true},
    {"ThousandBytesBlocksOfTen", 1000, 10, true},
    {"FifteenHundredBytesWithoutCrc", 1500, 127, false},
};
INSTANTIATE_TEST_SUITE_P(Sizes, BlockUpload, ::testing::ValuesIn(uploadCases), case_names::ByName{});

// ---------------------------------------------------------------------------
// Frame tables: request -> answer, small transfers spelled out. The text
// 0x2100 is empty, 0x2000 holds 0x11223344 at the start.

struct FrameCase {
    const char *name;
    Frames requests;
    Frames answers;
};
std::ostream &operator<<(std::ostream &os, const FrameCase &c) { return os << c.name; }

class BlockFrames : public SdoBlock, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BlockFrames, AnswersAsExpected) {
    // 0x2300 holds 20 bytes 01..14
    Bytes twenty;
    for (uint8_t i = 1; i <= 20; i++) twenty.push_back(i);
    ASSERT_NO_FATAL_FAILURE(domainHolds(twenty));
    EXPECT_EQ(run(GetParam().requests), GetParam().answers);
}

const FrameCase frameCases[] = {
    // block sizes: 1..127 from the client, refused otherwise
    {"UploadBlockSizeZero", {"620#A400230000000000"}, {"5A0#8000230002000405"}},
    {"UploadBlockSize128", {"620#A400230080000000"}, {"5A0#8000230002000405"}},
    {"UploadBlockSize127", {"620#A40023007F000000"}, {"5A0#C600230014000000"}},
    {"UploadNextBlockSizeZero",
     {"620#A400230003000000", "620#A300000000000000", "620#A203000000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#830F101112131400",
      "5A0#8000230002000405"}},
    {"UploadNextBlockSize128",
     {"620#A400230003000000", "620#A300000000000000", "620#A203800000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#830F101112131400",
      "5A0#8000230002000405"}},
    // 20 bytes: the last segment carries 6, n = 1; CRC 0xEAD3
    {"UploadTwentyBytesWithCrc",
     {"620#A40023007F000000", "620#A300000000000000", "620#A2037F0000000000", "620#A100000000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#830F101112131400",
      "5A0#C5D3EA0000000000"}},
    // the client took only segment 1: 2 and 3 come again as 1 and 2
    {"UploadPartlyAcknowledgedBlockSentAgain",
     {"620#A40023007F000000", "620#A300000000000000", "620#A2017F0000000000", "620#A2027F0000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#830F101112131400",
      "5A0#0108090A0B0C0D0E", "5A0#820F101112131400", "5A0#C5D3EA0000000000"}},
    {"UploadNothingAcknowledgedBlockSentAgain",
     {"620#A400230002000000", "620#A300000000000000", "620#A200020000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#0101020304050607",
      "5A0#0208090A0B0C0D0E"}},
    {"UploadAcknowledgesSegmentNotSent",
     {"620#A400230002000000", "620#A300000000000000", "620#A2037F0000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#8000230003000405"}},
    // the protocol switch threshold: at or below it a plain upload
    {"PstAtSizeExpedited", {"620#A40020007F040000"}, {"5A0#4300200044332211"}},
    {"PstBelowSizeBlock", {"620#A40020007F030000"}, {"5A0#C600200004000000"}},
    {"PstZeroNoSwitch", {"620#A40020007F000000"}, {"5A0#C600200004000000"}},
    {"PstSwitchToSegmented",
     {"620#A00023007F140000", "620#6000000000000000", "620#7000000000000000", "620#6000000000000000"},
     {"5A0#4100230014000000", "5A0#0001020304050607", "5A0#1008090A0B0C0D0E", "5A0#030F101112131400"}},
    {"UploadWithoutCrcEndsWithZeroCrc",
     {"620#A000200001000000", "620#A300000000000000", "620#A2017F0000000000"},
     {"5A0#C200200004000000", "5A0#8144332211000000", "5A0#CD00000000000000"}},
    // errors of the entry, with their codes and the request's multiplexer
    {"UploadWriteOnly", {"620#A40220007F000000"}, {"5A0#8002200001000106"}},
    {"UploadNoObject", {"620#A40030007F000000"}, {"5A0#8000300000000206"}},
    {"UploadNoSubIndex", {"620#A40020017F000000"}, {"5A0#8000200111000906"}},
    {"DownloadReadOnly", {"620#C600100004000000"}, {"5A0#8000100002000106"}},
    {"DownloadAnnouncesMoreThanEntry", {"620#C600210065000000"}, {"5A0#8000210010000706"}},
    {"DownloadAnnouncesTwoBytesToNumber", {"620#C600200002000000"}, {"5A0#8000200010000706"}},
    // sub-commands without their transfer
    {"UploadStartWithoutInitiate", {"620#A300000000000000"}, {"5A0#8000000001000405"}},
    {"UploadAckWithoutTransfer", {"620#A2017F0000000000"}, {"5A0#8000000001000405"}},
    {"UploadEndWithoutTransfer", {"620#A100000000000000"}, {"5A0#8000000001000405"}},
    {"DownloadEndWithoutTransfer", {"620#C100000000000000"}, {"5A0#8000000001000405"}},
    {"UploadStartTwice",
     {"620#A40023007F000000", "620#A300000000000000", "620#A300000000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#830F101112131400",
      "5A0#8000230001000405"}},
    {"NewInitiateDuringBlockDownloadEndsIt",
     {"620#C600210003000000", "620#8141424300000000", "620#4000200000000000", "620#CD00000000000000"},
     {"5A0#A40021007F000000", "5A0#A2017F0000000000", "5A0#8000210001000405", "5A0#8000210001000405"}},
    // block download: wrong CRC, sequence numbers, n, lengths
    {"DownloadCrcRight",
     {"620#C600210003000000", "620#8141424300000000", "620#D194390000000000", "620#4000210000000000",
      "620#6000000000000000"},
     {"5A0#A40021007F000000", "5A0#A2017F0000000000", "5A0#A100000000000000", "5A0#4100210064000000",
      "5A0#0041424300000000"}},
    {"DownloadCrcWrong",
     {"620#C600210003000000", "620#8141424300000000", "620#D195390000000000", "620#4000210000000000",
      "620#6000000000000000"},
     {"5A0#A40021007F000000", "5A0#A2017F0000000000", "5A0#8000210004000405", "5A0#4100210064000000",
      "5A0#0000000000000000"}},
    {"DownloadCrcIgnoredWhenClientHasNone",
     {"620#C200210003000000", "620#8141424300000000", "620#D100000000000000"},
     {"5A0#A40021007F000000", "5A0#A2017F0000000000", "5A0#A100000000000000"}},
    {"DownloadSequenceNumberZero",
     {"620#C600210003000000", "620#0041424300000000"},
     {"5A0#A40021007F000000", "5A0#8000210003000405"}},
    // the last segment out of sequence: nothing kept, all again
    {"DownloadLastOutOfSequenceAcksNone",
     {"620#C600210003000000", "620#FF41424300000000", "620#8141424300000000", "620#D194390000000000"},
     {"5A0#A40021007F000000", "5A0#A2007F0000000000", "5A0#A2017F0000000000", "5A0#A100000000000000"}},
    // segment 2 lost: 3 and the last are dropped, the ack names 1; the
    // client sends 2 and 3 again as 1 and 2 of the next block
    {"DownloadSegmentLostAckNamesLastGood",
     {"620#C60021000F000000", "620#0141424344454647", "620#834F000000000000", "620#0148494A4B4C4D4E",
      "620#824F000000000000", "620#D970D80000000000", "620#4000210000000000", "620#6000000000000000",
      "620#7000000000000000", "620#6000000000000000"},
     {"5A0#A40021007F000000", "5A0#A2017F0000000000", "5A0#A2027F0000000000", "5A0#A100000000000000",
      "5A0#4100210064000000", "5A0#0041424344454647", "5A0#1048494A4B4C4D4E", "5A0#004F000000000000"}},
    // 10 bytes: the last segment's 4 unused bytes are not stored
    {"DownloadLastSegmentFourUnused",
     {"620#C60021000A000000", "620#0141424344454647", "620#8248494AFFFFFFFF", "620#D1F5860000000000",
      "620#4000210000000000", "620#6000000000000000", "620#7000000000000000"},
     {"5A0#A40021007F000000", "5A0#A2027F0000000000", "5A0#A100000000000000", "5A0#4100210064000000",
      "5A0#0041424344454647", "5A0#1048494A00000000"}},
    {"DownloadAnnouncedSizeNotWhatArrived",
     {"620#C200210003000000", "620#8141424344000000", "620#CD00000000000000"},
     {"5A0#A40021007F000000", "5A0#A2017F0000000000", "5A0#8000210010000706"}},
    // a number: exactly its size; without a size, found at the end
    {"DownloadNumberWithoutSize",
     {"620#C000200000000000", "620#81AABBCCDD000000", "620#CD00000000000000", "620#4000200000000000"},
     {"5A0#A40020007F000000", "5A0#A2017F0000000000", "5A0#A100000000000000", "5A0#43002000AABBCCDD"}},
    {"DownloadNumberTooShortWithoutSize",
     {"620#C000200000000000", "620#81AABB0000000000", "620#D500000000000000", "620#4000200000000000"},
     {"5A0#A40020007F000000", "5A0#A2017F0000000000", "5A0#8000200010000706", "5A0#4300200044332211"}},
    {"DownloadDataPastEntryNotNamedUnused",
     {"620#C000200000000000", "620#81AABBCCDDEE0000", "620#C900000000000000", "620#4000200000000000"},
     {"5A0#A40020007F000000", "5A0#A2017F0000000000", "5A0#8000200010000706", "5A0#4300200044332211"}},
    {"DownloadMoreSegmentsThanEntryHolds",
     {"620#C000200000000000", "620#01AABBCCDDEEFF00"},
     {"5A0#A40020007F000000", "5A0#8000200010000706"}},
    // the client aborts within a block: silent, the entry unchanged
    {"DownloadClientAbortMidBlock",
     {"620#C60021000F000000", "620#0141424344454647", "620#8000210000000000", "620#0248494A4B4C4D4E",
      "620#4000210000000000", "620#6000000000000000"},
     {"5A0#A40021007F000000", "5A0#8000210001000405", "5A0#4100210064000000", "5A0#0000000000000000"}},
    {"UploadClientAbortMidTransfer",
     {"620#A400230002000000", "620#A300000000000000", "620#8000230000000000", "620#A2027F0000000000"},
     {"5A0#C600230014000000", "5A0#0101020304050607", "5A0#0208090A0B0C0D0E", "5A0#8000230001000405"}},
    // segmented download without a size: the size is what arrives
    {"UnsizedSegmentedText",
     {"620#2000210000000000", "620#0041424344454647", "620#1948494A00000000", "620#4000210000000000",
      "620#6000000000000000", "620#7000000000000000"},
     {"5A0#6000210000000000", "5A0#2000000000000000", "5A0#3000000000000000", "5A0#4100210064000000",
      "5A0#0041424344454647", "5A0#1048494A00000000"}},
    {"UnsizedSegmentedNumber",
     {"620#2000200000000000", "620#07AABBCCDD000000", "620#4000200000000000"},
     {"5A0#6000200000000000", "5A0#2000000000000000", "5A0#43002000AABBCCDD"}},
    {"UnsizedSegmentedNumberTooShort",
     {"620#2000200000000000", "620#0BAABBCC00000000", "620#4000200000000000"},
     {"5A0#6000200000000000", "5A0#8000200010000706", "5A0#4300200044332211"}},
    {"UnsizedSegmentedNumberTooLong",
     {"620#2000200000000000", "620#05AABBCCDDEE0000", "620#4000200000000000"},
     {"5A0#6000200000000000", "5A0#8000200010000706", "5A0#4300200044332211"}},
    {"UnsizedSegmentedToReadOnly", {"620#2000100000000000"}, {"5A0#8000100002000106"}},
};
INSTANTIATE_TEST_SUITE_P(Device, BlockFrames, ::testing::ValuesIn(frameCases), case_names::ByName{});

// ---------------------------------------------------------------------------

// A client that stops within a block is timed out as a segmented one is.
TEST_F(SdoBlock, DownloadStalledInBlockTimesOut) {
    EXPECT_EQ(run({"620#C600220064000000", "620#0101020304050607", "620#0208090A0B0C0D0E"}),
              Frames{"5A0#A40022007F000000"});
    runMs(CO_SDO_SERVER_TIMEOUT_MS - 100u);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{"5A0#A40022007F000000"});
    fakeDrvClearSent();
    runMs(200u);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{"5A0#8000220000000405"});
    for (size_t i = 0; i < sizeof blockData; i++) ASSERT_EQ(blockData[i], 0) << i;
    expectServerFree();
}

// Segments that keep coming, each within the time-out, keep the transfer.
TEST_F(SdoBlock, DownloadSegmentsWithinTheTimeOutKeepIt) {
    const Bytes data = pattern(21, 5u);
    EXPECT_EQ(run({req(muxFrame(0xC6, 0x2200, 0, 21))}), Frames{"5A0#A40022007F000000"});
    fakeDrvClearSent();
    for (unsigned seq = 1; seq <= 3; seq++) {
        runMs(CO_SDO_SERVER_TIMEOUT_MS - 200u);
        fakeDrvInject(req(segment(data, size_t{seq - 1u} * 7u, seq)));
        runPasses();
    }
    EXPECT_EQ(fakeDrvSentCandump(), Frames{"5A0#A2037F0000000000"});
    const uint16_t crc = crc16(data);
    EXPECT_EQ(run({req({0xC1, static_cast<uint8_t>(crc & 0xFFu), static_cast<uint8_t>(crc >> 8u)})}),
              Frames{"5A0#A100000000000000"});
    EXPECT_EQ(Bytes(blockData, blockData + 21), data);
}

TEST_F(SdoBlock, UploadNotAcknowledgedTimesOut) {
    ASSERT_NO_FATAL_FAILURE(domainHolds(pattern(1000, 9u)));
    EXPECT_EQ(run({"620#A40023007F000000"}), Frames{"5A0#C6002300E8030000"});
    EXPECT_EQ(run({"620#A300000000000000"}).size(), 127u);
    fakeDrvClearSent();
    runMs(CO_SDO_SERVER_TIMEOUT_MS + 100u);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{"5A0#8000230000000405"});
    expectServerFree();
}

// A block larger than the transmit queue goes out over several passes and
// leaves a buffer for the other services: a heartbeat due meanwhile is sent
// between the segments, and no segment is lost.
TEST_F(SdoBlock, UploadBlockLeavesRoomForHeartbeat) {
    const Bytes data = pattern(FULL_BLOCK, 11u);
    ASSERT_NO_FATAL_FAILURE(domainHolds(data));
    ASSERT_EQ(sdoOnly(run({"620#2B17100005000000"})), Frames{"5A0#6017100000000000"});  // heartbeat every 5 ms
    ASSERT_EQ(run({"620#A40023007F000000"}).back(), "5A0#C600230079030000");
    fakeDrvClearSent();
    fakeDrvInject("620#A300000000000000");
    for (int i = 0; i < 40; i++) {
        coTimerTick();
        coCommTask();
    }
    runPasses(40);
    const Frames sent = fakeDrvSentCandump();
    Frames segments;
    size_t beats = 0;
    for (const auto &f : sent) {
        if (f.rfind("5A0#", 0) == 0) segments.push_back(f);
        if (f == "720#7F") beats++;
    }
    ASSERT_EQ(segments.size(), 127u);
    for (unsigned seq = 1; seq <= 127; seq++) {
        Bytes s = segment(data, size_t{seq - 1u} * 7u, seq);
        ASSERT_EQ(segments[seq - 1u], ans(s)) << "segment " << seq;
    }
    EXPECT_GE(beats, 5u);
    // heartbeats among the segments, not only after them
    ASSERT_GT(sent.size(), 60u);
    EXPECT_NE(std::find(sent.begin(), sent.begin() + 60, std::string("720#7F")), sent.begin() + 60);
}

// A service entry downloaded without a size or by blocks is checked and
// applied when its value is complete: the heartbeat starts.
TEST_F(SdoBlock, ServiceEntryTakesItsValueAtTheEnd) {
    EXPECT_EQ(sdoOnly(run({"620#C417100000000000", "620#8132000000000000", "620#D5F7630000000000"})),
              (Frames{"5A0#A41710007F000000", "5A0#A2017F0000000000", "5A0#A100000000000000"}));
    fakeDrvClearSent();
    runMs(120u);  // 50 ms
    const Frames beats = fakeDrvSentCandump();
    EXPECT_GE(beats.size(), 2u);
    for (const auto &f : beats) EXPECT_EQ(f, "720#7F");
    EXPECT_EQ(sdoOnly(run({"620#2017100000000000", "620#0B00000000000000"})),
              (Frames{"5A0#6017100000000000", "5A0#2000000000000000"}));  // 0 again, without a size
    fakeDrvClearSent();
    runMs(120u);
    EXPECT_EQ(fakeDrvSentCandump(), Frames{});
}

// Any frames at all, with the block protocols' command bytes and the test
// device's entries most often: every answer is an SDO frame of 8 bytes, no
// buffer is overrun (the sanitizer builds run this too), and the server
// still serves a plain request afterwards. A fixed xorshift sequence.
TEST_F(SdoBlock, ByteSoupAlwaysAnswersWithinTheProtocol) {
    ASSERT_NO_FATAL_FAILURE(domainHolds(pattern(300, 3u)));
    const uint8_t commands[] = {0xA0, 0xA4, 0xA1, 0xA2, 0xA3, 0xC0, 0xC2, 0xC4, 0xC6, 0xC1, 0xD1, 0xDD, 0x20,
                                0x21, 0x00, 0x0B, 0x19, 0x40, 0x60, 0x70, 0x80, 0x81, 0x01, 0x02, 0xFF};
    const uint16_t indices[] = {0x2000, 0x2001, 0x2002, 0x2100, 0x2200, 0x2300, 0x1017, 0x1000, 0x1200};
    uint32_t x = 0x2545F491u;
    auto next = [&x]() {
        x ^= x << 13u;
        x ^= x >> 17u;
        x ^= x << 5u;
        return x;
    };
    fakeDrvClearSent();
    for (int i = 0; i < 20000; i++) {
        Bytes f(8);
        for (auto &b : f) b = static_cast<uint8_t>(next());
        if (next() % 4u != 0u) f[0] = commands[next() % sizeof commands];
        if (next() % 2u == 0u) {
            const uint16_t index = indices[next() % (sizeof indices / sizeof indices[0])];
            f[1] = static_cast<uint8_t>(index & 0xFFu);
            f[2] = static_cast<uint8_t>(index >> 8u);
            f[3] = 0;
        }
        if (next() % 3u == 0u) f[4] = static_cast<uint8_t>(next() % 130u);  // block sizes about the limits
        fakeDrvInject(req(f));
        runPasses(next() % 8u == 0u ? 40 : 4);
        if (next() % 64u == 0u) runMs(CO_SDO_SERVER_TIMEOUT_MS + 10u);
        for (const auto &out : fakeDrvSentCandump()) {
            ASSERT_TRUE(out.rfind("5A0#", 0) == 0 || out.rfind("720#", 0) == 0) << out << " after request " << i;
            if (out.rfind("5A0#", 0) == 0) {
                ASSERT_EQ(out.size(), 4u + 16u) << out;
            }
        }
        fakeDrvClearSent();
    }
    // whatever ran: a client abort, then a plain read is served
    ASSERT_EQ(run({"620#8000000000000000"}).size(), 0u);
    EXPECT_EQ(sdoOnly(run({"620#4000100000000000"})), Frames{"5A0#4300100000000000"});
}

}  // namespace
