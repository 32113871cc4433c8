// SPDX-License-Identifier: Apache-2.0
/* Build constants of the example CiA 401 device, and the application buffers
 * that its object dictionary refers to. The stack includes this header on
 * purpose: its table sizes are the device's, fixed at build time. */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#include <cstdint>

#include "co_config.h" /* CO_NODE_ID, CO_VENDOR_ID: the build settings */
#include "co_odaccess.h"

#define CO_COB_COUNTER 7u       /* SDO rx/tx, NMT, error control, EMCY, TPDO, RPDO */
#define CO_REC_BUFFER_COUNTS 5u /* receive ring slots (one stays free) */
#define CO_TR_BUFFER_COUNTS 5u  /* transmit buffers */
#define CO_SDO_SERVER_CNT 1u
#define CO_SDO_DOWNLOAD_BUFFER 100u    /* staged download: the largest writable string (0x2100) */
#define CO_SDO_SERVER_TIMEOUT_MS 1000u /* an open segmented transfer without a request for this long is aborted */
#define CO_PDO_TRANSMIT_CNT 1u
#define CO_PDO_RECEIVE_CNT 1u
#define CO_PDO_MAX_MAP_ENTRIES 3u /* entries of the largest mapping */
#define CO_PDO_DYN_MAP_TABLES 1u  /* dynamically mapped PDOs */
#define CO_EMCY_ERROR_HISTORY 1u
#define CO_EVENT_SLOTS 1u          /* slots of every callback table */
#define CO_TIMER_INTERVAL_US 5000u /* tick */

/* Application buffers behind 0x2001 and 0x2100. */
extern char uname[256];
extern char notification[100];

/* The device's object dictionary (gen_objdict.cpp), handed to coOdInitOdPtr:
 * its objects and its entries (rows), each count named once here. The
 * tables are defined without a size, so a count that does not match its
 * table fails the build. */
#define CO_OD_OBJECT_CNT 20u
#define CO_OD_ENTRY_CNT 52u
extern const CO_OD_ASSIGN_T od_assign[CO_OD_OBJECT_CNT];
extern const CO_OBJECT_DESC_T od_description[CO_OD_ENTRY_CNT];
extern const CO_OD_DATA_VARIABLES_T od_data_variables;

#endif
