// SPDX-License-Identifier: Apache-2.0
/* Object dictionary: lookup in the device's constant tables, address and size
 * of an entry by storage class, raw and typed access, value checks before bus
 * writes, PDO mapping queries, reset of index ranges, default values and the
 * change dispatch to the services that own communication entries. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "co_odaccess.h"
#include "ico_odaccess.h"
#include "ico_service.h"
#include "ico_tuning.h"

/* Highest storage class number; anything above is unknown and has no storage. */
static constexpr unsigned OD_LAST_DTYPE = CO_DTYPE_R32_PTR;

/* CiA 301 data-type indices 0x0000..0x001F serve as dummy mapping entries. */
static constexpr UNSIGNED16 OD_DUMMY_LAST_IDX = 0x001Fu;

/* ---- module state, set only by coOdInitOdPtr ---- */

static const CO_OD_ASSIGN_T *pOdAssingTable = nullptr;
static UNSIGNED16 odAssignCnt = 0u;

/* An index over the object table: the position of each object in a slot
 * found from a hash of its index, with linear probing, so a look-up takes
 * about one probe instead of a binary search. Built at start-up; a table
 * with more objects than half the slots (or than a slot can name) keeps the
 * binary search. */
static constexpr UNSIGNED32 OD_HASH_BITS = 6u;
static constexpr UNSIGNED32 OD_HASH_SLOTS = 1u << OD_HASH_BITS;
static constexpr UNSIGNED8 OD_HASH_EMPTY = 0xFFu;
/* Built for size: the binary search alone, without the index's code. */
static constexpr bool OD_HASH_INDEX = CO_TUNED_FOR_SPEED;
static UNSIGNED8 odHash[OD_HASH_SLOTS];
static bool odHashed = false;
static const CO_OBJECT_DESC_T *pObjDescTable = nullptr;
/* Private copy of the device's 29 storage pointers (a null pointer: no such
 * array). The record is read by field offset through the class table below. */
static CO_OD_DATA_VARIABLES_T odVars = {};

/* ---- storage class sets ---- */

typedef uint64_t OD_CLASS_SET_T;

static constexpr OD_CLASS_SET_T odClass(CO_DATA_TYPE_T dType) { return static_cast<OD_CLASS_SET_T>(1u) << dType; }

static constexpr bool odClassIn(unsigned dType, OD_CLASS_SET_T set) {
    return (dType <= OD_LAST_DTYPE) && (((set >> dType) & 1u) != 0u);
}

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

/* The same sets as one byte per class, which the accessors read at run
 * time: the value type the class holds for the device's program and the
 * accesses it refuses. An accessor asks with its value type and its access
 * (a byte, where a 64-bit set would cost every caller a wide constant). */
enum OD_VALUE_T : UNSIGNED8 {
    OD_VALUE_NONE = 0, /* strings, domains */
    OD_VALUE_U8,
    OD_VALUE_U16,
    OD_VALUE_U32,
    OD_VALUE_I8,
    OD_VALUE_I16,
    OD_VALUE_I32,
    OD_VALUE_R32
};
static constexpr UNSIGNED8 OD_VALUE_MASK = 0x0Fu;
static constexpr UNSIGNED8 OD_GET = 0x10u; /* typed getter */
static constexpr UNSIGNED8 OD_PUT = 0x20u; /* typed setter */
static constexpr UNSIGNED8 OD_DEF = 0x40u; /* default getter */

namespace {
struct OD_ACCESS_SETS_T {
    OD_CLASS_SET_T get;
    OD_CLASS_SET_T put;
    OD_CLASS_SET_T def;
};
struct OD_TYPED_T {
    UNSIGNED8 of[OD_LAST_DTYPE + 1u]; /* value type | accesses refused */
};
}  // namespace

/* Indexed by OD_VALUE_T; the signed and REAL32 values have no default getter. */
static constexpr OD_ACCESS_SETS_T OD_ACCESS_SETS[OD_VALUE_R32 + 1u] = {
    {0u, 0u, 0u},
    {OD_GET_U8, OD_PUT_U8, OD_DEF_U8},
    {OD_GET_U16, OD_PUT_U16, OD_DEF_U16},
    {OD_GET_U32, OD_PUT_U32, OD_DEF_U32},
    {OD_GET_I8, OD_PUT_I8, 0u},
    {OD_GET_I16, OD_PUT_I16, 0u},
    {OD_GET_I32, OD_PUT_I32, 0u},
    {OD_GET_R32, OD_PUT_R32, 0u},
};

static constexpr OD_TYPED_T odTypedTable() {
    OD_TYPED_T table{};
    for (unsigned d = 0u; d <= OD_LAST_DTYPE; d++) {
        for (unsigned v = OD_VALUE_U8; v <= OD_VALUE_R32; v++) {
            const OD_ACCESS_SETS_T &sets = OD_ACCESS_SETS[v];
            if (odClassIn(d, sets.get | sets.put | sets.def)) {
                table.of[d] = static_cast<UNSIGNED8>(v | (odClassIn(d, sets.get) ? 0u : OD_GET) |
                                                     (odClassIn(d, sets.put) ? 0u : OD_PUT) |
                                                     (odClassIn(d, sets.def) ? 0u : OD_DEF));
            }
        }
    }
    return table;
}
static constexpr OD_TYPED_T odTyped = odTypedTable();

