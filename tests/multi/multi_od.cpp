// SPDX-License-Identifier: Apache-2.0
#include "multi_od.h"

#include "class_table.h"
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_timer.h"
#include "gen_define.h"
#include "ico_nmt.h"
#include "ico_pdo.h"
#include "ico_sdoserv.h"
#include "ico_service.h"

// These arrays have external linkage so the tests can preset and inspect them. The dictionary rows
// reach an element through its position and the mapping tables through its address, so reordering
// one means changing desc, rpdo1Map and rpdo2Map together.
UNSIGNED8 multiU8[3];
UNSIGNED16 multiU16[2];
UNSIGNED32 multiU32[1];

namespace {

constexpr UNSIGNED8 TRANS_EVENT = 254u;

// Rows of desc pick these by position, so an element inserted in the middle shifts every later
// reference. Element [1] is shared by four communication records; changing it changes the highest
// sub-index of all four.
const UNSIGNED8 constU8[] = {
    2u,          /* [0] highest sub-index of 0x2000 */
    5u,          /* [1] highest sub-index of 0x1400/0x1401/0x1800/0x1801 */
    TRANS_EVENT, /* [2] transmission type */
    1u,          /* [3] entries of 0x1A00 */
    2u,          /* [4] entries of 0x1A01 */
    2u,          /* [5] entries of 0x1600 */
    1u,          /* [6] entries of 0x1601 */
};
// Element 0 is the default of sub-index 3 in both transmit records; elements 1 to 4 are the
// defaults of sub-index 5.
const UNSIGNED16 constU16[] = {0u, TPDO1_EVENT_MS, TPDO2_EVENT_MS, RPDO1_DEADLINE_MS, RPDO2_DEADLINE_MS};
// A mapping value packs index, sub-index and length in bits: 0x20000108 is object 0x2000,
// sub-index 0x01, 0x08 bits.
const UNSIGNED32 constU32[] = {
    0u,          /* [0] COB-ID flags: valid */
    0x21000010u, /* [1] 0x1A00:1 */
    0x21010020u, /* [2] 0x1A01:1 */
    0x21020008u, /* [3] 0x1A01:2 */
    0x20000108u, /* [4] 0x1600:1 */
    0x20000208u, /* [5] 0x1600:2 */
    0x20010010u, /* [6] 0x1601:1 */
};

// Value initialisation leaves every pointer not set here null.
CO_OD_DATA_VARIABLES_T variables() {
    CO_OD_DATA_VARIABLES_T v{};
    v.odConst_u8 = constU8;
    v.odConst_u16 = constU16;
    v.odConst_u32 = constU32;
    v.odVar_u8 = multiU8;
    v.odVar_u16 = multiU16;
    v.odVar_u32 = multiU32;
    return v;
}

constexpr UNSIGNED16 RN = CO_ATTR_READ | CO_ATTR_NUM;
constexpr UNSIGNED16 RND = RN | CO_ATTR_DEFVAL;
constexpr UNSIGNED16 RWND = RND | CO_ATTR_WRITE;
// Built from RN rather than RND, so mappable variables carry no default-value flag and their
// defValIdx stays 0.
constexpr UNSIGNED16 RWNM = RN | CO_ATTR_WRITE | CO_ATTR_MAP;

// odDescIdx is the running sum of numberOfSubs: 0x1400 starts at 1 and has 4 rows, so 0x1401
// starts at 5. A row added to desc moves the start of every later object. numberOfSubs counts
// existing rows, not the range: 0x1400 has sub-indexes 0, 1, 2 and 5, hence 4 rows but highest 5.
const CO_OD_ASSIGN_T assign[] = {
    /* index, numberOfSubs, highestSub, odType, odDescIdx */
    {0x1017u, 1u, 0u, CO_ODTYPE_VAR, 0u},     {0x1400u, 4u, 5u, CO_ODTYPE_STRUCT, 1u},
    {0x1401u, 4u, 5u, CO_ODTYPE_STRUCT, 5u},  {0x1600u, 3u, 2u, CO_ODTYPE_STRUCT, 9u},
    {0x1601u, 2u, 1u, CO_ODTYPE_STRUCT, 12u}, {0x1800u, 5u, 5u, CO_ODTYPE_STRUCT, 14u},
    {0x1801u, 5u, 5u, CO_ODTYPE_STRUCT, 19u}, {0x1A00u, 2u, 1u, CO_ODTYPE_STRUCT, 24u},
    {0x1A01u, 3u, 2u, CO_ODTYPE_STRUCT, 26u}, {0x2000u, 3u, 2u, CO_ODTYPE_ARRAY, 29u},
    {0x2001u, 1u, 0u, CO_ODTYPE_VAR, 32u},    {0x2100u, 1u, 0u, CO_ODTYPE_VAR, 33u},
    {0x2101u, 1u, 0u, CO_ODTYPE_VAR, 34u},    {0x2102u, 1u, 0u, CO_ODTYPE_VAR, 35u},
};

// For the CONST and VAR types tableIdx is a position in the array of that width; for the PDO and
// TMAP types it is the PDO number. defValIdx selects from the constants of the same width:
// sub-index 5 of 0x1801 has PDO number 2 and default constU16[2], 250 ms.
const CO_OBJECT_DESC_T desc[] = {
    /* subIndex, dType, tableIdx, attr, defValIdx, limitMinIdx, limitMaxIdx */
    {0u, CO_DTYPE_U16_ERRCTRL, 0x1017u, RN | CO_ATTR_WRITE, 0u, 0u, 0u},
    /* 0x1400, 0x1401: RPDO 1, 2 communication parameters */
    {0u, CO_DTYPE_U8_CONST, 1u, RND, 1u, 0u, 0u},
    {1u, CO_DTYPE_U32_RPDO, 1u, RWND, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_RPDO, 1u, RWND, 2u, 0u, 0u},
    {5u, CO_DTYPE_U16_RPDO, 1u, RWND, 3u, 0u, 0u},
    {0u, CO_DTYPE_U8_CONST, 1u, RND, 1u, 0u, 0u},
    {1u, CO_DTYPE_U32_RPDO, 2u, RWND, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_RPDO, 2u, RWND, 2u, 0u, 0u},
    {5u, CO_DTYPE_U16_RPDO, 2u, RWND, 4u, 0u, 0u},
    /* 0x1600, 0x1601: their static mappings */
    {0u, CO_DTYPE_U8_CONST, 5u, RND, 5u, 0u, 0u},
    {1u, CO_DTYPE_U32_CONST, 4u, RND, 4u, 0u, 0u},
    {2u, CO_DTYPE_U32_CONST, 5u, RND, 5u, 0u, 0u},
    {0u, CO_DTYPE_U8_CONST, 6u, RND, 6u, 0u, 0u},
    {1u, CO_DTYPE_U32_CONST, 6u, RND, 6u, 0u, 0u},
    /* 0x1800, 0x1801: TPDO 1, 2 communication parameters */
    {0u, CO_DTYPE_U8_CONST, 1u, RND, 1u, 0u, 0u},
    {1u, CO_DTYPE_U32_TPDO, 1u, RWND, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_TPDO, 1u, RWND, 2u, 0u, 0u},
    {3u, CO_DTYPE_U16_TPDO, 1u, RWND, 0u, 0u, 0u},
    {5u, CO_DTYPE_U16_TPDO, 1u, RWND, 1u, 0u, 0u},
    {0u, CO_DTYPE_U8_CONST, 1u, RND, 1u, 0u, 0u},
    {1u, CO_DTYPE_U32_TPDO, 2u, RWND, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_TPDO, 2u, RWND, 2u, 0u, 0u},
    {3u, CO_DTYPE_U16_TPDO, 2u, RWND, 0u, 0u, 0u},
    {5u, CO_DTYPE_U16_TPDO, 2u, RWND, 2u, 0u, 0u},
    /* 0x1A00, 0x1A01: their dynamic mappings */
    {0u, CO_DTYPE_U8_TMAP, 1u, RWND, 3u, 0u, 0u},
    {1u, CO_DTYPE_U32_TMAP, 1u, RWND, 1u, 0u, 0u},
    {0u, CO_DTYPE_U8_TMAP, 2u, RWND, 4u, 0u, 0u},
    {1u, CO_DTYPE_U32_TMAP, 2u, RWND, 2u, 0u, 0u},
    {2u, CO_DTYPE_U32_TMAP, 2u, RWND, 3u, 0u, 0u},
    /* 0x2000: two mappable bytes */
    {0u, CO_DTYPE_U8_CONST, 0u, RND, 0u, 0u, 0u},
    {1u, CO_DTYPE_U8_VAR, 0u, RWNM, 0u, 0u, 0u},
    {2u, CO_DTYPE_U8_VAR, 1u, RWNM, 0u, 0u, 0u},
    /* 0x2001, 0x2100, 0x2101, 0x2102 */
    {0u, CO_DTYPE_U16_VAR, 0u, RWNM, 0u, 0u, 0u},
    {0u, CO_DTYPE_U16_VAR, 1u, RWNM, 0u, 0u, 0u},
    {0u, CO_DTYPE_U32_VAR, 0u, RWNM, 0u, 0u, 0u},
    {0u, CO_DTYPE_U8_VAR, 2u, RWNM, 0u, 0u, 0u},
};

// Taking the array by reference keeps its length; a plain pointer would not compile.
template <typename T, unsigned N> constexpr UNSIGNED16 countOf(const T (&)[N]) { return N; }

// Each last field repeats the value that 0x1600 shows, constU32[4] and [5], so a changed mapping
// must be edited in both places. Frame data 01 02 puts 1 into multiU8[0] and 2 into multiU8[1].
const PDO_MAP_TABLE_T rpdo1Map = {2u,
                                  {{&multiU8[0], 1u, CO_TRUE, 0x20000108u}, {&multiU8[1], 1u, CO_TRUE, 0x20000208u}}};
const PDO_MAP_TABLE_T rpdo2Map = {1u, {{&multiU16[0], 2u, CO_TRUE, 0x20010010u}}};

}  // namespace

