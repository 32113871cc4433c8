// SPDX-License-Identifier: Apache-2.0
/* The I/O module's configuration file (the format is in io_config.h).
 *
 * Limits of the text: at most IO_CONFIG_FILE_MAX bytes, lines of at most
 * IO_CONFIG_LINE_MAX bytes (the newline not counted, comments counted), no
 * NUL byte and no control character other than tab (a carriage return before
 * the newline is taken as a blank, for files written on other systems).
 * Limits of the values: node-id 1..127 in decimal, serial a 32-bit number in
 * decimal or 0x hex, debounce-us 0..IO_CONFIG_DEBOUNCE_US_MAX in decimal
 * (one second: far beyond any contact bounce, and short enough that a
 * mistyped value shows at once), sim-socket the rest of the line (a path
 * may hold blanks) of at most IO_SOCKET_PATH_MAX bytes. A setting given
 * twice is an error too.
 *
 * Every error is one line, "FILE:LINE: what is wrong" (a whole-file error
 * "FILE: what is wrong"); a word of the file quoted in it is cut to
 * QUOTE_MAX bytes. */
#include "io_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

/* Largest file taken, in bytes. */
#define IO_CONFIG_FILE_MAX 65536u
/* Longest line, without its newline. */
#define IO_CONFIG_LINE_MAX 255u
/* Largest debounce period, in microseconds. */
#define IO_CONFIG_DEBOUNCE_US_MAX 1000000u

/* Longest word of the file quoted in a message. */
static constexpr int QUOTE_MAX = 40;
/* Most words of an entry: chip, line and each flag once. */
static constexpr unsigned ENTRY_WORDS_MAX = 6u;

namespace {

/* A piece of the text: not terminated. */
struct Span {
    const char *p;
    size_t len;
};

/* Where the messages go, and the line being read. */
struct Parse {
    const char *fileName;
    unsigned line;
    char *err;
    size_t errSize;
    IO_CONFIG_T *pConfig;
    /* The line each single setting came from, 0 while not given. */
    unsigned nodeIdLine;
    unsigned serialLine;
    unsigned backendLine;
    unsigned debounceLine;
    unsigned socketLine;
};

/* The flags by name. */
struct FlagName {
    const char *name;
    uint32_t flag;
};

}  // namespace

static const FlagName FLAG_NAMES[] = {
    {"pull-up", IO_LINE_PULL_UP},
    {"pull-down", IO_LINE_PULL_DOWN},
    {"bias-disabled", IO_LINE_BIAS_DISABLED},
    {"active-low", IO_LINE_ACTIVE_LOW},
};

/* Groups of the outputs and of the inputs. */
static const unsigned GROUPS_OF[2] = {IO_OUT_GROUPS, IO_IN_GROUPS};

static const uint32_t BIAS_FLAGS = IO_LINE_PULL_UP | IO_LINE_PULL_DOWN | IO_LINE_BIAS_DISABLED;

/* "FILE:LINE: " and the text; always false, for `return fail(...)`. */
static bool fail(const Parse *pParse, const char *format, ...) __attribute__((format(printf, 2, 3)));
static bool fail(const Parse *pParse, const char *format, ...) {  // NOLINT(cert-dcl50-cpp): printf-checked
    if ((pParse->err == nullptr) || (pParse->errSize == 0u)) {
        return false;
    }
    int used = snprintf(pParse->err, pParse->errSize, "%s:%u: ", pParse->fileName, pParse->line);
    if ((used < 0) || (static_cast<size_t>(used) >= pParse->errSize)) {
        return false;
    }
    va_list args;
    va_start(args, format);
    (void)vsnprintf(pParse->err + used, pParse->errSize - static_cast<size_t>(used), format, args);
    va_end(args);
    return false;
}

/* A whole-file error: "FILE: what". */
static bool failFile(const char *fileName, char *err, size_t errSize, const char *what) {
    if ((err != nullptr) && (errSize != 0u)) {
        (void)snprintf(err, errSize, "%s: %s", fileName, what);
    }
    return false;
}

