// SPDX-License-Identifier: Apache-2.0
/* Stack start-up and the load hook for stored parameters. */
#ifndef CO_STORE_H
#define CO_STORE_H

#include "co_datatype.h"

typedef RET_T (*CO_EVENT_STORE_T)(UNSIGNED8 subIndex);

/* Installs the device's object dictionary and starts every service; the
 * first failing initialisation's code. Provided by the device. */
RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction);
/* Loads stored parameters (2 communication, 3 application); nothing stored here. */
RET_T icoStoreLoadReq(UNSIGNED8 subIndex);

#endif
