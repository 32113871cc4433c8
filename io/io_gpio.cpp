// SPDX-License-Identifier: Apache-2.0
/* The gpio line backend: the I/O module's lines on the kernel's GPIO
 * character device (linux/gpio.h, the version-2 ioctls, Linux 5.10 and
 * later), without a library.
 *
 * open() finds each configured chip (by device name or label among the
 * gpiochip* devices, or by path) and line (by name as the line info gives it,
 * or by offset), refuses a line that is in use or named twice, and then takes
 * one line request per chip and direction: the inputs with both edges
 * detected, their bias and active-low as line flags; the outputs as output
 * lines driven to logical 0. The kernel applies active-low, so every level
 * here is logical. Input edges are events read from the request's
 * descriptor, which the device's event loop waits on; the input filter is the
 * kernel's debounce attribute, set per line with a new line configuration.
 *
 * Fixed tables, no heap, one instance (module state). */
#include "io_gpio.h"
#include "io_lines.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

/* Chips in use at once (each with at most one request each way). */
constexpr unsigned MAX_CHIPS = 8u;
constexpr unsigned IN_LINES = IO_IN_GROUPS * IO_GROUP_BITS;
constexpr unsigned OUT_LINES = IO_OUT_GROUPS * IO_GROUP_BITS;
constexpr unsigned NO_CHIP = 0xFFu;
constexpr size_t PATH_MAX_LEN = 128u;
constexpr const char *CONSUMER = "canopen-io";

struct Chip {
    char name[GPIO_MAX_NAME_SIZE];
    char label[GPIO_MAX_NAME_SIZE];
    uint32_t lines;
    int fd; /* open while open() runs */
};

/* One line request: the lines of one chip one way, in the order of the
 * request's offsets (the bit masks of the kernel's line values and
 * attributes count in that order). */
struct Request {
    bool taken; /* fd is the request's descriptor */
    int fd;
    unsigned count;
    uint32_t offsets[GPIO_V2_LINES_MAX];
    uint8_t bit[GPIO_V2_LINES_MAX]; /* group * 8 + bit */
    uint64_t flags[GPIO_V2_LINES_MAX];
    uint64_t debounce; /* request bits with the filter on */
    uint32_t seqno;    /* of the last event read */
    bool dead;         /* the kernel's descriptor failed: no longer waited on */
};

struct State {
    Chip chips[MAX_CHIPS];
    unsigned chipCount;
    Request in[MAX_CHIPS];
    Request out[MAX_CHIPS];
    uint8_t levels[IO_IN_GROUPS];
    uint32_t debounceUs;
    IO_INPUT_CHANGE_T onChange;
};

State s;
const char *devDir = "/dev";

/* What an error message names: the entry and its line in the file. */
struct Where {
    const char *dir; /* "in" or "out" */
    unsigned group;  /* from 0 */
    unsigned bit;
    unsigned fileLine;
};

/* Writes "gpio: in G.B (line N): " and the text into err; returns false, the
 * answer of the step that failed. A C variadic function on purpose, as the
 * console's: the format attribute has every message checked. */
