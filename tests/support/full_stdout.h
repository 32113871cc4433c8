// SPDX-License-Identifier: Apache-2.0
// Standard output turned into a pipe that nobody reads and that is full: what
// a console that does not keep up looks like. Restored when it goes.
#ifndef FULL_STDOUT_H
#define FULL_STDOUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class FullStdout {
  public:
    FullStdout() {
        if (pipe(p_) != 0) return;
        (void)fflush(stdout);
        saved_ = dup(1);
        (void)dup2(p_[1], 1);
        const int flags = fcntl(p_[1], F_GETFL);
        (void)fcntl(p_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, 'f');
        while (write(p_[1], filler.data(), filler.size()) > 0) {
        }
        (void)fcntl(p_[1], F_SETFL, flags);  // blocking again, as a console normally is
        ok_ = true;
    }
    ~FullStdout() {
        if (saved_ >= 0) {
            (void)dup2(saved_, 1);
            (void)close(saved_);
        }
        for (int fd : p_) {
            if (fd >= 0) (void)close(fd);
        }
    }
    FullStdout(const FullStdout &) = delete;
    FullStdout &operator=(const FullStdout &) = delete;

    // Whether standard output is the full pipe.
    bool ok() const { return ok_; }
    // Everything the pipe holds, read without waiting: the reader catches up.
    std::string drain() {
        std::string text;
        char buf[65536];
        (void)fcntl(p_[0], F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(p_[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return text;
    }

  private:
    int p_[2] = {-1, -1};
    int saved_ = -1;
    bool ok_ = false;
};

#endif
