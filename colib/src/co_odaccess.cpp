/* Object dictionary: lookup in the device's constant tables, address and size
 * of an entry by storage class, raw and typed access, value checks before bus
 * writes, PDO mapping queries, reset of index ranges, default values and the
 * change dispatch to the services that own communication entries. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "co_odaccess.h"
#include "ico_emcy.h"
#include "ico_nmt.h"
#include "ico_odaccess.h"
#include "ico_pdo.h"
#include "ico_sdoserv.h"

/* Highest storage class number; anything above is unknown and has no storage. */
static constexpr unsigned OD_LAST_DTYPE = CO_DTYPE_R32_PTR;

/* CiA 301 data-type indices 0x0000..0x001F serve as dummy mapping entries. */
static constexpr UNSIGNED16 OD_DUMMY_LAST_IDX = 0x001Fu;

/* ---- module state, set only by coOdInitOdPtr ---- */

static const CO_OD_ASSIGN_T *pOdAssingTable = nullptr;
static UNSIGNED16 odAssignCnt = 0u;
static const CO_OBJECT_DESC_T *pObjDescTable = nullptr;

static const UNSIGNED8 *pOdConst_u8 = nullptr;
static const UNSIGNED16 *pOdConst_u16 = nullptr;
static const UNSIGNED32 *pOdConst_u32 = nullptr;
static const REAL32 *pOdConst_r32 = nullptr;
static UNSIGNED8 *pOdVar_u8 = nullptr;
static UNSIGNED16 *pOdVar_u16 = nullptr;
static UNSIGNED32 *pOdVar_u32 = nullptr;
static REAL32 *pOdVar_r32 = nullptr;
static const INTEGER8 *pOdConst_i8 = nullptr;
static const INTEGER16 *pOdConst_i16 = nullptr;
static const INTEGER32 *pOdConst_i32 = nullptr;
static INTEGER8 *pOdVar_i8 = nullptr;
static INTEGER16 *pOdVar_i16 = nullptr;
static INTEGER32 *pOdVar_i32 = nullptr;
static UNSIGNED8 *const *pOdPtr_u8 = nullptr;
static UNSIGNED16 *const *pOdPtr_u16 = nullptr;
static UNSIGNED32 *const *pOdPtr_u32 = nullptr;
static INTEGER8 *const *pOdPtr_i8 = nullptr;
static INTEGER16 *const *pOdPtr_i16 = nullptr;
static INTEGER32 *const *pOdPtr_i32 = nullptr;
static REAL32 *const *pOdPtr_r32 = nullptr;
static const VIS_STRING *pOdConst_VS = nullptr;
static const UNSIGNED32 *pOdConst_VS_Len = nullptr;
static const VIS_STRING *pOdPtr_VS = nullptr;
static const UNSIGNED32 *pOdPtr_VS_Len = nullptr;
static OCTET_STRING *const *pOdPtr_OS = nullptr;
static const UNSIGNED32 *pOdLen_OS = nullptr;
static CO_DOMAIN_PTR *const *pOdPtr_Domain = nullptr;
static UNSIGNED32 *pOdLen_Domain = nullptr;

/* ---- storage class sets ---- */

typedef uint64_t OD_CLASS_SET_T;

static constexpr OD_CLASS_SET_T odClass(CO_DATA_TYPE_T dType) { return static_cast<OD_CLASS_SET_T>(1u) << dType; }

static bool odClassIn(CO_DATA_TYPE_T dType, OD_CLASS_SET_T set) {
    return (dType <= OD_LAST_DTYPE) && (((set >> dType) & 1u) != 0u);
}

static constexpr OD_CLASS_SET_T OD_CONST_CLASSES = odClass(CO_DTYPE_U8_CONST) | odClass(CO_DTYPE_U16_CONST) |
                                                   odClass(CO_DTYPE_U32_CONST) | odClass(CO_DTYPE_I8_CONST) |
                                                   odClass(CO_DTYPE_I16_CONST) | odClass(CO_DTYPE_I32_CONST) |
                                                   odClass(CO_DTYPE_VS_CONST) | odClass(CO_DTYPE_R32_CONST);

/* Accessor and default-getter sets. The 8- and 32-bit unsigned accessors take
 * the service classes of their width as well: the application reaches the
 * communication parameters through them. */
static constexpr OD_CLASS_SET_T OD_U8_SERVICE_CLASSES = odClass(CO_DTYPE_U8_SDO_CLIENT) | odClass(CO_DTYPE_U8_TPDO) |
                                                        odClass(CO_DTYPE_U8_RPDO) | odClass(CO_DTYPE_U8_TMAP) |
                                                        odClass(CO_DTYPE_U8_RMAP) | odClass(CO_DTYPE_U8_ERRCTRL) |
                                                        odClass(CO_DTYPE_U8_SYNC) | odClass(CO_DTYPE_U8_EMCY);
static constexpr OD_CLASS_SET_T OD_U16_SERVICE_CLASSES = odClass(CO_DTYPE_U16_TPDO) | odClass(CO_DTYPE_U16_RPDO) |
                                                         odClass(CO_DTYPE_U16_ERRCTRL) | odClass(CO_DTYPE_U16_EMCY);
static constexpr OD_CLASS_SET_T OD_U32_SERVICE_CLASSES = odClass(CO_DTYPE_U32_SDO_CLIENT) | odClass(CO_DTYPE_U32_TPDO) |
                                                         odClass(CO_DTYPE_U32_RPDO) | odClass(CO_DTYPE_U32_TMAP) |
                                                         odClass(CO_DTYPE_U32_RMAP) | odClass(CO_DTYPE_U32_ERRCTRL) |
                                                         odClass(CO_DTYPE_U32_SYNC) | odClass(CO_DTYPE_U32_EMCY);

static constexpr OD_CLASS_SET_T OD_GET_U8 = odClass(CO_DTYPE_U8_VAR) | odClass(CO_DTYPE_U8_CONST) |
                                            odClass(CO_DTYPE_U8_PTR) | odClass(CO_DTYPE_U8_SDO_SERVER) |
                                            OD_U8_SERVICE_CLASSES;
