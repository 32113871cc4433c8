// SPDX-License-Identifier: Apache-2.0
// The gpio line backend (io_gpio_lines) against the kernel's gpio-sim chips,
// run in the kernel stage's guest: chips and lines looked up by name, label,
// path and offset; inputs with their edges, active-low and bias; the filter
// (the kernel's debounce); outputs as the simulator shows them; lines held
// by another request or process, missing chips and lines, a line named twice.
// Prints "PASS name" or "FAIL name: why" per check and "INFO ..." figures
// (the latency from an input edge to its call); exit 0 when all pass.
//   gpio_probe SYSDIR_A SYSDIR_B
// SYSDIR_* are the gpio-sim banks' device directories
// (/sys/devices/platform/gpio-sim.N/gpiochipM). Bank A has 16 lines: IN0..IN7
// at offsets 0..7, OUT0..OUT3 at 8..11, HELD at 12, 13..15 unnamed; bank B
// has 4 lines: B-IN0, B-OUT0 and two unnamed.
#include "io_config.h"
#include "io_gpio.h"
#include "io_lines.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int passed = 0;
int failedCount = 0;

// A C variadic function on purpose: the format attribute has every check's
// message checked against its arguments.
// NOLINTNEXTLINE(cert-dcl50-cpp)
__attribute__((format(printf, 3, 4))) void check(bool ok, const char *name, const char *fmt, ...) {
    if (ok) {
        std::printf("PASS %s\n", name);
        passed++;
    } else {
        char why[512];
        va_list ap;
        va_start(ap, fmt);
        (void)std::vsnprintf(why, sizeof why, fmt, ap);
        va_end(ap);
        std::printf("FAIL %s: %s\n", name, why);
        failedCount++;
    }
    (void)std::fflush(stdout);
}

unsigned long long nowNs() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec);
}

struct Bank {
    std::string sys;    // /sys/devices/platform/gpio-sim.N/gpiochipM
    std::string name;   // gpiochipM
    std::string label;  // from the chip info
    std::string path;   // /dev/gpiochipM
};
Bank a;
Bank b;

bool writeFile(const std::string &path, const char *text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto n = write(fd, text, std::strlen(text));
    close(fd);
    return n == static_cast<ssize_t>(std::strlen(text));
}

std::string readFile(const std::string &path) {
    char buf[64] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    auto n = read(fd, buf, sizeof buf - 1);
    close(fd);
    std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0u);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Drives a simulated line (what the outside world does to an input).
bool pull(const Bank &bank, unsigned offset, bool high) {
    return writeFile(bank.sys + "/sim_gpio" + std::to_string(offset) + "/pull", high ? "pull-up" : "pull-down");
}
// What a line shows (an output's driven level).
std::string value(const Bank &bank, unsigned offset) {
    return readFile(bank.sys + "/sim_gpio" + std::to_string(offset) + "/value");
}

// The line as the kernel reports it, through the probe's own chip descriptor.
bool lineInfo(const Bank &bank, unsigned offset, gpio_v2_line_info *info) {
    int fd = open(bank.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::memset(info, 0, sizeof *info);
    info->offset = offset;
    bool ok = ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, info) == 0;
    close(fd);
    return ok;
}
bool lineUsed(const Bank &bank, unsigned offset) {
    gpio_v2_line_info info{};
    return lineInfo(bank, offset, &info) && (info.flags & GPIO_V2_LINE_FLAG_USED) != 0u;
}

// --- the backend's calls ---------------------------------------------------

struct Call {
    unsigned group;
    unsigned levels;
    unsigned long long ns;
};
std::vector<Call> calls;
unsigned servicesWithCalls = 0;  // services that made at least one call

void onChange(unsigned group, uint8_t levels) { calls.push_back(Call{group, levels, nowNs()}); }

