// SPDX-License-Identifier: Apache-2.0
/* The non-blocking console: every line is written at once or dropped and
 * counted, never waited for. */
#include "device_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void console_start(void) {
    /* open takes the lowest free number, so going up from 0 fills exactly
     * the gaps */
    for (int fd = 0; fd <= 2; fd++) {
        if ((fcntl(fd, F_GETFD) < 0) && (errno == EBADF)) {
            const int opened = open("/dev/null", (fd == 0) ? O_RDONLY : O_WRONLY);
            if ((opened >= 0) && (opened != fd)) {
                (void)close(opened);
            }
        }
    }
    (void)setvbuf(stdout, nullptr, _IOLBF, 0);
}

/* Lines the console could not take since the last notice. */
static unsigned long droppedLines = 0u;

/* What the console is, judged anew when stdout changes (its device and
 * inode): a terminal or other character device is written through a
 * descriptor of its own, opened non-blocking on the same file. O_NONBLOCK on
 * stdout itself would change the open file description that the shell and
 * every other program on the terminal share; a second open of the terminal
 * is the device's own. Stdout is looked at before the first write after
 * console_poll (once per pass of the loop, and only in a pass that writes)
 * and after a write that failed, not before every line: the lines of one
 * pass (an RPDO's five) cost one fstat, not five. */
static dev_t consoleDev = 0;
static ino_t consoleIno = 0;
static mode_t consoleMode = 0;
static int consoleFd = -1;
/* Stdout is to be looked at before the next write. */
static bool lookAtStdout = true;

static void consoleLookAtStdout(void) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) {
        consoleMode = 0;
        return;
    }
    if ((consoleMode != 0) && (st.st_dev == consoleDev) && (st.st_ino == consoleIno) &&
        ((st.st_mode & S_IFMT) == (consoleMode & S_IFMT))) {
        return;
    }
    if (consoleFd >= 0) {
        (void)close(consoleFd);
        consoleFd = -1;
    }
    consoleDev = st.st_dev;
    consoleIno = st.st_ino;
    consoleMode = st.st_mode;
    if (S_ISCHR(st.st_mode)) {
        /* O_NOCTTY: the terminal never becomes the device's controlling one */
        consoleFd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
}

/* Writes what the console takes now without waiting; the count written, or
 * -1 when it takes nothing. A pipe that polls writable takes a write of up to
 * PIPE_BUF bytes at once; a socket is sent to without waiting; a terminal is
 * written through the non-blocking descriptor (which may take part of it); a
 * regular file takes everything. */
