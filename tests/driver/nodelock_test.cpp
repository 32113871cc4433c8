// SPDX-License-Identifier: Apache-2.0
// The node-ID claim: its name (interface index and node-ID, never a name of
// the interface), its range checks, that a claim held by another socket is
// refused with its holder named as the kernel reports it, that a holder's
// names cannot forge console text, and that the holder takes the questions
// of refused starts so they never fill its queue.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "codrv_nodelock.h"
#include "own_process.h"

namespace {

std::string nameOf(int ifIndex, unsigned nodeId) {
    char buf[CODRV_NODE_LOCK_NAME_MAX + 1u];
    const unsigned n = codrvNodeLockName(ifIndex, static_cast<UNSIGNED8>(nodeId), buf, sizeof buf);
    return std::string(buf, n);
}

struct sockaddr_un abstractAddr(const std::string &name, socklen_t *len) {
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::memcpy(&a.sun_path[1], name.data(), name.size());
    *len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1u + name.size());
    return a;
}

// Binds the claim's abstract name as another holder would, listening or (as
// a squatter may) not; -1 on failure.
int holdAsAnother(const std::string &name, bool listening = true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t len = 0;
    const struct sockaddr_un a = abstractAddr(name, &len);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const struct sockaddr *>(&a), len) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A made-up interface index far from real ones, with the pid in it so that
// parallel runs do not meet; `salt` keeps the tests of one run apart.
int testIndex(int salt) { return 1900000000 + static_cast<int>(::getpid() % 1000000) * 8 + salt; }

struct NameCase {
    const char *name;
    int ifIndex;
    unsigned nodeId;
    const char *claim;  // "" for refused arguments
};

TEST(NodeLock, NameSaysTheInterfaceIndexAndTheNodeIdOnly) {
    const NameCase cases[] = {
        {"Index3Node32", 3, 32, "canopen-node/3/32"},
        {"LargestIndexNode127", 2147483647, 127, "canopen-node/2147483647/127"},
        {"Index1Node1", 1, 1, "canopen-node/1/1"},
        {"IndexZero", 0, 32, ""},
        {"IndexNegative", -4, 32, ""},
        {"NodeZero", 3, 0, ""},
        {"Node128", 3, 128, ""},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameOf(c.ifIndex, c.nodeId), c.claim);
    }
    char exact[sizeof "canopen-node/3/32"];
    EXPECT_EQ(codrvNodeLockName(3, 32u, exact, sizeof exact), sizeof exact - 1u);
    EXPECT_EQ(codrvNodeLockName(3, 32u, exact, sizeof exact - 1u), 0u);  // no room for the terminator
    EXPECT_EQ(codrvNodeLockName(3, 32u, nullptr, 64u), 0u);
}

TEST(NodeLock, OutOfRangeArgumentsAreRefused) {
    EXPECT_EQ(codrvNodeLock(0, 32u, nullptr), RET_INVALID_PARAMETER);
    EXPECT_EQ(codrvNodeLock(-7, 32u, nullptr), RET_INVALID_PARAMETER);
    EXPECT_EQ(codrvNodeLock(7, 0u, nullptr), RET_INVALID_PARAMETER);
    EXPECT_EQ(codrvNodeLock(7, 128u, nullptr), RET_INVALID_PARAMETER);
}

TEST(NodeLock, AClaimHeldElsewhereIsBusyNamesItsHolderAndIsFreeOnceItCloses) {
    const int ifIndex = testIndex(0);
    const int other = holdAsAnother(nameOf(ifIndex, 5));
    ASSERT_GE(other, 0);
    CODRV_NODE_LOCK_HOLDER_T holder;
    std::memset(&holder, 0x55, sizeof holder);
    EXPECT_EQ(codrvNodeLock(ifIndex, 5u, &holder), RET_DRV_BUSY);
    EXPECT_EQ(holder.kind, CODRV_NODE_LOCK_HOLDER_NAMED);
    EXPECT_EQ(holder.pid, static_cast<int>(::getpid()));
    EXPECT_EQ(holder.uid, static_cast<unsigned>(::getuid()));
    EXPECT_EQ(std::string(holder.user), ownUser());
    EXPECT_EQ(std::string(holder.command), ownCommand());
    EXPECT_EQ(codrvNodeLock(ifIndex, 5u, nullptr), RET_DRV_BUSY);  // without a holder record

    // another node-ID on the same interface is free
    EXPECT_EQ(codrvNodeLock(ifIndex, 6u, nullptr), RET_OK);
    EXPECT_EQ(codrvNodeLock(ifIndex, 6u, nullptr), RET_OK);  // the same claim again
    EXPECT_LT(holdAsAnother(nameOf(ifIndex, 6)), 0);         // and it is held
    ::close(other);                                          // the holder ends: free
    EXPECT_EQ(codrvNodeLock(ifIndex, 5u, nullptr), RET_OK);
    // the claim moved: node 6 is free again
    const int again = holdAsAnother(nameOf(ifIndex, 6));
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
}

