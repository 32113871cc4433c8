// SPDX-License-Identifier: Apache-2.0
#include "fake_lines.h"

#include <ostream>

namespace {

// One shared state behind the whole fake: tests change it through the fakeLines functions, the
// code under test through the IO_LINES_T table. It outlives a test, so fakeLinesReset has to run
// between tests that must not see each other's leftovers.
struct State {
    IO_INPUT_CHANGE_T onChange = nullptr;
    uint8_t physical[IO_IN_GROUPS] = {};
    uint8_t activeLow[IO_IN_GROUPS] = {};
    uint8_t debounce[IO_IN_GROUPS] = {};
    uint8_t outputs[IO_OUT_GROUPS] = {};
    std::vector<FakeLineWrite> writes;
    bool failNext = false;
};
State state;

bool fakeOpen(const IO_CONFIG_T *, IO_INPUT_CHANGE_T onChange, char *, size_t) {
    state.onChange = onChange;
    // Only the outputs start over at open; input levels, active-low bits and a pending refusal set
    // beforehand stay in force.
    for (uint8_t &o : state.outputs) {
        o = 0u;
    }
    return true;
}
unsigned fakePollFds(struct pollfd *, unsigned) { return 0u; }
void fakeService(const struct pollfd *, unsigned, unsigned long long) {}
uint32_t fakeNextDueMs(unsigned long long) { return 0xFFFFFFFFu; }
uint8_t fakeReadInputs(unsigned group) {
    // The XOR turns a physical level into a logical one: physical 0x05 with active-low 0x04 reads
    // as 0x01.
    return (group < IO_IN_GROUPS) ? static_cast<uint8_t>(state.physical[group] ^ state.activeLow[group]) : 0u;
}
bool fakeSetDebounce(unsigned group, uint8_t mask) {
    if (group >= IO_IN_GROUPS) {
        return false;
    }
    state.debounce[group] = mask;
    return true;
}
bool fakeWriteOutputs(unsigned group, uint8_t mask, uint8_t values) {
    if ((group >= IO_OUT_GROUPS) || state.failNext) {
        // Any refusal uses up the flag, and a refused write is neither recorded nor driven.
        state.failNext = false;
        return false;
    }
    // Bits outside the mask are cleared before recording, so comparisons ignore them: mask 0x0F
    // with values 0xF3 is kept as values 0x03.
    state.writes.push_back({group, mask, static_cast<uint8_t>(values & mask)});
    state.outputs[group] = static_cast<uint8_t>((state.outputs[group] & ~mask) | (values & mask));
    return true;
}
void fakeClose() { state.onChange = nullptr; }

}  // namespace

bool operator==(const FakeLineWrite &a, const FakeLineWrite &b) {
    return a.group == b.group && a.mask == b.mask && a.values == b.values;
}

void PrintTo(const FakeLineWrite &w, std::ostream *os) {
    *os << "{group " << w.group << ", mask 0x" << std::hex << unsigned(w.mask) << ", values 0x" << unsigned(w.values)
        << std::dec << "}";
}

const IO_LINES_T fake_lines = {fakeOpen,       fakePollFds,     fakeService,      fakeNextDueMs,
                               fakeReadInputs, fakeSetDebounce, fakeWriteOutputs, fakeClose};

void fakeLinesReset() { state = State{}; }

void fakeLinesSetActiveLow(unsigned group, uint8_t mask) { state.activeLow[group] = mask; }

void fakeLinesSetInputs(unsigned group, uint8_t physical, bool notify) {
    state.physical[group] = physical;
    if (notify && state.onChange != nullptr) {
        state.onChange(group, fakeReadInputs(group));
    }
}

uint8_t fakeLinesOutput(unsigned group) { return state.outputs[group]; }

std::vector<FakeLineWrite> fakeLinesTakeWrites() {
    std::vector<FakeLineWrite> out;
    // The swap leaves the record empty, so the next take starts with later writes.
    out.swap(state.writes);
    return out;
}

uint8_t fakeLinesDebounce(unsigned group) { return state.debounce[group]; }

void fakeLinesFailNextWrite() { state.failNext = true; }
