// SPDX-License-Identifier: Apache-2.0
// The test process's own command name and user name, as a holder of a
// node-ID lock names them.
#ifndef OWN_PROCESS_H
#define OWN_PROCESS_H

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <string>

// The command of this process (/proc/self/comm, without its newline).
inline std::string ownCommand() {
    char buf[32] = {};
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0) ::close(fd);
    std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0u);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The name of this process's user; empty when it has none.
inline std::string ownUser() {
    const struct passwd *pw = ::getpwuid(::getuid());
    return pw != nullptr ? pw->pw_name : "";
}

#endif
