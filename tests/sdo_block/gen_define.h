// SPDX-License-Identifier: Apache-2.0
/* Build constants of the block transfer test device (block.od.eds of this
 * folder, SdoBlockTransfer=1). The stack compiled with this folder first on
 * the include path takes its table sizes, and the block transfers, from here
 * instead of the device's header. */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#include <cstdint>

#include "co_config.h" /* CO_NODE_ID, CO_VENDOR_ID: the build settings */
#include "co_odaccess.h"

/* The counts generated from block.od.eds, CO_SDO_BLOCK among them. */
#include "gen_od_counts.h"

#define CO_SDO_SERVER_TIMEOUT_MS 1000u /* an open transfer without a request for this long is aborted */
#define CO_EVENT_SLOTS 1u              /* slots of every callback table */
#define CO_TIMER_INTERVAL_US 5000u     /* tick */

/* The buffers behind 0x2100 and 0x2200, and the domain 0x2300, whose
 * buffer and length the tests set (coOdDomainAddrSet). */
extern char blockText[100];
extern char blockData[1000];
extern CO_DOMAIN_PTR blockDomain;

#endif
