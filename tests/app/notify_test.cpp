// SPDX-License-Identifier: Apache-2.0
// The desktop notification: notify-send runs as its own process with the
// text as one literal argument, is waited for, and may be missing.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "capture.h"

extern char **environ;

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A temporary directory with a recording notify-send first in PATH. The fake
// writes its argument count to "count" and each argument to "arg<N>",
// after an optional delay (seconds, in the file "delay"), appends its
// arguments as one line to "calls", then creates "done". One that starts
// while another still runs creates "overlap". The directory is written into
// the script: the command gets no settings of the test's environment.
class AppNotify : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/app_notify_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        binDir_ = dir_ + "/bin";
        ASSERT_EQ(mkdir(binDir_.c_str(), 0755), 0);
        const std::string script = binDir_ + "/notify-send";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "log='" +
                                     dir_ +
                                     "'\n"
                                     "delay=$(cat \"$log/delay\" 2>/dev/null)\n"
                                     "[ -e \"$log/running\" ] && : > \"$log/overlap\"\n"
                                     ": > \"$log/running\"\n"
                                     "[ -n \"$delay\" ] && sleep \"$delay\"\n"
                                     "printf '%s' \"$#\" > \"$log/count\"\n"
                                     "n=0\n"
                                     "for a in \"$@\"; do n=$((n+1)); printf '%s' \"$a\" > \"$log/arg$n\"; done\n"
                                     "printf '%s\\n' \"$*\" >> \"$log/calls\"\n"
                                     "rm -f \"$log/running\"\n"
                                     ": > \"$log/done\"\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        const char *oldPath = getenv("PATH");
        setenv("PATH", (binDir_ + ":" + (oldPath ? oldPath : "/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        EXPECT_FALSE(ec) << dir_ << ": " << ec.message();
    }

    // Runs the loop's part of the notification until no command runs and
    // none is pending (bounded); then no child may be left, not even a zombie.
    static bool settle() {
        for (int i = 0; i < 2000 && notification_busy(); i++) {
            notification_poll();
            struct timespec ts = {0, 5000000};
            nanosleep(&ts, nullptr);
        }
        if (notification_busy()) return false;
        errno = 0;
        return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    // Runs the loop's part of the notification until the fake has created
    // `name` (bounded: 30 s).
    bool settleUntilFile(const char *name) {
        for (int i = 0; i < 6000 && !exists(dir_ + "/" + name); i++) {
            notification_poll();
            struct timespec ts = {0, 5000000};
            nanosleep(&ts, nullptr);
        }
        return exists(dir_ + "/" + name);
    }

    std::vector<std::string> recordedArgs() {
        EXPECT_TRUE(settle());
        std::vector<std::string> args;
        const std::string countText = readFile(dir_ + "/count");
        char *end = nullptr;
        errno = 0;
        const long count = std::strtol(countText.c_str(), &end, 10);
        const bool counted = !countText.empty() && *end == '\0' && errno == 0 && count >= 0 && count <= 100;
        EXPECT_TRUE(counted) << "argument count written by the fake: \"" << countText << '"';
        for (long i = 1; counted && i <= count; i++) args.push_back(readFile(dir_ + "/arg" + std::to_string(i)));
        return args;
    }

    // How long the fake takes from now on (seconds).
    void setDelay(const char *seconds) { std::ofstream(dir_ + "/delay") << seconds; }

    std::string dir_;
    std::string binDir_;
};

TEST_F(AppNotify, TextWithShellCharactersIsOneLiteralArgument) {
    const std::string text = "it's \"quoted\"; touch " + dir_ + "/semi $(touch " + dir_ + "/subst) `touch " + dir_ +
                             "/backtick` && touch " + dir_ + "/and | cat > " + dir_ + "/redir * ~ $HOME \\n";
    EXPECT_TRUE(show_notification(text.c_str()));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(exists(dir_ + "/done"));
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{text});
    for (const char *f : {"/semi", "/subst", "/backtick", "/and", "/redir"}) {
        EXPECT_FALSE(exists(dir_ + f)) << f;
    }
}

TEST_F(AppNotify, StartNotificationText) {
    EXPECT_TRUE(show_notification("CANopen started"));
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{"CANopen started"});
}

TEST_F(AppNotify, OptionLikeTextStaysTheSummary) {
    // "-w" would make notify-send wait until the notification is closed.
    EXPECT_TRUE(show_notification("-w"));
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--", "-w"}));
}

TEST_F(AppNotify, WritingObject2100ShowsTheStoredText) {
    memset(notification, 0, sizeof(notification));
    const char text[] = "Hello; $(reboot)";
    memcpy(notification, text, sizeof(text));
    memcpy(notification + sizeof(text), "stale", sizeof "stale");  // after the terminator: not part of the text
    EXPECT_EQ(sdoServerWriteInd(CO_FALSE, 0, 0x2100, 0), RET_OK);
    EXPECT_FALSE(exists(dir_ + "/done"));
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x2100, 0), RET_OK);
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{"Hello; $(reboot)"});
}

