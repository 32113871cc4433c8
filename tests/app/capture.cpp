// SPDX-License-Identifier: Apache-2.0
#include "capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

FdCapture::FdCapture(int fd) : fd_(fd) {
    // Whatever some stream still holds goes out before the capture; a stream
    // that cannot take it (a full pipe under test) keeps it, which is right.
    (void)fflush(nullptr);
    char name[] = "/tmp/app_capture_XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

FdCapture::~FdCapture() { finish(); }

std::string FdCapture::finish() {
    if (saved_ < 0) return text_;
    (void)fflush(nullptr);  // as above: a full pipe under test may refuse
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    close(file_);
    return text_;
}