static constexpr OD_CLASS_SET_T OD_GET_U16 =
    odClass(CO_DTYPE_U16_VAR) | odClass(CO_DTYPE_U16_CONST) | odClass(CO_DTYPE_U16_PTR) | OD_U16_SERVICE_CLASSES;
static constexpr OD_CLASS_SET_T OD_GET_U32 = odClass(CO_DTYPE_U32_VAR) | odClass(CO_DTYPE_U32_CONST) |
                                             odClass(CO_DTYPE_U32_PTR) | odClass(CO_DTYPE_U32_SDO_SERVER) |
                                             OD_U32_SERVICE_CLASSES | odClass(CO_DTYPE_U32_STORE);
static constexpr OD_CLASS_SET_T OD_GET_I8 =
    odClass(CO_DTYPE_I8_VAR) | odClass(CO_DTYPE_I8_CONST) | odClass(CO_DTYPE_I8_PTR);
static constexpr OD_CLASS_SET_T OD_GET_I16 =
    odClass(CO_DTYPE_I16_VAR) | odClass(CO_DTYPE_I16_CONST) | odClass(CO_DTYPE_I16_PTR);
static constexpr OD_CLASS_SET_T OD_GET_I32 =
    odClass(CO_DTYPE_I32_VAR) | odClass(CO_DTYPE_I32_CONST) | odClass(CO_DTYPE_I32_PTR);
static constexpr OD_CLASS_SET_T OD_GET_R32 =
    odClass(CO_DTYPE_R32_VAR) | odClass(CO_DTYPE_R32_CONST) | odClass(CO_DTYPE_R32_PTR);

static constexpr OD_CLASS_SET_T OD_PUT_U8 =
    odClass(CO_DTYPE_U8_VAR) | odClass(CO_DTYPE_U8_PTR) | odClass(CO_DTYPE_U8_SDO_SERVER) | OD_U8_SERVICE_CLASSES;
static constexpr OD_CLASS_SET_T OD_PUT_U16 =
    odClass(CO_DTYPE_U16_VAR) | odClass(CO_DTYPE_U16_PTR) | OD_U16_SERVICE_CLASSES;
static constexpr OD_CLASS_SET_T OD_PUT_U32 = odClass(CO_DTYPE_U32_VAR) | odClass(CO_DTYPE_U32_PTR) |
                                             odClass(CO_DTYPE_U32_SDO_SERVER) | OD_U32_SERVICE_CLASSES |
                                             odClass(CO_DTYPE_U32_TIME);
static constexpr OD_CLASS_SET_T OD_PUT_I8 = odClass(CO_DTYPE_I8_VAR) | odClass(CO_DTYPE_I8_PTR);
static constexpr OD_CLASS_SET_T OD_PUT_I16 = odClass(CO_DTYPE_I16_VAR) | odClass(CO_DTYPE_I16_PTR);
static constexpr OD_CLASS_SET_T OD_PUT_I32 = odClass(CO_DTYPE_I32_VAR) | odClass(CO_DTYPE_I32_PTR);
static constexpr OD_CLASS_SET_T OD_PUT_R32 = odClass(CO_DTYPE_R32_VAR) | odClass(CO_DTYPE_R32_PTR);

/* The SDO server derives its defaults from the node-ID, so its classes are in
 * no default set. */
static constexpr OD_CLASS_SET_T OD_DEF_U8 =
    odClass(CO_DTYPE_U8_VAR) | odClass(CO_DTYPE_U8_CONST) | odClass(CO_DTYPE_U8_PTR) | OD_U8_SERVICE_CLASSES;
static constexpr OD_CLASS_SET_T OD_DEF_U16 = OD_GET_U16;
static constexpr OD_CLASS_SET_T OD_DEF_U32 =
    odClass(CO_DTYPE_U32_VAR) | odClass(CO_DTYPE_U32_CONST) | odClass(CO_DTYPE_U32_PTR) | odClass(CO_DTYPE_U32_TPDO) |
    odClass(CO_DTYPE_U32_RPDO) | odClass(CO_DTYPE_U32_TMAP) | odClass(CO_DTYPE_U32_RMAP) |
    odClass(CO_DTYPE_U32_ERRCTRL) | odClass(CO_DTYPE_U32_SYNC) | odClass(CO_DTYPE_U32_EMCY) |
    odClass(CO_DTYPE_U32_TIME);

/* ---- start-up ---- */

void coOdInitOdPtr(const CO_OD_ASSIGN_T *pOdAssing, UNSIGNED16 odCnt, const CO_OBJECT_DESC_T *pObjdesc,
                   UNSIGNED16 descCnt, const CO_EVENT_OBJECT_CHANGED_FCT_T *pEventPtr,
                   const CO_OD_DATA_VARIABLES_T *pOdVarPointers) {
    (void)descCnt;
    (void)pEventPtr;

    pOdAssingTable = pOdAssing;
    pObjDescTable = pObjdesc;
    /* Without both tables no lookup can succeed. */
    odAssignCnt = ((pOdAssing != nullptr) && (pObjdesc != nullptr)) ? odCnt : 0u;

    static const CO_OD_DATA_VARIABLES_T noVariables = {};
    const CO_OD_DATA_VARIABLES_T *pVars = (pOdVarPointers != nullptr) ? pOdVarPointers : &noVariables;

    pOdConst_u8 = pVars->odConst_u8;
    pOdConst_u16 = pVars->odConst_u16;
    pOdConst_u32 = pVars->odConst_u32;
    pOdConst_r32 = pVars->odConst_r32;
    pOdVar_u8 = pVars->odVar_u8;
    pOdVar_u16 = pVars->odVar_u16;
    pOdVar_u32 = pVars->odVar_u32;
    pOdVar_r32 = pVars->odVar_r32;
    pOdConst_i8 = pVars->odConst_i8;
    pOdConst_i16 = pVars->odConst_i16;
    pOdConst_i32 = pVars->odConst_i32;
    pOdVar_i8 = pVars->odVar_i8;
    pOdVar_i16 = pVars->odVar_i16;
    pOdVar_i32 = pVars->odVar_i32;
    pOdPtr_u8 = pVars->odPtr_u8;
    pOdPtr_u16 = pVars->odPtr_u16;
    pOdPtr_u32 = pVars->odPtr_u32;
    pOdPtr_i8 = pVars->odPtr_i8;
    pOdPtr_i16 = pVars->odPtr_i16;
    pOdPtr_i32 = pVars->odPtr_i32;
    pOdPtr_r32 = pVars->odPtr_r32;
    pOdConst_VS = pVars->odConstVisString;
    pOdConst_VS_Len = pVars->odConstVisStringLen;
    pOdPtr_VS = pVars->odVisString;
    pOdPtr_VS_Len = pVars->odVisStringLen;
    pOdPtr_OS = pVars->odOctetString;
    pOdLen_OS = pVars->odOctetStringLen;
    pOdPtr_Domain = pVars->domainPtr;
    pOdLen_Domain = pVars->domainLen;

    icoOdReset(0x1000u, 0x9FFFu);
}