// A bound socket that never listens (what any user can make of the name)
// still holds the claim; the kernel names no process for it.
TEST(NodeLock, ASocketThatDoesNotListenHoldsTheClaimUnnamed) {
    const int ifIndex = testIndex(1);
    const int squatter = holdAsAnother(nameOf(ifIndex, 9), false);
    ASSERT_GE(squatter, 0);
    CODRV_NODE_LOCK_HOLDER_T holder;
    std::memset(&holder, 0x55, sizeof holder);
    EXPECT_EQ(codrvNodeLock(ifIndex, 9u, &holder), RET_DRV_BUSY);
    EXPECT_EQ(holder.kind, CODRV_NODE_LOCK_HOLDER_SILENT);
    EXPECT_EQ(holder.pid, 0);
    EXPECT_EQ(holder.uid, 0u);
    EXPECT_STREQ(holder.user, "");
    EXPECT_STREQ(holder.command, "");
    ::close(squatter);
    EXPECT_EQ(codrvNodeLock(ifIndex, 9u, nullptr), RET_OK);
}

// Any process may name itself as it likes: its command reaches the console
// escaped, never as a line break or an escape sequence.
TEST(NodeLock, AHoldersCommandIsEscaped) {
    const std::string before = ownCommand();
    ASSERT_EQ(::prctl(PR_SET_NAME, "ev\nil\x1b[2J\\"), 0);
    const int ifIndex = testIndex(2);
    const int other = holdAsAnother(nameOf(ifIndex, 11));
    CODRV_NODE_LOCK_HOLDER_T holder;
    const RET_T ret = codrvNodeLock(ifIndex, 11u, &holder);
    (void)::prctl(PR_SET_NAME, before.c_str());
    ASSERT_GE(other, 0);
    ::close(other);
    EXPECT_EQ(ret, RET_DRV_BUSY);
    EXPECT_STREQ(holder.command, "ev\\x0ail\\x1b[2J\\x5c");
}

struct EscapeCase {
    const char *name;
    const char *src;
    unsigned srcLen;
    unsigned size;
    const char *out;
};

TEST(NodeLock, EscapeKeepsPrintableAsciiAndCutsAtWholeEscapes) {
    const EscapeCase cases[] = {
        {"Plain", "slave -n 5", 64, 64, "slave -n 5"},
        {"Controls", "a\tb\r\x7f", 64, 64, "a\\x09b\\x0d\\x7f"},
        {"HighBytes", "\xc3\xa9t\xc3\xa9", 64, 64, "\\xc3\\xa9t\\xc3\\xa9"},
        {"Backslash", "a\\b", 64, 64, "a\\x5cb"},
        {"SourceLengthLimits", "abcdef", 3, 64, "abc"},
        {"CutBeforeAnEscape", "ab\x01", 64, 6, "ab"},
        {"EscapeJustFits", "ab\x01", 64, 7, "ab\\x01"},
        {"CutPlain", "abcdef", 64, 4, "abc"},
        {"Empty", "", 64, 8, ""},
        {"NullSource", nullptr, 64, 8, ""},
        {"OnlyTheTerminator", "abc", 64, 1, ""},
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        char out[72];  // room beyond the largest size given
        std::memset(out, '#', sizeof out);
        codrvNodeLockEscape(c.src, c.srcLen, out, c.size);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(out[c.size], '#');  // nothing written beyond the given size
    }
    char untouched = '#';
    codrvNodeLockEscape("abc", 3u, &untouched, 0u);
    EXPECT_EQ(untouched, '#');
    codrvNodeLockEscape("abc", 3u, nullptr, 8u);  // nothing to write to: no crash
}

// Asks who holds a claim as a refused start does; the holder's pid, or -1
// when the connection was refused.
int askWhoHolds(const std::string &name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t len = 0;
    const struct sockaddr_un a = abstractAddr(name, &len);
    int pid = -1;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const struct sockaddr *>(&a), len) == 0) {
        struct ucred cred {};
        socklen_t credLen = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0) pid = static_cast<int>(cred.pid);
    }
    if (fd >= 0) ::close(fd);
    return pid;
}

// A listening socket that never takes its connections refuses new ones once
// its queue is full; the holder takes them, so any number of refused starts
// can ask.
TEST(NodeLock, TheHolderTakesTheQuestionsOfRefusedStarts) {
    const int ifIndex = testIndex(3);
    ASSERT_EQ(codrvNodeLock(ifIndex, 20u, nullptr), RET_OK);
    ASSERT_GE(codrvNodeLockSocket(), 0);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(askWhoHolds(nameOf(ifIndex, 20)), static_cast<int>(::getpid())) << "question " << i;
        codrvNodeLockServe();
    }
    codrvNodeLockServe();  // nothing waits: returns at once
    // while nobody takes them, the questions fill the queue and the next is
    // refused: what the serving above prevents
    int answered = 0;
    while (answered < 1000 && askWhoHolds(nameOf(ifIndex, 20)) > 0) answered++;
    EXPECT_LT(answered, 1000);
    codrvNodeLockServe();
    EXPECT_EQ(askWhoHolds(nameOf(ifIndex, 20)), static_cast<int>(::getpid()));
}

}  // namespace
