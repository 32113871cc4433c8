// SPDX-License-Identifier: Apache-2.0
/* NMT slave and error control (boot-up, heartbeat producer, error behaviour). */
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
    CO_ERRCTRL_DUPLICATE_NODE_ID = 5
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

/* Creates the error-control COB. RET_NO_COB_AVAILABLE. */
RET_T coErrorCtrlInit(UNSIGNED16 hbTime, UNSIGNED8 hbConsCnt);
RET_T coEventRegister_ERRCTRL(CO_EVENT_ERRCTRL_T pFunction);

#endif