/* ---- lookup ---- */

/* Binary search over the unsigned 16-bit positions [left, right]. The middle
 * is formed in 32 bits, and the search stops instead of decrementing a bound
 * below 0. */
static RET_T odGetObjDescIdx(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pDescIdx) {
    if ((pOdAssingTable == nullptr) || (pObjDescTable == nullptr) || (odAssignCnt == 0u)) {
        return RET_IDX_NOT_FOUND;
    }

    UNSIGNED16 left = 0u;
    UNSIGNED16 right = static_cast<UNSIGNED16>(odAssignCnt - 1u);
    const CO_OD_ASSIGN_T *pObj = nullptr;
    while (left <= right) {
        const UNSIGNED16 middle = static_cast<UNSIGNED16>((static_cast<UNSIGNED32>(left) + right) / 2u);
        const UNSIGNED16 found = pOdAssingTable[middle].index;
        if (found == index) {
            pObj = &pOdAssingTable[middle];
            break;
        }
        if (index > found) {
            left = static_cast<UNSIGNED16>(middle + 1u);
            // cppcheck-suppress knownConditionTrueFalse ; guards the 16-bit bound
            if (left == 0u) { /* wrapped past 0xFFFF */
                break;
            }
        } else {
            if (middle == 0u) {
                break;
            }
            right = static_cast<UNSIGNED16>(middle - 1u);
        }
    }
    if (pObj == nullptr) {
        return RET_IDX_NOT_FOUND;
    }
    if (pObj->numberOfSubs == 0u) {
        return RET_SUBIDX_NOT_FOUND;
    }

    const UNSIGNED32 last = static_cast<UNSIGNED32>(pObj->odDescIdx) + pObj->numberOfSubs - 1u;
    if (last > 0xFFFFu) { /* positions beyond 16 bits cannot exist */
        return RET_SUBIDX_NOT_FOUND;
    }
    /* Sub-indices mostly run 0, 1, 2, ... without gaps: the entry is then at
     * its sub-index's position and no search is needed. */
    if (subIndex < pObj->numberOfSubs) {
        const UNSIGNED16 direct = static_cast<UNSIGNED16>(pObj->odDescIdx + subIndex);
        if (pObjDescTable[direct].subIndex == subIndex) {
            *pDescIdx = direct;
            return RET_OK;
        }
    }
    left = pObj->odDescIdx;
    right = static_cast<UNSIGNED16>(last);
    while (left <= right) {
        const UNSIGNED16 middle = static_cast<UNSIGNED16>((static_cast<UNSIGNED32>(left) + right) / 2u);
        const UNSIGNED8 found = pObjDescTable[middle].subIndex;
        if (found == subIndex) {
            *pDescIdx = middle;
            return RET_OK;
        }
        if (subIndex > found) {
            left = static_cast<UNSIGNED16>(middle + 1u);
            // cppcheck-suppress knownConditionTrueFalse ; a last position of 0xFFFF wraps
            if (left == 0u) {
                break;
            }
        } else {
            if (middle == 0u) {
                break;
            }
            right = static_cast<UNSIGNED16>(middle - 1u);
        }
    }
    return RET_SUBIDX_NOT_FOUND;
}

RET_T coOdGetObjDescPtr(UNSIGNED16 index, UNSIGNED8 subIndex, const CO_OBJECT_DESC_T **pDescPtr) {
    UNSIGNED16 descIdx = 0u;
    const RET_T ret = odGetObjDescIdx(index, subIndex, &descIdx);
    if (ret == RET_OK) {
        *pDescPtr = &pObjDescTable[descIdx];
    }
    return ret;
}

UNSIGNED8 icoOdGetNumberOfSubs(UNSIGNED16 index) {
    if (pOdAssingTable == nullptr) {
        return 0u;
    }
    for (UNSIGNED16 i = 0u; i < odAssignCnt; i++) {
        if (pOdAssingTable[i].index == index) {
            return pOdAssingTable[i].numberOfSubs;
        }
    }
    return 0u;
}

/* ---- address and size ---- */

template <typename T> static UNSIGNED8 *odElem(T *pArray, UNSIGNED16 t) {
    return (pArray == nullptr) ? nullptr : reinterpret_cast<UNSIGNED8 *>(&pArray[t]);
}

template <typename T> static UNSIGNED8 *odConstElem(const T *pArray, UNSIGNED16 t) {
    /* Constant classes are refused by every write before their address is
     * taken, so the address is only ever read through. */
    return (pArray == nullptr) ? nullptr : reinterpret_cast<UNSIGNED8 *>(const_cast<T *>(&pArray[t]));
}

template <typename T> static UNSIGNED8 *odPtrElem(T *const *pPtrArray, UNSIGNED16 t) {
    return (pPtrArray == nullptr) ? nullptr : reinterpret_cast<UNSIGNED8 *>(pPtrArray[t]);
}

