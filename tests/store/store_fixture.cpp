// SPDX-License-Identifier: Apache-2.0
#include "store_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gen_define.h"

namespace {

// These atomics are shared by the test's thread, which arms and releases the injectors, and the
// store's worker, which runs into them inside its system calls. Each of the three FailAt counters
// holds the calls left up to and including the failing one, and 0 means disarmed.
std::atomic<unsigned> writeFailAt{0};
std::atomic<unsigned> fsyncFailAt{0};
std::atomic<unsigned> renameFailAt{0};
std::atomic<bool> fsyncHeld{false};
std::atomic<bool> killRename{false};
std::atomic<unsigned> fsyncCount{0};

// Counts a call down; true when it is the one to fail.
bool due(std::atomic<unsigned> &at) {
    unsigned n = at.load();
    while (n != 0u) {
        // With 2 armed, the first call swaps 2 for 1 and passes, the second swaps 1 for 0 and
        // fails, and later calls see 0. A lost exchange reloads n, so two threads never take the
        // same count.
        if (at.compare_exchange_weak(n, n - 1u)) return n == 1u;
    }
    return false;
}

void onSkipped(const char *, unsigned index, unsigned sub, const char *why) {
    // A longer reason is cut to fit, since snprintf never writes past the buffer and always ends
    // it with a zero.
    char buf[160];
    (void)std::snprintf(buf, sizeof buf, "%04X:%u %s", index, sub, why);
    storeReport.skipped.emplace_back(buf);
}

std::string baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void onIgnored(const char *path, const char *why) { storeReport.ignored.push_back(baseName(path) + " " + why); }

void onLoaded(const char *path, unsigned values, unsigned skipped) {
    storeReport.loaded.push_back(baseName(path) + " " + std::to_string(values) + " " + std::to_string(skipped));
}

// size bytes of v, least significant first; zeros beyond its four.
void putLe(std::string *out, uint32_t v, unsigned size) {
    // The i < 4 test also keeps the shift below 32, where it would be undefined. The value 300 in
    // 2 bytes gives 2C 01.
    for (unsigned i = 0; i < size; i++) out->push_back(i < 4u ? static_cast<char>((v >> (8u * i)) & 0xFFu) : '\0');
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);
// Linking with the linker's --wrap option sends calls of write, fsync and rename to the __wrap_
// functions, and __real_ names the library's own.
extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count);
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd);
extern "C" int __real_rename(const char *from, const char *to);
extern "C" int __wrap_rename(const char *from, const char *to);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count) {
    struct stat st = {};
    // Only regular files count down, so a write to a pipe or socket neither fails nor uses up the
    // armed call.
    if ((fstat(fd, &st) == 0) && S_ISREG(st.st_mode) && due(writeFailAt)) {
        errno = EIO;
        return -1;
    }
    return __real_write(fd, buf, count);
}

