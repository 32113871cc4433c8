// SPDX-License-Identifier: Apache-2.0
/* The SYNC test configuration's dictionary and its stack start-up: the
 * services of the reference device, the SYNC consumer, and four PDOs each way
 * whose mappings are the writable objects 0x1600.. and 0x1A00... */
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_store.h"
#include "co_timer.h"
#include "gen_define.h"

#include "gen_od_services.h"
#include "gen_od_tables.h"

static constexpr UNSIGNED8 PDO_TYPE_EVENT = 255u;

RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction) {
    (void)pLoadFunction;
    coOdInitOdPtr(od_assign, CO_OD_OBJECT_CNT, od_description, CO_OD_ENTRY_CNT, nullptr, &od_data_variables);
    icoServicesInit(od_services, CO_OD_SERVICE_CNT, od_class_hooks);
    coTimerInit(CO_TIMER_INTERVAL_US);
    coLedInit();
    RET_T ret = coSdoServerInit(1u);
    if (ret == RET_OK) {
        ret = coErrorCtrlInit(0u, 0u);
    }
    if (ret == RET_OK) {
        ret = coEmcyProducerInit();
    }
    for (UNSIGNED16 pdo = 1u; (pdo <= CO_PDO_TRANSMIT_CNT) && (ret == RET_OK); pdo++) {
        ret = coPdoTransmitInit(pdo, PDO_TYPE_EVENT, 0u, 0u, 0u, nullptr);
    }
    for (UNSIGNED16 pdo = 1u; (pdo <= CO_PDO_RECEIVE_CNT) && (ret == RET_OK); pdo++) {
        ret = coPdoReceiveInit(pdo, PDO_TYPE_EVENT, 0u, 0u, nullptr);
    }
    return (ret == RET_OK) ? coNmtInit(0u) : ret;
}
