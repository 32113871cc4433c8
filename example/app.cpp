/* Application side of the example CiA 401 device: buffers, command line,
 * desktop notification, and the indications with their console display. */
#include "app.h"

#include <poll.h>
#include <spawn.h>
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
    FILE *fp = fopen(path, "r");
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

/* The notification command that runs, -1 when none; the text kept for when
 * it ends. */
static pid_t notifyPid = -1;
static char pendingText[sizeof(notification) + 1u];
static bool textPending = false;
/* The error of the last start (0: started), and the kinds already reported. */
static int lastStartError = 0;
static int reportedErrors[4] = {0, 0, 0, 0};

static bool startNotification(const char *text) {
    static char command[] = "notify-send";
    static char endOfOptions[] = "--";
    /* The text is the one argument; a text that looks like an option
     * (for example "-w", which would block until the notification is
     * closed) is preceded by "--" so that it stays the summary. */
    char *argvOne[] = {command, const_cast<char *>(text), nullptr};
    char *argvOpt[] = {command, endOfOptions, const_cast<char *>(text), nullptr};
    char **args = (text[0] == '-') ? argvOpt : argvOne;

    pid_t pid;
    lastStartError = posix_spawnp(&pid, command, nullptr, nullptr, args, environ);
    if (lastStartError != 0) {
        return false;
    }
    notifyPid = pid;
    return true;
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

/* Writes the whole text now or nothing. A pipe that polls writable takes a
 * write of up to PIPE_BUF bytes without blocking, all at once. */
static bool writeNow(const char *text, size_t len) {
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if ((poll(&out, 1u, 0) != 1) || ((out.revents & POLLOUT) == 0)) {
        return false;
    }
    ssize_t written;
    do {
        written = write(STDOUT_FILENO, text, len);
    } while ((written < 0) && (errno == EINTR));
    return written == static_cast<ssize_t>(len);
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

static unsigned long long monotonicNs(void) {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<unsigned long long>(now.tv_sec) * 1000000000ull) + static_cast<unsigned long long>(now.tv_nsec);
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
