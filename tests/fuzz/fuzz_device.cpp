// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the device's stack and dictionary, started as the
// program starts them, on the fake CAN driver. Each input is a sequence of
// operations (frames of any kind, ticks, passes, failing writes); a first
// byte with bit 0 set selects the SDO mode, whose operations are SDO
// transfers over every entry of the dictionary and the steps of the PDO
// mapping procedure. After every operation and at the end of every input
// the invariants below are checked; a violation aborts.
//
// Invariants:
// - no frame longer than 8 bytes; no 11-bit identifier above 0x7FF;
// - no frame on a restricted identifier (NMT, SYNC/EMCY/TIME range, default
//   SDO channels, error control) except the device's own 0x5A0 and 0x720,
//   whether sent as an 11-bit or a 29-bit identifier;
// - the notification command gets exactly "notify-send TEXT", or
//   "notify-send -- TEXT" when TEXT begins with '-', TEXT at most 100 bytes;
// - at the end, an NMT reset communication gives the boot-up 720#00, and
//   620#4000100000000000 gives 5A0#4300100091018200.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "candump.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_emcy.h"
#include "co_led.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_pdo.h"
#include "co_sdo.h"
#include "co_store.h"
#include "co_timer.h"
#include "fake_driver.h"
#include "gen_define.h"

namespace {

[[noreturn]] void violation(const char *what, const std::string &detail) {
    (void)std::fprintf(stderr, "invariant violated: %s: %s\n", what, detail.c_str());
    std::abort();
}

// ------------------------------------------------------------ notification
// The application starts notify-send through posix_spawn(p); here the start
// is checked and nothing is run.
constexpr pid_t FAKE_CHILD = 0x7FFF0000;
int childrenRunning = 0;

void checkNotifyArgv(const char *path, char *const argv[]) {
    if (std::strcmp(path, "notify-send") != 0) violation("notify path", path);
    if (argv == nullptr || argv[0] == nullptr || std::strcmp(argv[0], "notify-send") != 0)
        violation("notify argv[0]", "");
    if (argv[1] == nullptr) violation("notify argv", "no text");
    const char *text = argv[1];
    int textArg = 1;
    if (std::strcmp(argv[1], "--") == 0 && argv[2] != nullptr) {
        text = argv[2];
        textArg = 2;
        if (text[0] != '-') violation("notify argv", "\"--\" before a text that is no option");
    } else if (text[0] == '-') {
        violation("notify argv", std::string("option-like text without \"--\": ") + text);
    }
    if (argv[textArg + 1] != nullptr) violation("notify argv", "more than one text");
    if (std::strlen(text) > sizeof(notification)) violation("notify text", "longer than the object");
}

}  // namespace

extern "C" int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                            char *const argv[], char *const[]) {
    checkNotifyArgv(file, argv);
    childrenRunning++;
    if (pid != nullptr) *pid = FAKE_CHILD;
    return 0;
}

extern "C" int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                           char *const argv[], char *const[]) {
    const char *slash = std::strrchr(path, '/');
    const char *base = (slash != nullptr) ? slash + 1 : path;
    checkNotifyArgv(base, argv);
    childrenRunning++;
    if (pid != nullptr) *pid = FAKE_CHILD;
    return 0;
}

extern "C" pid_t waitpid(pid_t pid, int *status, int) {
    if ((pid == FAKE_CHILD || pid == -1) && childrenRunning > 0) {
        childrenRunning--;
        if (status != nullptr) *status = 0;
        return FAKE_CHILD;
    }
    errno = ECHILD;
    return -1;
}

