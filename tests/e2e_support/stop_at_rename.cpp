// SPDX-License-Identifier: Apache-2.0
// Stops a process in the middle of an atomic save, for the test that a kill
// there leaves the old set or the new one:
//
//   STOP_AT_RENAME=before|after STOP_AT_RENAME_MARK=/tmp/mark LD_PRELOAD=libstop_at_rename.so program
//
// At the rename of a file whose name ends in ".tmp" the hook creates the mark
// file (so the test knows where the process is) and stops the whole process
// with SIGSTOP: "before" without renaming, "after" once the rename is done.
// The test then kills it. Every other rename passes through unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using RenameFn = int (*)(const char *, const char *);

bool isTemporary(const char *path) {
    const size_t n = strlen(path);
    return (n >= 4u) && (strcmp(path + n - 4u, ".tmp") == 0);
}

void markAndStop(void) {
    const char *mark = getenv("STOP_AT_RENAME_MARK");
    if (mark != nullptr) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)close(fd);
        }
    }
    (void)raise(SIGSTOP);
}

}  // namespace

extern "C" int rename(const char *oldPath, const char *newPath) {
    static RenameFn real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
    const char *when = getenv("STOP_AT_RENAME");
    const bool hooked = (when != nullptr) && isTemporary(oldPath);
    if (hooked && (strcmp(when, "before") == 0)) {
        markAndStop();
    }
    const int ret = (real != nullptr) ? real(oldPath, newPath) : -1;
    if (hooked && (strcmp(when, "after") == 0)) {
        markAndStop();
    }
    return ret;
}
