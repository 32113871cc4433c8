// SPDX-License-Identifier: Apache-2.0
/* Stored parameters. A device that keeps none (no STORE in its service
 * list) has a load hook that loads nothing: every value after a reset is its
 * default. A device with STORE has the objects 0x1010 (store parameters)
 * and 0x1011 (restore default parameters), sub-indices 1 all, 2
 * communication, 3 application: they read 1 where the device can save (it
 * saves on command only) and 0 where it cannot, and take only the
 * signatures "save" and "load". The device does the work (coStoreRegister);
 * a save may end later, and its SDO answer waits for it (coStoreDone). */
#include "co_store.h"
#include "gen_define.h"

#if !defined(CO_OD_STORE_CNT)

RET_T icoStoreLoadReq(UNSIGNED8 subIndex) {
    (void)subIndex;
    return RET_OK;
}

#else

#include "co_odaccess.h"
#include "ico_odaccess.h"
#include "ico_sdoserv.h"
#include "ico_service.h"
#include "ico_store.h"

static const CO_STORE_IND_T *pStoreInd = nullptr;
/* What sub-indices 1..3 read: 1 (saves on command) or 0 (cannot). */
static UNSIGNED32 storeCapability = 0u;
/* Where a written signature lands: [0] 0x1010, [1] 0x1011, by sub-index. */
static UNSIGNED32 storeWritten[2][3];

RET_T coStoreRegister(const CO_STORE_IND_T *pInd, BOOL_T available) {
    pStoreInd = pInd;
    storeCapability = (available == CO_TRUE) ? 1u : 0u;
    return RET_OK;
}

RET_T icoStoreLoadReq(UNSIGNED8 subIndex) {
    if ((pStoreInd == nullptr) || (pStoreInd->load == nullptr)) {
        return RET_OK;
    }
    return pStoreInd->load(subIndex);
}

void coStoreDone(RET_T result) { icoSdoServerDeferredEnd(result); }

RET_T coStoreWriteEntry(UNSIGNED16 index, UNSIGNED8 subIndex, const UNSIGNED8 *pData, UNSIGNED32 size) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if ((size > 4u) || (coOdGetObjSize(pDesc) != size) || ((pDesc->attr & CO_ATTR_NUM) == 0u)) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    if ((pDesc->attr & CO_ATTR_WRITE) == 0u) {
        return RET_NO_WRITE_PERM;
    }
    /* the check reads four bytes */
    UNSIGNED8 value[4] = {0u, 0u, 0u, 0u};
    icoOdCopy8(value, pData, size);
    ret = icoOdCheckObjLimits(pDesc, value);
    if (ret != RET_OK) {
        return ret;
    }
    CO_OD_ENTRY_T entry;
    icoOdEntry(pDesc, &entry);
    if ((entry.pWrite == nullptr) || (entry.size != size)) {
        return RET_INVALID_PARAMETER; /* no storage */
    }
    icoOdCopy8(entry.pWrite, value, size);
    return icoEventObjectChanged(pDesc, index, CO_FALSE);
}

RET_T coStoreReadEntry(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pData, UNSIGNED32 size) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if ((size > 4u) || (coOdGetObjSize(pDesc) != size)) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    CO_OD_ENTRY_T entry;
    icoOdEntry(pDesc, &entry);
    if ((entry.pRead == nullptr) || (entry.size != size)) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    icoOdCopy8(pData, entry.pRead, size);
    return RET_OK;
}

/* t is the object's index (0x1010 or 0x1011). */
static BOOL_T storeSubOk(UNSIGNED16 t, UNSIGNED8 sub) {
    return coBool(((t == 0x1010u) || (t == 0x1011u)) && (sub >= CO_STORE_SET_ALL) && (sub <= CO_STORE_SET_APPL));
}

static void *storeAddr(UNSIGNED16 t, UNSIGNED8 sub) {
    if (storeSubOk(t, sub) != CO_TRUE) {
        return nullptr;
    }
    return &storeWritten[t - 0x1010u][sub - 1u];
}

static const void *storeReadAddr(UNSIGNED16 t, UNSIGNED8 sub) {
    return (storeSubOk(t, sub) == CO_TRUE) ? &storeCapability : nullptr;
}

/* Only the object's signature, and only where the device can keep it. */
static RET_T storeCheck(UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 value) {
    if ((storeSubOk(t, sub) != CO_TRUE) || (storeCapability == 0u)) {
        return RET_ERROR_STORE;
    }
    const UNSIGNED32 signature = (t == 0x1010u) ? CO_STORE_SIGNATURE_SAVE : CO_STORE_SIGNATURE_LOAD;
    return (value == signature) ? RET_OK : RET_ERROR_STORE;
}

/* The checked signature was written: the device saves or drops the set. */
static RET_T storeChanged(UNSIGNED16 t, UNSIGNED8 sub) {
    if ((storeSubOk(t, sub) != CO_TRUE) || (pStoreInd == nullptr)) {
        return RET_ERROR_STORE;
    }
    const CO_EVENT_STORE_T fn = (t == 0x1010u) ? pStoreInd->save : pStoreInd->restore;
    if (fn == nullptr) {
        return RET_ERROR_STORE;
    }
    return fn(sub);
}

extern constexpr CO_OD_HOOKS_T icoU32StoreHooks = {storeAddr, storeReadAddr, storeCheck, storeChanged};

/* No frames, no steps of the resets: the objects only. */
const CO_SERVICE_DESC_T icoStoreService = {
    {nullptr},
    nullptr,
    {0u},
};

#endif