// Runs the event loop as the device does (wait on the backend's
// descriptors, then service) until the number of calls reaches want or
// timeoutMs passes; true when it was reached.
bool loopUntil(size_t want, int timeoutMs) {
    unsigned long long end = nowNs() + static_cast<unsigned long long>(timeoutMs) * 1000000ull;
    while (calls.size() < want) {
        unsigned long long t = nowNs();
        if (t >= end) return false;
        struct pollfd fds[IO_LINES_MAX_FDS];
        unsigned n = io_gpio_lines.pollFds(fds, IO_LINES_MAX_FDS);
        int left = static_cast<int>((end - t) / 1000000ull) + 1;
        if (poll(fds, n, left) < 0 && errno != EINTR) return false;
        size_t before = calls.size();
        io_gpio_lines.service(fds, n, nowNs());
        if (calls.size() != before) servicesWithCalls++;
    }
    return true;
}

// Runs the event loop until the group's levels are want, at most timeoutMs.
bool levelsReach(unsigned group, unsigned want, int timeoutMs) {
    unsigned long long end = nowNs() + static_cast<unsigned long long>(timeoutMs) * 1000000ull;
    while (io_gpio_lines.readInputs(group) != want) {
        unsigned long long t = nowNs();
        if (t >= end) return false;
        struct pollfd fds[IO_LINES_MAX_FDS];
        unsigned n = io_gpio_lines.pollFds(fds, IO_LINES_MAX_FDS);
        if (poll(fds, n, static_cast<int>((end - t) / 1000000ull) + 1) < 0 && errno != EINTR) return false;
        io_gpio_lines.service(fds, n, nowNs());
    }
    return true;
}

// Services whatever is queued now, without waiting for more.
void drainQueued() {
    for (;;) {
        struct pollfd fds[IO_LINES_MAX_FDS];
        unsigned n = io_gpio_lines.pollFds(fds, IO_LINES_MAX_FDS);
        if (poll(fds, n, 0) <= 0) return;
        io_gpio_lines.service(fds, n, nowNs());
    }
}

// Waits until a descriptor of the backend is readable (an event is queued),
// without reading it.
bool eventQueued(int timeoutMs) {
    struct pollfd fds[IO_LINES_MAX_FDS];
    unsigned n = io_gpio_lines.pollFds(fds, IO_LINES_MAX_FDS);
    return poll(fds, n, timeoutMs) > 0;
}

std::string callsText(size_t from = 0) {
    std::string s;
    for (size_t i = from; i < calls.size(); i++) {
        char one[32];
        (void)std::snprintf(one, sizeof one, "%s%u:%02X", s.empty() ? "" : " ", calls[i].group + 1u, calls[i].levels);
        s += one;
    }
    return s.empty() ? "none" : s;
}

// --- configurations ----------------------------------------------------------

IO_CONFIG_T config;
unsigned nextLine = 1;

void resetConfig(uint32_t debounceUs = 10000) {
    std::memset(&config, 0, sizeof config);
    config.debounceUs = debounceUs;
    nextLine = 1;
}
void entry(IO_LINE_CONF_T &lc, const std::string &chip, const std::string &line, uint32_t flags) {
    lc.used = true;
    (void)std::snprintf(lc.chip, sizeof lc.chip, "%s", chip.c_str());
    (void)std::snprintf(lc.line, sizeof lc.line, "%s", line.c_str());
    lc.flags = flags;
    lc.fileLine = nextLine++;
}
void in(unsigned g, unsigned bit, const std::string &chip, const std::string &line, uint32_t flags = 0) {
    entry(config.in[g - 1u][bit], chip, line, flags);
}
void out(unsigned g, unsigned bit, const std::string &chip, const std::string &line, uint32_t flags = 0) {
    entry(config.out[g - 1u][bit], chip, line, flags);
}

char err[256];
bool openConfig() {
    calls.clear();
    err[0] = '\0';
    return io_gpio_lines.open(&config, onChange, err, sizeof err);
}

void setAllPulls(const Bank &bank, unsigned lines) {
    for (unsigned o = 0; o < lines; o++) pull(bank, o, false);
}

