// SPDX-License-Identifier: Apache-2.0
/* Application side of the example CiA 401 device: buffers, command line,
 * desktop notification, and the indications with their console display. */
#include "app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "co_led.h"
#include "co_odaccess.h"

extern char **environ;

char can_device_name[100];
char can_interface_name[16];
char uname[256];
char notification[100];
UNSIGNED8 can_node_id = static_cast<UNSIGNED8>(CO_NODE_ID);

/* Device names are shown cut to this many characters. */
static constexpr int DEVICE_NAME_MAX = 49;

/* LED states as last reported: [0] green RUN, [1] red ERROR; 0 = off. */
static int leds[2];

void usage(void) {
    printf("use: slave* [-D device] [-i interface] [-n node-ID]\nDefault CAN device is can0\n"
           "Node-ID 1..127 from -n or %s, default %u\n",
           APP_NODE_ID_ENV, static_cast<unsigned>(CO_NODE_ID));
}

bool parse_node_id(const char *text, UNSIGNED8 *pNodeId) {
    if (text == nullptr) {
        return false;
    }
    unsigned value = 0u;
    size_t len = 0u;
    for (; text[len] != '\0'; len++) {
        if ((len == 3u) || (text[len] < '0') || (text[len] > '9')) {
            return false;
        }
        value = (value * 10u) + static_cast<unsigned>(text[len] - '0');
    }
    if ((len == 0u) || (value < CO_NODE_ID_MIN) || (value > CO_NODE_ID_MAX)) {
        return false;
    }
    *pNodeId = static_cast<UNSIGNED8>(value);
    return true;
}

/* The refusal of a node-ID; the value is shown cut to 16 characters. */
static int refuseNodeId(const char *source, const char *text) {
    printf("invalid node-ID '%.16s' from %s, use a number from %u to %u\n", text, source,
           static_cast<unsigned>(CO_NODE_ID_MIN), static_cast<unsigned>(CO_NODE_ID_MAX));
    return 1;
}

/* Without -n: the environment's node-ID, when it is set. */
static int nodeIdFromEnvironment(void) {
    const char *env = getenv(APP_NODE_ID_ENV);
    if ((env != nullptr) && !parse_node_id(env, &can_node_id)) {
        return refuseNodeId(APP_NODE_ID_ENV, env);
    }
    return APP_CONTINUE;
}

/* A name the kernel takes for a network interface: 1 to 15 characters, no
 * '/', ':' or white space, not "." or "..". */
static bool valid_interface_name(const char *name) {
    const size_t len = strnlen(name, sizeof(can_interface_name));
    if ((len == 0u) || (len >= sizeof(can_interface_name)) || (strcmp(name, ".") == 0) || (strcmp(name, "..") == 0)) {
        return false;
    }
    return strpbrk(name, "/: \t\n\v\f\r") == nullptr;
}

int parse_options(int argc, char *argv[]) {
    (void)snprintf(can_device_name, sizeof(can_device_name), "%s", "/dev/can0");
    (void)snprintf(can_interface_name, sizeof(can_interface_name), "%s", "can0");
    can_node_id = static_cast<UNSIGNED8>(CO_NODE_ID);
    bool nodeIdGiven = false;

    /* 0 makes glibc's getopt start from scratch, so the parser can run again. */
    optind = 0;
    int opt;
    while ((opt = getopt(argc, argv, "b:D:hi:n:")) != -1) {
        switch (opt) {
        case 'D':
            if ((optarg[0] == '.') || (optarg[0] == '/')) {
                (void)snprintf(can_device_name, DEVICE_NAME_MAX + 1, "%s", optarg);
            } else {
                (void)snprintf(can_device_name, DEVICE_NAME_MAX + 1, "/dev/%s", optarg);
            }
            break;
        case 'i':
            if (!valid_interface_name(optarg)) {
                printf("invalid interface name, use 1 to 15 characters without '/', ':' or spaces\n");
                return 1;
            }
            (void)snprintf(can_interface_name, sizeof(can_interface_name), "%s", optarg);
            break;
        case 'n':
            if (!parse_node_id(optarg, &can_node_id)) {
                return refuseNodeId("-n", optarg);
            }
            nodeIdGiven = true;
            break;
        case 'b':
            /* SocketCAN takes the bit rate from the interface configuration. */
            printf("Use the ip tool to set baudrate as user root\n");
            return 1;
        case 'h':
        default:
            /* -h, or an unknown option: getopt has printed its complaint
             * already. */
            usage();
            return 0;
        }
    }
    return nodeIdGiven ? APP_CONTINUE : nodeIdFromEnvironment();
}

