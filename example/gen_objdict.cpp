// SPDX-License-Identifier: Apache-2.0
/* Object dictionary of the example CiA 401 generic I/O device (node-ID 32)
 * and the stack start-up. Generated data: the tables are constant, the
 * variables hold the plain values and start at 0 until the dictionary's reset
 * gives them their defaults. */
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_store.h"
#include "co_timer.h"
#include "gen_define.h"

/* ---- storage ---- */

static UNSIGNED8 od_u8[10];
static UNSIGNED16 od_u16[3];
static UNSIGNED32 od_u32[4];

static constexpr UNSIGNED8 od_const_u8[6] = {0u, 4u, 2u, 3u, 5u, 0xFEu};
static constexpr UNSIGNED16 od_const_u16[3] = {0u, 2u, 1000u};
static constexpr UNSIGNED32 od_const_u32[13] = {
    CO_VENDOR_ID, /* [0] 0x1018:1 */
    0u,           /* [1] */
    0x30000110u,  /* [2] 0x1A00:1 default */
    0x62000108u,  /* [3] 0x1600:1 */
    0x62000208u,  /* [4] 0x1600:2 */
    0x200u,       /* [5] RPDO 1 COB-ID base */
    0x80u,        /* [6] EMCY COB-ID base */
    0x600u,       /* [7] SDO client to server base */
    0x580u,       /* [8] SDO server to client base */
    0x180u,       /* [9] TPDO 1 COB-ID base */
    0x00820191u,  /* [10] device type, CiA 401 */
    0x62000308u,  /* [11] 0x1600:3 */
    0x30000210u,  /* [12] 0x1A00:2 default */
};

/* The device name stays in read-only memory; the dictionary never writes a
 * constant class. */
static constexpr char od_device_name[] = "Linux CANopen slave with 401 profile";
static constexpr VIS_STRING od_const_vis_string[1] = {const_cast<char *>(od_device_name)};
static constexpr UNSIGNED32 od_const_vis_string_len[1] = {sizeof(od_device_name) - 1u};

static constexpr VIS_STRING od_vis_string[2] = {uname, notification};
static constexpr UNSIGNED32 od_vis_string_len[2] = {sizeof(uname), sizeof(notification)};

constexpr CO_OD_DATA_VARIABLES_T od_data_variables = {
    od_const_u8,             /* odConst_u8 */
    od_const_u16,            /* odConst_u16 */
    od_const_u32,            /* odConst_u32 */
    nullptr,                 /* odConst_r32 */
    od_u8,                   /* odVar_u8 */
    od_u16,                  /* odVar_u16 */
    od_u32,                  /* odVar_u32 */
    nullptr,                 /* odVar_r32 */
    nullptr,                 /* odConst_i8 */
    nullptr,                 /* odConst_i16 */
    nullptr,                 /* odConst_i32 */
    nullptr,                 /* odVar_i8 */
    nullptr,                 /* odVar_i16 */
    nullptr,                 /* odVar_i32 */
    nullptr,                 /* odPtr_u8 */
    nullptr,                 /* odPtr_u16 */
    nullptr,                 /* odPtr_u32 */
    nullptr,                 /* odPtr_i8 */
    nullptr,                 /* odPtr_i16 */
    nullptr,                 /* odPtr_i32 */
    nullptr,                 /* odPtr_r32 */
    od_const_vis_string,     /* odConstVisString */
    od_const_vis_string_len, /* odConstVisStringLen */
    od_vis_string,           /* odVisString */
    od_vis_string_len,       /* odVisStringLen */
    nullptr,                 /* odOctetString */
    nullptr,                 /* odOctetStringLen */
    nullptr,                 /* domainPtr */
    nullptr,                 /* domainLen */
};

/* ---- object list ---- */