/* Whether a class's byte answers a request (value type | access). */
static constexpr bool odTypedMatch(UNSIGNED8 of, UNSIGNED8 request) {
    return ((of & OD_VALUE_MASK) == (request & OD_VALUE_MASK)) && ((of & request & ~OD_VALUE_MASK) == 0u);
}

/* Each set is exactly the classes whose byte answers its request, so no
 * class is in the sets of two value types; and each class holds values of
 * exactly its value type's width, so a typed access copies the class's own
 * width and no more. */
static constexpr bool odTypedExact() {
    constexpr UNSIGNED8 widths[OD_VALUE_R32 + 1u] = {0u, 1u, 2u, 4u, 1u, 2u, 4u, 4u};
    for (unsigned d = 0u; d <= OD_LAST_DTYPE; d++) {
        const UNSIGNED8 of = odTyped.of[d];
        if (((of & OD_VALUE_MASK) != OD_VALUE_NONE) &&
            (coOdClassWidth(static_cast<CO_DATA_TYPE_T>(d)) != widths[of & OD_VALUE_MASK])) {
            return false;
        }
        for (unsigned v = OD_VALUE_U8; v <= OD_VALUE_R32; v++) {
            const OD_ACCESS_SETS_T &sets = OD_ACCESS_SETS[v];
            if ((odClassIn(d, sets.get) != odTypedMatch(of, static_cast<UNSIGNED8>(v | OD_GET))) ||
                (odClassIn(d, sets.put) != odTypedMatch(of, static_cast<UNSIGNED8>(v | OD_PUT))) ||
                (odClassIn(d, sets.def) != odTypedMatch(of, static_cast<UNSIGNED8>(v | OD_DEF)))) {
                return false;
            }
        }
    }
    return true;
}
static_assert(odTypedExact(), "the class bytes are the accessor sets, and each class has its value type's width");

/* ---- start-up ---- */

/* Fibonacci hashing: the index times 2^16 / golden ratio, top bits of the
 * low 16. Neighbouring and page-aligned indices land apart. */
static UNSIGNED32 odHashOf(UNSIGNED16 index) {
    return ((static_cast<UNSIGNED32>(index) * 40503u) & 0xFFFFu) >> (16u - OD_HASH_BITS);
}

static void odBuildHash(void) {
    odHashed = OD_HASH_INDEX && (odAssignCnt <= (OD_HASH_SLOTS / 2u));
    // cppcheck-suppress knownConditionTrueFalse ; always true when built for size, which has no index
    if (!odHashed) {
        return;
    }
    std::memset(odHash, OD_HASH_EMPTY, sizeof(odHash));
    for (UNSIGNED32 pos = 0u; pos < odAssignCnt; pos++) {
        UNSIGNED32 slot = odHashOf(pOdAssingTable[pos].index);
        while (odHash[slot] != OD_HASH_EMPTY) {
            slot = (slot + 1u) & (OD_HASH_SLOTS - 1u);
        }
        odHash[slot] = static_cast<UNSIGNED8>(pos);
    }
}

void coOdInitOdPtr(const CO_OD_ASSIGN_T *pOdAssing, UNSIGNED16 odCnt, const CO_OBJECT_DESC_T *pObjdesc,
                   UNSIGNED16 descCnt, const CO_EVENT_OBJECT_CHANGED_FCT_T *pEventPtr,
                   const CO_OD_DATA_VARIABLES_T *pOdVarPointers) {
    (void)descCnt;
    (void)pEventPtr;

    pOdAssingTable = pOdAssing;
    pObjDescTable = pObjdesc;
    /* Without both tables no lookup can succeed. */
    odAssignCnt = ((pOdAssing != nullptr) && (pObjdesc != nullptr)) ? odCnt : 0u;

    odVars = (pOdVarPointers != nullptr) ? *pOdVarPointers : CO_OD_DATA_VARIABLES_T{};
    odBuildHash();

    icoOdReset(0x1000u, 0x9FFFu);
}

/* ---- lookup ---- */

/* Binary search of the records [first, last) of a table sorted by key; the
 * bounds are 32-bit, so no position can wrap. */
template <typename T, typename K>
static bool odSearch(const T *pTable, UNSIGNED32 first, UNSIGNED32 last, K T::*key, K value, UNSIGNED32 *pPos) {
    while (first < last) {
        const UNSIGNED32 middle = (first + last) / 2u;
        const K found = pTable[middle].*key;
        if (found == value) {
            *pPos = middle;
            return true;
        }
        if (found < value) {
            first = middle + 1u;
        } else {
            last = middle;
        }
    }
    return false;
}

/* The object record of an index, or null. */
static const CO_OD_ASSIGN_T *odFindObject(UNSIGNED16 index) {
    if (OD_HASH_INDEX && odHashed) {
        /* at most half the slots are used: the probe ends at an empty one */
        for (UNSIGNED32 slot = odHashOf(index);; slot = (slot + 1u) & (OD_HASH_SLOTS - 1u)) {
            const UNSIGNED8 pos = odHash[slot];
            if (pos == OD_HASH_EMPTY) {
                return nullptr;
            }
            if (pOdAssingTable[pos].index == index) {
                return &pOdAssingTable[pos];
            }
        }
    }
    /* odAssignCnt is 0 while a table is missing: nothing is searched then. */
    UNSIGNED32 pos = 0u;
    return odSearch(pOdAssingTable, 0u, odAssignCnt, &CO_OD_ASSIGN_T::index, index, &pos) ? &pOdAssingTable[pos]
                                                                                          : nullptr;
}