/* Address of the first byte of an entry's value, or null without storage. */
static UNSIGNED8 *odGetObjAddr(const CO_OBJECT_DESC_T *pDesc) {
    const UNSIGNED16 t = pDesc->tableIdx;
    const UNSIGNED8 sub = pDesc->subIndex;

    switch (static_cast<unsigned>(pDesc->dType)) {
    case CO_DTYPE_U8_VAR:
        return odElem(pOdVar_u8, t);
    case CO_DTYPE_U16_VAR:
        return odElem(pOdVar_u16, t);
    case CO_DTYPE_U32_VAR:
        return odElem(pOdVar_u32, t);
    case CO_DTYPE_U8_CONST:
        return odConstElem(pOdConst_u8, t);
    case CO_DTYPE_U16_CONST:
        return odConstElem(pOdConst_u16, t);
    case CO_DTYPE_U32_CONST:
        return odConstElem(pOdConst_u32, t);
    case CO_DTYPE_U8_PTR:
        return odPtrElem(pOdPtr_u8, t);
    case CO_DTYPE_U16_PTR:
        return odPtrElem(pOdPtr_u16, t);
    case CO_DTYPE_U32_PTR:
        return odPtrElem(pOdPtr_u32, t);
    case CO_DTYPE_I8_VAR:
        return odElem(pOdVar_i8, t);
    case CO_DTYPE_I16_VAR:
        return odElem(pOdVar_i16, t);
    case CO_DTYPE_I32_VAR:
        return odElem(pOdVar_i32, t);
    case CO_DTYPE_I8_CONST:
        return odConstElem(pOdConst_i8, t);
    case CO_DTYPE_I16_CONST:
        return odConstElem(pOdConst_i16, t);
    case CO_DTYPE_I32_CONST:
        return odConstElem(pOdConst_i32, t);
    case CO_DTYPE_I8_PTR:
        return odPtrElem(pOdPtr_i8, t);
    case CO_DTYPE_I16_PTR:
        return odPtrElem(pOdPtr_i16, t);
    case CO_DTYPE_I32_PTR:
        return odPtrElem(pOdPtr_i32, t);
    case CO_DTYPE_VS_PTR:
        return odPtrElem(pOdPtr_VS, t);
    case CO_DTYPE_VS_CONST:
        return odPtrElem(pOdConst_VS, t);
    case CO_DTYPE_OS_PTR:
        return odPtrElem(pOdPtr_OS, t);
    case CO_DTYPE_DOMAIN:
        /* The table holds where the domain's current buffer address is kept. */
        if ((pOdPtr_Domain == nullptr) || (pOdPtr_Domain[t] == nullptr)) {
            return nullptr;
        }
        return *pOdPtr_Domain[t];
    case CO_DTYPE_U8_SDO_SERVER:
    case CO_DTYPE_U32_SDO_SERVER:
        return static_cast<UNSIGNED8 *>(icoSdoGetObjectAddr(t, sub));
    case CO_DTYPE_U8_TPDO:
    case CO_DTYPE_U16_TPDO:
    case CO_DTYPE_U32_TPDO:
        return static_cast<UNSIGNED8 *>(icoTrPdoGetObjectAddr(t, sub));
    case CO_DTYPE_U8_RPDO:
    case CO_DTYPE_U16_RPDO:
    case CO_DTYPE_U32_RPDO:
        return static_cast<UNSIGNED8 *>(icoRecPdoGetObjectAddr(t, sub));
    case CO_DTYPE_U8_TMAP:
    case CO_DTYPE_U32_TMAP:
        return static_cast<UNSIGNED8 *>(icoTrMapGetObjectAddr(t, sub));
    case CO_DTYPE_U8_RMAP:
    case CO_DTYPE_U32_RMAP:
        return static_cast<UNSIGNED8 *>(icoRecMapGetObjectAddr(t, sub));
    case CO_DTYPE_U8_ERRCTRL:
    case CO_DTYPE_U16_ERRCTRL:
    case CO_DTYPE_U32_ERRCTRL:
        return static_cast<UNSIGNED8 *>(icoErrCtrlGetObjectAddr(t, sub));
    case CO_DTYPE_U8_EMCY:
    case CO_DTYPE_U16_EMCY:
    case CO_DTYPE_U32_EMCY:
        return static_cast<UNSIGNED8 *>(icoEmcyGetObjectAddr(t, sub));
    case CO_DTYPE_R32_VAR:
        return odElem(pOdVar_r32, t);
    case CO_DTYPE_R32_CONST:
        return odConstElem(pOdConst_r32, t);
    case CO_DTYPE_R32_PTR:
        return odPtrElem(pOdPtr_r32, t);
    default:
        /* SDO client, SYNC, TIME, STORE: no such service here; unknown classes. */
        return nullptr;
    }
}

/* Width in bytes of a fixed-size class; 0 for strings, domains and unknown classes. */
static constexpr UNSIGNED32 odClassWidth(CO_DATA_TYPE_T dType) {
    switch (static_cast<unsigned>(dType)) {
    case CO_DTYPE_U8_VAR:
    case CO_DTYPE_U8_CONST:
    case CO_DTYPE_U8_PTR:
    case CO_DTYPE_I8_VAR:
    case CO_DTYPE_I8_CONST:
    case CO_DTYPE_I8_PTR:
    case CO_DTYPE_U8_SDO_SERVER:
    case CO_DTYPE_U8_SDO_CLIENT:
    case CO_DTYPE_U8_TPDO:
    case CO_DTYPE_U8_RPDO:
    case CO_DTYPE_U8_TMAP:
    case CO_DTYPE_U8_RMAP:
    case CO_DTYPE_U8_ERRCTRL:
    case CO_DTYPE_U8_SYNC:
    case CO_DTYPE_U8_EMCY:
        return 1u;
    case CO_DTYPE_U16_VAR:
    case CO_DTYPE_U16_CONST:
    case CO_DTYPE_U16_PTR:
    case CO_DTYPE_I16_VAR:
    case CO_DTYPE_I16_CONST:
    case CO_DTYPE_I16_PTR:
    case CO_DTYPE_U16_TPDO:
    case CO_DTYPE_U16_RPDO:
    case CO_DTYPE_U16_ERRCTRL:
    case CO_DTYPE_U16_EMCY:
        return 2u;
    case CO_DTYPE_U32_VAR:
    case CO_DTYPE_U32_CONST:
    case CO_DTYPE_U32_PTR:
    case CO_DTYPE_I32_VAR:
    case CO_DTYPE_I32_CONST:
    case CO_DTYPE_I32_PTR:
    case CO_DTYPE_R32_VAR:
    case CO_DTYPE_R32_CONST:
    case CO_DTYPE_R32_PTR:
    case CO_DTYPE_U32_SDO_SERVER:
    case CO_DTYPE_U32_SDO_CLIENT:
    case CO_DTYPE_U32_TPDO:
    case CO_DTYPE_U32_RPDO:
    case CO_DTYPE_U32_TMAP:
    case CO_DTYPE_U32_RMAP:
    case CO_DTYPE_U32_ERRCTRL:
    case CO_DTYPE_U32_SYNC:
    case CO_DTYPE_U32_EMCY:
    case CO_DTYPE_U32_TIME:
    case CO_DTYPE_U32_STORE:
        return 4u;
    default:
        return 0u;
    }
}