static ssize_t consoleTryWrite(const char *text, size_t len) {
    ssize_t written;
    if (consoleFd >= 0) {
        do {
            written = write(consoleFd, text, len);
        } while ((written < 0) && (errno == EINTR));
        return written;
    }
    if (S_ISSOCK(consoleMode)) {
        do {
            written = send(STDOUT_FILENO, text, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while ((written < 0) && (errno == EINTR));
        return written;
    }
    if (!S_ISREG(consoleMode)) {
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        if ((poll(&out, 1u, 0) != 1) || ((out.revents & POLLOUT) == 0)) {
            return -1;
        }
    }
    do {
        written = write(STDOUT_FILENO, text, len);
    } while ((written < 0) && (errno == EINTR));
    return written;
}

static ssize_t consoleWriteSome(const char *text, size_t len) {
    if (lookAtStdout) {
        consoleLookAtStdout();
        lookAtStdout = false;
    }
    const ssize_t written = consoleTryWrite(text, len);
    if (written <= 0) {
        /* stdout may be another file now: looked at again before the next try */
        lookAtStdout = true;
    }
    return written;
}

/* The end of a line of which the console took only a part: it goes out
 * before anything else. */
static char unsentText[512];
static size_t unsentLen = 0u;

static bool flushUnsent(void) {
    if (unsentLen == 0u) {
        return true;
    }
    const ssize_t written = consoleWriteSome(unsentText, unsentLen);
    if (written <= 0) {
        return false;
    }
    const size_t done = static_cast<size_t>(written);
    memmove(unsentText, unsentText + done, unsentLen - done);
    unsentLen -= done;
    return unsentLen == 0u;
}

/* Writes the text now, or nothing (false): never waits for the console. A
 * line the console took in part is completed before the next one. */
static bool writeNow(const char *text, size_t len) {
    if (!flushUnsent() || (len > sizeof(unsentText))) {
        return false;
    }
    const ssize_t written = consoleWriteSome(text, len);
    if (written <= 0) {
        return false;
    }
    const size_t done = static_cast<size_t>(written);
    memcpy(unsentText, text + done, len - done);
    unsentLen = len - done;
    return true;
}

/* The end of a line taken in part, then the notice of dropped lines: true
 * when nothing is left to report. */
static bool reportDropped(void);

/* One line now, after what stdio still holds; dropped and counted when the
 * console does not take it at once. */
static void writeLine(const char *text, size_t len) {
    (void)fflush(stdout);
    if (!reportDropped() || !writeNow(text, len)) {
        droppedLines++;
    }
}

/* In the event loop (which calls console_pass_done before its first pass
 * and after each) the lines of a pass wait in order until the pass has
 * ended, and one pass longer when the stack has work right behind it: an
 * RPDO's lines wait for the answer to the SDO request that came with it and
 * go out after that pass. Each line is then written as it would have been
 * at once (dropped and counted when the console does not take it), so the
 * text and its order stay the same; the device programs print nothing
 * through stdio in the loop, which would go out before the lines waiting.
 * When they fill the table they go out at once, and the new line waits in
 * their place (a line is at most 511 characters). The price:
 * a process killed or crashed within those two passes loses their lines. */
static constexpr size_t HELD_TEXT_MAX = 1024u;
static constexpr size_t HELD_LINES_MAX = 16u;
static char heldText[HELD_TEXT_MAX];
static uint16_t heldEnd[HELD_LINES_MAX];
static_assert((HELD_TEXT_MAX <= UINT16_MAX) && (HELD_TEXT_MAX >= 512u), "a line fits, and its end fits the table");
static size_t heldLines = 0u;
static bool inLoop = false;
/* The lines waiting have waited one pass already. */
static bool heldOnePass = false;

static bool holdLine(const char *text, size_t len) {
    const size_t start = (heldLines == 0u) ? 0u : heldEnd[heldLines - 1u];
    if ((heldLines == HELD_LINES_MAX) || (len > (HELD_TEXT_MAX - start))) {
        return false;
    }
    memcpy(&heldText[start], text, len);
    heldEnd[heldLines] = static_cast<uint16_t>(start + len);
    heldLines++;
    return true;
}

static void writeHeld(void) {
    size_t start = 0u;
    for (size_t i = 0u; i < heldLines; i++) {
        writeLine(&heldText[start], heldEnd[i] - start);
        start = heldEnd[i];
    }
    heldLines = 0u;
    heldOnePass = false;
}

/* A C variadic function on purpose: with the printf format attribute of its
 * declaration the compiler checks every console line's arguments against its
 * format. */
void console_printf(const char *format, ...) {  // NOLINT(cert-dcl50-cpp)
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    const size_t len = (static_cast<size_t>(n) < sizeof(line)) ? static_cast<size_t>(n) : (sizeof(line) - 1u);
    if (!inLoop) {
        writeLine(line, len);
        return;
    }
    if (!holdLine(line, len)) {
        /* full: the lines waiting go out now, and this one waits */
        writeHeld();
        (void)holdLine(line, len);
    }
}

bool console_poll(void) {
    lookAtStdout = true;
    inLoop = false;
    writeHeld();
    return reportDropped();
}

void console_pass_done(bool workWaits) {
    lookAtStdout = true;
    inLoop = true;
    if (workWaits && !heldOnePass && (heldLines != 0u)) {
        heldOnePass = true;
        return;
    }
    writeHeld();
    (void)reportDropped();
}

static bool reportDropped(void) {
    if (!flushUnsent()) {
        return false;
    }
    if (droppedLines == 0u) {
        return true;
    }
    char notice[64];
    const int m = snprintf(notice, sizeof(notice), "console: %lu lines dropped\n", droppedLines);
    if ((m <= 0) || !writeNow(notice, static_cast<size_t>(m))) {
        return false;
    }
    droppedLines = 0u;
    return true;
}

unsigned long console_dropped(void) { return droppedLines; }

/* Plain lines: no escape codes, no redraws. */
static bool plainConsole = false;

/* "device:inode", two decimal numbers, as systemd writes JOURNAL_STREAM. */
static bool parseDeviceInode(const char *text, unsigned long long *pDev, unsigned long long *pIno) {
    char *end = nullptr;
    errno = 0;
    *pDev = strtoull(text, &end, 10);
    if ((end == text) || (*end != ':') || (errno != 0)) {
        return false;
    }
    const char *second = end + 1;
    *pIno = strtoull(second, &end, 10);
    return (end != second) && (*end == '\0') && (errno == 0);
}

bool console_plain_wanted(void) {
    const char *noColor = getenv("NO_COLOR");
    if ((noColor != nullptr) && (noColor[0] != '\0')) {
        return true;
    }
    /* systemd sets JOURNAL_STREAM to "device:inode" of the stream it connects;
     * a child whose stdout was redirected elsewhere inherits the variable, so
     * it counts only when stdout is that very stream. */
    const char *journal = getenv("JOURNAL_STREAM");
    unsigned long long dev = 0u;
    unsigned long long ino = 0u;
    struct stat st;
    if ((journal == nullptr) || !parseDeviceInode(journal, &dev, &ino) || (fstat(STDOUT_FILENO, &st) != 0)) {
        return false;
    }
    return (static_cast<unsigned long long>(st.st_dev) == dev) && (static_cast<unsigned long long>(st.st_ino) == ino);
}

void console_set_plain(bool plain) { plainConsole = plain; }

bool console_plain(void) { return plainConsole; }
