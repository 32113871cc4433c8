// SPDX-License-Identifier: Apache-2.0
// The store test device on the fake bus with the file store in a fresh
// directory, and the fault injectors of the file store's system calls.
#ifndef STORE_FIXTURE_H
#define STORE_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "device_store.h"
#include "stack_harness.h"

// The n-th call from now (1 = the next) of write to a regular file, of
// fsync or of rename fails once with EIO; 0 disarms.
void failFileWrite(unsigned n);
void failFsync(unsigned n);
void failRename(unsigned n);
// The process kills itself (SIGKILL) at its next rename: a power cut between
// the temporary file and the rename.
void killAtRename();
// While held, every fsync waits until released (a save that takes long).
void holdFsync(bool on);
// fsync calls since the start of the test.
unsigned fsyncCalls();

// What the file store told the program.
struct StoreReport {
    std::vector<std::string> skipped;  // "1017:0 <why>"
    std::vector<std::string> ignored;  // "<file name> <why>"
    std::vector<std::string> loaded;   // "<file name> <values> <skipped>"
};
extern StoreReport storeReport;

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);

// A file of a set from values (index, sub, size, value), with the given
// identity (the dictionary's by default) and a right checksum.
struct StoredValue {
    uint16_t index;
    uint8_t sub;
    uint8_t size;
    uint32_t value;
};
std::string encodeSet(uint8_t set, const std::vector<StoredValue> &values, uint32_t identity = CO_OD_IDENTITY);

// The stack started with the file store of a fresh directory registered
// (available), or with none (StoreTest::noDirectory before SetUp).
class StoreTest : public StackTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Files to find at the start: written before the stack starts.
    virtual void beforeStart() {}

    // An expedited write of a signature to 0x1010 / 0x1011 whose answer may
    // wait for the file store: the worker's end is awaited (5 s at most) and
    // handed to the stack. The abort code, 0, or 0xFFFFFFFF without answer.
    uint32_t command(uint16_t index, uint8_t sub, uint32_t signature);
    // Waits for the worker's end (ms at most) and hands it to the stack.
    bool finishWork(int ms = 5000);
    std::string path(uint8_t set) const;

    std::string dir;
    bool available = true;
};

#endif
