// SPDX-License-Identifier: Apache-2.0
// A fake CAN driver for unit tests: it records every written frame, injects
// received frames, and can make a chosen write fail. It follows the real
// driver's rules: nothing is written before enable, at most one frame per
// start of transmission, a failed write is retried with the same message.
#ifndef FAKE_DRIVER_H
#define FAKE_DRIVER_H

#include <string>
#include <vector>

#include "co_drv.h"

struct FakeFrame {
    UNSIGNED32 id;  // identifier; 0x80000000 extended, 0x40000000 remote
    UNSIGNED8 len;
    UNSIGNED8 data[8];
};

void fakeDrvReset();
// Queues a frame to be read at the next driver poll.
void fakeDrvInject(const FakeFrame &f);
void fakeDrvInject(const std::string &candump);
// Queues an error frame with the given class bits (0x40 bus-off, 0x20, 0x10).
void fakeDrvInjectError(UNSIGNED32 errClass);
// Frames written so far, in order.
const std::vector<FakeFrame> &fakeDrvSent();
std::vector<std::string> fakeDrvSentCandump();
void fakeDrvClearSent();
// The n-th write from now (1 = the next) fails once.
void fakeDrvFailWrite(unsigned n);
bool fakeDrvEnabled();
// Injected frames not read yet.
size_t fakeDrvPending();
// Forgets the injected frames not read yet.
void fakeDrvDropPending();
// With true, remote and 29-bit frames reach the stack as a driver without
// the device's filter would hand them over. Otherwise, as the device's
// driver, only the remote frames of identifiers the stack answers.
void fakeDrvPassAll(bool on);
// With true, nothing is written (a bus that gives the device no turn): the
// frames wait in the transmit queue until it is false again.
void fakeDrvHoldWrites(bool on);

#endif
