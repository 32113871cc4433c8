// SPDX-License-Identifier: Apache-2.0
// A small dictionary for the configuration of this folder: two receive PDOs
// (0x1400/0x1401, static mappings 0x1600/0x1601), two transmit PDOs
// (0x1800/0x1801, dynamic mappings 0x1A00/0x1A01) and the objects they map.
//
//   RPDO 1 on 0x200 + node: 0x2000:1, 0x2000:2 (UNSIGNED8 each), deadline 60 ms
//   RPDO 2 on 0x300 + node: 0x2001 (UNSIGNED16), deadline 30 ms
//   TPDO 1 on 0x180 + node: 0x2100 (UNSIGNED16), event time 100 ms
//   TPDO 2 on 0x280 + node: 0x2101 (UNSIGNED32), 0x2102 (UNSIGNED8), event time 250 ms
#ifndef MULTI_OD_H
#define MULTI_OD_H

#include "co_datatype.h"

// The variables behind 0x2000:1..2, 0x2001, 0x2100, 0x2101 and 0x2102.
extern UNSIGNED8 multiU8[3];    // 0x2000:1, 0x2000:2, 0x2102
extern UNSIGNED16 multiU16[2];  // 0x2001, 0x2100
extern UNSIGNED32 multiU32[1];  // 0x2101

constexpr UNSIGNED16 TPDO1_EVENT_MS = 100u;
constexpr UNSIGNED16 TPDO2_EVENT_MS = 250u;
constexpr UNSIGNED16 RPDO1_DEADLINE_MS = 60u;
constexpr UNSIGNED16 RPDO2_DEADLINE_MS = 30u;

// The dictionary and every service it has, started as a device starts.
RET_T multiStackInit();

#endif
