/* SocketCAN driver: one raw CAN socket on can0 (or the interface chosen with
 * codrvCanSetInterface), polled from the main loop.
 * Received standard data frames go into the stack's receive ring, queued
 * messages are written one per start of transmission, and error frames
 * become bus-state events. Nothing here blocks and nothing takes a lock:
 * every entry point runs on the main thread. */
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "co_commtask.h"
#include "co_drv.h"
#include "codrv_socketcan.h"

static_assert(CODRV_CAN_IFNAME_MAX + 1u == IFNAMSIZ, "interface names as the kernel takes them");

/* The interface the device talks on, and its index once bound. */
static char canInterface[IFNAMSIZ] = "can0";
static int canInterfaceIndex = 0;
/* Bytes asked for as socket receive buffer: bursts wait there while the
 * receive ring is full. */
static constexpr int RX_BUFFER_SIZE = 500000;

static_assert(sizeof(struct can_frame) == 16u, "classic CAN frame record");

/* While the interface is down, a write is tried this often (milliseconds). */
static constexpr UNSIGNED32 NET_DOWN_RETRY_MS = 200u;

/* -1 until codrvCanInit opens it (not 0, which is a valid descriptor): every
 * entry point checks it first. */
static int mBSDSocket = -1;
static BOOL_T canEnabled = CO_FALSE;
/* Taken from the transmit queue and not yet written. */
static CO_CAN_MSG_T *pTxBuf = nullptr;
/* The interface is down (a write failed with ENETDOWN): reported once as
 * bus-off; the next write is tried at netRetryMs on the monotonic clock. */
static BOOL_T netDown = CO_FALSE;
static UNSIGNED32 netRetryMs = 0u;
/* A frame was written since codrvCanTransmitActive was last asked. */
static BOOL_T txWritten = CO_FALSE;
/* Version of the stack's receive identifiers the kernel filter was set for;
 * 0 = none set yet (every frame passes until the stack has COBs). */
static UNSIGNED32 filterVersion = 0u;
/* Filter entries: the stack's receive COBs and the error-control range. */
static constexpr UNSIGNED8 FILTER_MAX = 16u;

static UNSIGNED32 monotonicMs(void) {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<UNSIGNED32>((static_cast<unsigned long long>(now.tv_sec) * 1000ull) +
                                   (static_cast<unsigned long long>(now.tv_nsec) / 1000000ull));
}

/* Milliseconds until the next write may be tried, 0 when now. */
static UNSIGNED32 netRetryDelayMs(void) {
    if (netDown != CO_TRUE) {
        return 0u;
    }
    const UNSIGNED32 left = netRetryMs - monotonicMs();
    /* wrapped (the retry time has passed) or beyond the retry period */
    return (left > NET_DOWN_RETRY_MS) ? 0u : left;
}

static void setReceiveBuffer(void) {
    const int size = RX_BUFFER_SIZE;
    if (setsockopt(mBSDSocket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) < 0) {
        /* Without privileges the kernel caps the size at rmem_max. */
        if (setsockopt(mBSDSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0) {
            perror("setsockopt SO_RCVBUF");
        } else {
            int actual = 0;
            socklen_t len = sizeof(actual);
            if (getsockopt(mBSDSocket, SOL_SOCKET, SO_RCVBUF, &actual, &len) < 0) {
                perror("getsockopt SO_RCVBUF");
            } else if (actual < (2 * size)) {
                /* Linux reports twice the requested size when it was granted. */
                (void)fprintf(stderr,
                              "The socket receive buffer size was adjusted due to /proc/sys/net/core/rmem_max.\n");
            }
        }
    }
}

RET_T codrvCanSetInterface(const char *name) {
    if (name == nullptr) {
        return RET_INVALID_PARAMETER;
    }
    const size_t len = strnlen(name, IFNAMSIZ);
    if ((len == 0u) || (len > CODRV_CAN_IFNAME_MAX)) {
        return RET_INVALID_PARAMETER;
    }
    memcpy(canInterface, name, len);
    canInterface[len] = '\0';
    return RET_OK;
}

int codrvCanInterfaceIndex(void) { return canInterfaceIndex; }

RET_T codrvCanInit(UNSIGNED16 bitRate) {
    mBSDSocket = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (mBSDSocket < 0) {
        perror("socket");
        return RET_DRV_ERROR;
    }

    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, canInterface, sizeof(canInterface));
    if (ioctl(mBSDSocket, SIOCGIFINDEX, &ifr) < 0) {
        perror("SIOCGIFINDEX");
        return RET_DRV_ERROR;
    }

    /* Deliberate: Linux passes no error frames to a raw socket whose error
     * filter is empty (the default), so bus-off and error-passive would never
     * reach the stack. Ask for exactly the classes the handler evaluates:
     * the controller class and the restart report bring the way back. */
    const can_err_mask_t errMask = CAN_ERR_BUSOFF | CAN_ERR_ACK | CAN_ERR_TRX | CAN_ERR_CRTL | CAN_ERR_RESTARTED;
    if (setsockopt(mBSDSocket, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errMask, sizeof(errMask)) < 0) {
        perror("setsockopt CAN_RAW_ERR_FILTER");
    }

    struct sockaddr_can addr;
    memset(&addr, 0, sizeof(addr));
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(mBSDSocket, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        perror("bind");
        return RET_DRV_ERROR;
    }
    canInterfaceIndex = ifr.ifr_ifindex;

    setReceiveBuffer();

    int rxBuf = 0;
    socklen_t len = sizeof(rxBuf);
    if (getsockopt(mBSDSocket, SOL_SOCKET, SO_RCVBUF, &rxBuf, &len) == 0) {
        printf("rxbuf %d\n", rxBuf);
    }

    return codrvCanSetBitRate(bitRate);
}

