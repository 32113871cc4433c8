// SPDX-License-Identifier: Apache-2.0
// main() of the driver tests on the user-space CAN bus. Started by CTest (or
// by hand) it brings up a private bus: a vcan-hub for can0 in a namespace of
// its own (VCAN_NS), then runs the tests again in a child process with
// libvcan preloaded, and stops the hub afterwards. Listing the tests needs no
// bus.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_run.h"

namespace {

const char kOnBus[] = "CO_DRV_TEST_ON_BUS";

int waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Starts the hub; returns its pid once it listens, or -1.
pid_t startHub() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t hub = fork();
    if (hub == 0) {
        // The hub goes when the launcher goes, also on a CTest time-out.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execl(VCAN_HUB_PATH, "vcan-hub", "--ready-fd", fd.c_str(), "can0", static_cast<char *>(nullptr));
        perror(VCAN_HUB_PATH);
        _exit(127);
    }
    close(ready[1]);
    if (hub < 0) {
        close(ready[0]);
        return -1;
    }
    struct pollfd p = {ready[0], POLLIN, 0};
    char byte;
    const bool up = poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!up) {
        kill(hub, SIGTERM);
        waitChild(hub);
        return -1;
    }
    return hub;
}

int runOnPrivateBus(char **argv) {
    if (access(VCAN_HUB_PATH, X_OK) != 0 || access(VCAN_LIB_PATH, R_OK) != 0) {
        (void)fprintf(stderr, "the driver tests need %s and %s (build the vcan targets)\n", VCAN_HUB_PATH,
                      VCAN_LIB_PATH);
        return 1;
    }
    const std::string ns = "drvtest-" + std::to_string(getpid());
    setenv("VCAN_NS", ns.c_str(), 1);
    const pid_t hub = startHub();
    if (hub < 0) {
        (void)fprintf(stderr, "vcan-hub did not come up in namespace %s\n", ns.c_str());
        return 1;
    }

    const pid_t tests = fork();
    if (tests == 0) {
        setenv(kOnBus, "1", 1);
        setenv("LD_PRELOAD", VCAN_LIB_PATH, 1);
        // A sanitized build has its runtime first in its own list; the preloaded
        // library comes before it, which is fine here.
        const char *asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "verify_asan_link_order=0")
                   .c_str(),
               1);
        execv("/proc/self/exe", argv);
        perror("execv");
        _exit(127);
    }
    const int status = tests < 0 ? -1 : waitChild(tests);
    kill(hub, SIGTERM);
    waitChild(hub);
    if (status >= 0 && WIFEXITED(status)) return WEXITSTATUS(status);
    (void)fprintf(stderr, "the tests ended abnormally (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const bool onBus = getenv(kOnBus) != nullptr;
    // InitGoogleTest takes its flags out of argv; the child gets them all.
    std::vector<char *> saved(argv, argv + argc + 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (onBus || GTEST_FLAG_GET(list_tests)) return coTestRun();
    return runOnPrivateBus(saved.data());
}