// NOLINTNEXTLINE(cert-dcl50-cpp)
__attribute__((format(printf, 4, 5))) bool fail(char *err, size_t errSize, const Where &w, const char *fmt, ...) {
    if (err == nullptr || errSize == 0u) return false;
    int n = std::snprintf(err, errSize, "gpio: %s %u.%u (line %u): ", w.dir, w.group + 1u, w.bit, w.fileLine);
    if (n < 0) {
        err[0] = '\0';
        return false;
    }
    if (static_cast<size_t>(n) >= errSize) return false;
    va_list ap;
    va_start(ap, fmt);
    (void)std::vsnprintf(err + n, errSize - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    return false;
}

void copyName(char *dst, const char *src) {
    std::memcpy(dst, src, GPIO_MAX_NAME_SIZE);
    dst[GPIO_MAX_NAME_SIZE - 1u] = '\0';
}

/* " (label)" after a chip's name in messages, or nothing. */
const char *labelOpen(const Chip &c) { return c.label[0] != '\0' ? " (" : ""; }
const char *labelClose(const Chip &c) { return c.label[0] != '\0' ? ")" : ""; }

/* Opens path and reads its chip info; -1 with errno set when that fails. */
int openChip(const char *path, struct gpiochip_info *pInfo) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::memset(pInfo, 0, sizeof *pInfo);
    if (::ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, pInfo) < 0) {
        int e = errno;
        (void)::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

/* The chip's index in the table (taking fd, which is closed when the chip is
 * already there), or NO_CHIP when the table is full. */
unsigned addChip(int fd, const struct gpiochip_info &info) {
    for (unsigned c = 0; c < s.chipCount; c++) {
        if (std::strncmp(s.chips[c].name, info.name, GPIO_MAX_NAME_SIZE) == 0) {
            (void)::close(fd);
            return c;
        }
    }
    if (s.chipCount == MAX_CHIPS) {
        (void)::close(fd);
        return NO_CHIP;
    }
    Chip &c = s.chips[s.chipCount];
    copyName(c.name, info.name);
    copyName(c.label, info.label);
    c.lines = info.lines;
    c.fd = fd;
    return s.chipCount++;
}

/* A chip given by path. */
bool findChipByPath(const char *path, int *pFd, struct gpiochip_info *pInfo, char *err, size_t errSize,
                    const Where &w) {
    *pFd = openChip(path, pInfo);
    if (*pFd >= 0) return true;
    int e = errno;
    if (e == ENOENT) return fail(err, errSize, w, "chip %s not found", path);
    if (e == ENOTTY || e == EINVAL) return fail(err, errSize, w, "%s is not a GPIO chip", path);
    return fail(err, errSize, w, "chip %s: %s", path, std::strerror(e));
}

/* What a search of the chip directory saw besides the chip it looked for. */
struct Scan {
    unsigned seen; /* gpiochip* entries */
    int firstErr;  /* errno of the first that could not be opened */
    char firstPath[PATH_MAX_LEN];
    int labelFd; /* a chip whose label matched, -1: none */
    struct gpiochip_info labelInfo;
    bool labelTwice; /* a second chip with that label */
    char otherName[GPIO_MAX_NAME_SIZE];
};

/* Looks at one directory entry; true when it is the chip by device name (then
 * *pFd and *pInfo are it). A chip whose label matches is kept in sc. */
bool scanEntry(const char *entry, const char *name, Scan &sc, int *pFd, struct gpiochip_info *pInfo) {
    char path[PATH_MAX_LEN];
    int n = std::snprintf(path, sizeof path, "%s/%s", devDir, entry);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
    sc.seen++;
    struct gpiochip_info info;
    int fd = openChip(path, &info);
    if (fd < 0) {
        if (sc.firstErr == 0) {
            sc.firstErr = errno;
            std::memcpy(sc.firstPath, path, sizeof path);
        }
        return false;
    }
    if (std::strncmp(info.name, name, GPIO_MAX_NAME_SIZE) == 0) {
        *pFd = fd;
        *pInfo = info;
        return true;
    }
    if (info.label[0] != '\0' && std::strncmp(info.label, name, GPIO_MAX_NAME_SIZE) == 0) {
        if (sc.labelFd < 0) {
            sc.labelFd = fd;
            sc.labelInfo = info;
            return false;
        }
        sc.labelTwice = true;
        copyName(sc.otherName, info.name);
    }
    (void)::close(fd);
    return false;
}

/* A chip given by device name or label, among the gpiochip* devices. */
bool findChipByName(const char *name, int *pFd, struct gpiochip_info *pInfo, char *err, size_t errSize,
                    const Where &w) {
    DIR *d = ::opendir(devDir);
    if (d == nullptr) return fail(err, errSize, w, "chip %s not found: %s: %s", name, devDir, std::strerror(errno));
    Scan sc{};
    sc.labelFd = -1;
    bool found = false;
    /* readdir64: a 32-bit build's readdir fails on a file system with 64-bit
     * inode numbers. */
    errno = 0;
    for (const struct dirent64 *e = ::readdir64(d); e != nullptr && !found; e = ::readdir64(d)) {
        if (std::strncmp(e->d_name, "gpiochip", 8) == 0) found = scanEntry(e->d_name, name, sc, pFd, pInfo);
        errno = 0;
    }
    int readErr = found ? 0 : errno;
    (void)::closedir(d);
    if (readErr != 0) {
        if (sc.labelFd >= 0) (void)::close(sc.labelFd);
        return fail(err, errSize, w, "chip %s not found: reading %s: %s", name, devDir, std::strerror(readErr));
    }
    if (found) {
        if (sc.labelFd >= 0) (void)::close(sc.labelFd);
        return true;
    }
    if (sc.labelTwice) {
        (void)::close(sc.labelFd);
        return fail(err, errSize, w, "chip label %s is on %s and %s: name the chip by its device name", name,
                    sc.labelInfo.name, sc.otherName);
    }
    if (sc.labelFd >= 0) {
        *pFd = sc.labelFd;
        *pInfo = sc.labelInfo;
        return true;
    }
    if (sc.seen == 0u) return fail(err, errSize, w, "chip %s not found (no GPIO chip in %s)", name, devDir);
    if (sc.firstErr != 0) {
        return fail(err, errSize, w, "chip %s not found (%s: %s)", name, sc.firstPath, std::strerror(sc.firstErr));
    }
    return fail(err, errSize, w, "chip %s not found", name);
}

/* The chip of an entry: its index in the table, or NO_CHIP with err set. */
unsigned resolveChip(const char *spec, char *err, size_t errSize, const Where &w) {
    if (spec[0] == '\0') {
        (void)fail(err, errSize, w, "no chip given");
        return NO_CHIP;
    }
    int fd = -1;
    struct gpiochip_info info;
    bool ok = std::strchr(spec, '/') != nullptr ? findChipByPath(spec, &fd, &info, err, errSize, w)
                                                : findChipByName(spec, &fd, &info, err, errSize, w);
    if (!ok) return NO_CHIP;
    unsigned c = addChip(fd, info);
    if (c == NO_CHIP) (void)fail(err, errSize, w, "more than %u GPIO chips named", MAX_CHIPS);
    return c;
}

bool lineInfo(const Chip &c, uint32_t offset, struct gpio_v2_line_info *pInfo) {
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->offset = offset;
    return ::ioctl(c.fd, GPIO_V2_GET_LINEINFO_IOCTL, pInfo) == 0;
}

/* The line of an entry on its chip: its offset and info, or false with err
 * set. */
bool resolveLine(const Chip &c, const char *spec, struct gpio_v2_line_info *pInfo, char *err, size_t errSize,
                 const Where &w) {
    uint32_t offset = 0;
    if (io_gpio_parse_offset(spec, &offset)) {
        if (offset >= c.lines) {
            return fail(err, errSize, w, "line %s not found on %s%s%s%s: it has %u lines", spec, c.name, labelOpen(c),
                        c.label, labelClose(c), c.lines);
        }
        if (lineInfo(c, offset, pInfo)) return true;
        return fail(err, errSize, w, "line %s of %s: %s", spec, c.name, std::strerror(errno));
    }
    for (uint32_t o = 0; o < c.lines; o++) {
        if (!lineInfo(c, o, pInfo)) return fail(err, errSize, w, "line %u of %s: %s", o, c.name, std::strerror(errno));
        if (std::strncmp(pInfo->name, spec, GPIO_MAX_NAME_SIZE) == 0 && pInfo->name[0] != '\0') return true;
    }
    return fail(err, errSize, w, "line %s not found on %s%s%s%s", spec, c.name, labelOpen(c), c.label, labelClose(c));
}

bool held(const struct gpio_v2_line_info &info, const char *line, const Chip &c, char *err, size_t errSize,
          const Where &w) {
    char consumer[GPIO_MAX_NAME_SIZE];
    copyName(consumer, info.consumer);
    return fail(err, errSize, w, "line %s of %s is held by another program (consumer \"%s\")", line, c.name, consumer);
}

/* The kernel's flags of a configured line. */
bool lineFlags(uint32_t ioFlags, bool input, uint64_t *pFlags, char *err, size_t errSize, const Where &w) {
    uint64_t f = input ? GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING
                       : GPIO_V2_LINE_FLAG_OUTPUT;
    unsigned bias = 0;
    if ((ioFlags & IO_LINE_PULL_UP) != 0u) {
        f |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        bias++;
    }
    if ((ioFlags & IO_LINE_PULL_DOWN) != 0u) {
        f |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
        bias++;
    }
    if ((ioFlags & IO_LINE_BIAS_DISABLED) != 0u) {
        f |= GPIO_V2_LINE_FLAG_BIAS_DISABLED;
        bias++;
    }
    if (bias > 1u) return fail(err, errSize, w, "pull-up, pull-down and bias-disabled exclude each other");
    if ((ioFlags & IO_LINE_ACTIVE_LOW) != 0u) f |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    *pFlags = f;
    return true;
}

const char *otherDir(bool input) { return input ? "in" : "out"; }

/* A line already taken by another entry: false with err naming both. */
bool namedTwice(unsigned chip, uint32_t offset, const IO_CONFIG_T *pConfig, const char *line, char *err, size_t errSize,
                const Where &w) {
    for (unsigned pass = 0; pass < 2u; pass++) {
        bool input = pass == 0u;
        const Request &r = input ? s.in[chip] : s.out[chip];
        for (unsigned i = 0; i < r.count; i++) {
            if (r.offsets[i] != offset) continue;
            unsigned g = r.bit[i] / IO_GROUP_BITS;
            unsigned b = r.bit[i] % IO_GROUP_BITS;
            const IO_LINE_CONF_T &o = input ? pConfig->in[g][b] : pConfig->out[g][b];
            return !fail(err, errSize, w, "line %s of %s is also %s %u.%u (line %u)", line, s.chips[chip].name,
                         otherDir(input), g + 1u, b, o.fileLine);
        }
    }
    return false;
}

/* Finds the chip and the line of one entry and adds it to its request. */
bool addLine(const IO_LINE_CONF_T &lc, bool input, unsigned bitIndex, const IO_CONFIG_T *pConfig, char *err,
             size_t errSize) {
    Where w{input ? "in" : "out", bitIndex / IO_GROUP_BITS, bitIndex % IO_GROUP_BITS, lc.fileLine};
    uint64_t flags = 0;
    if (!lineFlags(lc.flags, input, &flags, err, errSize, w)) return false;
    unsigned c = resolveChip(lc.chip, err, errSize, w);
    if (c == NO_CHIP) return false;
    const Chip &chip = s.chips[c];
    struct gpio_v2_line_info info;
    if (!resolveLine(chip, lc.line, &info, err, errSize, w)) return false;
    if (namedTwice(c, info.offset, pConfig, lc.line, err, errSize, w)) return false;
    if ((info.flags & GPIO_V2_LINE_FLAG_USED) != 0u) return held(info, lc.line, chip, err, errSize, w);
    Request &r = input ? s.in[c] : s.out[c];
    if (r.count == GPIO_V2_LINES_MAX) {
        return fail(err, errSize, w, "more than %u %s lines on %s", GPIO_V2_LINES_MAX, input ? "input" : "output",
                    chip.name);
    }
    r.offsets[r.count] = info.offset;
    r.bit[r.count] = static_cast<uint8_t>(bitIndex);
    r.flags[r.count] = flags;
    r.count++;
    return true;
}

/* The line configuration of a request: the first line's flags as the
 * default, one attribute per other set of flags, then the debounce period
 * of the filtered inputs, or the outputs' logical 0. false when it does not
 * fit the kernel's attributes (which bias and active-low cannot exceed). */
bool buildConfig(const Request &r, bool input, uint64_t debounce, struct gpio_v2_line_config *pCfg) {
    std::memset(pCfg, 0, sizeof *pCfg);
    pCfg->flags = r.flags[0];
    uint64_t done = 0;
    for (unsigned i = 0; i < r.count; i++) {
        if (((done >> i) & 1u) != 0u || r.flags[i] == pCfg->flags) continue;
        if (pCfg->num_attrs + 1u >= GPIO_V2_LINE_NUM_ATTRS_MAX) return false;
        struct gpio_v2_line_config_attribute &a = pCfg->attrs[pCfg->num_attrs++];
        a.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
        a.attr.flags = r.flags[i];
        for (unsigned j = i; j < r.count; j++) {
            if (r.flags[j] == r.flags[i]) a.mask |= 1ull << j;
        }
        done |= a.mask;
    }
    uint64_t all = r.count == 64u ? ~0ull : (1ull << r.count) - 1u;
    struct gpio_v2_line_config_attribute &a = pCfg->attrs[pCfg->num_attrs];
    if (input && debounce != 0u) {
        a.attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
        a.attr.debounce_period_us = s.debounceUs;
        a.mask = debounce & all;
        pCfg->num_attrs++;
    } else if (!input) {
        a.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        a.attr.values = 0;
        a.mask = all;
        pCfg->num_attrs++;
    }
    return true;
}

/* After a refused request: the line that is in use, when one is; else the
 * kernel's answer, at the request's first entry. */
bool refused(unsigned c, const Request &r, bool input, const IO_CONFIG_T *pConfig, int e, char *err, size_t errSize) {
    const Chip &chip = s.chips[c];
    for (unsigned i = 0; e == EBUSY && i < r.count; i++) {
        struct gpio_v2_line_info info;
        if (!lineInfo(chip, r.offsets[i], &info) || (info.flags & GPIO_V2_LINE_FLAG_USED) == 0u) continue;
        unsigned g = r.bit[i] / IO_GROUP_BITS;
        unsigned b = r.bit[i] % IO_GROUP_BITS;
        const IO_LINE_CONF_T &lc = input ? pConfig->in[g][b] : pConfig->out[g][b];
        return held(info, lc.line, chip, err, errSize, Where{input ? "in" : "out", g, b, lc.fileLine});
    }
    unsigned g = r.bit[0] / IO_GROUP_BITS;
    unsigned b = r.bit[0] % IO_GROUP_BITS;
    const IO_LINE_CONF_T &lc = input ? pConfig->in[g][b] : pConfig->out[g][b];
    return fail(err, errSize, Where{input ? "in" : "out", g, b, lc.fileLine},
                "%s refused the request of %u %s lines: %s", chip.name, r.count, input ? "input" : "output",
                std::strerror(e));
}

/* Reads a request's logical levels (all its lines) into *pBits. */
bool getValues(const Request &r, uint64_t *pBits) {
    struct gpio_v2_line_values v;
    v.bits = 0;
    v.mask = r.count == 64u ? ~0ull : (1ull << r.count) - 1u;
    if (::ioctl(r.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) < 0) return false;
    *pBits = v.bits & v.mask;
    return true;
}

void setLevel(unsigned bitIndex, bool level) {
    uint8_t m = static_cast<uint8_t>(1u << (bitIndex % IO_GROUP_BITS));
    uint8_t &l = s.levels[bitIndex / IO_GROUP_BITS];
    l = static_cast<uint8_t>(level ? l | m : l & ~m);
}

/* Takes one chip's lines one way. */
bool request(unsigned c, bool input, const IO_CONFIG_T *pConfig, char *err, size_t errSize) {
    Request &r = input ? s.in[c] : s.out[c];
    if (r.count == 0u) return true;
    struct gpio_v2_line_request req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.offsets, r.offsets, sizeof r.offsets);
    std::strncpy(req.consumer, CONSUMER, sizeof req.consumer - 1u);
    req.num_lines = r.count;
    (void)buildConfig(r, input, 0, &req.config);
    if (::ioctl(s.chips[c].fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) {
        return refused(c, r, input, pConfig, errno, err, errSize);
    }
    r.fd = req.fd;
    r.taken = true;
    if (!input) return true;
    uint64_t bits = 0;
    int fl = ::fcntl(r.fd, F_GETFL);
    if (fl < 0 || ::fcntl(r.fd, F_SETFL, fl | O_NONBLOCK) < 0 || !getValues(r, &bits)) {
        const IO_LINE_CONF_T &lc = pConfig->in[r.bit[0] / IO_GROUP_BITS][r.bit[0] % IO_GROUP_BITS];
        Where w{"in", r.bit[0] / IO_GROUP_BITS, r.bit[0] % IO_GROUP_BITS, lc.fileLine};
        return fail(err, errSize, w, "the input lines of %s: %s", s.chips[c].name, std::strerror(errno));
    }
    for (unsigned i = 0; i < r.count; i++) setLevel(r.bit[i], ((bits >> i) & 1u) != 0u);
    return true;
}

void resetRequest(Request &r) {
    if (r.taken) (void)::close(r.fd);
    std::memset(&r, 0, sizeof r);
}

void closeChips() {
    for (unsigned c = 0; c < s.chipCount; c++) {
        if (s.chips[c].fd >= 0) (void)::close(s.chips[c].fd);
        s.chips[c].fd = -1;
    }
}

void releaseAll() {
    closeChips();
    for (unsigned c = 0; c < MAX_CHIPS; c++) {
        resetRequest(s.in[c]);
        resetRequest(s.out[c]);
    }
    s.chipCount = 0;
    std::memset(s.levels, 0, sizeof s.levels);
    s.onChange = nullptr;
}

bool addAll(const IO_CONFIG_T *pConfig, char *err, size_t errSize) {
    for (unsigned i = 0; i < IN_LINES; i++) {
        const IO_LINE_CONF_T &lc = pConfig->in[i / IO_GROUP_BITS][i % IO_GROUP_BITS];
        if (lc.used && !addLine(lc, true, i, pConfig, err, errSize)) return false;
    }
    for (unsigned i = 0; i < OUT_LINES; i++) {
        const IO_LINE_CONF_T &lc = pConfig->out[i / IO_GROUP_BITS][i % IO_GROUP_BITS];
        if (lc.used && !addLine(lc, false, i, pConfig, err, errSize)) return false;
    }
    return true;
}

bool gpioOpen(const IO_CONFIG_T *pConfig, IO_INPUT_CHANGE_T onChange, char *err, size_t errSize) {
    releaseAll();
    if (err != nullptr && errSize > 0u) err[0] = '\0';
    s.debounceUs = pConfig->debounceUs;
    bool ok = addAll(pConfig, err, errSize);
    for (unsigned c = 0; ok && c < s.chipCount; c++) {
        ok = request(c, true, pConfig, err, errSize) && request(c, false, pConfig, err, errSize);
    }
    closeChips();
    if (!ok) {
        releaseAll();
        return false;
    }
    s.onChange = onChange;
    return true;
}

unsigned gpioPollFds(struct pollfd *fds, unsigned max) {
    unsigned n = 0;
    for (unsigned c = 0; c < s.chipCount && n < max; c++) {
        const Request &r = s.in[c];
        if (!r.taken || r.dead) continue;
        fds[n].fd = r.fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        n++;
    }
    return n;
}

void changed(unsigned group) {
    if (s.onChange != nullptr) s.onChange(group, s.levels[group]);
}

/* One edge: the line's new level, and a call when it changed the group. */
void applyEvent(const Request &r, const struct gpio_v2_line_event &ev) {
    for (unsigned i = 0; i < r.count; i++) {
        if (r.offsets[i] != ev.offset) continue;
        unsigned g = r.bit[i] / IO_GROUP_BITS;
        uint8_t before = s.levels[g];
        setLevel(r.bit[i], ev.id == GPIO_V2_LINE_EVENT_RISING_EDGE);
        if (s.levels[g] != before) changed(g);
        return;
    }
}

/* After events were lost (the kernel's buffer overran): the levels as the
 * lines have them now, one call per group that differs. */
void resync(const Request &r) {
    uint64_t bits = 0;
    if (!getValues(r, &bits)) return;
    uint8_t before[IO_IN_GROUPS];
    std::memcpy(before, s.levels, sizeof before);
    for (unsigned i = 0; i < r.count; i++) setLevel(r.bit[i], ((bits >> i) & 1u) != 0u);
    for (unsigned g = 0; g < IO_IN_GROUPS; g++) {
        if (s.levels[g] != before[g]) changed(g);
    }
}

/* Reads every pending event of an input request, in order. */
void drain(Request &r) {
    struct gpio_v2_line_event ev[16];
    bool lost = false;
    for (;;) {
        ssize_t n = ::read(r.fd, ev, sizeof ev);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) r.dead = true;
        if (n <= 0) break;
        size_t k = static_cast<size_t>(n) / sizeof ev[0];
        for (size_t i = 0; i < k; i++) {
            if (ev[i].seqno != r.seqno + 1u) lost = lost || r.seqno != 0u;
            r.seqno = ev[i].seqno;
            applyEvent(r, ev[i]);
        }
        if (static_cast<size_t>(n) < sizeof ev) break;
    }
    if (lost) resync(r);
}