/* The widths by class, looked up on every access instead of switched on. */
namespace {
struct OD_WIDTH_TABLE_T {
    UNSIGNED8 width[OD_LAST_DTYPE + 1u];
};
}  // namespace

static constexpr OD_WIDTH_TABLE_T odMakeWidthTable() {
    OD_WIDTH_TABLE_T table{};
    for (unsigned d = 0u; d <= OD_LAST_DTYPE; d++) {
        table.width[d] = static_cast<UNSIGNED8>(odClassWidth(static_cast<CO_DATA_TYPE_T>(d)));
    }
    return table;
}
static constexpr OD_WIDTH_TABLE_T odWidthTable = odMakeWidthTable();

/* The array behind a numeric VAR, CONST or PTR class is present. */
static bool odNumericArrayPresent(CO_DATA_TYPE_T dType) {
    switch (static_cast<unsigned>(dType)) {
    case CO_DTYPE_U8_VAR:
        return pOdVar_u8 != nullptr;
    case CO_DTYPE_U16_VAR:
        return pOdVar_u16 != nullptr;
    case CO_DTYPE_U32_VAR:
        return pOdVar_u32 != nullptr;
    case CO_DTYPE_U8_CONST:
        return pOdConst_u8 != nullptr;
    case CO_DTYPE_U16_CONST:
        return pOdConst_u16 != nullptr;
    case CO_DTYPE_U32_CONST:
        return pOdConst_u32 != nullptr;
    case CO_DTYPE_U8_PTR:
        return pOdPtr_u8 != nullptr;
    case CO_DTYPE_U16_PTR:
        return pOdPtr_u16 != nullptr;
    case CO_DTYPE_U32_PTR:
        return pOdPtr_u32 != nullptr;
    case CO_DTYPE_I8_VAR:
        return pOdVar_i8 != nullptr;
    case CO_DTYPE_I16_VAR:
        return pOdVar_i16 != nullptr;
    case CO_DTYPE_I32_VAR:
        return pOdVar_i32 != nullptr;
    case CO_DTYPE_I8_CONST:
        return pOdConst_i8 != nullptr;
    case CO_DTYPE_I16_CONST:
        return pOdConst_i16 != nullptr;
    case CO_DTYPE_I32_CONST:
        return pOdConst_i32 != nullptr;
    case CO_DTYPE_I8_PTR:
        return pOdPtr_i8 != nullptr;
    case CO_DTYPE_I16_PTR:
        return pOdPtr_i16 != nullptr;
    case CO_DTYPE_I32_PTR:
        return pOdPtr_i32 != nullptr;
    case CO_DTYPE_R32_VAR:
        return pOdVar_r32 != nullptr;
    case CO_DTYPE_R32_CONST:
        return pOdConst_r32 != nullptr;
    case CO_DTYPE_R32_PTR:
        return pOdPtr_r32 != nullptr;
    default:
        return false;
    }
}

UNSIGNED32 coOdGetObjSize(const CO_OBJECT_DESC_T *pDesc) {
    const UNSIGNED16 t = pDesc->tableIdx;
    const CO_DATA_TYPE_T dType = pDesc->dType;

    if (dType > OD_LAST_DTYPE) {
        return 0u;
    }
    const UNSIGNED32 width = odWidthTable.width[dType];
    if (width != 0u) {
        /* Service classes live inside their services and always have storage. */
        if ((dType >= CO_DTYPE_U8_SDO_SERVER) && (dType <= CO_DTYPE_U32_STORE)) {
            return width;
        }
        return odNumericArrayPresent(dType) ? width : 0u;
    }
    switch (static_cast<unsigned>(dType)) {
    /* Strings and domains: the capacity recorded in the table, never a
     * length found by scanning for a terminator. */
    case CO_DTYPE_VS_PTR:
        return (pOdPtr_VS_Len == nullptr) ? 0u : pOdPtr_VS_Len[t];
    case CO_DTYPE_VS_CONST:
        return (pOdConst_VS_Len == nullptr) ? 0u : pOdConst_VS_Len[t];
    case CO_DTYPE_OS_PTR:
        return (pOdLen_OS == nullptr) ? 0u : pOdLen_OS[t];
    case CO_DTYPE_DOMAIN:
        return ((pOdPtr_Domain == nullptr) || (pOdLen_Domain == nullptr)) ? 0u : pOdLen_Domain[t];
    default:
        return 0u;
    }
}

UNSIGNED16 coOdGetObjAttribute(const CO_OBJECT_DESC_T *pObjDesc) { return pObjDesc->attr; }

/* ---- copy helpers ---- */

/* The target is little-endian like the CANopen bus order, so the numeric and
 * the plain path are both straight copies. */
BOOL_T coNumMemcpyPack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16 numeric, UNSIGNED8 packOffset) {
    (void)numeric;
    (void)packOffset;
    if (size != 0u) {
        memmove(pDest, pSrc, size);
    }
    return CO_FALSE;
}

