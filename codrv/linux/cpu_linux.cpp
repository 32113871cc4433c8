/* Linux platform glue: the stack's periodic tick from a POSIX per-process
 * timer that sends the first real-time signal, and the interrupt hooks, which
 * have nothing to do on Linux. */
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "co_drv.h"
#include "co_timer.h"

/* The tick timer; it runs until the process ends. */
static timer_t timerId;

/* Signal context: only advances the stack's tick. */
static void timerInt(int, siginfo_t *, void *) { coTimerTick(); }

RET_T codrvTimerSetup(UNSIGNED32 timerInterval) {
    printf("Establishing handler for signal %d\n", SIGRTMIN);

    /* No SA_RESTART: sleeps and blocking calls return early on a tick. */
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = timerInt;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGRTMIN, &sa, nullptr) == -1) {
        return RET_INTERNAL_ERROR;
    }

    struct sigevent sev;
    memset(&sev, 0, sizeof(sev));
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGRTMIN;
    sev.sigev_value.sival_ptr = &timerId;
    if (timer_create(CLOCK_REALTIME, &sev, &timerId) == -1) {
        return RET_INTERNAL_ERROR;
    }
    printf("timer ID is 0x%lx\n", reinterpret_cast<unsigned long>(timerId));

    struct itimerspec its;
    its.it_value.tv_sec = static_cast<time_t>(timerInterval / 1000000u);
    its.it_value.tv_nsec = static_cast<long>((timerInterval % 1000000u) * 1000u);
    its.it_interval = its.it_value;
    if (timer_settime(timerId, 0, &its, nullptr) == -1) {
        return RET_INTERNAL_ERROR;
    }
    return RET_OK;
}

void codrvHardwareInit(void) {}

void codrvCanEnableInterrupt(void) {}

void codrvCanDisableInterrupt(void) {}
