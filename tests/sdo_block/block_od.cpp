// SPDX-License-Identifier: Apache-2.0
/* The block transfer test device: its generated dictionary and the stack
 * start-up (NMT, the SDO server, error control). */
#include "block_od.h"

#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_sdo.h"
#include "co_timer.h"
#include "gen_define.h"

char blockText[100];
char blockData[1000];
CO_DOMAIN_PTR blockDomain = nullptr;

#include "gen_od_services.h"
#include "gen_od_tables.h"

RET_T blockDeviceInit() {
    coOdInitOdPtr(od_assign, CO_OD_OBJECT_CNT, od_description, CO_OD_ENTRY_CNT, nullptr, &od_data_variables);
    icoServicesInit(od_services, CO_OD_SERVICE_CNT, od_class_hooks);
    coTimerInit(CO_TIMER_INTERVAL_US);
    coLedInit();
    RET_T ret = coSdoServerInit(1u);
    if (ret != RET_OK) {
        return ret;
    }
    ret = coErrorCtrlInit(od_const_u16[0], 0u);
    if (ret != RET_OK) {
        return ret;
    }
    return coNmtInit(0u);
}