static bool isBlank(char c) { return (c == ' ') || (c == '\t') || (c == '\r'); }

static int quoteLen(Span s) { return (s.len > static_cast<size_t>(QUOTE_MAX)) ? QUOTE_MAX : static_cast<int>(s.len); }

static bool spanIs(Span s, const char *word) { return (strlen(word) == s.len) && (memcmp(s.p, word, s.len) == 0); }

static Span trim(Span s) {
    while ((s.len != 0u) && isBlank(s.p[0])) {
        s.p++;
        s.len--;
    }
    while ((s.len != 0u) && isBlank(s.p[s.len - 1u])) {
        s.len--;
    }
    return s;
}

/* Splits s at blanks into at most max words; returns the number of words,
 * max + 1 when there are more. */
static unsigned splitWords(Span s, Span *pWords, unsigned max) {
    unsigned count = 0u;
    size_t i = 0u;
    while (i < s.len) {
        if (isBlank(s.p[i])) {
            i++;
            continue;
        }
        const size_t start = i;
        while ((i < s.len) && !isBlank(s.p[i])) {
            i++;
        }
        if (count == max) {
            return max + 1u;
        }
        pWords[count] = Span{s.p + start, i - start};
        count++;
    }
    return count;
}

/* A decimal number of at most 10 digits, or with allowHex 0x and 1 to 8 hex
 * digits; false when it is none or does not fit 32 bits. */
static bool parseNumber(Span s, bool allowHex, uint32_t *pValue) {
    unsigned long long value = 0u;
    if (allowHex && (s.len > 2u) && (s.p[0] == '0') && ((s.p[1] == 'x') || (s.p[1] == 'X'))) {
        if (s.len > 10u) {
            return false;
        }
        for (size_t i = 2u; i < s.len; i++) {
            const char c = s.p[i];
            unsigned digit = 0u;
            if ((c >= '0') && (c <= '9')) {
                digit = static_cast<unsigned>(c - '0');
            } else if ((c >= 'a') && (c <= 'f')) {
                digit = static_cast<unsigned>(c - 'a') + 10u;
            } else if ((c >= 'A') && (c <= 'F')) {
                digit = static_cast<unsigned>(c - 'A') + 10u;
            } else {
                return false;
            }
            value = (value << 4u) | digit;
        }
        *pValue = static_cast<uint32_t>(value);
        return true;
    }
    if ((s.len == 0u) || (s.len > 10u)) {
        return false;
    }
    for (size_t i = 0u; i < s.len; i++) {
        if ((s.p[i] < '0') || (s.p[i] > '9')) {
            return false;
        }
        value = (value * 10u) + static_cast<unsigned>(s.p[i] - '0');
    }
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    *pValue = static_cast<uint32_t>(value);
    return true;
}

/* A single setting given a second time. */
static bool once(const Parse *pParse, unsigned *pFirstLine, const char *key) {
    if (*pFirstLine != 0u) {
        return fail(pParse, "%s given twice (first on line %u)", key, *pFirstLine);
    }
    *pFirstLine = pParse->line;
    return true;
}

static bool setNodeId(Parse *pParse, Span value) {
    uint32_t n = 0u;
    if (!parseNumber(value, false, &n) || (n < 1u) || (n > 127u)) {
        return fail(pParse, "node-id '%.*s' is not a number from 1 to 127", quoteLen(value), value.p);
    }
    pParse->pConfig->nodeId = static_cast<uint8_t>(n);
    return true;
}

static bool setSerial(Parse *pParse, Span value) {
    uint32_t n = 0u;
    if (!parseNumber(value, true, &n)) {
        return fail(pParse, "serial '%.*s' is not a 32-bit number (decimal or 0x hex)", quoteLen(value), value.p);
    }
    pParse->pConfig->serial = n;
    pParse->pConfig->hasSerial = true;
    return true;
}

static bool setBackend(Parse *pParse, Span value) {
    if (spanIs(value, "gpio")) {
        pParse->pConfig->backend = IO_BACKEND_GPIO;
    } else if (spanIs(value, "sim")) {
        pParse->pConfig->backend = IO_BACKEND_SIM;
    } else {
        return fail(pParse, "backend '%.*s' is neither gpio nor sim", quoteLen(value), value.p);
    }
    return true;
}