void gpioService(const struct pollfd *fds, unsigned count, unsigned long long nowNs) {
    (void)nowNs;
    for (unsigned i = 0; i < count; i++) {
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
        for (unsigned c = 0; c < s.chipCount; c++) {
            Request &r = s.in[c];
            if (r.taken && r.fd == fds[i].fd && !r.dead) drain(r);
        }
    }
}

uint32_t gpioNextDueMs(unsigned long long nowNs) {
    (void)nowNs;
    return 0xFFFFFFFFu;
}

uint8_t gpioReadInputs(unsigned group) { return group < IO_IN_GROUPS ? s.levels[group] : 0u; }

bool gpioSetDebounce(unsigned group, uint8_t mask) {
    if (group >= IO_IN_GROUPS) return true;
    bool ok = true;
    for (unsigned c = 0; c < s.chipCount; c++) {
        Request &r = s.in[c];
        uint64_t want = r.debounce;
        for (unsigned i = 0; i < r.count; i++) {
            if (r.bit[i] / IO_GROUP_BITS != group) continue;
            bool on = ((static_cast<unsigned>(mask) >> (r.bit[i] % IO_GROUP_BITS)) & 1u) != 0u;
            want = on ? want | 1ull << i : want & ~(1ull << i);
        }
        if (want == r.debounce || !r.taken) continue;
        struct gpio_v2_line_config cfg;
        if (!buildConfig(r, true, want, &cfg) || ::ioctl(r.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &cfg) < 0) {
            ok = false;
            continue;
        }
        r.debounce = want;
    }
    return ok;
}

