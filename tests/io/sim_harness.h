// SPDX-License-Identifier: Apache-2.0
// The simulated lines under test in the test's own thread: real Unix socket
// clients, and a pump that waits on the backend's descriptors and the
// clients' together (poll with a time-out) and services the backend with the
// test's clock, so that debounce periods pass by the times the test gives.
#ifndef SIM_HARNESS_H
#define SIM_HARNESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io_config.h"
#include "io_lines.h"

namespace simtest {

// Every onChange call, with the test's clock at the time.
struct Change {
    unsigned long long atNs;
    unsigned group;
    uint8_t levels;
};
extern std::vector<Change> changes;
// The time handed to service and nextDueMs.
extern unsigned long long nowNs;
void recordChange(unsigned group, uint8_t levels);

// A fresh directory under /tmp (short, for socket paths); removed with its
// files by removeDir.
std::string makeDir();
void removeDir(const std::string &dir);

// A configuration for the sim backend: "backend = sim", the socket and more
// lines of the file's format.
IO_CONFIG_T simConfig(const std::string &socket, const std::string &moreLines);

class Client {
  public:
    // Connects at once; rcvBuf > 0 shrinks the receive buffer first.
    explicit Client(const std::string &path, int rcvBuf = 0);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool connected() const { return fd >= 0; }
    bool sendText(const std::string &text);
    void shutdownWrite();
    int fd = -1;
    void setReading(bool on) { reading = on; }
    bool reading = true;  // the pump reads for it
    bool eof = false;
    std::string received;
};

// Waits (poll, up to timeoutMs in all) on the backend and the clients,
// services the backend after each wait, reads what the clients got, until
// done() holds; false on the time-out.
bool pump(const std::function<bool()> &done, int timeoutMs = 5000);
// One line the client got (without its newline); "<eof>" when the
// connection closed first, "<timeout>" when nothing came.
std::string readLine(Client &c, int timeoutMs = 5000);
// Sends cmd and a newline, returns the answer line.
std::string ask(Client &c, const std::string &cmd);
// How many descriptors the backend waits on now.
unsigned backendFds();

}  // namespace simtest

#endif