static bool setDebounce(Parse *pParse, Span value) {
    uint32_t n = 0u;
    if (!parseNumber(value, false, &n) || (n > IO_CONFIG_DEBOUNCE_US_MAX)) {
        return fail(pParse, "debounce-us '%.*s' is not a number from 0 to %u", quoteLen(value), value.p,
                    IO_CONFIG_DEBOUNCE_US_MAX);
    }
    pParse->pConfig->debounceUs = n;
    return true;
}

static bool setSocket(Parse *pParse, Span value) {
    if (value.len > IO_SOCKET_PATH_MAX) {
        return fail(pParse, "sim-socket is longer than %u bytes", IO_SOCKET_PATH_MAX);
    }
    memcpy(pParse->pConfig->simSocket, value.p, value.len);
    pParse->pConfig->simSocket[value.len] = '\0';
    return true;
}

/* "G.B" of an entry: the group from 1 to groups, the bit 0..7; *pGroup from 0. */
static bool parseBit(const Parse *pParse, const char *dir, Span where, unsigned groups, unsigned *pGroup,
                     unsigned *pBit) {
    size_t dot = 0u;
    while ((dot < where.len) && (where.p[dot] != '.')) {
        dot++;
    }
    uint32_t group = 0u;
    uint32_t bit = 0u;
    if ((dot == where.len) || !parseNumber(Span{where.p, dot}, false, &group) ||
        !parseNumber(Span{where.p + dot + 1u, where.len - dot - 1u}, false, &bit)) {
        return fail(pParse, "'%s %.*s' is not '%s GROUP.BIT'", dir, quoteLen(where), where.p, dir);
    }
    if ((group < 1u) || (group > groups)) {
        return fail(pParse, "%s group %u is outside 1..%u", dir, group, groups);
    }
    if (bit >= IO_GROUP_BITS) {
        return fail(pParse, "%s bit %u is outside 0..%u", dir, bit, IO_GROUP_BITS - 1u);
    }
    *pGroup = group - 1u;
    *pBit = bit;
    return true;
}

/* The flags of an entry: each known, once, one bias at most. */
static bool parseFlags(const Parse *pParse, const Span *pWords, unsigned count, uint32_t *pFlags) {
    uint32_t flags = 0u;
    for (unsigned i = 0u; i < count; i++) {
        uint32_t flag = 0u;
        for (const FlagName &f : FLAG_NAMES) {
            if (spanIs(pWords[i], f.name)) {
                flag = f.flag;
            }
        }
        if (flag == 0u) {
            return fail(pParse, "unknown flag '%.*s' (pull-up, pull-down, bias-disabled or active-low)",
                        quoteLen(pWords[i]), pWords[i].p);
        }
        if ((flags & flag) != 0u) {
            return fail(pParse, "flag '%.*s' given twice", quoteLen(pWords[i]), pWords[i].p);
        }
        if (((flag & BIAS_FLAGS) != 0u) && ((flags & BIAS_FLAGS) != 0u)) {
            return fail(pParse, "flag '%.*s' together with another bias (pull-up, pull-down, bias-disabled)",
                        quoteLen(pWords[i]), pWords[i].p);
        }
        flags |= flag;
    }
    *pFlags = flags;
    return true;
}

/* The entry already naming chip and line, or nullptr. */
static const IO_LINE_CONF_T *findLine(const IO_CONFIG_T *pConfig, Span chip, Span line, const char **pDir,
                                      unsigned *pGroup, unsigned *pBit) {
    for (unsigned dir = 0u; dir < 2u; dir++) {
        const unsigned groups = GROUPS_OF[(dir == 0u) ? 1 : 0];
        for (unsigned g = 0u; g < groups; g++) {
            for (unsigned b = 0u; b < IO_GROUP_BITS; b++) {
                const IO_LINE_CONF_T *e = (dir == 0u) ? &pConfig->in[g][b] : &pConfig->out[g][b];
                if (e->used && spanIs(chip, e->chip) && spanIs(line, e->line)) {
                    *pDir = (dir == 0u) ? "in" : "out";
                    *pGroup = g + 1u;
                    *pBit = b;
                    return e;
                }
            }
        }
    }
    return nullptr;
}

