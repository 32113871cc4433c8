// SPDX-License-Identifier: Apache-2.0
/* SocketCAN driver: one raw CAN socket on can0 (or the interface chosen with
 * codrvCanSetInterface), polled from the main loop.
 * Received standard data frames go into the stack's receive ring, queued
 * messages are written one per start of transmission, and error frames
 * become bus-state events; frames the kernel dropped for a full socket
 * become an overrun event. Nothing here blocks and nothing takes a lock:
 * every entry point runs on the main thread.
 * The module's state is five records: the socket with its interface, the
 * receive batch, the receive losses, the write retry, and the health figures
 * (codrvCanHealth). */
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "co_commtask.h"
#include "co_drv.h"
#include "codrv_socketcan.h"
#include "gen_define.h" /* CO_REMOTE_FRAMES: the stack takes remote frames */

static_assert(CODRV_CAN_IFNAME_MAX + 1u == IFNAMSIZ, "interface names as the kernel takes them");

/* A device whose build constants set CODRV_CAN_READ_NET_DOWN to 1 takes a
 * read that fails with ENETDOWN (the kernel reports a down interface once to
 * each socket bound to it) as the interface going down, as it takes a write
 * refused so: an idle device notices it at once. Otherwise a failed read is
 * passed over, and the loss is noticed at the next write. */
#ifndef CODRV_CAN_READ_NET_DOWN
#define CODRV_CAN_READ_NET_DOWN 0u
#endif

/* Bytes asked for as socket receive buffer: what arrives while the device is
 * held up for a moment waits there. The kernel doubles the figure and counts
 * about 768 bytes per CAN frame against it, so 262144 bytes hold about 680
 * frames: 80 ms of a 1 Mbit/s bus loaded full with 8-byte frames (about 8500
 * a second), far longer than a pass of the loop takes even on a busy host. A
 * larger buffer loses no fewer frames under a flood the device cannot keep
 * up with; it only makes every request wait longer behind the backlog. */
static constexpr int RX_BUFFER_SIZE = 262144;

static_assert(sizeof(struct can_frame) == 16u, "classic CAN frame record");

/* While the interface is down, a write is tried this often (milliseconds). */
static constexpr UNSIGNED32 NET_DOWN_RETRY_MS = 200u;
/* While the interface's transmit queue is full, a write is tried this often
 * (milliseconds): often enough for the heartbeat to find room, seldom enough
 * to leave the processor to others. */
static constexpr UNSIGNED32 QUEUE_FULL_RETRY_MS = 10u;
/* A full transmit queue has ended once no write was refused for this long
 * (milliseconds): a queue that a busy bus keeps full lets a frame through now
 * and then, which is no end of the condition. */
static constexpr UNSIGNED32 QUEUE_FULL_CALM_MS = 1000u;

namespace {
/* Why writes wait: nothing, the interface is down (ENETDOWN), or its
 * transmit queue is full (ENOBUFS; EAGAIN from a full socket buffer). */
enum TX_BLOCK_T : UNSIGNED8 { TX_BLOCK_NONE = 0, TX_BLOCK_NET_DOWN = 1, TX_BLOCK_QUEUE_FULL = 2 };
/* What became of one write. */
enum TX_RESULT_T : UNSIGNED8 {
    TX_WRITTEN = 0, /* on the socket, the queue told */
    TX_KEPT = 1,    /* not written: the same message is tried again */
    TX_DROPPED = 2  /* not written and stale: the queue dropped it */
};
}  // namespace

/* Frames come in batches: one recvmmsg takes up to RX_BATCH of them. */
static constexpr unsigned RX_BATCH = 8u;
/* The socket is read only when something may wait there: a wait reported a
 * frame, the last batch was full, or the loop has run RX_RECHECK_PASSES
 * passes without a wait since the socket was found empty. So a pass that
 * only releases a written message costs no system call, and a main loop that
 * never waits still sees every frame. */
static constexpr UNSIGNED8 RX_RECHECK_PASSES = 8u;
/* Filter entries: the stack's receive COBs and the error-control range;
 * and the identifiers whose remote frames the stack answers. */
static constexpr UNSIGNED8 FILTER_MAX = 16u;
static constexpr UNSIGNED8 REMOTE_FILTER_MAX = (CO_REMOTE_FRAMES != 0u) ? FILTER_MAX : 0u;

