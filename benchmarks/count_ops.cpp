// SPDX-License-Identifier: Apache-2.0
// Runs one stack operation a given number of times on a minimal in-process CAN
// driver, for exact instruction counts under callgrind:
//
//   valgrind --tool=callgrind --collect-atstart=no build/bin/count_ops sdo-upload 1000
//
// Collection is switched on once around the whole series of operations, so the
// client requests that switch it cost nothing per operation; start-up and the
// restart of a finished segmented transfer are left out.
// benchmarks/count_instructions.sh prints the instructions of one operation, and
// of one operation above the idle passes it takes. The driver here keeps fixed
// arrays and does no more than the stack needs, and the harness adds only the
// loop and the hand-over of the request frame, so the figures are the stack's
// own work.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define COUNT_START() CALLGRIND_TOGGLE_COLLECT
#define COUNT_STOP() CALLGRIND_TOGGLE_COLLECT
#else
#define COUNT_START()
#define COUNT_STOP()
#endif

#include "co_commtask.h"
#include "co_drv.h"
#include "co_nmt.h"
#include "co_pdo.h"
#include "co_store.h"
#include "co_timer.h"

namespace {

struct Frame {
    UNSIGNED32 id;
    UNSIGNED8 len;
    UNSIGNED8 data[8];
};

// One frame waiting to be read, and the count of frames written.
Frame pending;
bool havePending = false;
bool enabled = false;
unsigned long written = 0;
UNSIGNED8 lastWritten[8];

void inject(const Frame &f) {
    pending = f;
    havePending = true;
}

// Passes each operation takes: read the request, answer it, release the buffer.
constexpr int PASSES_PER_REQUEST = 3;

void passes(int n) {
    for (int i = 0; i < n; i++) coCommTask();
}

void request(const Frame &f) {
    inject(f);
    passes(PASSES_PER_REQUEST);
}

void boot(bool operational) {
    (void)coCanOpenStackInit(nullptr);
    (void)codrvCanEnable();
    (void)coNmtLocalStateReq(operational ? CO_NMT_STATE_OPERATIONAL : CO_NMT_STATE_PREOP);
    passes(20);
}

const Frame UPLOAD_DEVICE_TYPE{0x620u, 8u, {0x40u, 0x00u, 0x10u, 0x00u, 0u, 0u, 0u, 0u}};
const Frame UPLOAD_NAME{0x620u, 8u, {0x40u, 0x08u, 0x10u, 0x00u, 0u, 0u, 0u, 0u}};
const Frame DOWNLOAD_OUTPUT{0x620u, 8u, {0x2Fu, 0x00u, 0x62u, 0x01u, 0x55u, 0u, 0u, 0u}};

struct Op {
    const char *name;
    int passesPerOp;  // idle passes the operation's own passes stand for
    void (*setup)();
    void (*run)();
};

void bootPreop() { boot(false); }
void bootOperational() { boot(true); }

void runIdle() { coCommTask(); }
void runUpload() { request(UPLOAD_DEVICE_TYPE); }
void runDownload() { request(DOWNLOAD_OUTPUT); }

// Each run is one upload segment of the 36-byte device name; the initiate and
// the toggle bit are kept going between runs. The two requests are made once,
// so the harness's own work per run stays that of the other operations.
const Frame UPLOAD_SEGMENT[2] = {{0x620u, 8u, {0x60u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}},
                                 {0x620u, 8u, {0x70u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}}};
unsigned toggle = 0u;
void startNameUpload() {
    boot(false);
    request(UPLOAD_NAME);
    toggle = 0u;
}
void runUploadSegment() {
    request(UPLOAD_SEGMENT[toggle]);
    toggle ^= 1u;
    if ((lastWritten[0] & 0x01u) != 0u) {  // last segment: start again, uncounted
        COUNT_STOP();
        request(UPLOAD_NAME);
        toggle = 0u;
        COUNT_START();
    }
}

// Another node's heartbeat (node 1, OPERATIONAL): the device takes every frame
// of 0x701..0x77F for the boot-ups among them, so each heartbeat on the bus
// reaches the stack.
const Frame HEARTBEAT_OF_NODE_1{0x701u, 1u, {0x05u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}};
void runForeignHeartbeat() { request(HEARTBEAT_OF_NODE_1); }

void runTransmitPdo() {
    (void)coPdoReqNr(1u, 0u);
    passes(PASSES_PER_REQUEST);
}

const Op OPS[] = {
    {"idle", 1, bootPreop, runIdle},
    {"sdo-upload", PASSES_PER_REQUEST, bootPreop, runUpload},
    {"sdo-upload-segment", PASSES_PER_REQUEST, startNameUpload, runUploadSegment},
    {"sdo-download", PASSES_PER_REQUEST, bootPreop, runDownload},
    {"tpdo", PASSES_PER_REQUEST, bootOperational, runTransmitPdo},
    {"heartbeat-other", PASSES_PER_REQUEST, bootPreop, runForeignHeartbeat},
};

}  // namespace