/* "in G.B = CHIP LINE [FLAG...]" and "out ...". */
static bool setEntry(const Parse *pParse, const char *dir, Span where, Span value) {
    const bool input = (dir[0] == 'i');
    unsigned group = 0u;
    unsigned bit = 0u;
    if (!parseBit(pParse, dir, where, GROUPS_OF[input ? 1 : 0], &group, &bit)) {
        return false;
    }
    IO_LINE_CONF_T *e = input ? &pParse->pConfig->in[group][bit] : &pParse->pConfig->out[group][bit];
    if (e->used) {
        return fail(pParse, "%s %u.%u named twice (first on line %u)", dir, group + 1u, bit, e->fileLine);
    }
    Span words[ENTRY_WORDS_MAX];
    const unsigned count = splitWords(value, words, ENTRY_WORDS_MAX);
    if (count < 2u) {
        return fail(pParse, "%s %u.%u: expected CHIP LINE [FLAG...]", dir, group + 1u, bit);
    }
    if (count > ENTRY_WORDS_MAX) {
        return fail(pParse, "%s %u.%u: too many words (CHIP LINE and each flag once)", dir, group + 1u, bit);
    }
    for (unsigned i = 0u; i < 2u; i++) {
        if (words[i].len > IO_NAME_MAX) {
            return fail(pParse, "%s %u.%u: %s name longer than %u bytes", dir, group + 1u, bit,
                        (i == 0u) ? "chip" : "line", IO_NAME_MAX);
        }
    }
    uint32_t flags = 0u;
    if (!parseFlags(pParse, &words[2], count - 2u, &flags)) {
        return false;
    }
    const char *otherDir = "";
    unsigned otherGroup = 0u;
    unsigned otherBit = 0u;
    const IO_LINE_CONF_T *other = findLine(pParse->pConfig, words[0], words[1], &otherDir, &otherGroup, &otherBit);
    if (other != nullptr) {
        return fail(pParse, "%s %s already serves %s %u.%u (line %u)", other->chip, other->line, otherDir, otherGroup,
                    otherBit, other->fileLine);
    }
    memcpy(e->chip, words[0].p, words[0].len);
    e->chip[words[0].len] = '\0';
    memcpy(e->line, words[1].p, words[1].len);
    e->line[words[1].len] = '\0';
    e->flags = flags;
    e->fileLine = pParse->line;
    e->used = true;
    return true;
}

/* One setting: the key's words and the value, both trimmed. */
static bool setting(Parse *pParse, Span key, Span value) {
    Span words[3];
    const unsigned count = splitWords(key, words, 2u);
    if ((count == 2u) && (spanIs(words[0], "in") || spanIs(words[0], "out"))) {
        if (value.len == 0u) {
            return fail(pParse, "%.*s: missing value", quoteLen(key), key.p);
        }
        return setEntry(pParse, spanIs(words[0], "in") ? "in" : "out", words[1], value);
    }
    struct Single {
        const char *name;
        unsigned Parse::*firstLine;
        bool (*set)(Parse *, Span);
    };
    static const Single SINGLES[] = {
        {"node-id", &Parse::nodeIdLine, setNodeId},    {"serial", &Parse::serialLine, setSerial},
        {"backend", &Parse::backendLine, setBackend},  {"debounce-us", &Parse::debounceLine, setDebounce},
        {"sim-socket", &Parse::socketLine, setSocket},
    };
    for (const Single &s : SINGLES) {
        if ((count == 1u) && spanIs(words[0], s.name)) {
            if (value.len == 0u) {
                return fail(pParse, "%s: missing value", s.name);
            }
            return once(pParse, &(pParse->*s.firstLine), s.name) && s.set(pParse, value);
        }
    }
    if ((count == 1u) && (spanIs(words[0], "in") || spanIs(words[0], "out"))) {
        return fail(pParse, "'%.*s' needs GROUP.BIT", quoteLen(words[0]), words[0].p);
    }
    return fail(pParse, "unknown key '%.*s'", quoteLen(key), key.p);
}

