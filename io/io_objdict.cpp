// SPDX-License-Identifier: Apache-2.0
/* Object dictionary of the I/O module and the stack start-up. The tables are
 * generated data (tools/odgen.py from io/canopen-io.od.eds): constant, with
 * variables that hold the plain values and start at 0 until the dictionary's
 * reset gives them their defaults. */
#include "io_objdict.h"
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_store.h"
#include "co_timer.h"
#include "gen_define.h"

/* The buffer behind 0x1009, filled by the program at start. */
char io_hardware_version[IO_HARDWARE_VERSION_SIZE];

#include "gen_od_services.h"
#include "gen_od_tables.h"

/* The transmission type of every PDO at its creation; the reset
 * communication that follows gives each the default of its object. */
static constexpr UNSIGNED8 PDO_TYPE_EVENT = 255u;

RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction) {
    (void)pLoadFunction; /* nothing stored yet */

    coOdInitOdPtr(od_assign, CO_OD_OBJECT_CNT, od_description, CO_OD_ENTRY_CNT, nullptr, &od_data_variables);
    icoServicesInit(od_services, CO_OD_SERVICE_CNT, od_class_hooks);
    coTimerInit(CO_TIMER_INTERVAL_US);
    coLedInit();

    RET_T ret = coSdoServerInit(1u);
    if (ret != RET_OK) {
        return ret;
    }
    ret = coErrorCtrlInit(0u, 0u); /* no heartbeat until 0x1017 is written; no consumers */
    if (ret != RET_OK) {
        return ret;
    }
    ret = coEmcyProducerInit();
    if (ret != RET_OK) {
        return ret;
    }
    /* Every mapping is the writable object 0x1600.. / 0x1A00.. (no table). */
    for (UNSIGNED16 pdo = 1u; pdo <= CO_PDO_TRANSMIT_CNT; pdo++) {
        ret = coPdoTransmitInit(pdo, PDO_TYPE_EVENT, 0u, 0u, 0u, nullptr);
        if (ret != RET_OK) {
            return ret;
        }
    }
    for (UNSIGNED16 pdo = 1u; pdo <= CO_PDO_RECEIVE_CNT; pdo++) {
        ret = coPdoReceiveInit(pdo, PDO_TYPE_EVENT, 0u, 0u, nullptr);
        if (ret != RET_OK) {
            return ret;
        }
    }
    /* Last: its reset sequence runs the steps of every service listed. */
    return coNmtInit(0u);
}