namespace {

// ------------------------------------------------------------------- frames

bool restricted(UNSIGNED32 id) {
    static const UNSIGNED32 ranges[][2] = {{0x000, 0x000}, {0x001, 0x07F}, {0x101, 0x180}, {0x581, 0x5FF},
                                           {0x601, 0x67F}, {0x701, 0x77F}, {0x780, 0x7FF}};
    for (const UNSIGNED32 *r : ranges)
        if (id >= r[0] && id <= r[1]) return true;
    return false;
}

void checkSent() {
    for (const FakeFrame &f : fakeDrvSent()) {
        const bool extended = (f.id & 0x80000000u) != 0;
        const UNSIGNED32 id = f.id & 0x1FFFFFFFu;
        if (f.len > 8) violation("frame length", formatCandump(f));
        if (!extended && id > 0x7FFu) violation("11-bit identifier", formatCandump(f));
        const bool own = !extended && (id == 0x5A0u || id == 0x720u);
        if (restricted(id) && !own) violation("restricted identifier", formatCandump(f));
    }
    fakeDrvClearSent();
}

// A pass as the main loop makes it: the communication task, then the
// notification's bookkeeping (reaping, starting the text that waited).
void passes(unsigned n) {
    for (unsigned i = 0; i < n; i++) {
        coCommTask();
        notification_poll();
    }
}

void ticks(unsigned n) {
    for (unsigned i = 0; i < n; i++) {
        coTimerTick();
        passes(2);
    }
}

void inject(const std::string &candump) {
    fakeDrvInject(candump);
    passes(4);
}

bool sentContains(const std::string &frame) {
    for (const std::string &s : fakeDrvSentCandump())
        if (s == frame) return true;
    return false;
}

// -------------------------------------------------------------- start-up

// (index, sub-index, size, numeric) of every entry of the device's dictionary.
struct Entry {
    UNSIGNED16 index;
    UNSIGNED8 sub;
    UNSIGNED32 size;
};
std::vector<Entry> entries;

void startDevice() {
    // the console is not under test here; the fuzzer reports on stderr
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    fakeDrvReset();
    if (coCanOpenStackInit(nullptr) != RET_OK) std::abort();
    if (coEventRegister_NMT(nmtInd) != RET_OK || coEventRegister_ERRCTRL(hbState) != RET_OK ||
        coEventRegister_SDO_SERVER_READ(sdoServerReadInd) != RET_OK ||
        coEventRegister_SDO_SERVER_CHECK_WRITE(sdoServerCheckWriteInd) != RET_OK ||
        coEventRegister_SDO_SERVER_WRITE(sdoServerWriteInd) != RET_OK || coEventRegister_PDO(pdoInd) != RET_OK ||
        coEventRegister_PDO_REC_EVENT(pdoRecEvent) != RET_OK || coEventRegister_LED_GREEN(ledGreenInd) != RET_OK ||
        coEventRegister_LED_RED(ledRedInd) != RET_OK || coEventRegister_CAN_STATE(canInd) != RET_OK ||
        coEventRegister_COMM_EVENT(commInd) != RET_OK)
        std::abort();
    (void)coOdPutObj_u32(0x2002u, 0u, static_cast<UNSIGNED32>(getpid()));
    if (codrvCanEnable() != RET_OK) std::abort();
    const UNSIGNED8 emcyData[5] = {1, 2, 3, 4, 5};
    if (coEmcyWriteReq(0x1234u, emcyData) != RET_OK) std::abort();
    passes(8);
    checkSent();

    for (const CO_OD_ASSIGN_T &a : od_assign)
        for (unsigned k = 0; k < a.numberOfSubs; k++) {
            const CO_OBJECT_DESC_T &d = od_description[a.odDescIdx + k];
            entries.push_back({a.index, d.subIndex, coOdGetObjSize(&d)});
        }
}

// ------------------------------------------------------------------- input

class Input {
  public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t u8() { return empty() ? 0 : *p_++; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }

