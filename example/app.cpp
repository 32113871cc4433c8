// SPDX-License-Identifier: Apache-2.0
/* Application side of the example CiA 401 device: buffers, command line,
 * desktop notification, and the indications with their console display. */
#include "app.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "co_led.h"
#include "co_odaccess.h"

extern char **environ;

char can_device_name[100];
char uname[256];
char notification[100];

/* Device names are shown cut to this many characters. */
static constexpr int DEVICE_NAME_MAX = 49;

/* LED states as last reported: [0] green RUN, [1] red ERROR; 0 = off. */
static int leds[2];

void usage(void) {
    printf("use: slave* [-D device] [-i interface] [-n node-ID]\nDefault CAN device is can0\n"
           "Node-ID 1..127 from -n or %s, default %u\n",
           DEVICE_NODE_ID_ENV, static_cast<unsigned>(CO_NODE_ID));
}

/* The device's own options; -i and -n are the shared parser's. */
static int deviceOption(int opt, const char *arg) {
    switch (opt) {
    case 'D':
        if ((arg[0] == '.') || (arg[0] == '/')) {
            (void)snprintf(can_device_name, DEVICE_NAME_MAX + 1, "%s", arg);
        } else {
            (void)snprintf(can_device_name, DEVICE_NAME_MAX + 1, "/dev/%s", arg);
        }
        return APP_CONTINUE;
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

int parse_options(int argc, char *argv[]) {
    const DEVICE_OPTIONS_T options = {"b:D:h", deviceOption, static_cast<UNSIGNED8>(CO_NODE_ID), stdout};
    (void)snprintf(can_device_name, sizeof(can_device_name), "%s", "/dev/can0");
    return device_parse_options(argc, argv, &options);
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

/* The LED states of the last plain line; none printed yet, or the terminal's
 * LED line was drawn since. */
static bool plainShown = false;
static CO_LED_STATE_T plainGreen = CO_LED_STATE_OFF;
static CO_LED_STATE_T plainRed = CO_LED_STATE_OFF;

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
    if (console_plain()) {
        showLEDStates();
        return;
    }
    plainShown = false;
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
    case CO_COMM_STATE_EVENT_BUS_OFF_RECOVERY: /* one line for both: the fixed console text */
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