constexpr CO_OD_ASSIGN_T od_assign[] = {
    /* index, numberOfSubs, highestSub, odType, odDescIdx */
    {0x1000u, 1u, 0u, CO_ODTYPE_VAR, 0u},     {0x1001u, 1u, 0u, CO_ODTYPE_VAR, 1u},
    {0x1003u, 2u, 1u, CO_ODTYPE_ARRAY, 2u},   {0x1008u, 1u, 0u, CO_ODTYPE_VAR, 4u},
    {0x1014u, 1u, 0u, CO_ODTYPE_VAR, 5u},     {0x1015u, 1u, 0u, CO_ODTYPE_VAR, 6u},
    {0x1017u, 1u, 0u, CO_ODTYPE_VAR, 7u},     {0x1018u, 5u, 4u, CO_ODTYPE_STRUCT, 8u},
    {0x1029u, 3u, 2u, CO_ODTYPE_ARRAY, 13u},  {0x1200u, 3u, 2u, CO_ODTYPE_STRUCT, 16u},
    {0x1400u, 6u, 5u, CO_ODTYPE_STRUCT, 19u}, {0x1600u, 4u, 3u, CO_ODTYPE_STRUCT, 25u},
    {0x1800u, 6u, 5u, CO_ODTYPE_STRUCT, 29u}, {0x1A00u, 3u, 2u, CO_ODTYPE_STRUCT, 35u},
    {0x2001u, 1u, 0u, CO_ODTYPE_VAR, 38u},    {0x2002u, 1u, 0u, CO_ODTYPE_VAR, 39u},
    {0x2100u, 1u, 0u, CO_ODTYPE_VAR, 40u},    {0x3000u, 3u, 2u, CO_ODTYPE_ARRAY, 41u},
    {0x6200u, 4u, 3u, CO_ODTYPE_ARRAY, 44u},  {0x6202u, 4u, 3u, CO_ODTYPE_ARRAY, 48u},
};

/* Attribute bits (attr), CO_ATTR_* in co_odaccess.h:
 *   0x0001 R  readable over the bus          0x0008 M  PDO-mappable
 *   0x0002 W  writable over the bus          0x0010 D  default restored by a reset
 *   0x0004 N  numeric (exact size on SDO)    0x0020    set on some communication parameters; no operation
 * e.g. 0x0015 = R N D (read-only number), 0x001F = R W N M D (a mappable output).
 * tableIdx: the element of the class's array (VAR, CONST, strings), the
 * service's number (SDO, PDO, mapping) or the object's index (EMCY, error
 * control). No two rows of a writable class may name the same element. */
