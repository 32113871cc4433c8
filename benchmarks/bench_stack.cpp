// SPDX-License-Identifier: Apache-2.0
// Cost of the stack's work on the main thread, with the fake CAN driver: an idle
// pass of the communication task, one SDO request answered, one receive PDO
// applied, and a tick that sends the transmit PDO.
#include <benchmark/benchmark.h>

#include "co_commtask.h"
#include "co_nmt.h"
#include "co_store.h"
#include "co_timer.h"
#include "fake_driver.h"

namespace {

void bootDevice(bool operational) {
    fakeDrvReset();
    static bool started = false;
    if (!started) {
        (void)coCanOpenStackInit(nullptr);
        (void)codrvCanEnable();
        started = true;
    }
    (void)coNmtLocalStateReq(operational ? CO_NMT_STATE_OPERATIONAL : CO_NMT_STATE_PREOP);
    for (int i = 0; i < 10; i++) coCommTask();
    fakeDrvClearSent();
}

void BM_IdlePass(benchmark::State &state) {
    bootDevice(false);
    for (auto _ : state) coCommTask();
}
BENCHMARK(BM_IdlePass);

void BM_SdoExpeditedUpload(benchmark::State &state) {
    bootDevice(false);
    const FakeFrame request{0x620, 8, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}};
    for (auto _ : state) {
        fakeDrvInject(request);
        coCommTask();  // read into the ring
        coCommTask();  // handle, queue and write the answer
        coCommTask();  // release the written buffer
        fakeDrvClearSent();
    }
}
BENCHMARK(BM_SdoExpeditedUpload);

void BM_ReceivePdo(benchmark::State &state) {
    bootDevice(true);
    const FakeFrame pdo{0x220, 3, {0x11, 0x22, 0x33}};
    for (auto _ : state) {
        fakeDrvInject(pdo);
        coCommTask();
        coCommTask();
    }
}
BENCHMARK(BM_ReceivePdo);

void BM_TickWithTransmitPdo(benchmark::State &state) {
    bootDevice(true);
    for (auto _ : state) {
        for (int t = 0; t < 200; t++) {  // one event-timer period of 1000 ms
            coTimerTick();
            coCommTask();
        }
        coCommTask();
        fakeDrvClearSent();
    }
}
BENCHMARK(BM_TickWithTransmitPdo);

}  // namespace

BENCHMARK_MAIN();