RET_T coOdGetObjDescPtr(UNSIGNED16 index, UNSIGNED8 subIndex, const CO_OBJECT_DESC_T **pDescPtr) {
    const CO_OD_ASSIGN_T *pObj = odFindObject(index);
    if (pObj == nullptr) {
        return RET_IDX_NOT_FOUND;
    }
    const UNSIGNED32 first = pObj->odDescIdx;
    const UNSIGNED32 last = first + pObj->numberOfSubs; /* one past the object's last record */
    if (last > 0x10000u) {
        return RET_SUBIDX_NOT_FOUND; /* positions beyond 16 bits cannot exist */
    }
    UNSIGNED32 pos = first + subIndex;
    /* Sub-indices mostly run 0, 1, 2, ... without gaps: the entry is then at
     * its sub-index's position and no search is needed. */
    const bool direct = (pos < last) && (pObjDescTable[pos].subIndex == subIndex);
    if (!direct && !odSearch(pObjDescTable, first, last, &CO_OBJECT_DESC_T::subIndex, subIndex, &pos)) {
        return RET_SUBIDX_NOT_FOUND;
    }
    *pDescPtr = &pObjDescTable[pos];
    return RET_OK;
}

UNSIGNED8 icoOdGetNumberOfSubs(UNSIGNED16 index) {
    const CO_OD_ASSIGN_T *pObj = odFindObject(index);
    return (pObj == nullptr) ? 0u : pObj->numberOfSubs;
}

/* ---- address and size ---- */

namespace {
/* Where the value of a storage class lives. */
enum OD_STORE_T : UNSIGNED8 {
    OD_STORE_VAR = 0,      /* element t of a variable array */
    OD_STORE_CONST,        /* element t of a constant array; never written */
    OD_STORE_PTR,          /* the variable that element t of a pointer array points to */
    OD_STORE_STRING,       /* the buffer element t of a pointer array points to; length array */
    OD_STORE_CONST_STRING, /* the same for constant characters; never written */
    OD_STORE_DOMAIN,       /* the buffer whose address the variable element t points to holds */
    OD_STORE_SERVICE,      /* inside a service, reached through its hooks; t is its number or object index */
    OD_STORE_NONE          /* nowhere: unknown class */
};

/* One row per storage class. */
struct OD_CLASS_T {
    OD_STORE_T store;
    UNSIGNED8 width;    /* bytes of a fixed-size class (coOdClassWidth); 0 for strings and domains */
    UNSIGNED8 valuesAt; /* offset of the class's value array in CO_OD_DATA_VARIABLES_T; 0 for a service */
    /* offset of the array that goes with it: defaults (VAR, PTR; for a
     * constant its own array, for a service the constants of its width),
     * lengths (strings, domains) */
    UNSIGNED8 pairedAt;
};
}  // namespace

static_assert(sizeof(CO_OD_DATA_VARIABLES_T) == 29u * sizeof(void *), "29 pointers, each of the same size");
static_assert(sizeof(CO_OD_DATA_VARIABLES_T) <= 0xFFu, "field offsets fit a byte");

#define OD_OFF(f) static_cast<UNSIGNED8>(offsetof(CO_OD_DATA_VARIABLES_T, f))
static constexpr UNSIGNED8 odDefaultsOfWidth(UNSIGNED8 width) {
    return (width == 1u) ? OD_OFF(odConst_u8) : ((width == 2u) ? OD_OFF(odConst_u16) : OD_OFF(odConst_u32));
}
#define OD_VAR(d, a, def)                                                                                              \
    { OD_STORE_VAR, coOdClassWidth(d), OD_OFF(a), OD_OFF(def) }
#define OD_CONST(d, a)                                                                                                 \
    { OD_STORE_CONST, coOdClassWidth(d), OD_OFF(a), OD_OFF(a) }
#define OD_PTR(d, a, def)                                                                                              \
    { OD_STORE_PTR, coOdClassWidth(d), OD_OFF(a), OD_OFF(def) }
#define OD_TEXT(s, d, a, len)                                                                                          \
    { s, coOdClassWidth(d), OD_OFF(a), OD_OFF(len) }
#define OD_SRV(d)                                                                                                      \
    { OD_STORE_SERVICE, coOdClassWidth(d), 0u, odDefaultsOfWidth(coOdClassWidth(d)) }