void coNumMemcpyUnpack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16 numeric, UNSIGNED8 packOffset) {
    (void)numeric;
    (void)packOffset;
    if (size != 0u) {
        memmove(pDest, pSrc, size);
    }
}

/* ---- raw access ---- */

static UNSIGNED16 odNumericFlag(const CO_OBJECT_DESC_T *pDesc, BOOL_T internal) {
    if (internal == CO_TRUE) {
        return 0u;
    }
    return static_cast<UNSIGNED16>(pDesc->attr & CO_ATTR_NUM);
}

RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pData, UNSIGNED32 offset, UNSIGNED32 maxData, BOOL_T internal) {
    const UNSIGNED8 *pAddr = odGetObjAddr(pDesc);
    if (pAddr == nullptr) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    const UNSIGNED32 size = coOdGetObjSize(pDesc);
    if (offset >= size) {
        return RET_OUT_OF_MEMORY;
    }
    UNSIGNED32 n = size - offset;
    if ((maxData != 0u) && (n > maxData)) {
        n = maxData;
    }
    coNumMemcpyUnpack(pData, pAddr + offset, n, odNumericFlag(pDesc, internal), 0u);
    return RET_OK;
}

RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pData, UNSIGNED32 offset, UNSIGNED32 maxData,
                  BOOL_T internal, BOOL_T *pChanged) {
    if (odClassIn(pDesc->dType, OD_CONST_CLASSES)) {
        return RET_INVALID_PARAMETER;
    }
    UNSIGNED8 *pAddr = odGetObjAddr(pDesc);
    if (pAddr == nullptr) {
        return RET_INVALID_PARAMETER;
    }
    const UNSIGNED32 size = coOdGetObjSize(pDesc);
    if (offset >= size) {
        return RET_OUT_OF_MEMORY;
    }
    UNSIGNED32 n = size - offset;
    if ((maxData != 0u) && (n > maxData)) {
        n = maxData;
    }
    const BOOL_T changed = coNumMemcpyPack(pAddr + offset, pData, n, odNumericFlag(pDesc, internal), 0u);
    if (pChanged != nullptr) {
        *pChanged = changed;
    }
    return RET_OK;
}

/* ---- typed access for the device's program ---- */

static RET_T odGetTyped(UNSIGNED16 index, UNSIGNED8 subIndex, void *pObj, UNSIGNED32 width, OD_CLASS_SET_T classes) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if (!odClassIn(pDesc->dType, classes)) {
        return RET_OD_ACCESS_ERROR;
    }
    /* Every class of the set has exactly this width; the limit only guards
     * the caller's variable. */
    return icoOdGetObj(pDesc, pObj, 0u, width, CO_TRUE);
}

static RET_T odPutTyped(UNSIGNED16 index, UNSIGNED8 subIndex, const void *pVal, UNSIGNED32 width,
                        OD_CLASS_SET_T classes) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if (!odClassIn(pDesc->dType, classes)) {
        return RET_OD_ACCESS_ERROR;
    }
    BOOL_T changed = CO_FALSE;
    ret = icoOdPutObj(pDesc, pVal, 0u, width, CO_TRUE, &changed);
    if (ret == RET_OK) {
        ret = icoEventObjectChanged(pDesc, index, changed);
    }
    return ret;
}

RET_T coOdGetObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pObj) {
    return odGetTyped(index, subIndex, pObj, sizeof(*pObj), OD_GET_U8);
}

RET_T coOdGetObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pObj) {
    return odGetTyped(index, subIndex, pObj, sizeof(*pObj), OD_GET_U16);
}

RET_T coOdGetObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pObj) {
    return odGetTyped(index, subIndex, pObj, sizeof(*pObj), OD_GET_U32);
}

RET_T coOdGetObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 *pObj) {
    return odGetTyped(index, subIndex, pObj, sizeof(*pObj), OD_GET_I8);
}

RET_T coOdGetObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 *pObj) {
    return odGetTyped(index, subIndex, pObj, sizeof(*pObj), OD_GET_I16);
}

RET_T coOdGetObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 *pObj) {
    return odGetTyped(index, subIndex, pObj, sizeof(*pObj), OD_GET_I32);
}

RET_T coOdGetObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 *pObj) {
    return odGetTyped(index, subIndex, pObj, sizeof(*pObj), OD_GET_R32);
}

RET_T coOdPutObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 newVal) {
    return odPutTyped(index, subIndex, &newVal, sizeof(newVal), OD_PUT_U8);
}

RET_T coOdPutObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 newVal) {
    return odPutTyped(index, subIndex, &newVal, sizeof(newVal), OD_PUT_U16);
}

RET_T coOdPutObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 newVal) {
    return odPutTyped(index, subIndex, &newVal, sizeof(newVal), OD_PUT_U32);
}

RET_T coOdPutObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 newVal) {
    return odPutTyped(index, subIndex, &newVal, sizeof(newVal), OD_PUT_I8);
}

RET_T coOdPutObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 newVal) {
    return odPutTyped(index, subIndex, &newVal, sizeof(newVal), OD_PUT_I16);
}

RET_T coOdPutObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 newVal) {
    return odPutTyped(index, subIndex, &newVal, sizeof(newVal), OD_PUT_I32);
}

RET_T coOdPutObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 newVal) {
    return odPutTyped(index, subIndex, &newVal, sizeof(newVal), OD_PUT_R32);
}

RET_T coOdSetCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 newCobId) {
    /* CiA 301: a valid COB-ID is replaced only after it was made invalid. */
    const RET_T ret = coOdPutObj_u32(index, subIndex, 0x80000000u);
    if (ret != RET_OK) {
        return ret;
    }
    return coOdPutObj_u32(index, subIndex, newCobId);
}

RET_T coOdDomainAddrSet(UNSIGNED16 index, UNSIGNED8 subIndex, CO_DOMAIN_PTR pAddr, UNSIGNED32 size) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if (pDesc->dType != CO_DTYPE_DOMAIN) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    const UNSIGNED16 t = pDesc->tableIdx;
    if ((pOdPtr_Domain == nullptr) || (pOdPtr_Domain[t] == nullptr) || (pOdLen_Domain == nullptr)) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    *pOdPtr_Domain[t] = pAddr;
    pOdLen_Domain[t] = size;
    return RET_OK;
}