TEST_F(AppNotify, FullLengthTextWithoutTerminatorIsCutAt100) {
    memset(notification, 'x', sizeof(notification));
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x2100, 0), RET_OK);
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{std::string(100, 'x')});
}

TEST_F(AppNotify, OtherObjectsShowNothing) {
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x2001, 0), RET_OK);
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x2101, 0), RET_OK);
    EXPECT_FALSE(exists(dir_ + "/done"));
}

void onTick(int) {}

TEST_F(AppNotify, ReapedThroughTickSignals) {
    // Signals every millisecond without SA_RESTART, as the device's tick.
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onTick;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
    struct itimerval it = {{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);
    setDelay("0.2");

    EXPECT_TRUE(show_notification("slow"));
    EXPECT_TRUE(settle());
    EXPECT_TRUE(exists(dir_ + "/done"));

    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
}

// The device must not wait for the command: heartbeat, SDO and PDOs go on
// while a notification shows.
TEST_F(AppNotify, ShowingDoesNotWaitForTheCommand) {
    setDelay("3");
    EXPECT_TRUE(show_notification("slow"));
    EXPECT_TRUE(notification_busy());
    EXPECT_FALSE(exists(dir_ + "/done")) << "returned only after the command ended";
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{"slow"});
}

// A flood of texts forks one process at a time; what was written while one
// ran is shown when it ends, the newest text only.
TEST_F(AppNotify, OneProcessAtATimeAndTheNewestPendingTextWins) {
    setDelay("0.3");
    EXPECT_TRUE(show_notification("first"));
    for (int i = 0; i < 50; i++) {
        EXPECT_TRUE(show_notification(("text " + std::to_string(i)).c_str()));
        notification_poll();
    }
    EXPECT_TRUE(show_notification("-newest"));
    EXPECT_TRUE(settle());
    EXPECT_EQ(readFile(dir_ + "/calls"), "first\n-- -newest\n");
    EXPECT_FALSE(exists(dir_ + "/overlap"));
}

// A command that never ends does not hold back later texts: after its time
// limit it is ended (the whole process group: the fake's sleep too), the
// console says so once, and the newest waiting text is shown.
TEST_F(AppNotify, CommandThatNeverEndsIsStoppedAndTheNewestTextFollows) {
    setDelay("600");
    FdCapture out(1);
    EXPECT_TRUE(show_notification("hangs"));
    EXPECT_TRUE(show_notification("older"));
    EXPECT_TRUE(show_notification("newest"));
    ASSERT_TRUE(exists(dir_ + "/running") || settleUntilFile("running"));
    setDelay("0");
    const bool followed = settleUntilFile("done");
    const std::string console = out.finish();
    ASSERT_TRUE(followed) << "no text after the hanging command was shown";
    EXPECT_TRUE(settle());
    EXPECT_EQ(readFile(dir_ + "/calls"), "newest\n");
    EXPECT_EQ(console, "notify-send did not end within 5 s: stopped\n");
}

// A program that does not exist makes posix_spawnp fail on Linux. Under an
// emulator such as qemu-user the child runs like a fork and only its exit code
// 127 tells, so these tests have nothing to check there.
class AppNotifyMissing : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        setenv("PATH", dir_, 1);
        char name[] = "no-such-program";
        char *args[] = {name, nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, name, nullptr, nullptr, args, environ) == 0) {
            int status;
            (void)waitpid(pid, &status, 0);
            GTEST_SKIP() << "posix_spawnp reports no missing program on this platform (an emulator?)";
        }
    }
    void TearDown() override { rmdir(dir_); }

    char dir_[32] = "/tmp/app_nopath_XXXXXX";
};

TEST_F(AppNotifyMissing, IsIgnored) {
    EXPECT_FALSE(show_notification("nobody shows this"));
    memcpy(notification, "text", 5);
    EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x2100, 0), RET_OK);
}

// A client's text that no notification can show is reported on the console,
// once: the start-up notification stays silent, and more writes add no lines.
TEST_F(AppNotifyMissing, WrittenTextSaysSoOnce) {
    FdCapture out(1);
    EXPECT_FALSE(show_notification("CANopen started"));
    memcpy(notification, "text", 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(sdoServerWriteInd(CO_TRUE, 0, 0x2100, 0), RET_OK);
    }
    EXPECT_EQ(sdoServerWriteInd(CO_FALSE, 0, 0x2100, 0), RET_OK);  // asked only: nothing shown
    EXPECT_EQ(out.finish(), "notify-send: not found\n");
}

}  // namespace