  private:
    const uint8_t *p_;
    const uint8_t *end_;
};

FakeFrame frame(UNSIGNED32 id, unsigned len, const uint8_t *data) {
    FakeFrame f{};
    f.id = id;
    f.len = static_cast<UNSIGNED8>(len);
    for (unsigned i = 0; i < 8; i++) f.data[i] = data[i];
    return f;
}

// Frames of every kind: 11-bit and 29-bit, data and remote, lengths 0-15,
// error frames, and the stack's own identifiers more often than chance.
void genericOp(Input &in) {
    uint8_t data[8];
    switch (in.u8() % 10) {
    case 0: {  // 11-bit frame near an identifier the device uses
        static const UNSIGNED32 near[] = {0x000, 0x080, 0x0A0, 0x1A0, 0x220, 0x5A0, 0x620, 0x700, 0x720, 0x77F};
        const UNSIGNED32 id = near[in.u8() % 10] + (in.u8() % 4);
        const unsigned len = in.u8() % 16;
        for (uint8_t &b : data) b = in.u8();
        fakeDrvInject(frame(id & 0x7FFu, len, data));
        break;
    }
    case 1: {  // any 11-bit frame, maybe remote
        const uint8_t flags = in.u8();
        const UNSIGNED32 id = (in.u8() | (static_cast<UNSIGNED32>(in.u8()) << 8)) & 0x7FFu;
        for (uint8_t &b : data) b = in.u8();
        fakeDrvInject(frame(id | ((flags & 1u) ? 0x40000000u : 0u), (flags >> 1) % 16, data));
        break;
    }
    case 2: {  // 29-bit frame, maybe remote
        const uint8_t flags = in.u8();
        const UNSIGNED32 id = in.u32() & 0x1FFFFFFFu;
        for (uint8_t &b : data) b = in.u8();
        fakeDrvInject(frame(id | 0x80000000u | ((flags & 1u) ? 0x40000000u : 0u), (flags >> 1) % 16, data));
        break;
    }
    case 3:
        fakeDrvInjectError(in.u8());
        break;
    case 4:
        ticks(in.u8() % 64u);
        break;
    case 5:
        passes(1u + in.u8() % 8u);
        break;
    case 6:
        fakeDrvFailWrite(1u + in.u8() % 4u);
        break;
    case 7:
        fakeDrvPassAll((in.u8() & 1u) != 0);
        break;
    case 8: {  // NMT command for this node or all
        static const uint8_t cs[] = {0x01, 0x02, 0x80, 0x81, 0x82};
        const uint8_t c = cs[in.u8() % 5];
        const uint8_t node = (in.u8() & 1u) ? 0x20 : 0x00;
        const uint8_t d[8] = {c, node, 0, 0, 0, 0, 0, 0};
        fakeDrvInject(frame(0x000, 2, d));
        break;
    }
    default:  // application side: the main loop's counters, a PDO request
        (void)coOdPutObj_u16(0x3000u, 1u, static_cast<UNSIGNED16>(in.u8() | (in.u8() << 8)));
        (void)coPdoReqNr(1u, static_cast<UNSIGNED8>(in.u8() & 3u));
        break;
    }
    passes(2);
}

void sdoRequest(const uint8_t *d) { fakeDrvInject(frame(0x620, 8, d)); }

// An expedited download of v to index:sub with command byte cmd, and the passes to answer it.
void sdoDownload(uint8_t cmd, UNSIGNED16 index, uint8_t sub, UNSIGNED32 v) {
    const uint8_t r[8] = {cmd,
                          static_cast<uint8_t>(index),
                          static_cast<uint8_t>(index >> 8),
                          sub,
                          static_cast<uint8_t>(v),
                          static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    sdoRequest(r);
    passes(4);
}

// SDO transfers over the dictionary's entries and the PDO mapping procedure.
void sdoOp(Input &in) {
    const Entry &e = entries[in.u8() % entries.size()];
    uint8_t d[8] = {0, static_cast<uint8_t>(e.index), static_cast<uint8_t>(e.index >> 8), e.sub, 0, 0, 0, 0};
    switch (in.u8() % 12) {
    case 0:  // upload
        d[0] = 0x40;
        break;
    case 1: {                           // expedited download, size indicated or not
        const uint8_t n = in.u8() % 5;  // 4: no size
        d[0] = n == 4 ? 0x22 : static_cast<uint8_t>(0x23 | (n << 2));
        for (int i = 4; i < 8; i++) d[i] = in.u8();
        break;
    }
    case 2: {  // segmented download initiate with the entry's size or another
        d[0] = 0x21;
        const UNSIGNED32 size = (in.u8() & 1u) ? e.size : in.u8();
        for (int i = 0; i < 4; i++) d[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        break;
    }
    case 3:
    case 4: {  // download segment: toggle, n, c, data
        const uint8_t b = in.u8();
        d[0] = static_cast<uint8_t>(b & 0x1Fu);
        for (int i = 1; i < 8; i++) d[i] = in.u8();
        break;
    }
    case 5:  // upload segment, either toggle
        d[0] = static_cast<uint8_t>(0x60 | (in.u8() & 0x10u));
        break;
    case 6:  // abort by the client, or an unknown specifier
        d[0] = static_cast<uint8_t>((in.u8() & 1u) ? 0x80 : (0xA0 | (in.u8() & 0x1Fu)));
        break;
    case 7: {  // PDO: make a communication parameter's COB-ID invalid or valid
        static const UNSIGNED32 ids[] = {0x800001A0u, 0x1A0u,      0x800001A0u, 0x400001A0u, 0x40000000u,
                                         0x20000000u, 0x40000701u, 0x80000220u, 0x220u,      0x40000220u,
                                         0x00000800u, 0x600005A0u, 0x200001A0u, 0x181u,      0x000001FFu};
        const UNSIGNED16 comm = (in.u8() & 1u) ? 0x1800u : 0x1400u;
        const UNSIGNED32 v = ids[in.u8() % 15];
        sdoDownload(0x23, comm, 1, v);
        return;
    }
    case 8: {  // PDO mapping: count or entry of 0x1600/0x1A00 naming a dictionary entry
        const UNSIGNED16 map = (in.u8() & 1u) ? 0x1A00u : 0x1600u;
        const uint8_t sub = in.u8() % 5;
        const Entry &t = entries[in.u8() % entries.size()];
        const UNSIGNED32 v = sub == 0 ? in.u8() % 5u
                                      : (static_cast<UNSIGNED32>(t.index) << 16) |
                                            (static_cast<UNSIGNED32>(t.sub) << 8) | ((t.size * 8u) & 0xFFu);
        sdoDownload(static_cast<uint8_t>(sub == 0 ? 0x2F : 0x23), map, sub, v);
        return;
    }
    case 9: {  // PDO parameters: type, inhibit, event time
        const UNSIGNED16 comm = (in.u8() & 1u) ? 0x1800u : 0x1400u;
        const uint8_t sub = static_cast<uint8_t>(2 + in.u8() % 5);
        const UNSIGNED32 low = in.u8();
        const UNSIGNED32 v = low | (static_cast<UNSIGNED32>(in.u8()) << 8);
        sdoDownload(static_cast<uint8_t>(sub == 2 ? 0x2F : 0x2B), comm, sub, v);
        return;
    }
    case 10: {  // NMT start or pre-operational, then some time
        const uint8_t nmt[8] = {static_cast<uint8_t>((in.u8() & 1u) ? 0x01 : 0x80), 0x20, 0, 0, 0, 0, 0, 0};
        fakeDrvInject(frame(0x000, 2, nmt));
        passes(2);
        ticks(in.u8() % 32u);
        return;
    }
    default:
        genericOp(in);
        return;
    }
    sdoRequest(d);
    passes(4);
}

// Back to a known state before each input: a reset node.
void resetDevice() {
    fakeDrvFailWrite(0);
    fakeDrvPassAll(false);
    fakeDrvDropPending();
    passes(4);
    inject("000#8100");
    passes(4);
    checkSent();
}

void checkRecovery() {
    fakeDrvFailWrite(0);
    fakeDrvPassAll(false);
    fakeDrvDropPending();
    passes(8);
    checkSent();
    inject("000#8220");
    passes(8);
    if (!sentContains("720#00")) violation("no boot-up after reset communication", "");
    checkSent();
    inject("620#4000100000000000");
    passes(8);
    if (!sentContains("5A0#4300100091018200")) violation("no answer to the device type upload", "");
    checkSent();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    startDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    resetDevice();
    Input in(data, size);
    const bool sdoMode = (in.u8() & 1u) != 0;
    for (unsigned ops = 0; !in.empty() && ops < 512; ops++) {
        if (sdoMode)
            sdoOp(in);
        else
            genericOp(in);
        checkSent();
    }
    checkRecovery();
    return 0;
}