RET_T multiStackInit() {
    static const CO_OD_DATA_VARIABLES_T vars = variables();
    // The static is built on the first call and reused later. It holds addresses, not values, so
    // changes to the variables remain visible through it.
    coOdInitOdPtr(assign, countOf(assign), desc, countOf(desc), nullptr, &vars);
    // this device's services, in the order of the reset steps
    static const CO_SERVICE_DESC_T *const services[] = {&icoNmtService, &icoSdoServerService, &icoPdoService,
                                                        &icoErrctrlService};
    static const TestClassTable classes =
        classTableOf({&icoNmtService, &icoSdoServerService, &icoPdoService, &icoErrctrlService});
    // The count is written by hand: a new service needs an entry in services, one in the class
    // table list, and a higher number here.
    icoServicesInit(services, 4u, classes.data());
    coTimerInit(CO_TIMER_INTERVAL_US);
    coLedInit();
    // From here the first result other than RET_OK skips all remaining steps and is returned.
    RET_T ret = coSdoServerInit(1u);
    if (ret == RET_OK) ret = coErrorCtrlInit(0u, 0u);
    // Transmit PDOs get no mapping table because theirs are dynamic, described by 0x1A00 and
    // 0x1A01; the receive PDOs below pass their static tables.
    if (ret == RET_OK) ret = coPdoTransmitInit(1u, TRANS_EVENT, 0u, TPDO1_EVENT_MS, 0u, nullptr);
    if (ret == RET_OK) ret = coPdoTransmitInit(2u, TRANS_EVENT, 0u, TPDO2_EVENT_MS, 0u, nullptr);
    if (ret == RET_OK) ret = coPdoReceiveInit(1u, TRANS_EVENT, 0u, RPDO1_DEADLINE_MS, &rpdo1Map);
    if (ret == RET_OK) ret = coPdoReceiveInit(2u, TRANS_EVENT, 0u, RPDO2_DEADLINE_MS, &rpdo2Map);
    // Reached only once the SDO server, error control and all four PDOs have reported RET_OK.
    if (ret == RET_OK) ret = coNmtInit(0u);
    return ret;
}
