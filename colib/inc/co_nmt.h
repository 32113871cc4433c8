// SPDX-License-Identifier: Apache-2.0
/* NMT slave and error control (boot-up, heartbeat producer and consumer,
 * error behaviour). */
#ifndef CO_NMT_H
#define CO_NMT_H

#include "co_datatype.h"

/* 4, 5 and 127 are also the heartbeat state bytes. */
enum CO_NMT_STATE_T : UNSIGNED32 {
    CO_NMT_STATE_UNKNOWN = 0,
    CO_NMT_STATE_STOPPED = 4,
    CO_NMT_STATE_OPERATIONAL = 5,
    CO_NMT_STATE_PREOP = 127,
    CO_NMT_STATE_RESET_NODE = 128,
    CO_NMT_STATE_RESET_COMM = 129
};

enum CO_ERRCTRL_T : UNSIGNED32 {
    CO_ERRCTRL_BOOTUP = 0,
    CO_ERRCTRL_NEW_STATE = 1,
    CO_ERRCTRL_HB_STARTED = 2,
    CO_ERRCTRL_HB_FAILED = 3,
    CO_ERRCTRL_GUARD_FAILED = 4,
    /* a boot-up message on this node's own identifier: another node on the
     * bus has the same node-ID */
    CO_ERRCTRL_DUPLICATE_NODE_ID = 5,
    /* life guarding (a device with the service GUARDING), nodeId this node's:
     * GUARD_FAILED (above) no guarding request for guard time x life time
     * factor; GUARD_RECOVERED a request after it; GUARD_ENDED life guarding
     * (running or failed) ended without a request: reset communication, the
     * guard time or the factor set to 0, or a producer heartbeat time set */
    CO_ERRCTRL_GUARD_RECOVERED = 6,
    CO_ERRCTRL_GUARD_ENDED = 7
};

/* execute CO_FALSE: may the node change to newState (only asked for
 * OPERATIONAL)? Anything but RET_OK refuses. CO_TRUE: it has changed. */
typedef RET_T (*CO_EVENT_NMT_T)(BOOL_T execute, CO_NMT_STATE_T newState);
typedef void (*CO_EVENT_ERRCTRL_T)(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState);

/* Creates the NMT COB, runs reset application and reset communication.
 * RET_NO_COB_AVAILABLE when the COB table is full. */
RET_T coNmtInit(UNSIGNED8 master);
UNSIGNED8 coNmtGetNodeId(void);
/* The node-ID range of CiA 301. */
#define CO_NODE_ID_MIN 1u
#define CO_NODE_ID_MAX 127u
/* The node-ID of a node that has none yet (a device with LSS): it sends no
 * boot-up and answers no NMT command, SDO or PDO until LSS gives it one. */
#define CO_NODE_ID_UNCONFIGURED 255u
/* Chooses the node-ID that every later reset communication applies (the
 * build's CO_NODE_ID until called); the node keeps its current node-ID until
 * then. Call it before coNmtInit to start with it. RET_INVALID_PARAMETER, and
 * the choice stays as it was, for a node-ID outside 1..127; a device that
 * runs LSS also takes CO_NODE_ID_UNCONFIGURED. */
RET_T coNmtSetNodeId(UNSIGNED8 newNodeId);
CO_NMT_STATE_T coNmtGetState(void);
/* A state change of the node itself, handled like a master's command.
 * RET_INVALID_PARAMETER for a state without command. */
RET_T coNmtLocalStateReq(CO_NMT_STATE_T reqState);
RET_T coEventRegister_NMT(CO_EVENT_NMT_T pFunction);

/* Creates the error-control COB, and one COB per heartbeat consumer entry
 * where the device has a consumer. RET_NO_COB_AVAILABLE. hbConsCnt is not
 * used: the consumer has the entries of the device's object 0x1016. */
RET_T coErrorCtrlInit(UNSIGNED16 hbTime, UNSIGNED8 hbConsCnt);
RET_T coEventRegister_ERRCTRL(CO_EVENT_ERRCTRL_T pFunction);

/* Heartbeat consumer (0x1016), in a device whose description lists the
 * service HB_CONSUMER. What it tells the application about a watched node:
 *   STARTED        its first heartbeat: monitoring starts (heartbeats before it
 *                  are not missing); nmtState: the state it sent
 *   LOST           no heartbeat for its consumer time: the error event;
 *                  nmtState: the state it sent last
 *   RECOVERED      a heartbeat after a loss: monitoring runs again
 *   BOOTUP         its boot-up message (at any time): monitoring (re)starts
 *                  from it, a loss ends; nmtState: PRE-OPERATIONAL
 *   STATE_CHANGED  a heartbeat with another state than the one before
 *   ENDED          monitoring (running or lost) ended without a heartbeat: its
 *                  entry was changed or switched off, or reset communication
 *                  restarted every entry; nmtState: the state it sent last
 * After STARTED, RECOVERED or BOOTUP the node is monitored until LOST or
 * ENDED; after LOST until RECOVERED, BOOTUP or ENDED it is lost. */
enum CO_HB_CONS_EVENT_T : UNSIGNED32 {
    CO_HB_CONS_STARTED = 0,
    CO_HB_CONS_LOST = 1,
    CO_HB_CONS_RECOVERED = 2,
    CO_HB_CONS_BOOTUP = 3,
    CO_HB_CONS_STATE_CHANGED = 4,
    CO_HB_CONS_ENDED = 5
};
typedef void (*CO_EVENT_HB_CONSUMER_T)(UNSIGNED8 nodeId, CO_HB_CONS_EVENT_T event, CO_NMT_STATE_T nmtState);
/* Registers the consumer's indication; RET_EVENT_NO_RESSOURCE when the slots
 * are taken or the function is null. */
RET_T coEventRegister_HB_CONSUMER(CO_EVENT_HB_CONSUMER_T pFunction);

#endif
