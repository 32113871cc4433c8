// SPDX-License-Identifier: Apache-2.0
// The node-ID claim: its name, its range checks, and that a claim held by
// another socket is refused while the same claim again is not.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "codrv_nodelock.h"

namespace {

std::string nameOf(int ifIndex, const char *ifName, unsigned nodeId) {
    char buf[CODRV_NODE_LOCK_NAME_MAX + 1u];
    const unsigned n = codrvNodeLockName(ifIndex, ifName, static_cast<UNSIGNED8>(nodeId), buf, sizeof buf);
    return std::string(buf, n);
}

// Binds the claim's abstract name as another holder would; -1 on failure.
int holdAsAnother(const std::string &name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::memcpy(&a.sun_path[1], name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1u + name.size());
    if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr *>(&a), len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

struct NameCase {
    int ifIndex;
    const char *ifName;
    unsigned nodeId;
    const char *name;  // "" for refused arguments
};

TEST(NodeLock, NameSaysIndexInterfaceAndNodeId) {
    const NameCase cases[] = {
        {3, "can0", 32, "canopen-node/3/can0/32"},
        {2000001000, "abcdefghijklmno", 127, "canopen-node/2000001000/abcdefghijklmno/127"},
        {1, "can1", 1, "canopen-node/1/can1/1"},
        {0, "can0", 32, ""},
        {-4, "can0", 32, ""},
        {3, "", 32, ""},
        {3, nullptr, 32, ""},
        {3, "abcdefghijklmnop", 32, ""},  // 16 characters
        {3, "can0", 0, ""},
        {3, "can0", 128, ""},
    };
    for (const NameCase &c : cases) {
        EXPECT_EQ(nameOf(c.ifIndex, c.ifName, c.nodeId), c.name) << c.ifIndex << " " << c.nodeId;
    }
    char small[8];
    EXPECT_EQ(codrvNodeLockName(3, "can0", 32u, small, sizeof small), 0u);
    EXPECT_EQ(codrvNodeLockName(3, "can0", 32u, nullptr, 64u), 0u);
}

TEST(NodeLock, OutOfRangeArgumentsAreRefused) {
    EXPECT_EQ(codrvNodeLock(0, "can0", 32u), RET_INVALID_PARAMETER);
    EXPECT_EQ(codrvNodeLock(7, nullptr, 32u), RET_INVALID_PARAMETER);
    EXPECT_EQ(codrvNodeLock(7, "can0", 0u), RET_INVALID_PARAMETER);
}

// Index and name are made up (far from real indexes) and include the pid, so
// parallel runs do not meet.
TEST(NodeLock, AClaimHeldElsewhereIsBusyUntilItsHolderCloses) {
    const int ifIndex = 1900000000 + static_cast<int>(::getpid() % 1000000);
    const int other = holdAsAnother(nameOf(ifIndex, "cant", 5));
    ASSERT_GE(other, 0);
    EXPECT_EQ(codrvNodeLock(ifIndex, "cant", 5u), RET_DRV_BUSY);
    // another node-ID or interface on the same bus is free
    EXPECT_EQ(codrvNodeLock(ifIndex, "cant", 6u), RET_OK);
    EXPECT_EQ(codrvNodeLock(ifIndex, "cant", 6u), RET_OK);    // the same claim again
    EXPECT_LT(holdAsAnother(nameOf(ifIndex, "cant", 6)), 0);  // and it is held
    ::close(other);                                           // the holder ends: free
    EXPECT_EQ(codrvNodeLock(ifIndex, "cant", 5u), RET_OK);
    // the claim moved: node 6 is free again
    const int again = holdAsAnother(nameOf(ifIndex, "cant", 6));
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
}

}  // namespace
