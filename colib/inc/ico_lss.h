// SPDX-License-Identifier: Apache-2.0
/* Internal: the LSS slave's record (ico_service.h). */
#ifndef ICO_LSS_H
#define ICO_LSS_H

struct CO_SERVICE_DESC_T;
/* Receives CO_SERVICE_LSS_RECEIVE; hears STATE_CHANGED (RESET_COMM). */
extern const CO_SERVICE_DESC_T icoLssService;

#endif