/* Indexed by CO_DATA_TYPE_T. */
static constexpr OD_CLASS_T odClasses[OD_LAST_DTYPE + 1u] = {
    OD_VAR(CO_DTYPE_U8_VAR, odVar_u8, odConst_u8),
    OD_VAR(CO_DTYPE_U16_VAR, odVar_u16, odConst_u16),
    OD_VAR(CO_DTYPE_U32_VAR, odVar_u32, odConst_u32),
    OD_CONST(CO_DTYPE_U8_CONST, odConst_u8),
    OD_CONST(CO_DTYPE_U16_CONST, odConst_u16),
    OD_CONST(CO_DTYPE_U32_CONST, odConst_u32),
    OD_PTR(CO_DTYPE_U8_PTR, odPtr_u8, odConst_u8),
    OD_PTR(CO_DTYPE_U16_PTR, odPtr_u16, odConst_u16),
    OD_PTR(CO_DTYPE_U32_PTR, odPtr_u32, odConst_u32),
    OD_VAR(CO_DTYPE_I8_VAR, odVar_i8, odConst_i8),
    OD_VAR(CO_DTYPE_I16_VAR, odVar_i16, odConst_i16),
    OD_VAR(CO_DTYPE_I32_VAR, odVar_i32, odConst_i32),
    OD_CONST(CO_DTYPE_I8_CONST, odConst_i8),
    OD_CONST(CO_DTYPE_I16_CONST, odConst_i16),
    OD_CONST(CO_DTYPE_I32_CONST, odConst_i32),
    OD_PTR(CO_DTYPE_I8_PTR, odPtr_i8, odConst_i8),
    OD_PTR(CO_DTYPE_I16_PTR, odPtr_i16, odConst_i16),
    OD_PTR(CO_DTYPE_I32_PTR, odPtr_i32, odConst_i32),
    OD_TEXT(OD_STORE_STRING, CO_DTYPE_VS_PTR, odVisString, odVisStringLen),
    OD_TEXT(OD_STORE_CONST_STRING, CO_DTYPE_VS_CONST, odConstVisString, odConstVisStringLen),
    OD_TEXT(OD_STORE_STRING, CO_DTYPE_OS_PTR, odOctetString, odOctetStringLen),
    OD_TEXT(OD_STORE_DOMAIN, CO_DTYPE_DOMAIN, domainPtr, domainLen),
    OD_SRV(CO_DTYPE_U8_SDO_SERVER),
    OD_SRV(CO_DTYPE_U32_SDO_SERVER),
    OD_SRV(CO_DTYPE_U8_SDO_CLIENT),
    OD_SRV(CO_DTYPE_U32_SDO_CLIENT),
    OD_SRV(CO_DTYPE_U8_TPDO),
    OD_SRV(CO_DTYPE_U16_TPDO),
    OD_SRV(CO_DTYPE_U32_TPDO),
    OD_SRV(CO_DTYPE_U8_RPDO),
    OD_SRV(CO_DTYPE_U16_RPDO),
    OD_SRV(CO_DTYPE_U32_RPDO),
    OD_SRV(CO_DTYPE_U8_TMAP),
    OD_SRV(CO_DTYPE_U32_TMAP),
    OD_SRV(CO_DTYPE_U8_RMAP),
    OD_SRV(CO_DTYPE_U32_RMAP),
    OD_SRV(CO_DTYPE_U8_ERRCTRL),
    OD_SRV(CO_DTYPE_U16_ERRCTRL),
    OD_SRV(CO_DTYPE_U32_ERRCTRL),
    OD_SRV(CO_DTYPE_U8_SYNC),
    OD_SRV(CO_DTYPE_U32_SYNC),
    OD_SRV(CO_DTYPE_U8_EMCY),
    OD_SRV(CO_DTYPE_U16_EMCY),
    OD_SRV(CO_DTYPE_U32_EMCY),
    OD_SRV(CO_DTYPE_U32_TIME),
    OD_SRV(CO_DTYPE_U32_STORE),
    OD_VAR(CO_DTYPE_R32_VAR, odVar_r32, odConst_r32),
    OD_CONST(CO_DTYPE_R32_CONST, odConst_r32),
    OD_PTR(CO_DTYPE_R32_PTR, odPtr_r32, odConst_r32),
};

/* A default getter reads the constant array of its value type: every
 * class that answers one names that array as its paired one. */
static constexpr bool odDefaultsAreTheGettersArrays() {
    constexpr UNSIGNED8 constantsAt[OD_VALUE_U32 + 1u] = {0u, OD_OFF(odConst_u8), OD_OFF(odConst_u16),
                                                          OD_OFF(odConst_u32)};
    for (unsigned d = 0u; d <= OD_LAST_DTYPE; d++) {
        const UNSIGNED8 of = odTyped.of[d];
        const unsigned v = of & OD_VALUE_MASK;
        if (((of & OD_DEF) == 0u) && (v != OD_VALUE_NONE) &&
            ((v > OD_VALUE_U32) || (odClasses[d].pairedAt != constantsAt[v]))) {
            return false;
        }
    }
    return true;
}
static_assert(odDefaultsAreTheGettersArrays(), "a default-getter class pairs with its value type's constants");

#undef OD_OFF
#undef OD_VAR
#undef OD_CONST
#undef OD_PTR
#undef OD_TEXT
#undef OD_SRV

/* ---- the services' hooks ---- */

static void *odNoAddr(UNSIGNED16 t, UNSIGNED8 sub) {
    (void)t;
    (void)sub;
    return nullptr;
}

// The value checks have the services' fixed shape (number, sub-index, value).
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
RET_T icoOdCheckAny(UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 value) {
    (void)t;
    (void)sub;
    (void)value;
    return RET_OK;
}

RET_T icoOdCheckNone(UNSIGNED16 t, UNSIGNED8 sub, UNSIGNED32 value) {
    (void)t;
    (void)sub;
    (void)value;
    return RET_OD_ACCESS_ERROR;
}
// NOLINTEND(bugprone-easily-swappable-parameters)

RET_T icoOdUnheard(UNSIGNED16 t, UNSIGNED8 sub) {
    (void)t;
    (void)sub;
    return RET_OK;
}

/* A class no listed service answers for: no storage, every bus write
 * refused, nobody to tell. */
static constexpr CO_OD_HOOKS_T OD_HOOKS_ABSENT = {odNoAddr, nullptr, icoOdCheckNone, icoOdUnheard};

/* The device's class table (ico_service.h); null until it is handed over. */
static const CO_OD_HOOKS_T *const *ppOdClassHooks = nullptr;

void icoOdServices(const CO_OD_HOOKS_T *const *ppClassHooks) { ppOdClassHooks = ppClassHooks; }