RET_T codrvCanSetBitRate(UNSIGNED16) {
    /* The bit rate belongs to the interface configuration (ip link). The
     * leading blank is part of the device's fixed message text. */
    (void)fprintf(stderr, " setting bitrate not supported by SocketCan\n");
    return RET_OK;
}

RET_T codrvCanEnable(void) {
    canEnabled = CO_TRUE;
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    return RET_OK;
}

RET_T codrvCanDisable(void) {
    canEnabled = CO_FALSE;
    return RET_OK;
}

/* Writes one message as a classic CAN frame. RET_OK once the whole frame is
 * written (and the queue told so), else RET_DRV_ERROR. */
static RET_T codrvCanTransmit(CO_CAN_MSG_T *pBuf) {
    struct can_frame frame;
    memset(&frame, 0, sizeof(frame));

    frame.can_id = pBuf->canCob.canId;
    if (pBuf->canCob.rtr == CO_TRUE) {
        frame.can_id |= CAN_RTR_FLAG;
    }
    if (pBuf->canCob.extended == CO_TRUE) {
        frame.can_id |= CAN_EFF_FLAG;
    }
    /* Deliberate: a length above 8 is written as 8, so a faulty message can
     * never make the driver read past its 8 data bytes. */
    const UNSIGNED8 len = (pBuf->len > CAN_MAX_DLEN) ? static_cast<UNSIGNED8>(CAN_MAX_DLEN) : pBuf->len;
    frame.len = len;
    if (pBuf->canCob.rtr != CO_TRUE) {
        memcpy(frame.data, pBuf->data, len);
    }

    const ssize_t written = write(mBSDSocket, &frame, sizeof(frame));
    if (written == static_cast<ssize_t>(sizeof(frame))) {
        if (netDown == CO_TRUE) {
            /* the interface is back */
            netDown = CO_FALSE;
            coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
        }
        txWritten = CO_TRUE;
        coQueueMsgTransmitted(pBuf);
        return RET_OK;
    }
    if (written >= 0) {
        /* A raw CAN socket writes whole frames; a short count is a fault of
         * its own with a line of its own (errno says nothing here). */
        (void)fprintf(stderr, "write: incomplete CAN frame\n");
    } else if (errno == ENETDOWN) {
        /* Said once; until the interface is back the bus counts as off and
         * a write is tried only every NET_DOWN_RETRY_MS. */
        if (netDown != CO_TRUE) {
            perror("write");
            netDown = CO_TRUE;
            coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
        }
        netRetryMs = monotonicMs() + NET_DOWN_RETRY_MS;
    } else if (errno != EINTR) {
        /* any other failure is worth a line; the write is tried again */
        perror("write");
    } else {
        /* interrupted by a signal: retried silently */
    }
    return RET_DRV_ERROR;
}

RET_T codrvCanStartTransmission(void) {
    if ((canEnabled != CO_TRUE) || (mBSDSocket < 0) || (netRetryDelayMs() != 0u)) {
        return RET_OK;
    }
    if (pTxBuf == nullptr) {
        pTxBuf = coQueueGetNextTransmitMessage();
    }
    /* A failed write keeps the message, so the next call retries it first. */
    if ((pTxBuf != nullptr) && (codrvCanTransmit(pTxBuf) == RET_OK)) {
        pTxBuf = nullptr;
    }
    return RET_OK;
}

/* CO_TRUE when a frame can be read without waiting. */
static BOOL_T socketReadable(void) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(mBSDSocket, &readSet);
    struct timeval timeout = {0, 0};
    return coBool(select(mBSDSocket + 1, &readSet, nullptr, nullptr, &timeout) > 0);
}

/* One error frame: class bits in the identifier, the controller status of
 * CAN_ERR_CRTL in data byte 1. Warning levels alone change no state. */