/* ---- checks for the SDO server and the PDO mapping ---- */

RET_T icoOdCheckObjLimits(const CO_OBJECT_DESC_T *pDesc, const UNSIGNED8 *pData) {
    /* CANopen byte order: least significant byte first. */
    const UNSIGNED32 u32 = static_cast<UNSIGNED32>(pData[0]) | (static_cast<UNSIGNED32>(pData[1]) << 8u) |
                           (static_cast<UNSIGNED32>(pData[2]) << 16u) | (static_cast<UNSIGNED32>(pData[3]) << 24u);
    const UNSIGNED8 u8 = pData[0];
    const UNSIGNED16 t = pDesc->tableIdx;
    const UNSIGNED8 sub = pDesc->subIndex;

    if ((pDesc->dType <= CO_DTYPE_DOMAIN) ||
        ((pDesc->dType >= CO_DTYPE_R32_VAR) && (pDesc->dType <= CO_DTYPE_R32_PTR))) {
        return RET_OK;
    }
    switch (static_cast<unsigned>(pDesc->dType)) {
    case CO_DTYPE_U8_SDO_SERVER:
        return icoSdoCheckObjLimitNode(t);
    case CO_DTYPE_U32_SDO_SERVER:
        return icoSdoCheckObjLimitCobId(t, sub, u32);
    case CO_DTYPE_U8_TPDO:
        return icoTrPdoCheckObjLimit_u8(t, sub, u8);
    case CO_DTYPE_U16_TPDO:
        return icoTrPdoCheckObjLimit_u16(t, sub);
    case CO_DTYPE_U32_TPDO:
        return icoTrPdoCheckObjLimitCobid(t, u32);
    case CO_DTYPE_U8_RPDO:
        return icoRecPdoCheckObjLimit_u8(t, sub, u8);
    case CO_DTYPE_U16_RPDO:
        return icoRecPdoCheckObjLimit_u16(t, sub);
    case CO_DTYPE_U32_RPDO:
        return icoRecPdoCheckObjLimitCobid(t, u32);
    case CO_DTYPE_U8_TMAP:
        return icoTrMapCheckObjLimitMapTable(t, sub, u8);
    case CO_DTYPE_U32_TMAP:
        return icoTrMapCheckObjLimitMapEntry(t, u32);
    case CO_DTYPE_U8_RMAP:
        return icoRecMapCheckObjLimitMapTable(t, sub, u8);
    case CO_DTYPE_U32_RMAP:
        return icoRecMapCheckObjLimitMapEntry(t, u32);
    case CO_DTYPE_U8_ERRCTRL:
    case CO_DTYPE_U16_ERRCTRL:
        return RET_OK;
    case CO_DTYPE_U8_EMCY:
        return icoEmcyCheckObjLimitHist(sub, u8);
    case CO_DTYPE_U16_EMCY:
        return RET_OK;
    case CO_DTYPE_U32_EMCY:
        return icoEmcyCheckObjLimitCobid(t, sub, u32);
    default:
        /* SDO client, 32-bit error control, SYNC, TIME, STORE, unknown classes. */
        return RET_OD_ACCESS_ERROR;
    }
}

RET_T icoOdGetObjMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen, BOOL_T *pNumeric) {
    if (index <= OD_DUMMY_LAST_IDX) {
        /* Dummy entry: the data-type index gives the length; no storage. */
        *pVar = nullptr;
        *pNumeric = CO_TRUE;
        switch (index) {
        case 0x0001u: /* BOOLEAN */
        case 0x0002u: /* INTEGER8 */
        case 0x0005u: /* UNSIGNED8 */
            *pLen = 1u;
            return RET_OK;
        case 0x0003u: /* INTEGER16 */
        case 0x0006u: /* UNSIGNED16 */
            *pLen = 2u;
            return RET_OK;
        case 0x0004u: /* INTEGER32 */
        case 0x0007u: /* UNSIGNED32 */
            *pLen = 4u;
            return RET_OK;
        default:
            return RET_MAP_ERROR;
        }
    }

    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if ((pDesc->attr & CO_ATTR_MAP) == 0u) {
        return RET_MAP_ERROR;
    }
    *pNumeric = coBool((pDesc->attr & CO_ATTR_NUM) != 0u);
    *pVar = odGetObjAddr(pDesc);
    /* A PDO holds at most 8 bytes: a longer entry reports 255 so that the
     * mapping's length check refuses it instead of seeing a wrapped value. */
    const UNSIGNED32 size = coOdGetObjSize(pDesc);
    *pLen = (size > 0xFFu) ? static_cast<UNSIGNED8>(0xFFu) : static_cast<UNSIGNED8>(size);
    return RET_OK;
}

RET_T icoOdCheckObjAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 checkAttr) {
    if (index <= OD_DUMMY_LAST_IDX) {
        return RET_OK;
    }
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if ((pDesc->attr & checkAttr) != checkAttr) {
        return RET_MAP_ERROR;
    }
    return RET_OK;
}

/* ---- reset, defaults, change dispatch ---- */

/* Copies a default into a plain variable; a missing array leaves it alone. */
template <typename T> static void odResetVar(T *pVar, UNSIGNED16 t, const T *pConst, UNSIGNED16 d) {
    if ((pVar != nullptr) && (pConst != nullptr)) {
        pVar[t] = pConst[d];
    }
}

template <typename T> static void odResetPtr(T *const *pPtr, UNSIGNED16 t, const T *pConst, UNSIGNED16 d) {
    if ((pPtr != nullptr) && (pPtr[t] != nullptr) && (pConst != nullptr)) {
        *pPtr[t] = pConst[d];
    }
}

