// SPDX-License-Identifier: Apache-2.0
/* The device's list of services, handed to the modules that walk it. */
#include "ico_service.h"

void icoServicesInit(const CO_SERVICE_DESC_T *const *ppList, UNSIGNED8 cnt) {
    icoCommTaskServices(ppList, cnt);
    icoOdServices(ppList, cnt);
    icoNmtServices(ppList, cnt);
}