/* The hooks of a service class. */
static const CO_OD_HOOKS_T *odHooksOf(CO_DATA_TYPE_T dType) {
    const CO_OD_HOOKS_T *pHooks =
        (ppOdClassHooks != nullptr) ? ppOdClassHooks[dType - CO_DTYPE_U8_SDO_SERVER] : nullptr;
    return (pHooks != nullptr) ? pHooks : &OD_HOOKS_ABSENT;
}

static constexpr bool odClassesMatchTheServiceRule() {
    for (unsigned d = 0u; d <= OD_LAST_DTYPE; d++) {
        if ((odClasses[d].store == OD_STORE_SERVICE) != coOdIsServiceClass(static_cast<CO_DATA_TYPE_T>(d))) {
            return false;
        }
    }
    return true;
}
static_assert(odClassesMatchTheServiceRule(), "the service rows are exactly the service classes");

static constexpr bool odFixedRowsHaveAWidth() {
    for (const OD_CLASS_T &row : odClasses) {
        if ((row.store <= OD_STORE_CONST) && (row.width == 0u)) {
            return false;
        }
    }
    return true;
}
static_assert(odFixedRowsHaveAWidth(), "a variable or constant array element has a size of its own");

static const OD_CLASS_T *odClassOf(CO_DATA_TYPE_T dType) {
    static constexpr OD_CLASS_T noClass = {OD_STORE_NONE, 0u, 0u, 0u};
    return (dType <= OD_LAST_DTYPE) ? &odClasses[dType] : &noClass;
}

/* The pointer stored at byte offset pos of a record or array of pointers.
 * All object pointers share one representation, so the bytes are read as a
 * byte pointer whatever the element's declared type. */
static UNSIGNED8 *odPtrAt(const void *pBase, UNSIGNED32 pos) {
    UNSIGNED8 *p = nullptr;
    std::memcpy(&p, static_cast<const UNSIGNED8 *>(pBase) + pos, sizeof(p));
    return p;
}

/* The device's array at a field offset of the storage record; null when absent. */
static UNSIGNED8 *odArray(UNSIGNED8 field) { return odPtrAt(&odVars, field); }

/* Element t of a length array. */
static UNSIGNED32 odLengthAt(const UNSIGNED8 *pLen, UNSIGNED16 t) {
    UNSIGNED32 len = 0u;
    std::memcpy(&len, pLen + (static_cast<UNSIGNED32>(t) * sizeof(UNSIGNED32)), sizeof(len));
    return len;
}

/* An entry inside a service, through its hooks: one address for both
 * directions, but a mapping reads from its table, static or dynamic, and is
 * written only in a dynamic one. Service entries always have their width.
 * An entry of an unknown class has no storage. Kept out of line: its two
 * calls would otherwise cost the plain entries' path the saving of
 * registers. */
CO_OUT_OF_LINE static void odServiceEntry(const OD_CLASS_T *pClass, const CO_OBJECT_DESC_T *pDesc,
                                          CO_OD_ENTRY_T *pEntry) {
    if (pClass->store != OD_STORE_SERVICE) {
        *pEntry = CO_OD_ENTRY_T{nullptr, nullptr, 0u, CO_TRUE};
        return;
    }
    const CO_OD_HOOKS_T *pHooks = odHooksOf(pDesc->dType);
    UNSIGNED8 *pAddr = static_cast<UNSIGNED8 *>(pHooks->addr(pDesc->tableIdx, pDesc->subIndex));
    pEntry->pRead = (pHooks->readAddr == nullptr)
                        ? pAddr
                        : static_cast<const UNSIGNED8 *>(pHooks->readAddr(pDesc->tableIdx, pDesc->subIndex));
    pEntry->pWrite = pAddr;
    pEntry->size = pClass->width;
    pEntry->fixed = CO_TRUE;
}

void icoOdEntry(const CO_OBJECT_DESC_T *pDesc, CO_OD_ENTRY_T *pEntry) {
    const OD_CLASS_T *pClass = odClassOf(pDesc->dType);
    const OD_STORE_T store = pClass->store;
    if (store >= OD_STORE_SERVICE) {
        odServiceEntry(pClass, pDesc, pEntry); /* or an unknown class */
        return;
    }
    /* The device's arrays, each null when absent: the value's address (null
     * without storage) and its size (0 without). */
    const UNSIGNED16 t = pDesc->tableIdx;
    UNSIGNED8 *pArray = odArray(pClass->valuesAt);
    UNSIGNED8 *pAddr = nullptr;
    UNSIGNED32 size = 0u;
    if (store <= OD_STORE_PTR) {
        /* A number: element t of a value array, or the variable element t
         * of a pointer array points to (the enumeration's order: the most
         * frequent classes first). */
        if (pArray != nullptr) {
            pAddr = (store == OD_STORE_PTR) ? odPtrAt(pArray, static_cast<UNSIGNED32>(t) * sizeof(void *))
                                            : (pArray + (static_cast<std::size_t>(t) * pClass->width));
            size = pClass->width;
        }
    } else {
        /* A string or a domain: the buffer element t of a pointer array
         * points to, for a domain the one whose address that element holds.
         * Its size is the capacity recorded in the length array, never a
         * length found by scanning for a terminator; a domain without its
         * address table has none. */
        if (pArray != nullptr) {
            pAddr = odPtrAt(pArray, static_cast<UNSIGNED32>(t) * sizeof(void *));
            if ((store == OD_STORE_DOMAIN) && (pAddr != nullptr)) {
                pAddr = odPtrAt(pAddr, 0u);
            }
        }
        const UNSIGNED8 *pLen = odArray(pClass->pairedAt);
        if ((pLen != nullptr) && ((store != OD_STORE_DOMAIN) || (pArray != nullptr))) {
            size = odLengthAt(pLen, t);
        }
    }
    /* one address for both directions, but a constant is never written */
    const bool constant = (store == OD_STORE_CONST) || (store == OD_STORE_CONST_STRING);
    pEntry->pRead = pAddr;
    pEntry->pWrite = constant ? nullptr : pAddr;
    pEntry->size = size;
    pEntry->fixed = coBool(store != OD_STORE_DOMAIN);
}

