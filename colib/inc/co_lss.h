// SPDX-License-Identifier: Apache-2.0
/* LSS slave (layer setting services): node-ID and bit timing assigned over
 * the bus, identification of devices by their identity (0x1018), fastscan.
 * Requests on 0x7E5, answers on 0x7E4, in every NMT state and while the node
 * has no node-ID (255, unconfigured). A device runs it by listing LSS in its
 * description's Services= line; the application registers its indications.
 *
 * Requests (byte 0 the command specifier; every frame 8 bytes, the unused
 * bytes 0; a frame of another length, or a remote frame, is ignored):
 *
 * | cs        | request bytes 1..7                  | state  | answer                         |
 * | 0x04      | mode: 0 waiting, 1 configuration    | both   | none                           |
 * | 0x40-0x43 | vendor, product, revision, serial   | wait   | 0x44 after 0x43, all matching  |
 * | 0x11      | node-ID 1..127 or 255               | config | 0x11 err (0 ok, 1 range)       |
 * | 0x13      | table selector, table index         | config | 0x13 err (0 ok, 1 unsupported) |
 * | 0x15      | switch delay ms (u16)               | config | none (indication)              |
 * | 0x17      | -                                   | config | 0x17 err (0, 1 none, 2 failed) |
 * | 0x5A-0x5D | -                                   | config | cs, u32 identity field         |
 * | 0x5E      | -                                   | config | 0x5E, active node-ID           |
 * | 0x46-0x4B | vendor, product, rev lo/hi, ser lo/hi | both | 0x4F after 0x4B, all in range  |
 * | 0x4C      | -                                   | both   | 0x50 when unconfigured         |
 * | 0x51      | idNumber u32, bitChecked, sub, next | wait   | 0x4F while it matches          |
 *
 * Numbers are little-endian (CANopen order). */
#ifndef CO_LSS_H
#define CO_LSS_H

#include "co_datatype.h"
#include "co_nmt.h" /* CO_NODE_ID_UNCONFIGURED */

/* The bit rate of a store when no bit timing was configured over LSS. */
#define CO_LSS_BIT_RATE_NONE 0xFFu
/* The highest index of the CiA bit timing table (table 0): 0 1000 kbit/s,
 * 1 800, 2 500, 3 250, 4 125, 5 reserved, 6 50, 7 20, 8 10, 9 automatic
 * (refused). */
#define CO_LSS_BIT_RATE_INDEX_MAX 8u

enum CO_LSS_EVENT_T : UNSIGNED32 {
    /* a new node-ID took effect (at a reset communication); value: it (255:
     * the node is now unconfigured) */
    CO_LSS_EVENT_NODE_ID = 0,
    /* configure bit timing accepted; value: the table index */
    CO_LSS_EVENT_BIT_TIMING = 1,
    /* activate bit timing; value: the switch delay in ms. The stack changes
     * nothing: the interface's bit rate is the application's. */
    CO_LSS_EVENT_ACTIVATE_BIT_TIMING = 2
};

/* What LSS did; see CO_LSS_EVENT_T for value. */
typedef void (*CO_EVENT_LSS_T)(CO_LSS_EVENT_T event, UNSIGNED16 value);
/* Store configuration: keep nodeId (the configured one, 1..127 or 255) and
 * bitRateIndex (0..8, or CO_LSS_BIT_RATE_NONE) for the next start. RET_OK:
 * stored (answer 0); anything else: the store failed (answer 2). */
typedef RET_T (*CO_EVENT_LSS_STORE_T)(UNSIGNED8 nodeId, UNSIGNED8 bitRateIndex);

/* One slot each: RET_OK, or RET_EVENT_NO_RESSOURCE when taken or null.
 * Without a store indication, store configuration answers 1 (not supported). */
RET_T coEventRegister_LSS(CO_EVENT_LSS_T pFunction);
RET_T coEventRegister_LSS_STORE(CO_EVENT_LSS_STORE_T pFunction);

#endif