// ---- the driver ----

RET_T codrvCanInit(UNSIGNED16) { return RET_OK; }
RET_T codrvCanSetBitRate(UNSIGNED16) { return RET_OK; }
RET_T codrvCanEnable(void) {
    enabled = true;
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    return RET_OK;
}
RET_T codrvCanDisable(void) {
    enabled = false;
    return RET_OK;
}
RET_T codrvCanStartTransmission(void) {
    if (!enabled) return RET_OK;
    CO_CAN_MSG_T *pMsg = coQueueGetNextTransmitMessage();
    if (pMsg == nullptr) return RET_OK;
    memcpy(lastWritten, pMsg->data, sizeof(lastWritten));
    written++;
    coQueueMsgTransmitted(pMsg);
    return RET_OK;
}
void codrvCanDriverHandler(void) {
    if (havePending) {
        CO_CAN_MSG_T *pSlot = coQueueGetReceiveBuffer();
        if (pSlot != nullptr) {
            pSlot->canCob.canId = pending.id;
            pSlot->canCob.extended = CO_FALSE;
            pSlot->canCob.rtr = CO_FALSE;
            pSlot->len = pending.len;
            memcpy(pSlot->data, pending.data, sizeof(pSlot->data));
            coQueueReceiveBufferIsFilled();
            coCommTaskSet(CO_COMMTASK_EVENT_MSG_AVAIL);
            havePending = false;
        }
    }
    (void)codrvCanStartTransmission();
}
void codrvWaitForEvent(UNSIGNED32) {}
RET_T codrvTimerSetup(UNSIGNED32) { return RET_OK; }
void codrvHardwareInit(void) {}
void codrvCanEnableInterrupt(void) {}
void codrvCanDisableInterrupt(void) {}

int main(int argc, char *argv[]) {
    if (argc != 3) {
        (void)fprintf(stderr, "usage: count_ops OPERATION COUNT\noperations:");
        for (const Op &op : OPS) (void)fprintf(stderr, " %s", op.name);
        (void)fprintf(stderr, "\n");
        return 2;
    }
    char *end = nullptr;
    errno = 0;
    const long count = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || errno != 0 || count < 1) {
        (void)fprintf(stderr, "count_ops: COUNT must be a whole number of at least 1, not %s\n", argv[2]);
        return 2;
    }
    for (const Op &op : OPS) {
        if (strcmp(op.name, argv[1]) != 0) continue;
        op.setup();
        const unsigned long before = written;
        COUNT_START();
        for (long i = 0; i < count; i++) op.run();
        COUNT_STOP();
        // The figures are only worth something if every request was answered.
        printf("%s: %ld runs, %lu frames written, last command byte 0x%02x, %d passes each\n", op.name, count,
               written - before, lastWritten[0], op.passesPerOp);
        return 0;
    }
    (void)fprintf(stderr, "count_ops: unknown operation %s\n", argv[1]);
    return 2;
}
