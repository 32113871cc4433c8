// SPDX-License-Identifier: Apache-2.0
// The gpio line backend where no GPIO chip is needed: a line given by
// offset, and the answers for chips that are not there or are no GPIO chip
// (a directory without gpiochip*, a file of that name that the kernel
// refuses the chip ioctl on, /dev/null: the messages follow the system's
// answer, which is ENOTTY from a kernel), for flags that exclude each other,
// and for a short message buffer. The lines themselves are the kernel
// stage's probe (gpio_probe.cpp, on gpio-sim).
#include "io_config.h"
#include "io_gpio.h"
#include "io_lines.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct OffsetCase {
    const char *text;
    bool isOffset;
    uint32_t offset;
};

class Offset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(Offset, Parsed) {
    const OffsetCase &c = GetParam();
    uint32_t got = 12345u;
    EXPECT_EQ(io_gpio_parse_offset(c.text, &got), c.isOffset) << "'" << c.text << "'";
    EXPECT_EQ(got, c.isOffset ? c.offset : 12345u) << "'" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Lines, Offset,
                         ::testing::Values(OffsetCase{"0", true, 0u}, OffsetCase{"27", true, 27u},
                                           OffsetCase{"007", true, 7u}, OffsetCase{"4294967295", true, 4294967295u},
                                           OffsetCase{"4294967296", false, 0u}, OffsetCase{"99999999999", false, 0u},
                                           OffsetCase{"00000000001", false, 0u}, OffsetCase{"GPIO17", false, 0u},
                                           OffsetCase{"17a", false, 0u}, OffsetCase{"", false, 0u},
                                           OffsetCase{"-1", false, 0u}, OffsetCase{"+1", false, 0u},
                                           OffsetCase{" 1", false, 0u}, OffsetCase{"1 ", false, 0u}));

TEST(Offset, NullIsNoOffset) {
    uint32_t got = 5u;
    EXPECT_FALSE(io_gpio_parse_offset(nullptr, &got));
    EXPECT_EQ(got, 5u);
}

void noChange(unsigned, uint8_t) {}

// What this system answers the chip ioctl on a file that is no chip: ENOTTY
// from a kernel; an emulator (qemu-user) that does not know the ioctl may
// answer ENOSYS. The backend's message follows the answer.
int chipIoctlErrno() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct gpiochip_info info {};
    int e = ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 ? 0 : errno;
    close(fd);
    return e;
}
std::string notAChip(const std::string &path) {
    int e = chipIoctlErrno();
    if (e == ENOTTY || e == EINVAL) return path + " is not a GPIO chip";
    return "chip " + path + ": " + std::strerror(e);
}
std::string openAnswer() {
    int e = chipIoctlErrno();
    return std::strerror(e);
}

// Descriptors this process has open (to see that a refused open leaves none).
int openDescriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) n++;
    closedir(d);
    return n;
}

class Gpio : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/io_gpio_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        io_gpio_set_dev_dir(dir.c_str());
        std::memset(&config, 0, sizeof config);
        config.debounceUs = 10000;
    }
    void TearDown() override {
        io_gpio_lines.close();
        io_gpio_set_dev_dir(nullptr);
        unlink((dir + "/gpiochip0").c_str());
        rmdir(dir.c_str());
    }
    void line(IO_LINE_CONF_T &lc, const char *chip, const char *name, unsigned fileLine, uint32_t flags = 0) {
        lc.used = true;
        (void)std::snprintf(lc.chip, sizeof lc.chip, "%s", chip);
        (void)std::snprintf(lc.line, sizeof lc.line, "%s", name);
        lc.flags = flags;
        lc.fileLine = fileLine;
    }
    // Opens the configuration, which must be refused; the message.
    std::string refused() {
        char err[256];
        std::memset(err, 'x', sizeof err);
        int before = openDescriptors();
        EXPECT_FALSE(io_gpio_lines.open(&config, noChange, err, sizeof err));
        EXPECT_EQ(openDescriptors(), before) << "a refused open left descriptors open";
        EXPECT_NE(std::memchr(err, '\0', sizeof err), nullptr);
        return err;
    }
    std::string dir;
    IO_CONFIG_T config;
};

struct RefusalCase {
    const char *name;
    bool out;
    unsigned group, bit, fileLine;
    const char *chip;
    const char *line;
    uint32_t flags;
    bool fileNamedChip;  // a regular file named gpiochip0 in the directory
    const char *want;    // DIR stands for the directory searched
};

