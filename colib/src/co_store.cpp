// SPDX-License-Identifier: Apache-2.0
/* Load hook for stored parameters. This device has no non-volatile storage,
 * so every value after a reset is its default and there is nothing to load. */
#include "co_store.h"

RET_T icoStoreLoadReq(UNSIGNED8 subIndex) {
    (void)subIndex;
    return RET_OK;
}
