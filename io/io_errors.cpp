// SPDX-License-Identifier: Apache-2.0
#include "io_errors.h"

#include "co_emcy.h"
#include "co_nmt.h"
#include "co_odaccess.h"

namespace {

constexpr UNSIGNED16 OBJ_ERROR_REGISTER = 0x1001u;
constexpr UNSIGNED16 OBJ_ERROR_BEHAVIOUR = 0x1029u;
constexpr UNSIGNED16 EMCY_ERROR_RESET = 0x0000u;
constexpr UNSIGNED8 REG_GENERIC = 0x01u;
constexpr UNSIGNED8 REG_COMMUNICATION = 0x10u;
constexpr UNSIGNED8 BEHAVIOUR_PREOP = 0u;
constexpr UNSIGNED8 BEHAVIOUR_STOPPED = 2u;

struct KIND_T {
    UNSIGNED16 code;
    UNSIGNED8 regBit;
    UNSIGNED8 behaviourSub; /* 0: none */
    bool communication;
    bool emcyAtEnd; /* its EMCY is sent when it goes, before the reset */
};

constexpr KIND_T kinds[IO_ERR_KINDS] = {
    {0x8130u, REG_COMMUNICATION, 1u, true, false},  /* HB_LOSS */
    {0x8130u, REG_COMMUNICATION, 1u, true, false},  /* LIFE_GUARD */
    {0x8250u, REG_COMMUNICATION, 1u, true, false},  /* RPDO_DEADLINE */
    {0x8210u, REG_COMMUNICATION, 0u, false, false}, /* PDO_LENGTH */
    {0x8110u, REG_COMMUNICATION, 0u, false, false}, /* CAN_LOSS */
    {0x8140u, REG_COMMUNICATION, 1u, true, true},   /* BUS_OFF */
    {0x2300u, REG_GENERIC, 2u, false, false},       /* OUTPUT */
    {0x8240u, REG_COMMUNICATION, 0u, false, false}, /* SYNC_LENGTH */
};

/* The standing errors: one bit per instance 0..127 of each kind. */
constexpr unsigned WORDS = 4u;
UNSIGNED32 standing[IO_ERR_KINDS][WORDS];
IO_ERR_COMM_T commFunction = nullptr;

UNSIGNED32 &wordOf(IO_ERR_KIND_T kind, UNSIGNED8 instance) { return standing[kind][(instance >> 5u) & 3u]; }
UNSIGNED32 bitOf(UNSIGNED8 instance) { return static_cast<UNSIGNED32>(1u) << (instance & 31u); }

bool kindStands(unsigned kind) {
    for (unsigned w = 0u; w < WORDS; w++) {
        if (standing[kind][w] != 0u) {
            return true;
        }
    }
    return false;
}

/* The register's bits of the standing errors. */
UNSIGNED8 registerBits(void) {
    UNSIGNED8 reg = 0u;
    for (unsigned k = 0u; k < IO_ERR_KINDS; k++) {
        if (kindStands(k)) {
            reg = static_cast<UNSIGNED8>(reg | kinds[k].regBit);
        }
    }
    return reg;
}

void putRegister(void) {
    UNSIGNED8 reg = 0u;
    (void)coOdGetObj_u8(OBJ_ERROR_REGISTER, 0u, &reg);
    /* bits of other owners are kept; the chain's own follow its errors */
    UNSIGNED8 owned = 0u;
    for (unsigned k = 0u; k < IO_ERR_KINDS; k++) {
        owned = static_cast<UNSIGNED8>(owned | kinds[k].regBit);
    }
    reg = static_cast<UNSIGNED8>((reg & static_cast<UNSIGNED8>(~owned)) | registerBits());
    /* any error sets the generic bit, also one whose EMCY comes only when
     * it ends (bus-off) */
    if (reg != 0u) {
        reg = static_cast<UNSIGNED8>(reg | REG_GENERIC);
    }
    (void)coOdPutObj_u8(OBJ_ERROR_REGISTER, 0u, reg);
}

void sendEmcy(UNSIGNED16 code, UNSIGNED8 instance) {
    const UNSIGNED8 bytes[5] = {instance, 0u, 0u, 0u, 0u};
    (void)coEmcyWriteReq(code, bytes);
}

}  // namespace