static void odResetEntry(const CO_OBJECT_DESC_T *pDesc) {
    const UNSIGNED16 t = pDesc->tableIdx;
    const UNSIGNED16 d = pDesc->defValIdx;

    switch (static_cast<unsigned>(pDesc->dType)) {
    case CO_DTYPE_U8_VAR:
        odResetVar(pOdVar_u8, t, pOdConst_u8, d);
        break;
    case CO_DTYPE_U16_VAR:
        odResetVar(pOdVar_u16, t, pOdConst_u16, d);
        break;
    case CO_DTYPE_U32_VAR:
        odResetVar(pOdVar_u32, t, pOdConst_u32, d);
        break;
    case CO_DTYPE_I8_VAR:
        odResetVar(pOdVar_i8, t, pOdConst_i8, d);
        break;
    case CO_DTYPE_I16_VAR:
        odResetVar(pOdVar_i16, t, pOdConst_i16, d);
        break;
    case CO_DTYPE_I32_VAR:
        odResetVar(pOdVar_i32, t, pOdConst_i32, d);
        break;
    case CO_DTYPE_R32_VAR:
        odResetVar(pOdVar_r32, t, pOdConst_r32, d);
        break;
    case CO_DTYPE_U8_PTR:
        odResetPtr(pOdPtr_u8, t, pOdConst_u8, d);
        break;
    case CO_DTYPE_U16_PTR:
        odResetPtr(pOdPtr_u16, t, pOdConst_u16, d);
        break;
    case CO_DTYPE_U32_PTR:
        odResetPtr(pOdPtr_u32, t, pOdConst_u32, d);
        break;
    case CO_DTYPE_I8_PTR:
        odResetPtr(pOdPtr_i8, t, pOdConst_i8, d);
        break;
    case CO_DTYPE_I16_PTR:
        odResetPtr(pOdPtr_i16, t, pOdConst_i16, d);
        break;
    case CO_DTYPE_I32_PTR:
        odResetPtr(pOdPtr_i32, t, pOdConst_i32, d);
        break;
    case CO_DTYPE_R32_PTR:
        odResetPtr(pOdPtr_r32, t, pOdConst_r32, d);
        break;
    default:
        /* Constants, strings, domains and service entries: the services
         * restore their own entries with the default getters. */
        break;
    }
}

void icoOdReset(UNSIGNED16 startIdx, UNSIGNED16 lastIdx) {
    if ((pOdAssingTable == nullptr) || (pObjDescTable == nullptr)) {
        return;
    }
    for (UNSIGNED16 i = 0u; i < odAssignCnt; i++) {
        const CO_OD_ASSIGN_T *pObj = &pOdAssingTable[i];
        if ((pObj->index < startIdx) || (pObj->index > lastIdx)) {
            continue;
        }
        for (UNSIGNED32 k = 0u; k < pObj->numberOfSubs; k++) {
            const CO_OBJECT_DESC_T *pDesc = &pObjDescTable[pObj->odDescIdx + k];
            if ((pDesc->attr & CO_ATTR_DEFVAL) != 0u) {
                odResetEntry(pDesc);
            }
        }
    }
}

/* Looks an entry up for a default getter; the default sits at defValIdx of
 * the constant array of the getter's width. */
static RET_T odGetDefaultDesc(UNSIGNED16 index, UNSIGNED8 subIndex, OD_CLASS_SET_T classes, const void *pConst,
                              const CO_OBJECT_DESC_T **ppDesc) {
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, ppDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if (!odClassIn((*ppDesc)->dType, classes)) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    if (pConst == nullptr) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    return RET_OK;
}

RET_T coOdGetDefaultVal_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pDefVal) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = odGetDefaultDesc(index, subIndex, OD_DEF_U8, pOdConst_u8, &pDesc);
    if (ret == RET_OK) {
        *pDefVal = pOdConst_u8[pDesc->defValIdx];
    }
    return ret;
}

RET_T coOdGetDefaultVal_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pDefVal) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = odGetDefaultDesc(index, subIndex, OD_DEF_U16, pOdConst_u16, &pDesc);
    if (ret == RET_OK) {
        *pDefVal = pOdConst_u16[pDesc->defValIdx];
    }
    return ret;
}

RET_T coOdGetDefaultVal_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pDefVal) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = odGetDefaultDesc(index, subIndex, OD_DEF_U32, pOdConst_u32, &pDesc);
    if (ret == RET_OK) {
        *pDefVal = pOdConst_u32[pDesc->defValIdx];
    }
    return ret;
}

RET_T icoEventObjectChanged(const CO_OBJECT_DESC_T *pDesc, UNSIGNED16 index, BOOL_T changed) {
    /* The owner is found from the class and tableIdx alone, and is told about
     * every successful write whether the value changed or not. */
    (void)index;
    (void)changed;
    const UNSIGNED16 t = pDesc->tableIdx;
    const UNSIGNED8 sub = pDesc->subIndex;

    switch (static_cast<unsigned>(pDesc->dType)) {
    case CO_DTYPE_U32_SDO_SERVER:
        return icoSdoObjChanged(t, sub);
    case CO_DTYPE_U8_TPDO:
    case CO_DTYPE_U16_TPDO:
    case CO_DTYPE_U32_TPDO:
        return icoTrPdoObjChanged(t, sub);
    case CO_DTYPE_U8_RPDO:
    case CO_DTYPE_U16_RPDO:
    case CO_DTYPE_U32_RPDO:
        return icoRecPdoObjChanged(t, sub);
    /* Only the number of mapped entries triggers the mapping check (CiA 301:
     * sub-index 0 is written last when a mapping is changed). */
    case CO_DTYPE_U8_TMAP:
        return icoTrPdoMapChanged(t);
    case CO_DTYPE_U8_RMAP:
        return icoRecPdoMapChanged(t);
    case CO_DTYPE_U8_ERRCTRL:
    case CO_DTYPE_U16_ERRCTRL:
    case CO_DTYPE_U32_ERRCTRL:
        return icoErrCtrlObjChanged(t, sub);
    case CO_DTYPE_U8_EMCY:
    case CO_DTYPE_U16_EMCY:
    case CO_DTYPE_U32_EMCY:
        return icoEmcyObjChanged(t, sub);
    default:
        return RET_OK;
    }
}