extern "C" int __wrap_fsync(int fd) {
    // Counted before the wait and the injected failure, so held and failed calls are included.
    fsyncCount++;
    while (fsyncHeld.load()) usleep(1000);
    // The countdown is taken only after the release. A failing call returns without syncing
    // anything.
    if (due(fsyncFailAt)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char *from, const char *to) {
    // SIGKILL cannot be caught, so no cleanup runs and the temporary file stays behind.
    if (killRename.load()) (void)kill(getpid(), SIGKILL);
    if (due(renameFailAt)) {
        errno = EIO;
        return -1;
    }
    return __real_rename(from, to);
}

StoreReport storeReport;

void failFileWrite(unsigned n) { writeFailAt = n; }
void failFsync(unsigned n) { fsyncFailAt = n; }
void failRename(unsigned n) { renameFailAt = n; }
void holdFsync(bool on) { fsyncHeld = on; }
void killAtRename() { killRename = true; }
unsigned fsyncCalls() { return fsyncCount.load(); }

// A file that cannot be opened gives an empty string. Reading to the end of the stream needs no
// file size, which also suits files under /proc.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

bool fileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The header takes 16 bytes: four of magic, four single bytes with the set second, the identity
// and the number of values. Each value follows as index (2), sub-index (1), size (1) and its data.
std::string encodeSet(uint8_t set, const std::vector<StoredValue> &values, uint32_t identity) {
    std::string out = "COST";
    out.push_back(1);
    out.push_back(static_cast<char>(set));
    out.push_back(0);
    out.push_back(0);
    putLe(&out, identity, 4);
    putLe(&out, static_cast<uint32_t>(values.size()), 4);
    for (const StoredValue &v : values) {
        putLe(&out, v.index, 2);
        out.push_back(static_cast<char>(v.sub));
        // The size goes out as given, even one that no entry can have, so tests can build damaged
        // files whose checksum is still right.
        out.push_back(static_cast<char>(v.size));
        putLe(&out, v.value, v.size);
    }
    // The checksum covers every byte before it, so it has to be appended last.
    putLe(&out, device_store_crc32(reinterpret_cast<const UNSIGNED8 *>(out.data()), out.size()), 4);
    return out;
}

void StoreTest::SetUp() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/co-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << std::strerror(errno);
    dir = tmpl;
    // Runs once dir is set and before the store and the stack start, so files written here are
    // already present at the start.
    beforeStart();
    if (available) {
        static const DEVICE_STORE_CONFIG_T config = {od_store_entries, CO_OD_STORE_CNT, CO_OD_IDENTITY, onSkipped,
                                                     onIgnored,        onLoaded,        nullptr};
        char err[256];
        ASSERT_TRUE(device_store_open(dir.c_str(), &config, err, sizeof err)) << err;
    }
    // Registration precedes StackTest::SetUp, which starts the stack. Without a directory the same
    // function is registered, but as not available.
    ASSERT_EQ(coStoreRegister(&device_store_ind, available ? CO_TRUE : CO_FALSE), RET_OK);
    StackTest::SetUp();
}

void StoreTest::TearDown() {
    // the files the store makes, by name (a directory listing is not
    // reliable for a 32-bit program under an emulator)
    for (const char *name : {"comm.store", "appl.store", "comm.store.tmp", "appl.store.tmp"}) {
        const std::string file = dir + "/" + name;
        if (fileExists(file)) {
            EXPECT_EQ(unlink(file.c_str()), 0) << name;
        }
    }
    // rmdir refuses a directory that is not empty, so a file of any other name left by the store
    // fails the test here.
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

std::string StoreTest::path(uint8_t set) const {
    return dir + (set == CO_STORE_SET_COMM ? "/comm.store" : "/appl.store");
}

bool StoreTest::finishWork(int ms) {
    struct pollfd p = {device_store_fd(), POLLIN, 0};
    // A timeout gives 0 and an error -1, and both count as work not finished.
    if (poll(&p, 1, ms) != 1) return false;
    return device_store_service(nullptr, nullptr, 0u);
}

uint32_t StoreTest::command(uint16_t index, uint8_t sub, uint32_t signature) {
    fakeDrvClearSent();
    // An expedited SDO write of four bytes: command byte, index low byte first, sub-index, then
    // the signature, also low byte first.
    uint8_t d[8] = {0x23, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub};
    for (unsigned i = 0; i < 4; i++) d[4 + i] = static_cast<uint8_t>(signature >> (8u * i));
    FakeFrame f{};
    f.id = 0x620;
    f.len = 8;
    std::memcpy(f.data, d, 8);
    fakeDrvInject(f);
    runPasses();
    // No answer yet means the stack is waiting for the worker. Its end is handed over, and further
    // passes let the answer go out.
    if (sent("5A0").empty()) {
        EXPECT_TRUE(finishWork()) << "the store's worker did not end";
        runPasses();
    }
    const Frames answers = sent("5A0");
    if (answers.size() != 1u) {
        ADD_FAILURE() << "answers: " << answers.size();
        return 0xFFFFFFFFu;
    }
    FakeFrame r{};
    for (const FakeFrame &each : fakeDrvSent()) {
        if (each.id == 0x5A0u) r = each;
    }
    const uint32_t payload = static_cast<uint32_t>(r.data[4]) | (static_cast<uint32_t>(r.data[5]) << 8) |
                             (static_cast<uint32_t>(r.data[6]) << 16) | (static_cast<uint32_t>(r.data[7]) << 24);
    EXPECT_EQ(r.data[1] | (r.data[2] << 8), index);
    EXPECT_EQ(r.data[3], sub);
    // 0x80 marks an abort, whose code is in the last four bytes. Any other answer must be 0x60,
    // the confirmation of a write.
    if (r.data[0] == 0x80) return payload;
    EXPECT_EQ(r.data[0], 0x60);
    return 0u;
}