namespace {
/* The socket and the interface it is bound to. */
struct CAN_SOCKET_T {
    /* -1 until codrvCanInit opens it (not 0, which is a valid descriptor):
     * every entry point checks it first. */
    int fd;
    /* CO_TRUE after codrvCanEnable; until then nothing is written. */
    BOOL_T enabled;
    /* The interface the device talks on, and its index once bound. */
    char ifName[IFNAMSIZ];
    int ifIndex;
    /* Version of the stack's receive identifiers the kernel filter was set
     * for; 0 = none set yet (every frame passes until the stack has COBs). */
    UNSIGNED32 filterVersion;
};

/* Room for the control messages of one frame: the drop count (a u32) and
 * whatever else the kernel adds. */
static constexpr size_t RX_CONTROL_SIZE = CMSG_SPACE(sizeof(UNSIGNED32)) + 64u;

/* The receive batch. The frames of one recvmmsg not handed over yet (the
 * receive ring had no free slot) are held here and handed over first, so
 * nothing read is lost and the order stays. Set up by codrvCanInit. */
struct RX_BATCH_T {
    struct can_frame frames[RX_BATCH];
    struct iovec iov[RX_BATCH];
    struct mmsghdr msgs[RX_BATCH];
    /* each frame's control messages (the drop count) */
    alignas(struct cmsghdr) unsigned char control[RX_BATCH][RX_CONTROL_SIZE];
    unsigned count; /* frames in the batch */
    unsigned next;  /* the next one to hand over */
    /* CO_TRUE when something may wait in the socket (see RX_RECHECK_PASSES) */
    BOOL_T mayWait;
    UNSIGNED8 passesSinceEmpty;
};

/* Frames lost before the device read them. The kernel stamps every frame it
 * queues for the socket with the socket's drop count so far (SO_RXQ_OVFL;
 * none while the count is 0), so the count grows between two frames read
 * when frames were dropped between their arrivals. A burst of losses is one
 * overrun event: it starts at the first frame read with a grown count and
 * ends at the first frame read whose count has not grown again (the socket
 * had room once more). All zero at start: nothing lost. */
struct RX_LOSS_T {
    UNSIGNED32 dropped; /* the count of the last frame read */
    BOOL_T burstOpen;
    /* the count when the queue was last emptied by codrvCanDiscardReceived,
     * and whether the next frame read gives it (the queue tells the count
     * only with a frame) */
    UNSIGNED32 base;
    BOOL_T basePending;
};

/* The controller's state as the error frames (and the driver's own bus-on
 * reports) tell it, for the health figures only: each change into error
 * passive or bus-off is counted once. */
enum CTRL_STATE_T : UNSIGNED8 { CTRL_ACTIVE = 0, CTRL_PASSIVE = 1, CTRL_BUS_OFF = 2 };

/* The health figures (CODRV_CAN_HEALTH_T) with the controller state they
 * follow. All zero when the socket is opened. */
struct HEALTH_T {
    CODRV_CAN_HEALTH_T figures;
    CTRL_STATE_T ctrl;
};

/* The write retry. pMsg was taken from the transmit queue and not written
 * yet. While writes are refused (block: the interface is down, or its
 * transmit queue is full) the next write is tried at retryAtMs on the
 * monotonic clock. A down interface is reported once when it starts (and as
 * bus-off), its end as bus-on. A full transmit queue is reported once when
 * it starts and once when it has ended (queueFullOpen until then), with the
 * number of writes refused meanwhile; lastRefusedMs is the time of the last
 * one. All zero at start: nothing held, nothing refused. */
struct TX_RETRY_T {
    CO_CAN_MSG_T *pMsg;
    TX_BLOCK_T block;
    BOOL_T queueFullOpen;
    /* a frame was written since codrvCanTransmitActive was last asked */
    BOOL_T written;
    UNSIGNED32 retryAtMs;
    UNSIGNED32 lastRefusedMs;
    unsigned long queueFullRefused;
};
}  // namespace

static CAN_SOCKET_T canSock = {-1, CO_FALSE, "can0", 0, 0u};
#if CO_REMOTE_FRAMES
/* The identifiers whose remote frames the stack takes, as the filter was
 * last set: the receive path drops every other remote frame, also where no
 * kernel filter is in force. */
static UNSIGNED32 remoteIds[REMOTE_FILTER_MAX];
static UNSIGNED8 remoteCnt = 0u;
#endif
static RX_BATCH_T rxBatch;
static RX_LOSS_T rxLoss;
static TX_RETRY_T txRetry;
static HEALTH_T health;
/* The program's further descriptor to wake for, and what then to call. */
static int wakeFd = -1;
static void (*pWakeReady)(void) = nullptr;

static UNSIGNED32 monotonicMs(void) {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<UNSIGNED32>((static_cast<unsigned long long>(now.tv_sec) * 1000ull) +
                                   (static_cast<unsigned long long>(now.tv_nsec) / 1000000ull));
}

/* How often a write is tried while writes are refused. */
static UNSIGNED32 retryPeriodMs(void) {
    return (txRetry.block == TX_BLOCK_NET_DOWN) ? NET_DOWN_RETRY_MS : QUEUE_FULL_RETRY_MS;
}

/* Milliseconds until the next write may be tried, 0 when now. */
static UNSIGNED32 retryDelayMs(void) {
    if (txRetry.block == TX_BLOCK_NONE) {
        return 0u;
    }
    const UNSIGNED32 period = retryPeriodMs();
    const UNSIGNED32 left = txRetry.retryAtMs - monotonicMs();
    /* wrapped (the retry time has passed) or beyond the retry period */
    return (left > period) ? 0u : left;
}