constexpr CO_OBJECT_DESC_T od_description[] = {
    /* subIndex, dType, tableIdx, attr, defValIdx, limitMinIdx, limitMaxIdx */
    /* 0x1000 device type */
    {0u, CO_DTYPE_U32_VAR, 2u, 0x0015u, 10u, 0u, 0u},
    /* 0x1001 error register */
    {0u, CO_DTYPE_U8_EMCY, 0x1001u, 0x0005u, 0u, 0u, 0u},
    /* 0x1003 pre-defined error field */
    {0u, CO_DTYPE_U8_EMCY, 0x1003u, 0x0017u, 0u, 0u, 0u},
    {1u, CO_DTYPE_U32_EMCY, 0x1003u, 0x0015u, 1u, 0u, 0u},
    /* 0x1008 manufacturer device name */
    {0u, CO_DTYPE_VS_CONST, 0u, 0x0011u, 0u, 0u, 0u},
    /* 0x1014 COB-ID EMCY */
    {0u, CO_DTYPE_U32_EMCY, 0x1014u, 0x0015u, 6u, 0u, 0u},
    /* 0x1015 inhibit time EMCY */
    {0u, CO_DTYPE_U16_EMCY, 0x1015u, 0x0017u, 0u, 0u, 0u},
    /* 0x1017 producer heartbeat time */
    {0u, CO_DTYPE_U16_ERRCTRL, 0x1017u, 0x0007u, 0u, 0u, 0u},
    /* 0x1018 identity */
    {0u, CO_DTYPE_U8_CONST, 1u, 0x0015u, 1u, 0u, 0u},
    {1u, CO_DTYPE_U32_CONST, 0u, 0x0015u, 0u, 0u, 0u},
    {2u, CO_DTYPE_U32_CONST, 1u, 0x0015u, 1u, 0u, 0u},
    {3u, CO_DTYPE_U32_CONST, 1u, 0x0015u, 1u, 0u, 0u},
    {4u, CO_DTYPE_U32_CONST, 1u, 0x0015u, 1u, 0u, 0u},
    /* 0x1029 error behaviour */
    {0u, CO_DTYPE_U8_CONST, 2u, 0x0015u, 2u, 0u, 0u},
    {1u, CO_DTYPE_U8_ERRCTRL, 0x1029u, 0x0017u, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_VAR, 2u, 0x0007u, 0u, 0u, 0u},
    /* 0x1200 SDO server parameter */
    {0u, CO_DTYPE_U8_CONST, 2u, 0x0035u, 2u, 0u, 0u},
    {1u, CO_DTYPE_U32_SDO_SERVER, 1u, 0x0015u, 7u, 0u, 0u},
    {2u, CO_DTYPE_U32_SDO_SERVER, 1u, 0x0015u, 8u, 0u, 0u},
    /* 0x1400 RPDO 1 communication parameter */
    {0u, CO_DTYPE_U8_CONST, 4u, 0x0035u, 4u, 0u, 0u},
    {1u, CO_DTYPE_U32_RPDO, 1u, 0x0037u, 5u, 0u, 0u},
    {2u, CO_DTYPE_U8_RPDO, 1u, 0x0007u, 5u, 0u, 0u},
    {3u, CO_DTYPE_U16_RPDO, 1u, 0x0017u, 0u, 0u, 0u},
    {4u, CO_DTYPE_U8_RPDO, 1u, 0x0007u, 0u, 0u, 0u},
    {5u, CO_DTYPE_U16_RPDO, 1u, 0x0017u, 0u, 0u, 0u},
    /* 0x1600 RPDO 1 mapping */
    {0u, CO_DTYPE_U8_CONST, 3u, 0x0015u, 3u, 0u, 0u},
    {1u, CO_DTYPE_U32_CONST, 3u, 0x0015u, 3u, 0u, 0u},
    {2u, CO_DTYPE_U32_CONST, 4u, 0x0015u, 4u, 0u, 0u},
    {3u, CO_DTYPE_U32_CONST, 11u, 0x0015u, 11u, 0u, 0u},
    /* 0x1800 TPDO 1 communication parameter */
    {0u, CO_DTYPE_U8_CONST, 4u, 0x0035u, 4u, 0u, 0u},
    {1u, CO_DTYPE_U32_TPDO, 1u, 0x0037u, 9u, 0u, 0u},
    {2u, CO_DTYPE_U8_TPDO, 1u, 0x0017u, 5u, 0u, 0u},
    {3u, CO_DTYPE_U16_TPDO, 1u, 0x0017u, 0u, 0u, 0u},
    {4u, CO_DTYPE_U8_TPDO, 1u, 0x0017u, 0u, 0u, 0u},
    {5u, CO_DTYPE_U16_TPDO, 1u, 0x0017u, 2u, 0u, 0u},
    /* 0x1A00 TPDO 1 mapping */
    {0u, CO_DTYPE_U8_TMAP, 1u, 0x0017u, 2u, 0u, 0u},
    {1u, CO_DTYPE_U32_TMAP, 1u, 0x0017u, 2u, 0u, 0u},
    {2u, CO_DTYPE_U32_TMAP, 1u, 0x0017u, 12u, 0u, 0u},
    /* 0x2001 kernel version line */
    {0u, CO_DTYPE_VS_PTR, 0u, 0x0001u, 0u, 0u, 0u},
    /* 0x2002 process number */
    {0u, CO_DTYPE_U32_VAR, 3u, 0x0015u, 1u, 0u, 0u},
    /* 0x2100 notification text */
    {0u, CO_DTYPE_VS_PTR, 1u, 0x0013u, 0u, 0u, 0u},
    /* 0x3000 counters */
    {0u, CO_DTYPE_U8_CONST, 2u, 0x0015u, 2u, 0u, 0u},
    {1u, CO_DTYPE_U16_VAR, 0u, 0x000Du, 0u, 0u, 0u},
    /* default 2 as the table gives it; the entry runs as a counter from the
     * first pass on and is never reset to it */
    {2u, CO_DTYPE_U16_VAR, 1u, 0x000Du, 1u, 0u, 0u},
    /* 0x6200 write output 8-bit */
    {0u, CO_DTYPE_U8_CONST, 3u, 0x0015u, 3u, 0u, 0u},
    {1u, CO_DTYPE_U8_VAR, 4u, 0x001Fu, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_VAR, 6u, 0x001Fu, 0u, 0u, 0u},
    {3u, CO_DTYPE_U8_VAR, 7u, 0x001Fu, 0u, 0u, 0u},
    /* 0x6202 change polarity output 8-bit */
    {0u, CO_DTYPE_U8_CONST, 3u, 0x0015u, 3u, 0u, 0u},
    {1u, CO_DTYPE_U8_VAR, 5u, 0x001Fu, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_VAR, 8u, 0x001Fu, 0u, 0u, 0u},
    {3u, CO_DTYPE_U8_VAR, 9u, 0x001Fu, 0u, 0u, 0u},
};

