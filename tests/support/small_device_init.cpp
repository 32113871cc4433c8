// SPDX-License-Identifier: Apache-2.0
// The start-up of a small test device, as a device's own: the generated
// dictionary and service list (the test's folder's, first on its include
// path), then the services it runs: SDO server, error control, NMT.
// StackTest speaks to node 32, so the device takes that node-ID whatever the
// build's setting.
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_sdo.h"
#include "co_store.h"
#include "co_timer.h"
#include "gen_define.h"
#include "gen_od_services.h"
#include "gen_od_tables.h"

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
        ret = coNmtSetNodeId(32u);
    }
    if (ret == RET_OK) {
        ret = coNmtInit(0u);
    }
    return ret;
}