/* The print of perror, with the interface named: "SIOCGIFINDEX: can9: No
 * such device". */
static void interfaceError(const char *call) {
    const int err = errno;
    (void)fprintf(stderr, "%s: %s: %s\n", call, canSock.ifName, strerror(err));
}

static void setReceiveBuffer(void) {
    const int size = RX_BUFFER_SIZE;
    if (setsockopt(canSock.fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) < 0) {
        /* Without privileges the kernel caps the size at rmem_max. */
        if (setsockopt(canSock.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0) {
            perror("setsockopt SO_RCVBUF");
        } else {
            int actual = 0;
            socklen_t len = sizeof(actual);
            if (getsockopt(canSock.fd, SOL_SOCKET, SO_RCVBUF, &actual, &len) < 0) {
                perror("getsockopt SO_RCVBUF");
            } else if (actual < (2 * size)) {
                /* Linux reports twice the requested size when it was granted. */
                (void)fprintf(stderr,
                              "The socket receive buffer size was adjusted due to /proc/sys/net/core/rmem_max.\n");
            }
        }
    }
}

/* Every frame read then says how many frames the kernel dropped for the
 * socket so far (see RX_LOSS_T). */
static void askForDropCount(void) {
    const int on = 1;
    if (setsockopt(canSock.fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on)) < 0) {
        perror("setsockopt SO_RXQ_OVFL");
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
    memcpy(canSock.ifName, name, len);
    canSock.ifName[len] = '\0';
    return RET_OK;
}

int codrvCanInterfaceIndex(void) { return canSock.ifIndex; }

UNSIGNED32 codrvCanRxDropped(void) { return rxLoss.dropped - rxLoss.base; }

void codrvCanHealth(CODRV_CAN_HEALTH_T *pHealth) {
    if (pHealth == nullptr) {
        return;
    }
    *pHealth = health.figures;
    pHealth->rxLost = codrvCanRxDropped();
}

/* The controller's state as the last report gave it: a change into error
 * passive or bus-off is counted. */
static void controllerState(CTRL_STATE_T state) {
    if (state == health.ctrl) {
        return;
    }
    health.ctrl = state;
    if (state == CTRL_PASSIVE) {
        health.figures.errorPassive++;
    } else if (state == CTRL_BUS_OFF) {
        health.figures.busOff++;
    } else {
        /* back to error active: nothing to count */
    }
}

/* One record per frame of the batch; recvmmsg leaves the set-up as it is
 * but for the length of the control messages (set again before each read). */
static void setUpBatch(void) {
    memset(rxBatch.msgs, 0, sizeof(rxBatch.msgs));
    for (unsigned i = 0u; i < RX_BATCH; i++) {
        rxBatch.iov[i].iov_base = &rxBatch.frames[i];
        rxBatch.iov[i].iov_len = sizeof(rxBatch.frames[i]);
        rxBatch.msgs[i].msg_hdr.msg_iov = &rxBatch.iov[i];
        rxBatch.msgs[i].msg_hdr.msg_iovlen = 1u;
        rxBatch.msgs[i].msg_hdr.msg_control = rxBatch.control[i];
    }
    rxBatch.count = 0u;
    rxBatch.next = 0u;
    rxBatch.mayWait = CO_TRUE;
    rxLoss.dropped = 0u;
    rxLoss.burstOpen = CO_FALSE;
    rxLoss.base = 0u;
    rxLoss.basePending = CO_FALSE;
}

RET_T codrvCanOpen(void) {
    setUpBatch();
    memset(&health, 0, sizeof(health));
    /* Non-blocking: the poll reads what waits in batches until the socket
     * is empty, with no readiness test (select would fail on a descriptor
     * above FD_SETSIZE).
     * Close-on-exec: a command the application starts must not inherit the
     * device's place on the bus. */
    canSock.fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (canSock.fd < 0) {
        const int err = errno;
        perror("socket");
        if (err == EAFNOSUPPORT) {
            /* A kernel without CAN, or without its raw sockets loaded. */
            (void)fprintf(stderr,
                          "no CAN raw sockets in this kernel: load them (sudo modprobe can_raw), or run on the "
                          "user-space bus: build/bin/vcan run -- %s\n",
                          program_invocation_name);
        }
        return RET_DRV_ERROR;
    }

    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    memcpy(ifr.ifr_name, canSock.ifName, sizeof(canSock.ifName));
    if (ioctl(canSock.fd, SIOCGIFINDEX, &ifr) < 0) {
        interfaceError("SIOCGIFINDEX");
        return RET_DRV_ERROR;
    }

    /* Deliberate: Linux passes no error frames to a raw socket whose error
     * filter is empty (the default), so bus-off and error-passive would never
     * reach the stack. Ask for exactly the classes the handler evaluates:
     * the controller class and the restart report bring the way back. */
    const can_err_mask_t errMask = CAN_ERR_BUSOFF | CAN_ERR_ACK | CAN_ERR_TRX | CAN_ERR_CRTL | CAN_ERR_RESTARTED;
    if (setsockopt(canSock.fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errMask, sizeof(errMask)) < 0) {
        perror("setsockopt CAN_RAW_ERR_FILTER");
    }

    struct sockaddr_can addr;
    memset(&addr, 0, sizeof(addr));
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(canSock.fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        interfaceError("bind");
        return RET_DRV_ERROR;
    }
    canSock.ifIndex = ifr.ifr_ifindex;

    setReceiveBuffer();
    askForDropCount();
    return RET_OK;
}

RET_T codrvCanInit(UNSIGNED16 bitRate) {
    const RET_T ret = codrvCanOpen();
    if (ret != RET_OK) {
        return ret;
    }
    int rxBuf = 0;
    socklen_t len = sizeof(rxBuf);
    if (getsockopt(canSock.fd, SOL_SOCKET, SO_RCVBUF, &rxBuf, &len) == 0) {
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
    canSock.enabled = CO_TRUE;
    controllerState(CTRL_ACTIVE);
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    return RET_OK;
}

RET_T codrvCanDisable(void) {
    canSock.enabled = CO_FALSE;
    return RET_OK;
}

/* Milliseconds until a full transmit queue counts as ended, 0 when it has
 * (or none is open). */
static UNSIGNED32 queueFullCalmDelayMs(void) {
    if ((txRetry.queueFullOpen != CO_TRUE) || (txRetry.block == TX_BLOCK_QUEUE_FULL)) {
        return 0u;
    }
    const UNSIGNED32 since = monotonicMs() - txRetry.lastRefusedMs;
    return (since >= QUEUE_FULL_CALM_MS) ? 0u : (QUEUE_FULL_CALM_MS - since);
}

/* Reports the end of a full transmit queue once it is calm (or at once). */
static void queueFullEnd(BOOL_T now) {
    if (txRetry.queueFullOpen != CO_TRUE) {
        return;
    }
    if ((now != CO_TRUE) && ((txRetry.block == TX_BLOCK_QUEUE_FULL) || (queueFullCalmDelayMs() != 0u))) {
        return;
    }
    (void)fprintf(stderr, "write: transmit queue has room again after %lu refused writes\n", txRetry.queueFullRefused);
    txRetry.queueFullOpen = CO_FALSE;
}

/* A write went through: writes are no longer held back. A lost interface is
 * back (reported as bus-on); a full queue ends once it stays calm. */
static void writesResumed(void) {
    const BOOL_T wasDown = coBool(txRetry.block == TX_BLOCK_NET_DOWN);
    /* unblocked before the report, which may start writes of its own */
    txRetry.block = TX_BLOCK_NONE;
    if (wasDown == CO_TRUE) {
        controllerState(CTRL_ACTIVE);
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    }
}

/* Writes held back for a reason that lasts, found by the call named (a
 * refused write, or a failed read for a down interface): said once when it
 * starts (as perror does), and the next write tried after the period. */
static void writesBlocked(TX_BLOCK_T why, const char *call) {
    const int err = errno;
    const UNSIGNED32 now = monotonicMs();
    if (txRetry.block != why) {
        if (why == TX_BLOCK_NET_DOWN) {
            /* a down interface ends any full queue */
            queueFullEnd(CO_TRUE);
        } else {
            /* a full queue shows the interface is up; a full queue that has
             * been calm long enough has ended */
            writesResumed();
            queueFullEnd(CO_FALSE);
        }
        txRetry.block = why;
        if (txRetry.queueFullOpen != CO_TRUE) {
            /* a new condition (a full queue refused again before it was calm
             * goes on counting) */
            (void)fprintf(stderr, "%s: %s\n", call, strerror(err));
            if (why == TX_BLOCK_QUEUE_FULL) {
                txRetry.queueFullOpen = CO_TRUE;
                txRetry.queueFullRefused = 0u;
            }
        }
    }
    if (why == TX_BLOCK_QUEUE_FULL) {
        txRetry.queueFullRefused++;
        txRetry.lastRefusedMs = now;
    }
    txRetry.retryAtMs = now + retryPeriodMs();
}

/* The interface is down, as the call named found (ENETDOWN). Until it is
 * back the bus counts as off. A message held for writing (pHeld, may be
 * null) is stale by then: the queue drops it (all but a boot-up), and the
 * services send their current state when next due. Dropped before the
 * bus-off report, so that what the error behaviour sends stays. CO_TRUE
 * when the queue dropped pHeld. */
static BOOL_T interfaceDown(const char *call, CO_CAN_MSG_T *pHeld) {
    const BOOL_T starts = coBool(txRetry.block != TX_BLOCK_NET_DOWN);
    writesBlocked(TX_BLOCK_NET_DOWN, call);
    const BOOL_T dropped = coBool((pHeld != nullptr) && (coQueueDropUnsent(pHeld) == CO_TRUE));
    if (starts == CO_TRUE) {
        health.figures.netDown++;
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    }
    return dropped;
}

/* Writes one message as a classic CAN frame; on success the queue is told. */
static TX_RESULT_T codrvCanTransmit(CO_CAN_MSG_T *pBuf) {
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

    const ssize_t written = write(canSock.fd, &frame, sizeof(frame));
    if (written == static_cast<ssize_t>(sizeof(frame))) {
        /* Done with the message before anything is reported: the reports
         * (the queue's, the bus back on) may queue the next message and
         * start its write from inside, which must not find this one held. */
        if (txRetry.pMsg == pBuf) {
            txRetry.pMsg = nullptr;
        }
        txRetry.written = CO_TRUE;
        coQueueMsgTransmitted(pBuf);
        writesResumed();
        return TX_WRITTEN;
    }
    TX_RESULT_T result = TX_KEPT;
    if (written >= 0) {
        /* A raw CAN socket writes whole frames; a short count is a fault of
         * its own with a line of its own (errno says nothing here). */
        (void)fprintf(stderr, "write: incomplete CAN frame\n");
    } else if (errno == ENETDOWN) {
        health.figures.refusedWrites++;
        if (interfaceDown("write", pBuf) == CO_TRUE) {
            result = TX_DROPPED;
        }
    } else if ((errno == ENOBUFS) || (errno == EAGAIN)) {
        /* The interface's transmit queue is full: the message is kept and
         * tried again now and then, not on every pass. */
        health.figures.refusedWrites++;
        writesBlocked(TX_BLOCK_QUEUE_FULL, "write");
    } else if (errno != EINTR) {
        /* any other failure is worth a line; the write is tried again */
        perror("write");
    } else {
        /* interrupted by a signal: retried silently */
    }
    return result;
}

static void updateReceiveFilter(void);

RET_T codrvCanStartTransmission(void) {
    /* The filter for the stack's current identifiers is in force before any
     * frame leaves: the answer that confirms a changed COB-ID, or the boot-up
     * that invites the first requests, must not go out while the kernel still
     * filters for the old identifiers, or a peer's quick reply is dropped. */
    updateReceiveFilter();
    if ((canSock.enabled != CO_TRUE) || (canSock.fd < 0) || (retryDelayMs() != 0u)) {
        return RET_OK;
    }
    if (txRetry.pMsg == nullptr) {
        txRetry.pMsg = coQueueGetNextTransmitMessage();
        if ((txRetry.pMsg == nullptr) && (txRetry.block != TX_BLOCK_NONE)) {
            /* nothing to try now: the next look after the period, so that a
             * wait for the retry does not end at once */
            txRetry.retryAtMs = monotonicMs() + retryPeriodMs();
        }
    }
    /* A failed write keeps the message, so the next call retries it first,
     * unless the queue dropped it as stale. A write started from inside a
     * report may hold another one by the time this returns: that one stays. */
    CO_CAN_MSG_T *const pMsg = txRetry.pMsg;
    if ((pMsg != nullptr) && (codrvCanTransmit(pMsg) != TX_KEPT) && (txRetry.pMsg == pMsg)) {
        txRetry.pMsg = nullptr;
    }
    return RET_OK;
}

/* One error frame: class bits in the identifier, the controller status of
 * CAN_ERR_CRTL in data byte 1. Warning levels alone change no state. */
static void reportErrorFrame(canid_t errClass, UNSIGNED8 controller) {
    /* The health figures follow the reports in the same order: a frame
     * that reports bus-off and passive at once leaves the state passive. */
    if ((errClass & CAN_ERR_BUSOFF) != 0u) {
        controllerState(CTRL_BUS_OFF);
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    }
    /* No acknowledgement: nobody else is on the bus; the controller goes
     * error passive, so that is the state reported. */
    if ((errClass & CAN_ERR_ACK) != 0u) {
        controllerState(CTRL_PASSIVE);
        coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
    }
    if ((errClass & CAN_ERR_TRX) != 0u) {
        controllerState(CTRL_PASSIVE);
        coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
    }
    if ((errClass & CAN_ERR_CRTL) != 0u) {
        if ((controller & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) != 0u) {
            controllerState(CTRL_PASSIVE);
            coCommStateEvent(CO_COMM_STATE_EVENT_PASSIVE);
        } else if ((controller & CAN_ERR_CRTL_ACTIVE) != 0u) {
            controllerState(CTRL_ACTIVE);
            coCommStateEvent(CO_COMM_STATE_EVENT_ACTIVE);
        } else {
            /* warning levels and buffer overflows: no bus state */
        }
    }
    /* The kernel restarted the controller after bus-off (restart-ms). */
    if ((errClass & CAN_ERR_RESTARTED) != 0u) {
        controllerState(CTRL_ACTIVE);
        coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    }
}

/* Lets the kernel pass only the data frames the stack takes, so unrelated
 * traffic neither fills the socket nor wakes the process. Set again whenever
 * the stack's receive identifiers change. */
static void updateReceiveFilter(void) {
    const UNSIGNED32 version = coCanReceiveFilterVersion();
    if ((version == canSock.filterVersion) || (canSock.fd < 0)) {
        return;
    }
    canSock.filterVersion = version;
    CO_CAN_FILTER_T wanted[FILTER_MAX];
    const UNSIGNED8 count = coCanReceiveFilter(wanted, FILTER_MAX);
    struct can_filter filter[FILTER_MAX + REMOTE_FILTER_MAX];
    UNSIGNED8 total = count;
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
#if CO_REMOTE_FRAMES
    /* remote frames of exactly these identifiers */
    remoteCnt = coCanReceiveRemoteFilter(remoteIds, REMOTE_FILTER_MAX);
    for (UNSIGNED8 i = 0u; i < remoteCnt; i++) {
        filter[total].can_id = (remoteIds[i] & CAN_SFF_MASK) | CAN_RTR_FLAG;
        filter[total].can_mask = CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG;
        total++;
    }
#endif
    if (setsockopt(canSock.fd, SOL_CAN_RAW, CAN_RAW_FILTER, filter,
                   static_cast<socklen_t>(total * sizeof(struct can_filter))) < 0) {
        perror("setsockopt CAN_RAW_FILTER");
    }
}

BOOL_T codrvCanTransmitActive(void) {
    const BOOL_T written = txRetry.written;
    txRetry.written = CO_FALSE;
    return written;
}

/* The drop count a frame came with, or the last one known when it came
 * with none (the kernel sends none while the count is 0). */
static UNSIGNED32 dropCountOf(struct msghdr &msg) {
    UNSIGNED32 count = rxLoss.dropped;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if ((c->cmsg_level == SOL_SOCKET) && (c->cmsg_type == SO_RXQ_OVFL) &&
            (c->cmsg_len >= CMSG_LEN(sizeof(count)))) {
            memcpy(&count, CMSG_DATA(c), sizeof(count));
        }
    }
    return count;
}

/* Follows the drop count over the frames of a batch, in the order they came:
 * a count that grew starts a burst of losses (one overrun event), a count
 * that stayed ends it. The count wraps as the kernel's does: any change is
 * growth. */
static void followDropCount(unsigned got) {
    for (unsigned i = 0u; i < got; i++) {
        const UNSIGNED32 count = dropCountOf(rxBatch.msgs[i].msg_hdr);
        if (rxLoss.basePending == CO_TRUE) {
            /* the first frame since the queue was emptied: what it counts
             * was lost before (see codrvCanDiscardReceived) */
            rxLoss.basePending = CO_FALSE;
            rxLoss.base = count;
            rxLoss.dropped = count;
            rxLoss.burstOpen = CO_FALSE;
        } else if (count == rxLoss.dropped) {
            rxLoss.burstOpen = CO_FALSE;
        } else {
            rxLoss.dropped = count;
            if (rxLoss.burstOpen != CO_TRUE) {
                rxLoss.burstOpen = CO_TRUE;
                coCommStateEvent(CO_COMM_STATE_EVENT_CAN_OVERRUN);
            }
        }
    }
}

/* Reads one batch of frames from the socket into rxBatch.frames. CO_FALSE when
 * nothing was read (the socket is empty, or the read failed). */
static BOOL_T readBatch(void) {
    rxBatch.count = 0u;
    rxBatch.next = 0u;
    for (unsigned i = 0u; i < RX_BATCH; i++) {
        rxBatch.msgs[i].msg_hdr.msg_controllen = sizeof(rxBatch.control[i]);
    }
    const int got = recvmmsg(canSock.fd, rxBatch.msgs, RX_BATCH, MSG_DONTWAIT, nullptr);
    /* A batch that came back short emptied the socket. */
    rxBatch.mayWait = coBool(got == static_cast<int>(RX_BATCH));
    rxBatch.passesSinceEmpty = 0u;
    if (got <= 0) {
#if CODRV_CAN_READ_NET_DOWN
        if ((got < 0) && (errno == ENETDOWN) && (interfaceDown("read", txRetry.pMsg) == CO_TRUE)) {
            txRetry.pMsg = nullptr;
        }
#endif
        return CO_FALSE;
    }
    rxBatch.count = static_cast<unsigned>(got);
    followDropCount(rxBatch.count);
    /* A frame came in: a lost interface is back, writes go on at once. */
    if (txRetry.block == TX_BLOCK_NET_DOWN) {
        writesResumed();
    }
    return CO_TRUE;
}

#if CO_REMOTE_FRAMES
/* CO_TRUE when the stack takes remote frames of the frame's identifier. */
static BOOL_T remoteWanted(canid_t canId) {
    for (UNSIGNED8 i = 0u; i < remoteCnt; i++) {
        if (remoteIds[i] == (canId & CAN_SFF_MASK)) {
            return CO_TRUE;
        }
    }
    return CO_FALSE;
}
#endif

/* Hands one frame to the stack. CO_FALSE when the receive ring has no free
 * slot: the frame stays in the batch for a later pass. */
static BOOL_T handOver(const struct can_frame &frame, unsigned recordLen) {
    if (recordLen != sizeof(struct can_frame)) {
        return CO_TRUE; /* no classic frame record: dropped */
    }
    if ((frame.can_id & CAN_ERR_FLAG) != 0u) {
        reportErrorFrame(frame.can_id, frame.data[1]);
        return CO_TRUE;
    }
    /* The stack speaks CANopen on 11-bit frames only, and takes remote
     * frames only where it answers them (a device without remote requests
     * and guarding: none): the others are dropped without taking a slot. */
#if CO_REMOTE_FRAMES
    const BOOL_T remote = coBool((frame.can_id & CAN_RTR_FLAG) != 0u);
    if (((frame.can_id & CAN_EFF_FLAG) != 0u) || ((remote == CO_TRUE) && (remoteWanted(frame.can_id) != CO_TRUE))) {
        return CO_TRUE;
    }
#else
    if ((frame.can_id & (CAN_RTR_FLAG | CAN_EFF_FLAG)) != 0u) {
        return CO_TRUE;
    }
    const BOOL_T remote = CO_FALSE;
#endif
    /* A slot is asked for only once a frame is there. */
    CO_CAN_MSG_T *pRecBuf = coQueueGetReceiveBuffer();
    if (pRecBuf == nullptr) {
        return CO_FALSE;
    }
    /* a classic frame's length code 9..15 means 8 bytes */
    const UNSIGNED8 len = (frame.len > CAN_MAX_DLEN) ? static_cast<UNSIGNED8>(CAN_MAX_DLEN) : frame.len;
    pRecBuf->canCob.canId = frame.can_id & CAN_EFF_MASK;
    pRecBuf->canCob.extended = CO_FALSE;
    pRecBuf->canCob.rtr = remote;
    pRecBuf->len = len;
#if CO_REMOTE_FRAMES
    if (remote != CO_TRUE) {
        memcpy(pRecBuf->data, frame.data, len);
    }
#else
    memcpy(pRecBuf->data, frame.data, len);
#endif
    coQueueReceiveBufferIsFilled();
    coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
    return CO_TRUE;
}

void codrvCanDriverHandler(void) {
    updateReceiveFilter();
    queueFullEnd(CO_FALSE);
    if (canSock.fd >= 0) {
        if ((rxBatch.next >= rxBatch.count) && (rxBatch.mayWait != CO_TRUE)) {
            /* found empty and no wait since: looked at again after a while */
            rxBatch.passesSinceEmpty++;
            if (rxBatch.passesSinceEmpty >= RX_RECHECK_PASSES) {
                rxBatch.mayWait = CO_TRUE;
            }
        }
        /* The socket is non-blocking: a batch that finds nothing ends the
         * loop, so does any failure, and so does a full receive ring, which
         * leaves the rest of the batch (and of the socket) for a later pass. */
        while ((rxBatch.next < rxBatch.count) || ((rxBatch.mayWait == CO_TRUE) && (readBatch() == CO_TRUE))) {
            if (handOver(rxBatch.frames[rxBatch.next], rxBatch.msgs[rxBatch.next].msg_len) != CO_TRUE) {
                break;
            }
            rxBatch.next++;
        }
    }

    (void)codrvCanStartTransmission();
}

/* At most this many batches are read and dropped by one discard: what keeps
 * coming faster than it is read is left to the receive path. */
static constexpr unsigned DISCARD_BATCHES_MAX = 1024u;

void codrvCanDiscardReceived(void) {
    rxBatch.count = 0u;
    rxBatch.next = 0u;
    if (canSock.fd >= 0) {
        for (unsigned n = 0u; n < DISCARD_BATCHES_MAX; n++) {
            for (unsigned i = 0u; i < RX_BATCH; i++) {
                rxBatch.msgs[i].msg_hdr.msg_controllen = sizeof(rxBatch.control[i]);
            }
            /* empty (EAGAIN), or any failure: done */
            if (recvmmsg(canSock.fd, rxBatch.msgs, RX_BATCH, MSG_DONTWAIT, nullptr) <= 0) {
                break;
            }
        }
    }
    /* Frames the kernel dropped before now were lost to the process that
     * had the socket before: the next frame read gives the base. A frame
     * queued after the last one dropped here carries the count of its
     * arrival, which takes in every drop before it; a later loss shows as
     * growth from there. */
    rxLoss.base = rxLoss.dropped;
    rxLoss.basePending = CO_TRUE;
    rxLoss.burstOpen = CO_FALSE;
    rxBatch.mayWait = CO_TRUE;
    rxBatch.passesSinceEmpty = 0u;
}

void codrvCanWakeFor(int fd, void (*pReady)(void)) {
    const bool none = (fd < 0) || (pReady == nullptr);
    wakeFd = none ? -1 : fd;
    pWakeReady = none ? nullptr : pReady;
}

/* poll of the CAN socket (*pCan), and of the program's further descriptor
 * when there is one, whose handler is called when it is readable; poll's
 * result as for the CAN socket alone. */
static int pollSocketAndWake(struct pollfd *pCan, int ms) {
    if (wakeFd < 0) {
        return poll(pCan, 1u, ms);
    }
    struct pollfd pfd[2] = {*pCan, {wakeFd, POLLIN, 0}};
    const int ready = poll(pfd, 2u, ms);
    *pCan = pfd[0];
    if ((ready <= 0) || (pfd[1].revents == 0)) {
        return ready;
    }
    if (((pfd[1].revents & POLLIN) != 0) && (pWakeReady != nullptr)) {
        pWakeReady();
    } else {
        /* closed or failed: it would end every wait at once */
        codrvCanWakeFor(-1, nullptr);
    }
    return (pfd[0].revents != 0) ? 1 : 0;
}

/* The same with the program's own descriptors besides (pfd[1..n], room for
 * one more behind them): their revents are filled in; poll's result as for
 * the CAN socket alone. */
static int pollSocketWakeAndFds(struct pollfd *pfd, unsigned n, int ms) {
    nfds_t count = static_cast<nfds_t>(n) + 1u;
    if (wakeFd >= 0) {
        pfd[count] = {wakeFd, POLLIN, 0};
        count++;
    }
    const int ready = poll(pfd, count, ms);
    if (ready <= 0) {
        for (unsigned i = 1u; i <= n; i++) {
            pfd[i].revents = 0;
        }
        return ready;
    }
    if ((wakeFd >= 0) && (pfd[n + 1u].revents != 0)) {
        if (((pfd[n + 1u].revents & POLLIN) != 0) && (pWakeReady != nullptr)) {
            pWakeReady();
        } else {
            codrvCanWakeFor(-1, nullptr); /* closed or failed, as above */
        }
    }
    return (pfd[0].revents != 0) ? 1 : 0;
}

/* The wait on the CAN socket, the program's further descriptor, and up to
 * MAX descriptors of the program's own (nExtra of them in extra, revents
 * filled in); MAX 0 is the plain wait, compiled without them. */
template <unsigned MAX> static inline void waitForEvent(UNSIGNED32 msecTimeout, struct pollfd *extra, unsigned nExtra) {
    if (canSock.fd < 0) {
        return;
    }
    UNSIGNED32 timeout = msecTimeout;
    short events = POLLIN;
    /* While the interface is down the driver may hold nothing (what it
     * held was dropped) while new messages wait in the queue. */
    if ((canSock.enabled == CO_TRUE) && ((txRetry.pMsg != nullptr) || (txRetry.block == TX_BLOCK_NET_DOWN))) {
        if (txRetry.block != TX_BLOCK_NONE) {
            /* wake for the next try on a lost interface or a full queue:
             * the socket itself may well be writable all the while */
            const UNSIGNED32 retry = retryDelayMs();
            timeout = (retry < timeout) ? retry : timeout;
        } else {
            /* a write that could not complete: wake once it can */
            events = static_cast<short>(events | POLLOUT);
        }
    }
    /* wake to report the end of a full transmit queue on time */
    const UNSIGNED32 calm = queueFullCalmDelayMs();
    if ((calm != 0u) && (calm < timeout)) {
        timeout = calm;
    }
    /* frames held for a full ring are handed over at the next poll */
    if (rxBatch.next < rxBatch.count) {
        timeout = 0u;
    }
    /* MAX 0: the CAN socket alone; else room for the program's descriptors
     * and the further one behind them */
    struct pollfd pfd[(MAX == 0u) ? 1u : (MAX + 2u)] = {{canSock.fd, events, 0}};
    const unsigned n = (nExtra < MAX) ? nExtra : MAX;
    for (unsigned i = 0u; i < n; i++) {
        pfd[1u + i] = extra[i];
        pfd[1u + i].revents = 0;
    }
    const int ms = (timeout > 0x7FFFFFFFu) ? -1 : static_cast<int>(timeout);
    /* A wait that ends without a frame says the socket is still empty; a
     * failed wait says nothing, so the socket is read. */
    int ready = 0;
    if constexpr (MAX == 0u) {
        ready = pollSocketAndWake(pfd, ms);
    } else {
        ready = pollSocketWakeAndFds(pfd, n, ms);
        for (unsigned i = 0u; i < n; i++) {
            extra[i].revents = pfd[1u + i].revents;
        }
    }
    if ((ready < 0) || ((ready > 0) && ((pfd[0].revents & ~POLLOUT) != 0))) {
        rxBatch.mayWait = CO_TRUE;
    } else {
        rxBatch.passesSinceEmpty = 0u;
    }
}

void codrvWaitForEvent(UNSIGNED32 msecTimeout) { waitForEvent<0u>(msecTimeout, nullptr, 0u); }

void codrvWaitForEventFds(UNSIGNED32 msecTimeout, struct pollfd *fds, unsigned count) {
    waitForEvent<CODRV_WAIT_EXTRA_MAX>(msecTimeout, fds, count);
}