UNSIGNED32 coOdGetObjSize(const CO_OBJECT_DESC_T *pDesc) {
    CO_OD_ENTRY_T entry;
    icoOdEntry(pDesc, &entry);
    return entry.size;
}

UNSIGNED16 coOdGetObjAttribute(const CO_OBJECT_DESC_T *pObjDesc) { return pObjDesc->attr; }

/* ---- copy helpers ---- */

/* The target is little-endian like the CANopen bus order, so the numeric and
 * the plain path are both straight copies. */
// The copy helpers keep the stack's fixed signature (destination, source, size, numeric, pack offset).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
BOOL_T coNumMemcpyPack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16 numeric, UNSIGNED8 packOffset) {
    (void)numeric;
    (void)packOffset;
    icoOdCopy(pDest, pSrc, size);
    return CO_FALSE;
}

// The copy helpers keep the stack's fixed signature (destination, source, size, numeric, pack offset).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void coNumMemcpyUnpack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED16 numeric, UNSIGNED8 packOffset) {
    (void)numeric;
    (void)packOffset;
    icoOdCopy(pDest, pSrc, size);
}

/* ---- raw access ---- */

static UNSIGNED16 odNumericFlag(const CO_OBJECT_DESC_T *pDesc, BOOL_T internal) {
    if (internal == CO_TRUE) {
        return 0u;
    }
    return static_cast<UNSIGNED16>(pDesc->attr & CO_ATTR_NUM);
}

/* Where bytes offset.. of an entry are read (write CO_FALSE) or written, and
 * how many: up to the entry's size, at most maxData (0: no limit). */
static RET_T odSpan(const CO_OBJECT_DESC_T *pDesc, BOOL_T write, UNSIGNED32 offset, UNSIGNED32 maxData,
                    UNSIGNED8 **ppAddr, UNSIGNED32 *pN) {
    CO_OD_ENTRY_T entry;
    icoOdEntry(pDesc, &entry);
    /* the read address is written only through a write address */
    UNSIGNED8 *pAddr = (write == CO_TRUE) ? entry.pWrite : const_cast<UNSIGNED8 *>(entry.pRead);
    if (pAddr == nullptr) {
        return (write == CO_TRUE) ? RET_INVALID_PARAMETER : RET_VALUE_NOT_AVAILABLE;
    }
    if (offset >= entry.size) {
        return RET_OUT_OF_MEMORY;
    }
    const UNSIGNED32 n = entry.size - offset;
    *pN = ((maxData != 0u) && (n > maxData)) ? maxData : n;
    *ppAddr = pAddr + offset;
    return RET_OK;
}

RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pData, UNSIGNED32 offset, UNSIGNED32 maxData, BOOL_T internal) {
    UNSIGNED8 *pAddr = nullptr;
    UNSIGNED32 n = 0u;
    const RET_T ret = odSpan(pDesc, CO_FALSE, offset, maxData, &pAddr, &n);
    if (ret == RET_OK) {
        coNumMemcpyUnpack(pData, pAddr, n, odNumericFlag(pDesc, internal), 0u);
    }
    return ret;
}

RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pData, UNSIGNED32 offset, UNSIGNED32 maxData,
                  BOOL_T internal, BOOL_T *pChanged) {
    UNSIGNED8 *pAddr = nullptr;
    UNSIGNED32 n = 0u;
    const RET_T ret = odSpan(pDesc, CO_TRUE, offset, maxData, &pAddr, &n);
    if (ret == RET_OK) {
        const BOOL_T changed = coNumMemcpyPack(pAddr, pData, n, odNumericFlag(pDesc, internal), 0u);
        if (pChanged != nullptr) {
            *pChanged = changed;
        }
    }
    return ret;
}

/* ---- typed access for the device's program ---- */

/* The entry of a typed access. A class that does not answer the request
 * (value type | access) is refused as the wrong type by a default getter
 * and as an access error by the others. */
static RET_T odTypedEntry(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 request, const CO_OBJECT_DESC_T **ppDesc) {
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, ppDesc);
    if (ret != RET_OK) {
        return ret;
    }
    const CO_DATA_TYPE_T dType = (*ppDesc)->dType;
    if ((dType <= OD_LAST_DTYPE) && odTypedMatch(odTyped.of[dType], request)) {
        return RET_OK;
    }
    return ((request & OD_DEF) != 0u) ? RET_SDO_DATA_TYPE_NOT_MATCH : RET_OD_ACCESS_ERROR;
}

/* A typed read: the entry's value (request OD_GET) or its default (OD_DEF),
 * element defValIdx of the class's paired array, the constant array of the
 * getter's value type. */
