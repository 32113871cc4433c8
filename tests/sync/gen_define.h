// SPDX-License-Identifier: Apache-2.0
/* Build constants of the SYNC test configuration (sync_device.od.eds): the
 * stack compiled for it includes this header (first on that stack's include
 * path) and takes its table sizes from the generated counts. */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#include <cstdint>

#include "co_config.h" /* CO_NODE_ID, CO_VENDOR_ID: the build settings */
#include "co_odaccess.h"

/* The counts of the dictionary and the table sizes, CO_SYNC_CONSUMER and
 * CO_PDO_REMOTE_REQUESTS among them, generated from sync_device.od.eds. */
#include "gen_od_counts.h"

#define CO_SDO_SERVER_TIMEOUT_MS 1000u /* an open segmented transfer without a request for this long is aborted */
#define CO_EVENT_SLOTS 1u              /* slots of every callback table */
#define CO_TIMER_INTERVAL_US 5000u     /* tick */

extern const CO_OD_ASSIGN_T od_assign[CO_OD_OBJECT_CNT];
extern const CO_OBJECT_DESC_T od_description[CO_OD_ENTRY_CNT];
extern const CO_OD_DATA_VARIABLES_T od_data_variables;

#endif
