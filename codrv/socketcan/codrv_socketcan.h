// SPDX-License-Identifier: Apache-2.0
/* Settings of the SocketCAN driver that the program makes before
 * codrvCanInit (co_drv.h has the driver's contract with the stack). */
#ifndef CODRV_SOCKETCAN_H
#define CODRV_SOCKETCAN_H

#include "co_datatype.h"

/* Longest interface name the driver takes (the kernel's IFNAMSIZ less its
 * terminator). */
#define CODRV_CAN_IFNAME_MAX 15u

/* Chooses the SocketCAN interface that codrvCanInit binds to; "can0" until
 * called. The name is copied. RET_INVALID_PARAMETER, and the choice stays as
 * it was, for a null or empty name or one longer than CODRV_CAN_IFNAME_MAX. */
RET_T codrvCanSetInterface(const char *name);

/* codrvCanInit without its two console lines (the receive buffer's size,
 * the bit rate the interface keeps): opens and binds the socket on the
 * interface of codrvCanSetInterface. For a program whose console has lines
 * of its own; the same failures as codrvCanInit. */
RET_T codrvCanOpen(void);

/* The index of the interface codrvCanInit bound the socket to; 0 before a
 * successful codrvCanInit. */
int codrvCanInterfaceIndex(void);

/* A further descriptor the driver's wait (codrvWaitForEvent) ends for: when
 * fd is readable, the wait calls pReady once before it returns. One such
 * descriptor at a time; fd -1 or a null pReady: none. */
void codrvCanWakeFor(int fd, void (*pReady)(void));

/* Frames the kernel dropped for the device's socket since codrvCanInit (or
 * since codrvCanDiscardReceived), because its receive queue was full (the
 * device did not read in time): the count the kernel reports with the frames
 * read (SO_RXQ_OVFL), a u32 that wraps. It is learnt from the first frame
 * read after the drops; 0 before. */
UNSIGNED32 codrvCanRxDropped(void);

/* Empties the socket's receive queue: what waits there (and what the driver
 * holds of the last read) is dropped, not handed to the stack, and the
 * kernel's drop count as it then is becomes the base of codrvCanRxDropped,
 * without an overrun event. For a device process that takes over a socket
 * that was open before it ran (forked from a process that opened it): called
 * before codrvCanEnable, so that frames queued meanwhile (stale commands and
 * requests) are not acted upon. The queue tells the count only with a frame:
 * the first frame read afterwards gives the base. */
void codrvCanDiscardReceived(void);

/* What the driver has seen of the bus since the socket was opened. Each
 * figure is a u32 that wraps. */
typedef struct {
    /* writes the kernel refused: a full transmit queue (ENOBUFS, EAGAIN) or
     * a down interface (ENETDOWN), each try counted */
    UNSIGNED32 refusedWrites;
    /* frames lost in the receive queue (codrvCanRxDropped) */
    UNSIGNED32 rxLost;
    /* error frames that reported bus-off, one per stay in bus-off */
    UNSIGNED32 busOff;
    /* changes into error passive: repeated passive reports count once until
     * the controller is error active again, restarted or back on the bus */
    UNSIGNED32 errorPassive;
    /* times the interface went down (ENETDOWN) */
    UNSIGNED32 netDown;
} CODRV_CAN_HEALTH_T;

/* Fills *pHealth with the current figures. */
void codrvCanHealth(CODRV_CAN_HEALTH_T *pHealth);

/* Most descriptors of a program's own that one wait takes. */
#define CODRV_WAIT_EXTRA_MAX 16u

struct pollfd;
/* For a device whose event loop waits on descriptors of its own (the I/O
 * module's lines) besides the CAN socket: the wait of codrvWaitForEvent
 * (the descriptor of codrvCanWakeFor included), which also ends when one of
 * fds[0..count) is ready (at most CODRV_WAIT_EXTRA_MAX; more are not waited
 * on). Each revents is filled in (0 when the wait ended otherwise). */
void codrvWaitForEventFds(UNSIGNED32 msecTimeout, struct pollfd *fds, unsigned count);

#endif
