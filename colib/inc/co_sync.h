// SPDX-License-Identifier: Apache-2.0
/* SYNC consumer: the application's indications. */
#ifndef CO_SYNC_H
#define CO_SYNC_H

#include "co_datatype.h"

/* A SYNC was received and handled (synchronous PDOs sent and applied);
 * counter is its counter, 0 when the SYNC carries none (0x1019 is 0). */
typedef void (*CO_EVENT_SYNC_T)(UNSIGNED8 counter);
/* A SYNC of the wrong length arrived and was ignored: len is its length,
 * the length expected is 0 while 0x1019 is 0 and 1 otherwise. The
 * application reports it (EMCY 0x8240, SYNC data length). */
typedef void (*CO_EVENT_SYNC_ERROR_T)(UNSIGNED8 len);

RET_T coEventRegister_SYNC(CO_EVENT_SYNC_T pFunction);
RET_T coEventRegister_SYNC_ERROR(CO_EVENT_SYNC_ERROR_T pFunction);

#endif