// --- the checks --------------------------------------------------------------

void lookups() {
    setAllPulls(a, 16);
    setAllPulls(b, 4);
    resetConfig();
    in(1, 0, a.name, "IN0");
    in(1, 1, a.label, "IN1");
    in(1, 2, a.path, "IN2");
    in(1, 3, a.name, "3");
    in(2, 0, b.name, "B-IN0");
    bool ok = openConfig();
    check(ok, "gpio-open", "open refused: %s", err);
    if (!ok) return;
    bool taken = true;
    std::string why;
    for (unsigned o = 0; o < 4; o++) {
        gpio_v2_line_info info{};
        uint64_t want = GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                        GPIO_V2_LINE_FLAG_EDGE_FALLING;
        if (!lineInfo(a, o, &info) || (info.flags & want) != want || std::strcmp(info.consumer, "canopen-io") != 0) {
            taken = false;
            why += " offset " + std::to_string(o) + " flags " + std::to_string(info.flags) + " consumer '" +
                   info.consumer + "'";
        }
    }
    check(taken, "gpio-lines-requested", "lines 0..3 of %s:%s", a.name.c_str(), why.c_str());
    struct pollfd fds[IO_LINES_MAX_FDS];
    unsigned n = io_gpio_lines.pollFds(fds, IO_LINES_MAX_FDS);
    check(n == 2u, "gpio-one-request-per-chip", "%u descriptors to wait on for inputs on 2 chips", n);

    const char *names[] = {"gpio-lookup-name", "gpio-lookup-label", "gpio-lookup-path", "gpio-lookup-offset"};
    for (unsigned o = 0; o < 4; o++) {
        size_t before = calls.size();
        pull(a, o, true);
        bool got = loopUntil(before + 1u, 5000);
        unsigned want = (1u << (o + 1u)) - 1u;
        check(got && calls.back().group == 0u && calls.back().levels == want, names[o],
              "pulled offset %u high: calls %s, want 1:%02X", o, callsText(before).c_str(), want);
    }
    size_t before = calls.size();
    pull(b, 0, true);
    bool got = loopUntil(before + 1u, 5000);
    check(got && calls.back().group == 1u && calls.back().levels == 1u, "gpio-second-chip",
          "pulled B-IN0 high: calls %s, want 2:01", callsText(before).c_str());
    check(io_gpio_lines.readInputs(0) == 0x0Fu && io_gpio_lines.readInputs(1) == 0x01u, "gpio-read-inputs",
          "readInputs %02X %02X, want 0F 01", io_gpio_lines.readInputs(0), io_gpio_lines.readInputs(1));
    before = calls.size();
    pull(a, 2, false);
    got = loopUntil(before + 1u, 5000);
    check(got && calls.back().levels == 0x0Bu, "gpio-input-falls", "pulled offset 2 low: calls %s, want 1:0B",
          callsText(before).c_str());
    io_gpio_lines.close();
    bool freed = true;
    for (unsigned o = 0; o < 4; o++) freed = freed && !lineUsed(a, o);
    check(freed && !lineUsed(b, 0), "gpio-close-releases", "lines still in use after close");
}

