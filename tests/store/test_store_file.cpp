// SPDX-License-Identifier: Apache-2.0
// The file store on the test device: saves that survive a reset, restores
// that bring the defaults back at the next reset, atomic saves under failing
// system calls, and files that are torn, damaged, of another device or
// hold values that no longer fit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "case_names.h"
#include "store_fixture.h"

namespace {

constexpr uint32_t SAVE = CO_STORE_SIGNATURE_SAVE;
constexpr uint32_t LOAD = CO_STORE_SIGNATURE_LOAD;
// The abort code a save is answered with when the store could not write its file.
constexpr uint32_t ABORT_STORE = 0x08000020u;

class StoreFile : public StoreTest {
  protected:
    // NMT command 0x81 resets the whole node, application parameters included, unlike resetComm().
    void resetNode() { nmt(0x81); }
    // Parameters of both sets away from their defaults.
    void changeParameters() {
        // The arguments are index, sub-index, value and size in bytes. 0x1017 and 0x1029 belong to
        // the communication set, 0x6206 to the application set. A failed ASSERT only leaves this
        // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(sdoWrite(0x1017, 0, 500, 2), ABORT_NONE);
        ASSERT_EQ(sdoWrite(0x1029, 1, 2, 1), ABORT_NONE);
        ASSERT_EQ(sdoWrite(0x6206, 1, 0x0F, 1), ABORT_NONE);
    }
};

TEST_F(StoreFile, SavedParametersComeBackAfterAResetNode) {
    ASSERT_NO_FATAL_FAILURE(changeParameters());
    // Sub-index 1 saves both sets with one command.
    ASSERT_EQ(command(0x1010, 1, SAVE), 0u);
    EXPECT_TRUE(fileExists(path(CO_STORE_SET_COMM)));
    EXPECT_TRUE(fileExists(path(CO_STORE_SET_APPL)));
    EXPECT_FALSE(fileExists(path(CO_STORE_SET_COMM) + ".tmp"));
    resetNode();
    EXPECT_EQ(readU32(0x1017, 0), 500u);
    EXPECT_EQ(readU32(0x1029, 1), 2u);
    EXPECT_EQ(readU32(0x6206, 1), 0x0Fu);
    // Never changed, so this entry must come back with its default and not with its neighbour's
    // value.
    EXPECT_EQ(readU32(0x6206, 2), 0xFFu);
    EXPECT_TRUE(storeReport.skipped.empty());
    EXPECT_TRUE(storeReport.ignored.empty());
}

TEST_F(StoreFile, AResetCommunicationGivesTheStoredCommunicationParameters) {
    ASSERT_NO_FATAL_FAILURE(changeParameters());
    ASSERT_EQ(command(0x1010, 1, SAVE), 0u);
    // Both live values now differ from the saved ones (500 and 0x0F), so the reads below tell
    // stored, live and default values apart.
    ASSERT_EQ(sdoWrite(0x1017, 0, 20, 2), ABORT_NONE);
    ASSERT_EQ(sdoWrite(0x6206, 1, 0x33, 1), ABORT_NONE);
    resetComm();
    EXPECT_EQ(readU32(0x1017, 0), 500u);   // stored, not the default 0
    EXPECT_EQ(readU32(0x6206, 1), 0x33u);  // the application is not reset
}

TEST_F(StoreFile, EachSubIndexSavesItsOwnSet) {
    // Sub-index 2 stands for the communication set and 3 for the application set, in 0x1010 and
    // 0x1011 alike.
    ASSERT_EQ(command(0x1010, 2, SAVE), 0u);
    EXPECT_TRUE(fileExists(path(CO_STORE_SET_COMM)));
    EXPECT_FALSE(fileExists(path(CO_STORE_SET_APPL)));
    ASSERT_EQ(command(0x1010, 3, SAVE), 0u);
    EXPECT_TRUE(fileExists(path(CO_STORE_SET_APPL)));
    // only the set's parameters: the application file names 0x6206 only
    const std::string appl = readFile(path(CO_STORE_SET_APPL));
    // Compares every byte, header and checksum included. This also ties encodeSet to the store's
    // own format, on which the load cases below depend.
    EXPECT_EQ(appl, encodeSet(CO_STORE_SET_APPL, {{0x6206, 1, 1, 0xFF}, {0x6206, 2, 1, 0xFF}}));
}

TEST_F(StoreFile, ARestoreBringsTheDefaultsAtTheNextReset) {
    ASSERT_NO_FATAL_FAILURE(changeParameters());
    ASSERT_EQ(command(0x1010, 1, SAVE), 0u);
    // The restore deletes the files but leaves the values in memory, so the defaults show only
    // after the reset.
    ASSERT_EQ(command(0x1011, 1, LOAD), 0u);
    EXPECT_FALSE(fileExists(path(CO_STORE_SET_COMM)));
    EXPECT_FALSE(fileExists(path(CO_STORE_SET_APPL)));
    // nothing changes until the reset
    EXPECT_EQ(readU32(0x1017, 0), 500u);
    resetNode();
    EXPECT_EQ(readU32(0x1017, 0), 0u);
    EXPECT_EQ(readU32(0x1029, 1), 0u);
    EXPECT_EQ(readU32(0x6206, 1), 0xFFu);
}

TEST_F(StoreFile, ARestoreOfOneSetKeepsTheOther) {
    ASSERT_NO_FATAL_FAILURE(changeParameters());
    ASSERT_EQ(command(0x1010, 1, SAVE), 0u);
    // Only the application file goes, so the reset finds 500 for the heartbeat but falls back to
    // 0xFF for 0x6206.
    ASSERT_EQ(command(0x1011, 3, LOAD), 0u);
    resetNode();
    EXPECT_EQ(readU32(0x1017, 0), 500u);
    EXPECT_EQ(readU32(0x6206, 1), 0xFFu);
}

// The directory is fresh, so there is no file to delete, and that must not count as an error.
TEST_F(StoreFile, ARestoreWithNothingStoredSucceeds) { EXPECT_EQ(command(0x1011, 1, LOAD), 0u); }

TEST_F(StoreFile, APdoComesBackWithItsCobIdAndMapping) {
    // A mapping may change only while its PDO is invalid, so the order is invalidate, map, then
    // write a valid COB-ID. The entry 0x62000108 reads as index 0x6200, sub-index 1, 8 bits.
    invalidateTpdo();
    writeTpdoMapping({0x62000108u}, 1);
    writeCobId(0x1800, 0x1B0u);
    ASSERT_EQ(readU32(0x1A00, 0), 1u);
    ASSERT_EQ(command(0x1010, 2, SAVE), 0u);
    resetNode();
    EXPECT_EQ(readU32(0x1800, 1), 0x1B0u);
    EXPECT_EQ(readU32(0x1A00, 0), 1u);
    EXPECT_EQ(readU32(0x1A00, 1), 0x62000108u);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(storeReport.skipped.empty()) << storeReport.skipped.front();
    // the PDO goes out on its stored COB-ID with its stored mapping
    ASSERT_EQ(sdoWrite(0x6200, 1, 0x5A, 1), ABORT_NONE);
    fakeDrvClearSent();
    // PDOs are sent only in the operational state, hence the start before looking for the frame.
    start();
    EXPECT_EQ(sent("1B0"), (Frames{"1B0#5A"}));
    EXPECT_TRUE(sent("1A0").empty());
}

TEST_F(StoreFile, TheSaveAnswerWaitsForTheDiskButHeartbeatsDoNot) {
    ASSERT_EQ(sdoWrite(0x1017, 0, 50, 2), ABORT_NONE);
    // Held before the request goes out, so the worker is sure to stop in its first fsync.
    holdFsync(true);
    fakeDrvClearSent();
    // The save request is sent as a raw frame because command() would wait for the worker, which
    // cannot end while fsync is held.
    inject("620#2310100173617665");
    runMs(500);
    // A 50 ms heartbeat gives about ten frames in 500 ms, and 8 leaves some slack.
    EXPECT_GE(sent("720").size(), 8u);
    EXPECT_TRUE(sent("5A0").empty());
    // The release must come before finishWork(), which would otherwise wait until its timeout.
    holdFsync(false);
    ASSERT_TRUE(finishWork());
    runPasses();
    EXPECT_EQ(sent("5A0"), (Frames{"5A0#6010100100000000"}));
}

// ---- a save under failing system calls: the old file stays ----

struct FaultCase {
    const char *name;
    void (*arm)();
};
// Makes GoogleTest print the case's name instead of its raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class SaveFault : public StoreFile, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SaveFault, LeavesTheOldSetAndNoTemporaryFile) {
    ASSERT_EQ(command(0x1010, 2, SAVE), 0u);
    const std::string before = readFile(path(CO_STORE_SET_COMM));
    ASSERT_EQ(sdoWrite(0x1017, 0, 700, 2), ABORT_NONE);
    // Armed only after the first save, so the countdown starts with the system calls of the save
    // under test.
    GetParam().arm();
    EXPECT_EQ(command(0x1010, 2, SAVE), ABORT_STORE);
    // The directory is synced after the rename, so in that case the new file is already in place
    // although the save reports an error.
    if (std::string(GetParam().name) != "DirectoryFsync") {
        EXPECT_EQ(readFile(path(CO_STORE_SET_COMM)), before);
    }
    EXPECT_FALSE(fileExists(path(CO_STORE_SET_COMM) + ".tmp"));
    // the next save works
    EXPECT_EQ(command(0x1010, 2, SAVE), 0u);
    resetNode();
    EXPECT_EQ(readU32(0x1017, 0), 700u);
}