void io_err_init(IO_ERR_COMM_T onCommError) {
    for (unsigned k = 0u; k < IO_ERR_KINDS; k++) {
        for (unsigned w = 0u; w < WORDS; w++) {
            standing[k][w] = 0u;
        }
    }
    commFunction = onCommError;
}

bool io_err_active(IO_ERR_KIND_T kind, UNSIGNED8 instance) {
    return (kind < IO_ERR_KINDS) && ((wordOf(kind, instance) & bitOf(instance)) != 0u);
}

bool io_err_kind_active(IO_ERR_KIND_T kind) { return (kind < IO_ERR_KINDS) && kindStands(kind); }

bool io_err_comm_active(void) {
    for (unsigned k = 0u; k < IO_ERR_KINDS; k++) {
        if (kinds[k].communication && kindStands(k)) {
            return true;
        }
    }
    return false;
}

bool io_err_behaviour(UNSIGNED8 sub) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        return false;
    }
    UNSIGNED8 behaviour = 1u;
    (void)coOdGetObj_u8(OBJ_ERROR_BEHAVIOUR, sub, &behaviour);
    if (behaviour == BEHAVIOUR_PREOP) {
        (void)coNmtLocalStateReq(CO_NMT_STATE_PREOP);
    } else if (behaviour == BEHAVIOUR_STOPPED) {
        (void)coNmtLocalStateReq(CO_NMT_STATE_STOPPED);
    } else {
        /* 1 = no change; other values act like 1 */
    }
    return coNmtGetState() != CO_NMT_STATE_OPERATIONAL;
}

bool io_err_raise(IO_ERR_KIND_T kind, UNSIGNED8 instance) {
    if ((kind >= IO_ERR_KINDS) || io_err_active(kind, instance)) {
        return false;
    }
    wordOf(kind, instance) |= bitOf(instance);
    putRegister();
    const KIND_T &k = kinds[kind];
    if (!k.emcyAtEnd) {
        sendEmcy(k.code, instance);
    }
    if (k.communication && (commFunction != nullptr)) {
        commFunction(kind, instance);
    }
    /* leaving OPERATIONAL by the error behaviour is a communication error
     * of its own for the outputs */
    if ((k.behaviourSub != 0u) && io_err_behaviour(k.behaviourSub) && !k.communication && (commFunction != nullptr)) {
        commFunction(kind, instance);
    }
    return true;
}

bool io_err_clear(IO_ERR_KIND_T kind, UNSIGNED8 instance) {
    if ((kind >= IO_ERR_KINDS) || !io_err_active(kind, instance)) {
        return false;
    }
    if (kinds[kind].emcyAtEnd) {
        sendEmcy(kinds[kind].code, instance); /* with its bit still set */
    }
    wordOf(kind, instance) &= ~bitOf(instance);
    putRegister();
    sendEmcy(EMCY_ERROR_RESET, instance);
    return true;
}

void io_err_clear_kind(IO_ERR_KIND_T kind) {
    for (unsigned i = 0u; i < 128u; i++) {
        (void)io_err_clear(kind, static_cast<UNSIGNED8>(i));
    }
}

void io_err_stack_emcy(UNSIGNED16 code, const UNSIGNED8 *pAddErrorBytes) {
    const UNSIGNED8 instance = (pAddErrorBytes != nullptr) ? pAddErrorBytes[0] : 0u;
    if ((code == kinds[IO_ERR_PDO_LENGTH].code) && !io_err_active(IO_ERR_PDO_LENGTH, instance)) {
        /* the stack sends the frame itself: only the bit and the record */
        wordOf(IO_ERR_PDO_LENGTH, instance) |= bitOf(instance);
        putRegister();
    }
}
