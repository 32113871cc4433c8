// SPDX-License-Identifier: Apache-2.0
/* Base types of the CANopen stack: fixed-width scalars, the boolean and the
 * common return code. Every fallible stack function returns a RET_T. */
#ifndef CO_DATATYPE_H
#define CO_DATATYPE_H

#include <cstdint>

typedef uint8_t UNSIGNED8;
typedef uint16_t UNSIGNED16;
typedef uint32_t UNSIGNED32;
typedef int8_t INTEGER8;
typedef int16_t INTEGER16;
typedef int32_t INTEGER32;
typedef float REAL32;
typedef char *VIS_STRING;
typedef char OCTET_STRING;
typedef UNSIGNED8 *CO_DOMAIN_PTR;

/* Only CO_FALSE and CO_TRUE are ever stored; held in a full 32-bit word. */
enum BOOL_T : UNSIGNED32 { CO_FALSE = 0, CO_TRUE = 1 };

/* The numbers are fixed: the SDO server maps them to abort codes and the
 * application prints them. */
enum RET_T : UNSIGNED32 {
    RET_OK = 0,
    RET_INVALID_PARAMETER = 1,
    RET_PARAMETER_INCOMPATIBLE = 2,
    RET_IDX_NOT_FOUND = 3,
    RET_SUBIDX_NOT_FOUND = 4,
    RET_OD_ACCESS_ERROR = 5,
    RET_NO_READ_PERM = 6,
    RET_NO_WRITE_PERM = 7,
    RET_SDO_UNKNOWN_CCS = 8,
    RET_SDO_DATA_TYPE_NOT_MATCH = 9,
    RET_SDO_INVALID_VALUE = 10,
    RET_SDO_TRANSFER_NOT_SUPPORTED = 11,
    RET_OUT_OF_MEMORY = 12,
    RET_DATA_TYPE_MISMATCH = 13,
    RET_TOGGLE_MISMATCH = 14,
    RET_SDO_CRC_ERROR = 15,
    RET_SDO_WRONG_BLOCKSIZE = 16,
    RET_SDO_WRONG_SEQ_NR = 17,
    RET_SDO_TIMEOUT = 18,
    RET_NO_COB_AVAILABLE = 19,
    RET_COB_DISABLED = 20,
    RET_DRV_WRONG_BITRATE = 21,
    RET_DRV_ERROR = 22,
    RET_DRV_TRANS_BUFFER_FULL = 23,
    RET_DRV_BUSY = 24,
    RET_EVENT_NO_RESSOURCE = 25,
    RET_INVALID_NMT_STATE = 26,
    RET_MAP_ERROR = 27,
    RET_MAP_LEN_ERROR = 28,
    RET_SERVICE_BUSY = 29,
    RET_INHIBIT_ACTIVE = 30,
    RET_INTERNAL_ERROR = 31,
    RET_HARDWARE_ERROR = 32,
    RET_ERROR_PRESENT_DEVICE_STATE = 33,
    RET_VALUE_NOT_AVAILABLE = 34,
    RET_ERROR_STORE = 35,
    /* not a failure: the work was started and its end is told later (a
     * write whose SDO answer waits for it) */
    RET_PENDING = 36
};

static_assert(sizeof(UNSIGNED8) == 1 && sizeof(INTEGER8) == 1, "8-bit types");
static_assert(sizeof(UNSIGNED16) == 2 && sizeof(INTEGER16) == 2, "16-bit types");
static_assert(sizeof(UNSIGNED32) == 4 && sizeof(INTEGER32) == 4, "32-bit types");
static_assert(sizeof(REAL32) == 4, "REAL32 is IEEE single precision");
static_assert(sizeof(OCTET_STRING) == 1, "octet-string element is one byte");
static_assert(sizeof(BOOL_T) == 4, "BOOL_T is a 32-bit word");
static_assert(CO_FALSE == 0 && CO_TRUE == 1, "BOOL_T values");
static_assert(RET_OK == 0 && RET_DRV_TRANS_BUFFER_FULL == 23 && RET_EVENT_NO_RESSOURCE == 25 &&
                  RET_INHIBIT_ACTIVE == 30 && RET_ERROR_STORE == 35,
              "RET_T values are fixed");

/* Bit 31 of a CANopen COB-ID: the COB is not valid (disabled). */
static constexpr UNSIGNED32 CO_COBID_INVALID = 0x80000000u;

/* Convenience for building a BOOL_T from a condition. */
static inline BOOL_T coBool(bool b) { return b ? CO_TRUE : CO_FALSE; }

#endif