void read_version(const char *path) {
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        (void)snprintf(uname, sizeof(uname), "%s", "can't open /proc/version");
        return;
    }
    if (fgets(uname, static_cast<int>(sizeof(uname)), fp) == nullptr) {
        uname[0] = '\0';
    }
    (void)fclose(fp);
}

void get_version(void) { read_version("/proc/version"); }

static unsigned long long monotonicNs(void) {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<unsigned long long>(now.tv_sec) * 1000000000ull) + static_cast<unsigned long long>(now.tv_nsec);
}

/* The notification command that runs, -1 when none; the text kept for when
 * it ends. */
static pid_t notifyPid = -1;
static char pendingText[sizeof(notification) + 1u];
static bool textPending = false;
/* The error of the last start (0: started), and the kinds already reported. */
static int lastStartError = 0;
static int reportedErrors[4] = {0, 0, 0, 0};

/* A command that has not ended after NOTIFY_LIMIT_NS is asked to end
 * (SIGTERM), and killed when it is still there NOTIFY_KILL_NS later; then the
 * newest waiting text is shown. notifyStopSent: 0 none, 1 SIGTERM, 2 SIGKILL. */
static constexpr unsigned long long NOTIFY_LIMIT_NS = 5000000000ull;
static constexpr unsigned long long NOTIFY_KILL_NS = 1000000000ull;
static unsigned long long notifyStartNs = 0ull;
static unsigned long long notifyStopNs = 0ull;
static int notifyStopSent = 0;

/* What the command gets of the device's environment: what a desktop
 * notification needs to find the command, the session bus and the display,
 * and the user's language. Nothing else: no LD_PRELOAD, nothing meant for the
 * device. */
static const char *const NOTIFY_ENV_NAMES[] = {"PATH",
                                               "HOME",
                                               "USER",
                                               "LOGNAME",
                                               "LANG",
                                               "LANGUAGE",
                                               "LC_ALL",
                                               "LC_CTYPE",
                                               "LC_MESSAGES",
                                               "DISPLAY",
                                               "WAYLAND_DISPLAY",
                                               "XDG_RUNTIME_DIR",
                                               "DBUS_SESSION_BUS_ADDRESS"};
static constexpr size_t NOTIFY_ENV_MAX = (sizeof(NOTIFY_ENV_NAMES) / sizeof(NOTIFY_ENV_NAMES[0])) + 1u;
static char *notifyEnv[NOTIFY_ENV_MAX];

static void buildNotifyEnvironment(void) {
    size_t n = 0u;
    for (char **entry = environ; (entry != nullptr) && (*entry != nullptr) && (n < (NOTIFY_ENV_MAX - 1u)); entry++) {
        for (const char *name : NOTIFY_ENV_NAMES) {
            const size_t len = strlen(name);
            if ((strncmp(*entry, name, len) == 0) && ((*entry)[len] == '=')) {
                notifyEnv[n] = *entry;
                n++;
                break;
            }
        }
    }
    notifyEnv[n] = nullptr;
}

/* The child's descriptors: 0 to 2 on /dev/null (the console belongs to the
 * device, and what the command prints would break its in-place LED line and
 * could stall it), nothing else. Set up once: the file actions allocate. Its
 * own process group, so that ending it ends whatever it started. */
static posix_spawn_file_actions_t notifyFiles;
static posix_spawnattr_t notifyAttr;
static bool notifySetUp = false;

static bool setUpNotification(void) {
    if (notifySetUp) {
        return true;
    }
    static const char devNull[] = "/dev/null";
    if (posix_spawn_file_actions_init(&notifyFiles) != 0) {
        return false;
    }
    if ((posix_spawn_file_actions_addopen(&notifyFiles, STDIN_FILENO, devNull, O_RDONLY, 0) != 0) ||
        (posix_spawn_file_actions_addopen(&notifyFiles, STDOUT_FILENO, devNull, O_WRONLY, 0) != 0) ||
        (posix_spawn_file_actions_adddup2(&notifyFiles, STDOUT_FILENO, STDERR_FILENO) != 0) ||
        (posix_spawn_file_actions_addclosefrom_np(&notifyFiles, STDERR_FILENO + 1) != 0) ||
        (posix_spawnattr_init(&notifyAttr) != 0)) {
        (void)posix_spawn_file_actions_destroy(&notifyFiles);
        return false;
    }
    (void)posix_spawnattr_setflags(&notifyAttr, POSIX_SPAWN_SETPGROUP);
    (void)posix_spawnattr_setpgroup(&notifyAttr, 0);
    notifySetUp = true;
    return true;
}