static RET_T odGetTyped(UNSIGNED16 index, UNSIGNED8 subIndex, void *pObj, UNSIGNED8 request) {
    const CO_OBJECT_DESC_T *pDesc;
    const RET_T ret = odTypedEntry(index, subIndex, request, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if ((request & OD_GET) != 0u) {
        return icoOdGetObj(pDesc, pObj, 0u, 0u, CO_TRUE);
    }
    const OD_CLASS_T *pClass = &odClasses[pDesc->dType];
    const UNSIGNED8 *pConst = odArray(pClass->pairedAt);
    if (pConst == nullptr) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    std::memcpy(pObj, pConst + (static_cast<std::size_t>(pDesc->defValIdx) * pClass->width), pClass->width);
    return RET_OK;
}

/* The new value comes as the low bytes of a word: the target is
 * little-endian, so the entry's width of bytes from its start are the value. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian target");
static RET_T odPutTyped(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 newVal, UNSIGNED8 request) {
    const CO_OBJECT_DESC_T *pDesc;
    RET_T ret = odTypedEntry(index, subIndex, request, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    ret = icoOdPutObj(pDesc, &newVal, 0u, sizeof(newVal), CO_TRUE, nullptr);
    if (ret == RET_OK) {
        /* the owner hears of every write, changed or not */
        ret = icoEventObjectChanged(pDesc, index, CO_FALSE);
    }
    return ret;
}

RET_T coOdGetObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pObj) {
    return odGetTyped(index, subIndex, pObj, OD_VALUE_U8 | OD_GET);
}

RET_T coOdGetObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pObj) {
    return odGetTyped(index, subIndex, pObj, OD_VALUE_U16 | OD_GET);
}

RET_T coOdGetObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pObj) {
    return odGetTyped(index, subIndex, pObj, OD_VALUE_U32 | OD_GET);
}

RET_T coOdGetObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 *pObj) {
    return odGetTyped(index, subIndex, pObj, OD_VALUE_I8 | OD_GET);
}

RET_T coOdGetObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 *pObj) {
    return odGetTyped(index, subIndex, pObj, OD_VALUE_I16 | OD_GET);
}

RET_T coOdGetObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 *pObj) {
    return odGetTyped(index, subIndex, pObj, OD_VALUE_I32 | OD_GET);
}

RET_T coOdGetObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 *pObj) {
    return odGetTyped(index, subIndex, pObj, OD_VALUE_R32 | OD_GET);
}

RET_T coOdPutObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 newVal) {
    return odPutTyped(index, subIndex, newVal, OD_VALUE_U8 | OD_PUT);
}

RET_T coOdPutObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 newVal) {
    return odPutTyped(index, subIndex, newVal, OD_VALUE_U16 | OD_PUT);
}

RET_T coOdPutObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 newVal) {
    return odPutTyped(index, subIndex, newVal, OD_VALUE_U32 | OD_PUT);
}

/* The signed values go as their two's complement bits. */
RET_T coOdPutObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 newVal) {
    return odPutTyped(index, subIndex, static_cast<UNSIGNED8>(newVal), OD_VALUE_I8 | OD_PUT);
}

RET_T coOdPutObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 newVal) {
    return odPutTyped(index, subIndex, static_cast<UNSIGNED16>(newVal), OD_VALUE_I16 | OD_PUT);
}

RET_T coOdPutObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 newVal) {
    return odPutTyped(index, subIndex, static_cast<UNSIGNED32>(newVal), OD_VALUE_I32 | OD_PUT);
}

RET_T coOdPutObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 newVal) {
    static_assert(sizeof(REAL32) == sizeof(UNSIGNED32), "REAL32 is a 32-bit float");
    UNSIGNED32 bits = 0u;
    std::memcpy(&bits, &newVal, sizeof(bits));
    return odPutTyped(index, subIndex, bits, OD_VALUE_R32 | OD_PUT);
}

RET_T coOdSetCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 newCobId) {
    /* CiA 301: a valid COB-ID is replaced only after it was made invalid. */
    const RET_T ret = coOdPutObj_u32(index, subIndex, CO_COBID_INVALID);
    if (ret != RET_OK) {
        return ret;
    }
    return coOdPutObj_u32(index, subIndex, newCobId);
}

RET_T coOdDomainAddrSet(UNSIGNED16 index, UNSIGNED8 subIndex, CO_DOMAIN_PTR pAddr, UNSIGNED32 size) {
    const CO_OBJECT_DESC_T *pDesc;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    if (pDesc->dType != CO_DTYPE_DOMAIN) {
        return RET_SDO_DATA_TYPE_NOT_MATCH;
    }
    const UNSIGNED16 t = pDesc->tableIdx;
    if ((odVars.domainPtr == nullptr) || (odVars.domainPtr[t] == nullptr) || (odVars.domainLen == nullptr)) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    *odVars.domainPtr[t] = pAddr;
    odVars.domainLen[t] = size;
    return RET_OK;
}

/* ---- checks for the SDO server and the PDO mapping ---- */

RET_T icoOdCheckObjLimits(const CO_OBJECT_DESC_T *pDesc, const UNSIGNED8 *pData) {
    if (!coOdIsServiceClass(pDesc->dType)) {
        /* plain classes have no value check; unknown classes take no value */
        return (pDesc->dType <= OD_LAST_DTYPE) ? RET_OK : RET_OD_ACCESS_ERROR;
    }
    /* CANopen byte order: least significant byte first. */
    const UNSIGNED32 value = static_cast<UNSIGNED32>(pData[0]) | (static_cast<UNSIGNED32>(pData[1]) << 8u) |
                             (static_cast<UNSIGNED32>(pData[2]) << 16u) | (static_cast<UNSIGNED32>(pData[3]) << 24u);
    return odHooksOf(pDesc->dType)->check(pDesc->tableIdx, pDesc->subIndex, value);
}

