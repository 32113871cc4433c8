// SPDX-License-Identifier: Apache-2.0
/* Internal: the table of CAN objects (COBs), COB-ID conversion, matching of
 * received frames, and the restricted identifiers of CiA 301. */
#ifndef ICO_COBHANDLER_H
#define ICO_COBHANDLER_H

#include "co_drv.h"
#include "co_timer.h"

typedef UNSIGNED16 COB_REFERENZ_T;
#define CO_COB_INVALID_REF static_cast<COB_REFERENZ_T>(0xFFFFu)

enum CO_SERVICE_T : UNSIGNED32 {
    CO_SERVICE_SDO_SERVER = 0,
    CO_SERVICE_SDO_CLIENT = 1,
    CO_SERVICE_NMT = 2,
    CO_SERVICE_ERRCTRL = 3,
    CO_SERVICE_PDO_TRANSMIT = 4,
    CO_SERVICE_PDO_RECEIVE = 5,
    CO_SERVICE_SYNC_TRANSMIT = 6,
    CO_SERVICE_SYNC_RECEIVE = 7,
    CO_SERVICE_EMCY_TRANSMIT = 8,
    CO_SERVICE_EMCY_RECEIVE = 9,
    CO_SERVICE_TIME_TRANSMIT = 10,
    CO_SERVICE_TIME_RECEIVE = 11,
    CO_SERVICE_LSS_TRANSMIT = 12,
    CO_SERVICE_LSS_RECEIVE = 13,
    CO_SERVICE_SLEEP = 14,
    CO_SERVICE_CAN_DEBUG = 15
};

enum CO_COB_TYPE_T : UNSIGNED32 { CO_COB_TYPE_TRANSMIT = 0, CO_COB_TYPE_RECEIVE = 1 };
enum CO_COB_RTR_T : UNSIGNED32 { CO_COB_RTR_NONE = 0, CO_COB_RTR = 1 };

struct CO_COB_T {
    COB_REFERENZ_T cobNr; /* reference + 1 */
    CO_COB_TYPE_T type;
    CO_CAN_COB_T canCob;
    CO_SERVICE_T service;
    UNSIGNED16 serviceNr; /* service instance; handed back as spec */
    UNSIGNED16 inhibit;   /* 100 us units, 0 = none */
    UNSIGNED8 len;        /* data bytes sent with this COB */
    CO_TIMER_T inhibitTimer;
};

/* New disabled COB, or CO_COB_INVALID_REF when the table is full. */
COB_REFERENZ_T icoCobCreate(CO_COB_TYPE_T cobType, CO_SERVICE_T service, UNSIGNED16 serviceNr);
/* Sets identifier and flags from a CANopen COB-ID (bit 31 invalid, bit 29
 * extended, bit 30 ignored). RET_NO_COB_AVAILABLE, RET_SDO_INVALID_VALUE (len > 8). */
RET_T icoCobSet(COB_REFERENZ_T cobRef, UNSIGNED32 cobId, CO_COB_RTR_T rtr, UNSIGNED8 len);
RET_T icoCobChangeType(COB_REFERENZ_T cobRef, CO_COB_TYPE_T cobType);
/* Inhibit time in 100 us; 0 stops the running inhibit timer and releases
 * every held message of the COB at once, oldest first. */
RET_T icoCobSetInhibit(COB_REFERENZ_T cobRef, UNSIGNED16 inhibit);
/* The CANopen COB-ID of a COB; 0 for an invalid reference. */
UNSIGNED32 icoCobGet(COB_REFERENZ_T cobRef);
RET_T icoCobEnable(COB_REFERENZ_T cobRef);
RET_T icoCobDisable(COB_REFERENZ_T cobRef);
CO_COB_T *icoCobGetPointer(COB_REFERENZ_T cobRef);
/* The COB a received message belongs to, or null. */
CO_COB_T *icoCobCheck(const CO_CAN_COB_T *pCanCob);
/* Disables every COB and stops every inhibit timer (reset communication). */
void icoCobDisableAll(void);
/* CO_TRUE when canId lies in a restricted range and outside the exception. */
BOOL_T icoCheckRestrictedCobs(UNSIGNED32 canId, UNSIGNED32 exceptFirst, UNSIGNED32 exceptLast);
/* The identifier of a CANopen COB-ID: bits 28..0, flag bits 31..29 dropped. */
UNSIGNED32 icoCobIdCanId(UNSIGNED32 cobId);
/* Check of a COB-ID a client writes: CO_TRUE when its identifier (11-bit, or
 * 29-bit with bit 29 set) is restricted and outside the exception, or when an
 * 11-bit COB-ID carries identifier bits above bit 10. A COB-ID with bit 31 set
 * (not valid) is never restricted: making a COB invalid is always allowed. */
BOOL_T icoCheckRestrictedCobId(UNSIGNED32 cobId, UNSIGNED32 exceptFirst, UNSIGNED32 exceptLast);

#endif
