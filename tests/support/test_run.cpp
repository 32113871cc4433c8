// SPDX-License-Identifier: Apache-2.0
// The run of a unit test program: every test in a process of its own, so the
// stack's module state starts fresh for each one (test_run.h).
//
// With a filter (CTest runs each discovered test as `program
// --gtest_filter=Suite.Name`, and a developer picks tests the same way) the
// chosen tests run in this process, as with GoogleTest's own main. Without one,
// the program forks once per test: the child runs that one test from the state
// the program started in, and its output is shown only when it fails. A fork
// spares what a new process per test costs, the loader and the start of a
// sanitizer runtime or of an emulator, which dominate the run of a small test.
#include "test_run.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> testNames() {
    std::vector<std::string> names;
    const ::testing::UnitTest &all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); i++) {
        const ::testing::TestSuite &suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); j++) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
            if (name.find("DISABLED_") == std::string::npos) names.push_back(name);
        }
    }
    return names;
}

// Copies what the child wrote (rewound temporary file) to standard output.
void showOutput(FILE *out) {
    rewind(out);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) {
        (void)fwrite(buf, 1, n, stdout);
    }
}

// Runs one test in a child process; true when it passed (or was skipped).
bool runForked(const std::string &name) {
    FILE *out = tmpfile();
    if (out == nullptr) {
        perror("tmpfile");
        return false;
    }
    (void)fflush(stdout);
    (void)fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        (void)fclose(out);
        return false;
    }
    if (pid == 0) {
        (void)dup2(fileno(out), STDOUT_FILENO);
        (void)dup2(fileno(out), STDERR_FILENO);
        GTEST_FLAG_SET(filter, name);
        const int result = RUN_ALL_TESTS();
        (void)fflush(stdout);
        // exit, not _exit: the leak checker of a sanitizer build runs at exit
        std::exit(result);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("waitpid");
            (void)fclose(out);
            return false;
        }
    }
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!passed) {
        showOutput(out);
        if (WIFSIGNALED(status)) {
            std::printf("[  FAILED  ] %s ended by signal %d (%s)\n", name.c_str(), WTERMSIG(status),
                        strsignal(WTERMSIG(status)));
        }
    }
    (void)fclose(out);
    return passed;
}

int runEachInItsOwnProcess() {
    const std::vector<std::string> names = testNames();
    std::vector<std::string> failed;
    for (const std::string &name : names) {
        if (!runForked(name)) failed.push_back(name);
    }
    std::printf("[==========] %zu tests, each in a process of its own: %zu passed, %zu failed\n", names.size(),
                names.size() - failed.size(), failed.size());
    for (const std::string &name : failed) {
        std::printf("[  FAILED  ] %s\n", name.c_str());
    }
    return failed.empty() ? 0 : 1;
}

}  // namespace

int coTestRun() {
    const bool wholeProgram = GTEST_FLAG_GET(filter) == "*" && !GTEST_FLAG_GET(list_tests);
    return wholeProgram ? runEachInItsOwnProcess() : RUN_ALL_TESTS();
}