/* The entry of a mapping request; RET_MAP_ERROR unless it has every bit of checkAttr. */
static RET_T odEntryWithAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 checkAttr,
                             const CO_OBJECT_DESC_T **ppDesc) {
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, ppDesc);
    if (ret != RET_OK) {
        return ret;
    }
    return (((*ppDesc)->attr & checkAttr) == checkAttr) ? RET_OK : RET_MAP_ERROR;
}

RET_T icoOdGetObjMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen, BOOL_T *pNumeric) {
    if (index <= OD_DUMMY_LAST_IDX) {
        /* Dummy entry: the data-type index gives the length; no storage.
         * BOOLEAN, INTEGER8, INTEGER16, INTEGER32, UNSIGNED8, UNSIGNED16, UNSIGNED32. */
        static const UNSIGNED8 dummyLen[8] = {0u, 1u, 1u, 2u, 4u, 1u, 2u, 4u};
        *pVar = nullptr;
        *pNumeric = CO_TRUE;
        if ((index >= sizeof(dummyLen)) || (dummyLen[index] == 0u)) {
            return RET_MAP_ERROR;
        }
        *pLen = dummyLen[index];
        return RET_OK;
    }

    const CO_OBJECT_DESC_T *pDesc;
    const RET_T ret = odEntryWithAttr(index, subIndex, CO_ATTR_MAP, &pDesc);
    if (ret != RET_OK) {
        return ret;
    }
    *pNumeric = coBool((pDesc->attr & CO_ATTR_NUM) != 0u);
    /* The variable the mapping copies from and into: a constant's for
     * reading; inside a service the one written, none for a static mapping. */
    CO_OD_ENTRY_T entry;
    icoOdEntry(pDesc, &entry);
    *pVar = coOdIsServiceClass(pDesc->dType) ? entry.pWrite : const_cast<UNSIGNED8 *>(entry.pRead);
    /* A PDO holds at most 8 bytes: a longer entry reports 255 so that the
     * mapping's length check refuses it instead of seeing a wrapped value. */
    *pLen = (entry.size > 0xFFu) ? static_cast<UNSIGNED8>(0xFFu) : static_cast<UNSIGNED8>(entry.size);
    return RET_OK;
}

RET_T icoOdCheckObjAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 checkAttr) {
    if (index <= OD_DUMMY_LAST_IDX) {
        return RET_OK;
    }
    const CO_OBJECT_DESC_T *pDesc;
    return odEntryWithAttr(index, subIndex, checkAttr, &pDesc);
}

/* ---- reset, defaults, change dispatch ---- */

/* Copies the default into a plain variable (VAR and PTR classes); a missing
 * array leaves it alone. Constants, strings, domains and service entries are
 * not touched: the services restore their own entries with the default
 * getters. */
static void odResetEntry(const CO_OBJECT_DESC_T *pDesc) {
    const OD_CLASS_T *pClass = odClassOf(pDesc->dType);
    if (((pDesc->attr & CO_ATTR_DEFVAL) == 0u) ||
        ((pClass->store != OD_STORE_VAR) && (pClass->store != OD_STORE_PTR))) {
        return;
    }
    const UNSIGNED8 *pDefaults = odArray(pClass->pairedAt);
    if (pDefaults != nullptr) {
        /* refused, and nothing written, when the variable is missing */
        (void)icoOdPutObj(pDesc, pDefaults + (static_cast<std::size_t>(pDesc->defValIdx) * pClass->width), 0u, 0u,
                          CO_TRUE, nullptr);
    }
}

void icoOdReset(UNSIGNED16 startIdx, UNSIGNED16 lastIdx) {
    /* odAssignCnt is 0 while a table is missing */
    const CO_OD_ASSIGN_T *pEnd = pOdAssingTable + odAssignCnt;
    for (const CO_OD_ASSIGN_T *pObj = pOdAssingTable; pObj < pEnd; pObj++) {
        if ((pObj->index >= startIdx) && (pObj->index <= lastIdx)) {
            const CO_OBJECT_DESC_T *pDesc = &pObjDescTable[pObj->odDescIdx];
            for (const CO_OBJECT_DESC_T *pLast = pDesc + pObj->numberOfSubs; pDesc < pLast; pDesc++) {
                odResetEntry(pDesc);
            }
        }
    }
}

RET_T coOdGetDefaultVal_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pDefVal) {
    return odGetTyped(index, subIndex, pDefVal, OD_VALUE_U8 | OD_DEF);
}

RET_T coOdGetDefaultVal_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pDefVal) {
    return odGetTyped(index, subIndex, pDefVal, OD_VALUE_U16 | OD_DEF);
}

RET_T coOdGetDefaultVal_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pDefVal) {
    return odGetTyped(index, subIndex, pDefVal, OD_VALUE_U32 | OD_DEF);
}

RET_T icoEventObjectChanged(const CO_OBJECT_DESC_T *pDesc, UNSIGNED16 index, BOOL_T changed) {
    /* The owner is found from the class and tableIdx alone, and is told about
     * every successful write whether the value changed or not. */
    (void)index;
    (void)changed;
    if (!coOdIsServiceClass(pDesc->dType)) {
        return RET_OK;
    }
    return odHooksOf(pDesc->dType)->changed(pDesc->tableIdx, pDesc->subIndex);
}