// A save calls fsync first for the file and then for the directory, so failing call 1 or call 2
// picks between them.
INSTANTIATE_TEST_SUITE_P(Store, SaveFault,
                         ::testing::Values(FaultCase{"Write", [] { failFileWrite(1); }},
                                           FaultCase{"FileFsync", [] { failFsync(1); }},
                                           FaultCase{"Rename", [] { failRename(1); }},
                                           FaultCase{"DirectoryFsync", [] { failFsync(2); }}),
                         case_names::ByName{});

TEST_F(StoreFile, AKillBetweenTheTemporaryFileAndTheRenameLeavesTheOldSet) {
    ASSERT_NO_FATAL_FAILURE(changeParameters());
    ASSERT_EQ(command(0x1010, 2, SAVE), 0u);
    const std::string before = readFile(path(CO_STORE_SET_COMM));
    ASSERT_EQ(sdoWrite(0x1017, 0, 900, 2), ABORT_NONE);
    // the save of the new value, in a process that dies before its rename
    const pid_t child = fork();
    // fork copies only the calling thread, so the child has no store worker. It therefore encodes
    // and writes the file itself instead of sending a save command.
    ASSERT_GE(child, 0);
    if (child == 0) {
        static UNSIGNED8 data[DEVICE_STORE_FILE_MAX];
        const size_t len = device_store_encode(CO_STORE_SET_COMM, data, sizeof data);
        // Sets the flag in the child's copy of memory only, so the parent's later saves still get
        // through their rename.
        killAtRename();
        char err[256];
        (void)device_store_write_file(dir.c_str(), CO_STORE_SET_COMM, data, len, err, sizeof err);
        // Reached only if no rename took place. The parent then sees a normal exit and fails its
        // signal check. _exit also keeps the child from running the rest of the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(fileExists(path(CO_STORE_SET_COMM) + ".tmp"));  // written, never renamed
    EXPECT_EQ(readFile(path(CO_STORE_SET_COMM)), before);
    resetNode();
    // The value 900 was only in memory and in the temporary file, which the start does not read,
    // so 500 comes back.
    EXPECT_EQ(readU32(0x1017, 0), 500u);  // the old set, whole
    EXPECT_TRUE(storeReport.ignored.empty());
    // the next save goes over the stale temporary file
    ASSERT_EQ(sdoWrite(0x1017, 0, 900, 2), ABORT_NONE);
    ASSERT_EQ(command(0x1010, 2, SAVE), 0u);
    EXPECT_FALSE(fileExists(path(CO_STORE_SET_COMM) + ".tmp"));
    resetNode();
    EXPECT_EQ(readU32(0x1017, 0), 900u);
}

// The loop's signals (the tick, SIGTERM) must end its waits: the worker
// blocks every signal, so none is taken by it.
TEST_F(StoreFile, TheWorkerTakesNoSignal) {
#if defined(STORE_TEST_EMULATED)
    GTEST_SKIP() << "the emulator keeps the program's signal masks itself";
#endif
    unsigned workers = 0;
    // Linux lists each thread of the process here as a directory named by its thread id.
    DIR *tasks = opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    for (const struct dirent *e = readdir(tasks); e != nullptr; e = readdir(tasks)) {
        const std::string tid = e->d_name;
        // The worker is found by its thread name, which the kernel ends with a newline. A thread
        // that has ended meanwhile reads as an empty string and is passed over.
        if (tid == "." || tid == ".." || readFile("/proc/self/task/" + tid + "/comm") != "co-store\n") continue;
        const std::string status = readFile("/proc/self/task/" + tid + "/status");
        const size_t at = status.find("SigBlk:");
        ASSERT_NE(at, std::string::npos);
        // Skips the seven characters of "SigBlk:", and stoull skips the blank after them. The mask
        // is hexadecimal with signal n at bit n - 1, so SIGTERM (15) is 0x4000.
        const unsigned long long blocked = std::stoull(status.substr(at + 7), nullptr, 16);
        for (int sig : {SIGRTMIN, SIGTERM, SIGINT, SIGALRM, SIGCHLD, SIGPIPE}) {
            EXPECT_NE(blocked & (1ull << (sig - 1)), 0u) << "signal " << sig << " not blocked: " << std::hex << blocked;
        }
        workers++;
    }
    (void)closedir(tasks);
    // Without this count the test would pass even if no thread had the expected name.
    EXPECT_EQ(workers, 1u);
}

TEST_F(StoreFile, ASaveSyncsTheFileAndTheDirectory) {
    // The counter keeps running, so only the difference belongs to this save.
    const unsigned before = fsyncCalls();
    ASSERT_EQ(command(0x1010, 2, SAVE), 0u);
    EXPECT_EQ(fsyncCalls() - before, 2u);
}

// ---- files found at the start ----

// A file of the communication set found at the start, what the parameters
// read then and what the program was told.
struct LoadCase {
    const char *name;
    // Called from beforeStart(), so the bytes are built when the case runs.
    std::string (*file)();
    uint32_t heartbeat;   // 0x1017 after the start
    uint32_t errorClass;  // 0x1029:1 after the start
    const char *ignored;  // the report of a file ignored whole, or ""
    const char *skipped;  // the report of a value skipped, or ""
};
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

// 31 bytes in all: 16 of header, 6 for the heartbeat value, 5 for the error class and 4 of
// checksum. The damaged cases below are cut or changed from this.
std::string goodFile() { return encodeSet(CO_STORE_SET_COMM, {{0x1017, 0, 2, 300}, {0x1029, 1, 1, 1}}); }

class LoadFile : public StoreFile, public ::testing::WithParamInterface<LoadCase> {
  protected:
    void beforeStart() override {
        // The report is global and may hold entries of earlier tests. Clearing it before the store
        // opens leaves only what this start reports.
        storeReport = StoreReport{};
        writeFile(dir + "/comm.store", GetParam().file());
    }
};

TEST_P(LoadFile, AppliesWhatFitsAndNamesTheRest) {
    const LoadCase &c = GetParam();
    // A file ignored whole leaves both parameters at their default 0, while a skipped value must
    // not keep the others from being applied.
    EXPECT_EQ(readU32(0x1017, 0), c.heartbeat);
    EXPECT_EQ(readU32(0x1029, 1), c.errorClass);
    if (c.ignored[0] != '\0') {
        // Stops the test on a wrong count, so the element read next does exist.
        ASSERT_EQ(storeReport.ignored.size(), 1u);
        EXPECT_EQ(storeReport.ignored[0], std::string("comm.store ") + c.ignored);
        EXPECT_TRUE(storeReport.loaded.empty());
    } else {
        EXPECT_TRUE(storeReport.ignored.empty()) << storeReport.ignored.front();
    }
    if (c.skipped[0] != '\0') {
        ASSERT_EQ(storeReport.skipped.size(), 1u);
        EXPECT_EQ(storeReport.skipped[0], c.skipped);
    } else {
        EXPECT_TRUE(storeReport.skipped.empty()) << storeReport.skipped.front();
    }
    // the device started: it answers and boots as always
    EXPECT_EQ(startFrames.front(), "720#00");
}

INSTANTIATE_TEST_SUITE_P(
    Store, LoadFile,
    ::testing::Values(
        LoadCase{"Good", goodFile, 300, 1, "", ""},
        LoadCase{"Torn", [] { return goodFile().substr(0, goodFile().size() - 3); }, 0, 0,
                 "checksum wrong (torn or damaged)", ""},
        LoadCase{"TornInTheHeader", [] { return goodFile().substr(0, 10); }, 0, 0, "torn (too short)", ""},
        LoadCase{"Empty", [] { return std::string(); }, 0, 0, "torn (too short)", ""},
        LoadCase{"ChecksumWrong",
                 [] {
                     std::string f = goodFile();
                     // Offset 18 is the sub-index of the first value, after the 16 header bytes
                     // and its 2-byte index. The flip turns 0 into 1, and the old checksum no
                     // longer matches.
                     f[18] = static_cast<char>(f[18] ^ 0x01);
                     return f;
                 },
                 0, 0, "checksum wrong (torn or damaged)", ""},
        LoadCase{"AnotherDevice",
                 [] {
                     // One bit of the identity differs, but the checksum is computed over it and
                     // is right, so only the identity check can refuse the file.
                     return encodeSet(CO_STORE_SET_COMM, {{0x1017, 0, 2, 300}}, CO_OD_IDENTITY ^ 1u);
                 },
                 0, 0, "from another device", ""},
        LoadCase{"AnotherSet",
                 [] {
                     // The file is named comm.store but its header names the application set, so
                     // the name alone does not decide.
                     return encodeSet(CO_STORE_SET_APPL, {{0x1017, 0, 2, 300}});
                 },
                 0, 0, "of another version or set", ""},
        LoadCase{"NotAStoreFile", [] { return std::string(64, 'x'); }, 0, 0, "not a file of stored parameters", ""},
        LoadCase{"ValueSizeBeyondTheEnd",
                 [] {
                     // All nine bytes are in the file, so it is the size itself that is refused.
                     // The good heartbeat value before it stays unapplied too, which shows that
                     // the file is checked whole before any value is used.
                     return encodeSet(CO_STORE_SET_COMM, {{0x1017, 0, 2, 300}, {0x1029, 1, 9, 0}});
                 },
                 0, 0, "damaged (a value's size)", ""},
        LoadCase{"EntryOfAnotherSize",
                 [] {
                     // The heartbeat entry has 2 bytes and the file gives 4, so it is skipped and
                     // stays 0, while the error class after it is still applied.
                     return encodeSet(CO_STORE_SET_COMM, {{0x1017, 0, 4, 300}, {0x1029, 1, 1, 1}});
                 },
                 0, 1, "", "1017:0 4 bytes, the entry has 2"},
        LoadCase{"EntryNoLongerThere",
                 [] {
                     // The unknown entry comes first, so the 300 shows that loading goes on after
                     // a skipped value.
                     return encodeSet(CO_STORE_SET_COMM, {{0x1016, 1, 4, 0x00050064u}, {0x1017, 0, 2, 300}});
                 },
                 300, 0, "", "1016:1 no such entry"},
        LoadCase{"EntryNotStored",
                 [] {
                     // 0x1001 is in the dictionary but not among the stored parameters, which
                     // gives a different report from an entry that is missing.
                     return encodeSet(CO_STORE_SET_COMM, {{0x1017, 0, 2, 300}, {0x1001, 0, 1, 0x11}});
                 },
                 300, 0, "", "1001:0 not a stored parameter"},
        LoadCase{"ValueItsCheckRefuses",
                 [] {
                     // The size fits and the entry is a stored one, so the value gets as far as
                     // the entry's own check, which turns it down.
                     return encodeSet(CO_STORE_SET_COMM, {{0x1017, 0, 2, 300}, {0x1800, 1, 4, 0x701u}});
                 },
                 300, 0, "", "1800:1 value refused by the entry's check (10)"}),
    case_names::ByName{});

TEST_F(StoreFile, AValueRefusedLeavesThePdoAsItWas) {
    // Written while the stack is already running, so it is the reset below that reads it.
    writeFile(path(CO_STORE_SET_COMM), encodeSet(CO_STORE_SET_COMM, {{0x1800, 1, 4, 0x701u}}));
    resetNode();
    EXPECT_EQ(readU32(0x1800, 1), 0x1A0u);  // the default COB-ID, valid
}

}  // namespace