void flags() {
    setAllPulls(a, 16);
    resetConfig();
    in(1, 4, a.name, "IN4", IO_LINE_ACTIVE_LOW);
    in(1, 5, a.name, "IN5", IO_LINE_PULL_UP);
    bool ok = openConfig();
    check(ok, "gpio-open-flags", "open refused: %s", err);
    if (!ok) return;
    gpio_v2_line_info i4{};
    gpio_v2_line_info i5{};
    lineInfo(a, 4, &i4);
    lineInfo(a, 5, &i5);
    check((i4.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0u && (i5.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0u,
          "gpio-line-flags", "IN4 flags %llx, IN5 flags %llx", static_cast<unsigned long long>(i4.flags),
          static_cast<unsigned long long>(i5.flags));
    // IN4 is low and active-low: logical 1; IN5's pull-up makes the simulated line high.
    check(io_gpio_lines.readInputs(0) == 0x30u && value(a, 5) == "1", "gpio-active-low-and-bias-at-open",
          "readInputs %02X (want 30), IN5 value %s (want 1)", io_gpio_lines.readInputs(0), value(a, 5).c_str());
    pull(a, 4, true);
    bool got = loopUntil(1, 5000);
    check(got && calls.back().levels == 0x20u, "gpio-active-low-inverts", "IN4 pulled high: calls %s, want 1:20",
          callsText().c_str());
    io_gpio_lines.close();
}

// A pulse: high until the kernel has queued its edge, then low. Without the
// filter the two edges are two calls, in order.
void pulses() {
    setAllPulls(a, 16);
    resetConfig(500000);
    in(1, 6, a.name, "IN6");
    bool ok = openConfig();
    check(ok, "gpio-open-filter", "open refused: %s", err);
    if (!ok) return;
    pull(a, 6, true);
    bool queued = eventQueued(5000);
    pull(a, 6, false);
    servicesWithCalls = 0;
    bool got = loopUntil(2, 5000);
    check(queued && got && calls[0].levels == 0x40u && calls[1].levels == 0u, "gpio-pulse-two-changes",
          "pulse on IN6 without the filter: calls %s, want 1:40 1:00", callsText().c_str());
    std::printf("INFO the pulse's two edges came in %u service(s) of the loop\n", servicesWithCalls);

    // With the filter on, a pulse of 20 ms (the stimulus; the filter's period
    // is 500 ms) is not seen: holding the line high afterwards gives one call,
    // one period after the hold began.
    bool set = io_gpio_lines.setDebounce(0, 0x40);
    gpio_v2_line_info info{};
    lineInfo(a, 6, &info);
    bool attr = false;
    for (unsigned i = 0; i < info.num_attrs; i++) {
        attr =
            attr || (info.attrs[i].id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE && info.attrs[i].debounce_period_us == 500000u);
    }
    check(set && attr, "gpio-filter-set", "setDebounce %s, debounce attribute of 500000 us %s", set ? "ok" : "refused",
          attr ? "present" : "absent");
    calls.clear();
    pull(a, 6, true);
    struct timespec width = {0, 20000000};
    nanosleep(&width, nullptr);
    pull(a, 6, false);
    nanosleep(&width, nullptr);
    unsigned long long hold = nowNs();
    pull(a, 6, true);
    got = loopUntil(1, 5000);
    unsigned long long after = got ? (calls[0].ns - hold) / 1000000ull : 0u;
    check(got && calls.size() == 1u && calls[0].levels == 0x40u && after >= 450u, "gpio-filter-drops-pulse",
          "pulse then hold with the filter: calls %s (want 1:40 alone), %llu ms after the hold (want >= 500)",
          callsText().c_str(), after);
    pull(a, 6, false);
    got = loopUntil(2, 5000);
    check(got && calls.size() == 2u && calls[1].levels == 0u, "gpio-filter-passes-hold",
          "held low with the filter: calls %s, want 1:40 1:00", callsText().c_str());

    set = io_gpio_lines.setDebounce(0, 0x00);
    calls.clear();
    pull(a, 6, true);
    queued = eventQueued(5000);
    pull(a, 6, false);
    got = loopUntil(2, 5000);
    check(set && queued && got && calls[0].levels == 0x40u && calls[1].levels == 0u, "gpio-filter-off",
          "pulse after the filter was turned off: calls %s, want 1:40 1:00", callsText().c_str());

    // Many edges without servicing: whatever the kernel kept, the levels end
    // as the line is (read until they are, then whatever is still queued).
    for (int i = 0; i < 301; i++) pull(a, 6, (i & 1) == 0);
    calls.clear();
    bool settled = levelsReach(0, 0x40, 5000);
    drainQueued();
    check(settled && io_gpio_lines.readInputs(0) == 0x40u, "gpio-burst-ends-right",
          "after 301 edges ending high: readInputs %02X, %zu calls", io_gpio_lines.readInputs(0), calls.size());
    io_gpio_lines.close();
}

void outputs() {
    resetConfig();
    out(1, 0, a.name, "OUT0");
    out(1, 1, a.name, "OUT1", IO_LINE_ACTIVE_LOW);
    out(1, 2, a.name, "10");
    out(2, 0, b.label, "B-OUT0");
    bool ok = openConfig();
    check(ok, "gpio-open-outputs", "open refused: %s", err);
    if (!ok) return;
    std::string v = value(a, 8) + value(a, 9) + value(a, 10) + value(b, 1);
    check(v == "0100", "gpio-outputs-at-open", "OUT0 OUT1(active-low) OUT2 B-OUT0 show %s, want 0100", v.c_str());
    bool w1 = io_gpio_lines.writeOutputs(0, 0x07, 0x03);
    v = value(a, 8) + value(a, 9) + value(a, 10);
    check(w1 && v == "100", "gpio-outputs-written", "0x03 to group 1: %s, lines show %s, want 100",
          w1 ? "ok" : "refused", v.c_str());
    bool w2 = io_gpio_lines.writeOutputs(0, 0x01, 0x00);
    v = value(a, 8) + value(a, 9) + value(a, 10);
    check(w2 && v == "000", "gpio-outputs-mask", "0x00 to bit 0 only: %s, lines show %s, want 000",
          w2 ? "ok" : "refused", v.c_str());
    bool w3 = io_gpio_lines.writeOutputs(1, 0xFF, 0x01);
    v = value(b, 1);
    check(w3 && v == "1", "gpio-outputs-second-chip", "0x01 to group 2: %s, B-OUT0 shows %s", w3 ? "ok" : "refused",
          v.c_str());
    io_gpio_lines.close();
}

// A line some other request holds: this probe's own, then another process's.
void held() {
    int chip = open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
    gpio_v2_line_request req{};
    req.offsets[0] = 12;
    req.num_lines = 1;
    req.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    (void)std::snprintf(req.consumer, sizeof req.consumer, "probe-holder");
    bool holding = chip >= 0 && ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req) == 0;
    // Bank B's line comes first, so its chip's request is the first made.
    resetConfig();
    in(1, 0, b.name, "B-IN0");
    in(1, 1, a.name, "IN0");
    in(1, 2, a.name, "HELD");
    bool ok = openConfig();
    std::string want =
        "gpio: in 1.2 (line 3): line HELD of " + a.name + " is held by another program (consumer \"probe-holder\")";
    check(holding && !ok && want == err, "gpio-held-by-request", "got '%s', want '%s'", err, want.c_str());
    check(!lineUsed(a, 0) && !lineUsed(b, 0), "gpio-refusal-releases", "lines still in use after the refused open");
    if (holding) close(req.fd);
    if (chip >= 0) close(chip);

    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) {
        check(false, "gpio-held-by-process", "pipe: %s", std::strerror(errno));
        return;
    }
    resetConfig();
    in(1, 0, a.name, "IN0");
    pid_t pid = fork();
    if (pid == 0) {
        char c = openConfig() ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        io_gpio_lines.close();
        _exit(0);
    }
    char c = 'n';
    struct pollfd p = {ready[0], POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) (void)!read(ready[0], &c, 1);
    ok = openConfig();
    want = "gpio: in 1.0 (line 1): line IN0 of " + a.name + " is held by another program (consumer \"canopen-io\")";
    check(c == 'y' && !ok && want == err, "gpio-held-by-process", "child %c, got '%s', want '%s'", c, err,
          want.c_str());
    (void)!write(go[1], "x", 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ok = openConfig();
    check(ok, "gpio-taken-after-release", "open after the other process ended: %s", err);
    io_gpio_lines.close();
}

void refusals() {
    struct Case {
        const char *name;
        std::string chip, line;
        std::string want;
    };
    const std::string la = " (" + a.label + ")";
    const Case cases[] = {
        {"gpio-missing-chip", "gpiochip99", "IN0", "chip gpiochip99 not found"},
        {"gpio-missing-chip-path", "/dev/gpiochip99", "IN0", "chip /dev/gpiochip99 not found"},
        {"gpio-not-a-chip", "/dev/null", "IN0", "/dev/null is not a GPIO chip"},
        {"gpio-missing-line", a.name, "GPIO99", "line GPIO99 not found on " + a.name + la},
        {"gpio-missing-offset", a.label, "16", "line 16 not found on " + a.name + la + ": it has 16 lines"},
    };
    for (const Case &k : cases) {
        resetConfig();
        in(1, 0, a.name, "IN0");
        out(1, 3, k.chip, k.line);
        bool ok = openConfig();
        std::string want = "gpio: out 1.3 (line 2): " + k.want;
        check(!ok && want == err, k.name, "got '%s', want '%s'", err, want.c_str());
    }
    resetConfig();
    in(1, 0, a.name, "IN0");
    in(1, 7, a.label, "0");
    bool ok = openConfig();
    std::string want = "gpio: in 1.7 (line 2): line 0 of " + a.name + " is also in 1.0 (line 1)";
    check(!ok && want == err, "gpio-named-twice", "got '%s', want '%s'", err, want.c_str());
    resetConfig();
    in(1, 0, a.name, "IN0");
    out(1, 0, a.path, "IN0");
    ok = openConfig();
    want = "gpio: out 1.0 (line 2): line IN0 of " + a.name + " is also in 1.0 (line 1)";
    check(!ok && want == err, "gpio-named-twice-both-ways", "got '%s', want '%s'", err, want.c_str());
    check(!lineUsed(a, 0), "gpio-refusals-release", "IN0 in use after the refusals");
}

// The time from the write that moves a simulated input to the backend's
// call, through the kernel's interrupt simulator, the edge event and the
// wait: a figure, not a check.
void latency() {
    setAllPulls(a, 16);
    resetConfig();
    in(1, 0, a.name, "IN0");
    if (!openConfig()) return;
    std::vector<unsigned long long> us;
    for (int i = 0; i < 40; i++) {
        size_t before = calls.size();
        unsigned long long t0 = nowNs();
        pull(a, 0, (i & 1) == 0);
        if (!loopUntil(before + 1u, 5000)) break;
        us.push_back((calls.back().ns - t0) / 1000u);
    }
    io_gpio_lines.close();
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    std::printf("INFO input edge to its call (gpio-sim pull written to onChange, %zu edges): median %llu us, "
                "min %llu us, max %llu us\n",
                us.size(), us[us.size() / 2u], us.front(), us.back());
}

bool bank(const char *sys, Bank &out) {
    out.sys = sys;
    out.name = out.sys.substr(out.sys.rfind('/') + 1u);
    out.path = "/dev/" + out.name;
    int fd = open(out.path.c_str(), O_RDONLY | O_CLOEXEC);
    gpiochip_info info{};
    bool ok = fd >= 0 && ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
    if (fd >= 0) close(fd);
    out.label = info.label;
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || !bank(argv[1], a) || !bank(argv[2], b)) {
        std::printf("FAIL gpio-probe-setup: usage: gpio_probe SYSDIR_A SYSDIR_B (gpio-sim banks with chips in /dev)\n");
        return 1;
    }
    std::printf("INFO bank A %s (%s), bank B %s (%s)\n", a.name.c_str(), a.label.c_str(), b.name.c_str(),
                b.label.c_str());
    lookups();
    flags();
    pulses();
    outputs();
    held();
    refusals();
    latency();
    std::printf("INFO gpio probe: %d passed, %d failed\n", passed, failedCount);
    return failedCount == 0 ? 0 : 1;
}
