// SPDX-License-Identifier: Apache-2.0
#include "sim_harness.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simtest {

// The log and the clock are shared by the backend's callback, the pump and the tests. recordChange
// stamps each call with nowNs, which moves only when a test assigns it.
std::vector<Change> changes;
unsigned long long nowNs = 1000000000ull;

void recordChange(unsigned group, uint8_t levels) { changes.push_back(Change{nowNs, group, levels}); }

// Connected clients that pump reads for, by address and not owned: the constructor adds a client
// and the destructor takes it out.
static std::vector<Client *> &clients() {
    static std::vector<Client *> list;
    return list;
}

std::string makeDir() {
    char tmpl[] = "/tmp/iosimXXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return "/tmp";
    }
    return tmpl;
}

void removeDir(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    // Handles a flat directory only: unlink does not remove a subdirectory, and rmdir then leaves
    // the directory in place.
    for (const dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        if ((strcmp(e->d_name, ".") != 0) && (strcmp(e->d_name, "..") != 0)) {
            (void)unlink((dir + "/" + e->d_name).c_str());
        }
    }
    (void)closedir(d);
    (void)rmdir(dir.c_str());
}

IO_CONFIG_T simConfig(const std::string &socket, const std::string &moreLines) {
    IO_CONFIG_T c;
    char err[256];
    // An empty socket leaves the sim-socket line out altogether instead of writing one with no
    // value.
    const std::string text = "backend = sim\n" + (socket.empty() ? "" : "sim-socket = " + socket + "\n") + moreLines;
    EXPECT_TRUE(io_config_parse("sim.conf", text.data(), text.size(), &c, err, sizeof err)) << err;
    return c;
}

Client::Client(const std::string &path, int rcvBuf) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (rcvBuf > 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    (void)snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) != 0) {
        (void)close(fd);
        // The -1 makes connected() report the failure and keeps the destructor from closing the
        // descriptor a second time.
        fd = -1;
        return;
    }
    clients().push_back(this);
}

Client::~Client() {
    auto &list = clients();
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i] == this) {
            list.erase(list.begin() + static_cast<long>(i));
            break;
        }
    }
    if (fd >= 0) {
        (void)close(fd);
    }
}

bool Client::sendText(const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program. The call may block while the backend, which runs in this same
        // thread, cannot read, so the text has to fit in the socket buffers.
        const ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

void Client::shutdownWrite() { (void)shutdown(fd, SHUT_WR); }

static long long monotonicMs() {
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<long long>(ts.tv_sec) * 1000) + (ts.tv_nsec / 1000000);
}

static void readClient(Client *c) {
    char buf[4096];
    const ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        c->received.append(buf, static_cast<size_t>(n));
    } else if ((n == 0) || ((errno != EAGAIN) && (errno != EINTR))) {
        // An orderly end and a hard error such as a reset both count as the end; EAGAIN and EINTR
        // leave the client open for another try.
        c->eof = true;
    }
}

bool pump(const std::function<bool()> &done, int timeoutMs) {
    const long long deadline = monotonicMs() + timeoutMs;
    for (;;) {
        // Tested before any wait, so a condition that holds already returns true without servicing
        // the backend.
        if (done()) {
            return true;
        }
        const long long left = deadline - monotonicMs();
        if (left < 0) {
            return false;
        }
        struct pollfd fds[IO_LINES_MAX_FDS + 32];
        // The backend's descriptors take the first n places and the clients follow, which is why
        // fds[i] belongs to watched[i - n] below.
        const unsigned n = io_sim_lines.pollFds(fds, IO_LINES_MAX_FDS);
        std::vector<Client *> watched;
        unsigned total = n;
        for (Client *c : clients()) {
            // A client at its end would be ready at every poll and turn the wait into a busy loop.
            if (c->reading && !c->eof && (total < sizeof fds / sizeof fds[0])) {
                fds[total] = pollfd{c->fd, POLLIN, 0};
                watched.push_back(c);
                total++;
            }
        }
        // No wait exceeds 50 ms, so done() is asked again even when no descriptor stirs: 120 ms
        // left waits 50, 30 ms left waits 30.
        const int ready = poll(fds, total, static_cast<int>((left < 50) ? left : 50));
        if (ready < 0 && errno != EINTR) {
            ADD_FAILURE() << "poll: " << strerror(errno);
            return false;
        }
        io_sim_lines.service(fds, n, nowNs);
        for (unsigned i = n; i < total; i++) {
            if (fds[i].revents != 0) {
                readClient(watched[i - n]);
            }
        }
    }
}

std::string readLine(Client &c, int timeoutMs) {
    const bool got = pump([&c] { return c.eof || (c.received.find('\n') != std::string::npos); }, timeoutMs);
    const size_t nl = c.received.find('\n');
    // Looked for before the end is reported, so lines that arrived ahead of a close are still
    // handed out one by one.
    if (nl != std::string::npos) {
        std::string line = c.received.substr(0, nl);
        c.received.erase(0, nl + 1);
        return line;
    }
    return got ? "<eof>" : "<timeout>";
}

std::string ask(Client &c, const std::string &cmd) {
    if (!c.sendText(cmd + "\n")) {
        return "<send failed>";
    }
    return readLine(c);
}

unsigned backendFds() {
    struct pollfd fds[IO_LINES_MAX_FDS];
    return io_sim_lines.pollFds(fds, IO_LINES_MAX_FDS);
}

}  // namespace simtest
