// SPDX-License-Identifier: Apache-2.0
/* Build constants of the node guarding test device (guarding.od.eds).
 * The stack compiled with this folder first on the include path takes its
 * table sizes from here and from the counts generated from that description
 * (CO_NODE_GUARDING among them). */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#include <cstdint>

#include "co_config.h" /* CO_NODE_ID, CO_VENDOR_ID: the build settings */
#include "co_odaccess.h"
#include "gen_od_counts.h"

#define CO_SDO_SERVER_TIMEOUT_MS 1000u
#define CO_EVENT_SLOTS 1u /* slots of every callback table, as in the devices */
#define CO_TIMER_INTERVAL_US 5000u

extern const CO_OD_ASSIGN_T od_assign[CO_OD_OBJECT_CNT];
extern const CO_OBJECT_DESC_T od_description[CO_OD_ENTRY_CNT];
extern const CO_OD_DATA_VARIABLES_T od_data_variables;

#endif