static bool startNotification(const char *text) {
    static char command[] = "notify-send";
    static char endOfOptions[] = "--";
    /* The text is the one argument; a text that looks like an option
     * (for example "-w", which would block until the notification is
     * closed) is preceded by "--" so that it stays the summary. */
    char *argvOne[] = {command, const_cast<char *>(text), nullptr};
    char *argvOpt[] = {command, endOfOptions, const_cast<char *>(text), nullptr};
    char **args = (text[0] == '-') ? argvOpt : argvOne;

    if (!setUpNotification()) {
        lastStartError = ENOMEM;
        return false;
    }
    buildNotifyEnvironment();
    pid_t pid;
    lastStartError = posix_spawnp(&pid, command, &notifyFiles, &notifyAttr, args, notifyEnv);
    if (lastStartError != 0) {
        return false;
    }
    notifyPid = pid;
    notifyStartNs = monotonicNs();
    notifyStopSent = 0;
    return true;
}

/* Ends a command that ran past its time limit: SIGTERM to its group, said
 * once on the console, SIGKILL if it is still there a while later. */
static void limitNotification(void) {
    const unsigned long long now = monotonicNs();
    if ((notifyStopSent == 0) && ((now - notifyStartNs) >= NOTIFY_LIMIT_NS)) {
        (void)kill(-notifyPid, SIGTERM);
        notifyStopSent = 1;
        notifyStopNs = now;
        console_printf("notify-send did not end within 5 s: stopped\n");
    } else if ((notifyStopSent == 1) && ((now - notifyStopNs) >= NOTIFY_KILL_NS)) {
        (void)kill(-notifyPid, SIGKILL);
        notifyStopSent = 2;
    } else {
        /* within its time, or killed and not yet reaped */
    }
}

/* A text written by a client that no notification shows gets one console
 * line, once per kind of failure: a device without notify-send must not
 * print a line for every write. */
static void reportStartFailure(void) {
    for (int &kind : reportedErrors) {
        if (kind == lastStartError) {
            return;
        }
        if (kind == 0) {
            kind = lastStartError;
            if (lastStartError == ENOENT) {
                console_printf("notify-send: not found\n");
            } else if (lastStartError == EACCES) {
                console_printf("notify-send: permission denied\n");
            } else {
                console_printf("notify-send: cannot be started (error %d)\n", lastStartError);
            }
            return;
        }
    }
}

static void showWrittenText(const char *text) {
    if (!show_notification(text)) {
        reportStartFailure();
    }
}

bool show_notification(const char *text) {
    if (notifyPid < 0) {
        return startNotification(text);
    }
    /* One process at a time: a flood of writes cannot fork a flood. Only the
     * newest waiting text is kept: it is what the object holds now. */
    (void)snprintf(pendingText, sizeof(pendingText), "%s", text);
    textPending = true;
    return true;
}

void notification_poll(void) {
    if (notifyPid >= 0) {
        int status;
        const pid_t done = waitpid(notifyPid, &status, WNOHANG);
        if ((done == 0) || ((done < 0) && (errno == EINTR))) {
            limitNotification();
            return; /* still running */
        }
        /* ended (or no longer our child): its slot is free */
        notifyPid = -1;
    }
    if (textPending) {
        textPending = false;
        if (!startNotification(pendingText)) {
            reportStartFailure();
        }
    }
}

bool notification_busy(void) { return (notifyPid >= 0) || textPending; }

/* Lines the console could not take since the last notice. */
static unsigned long droppedLines = 0u;

/* What the console is, judged anew when stdout changes (its device and
 * inode): a terminal or other character device is written through a
 * descriptor of its own, opened non-blocking on the same file. O_NONBLOCK on
 * stdout itself would change the open file description that the shell and
 * every other program on the terminal share; a second open of the terminal
 * is the device's own. */