class Refusal : public Gpio, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, Message) {
    const RefusalCase &c = GetParam();
    if (c.fileNamedChip) {
        int fd = open((dir + "/gpiochip0").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    IO_LINE_CONF_T &lc = c.out ? config.out[c.group][c.bit] : config.in[c.group][c.bit];
    line(lc, c.chip, c.line, c.fileLine, c.flags);
    std::string want = c.want;
    size_t at = want.find("DIR");
    if (at != std::string::npos) want.replace(at, 3, dir);
    at = want.find("ANSWER");
    if (at != std::string::npos) want.replace(at, 6, openAnswer());
    at = want.find("NOCHIP");
    if (at != std::string::npos) want.replace(at, 6, notAChip("/dev/null"));
    EXPECT_EQ(refused(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, Refusal,
    ::testing::Values(
        RefusalCase{"NoChips", false, 0, 0, 7, "gpiochip9", "GPIO17", 0, false,
                    "gpio: in 1.0 (line 7): chip gpiochip9 not found (no GPIO chip in DIR)"},
        RefusalCase{"NoChipsByLabel", true, 1, 7, 12, "pinctrl-bcm2711", "27", 0, false,
                    "gpio: out 2.7 (line 12): chip pinctrl-bcm2711 not found (no GPIO chip in DIR)"},
        RefusalCase{"FileThatIsNoChip", false, 1, 3, 4, "gpiochip0", "GPIO17", 0, true,
                    "gpio: in 2.3 (line 4): chip gpiochip0 not found (DIR/gpiochip0: ANSWER)"},
        RefusalCase{"PathMissing", false, 0, 1, 3, "/nonexistent/gpiochip0", "1", 0, false,
                    "gpio: in 1.1 (line 3): chip /nonexistent/gpiochip0 not found"},
        RefusalCase{"PathNoChip", true, 0, 0, 9, "/dev/null", "1", 0, false, "gpio: out 1.0 (line 9): NOCHIP"},
        RefusalCase{"BiasTwice", false, 0, 2, 5, "gpiochip0", "GPIO17", IO_LINE_PULL_UP | IO_LINE_PULL_DOWN, false,
                    "gpio: in 1.2 (line 5): pull-up, pull-down and bias-disabled exclude each other"},
        RefusalCase{"BiasDisabledAndPull", true, 0, 2, 6, "gpiochip0", "GPIO17",
                    IO_LINE_BIAS_DISABLED | IO_LINE_PULL_DOWN | IO_LINE_ACTIVE_LOW, false,
                    "gpio: out 1.2 (line 6): pull-up, pull-down and bias-disabled exclude each other"},
        RefusalCase{"NoChipGiven", false, 0, 0, 2, "", "GPIO17", 0, false, "gpio: in 1.0 (line 2): no chip given"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

TEST_F(Gpio, MissingDirectory) {
    io_gpio_set_dev_dir("/nonexistent-gpio-dir");
    line(config.in[0][0], "gpiochip0", "GPIO17", 7);
    EXPECT_EQ(refused(), "gpio: in 1.0 (line 7): chip gpiochip0 not found: /nonexistent-gpio-dir: No such file or "
                         "directory");
}

// The first entry that fails is named, however many follow.
TEST_F(Gpio, FirstFailingEntryNamed) {
    line(config.in[0][0], "/dev/null", "1", 3);
    line(config.out[0][0], "gpiochip9", "1", 2);
    EXPECT_EQ(refused(), "gpio: in 1.0 (line 3): " + notAChip("/dev/null"));
}

// A message cut to the buffer it is given, always terminated.
TEST_F(Gpio, ShortBuffers) {
    line(config.in[0][0], "gpiochip9", "GPIO17", 7);
    const std::string full = "gpio: in 1.0 (line 7): chip gpiochip9 not found (no GPIO chip in " + dir + ")";
    for (size_t size : {1u, 2u, 10u, 22u, 23u, 24u, 40u}) {
        char err[64];
        std::memset(err, 'x', sizeof err);
        EXPECT_FALSE(io_gpio_lines.open(&config, noChange, err, size));
        EXPECT_EQ(std::string(err), full.substr(0, size - 1u)) << "size " << size;
        EXPECT_EQ(err[size], 'x') << "written past the buffer of " << size;
    }
    EXPECT_FALSE(io_gpio_lines.open(&config, noChange, nullptr, 0));
}

// A configuration without lines: nothing to wait on, bits read 0, writes
// and the filter have nothing to do.
TEST_F(Gpio, NoLines) {
    char err[128] = "";
    ASSERT_TRUE(io_gpio_lines.open(&config, noChange, err, sizeof err)) << err;
    EXPECT_STREQ(err, "");
    struct pollfd fds[IO_LINES_MAX_FDS];
    EXPECT_EQ(io_gpio_lines.pollFds(fds, IO_LINES_MAX_FDS), 0u);
    EXPECT_EQ(io_gpio_lines.nextDueMs(0), 0xFFFFFFFFu);
    for (unsigned g = 0; g <= IO_IN_GROUPS; g++) EXPECT_EQ(io_gpio_lines.readInputs(g), 0u) << "group " << g;
    EXPECT_TRUE(io_gpio_lines.writeOutputs(0, 0xFF, 0xFF));
    EXPECT_TRUE(io_gpio_lines.setDebounce(0, 0xFF));
    io_gpio_lines.service(fds, 0, 0);
    io_gpio_lines.close();
    io_gpio_lines.close();
}

}  // namespace
