// SPDX-License-Identifier: Apache-2.0
/* Object dictionary: table records, storage classes, attributes, lookup,
 * typed access for the application, default values. */
#ifndef CO_ODACCESS_H
#define CO_ODACCESS_H

#include "co_datatype.h"

enum CO_ODTYPE_T : UNSIGNED8 { CO_ODTYPE_VAR = 0, CO_ODTYPE_ARRAY = 1, CO_ODTYPE_STRUCT = 2 };

/* Storage class of an entry: value type, where it lives, and for the service
 * classes which service answers for it. The numbers are fixed. */
enum CO_DATA_TYPE_T : UNSIGNED8 {
    CO_DTYPE_U8_VAR = 0,
    CO_DTYPE_U16_VAR = 1,
    CO_DTYPE_U32_VAR = 2,
    CO_DTYPE_U8_CONST = 3,
    CO_DTYPE_U16_CONST = 4,
    CO_DTYPE_U32_CONST = 5,
    CO_DTYPE_U8_PTR = 6,
    CO_DTYPE_U16_PTR = 7,
    CO_DTYPE_U32_PTR = 8,
    CO_DTYPE_I8_VAR = 9,
    CO_DTYPE_I16_VAR = 10,
    CO_DTYPE_I32_VAR = 11,
    CO_DTYPE_I8_CONST = 12,
    CO_DTYPE_I16_CONST = 13,
    CO_DTYPE_I32_CONST = 14,
    CO_DTYPE_I8_PTR = 15,
    CO_DTYPE_I16_PTR = 16,
    CO_DTYPE_I32_PTR = 17,
    CO_DTYPE_VS_PTR = 18,
    CO_DTYPE_VS_CONST = 19,
    CO_DTYPE_OS_PTR = 20,
    CO_DTYPE_DOMAIN = 21,
    CO_DTYPE_U8_SDO_SERVER = 22,
    CO_DTYPE_U32_SDO_SERVER = 23,
    CO_DTYPE_U8_SDO_CLIENT = 24,
    CO_DTYPE_U32_SDO_CLIENT = 25,
    CO_DTYPE_U8_TPDO = 26,
    CO_DTYPE_U16_TPDO = 27,
    CO_DTYPE_U32_TPDO = 28,
    CO_DTYPE_U8_RPDO = 29,
    CO_DTYPE_U16_RPDO = 30,
    CO_DTYPE_U32_RPDO = 31,
    CO_DTYPE_U8_TMAP = 32,
    CO_DTYPE_U32_TMAP = 33,
    CO_DTYPE_U8_RMAP = 34,
    CO_DTYPE_U32_RMAP = 35,
    CO_DTYPE_U8_ERRCTRL = 36,
    CO_DTYPE_U16_ERRCTRL = 37,
    CO_DTYPE_U32_ERRCTRL = 38,
    CO_DTYPE_U8_SYNC = 39,
    CO_DTYPE_U32_SYNC = 40,
    CO_DTYPE_U8_EMCY = 41,
    CO_DTYPE_U16_EMCY = 42,
    CO_DTYPE_U32_EMCY = 43,
    CO_DTYPE_U32_TIME = 44,
    CO_DTYPE_U32_STORE = 45,
    CO_DTYPE_R32_VAR = 46,
    CO_DTYPE_R32_CONST = 47,
    CO_DTYPE_R32_PTR = 48
};

/* Bytes of a value of each storage class, indexed by CO_DATA_TYPE_T: 1, 2 or
 * 4 for the numbers, 0 for strings and domains. The one list of the widths:
 * the stack's class table, the device's table checks and the EDS check all
 * read it through coOdClassWidth. */