/* Static mapping of receive PDO 1, the same as the constant object 0x1600:
 * the first three data bytes land in the output bytes 0x6200:1..3. */
static constexpr PDO_MAP_TABLE_T mapTableRPDO1 = {
    3u,
    {
        {&od_u8[4], 1u, CO_TRUE, 0x62000108u},
        {&od_u8[6], 1u, CO_TRUE, 0x62000208u},
        {&od_u8[7], 1u, CO_TRUE, 0x62000308u},
    },
};

/* ---- compile-time consistency of the tables ---- */

template <typename T, unsigned N> static constexpr unsigned odCount(const T (&)[N]) { return N; }

/* Objects sorted by strictly ascending index. */
static constexpr bool odAssignSorted() {
    for (unsigned i = 1u; i < odCount(od_assign); i++) {
        if (od_assign[i - 1u].index >= od_assign[i].index) {
            return false;
        }
    }
    return true;
}

/* Each object's rows follow the previous object's rows without gap, every
 * object has at least one row, its sub-indices ascend strictly and end at
 * highestSub, and the rows cover the whole description table. */
static constexpr bool odDescriptionsCovered() {
    unsigned next = 0u;
    for (unsigned i = 0u; i < odCount(od_assign); i++) {
        const CO_OD_ASSIGN_T &obj = od_assign[i];
        if ((obj.odDescIdx != next) || (obj.numberOfSubs == 0u)) {
            return false;
        }
        if (obj.odDescIdx + obj.numberOfSubs > odCount(od_description)) {
            return false;
        }
        for (unsigned k = 1u; k < obj.numberOfSubs; k++) {
            if (od_description[obj.odDescIdx + k - 1u].subIndex >= od_description[obj.odDescIdx + k].subIndex) {
                return false;
            }
        }
        if (od_description[obj.odDescIdx + obj.numberOfSubs - 1u].subIndex != obj.highestSub) {
            return false;
        }
        next = obj.odDescIdx + obj.numberOfSubs;
    }
    return next == odCount(od_description);
}

/* A plain entry's storage index stays inside its array; a constant is its
 * own default. */
static constexpr bool odStorageInRange(const CO_OBJECT_DESC_T &d) {
    switch (static_cast<unsigned>(d.dType)) {
    case CO_DTYPE_U8_VAR:
        return d.tableIdx < odCount(od_u8);
    case CO_DTYPE_U16_VAR:
        return d.tableIdx < odCount(od_u16);
    case CO_DTYPE_U32_VAR:
        return d.tableIdx < odCount(od_u32);
    case CO_DTYPE_U8_CONST:
    case CO_DTYPE_U16_CONST:
    case CO_DTYPE_U32_CONST:
    case CO_DTYPE_VS_CONST:
        return d.defValIdx == d.tableIdx;
    case CO_DTYPE_VS_PTR:
        return d.tableIdx < odCount(od_vis_string);
    default:
        return true;
    }
}

/* A default stays inside the constant array of its class's width (the
 * stack's coOdClassWidth); this device keeps no signed or REAL32 defaults. */
static constexpr bool odDefaultInRange(const CO_OBJECT_DESC_T &d) {
    if (d.dType == CO_DTYPE_VS_CONST) {
        return d.tableIdx < odCount(od_const_vis_string);
    }
    if (!coOdClassUnsigned(d.dType)) {
        return true;
    }
    switch (coOdClassWidth(d.dType)) {
    case 1u:
        return d.defValIdx < odCount(od_const_u8);
    case 2u:
        return d.defValIdx < odCount(od_const_u16);
    default:
        return d.defValIdx < odCount(od_const_u32);
    }
}

/* Rows whose values live in the device's writable arrays: variables, pointed-to
 * variables, strings, domains. Each such class has an array of its own. */