static dev_t consoleDev = 0;
static ino_t consoleIno = 0;
static mode_t consoleMode = 0;
static int consoleFd = -1;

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
static ssize_t consoleWriteSome(const char *text, size_t len) {
    consoleLookAtStdout();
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

/* A C variadic function on purpose: with the printf format attribute (app.h)
 * the compiler checks every console line's arguments against its format. */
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
    /* whatever stdio still holds comes first */
    (void)fflush(stdout);
    if (!console_poll() || !writeNow(line, len)) {
        droppedLines++;
    }
}

bool console_poll(void) {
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

/* One counter step every 2 ms; the values run 0..5000. */
static constexpr unsigned long long COUNTER_STEP_NS = 2000000ull;
static constexpr unsigned long long COUNTER_VALUES = 5001ull;
static unsigned long long counterStartNs = 0ull;

UNSIGNED16 counter_value(unsigned long long elapsedNs) {
    return static_cast<UNSIGNED16>((elapsedNs / COUNTER_STEP_NS) % COUNTER_VALUES);
}

void counter_start(unsigned long long nowNs) { counterStartNs = nowNs; }

void counter_update(unsigned long long nowNs) {
    const UNSIGNED16 i = counter_value((nowNs > counterStartNs) ? (nowNs - counterStartNs) : 0ull);
    (void)coOdPutObj_u16(0x3000u, 1u, i);
    (void)coOdPutObj_u16(0x3000u, 2u, static_cast<UNSIGNED16>(5000u - i));
}

/* Plain console: no escape codes, a line per change of an LED's state. */
static bool plainConsole = false;
/* The LED states of the last plain line; none printed yet. */
static bool plainShown = false;
static CO_LED_STATE_T plainGreen = CO_LED_STATE_OFF;
static CO_LED_STATE_T plainRed = CO_LED_STATE_OFF;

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

void console_set_plain(bool plain) {
    plainConsole = plain;
    plainShown = false;
}

static const char *ledStateName(CO_LED_STATE_T state) {
    switch (state) {
    case CO_LED_STATE_OFF:
        return "off";
    case CO_LED_STATE_FLICKERING:
        return "flickering";
    case CO_LED_STATE_FLASH_1:
        return "single flash";
    case CO_LED_STATE_FLASH_2:
        return "double flash";
    case CO_LED_STATE_FLASH_3:
        return "triple flash";
    case CO_LED_STATE_BLINKING:
        return "blinking";
    case CO_LED_STATE_ON:
        return "on";
    default:
        return "unknown";
    }
}

static void showLEDStates(void) {
    const CO_LED_STATE_T green = coLedGetGreen();
    const CO_LED_STATE_T red = coLedGetRed();
    if (plainShown && (green == plainGreen) && (red == plainRed)) {
        return;
    }
    plainShown = true;
    plainGreen = green;
    plainRed = red;
    console_printf("LEDs: green %s, red %s\n", ledStateName(green), ledStateName(red));
}

void showLEDs(void) {
    if (plainConsole) {
        showLEDStates();
        return;
    }
    console_printf("> \033[1m\033[32m%c  \033[1m\033[31m%c\033[0m\r", (leds[0] != 0) ? 'O' : ' ',
                   (leds[1] != 0) ? 'O' : ' ');
}

void byte_out_printf(UNSIGNED8 port) {
    UNSIGNED8 value = 0u;
    UNSIGNED8 polarity = 0u;
    (void)coOdGetObj_u8(0x6200u, port, &value);
    if (coOdGetObj_u8(0x6202u, port, &polarity) == RET_OK) {
        value = static_cast<UNSIGNED8>(value ^ polarity);
    }
    console_printf("digout port:%2d, value:0x%02x, %3d\n", port, value, value);
}

RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute == CO_TRUE) {
        console_printf("nmtInd: New NMT state %d\n", static_cast<int>(newState));
        showLEDs();
        /* A reset node restored 0x2002 to its default just before this
         * reset communication; the process is still the same one. */
        if (newState == CO_NMT_STATE_RESET_COMM) {
            (void)coOdPutObj_u32(0x2002u, 0u, static_cast<UNSIGNED32>(getpid()));
        }
    }
    return RET_OK;
}

void hbState(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState) {
    if (state == CO_ERRCTRL_DUPLICATE_NODE_ID) {
        console_printf("hbInd: duplicate node-ID %d on the bus\n", nodeId);
        showLEDs();
        return;
    }
    console_printf("hbInd: HB Event %d node %d nmtState: %d\n", static_cast<int>(state), nodeId,
                   static_cast<int>(nmtState));
    showLEDs();
}