static constexpr UNSIGNED8 CO_OD_CLASS_WIDTHS[CO_DTYPE_R32_PTR + 1u] = {
    1u, 2u, 4u, 1u, 2u, 4u, 1u, 2u, 4u, /* U8..U32: VAR, CONST, PTR */
    1u, 2u, 4u, 1u, 2u, 4u, 1u, 2u, 4u, /* I8..I32: VAR, CONST, PTR */
    0u, 0u, 0u, 0u,                     /* VS_PTR, VS_CONST, OS_PTR, DOMAIN */
    1u, 4u, 1u, 4u,                     /* SDO server, SDO client */
    1u, 2u, 4u, 1u, 2u, 4u,             /* TPDO, RPDO */
    1u, 4u, 1u, 4u,                     /* TMAP, RMAP */
    1u, 2u, 4u, 1u, 4u, 1u, 2u, 4u,     /* ERRCTRL, SYNC, EMCY */
    4u, 4u,                             /* TIME, STORE */
    4u, 4u, 4u                          /* R32: VAR, CONST, PTR */
};

/* Width in bytes of a class's values; 0 for strings, domains and unknown classes. */
static constexpr UNSIGNED8 coOdClassWidth(CO_DATA_TYPE_T dType) {
    return (dType <= CO_DTYPE_R32_PTR) ? CO_OD_CLASS_WIDTHS[dType] : 0u;
}

/* Classes of signed integers and of REAL32; every other class with a width
 * holds an unsigned integer (UNSIGNED8, UNSIGNED16, UNSIGNED32). */
static constexpr bool coOdClassSigned(CO_DATA_TYPE_T dType) {
    return (dType >= CO_DTYPE_I8_VAR) && (dType <= CO_DTYPE_I32_PTR);
}
static constexpr bool coOdClassReal(CO_DATA_TYPE_T dType) {
    return (dType >= CO_DTYPE_R32_VAR) && (dType <= CO_DTYPE_R32_PTR);
}
static constexpr bool coOdClassUnsigned(CO_DATA_TYPE_T dType) {
    return (coOdClassWidth(dType) != 0u) && !coOdClassSigned(dType) && !coOdClassReal(dType);
}

/* Service classes: the value lives inside a service (SDO server or client,
 * PDO, mapping, error control, SYNC, EMCY, TIME, STORE), which checks a bus
 * write first and hears of every change; the other classes live in the
 * device's arrays. */
static constexpr bool coOdIsServiceClass(CO_DATA_TYPE_T dType) {
    return (dType >= CO_DTYPE_U8_SDO_SERVER) && (dType <= CO_DTYPE_U32_STORE);
}

/* Attribute bits of an entry. */
#define CO_ATTR_READ 0x0001u   /* readable over the bus */
#define CO_ATTR_WRITE 0x0002u  /* writable over the bus */
#define CO_ATTR_NUM 0x0004u    /* numeric value, exact size on SDO download */
#define CO_ATTR_MAP 0x0008u    /* PDO-mappable */
#define CO_ATTR_DEFVAL 0x0010u /* restored by a reset */

/* One record per object, sorted by index. */
struct CO_OD_ASSIGN_T {
    UNSIGNED16 index;
    UNSIGNED8 numberOfSubs; /* description records of the object */
    UNSIGNED8 highestSub;
    CO_ODTYPE_T odType;
    UNSIGNED16 odDescIdx; /* first description record */
};

/* One record per existing sub-index, sorted by sub-index within an object. */
struct CO_OBJECT_DESC_T {
    UNSIGNED8 subIndex;
    CO_DATA_TYPE_T dType;
    UNSIGNED16 tableIdx; /* array element, service number or object index */
    UNSIGNED16 attr;
    UNSIGNED16 defValIdx; /* element of the constant array holding the default */
    UNSIGNED16 limitMinIdx;
    UNSIGNED16 limitMaxIdx;
};

