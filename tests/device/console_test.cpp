// SPDX-License-Identifier: Apache-2.0
// The device layer's console: lines written without waiting, dropped and
// counted when stdout takes nothing, and when plain lines are wanted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <ostream>
#include <string>

#include "capture.h"
#include "device_console.h"
#include "full_stdout.h"

namespace {

TEST(DeviceConsole, LineIsFormattedAsPrintfDoes) {
    FdCapture out(1);
    console_printf("node %d: %s 0x%02x\n", 5, "up", 10u);
    EXPECT_EQ(out.finish(), "node 5: up 0x0a\n");
    EXPECT_EQ(console_dropped(), 0u);
    EXPECT_TRUE(console_poll());
}

TEST(DeviceConsole, LongLineIsCutTo511Characters) {
    FdCapture out(1);
    console_printf("%s", std::string(600, 'x').c_str());
    EXPECT_EQ(out.finish(), std::string(511, 'x'));
}

TEST(DeviceConsole, WhatStdioHoldsGoesOutFirst) {
    FdCapture out(1);
    printf("start-up ");  // no newline: held by stdio, whatever its buffering
    console_printf("event line\n");
    EXPECT_EQ(out.finish(), "start-up event line\n");
}

TEST(DeviceConsole, PlainIsOffUntilChosen) {
    EXPECT_FALSE(console_plain());
    console_set_plain(true);
    EXPECT_TRUE(console_plain());
    console_set_plain(false);
    EXPECT_FALSE(console_plain());
}

// A closed standard descriptor is held on /dev/null, so the next file opened
// does not get its number.
TEST(DeviceConsole, StartHoldsAClosedStandardDescriptor) {
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(close(0), 0);
    console_start();
    EXPECT_GE(fcntl(0, F_GETFD), 0);
    const int next = open("/dev/null", O_RDONLY);
    EXPECT_GT(next, 2);
    close(next);
    dup2(saved, 0);
    close(saved);
}

// Standard output a pipe nobody reads: lines are dropped, never waited for,
// and counted; once the pipe is read the count comes first.
TEST(DeviceConsoleFull, FullPipeDropsLinesAndReportsThemLater) {
    FullStdout out;
    ASSERT_TRUE(out.ok());

    console_printf("lost %d\n", 1);
    console_printf("lost %d\n", 2);
    console_printf("lost %d\n", 3);
    EXPECT_EQ(console_dropped(), 3u);
    EXPECT_FALSE(console_poll());

    const std::string text = out.drain();
    EXPECT_EQ(text, std::string(text.size(), 'f'));

    EXPECT_TRUE(console_poll());
    EXPECT_EQ(console_dropped(), 0u);
    console_printf("back %s\n", "again");
    EXPECT_EQ(out.drain(), "console: 3 lines dropped\nback again\n");
}

// What stdout is, is looked at again after console_poll (the loop calls it
// after every pass) and after a failed write: a terminal is written through
// a descriptor of the console's own, so a console that kept its old look
// would go on writing to the terminal.
class Terminal {
  public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char *name = ptsname(master_);
        if (name == nullptr) return;
        slave_ = open(name, O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        (void)fflush(stdout);
        saved_ = dup(1);
        ok_ = dup2(slave_, 1) == 1;
    }
    ~Terminal() {
        if (saved_ >= 0) {
            (void)dup2(saved_, 1);
            (void)close(saved_);
        }
        if (slave_ >= 0) (void)close(slave_);
        if (master_ >= 0) (void)close(master_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    bool ok() const { return ok_; }
    // What reached the terminal, read without waiting.
    std::string read() {
        std::string text;
        char buf[4096];
        (void)fcntl(master_, F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return text;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
    bool ok_ = false;
};

TEST(DeviceConsole, StdoutPointedElsewhereIsFollowedAfterThePoll) {
    Terminal tty;
    ASSERT_TRUE(tty.ok());
    EXPECT_TRUE(console_poll());
    console_printf("on the terminal\n");
    {
        FdCapture file(1);
        EXPECT_TRUE(console_poll());
        console_printf("in the file\n");
        EXPECT_EQ(file.finish(), "in the file\n");
    }
    EXPECT_TRUE(console_poll());
    console_printf("back\n");
    // the terminal turns "\n" into "\r\n"
    EXPECT_EQ(tty.read(), "on the terminal\r\nback\r\n");
}

// In the event loop the lines of a pass wait for its end. More lines than the
// console keeps waiting: those waiting go out at once, the new ones wait in
// their place, and the order stays.
TEST(DeviceConsoleLoop, LinesThatDoNotFitGoOutAfterTheWaitingOnes) {
    FdCapture out(1);
    console_pass_done(false);  // the loop's passes begin
    std::string all;
    for (int i = 0; i < 100; i++) {
        const std::string line = "line " + std::to_string(i) + "\n";
        console_printf("%s", line.c_str());
        all += line;
    }
    console_pass_done(false);
    EXPECT_TRUE(console_poll());
    EXPECT_EQ(out.finish(), all);
}

// Lines that waited for the end of their pass are dropped and counted as
// lines written at once are, when stdout takes nothing then.
TEST(DeviceConsoleLoop, WaitingLinesIntoAFullPipeAreDroppedAndReportedLater) {
    FullStdout out;
    ASSERT_TRUE(out.ok());
    console_pass_done(false);
    console_printf("lost %d\n", 1);
    console_printf("lost %d\n", 2);
    EXPECT_EQ(console_dropped(), 0u) << "still waiting for the pass's end";
    console_pass_done(false);
    EXPECT_EQ(console_dropped(), 2u);
    const std::string filler = out.drain();
    EXPECT_EQ(filler, std::string(filler.size(), 'f'));
    console_printf("back\n");
    console_pass_done(false);
    EXPECT_EQ(out.drain(), "console: 2 lines dropped\nback\n");
    EXPECT_EQ(console_dropped(), 0u);
}

// When plain output is wanted: NO_COLOR set and not empty, or JOURNAL_STREAM
// naming the very stream stdout is (systemd's device:inode).
struct PlainCase {
    const char *name;
    const char *noColor;  // nullptr: unset
    int journal;          // 0 unset, 1 stdout's own device:inode, 2 another inode, 3 not a number,
                          // 4 stdout's own with trailing text
    bool plain;
};

void PrintTo(const PlainCase &c, std::ostream *os) { *os << c.name; }

class DeviceConsoleMode : public ::testing::TestWithParam<PlainCase> {
  protected:
    void TearDown() override {
        ::unsetenv("NO_COLOR");
        ::unsetenv("JOURNAL_STREAM");
    }
};

TEST_P(DeviceConsoleMode, PlainWhenJournalOrNoColor) {
    const PlainCase &c = GetParam();
    if (c.noColor != nullptr) {
        ::setenv("NO_COLOR", c.noColor, 1);
    } else {
        ::unsetenv("NO_COLOR");
    }
    // stdout is a file here, as the journal's stream is a socket: what counts
    // is that device and inode match.
    FdCapture out(1);
    struct stat st {};
    ASSERT_EQ(fstat(1, &st), 0);
    const unsigned long long dev = st.st_dev;
    const unsigned long long ino = st.st_ino;
    const std::string own = std::to_string(dev) + ":" + std::to_string(ino);
    const std::string other = std::to_string(dev) + ":" + std::to_string(ino + 1u);
    switch (c.journal) {
    case 1:
        ::setenv("JOURNAL_STREAM", own.c_str(), 1);
        break;
    case 2:
        ::setenv("JOURNAL_STREAM", other.c_str(), 1);
        break;
    case 3:
        ::setenv("JOURNAL_STREAM", "journal", 1);
        break;
    case 4:
        ::setenv("JOURNAL_STREAM", (own + "x").c_str(), 1);
        break;
    default:
        ::unsetenv("JOURNAL_STREAM");
        break;
    }
    const bool plain = console_plain_wanted();
    (void)out.finish();
    EXPECT_EQ(plain, c.plain);
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceConsoleMode,
                         ::testing::Values(PlainCase{"Terminal", nullptr, 0, false}, PlainCase{"NoColor", "1", 0, true},
                                           PlainCase{"NoColorEmpty", "", 0, false},
                                           PlainCase{"Journal", nullptr, 1, true},
                                           PlainCase{"JournalOfAnotherStream", nullptr, 2, false},
                                           PlainCase{"JournalGarbled", nullptr, 3, false},
                                           PlainCase{"JournalTrailingText", nullptr, 4, false},
                                           PlainCase{"Both", "yes", 1, true}),
                         [](const ::testing::TestParamInfo<PlainCase> &p) { return std::string(p.param.name); });

}  // namespace
