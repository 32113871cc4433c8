// SPDX-License-Identifier: Apache-2.0
// The class table (ico_service.h) of a test's own small stack, as the
// generator writes one for a device: every dictionary row of each service
// listed, at its storage class; null for the classes of the others.
#ifndef CLASS_TABLE_H
#define CLASS_TABLE_H

#include <array>
#include <initializer_list>

#include "ico_emcy.h"
#include "ico_nmt.h"
#include "ico_pdo.h"
#include "ico_sdoserv.h"
#include "ico_service.h"

using TestClassTable = std::array<const CO_OD_HOOKS_T *, CO_OD_SERVICE_CLASS_CNT>;

inline TestClassTable classTableOf(std::initializer_list<const CO_SERVICE_DESC_T *> services) {
    TestClassTable table{};
    const auto put = [&table](CO_DATA_TYPE_T dType, const CO_OD_HOOKS_T &hooks) {
        table[dType - CO_DTYPE_U8_SDO_SERVER] = &hooks;
    };
    for (const CO_SERVICE_DESC_T *pService : services) {
        if (pService == &icoSdoServerService) {
            put(CO_DTYPE_U8_SDO_SERVER, icoU8SdoServerHooks);
            put(CO_DTYPE_U32_SDO_SERVER, icoU32SdoServerHooks);
        } else if (pService == &icoPdoService) {
            put(CO_DTYPE_U8_TPDO, icoU8TpdoHooks);
            put(CO_DTYPE_U16_TPDO, icoU16TpdoHooks);
            put(CO_DTYPE_U32_TPDO, icoU32TpdoHooks);
            put(CO_DTYPE_U8_RPDO, icoU8RpdoHooks);
            put(CO_DTYPE_U16_RPDO, icoU16RpdoHooks);
            put(CO_DTYPE_U32_RPDO, icoU32RpdoHooks);
            put(CO_DTYPE_U8_TMAP, icoU8TmapHooks);
            put(CO_DTYPE_U32_TMAP, icoU32TmapHooks);
            put(CO_DTYPE_U8_RMAP, icoU8RmapHooks);
            put(CO_DTYPE_U32_RMAP, icoU32RmapHooks);
        } else if (pService == &icoErrctrlService) {
            put(CO_DTYPE_U8_ERRCTRL, icoU8ErrctrlHooks);
            put(CO_DTYPE_U16_ERRCTRL, icoU16ErrctrlHooks);
            put(CO_DTYPE_U32_ERRCTRL, icoU32ErrctrlHooks);
        } else if (pService == &icoEmcyService) {
            put(CO_DTYPE_U8_EMCY, icoU8EmcyHooks);
            put(CO_DTYPE_U16_EMCY, icoU16EmcyHooks);
            put(CO_DTYPE_U32_EMCY, icoU32EmcyHooks);
        } else {
            /* no dictionary rows (NMT) */
        }
    }
    return table;
}

#endif
