// SPDX-License-Identifier: Apache-2.0
/* The I/O module's supervisor: its records checked, the error values driven
 * through the backend, and a whole run in a process of the test's own: a
 * device killed by SIGKILL has its error values driven at once and a new
 * device forked, which ends the supervisor when it exits. */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "io_supervise.h"

namespace {

struct Write {
    unsigned group;
    uint8_t mask;
    uint8_t values;
};
Write writes[IO_OUT_GROUPS * 4u];
unsigned writeCount = 0;
int reportFd = -1; /* in a supervised run: each write as a line on this pipe */
bool refuse = false;

bool fakeWrite(unsigned group, uint8_t mask, uint8_t values) {
    if (writeCount < (sizeof writes / sizeof writes[0])) writes[writeCount] = {group, mask, values};
    writeCount++;
    if (reportFd >= 0) {
        char line[32];
        const int n = snprintf(line, sizeof line, "W %u %02x %02x\n", group, mask, values);
        (void)!write(reportFd, line, static_cast<size_t>(n));
    }
    return !refuse;
}
void fakeClose(void) {}

const IO_LINES_T fakeLines = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fakeWrite, fakeClose};

unsigned long long nowUs(void) {
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<unsigned long long>(ts.tv_sec) * 1000000ull) +
           (static_cast<unsigned long long>(ts.tv_nsec) / 1000u);
}

/* Reads from fd until text holds want or timeoutMs passed. */
bool readUntil(int fd, char *text, size_t size, size_t *pLen, const char *want, int timeoutMs) {
    const unsigned long long until = nowUs() + (static_cast<unsigned long long>(timeoutMs) * 1000ull);
    while (std::strstr(text, want) == nullptr) {
        const unsigned long long now = nowUs();
        if (now >= until) return false;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1u, static_cast<int>((until - now) / 1000ull) + 1) <= 0) continue;
        const ssize_t n = read(fd, text + *pLen, size - 1u - *pLen);
        if (n <= 0) return false;
        *pLen += static_cast<size_t>(n);
        text[*pLen] = '\0';
    }
    return true;
}

TEST(IoSupervise, TableStartsWithEveryLineToZero) {
    IoSuperviseTable t;
    io_supervise_table_init(&t);
    for (unsigned g = 0; g < IO_OUT_GROUPS; g++) {
        EXPECT_EQ(t.mask[g], 0xFFu);
        EXPECT_EQ(t.levels[g], 0u);
    }
}

TEST(IoSupervise, RecordsOfAnotherSizeTagOrGroupAreIgnored) {
    IoSuperviseTable t;
    io_supervise_table_init(&t);
    const IoSuperviseRecord good = {IO_SUPERVISE_TAG, 1u, 0x0Fu, 0xFFu};
    EXPECT_TRUE(io_supervise_accept(&t, &good, static_cast<long>(sizeof good)));
    EXPECT_EQ(t.mask[1], 0x0Fu);
    EXPECT_EQ(t.levels[1], 0x0Fu) << "levels outside the mask are dropped";

    const IoSuperviseRecord badTag = {0x00u, 0u, 0x01u, 0x01u};
    const IoSuperviseRecord badGroup = {IO_SUPERVISE_TAG, static_cast<uint8_t>(IO_OUT_GROUPS), 0x01u, 0x01u};
    uint8_t longer[sizeof good + 1u] = {};
    std::memcpy(longer, &good, sizeof good);
    longer[1] = 0u;
    EXPECT_FALSE(io_supervise_accept(&t, &badTag, static_cast<long>(sizeof badTag)));
    EXPECT_FALSE(io_supervise_accept(&t, &badGroup, static_cast<long>(sizeof badGroup)));
    EXPECT_FALSE(io_supervise_accept(&t, longer, static_cast<long>(sizeof longer)));
    EXPECT_FALSE(io_supervise_accept(&t, &good, static_cast<long>(sizeof good) - 1));
    EXPECT_EQ(t.mask[0], 0xFFu);
    EXPECT_EQ(t.levels[0], 0u);
    EXPECT_EQ(t.mask[1], 0x0Fu);
}

TEST(IoSupervise, ApplyWritesEveryMaskedGroupAndSaysWhenRefused) {
    IoSuperviseTable t;
    io_supervise_table_init(&t);
    t.mask[0] = 0u;
    t.mask[1] = 0x81u;
    t.levels[1] = 0x80u;
    writeCount = 0;
    refuse = false;
    EXPECT_TRUE(io_supervise_apply(&t, &fakeLines));
    ASSERT_EQ(writeCount, IO_OUT_GROUPS - 1u) << "a group without error mask is not written";
    EXPECT_EQ(writes[0].group, 1u);
    EXPECT_EQ(writes[0].mask, 0x81u);
    EXPECT_EQ(writes[0].values, 0x80u);
    refuse = true;
    EXPECT_FALSE(io_supervise_apply(&t, &fakeLines));
    refuse = false;
}

/* The run: a process of the test's own becomes the supervisor; its first
 * device tells group 0's error values and kills itself; the second device
 * (forked after the error values were driven, so its copy counts one write
 * round) says so and exits 3, which ends the supervisor with 3. */
TEST(IoSupervise, KilledDeviceGetsItsErrorValuesAndANewDevice) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const unsigned long long t0 = nowUs();
    const pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        (void)close(pipeFds[0]);
        reportFd = pipeFds[1];
        writeCount = 0;
        char err[128] = "";
        if (!io_supervise_start(&fakeLines, err, sizeof err)) _exit(90);
        /* a device from here on */
        if (writeCount != 0u) {
            (void)!write(reportFd, "second\n", 7u);
            _exit(3);
        }
        io_supervise_update(0u, 0x05u, 0x04u);
        io_supervise_update(0u, 0x05u, 0x04u); /* the same again: not sent */
        (void)!write(reportFd, "first\n", 6u);
        (void)kill(getpid(), SIGKILL);
        _exit(91);
    }
    (void)close(pipeFds[1]);
    char text[512] = "";
    size_t len = 0;
    ASSERT_TRUE(readUntil(pipeFds[0], text, sizeof text, &len, "first\n", 10000)) << text;
    const unsigned long long tKilled = nowUs();
    ASSERT_TRUE(readUntil(pipeFds[0], text, sizeof text, &len, "W 0 05 04\n", 10000)) << text;
    const unsigned long long tSafe = nowUs();
    ASSERT_TRUE(readUntil(pipeFds[0], text, sizeof text, &len, "second\n", 10000)) << text;
    const unsigned long long tSecond = nowUs();
    int status = 0;
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    (void)close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(std::strstr(text, "W 0 05 04\nW 0 05 04"), nullptr) << "one write round per death: " << text;
    std::printf("[ figure ] supervisor: error values %.1f ms after the device's last word, new device %.0f ms later "
                "(start %.1f ms)\n",
                static_cast<double>(tSafe - tKilled) / 1000.0, static_cast<double>(tSecond - tSafe) / 1000.0,
                static_cast<double>(tKilled - t0) / 1000.0);
    EXPECT_LT(tSafe - tKilled, 100000ull) << "error values within 100 ms";
}

}  // namespace