static constexpr bool odWritableSlot(CO_DATA_TYPE_T dType) {
    return (dType == CO_DTYPE_U8_VAR) || (dType == CO_DTYPE_U16_VAR) || (dType == CO_DTYPE_U32_VAR) ||
           (dType == CO_DTYPE_U8_PTR) || (dType == CO_DTYPE_U16_PTR) || (dType == CO_DTYPE_U32_PTR) ||
           (dType == CO_DTYPE_I8_VAR) || (dType == CO_DTYPE_I16_VAR) || (dType == CO_DTYPE_I32_VAR) ||
           (dType == CO_DTYPE_I8_PTR) || (dType == CO_DTYPE_I16_PTR) || (dType == CO_DTYPE_I32_PTR) ||
           (dType == CO_DTYPE_R32_VAR) || (dType == CO_DTYPE_R32_PTR) || (dType == CO_DTYPE_VS_PTR) ||
           (dType == CO_DTYPE_OS_PTR) || (dType == CO_DTYPE_DOMAIN);
}

/* No two rows share a storage slot: a writable class's element belongs to
 * one entry only (constants may be shared; they are never written). */
static constexpr bool odSlotsUnshared() {
    for (unsigned i = 0u; i < odCount(od_description); i++) {
        const CO_OBJECT_DESC_T &a = od_description[i];
        for (unsigned k = i + 1u; odWritableSlot(a.dType) && (k < odCount(od_description)); k++) {
            const CO_OBJECT_DESC_T &b = od_description[k];
            if ((b.dType == a.dType) && (b.tableIdx == a.tableIdx)) {
                return false;
            }
        }
    }
    return true;
}

/* Plain entries stay inside their arrays, defaults inside the constant array
 * of their width, constants are their own defaults, limits are unused. */
static constexpr bool odEntriesInRange() {
    for (unsigned i = 0u; i < odCount(od_description); i++) {
        const CO_OBJECT_DESC_T &d = od_description[i];
        if ((d.limitMinIdx != 0u) || (d.limitMaxIdx != 0u) || !odStorageInRange(d) || !odDefaultInRange(d)) {
            return false;
        }
    }
    return true;
}

static_assert(odCount(od_assign) == CO_OD_OBJECT_CNT, "CO_OD_OBJECT_CNT is the number of rows of od_assign");
static_assert(odCount(od_description) == CO_OD_ENTRY_CNT, "CO_OD_ENTRY_CNT is the number of rows of od_description");
static_assert(odSlotsUnshared(), "no two rows share an element of a writable array");
static_assert(odAssignSorted(), "objects sorted by strictly ascending index");
static_assert(
    odDescriptionsCovered(),
    "object rows contiguous, sub-indices ascending, whole table covered (a count above the rows leaves empty rows)");
static_assert(odEntriesInRange(), "storage and default indices inside their arrays");
static_assert(od_const_vis_string_len[0] == 36u, "device name is 36 characters");
static_assert(mapTableRPDO1.mapEntry[0].val == od_const_u32[3] && mapTableRPDO1.mapEntry[1].val == od_const_u32[4] &&
                  mapTableRPDO1.mapEntry[2].val == od_const_u32[11],
              "static RPDO 1 mapping repeats object 0x1600");

/* ---- stack start-up ---- */

RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction) {
    (void)pLoadFunction; /* nothing stored, nothing to load */

    coOdInitOdPtr(od_assign, CO_OD_OBJECT_CNT, od_description, CO_OD_ENTRY_CNT, nullptr, &od_data_variables);
    coTimerInit(CO_TIMER_INTERVAL_US);
    coLedInit();

    RET_T ret = coSdoServerInit(1u);
    if (ret != RET_OK) {
        return ret;
    }
    /* Heartbeat time: the default of 0x1017; no heartbeat consumers. */
    ret = coErrorCtrlInit(od_const_u16[0], 0u);
    if (ret != RET_OK) {
        return ret;
    }
    ret = coEmcyProducerInit();
    if (ret != RET_OK) {
        return ret;
    }
    /* Defaults of 0x1800:2, 3, 5; the mapping is the writable object 0x1A00. */
    ret = coPdoTransmitInit(1u, od_const_u8[5], od_const_u16[0], od_const_u16[2], 0u, nullptr);
    if (ret != RET_OK) {
        return ret;
    }
    ret = coPdoReceiveInit(1u, od_const_u8[5], od_const_u16[0], od_const_u16[0], &mapTableRPDO1);
    if (ret != RET_OK) {
        return ret;
    }
    /* Last: its reset sequence calls into every service set up above. */
    return coNmtInit(0u);
}