static void reportErrorFrame(canid_t errClass, UNSIGNED8 controller) {
    if ((errClass & CAN_ERR_BUSOFF) != 0u) {
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    }
    /* No acknowledgement: nobody else is on the bus; the controller goes
     * error passive, so that is the state reported. */
    if ((errClass & CAN_ERR_ACK) != 0u) {
        coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
    }
    if ((errClass & CAN_ERR_TRX) != 0u) {
        coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
    }
    if ((errClass & CAN_ERR_CRTL) != 0u) {
        if ((controller & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) != 0u) {
            coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
        } else if ((controller & CAN_ERR_CRTL_ACTIVE) != 0u) {
            coCommStateEvent(CO_COMM_STATE_EVENT_ACTIVE);
        } else {
            /* warning levels and buffer overflows: no bus state */
        }
    }
    /* The kernel restarted the controller after bus-off (restart-ms). */
    if ((errClass & CAN_ERR_RESTARTED) != 0u) {
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    }
}

/* Lets the kernel pass only the data frames the stack takes, so unrelated
 * traffic neither fills the socket nor wakes the process. Set again whenever
 * the stack's receive identifiers change. */
static void updateReceiveFilter(void) {
    const UNSIGNED32 version = coCanReceiveFilterVersion();
    if ((version == filterVersion) || (mBSDSocket < 0)) {
        return;
    }
    filterVersion = version;
    CO_CAN_FILTER_T wanted[FILTER_MAX];
    const UNSIGNED8 count = coCanReceiveFilter(wanted, FILTER_MAX);
    struct can_filter filter[FILTER_MAX];
    for (UNSIGNED8 i = 0u; i < count; i++) {
        /* remote requests and the other frame format never match */
        if (wanted[i].extended == CO_TRUE) {
            filter[i].can_id = (wanted[i].canId & CAN_EFF_MASK) | CAN_EFF_FLAG;
            filter[i].can_mask = (wanted[i].mask & CAN_EFF_MASK) | CAN_EFF_FLAG | CAN_RTR_FLAG;
        } else {
            filter[i].can_id = wanted[i].canId & CAN_SFF_MASK;
            filter[i].can_mask = (wanted[i].mask & CAN_SFF_MASK) | CAN_EFF_FLAG | CAN_RTR_FLAG;
        }
    }
    if (setsockopt(mBSDSocket, SOL_CAN_RAW, CAN_RAW_FILTER, filter,
                   static_cast<socklen_t>(count * sizeof(struct can_filter))) < 0) {
        perror("setsockopt CAN_RAW_FILTER");
    }
}

BOOL_T codrvCanTransmitActive(void) {
    const BOOL_T written = txWritten;
    txWritten = CO_FALSE;
    return written;
}

void codrvCanDriverHandler(void) {
    updateReceiveFilter();
    while (mBSDSocket >= 0) {
        /* A slot is asked for only once a frame waits; with the ring full the
         * frames wait in the socket for a later poll, nothing is lost. */
        if (socketReadable() != CO_TRUE) {
            break;
        }
        CO_CAN_MSG_T *pRecBuf = coQueueGetReceiveBuffer();
        if (pRecBuf == nullptr) {
            break;
        }
        struct can_frame frame;
        if (read(mBSDSocket, &frame, sizeof(frame)) != static_cast<ssize_t>(sizeof(frame))) {
            break;
        }

        if ((frame.can_id & CAN_ERR_FLAG) != 0u) {
            reportErrorFrame(frame.can_id, frame.data[1]);
            continue;
        }

        /* a classic frame's length code 9..15 means 8 bytes */
        const UNSIGNED8 len = (frame.len > CAN_MAX_DLEN) ? static_cast<UNSIGNED8>(CAN_MAX_DLEN) : frame.len;
        pRecBuf->canCob.canId = frame.can_id & CAN_EFF_MASK;
        pRecBuf->canCob.extended = CO_FALSE;
        pRecBuf->canCob.rtr = CO_FALSE;
        pRecBuf->len = len;
        memcpy(pRecBuf->data, frame.data, len);

        /* The stack speaks CANopen on 11-bit data frames only. The slot
         * filled above is not handed over, so the next frame reuses it. */
        if ((frame.can_id & (CAN_RTR_FLAG | CAN_EFF_FLAG)) != 0u) {
            continue;
        }
        coQueueReceiveBufferIsFilled();
        coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    }

    (void)codrvCanStartTransmission();
}

void codrvWaitForEvent(UNSIGNED32 msecTimeout) {
    if (mBSDSocket < 0) {
        return;
    }
    UNSIGNED32 timeout = msecTimeout;
    short events = POLLIN;
    if ((pTxBuf != nullptr) && (canEnabled == CO_TRUE)) {
        if (netDown == CO_TRUE) {
            /* wake for the next try on a lost interface */
            const UNSIGNED32 retry = netRetryDelayMs();
            timeout = (retry < timeout) ? retry : timeout;
        } else {
            /* a write that could not complete: wake once it can */
            events = static_cast<short>(events | POLLOUT);
        }
    }
    struct pollfd pfd = {mBSDSocket, events, 0};
    const int ms = (timeout > 0x7FFFFFFFu) ? -1 : static_cast<int>(timeout);
    (void)poll(&pfd, 1u, ms);
}
