// SPDX-License-Identifier: Apache-2.0
// The count of the module's process starts in the state directory (0x2110:6):
// a missing file counts from 0, a valid one goes on, anything else in the
// file is counted from 0 with one line, and a directory that cannot take the
// file leaves the count at this process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "io_start.h"
#include "scratch_dir.h"

namespace {

class Scratch : public ScratchDir {
  public:
    Scratch() : ScratchDir("io_starts_test") {}
    // The content of a regular file; "" for none, "(not a file)" for anything else.
    std::string read(const std::string &name) const {
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(path(name), ec);
        if (!std::filesystem::exists(st)) return "";
        if (!std::filesystem::is_regular_file(st)) return "(not a file)";
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST(IoStarts, GrowByOneAtEachStart) {
    Scratch scratch;
    char err[512] = "";
    for (UNSIGNED32 want = 1u; want <= 3u; want++) {
        UNSIGNED32 starts = 0u;
        EXPECT_EQ(io_starts_count(scratch.dir().c_str(), &starts, err, sizeof err), IO_STARTS_COUNTED) << err;
        EXPECT_EQ(starts, want);
        EXPECT_EQ(scratch.read("starts"), std::to_string(want) + "\n");
        EXPECT_NE(access(scratch.path("starts.new").c_str(), F_OK), 0) << "the temporary file is left";
    }
}

// What the file holds before a start: the count this start gets and what
// the file then holds.
struct StartsFileCase {
    const char *name;
    std::function<void(const Scratch &)> prepare;
    IO_STARTS_T result;
    UNSIGNED32 starts;
    const char *fileAfter;
};

void PrintTo(const StartsFileCase &c, std::ostream *os) { *os << c.name; }

std::function<void(const Scratch &)> holding(const std::string &content) {
    return [content](const Scratch &s) { s.write("starts", content); };
}

const StartsFileCase startsFileCases[] = {
    {"Missing", [](const Scratch &) {}, IO_STARTS_COUNTED, 1u, "1\n"},
    {"Valid", holding("41\n"), IO_STARTS_COUNTED, 42u, "42\n"},
    {"LargestStays", holding("4294967295\n"), IO_STARTS_COUNTED, 4294967295u, "4294967295\n"},
    {"Empty", holding(""), IO_STARTS_BAD, 1u, "1\n"},
    {"TornWithoutNewline", holding("12"), IO_STARTS_BAD, 1u, "1\n"},
    {"Garbage", holding("abc\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"Binary", holding(std::string("\x00\x01\n", 3)), IO_STARTS_BAD, 1u, "1\n"},
    {"Zero", holding("0\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"LeadingZero", holding("007\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"Negative", holding("-5\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"Blank", holding(" 5\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"TwoLines", holding("5\n6\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"BeyondU32", holding("4294967296\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"TooBig", holding(std::string(100000, '1') + "\n"), IO_STARTS_BAD, 1u, "1\n"},
    {"ALink", [](const Scratch &s) { (void)symlink("/etc/hostname", s.path("starts").c_str()); }, IO_STARTS_BAD, 1u,
     "1\n"},
    {"AFifo", [](const Scratch &s) { (void)mkfifo(s.path("starts").c_str(), 0600); }, IO_STARTS_BAD, 1u, "1\n"},
};

class IoStartsFile : public ::testing::TestWithParam<StartsFileCase> {};

TEST_P(IoStartsFile, IsReadStrictly) {
    const StartsFileCase &c = GetParam();
    Scratch scratch;
    c.prepare(scratch);
    char err[512] = "";
    UNSIGNED32 starts = 0u;
    EXPECT_EQ(io_starts_count(scratch.dir().c_str(), &starts, err, sizeof err), c.result) << err;
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(scratch.read("starts"), c.fileAfter);
    if (c.result == IO_STARTS_BAD) {
        EXPECT_NE(std::string(err).find(scratch.path("starts")), std::string::npos) << err;
        EXPECT_NE(std::string(err).find("counted from 0"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IoStartsFile, ::testing::ValuesIn(startsFileCases),
                         [](const ::testing::TestParamInfo<StartsFileCase> &i) { return std::string(i.param.name); });

// A directory that cannot take the file: this process is the one start
// counted, with a line; the file as it was.
struct UnsavedCase {
    const char *name;
    std::function<std::string(const Scratch &)> dir;  // the state directory to give
    const char *line;                                 // a part of the line
    const char *fileAfter;                            // the starts file afterwards (Scratch::read)
};

void PrintTo(const UnsavedCase &c, std::ostream *os) { *os << c.name; }

const UnsavedCase unsavedCases[] = {
    {"NoDirectory", [](const Scratch &) { return std::string(); }, "no state directory", ""},
    {"MissingDirectory", [](const Scratch &s) { return s.path("gone"); }, "cannot create", ""},
    {"TemporaryNameTaken",
     [](const Scratch &s) {
         s.write("starts", "7\n");
         (void)mkdir(s.path("starts.new").c_str(), 0700);
         return s.dir();
     },
     "cannot create", "7\n"},
    {"ADirectoryInTheWay",
     [](const Scratch &s) {
         (void)mkdir(s.path("starts").c_str(), 0700);
         return s.dir();
     },
     "cannot write", "(not a file)"},
    {"PathTooLong", [](const Scratch &s) { return s.dir() + "/" + std::string(IO_PATH_MAX, 'x'); }, "too long", ""},
};

class IoStartsUnsaved : public ::testing::TestWithParam<UnsavedCase> {};

TEST_P(IoStartsUnsaved, CountThisProcess) {
    const UnsavedCase &c = GetParam();
    Scratch scratch;
    const std::string dir = c.dir(scratch);
    char err[512] = "";
    UNSIGNED32 starts = 0u;
    EXPECT_EQ(io_starts_count(dir.c_str(), &starts, err, sizeof err), IO_STARTS_UNSAVED);
    EXPECT_EQ(starts, 1u);
    EXPECT_NE(std::string(err).find(c.line), std::string::npos) << err;
    EXPECT_NE(std::string(err).find("0x2110:6 counts this process only"), std::string::npos) << err;
    EXPECT_EQ(scratch.read("starts"), c.fileAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, IoStartsUnsaved, ::testing::ValuesIn(unsavedCases),
                         [](const ::testing::TestParamInfo<UnsavedCase> &i) { return std::string(i.param.name); });

// Without the right to write the directory (not for root, who has it).
TEST(IoStarts, AReadOnlyDirectoryCountsThisProcess) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any directory";
    Scratch scratch;
    scratch.write("starts", "9\n");
    ASSERT_EQ(chmod(scratch.dir().c_str(), 0500), 0);
    char err[512] = "";
    UNSIGNED32 starts = 0u;
    EXPECT_EQ(io_starts_count(scratch.dir().c_str(), &starts, err, sizeof err), IO_STARTS_UNSAVED);
    (void)chmod(scratch.dir().c_str(), 0700);
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(scratch.read("starts"), "9\n");
}

}  // namespace
