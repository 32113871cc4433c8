// SPDX-License-Identifier: Apache-2.0
/* Build constants of a second, small configuration for the tests in this
 * folder: three slots in every callback table, two transmit and two receive
 * PDOs, and what must grow with them (COBs, transmit buffers, mapping
 * tables). The stack compiled with this folder first on the include path
 * takes its table sizes from here instead of the device's header. */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#include <cstdint>

#include "co_config.h" /* CO_NODE_ID, CO_VENDOR_ID: the build settings */
#include "co_odaccess.h"

#define CO_COB_COUNTER 10u      /* SDO rx/tx, NMT, error control, EMCY, 2 TPDOs, 2 RPDOs, one spare */
#define CO_REC_BUFFER_COUNTS 5u /* receive ring slots (one stays free) */
#define CO_TR_BUFFER_COUNTS 8u  /* two per transmit PDO, SDO, error control, EMCY, one spare */
#define CO_SDO_SERVER_CNT 1u
#define CO_SDO_DOWNLOAD_BUFFER 100u
#define CO_SDO_SERVER_TIMEOUT_MS 1000u
#define CO_SDO_BLOCK 0u /* no block transfers */
#define CO_PDO_TRANSMIT_CNT 2u
#define CO_PDO_RECEIVE_CNT 2u
#define CO_PDO_MAX_MAP_ENTRIES 3u
#define CO_PDO_DYN_MAP_TABLES 2u /* both transmit PDOs are mapped dynamically */
#define CO_EMCY_ERROR_HISTORY 1u
#define CO_EVENT_SLOTS 3u /* slots of every callback table */
#define CO_TIMER_INTERVAL_US 5000u
#define CO_SYNC_CONSUMER 0u       /* no SYNC */
#define CO_PDO_REMOTE_REQUESTS 0u /* remote frames dropped */
#define CO_NODE_GUARDING 0u       /* no node guarding */
#define CO_REMOTE_FRAMES 0u       /* the driver drops every remote frame */

#endif
