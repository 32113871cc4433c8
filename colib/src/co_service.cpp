// SPDX-License-Identifier: Apache-2.0
/* The device's list of services, handed to the modules that walk it. */
#include "ico_service.h"

void icoServicesInit(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt, const CO_OD_HOOKS_T *const *ppClassHooks) {
    icoCommTaskServices(ppList, cnt);
    icoOdServices(ppClassHooks);
    icoNmtServices(ppList, cnt);
}