bool gpioWriteOutputs(unsigned group, uint8_t mask, uint8_t values) {
    if (group >= IO_OUT_GROUPS) return true;
    bool ok = true;
    for (unsigned c = 0; c < s.chipCount; c++) {
        const Request &r = s.out[c];
        struct gpio_v2_line_values v;
        v.bits = 0;
        v.mask = 0;
        for (unsigned i = 0; i < r.count; i++) {
            unsigned b = r.bit[i] % IO_GROUP_BITS;
            if (r.bit[i] / IO_GROUP_BITS != group || ((static_cast<unsigned>(mask) >> b) & 1u) == 0u) continue;
            v.mask |= 1ull << i;
            if (((static_cast<unsigned>(values) >> b) & 1u) != 0u) v.bits |= 1ull << i;
        }
        if (v.mask == 0u || !r.taken) continue;
        if (::ioctl(r.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) < 0) ok = false;
    }
    return ok;
}

/* Releases the requests. What a released output line shows is the chip
 * driver's: most leave it driven at its level; gpio-sim returns it to its
 * simulated pull. */
void gpioClose() { releaseAll(); }

}  // namespace

bool io_gpio_parse_offset(const char *text, uint32_t *pOffset) {
    if (text == nullptr || text[0] == '\0') return false;
    uint64_t v = 0;
    unsigned digits = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || ++digits > 10u) return false;
        v = v * 10u + static_cast<uint64_t>(*p - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *pOffset = static_cast<uint32_t>(v);
    return true;
}

void io_gpio_set_dev_dir(const char *dir) { devDir = dir != nullptr ? dir : "/dev"; }

const IO_LINES_T io_gpio_lines = {
    gpioOpen, gpioPollFds, gpioService, gpioNextDueMs, gpioReadInputs, gpioSetDebounce, gpioWriteOutputs, gpioClose,
};