RET_T sdoServerReadInd(BOOL_T execute, UNSIGNED8, UNSIGNED16 index, UNSIGNED8) {
    /* the counters hold the value of the moment they are read */
    if ((execute == CO_TRUE) && (index == 0x3000u)) {
        counter_update(monotonicNs());
    }
    return RET_OK;
}

/* Accepts every write: the dictionary's own checks (access, size, limits)
 * are all this device needs. */
RET_T sdoServerCheckWriteInd(BOOL_T, UNSIGNED8, UNSIGNED16, UNSIGNED8, const UNSIGNED8 *) { return RET_OK; }

RET_T sdoServerWriteInd(BOOL_T execute, UNSIGNED8, UNSIGNED16 index, UNSIGNED8 subIndex) {
    if (execute != CO_TRUE) {
        return RET_OK;
    }
    if ((index == 0x6200u) && (subIndex != 0u)) {
        byte_out_printf(subIndex);
        showLEDs();
    }
    if (index == 0x2100u) {
        /* A text of the full 100 characters has no terminator in the object. */
        char text[sizeof(notification) + 1u];
        size_t len = strnlen(notification, sizeof(notification));
        memcpy(text, notification, len);
        text[len] = '\0';
        showWrittenText(text);
    }
    return RET_OK;
}

void pdoInd(UNSIGNED16 pdoNr) {
    console_printf("pdoInd: pdo %d received\n", pdoNr);
    if (pdoNr == 1u) {
        byte_out_printf(1u);
        byte_out_printf(2u);
        byte_out_printf(3u);
    }
    showLEDs();
}

void pdoRecEvent(UNSIGNED16 pdoNr) {
    console_printf("pdoRecEvent: pdo %d time out\n", pdoNr);
    showLEDs();
}

void ledGreenInd(BOOL_T on) {
    leds[0] = static_cast<int>(on);
    showLEDs();
}

void ledRedInd(BOOL_T on) {
    leds[1] = static_cast<int>(on);
    showLEDs();
}

void canInd(CO_CAN_STATE_T canState) {
    switch (canState) {
    case CO_CAN_STATE_BUS_OFF:
        console_printf("CAN: Bus Off\n");
        break;
    case CO_CAN_STATE_BUS_ON:
        console_printf("CAN: Bus On\n");
        break;
    case CO_CAN_STATE_PASSIVE:
        /* spelled so on purpose: the device's fixed console text */
        console_printf("CAN: Passiv\n");
        break;
    case CO_CAN_STATE_UNCHANGED:
    default:
        break;
    }
}

void commInd(CO_COMM_STATE_EVENT_T commEvent) {
    const char *line = nullptr;
    switch (commEvent) {
    case CO_COMM_STATE_EVENT_BUS_OFF:
    case CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY: /* one line for both, as specified for the console */
        line = "COMM-Event Bus Off";
        break;
    case CO_COMM_STATE_EVENT_BUS_ON:
        line = "COMM-Event Bus On";
        break;
    case CO_COMM_STATE_EVENT_PASSIVE:
        line = "COMM-Event Bus Passive";
        break;
    case CO_COMM_STATE_EVENT_ACTIVE:
        line = "COMM-Event Bus Active";
        break;
    case CO_COMM_STATE_EVENT_CAN_OVERRUN:
        line = "COMM-Event CAN Overrun";
        break;
    case CO_COMM_STATE_EVENT_REC_QUEUE_FULL:
        line = "COMM-Event Rec Queue Full";
        break;
    case CO_COMM_STATE_EVENT_REC_QUEUE_OVERFLOW:
        line = "COMM-Event Rec Queue Overflow";
        break;
    case CO_COMM_STATE_EVENT_TR_QUEUE_FULL:
        line = "COMM-Event Tr Queue Full";
        break;
    case CO_COMM_STATE_EVENT_TR_QUEUE_OVERFLOW:
        line = "COMM-Event Tr Queue Overflow";
        break;
    case CO_COMM_STATE_EVENT_TR_QUEUE_EMPTY:
        line = "COMM-Event Tr Queue Empty";
        break;
    case CO_COMM_STATE_EVENT_REC_QUEUE_EMPTY: /* no line: it follows every burst */
    case CO_COMM_STATE_EVENT_NONE:
    default:
        break;
    }
    if (line != nullptr) {
        console_printf("%s\n", line);
    }
}