/* The device's storage arrays; a pointer is null when no entry uses it. */
struct CO_OD_DATA_VARIABLES_T {
    const UNSIGNED8 *odConst_u8;
    const UNSIGNED16 *odConst_u16;
    const UNSIGNED32 *odConst_u32;
    const REAL32 *odConst_r32;
    UNSIGNED8 *odVar_u8;
    UNSIGNED16 *odVar_u16;
    UNSIGNED32 *odVar_u32;
    REAL32 *odVar_r32;
    const INTEGER8 *odConst_i8;
    const INTEGER16 *odConst_i16;
    const INTEGER32 *odConst_i32;
    INTEGER8 *odVar_i8;
    INTEGER16 *odVar_i16;
    INTEGER32 *odVar_i32;
    UNSIGNED8 *const *odPtr_u8;
    UNSIGNED16 *const *odPtr_u16;
    UNSIGNED32 *const *odPtr_u32;
    INTEGER8 *const *odPtr_i8;
    INTEGER16 *const *odPtr_i16;
    INTEGER32 *const *odPtr_i32;
    REAL32 *const *odPtr_r32;
    const VIS_STRING *odConstVisString;
    const UNSIGNED32 *odConstVisStringLen;
    const VIS_STRING *odVisString;
    const UNSIGNED32 *odVisStringLen;
    OCTET_STRING *const *odOctetString;
    const UNSIGNED32 *odOctetStringLen;
    CO_DOMAIN_PTR *const *domainPtr;
    UNSIGNED32 *domainLen;
};

typedef RET_T (*CO_EVENT_OBJECT_CHANGED_FCT_T)(UNSIGNED16 index, UNSIGNED8 subIndex);

/* Takes the device's tables (kept, not copied) and resets 0x1000..0x9FFF. */
void coOdInitOdPtr(const CO_OD_ASSIGN_T *pOdAssing, UNSIGNED16 odCnt, const CO_OBJECT_DESC_T *pObjdesc,
                   UNSIGNED16 descCnt, const CO_EVENT_OBJECT_CHANGED_FCT_T *pEventPtr,
                   const CO_OD_DATA_VARIABLES_T *pOdVarPointers);
/* RET_OK, RET_IDX_NOT_FOUND, RET_SUBIDX_NOT_FOUND; *pDescPtr written only on RET_OK. */
RET_T coOdGetObjDescPtr(UNSIGNED16 index, UNSIGNED8 subIndex, const CO_OBJECT_DESC_T **pDescPtr);
/* Size in bytes (capacity for strings), 0 without storage. */
UNSIGNED32 coOdGetObjSize(const CO_OBJECT_DESC_T *pDesc);
UNSIGNED16 coOdGetObjAttribute(const CO_OBJECT_DESC_T *pObjDesc);

/* Copy helpers between storage and bus bytes (little-endian target: plain copies). */
BOOL_T coNumMemcpyPack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16 numeric, UNSIGNED8 packOffset);
void coNumMemcpyUnpack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16 numeric, UNSIGNED8 packOffset);

/* Typed access for the device's program: no attribute checks, no value checks.
 * Lookup failures, RET_OD_ACCESS_ERROR for another class; setters notify the owner. */
RET_T coOdGetObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pObj);
RET_T coOdGetObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pObj);
RET_T coOdGetObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pObj);
RET_T coOdGetObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 *pObj);
RET_T coOdGetObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 *pObj);
RET_T coOdGetObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 *pObj);
RET_T coOdGetObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 *pObj);
RET_T coOdPutObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 newVal);
RET_T coOdPutObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 newVal);
RET_T coOdPutObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 newVal);
RET_T coOdPutObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 newVal);
RET_T coOdPutObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 newVal);
RET_T coOdPutObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 newVal);
RET_T coOdPutObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 newVal);
/* CiA 301 COB-ID change: writes 0x80000000, then the new value. */
RET_T coOdSetCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 newCobId);
/* Sets a domain's buffer; RET_SDO_DATA_TYPE_NOT_MATCH for other classes. */
RET_T coOdDomainAddrSet(UNSIGNED16 index, UNSIGNED8 subIndex, CO_DOMAIN_PTR pAddr, UNSIGNED32 size);

/* Default values from the constant tables; RET_SDO_DATA_TYPE_NOT_MATCH for other classes. */
RET_T coOdGetDefaultVal_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pDefVal);
RET_T coOdGetDefaultVal_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pDefVal);
RET_T coOdGetDefaultVal_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pDefVal);

#endif