/* One line of the file, without its newline. */
static bool parseLine(Parse *pParse, Span line) {
    if (line.len > IO_CONFIG_LINE_MAX) {
        return fail(pParse, "line longer than %u bytes", IO_CONFIG_LINE_MAX);
    }
    size_t end = 0u;
    for (size_t i = 0u; i < line.len; i++) {
        const unsigned char c = static_cast<unsigned char>(line.p[i]);
        if (c == 0u) {
            return fail(pParse, "NUL byte in the line");
        }
        if (((c < 0x20u) && (c != '\t') && (c != '\r')) || (c == 0x7Fu)) {
            return fail(pParse, "control character 0x%02X in the line", c);
        }
    }
    while ((end < line.len) && (line.p[end] != '#')) {
        end++;
    }
    const Span text = trim(Span{line.p, end});
    if (text.len == 0u) {
        return true;
    }
    const char *eq = static_cast<const char *>(memchr(text.p, '=', text.len));
    if (eq == nullptr) {
        return fail(pParse, "expected KEY = VALUE");
    }
    const size_t keyLen = static_cast<size_t>(eq - text.p);
    const Span key = trim(Span{text.p, keyLen});
    const Span value = trim(Span{eq + 1, text.len - keyLen - 1u});
    if (key.len == 0u) {
        return fail(pParse, "missing key before '='");
    }
    return setting(pParse, key, value);
}

bool io_config_parse(const char *fileName, const char *text, size_t len, IO_CONFIG_T *pConfig, char *err,
                     size_t errSize) {
    if ((err != nullptr) && (errSize != 0u)) {
        err[0] = '\0';
    }
    if (pConfig == nullptr) {
        return false;
    }
    memset(pConfig, 0, sizeof(*pConfig));
    pConfig->backend = IO_BACKEND_GPIO;
    pConfig->debounceUs = 10000u;
    if (fileName == nullptr) {
        fileName = "(configuration)";
    }
    if (len > IO_CONFIG_FILE_MAX) {
        return failFile(fileName, err, errSize, "larger than 65536 bytes");
    }
    if ((text == nullptr) && (len != 0u)) {
        return failFile(fileName, err, errSize, "no text");
    }
    Parse parse = {fileName, 0u, err, errSize, pConfig, 0u, 0u, 0u, 0u, 0u};
    size_t start = 0u;
    while (start < len) {
        const char *nl = static_cast<const char *>(memchr(text + start, '\n', len - start));
        const size_t end = (nl == nullptr) ? len : static_cast<size_t>(nl - text);
        parse.line++;
        if (!parseLine(&parse, Span{text + start, end - start})) {
            return false;
        }
        start = end + 1u;
    }
    return true;
}

/* The file's bytes, one more than the largest file so that a larger one shows. */
static char fileBuffer[IO_CONFIG_FILE_MAX + 1u];

bool io_config_load(const char *path, IO_CONFIG_T *pConfig, char *err, size_t errSize) {
    if (path == nullptr) {
        return failFile("(configuration)", err, errSize, "no file named");
    }
    /* Non-blocking, so that a FIFO at the path does not stall the start. */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return failFile(path, err, errSize, strerror(errno));
    }
    struct stat st = {};
    if ((fstat(fd, &st) != 0) || !S_ISREG(st.st_mode)) {
        (void)close(fd);
        return failFile(path, err, errSize, "not a regular file");
    }
    size_t len = 0u;
    while (len < sizeof(fileBuffer)) {
        const ssize_t got = read(fd, fileBuffer + len, sizeof(fileBuffer) - len);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int readErrno = errno;
            (void)close(fd);
            return failFile(path, err, errSize, strerror(readErrno));
        }
        if (got == 0) {
            break;
        }
        len += static_cast<size_t>(got);
    }
    (void)close(fd);
    return io_config_parse(path, fileBuffer, len, pConfig, err, errSize);
}
