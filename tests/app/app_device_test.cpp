// SPDX-License-Identifier: Apache-2.0
// The application's indications on the whole stack with the device's
// dictionary, over the fake CAN driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app.h"
#include "co_commtask.h"
#include "co_drv.h"
#include "co_nmt.h"
#include "co_odaccess.h"
#include "co_store.h"
#include "fake_driver.h"
#include "stack_harness.h"

namespace {

// Start-up as the program does it.
RET_T initAsTheProgram() {
    RET_T ret = coCanOpenStackInit(nullptr);
    if (ret == RET_OK) ret = coEventRegister_NMT(nmtInd);
    // as the program does it after the registrations
    if (ret == RET_OK) ret = coOdPutObj_u32(0x2002u, 0u, static_cast<UNSIGNED32>(getpid()));
    return ret;
}

class AppDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        Frames startFrames;
        ASSERT_NO_FATAL_FAILURE(startStack(initAsTheProgram, &startFrames));
    }
    static UNSIGNED32 processId() {
        UNSIGNED32 v = 0;
        EXPECT_EQ(coOdGetObj_u32(0x2002u, 0u, &v), RET_OK);
        return v;
    }
};

// Reset node and reset communication, as NMT commands of a master.
class ProcessIdAfterReset : public AppDevice, public ::testing::WithParamInterface<const char *> {};

TEST_P(ProcessIdAfterReset, IsPublishedAgain) {
    EXPECT_EQ(exchange(GetParam()), Frames{"720#00"});
    EXPECT_EQ(processId(), static_cast<UNSIGNED32>(getpid()));
    // and over SDO, as a master reads it
    exchange("620#4002200000000000");
    ASSERT_EQ(fakeDrvSent().size(), 1u);
    const FakeFrame &r = fakeDrvSent()[0];
    EXPECT_EQ(r.data[0], 0x43);
    EXPECT_EQ(static_cast<UNSIGNED32>(r.data[4] | r.data[5] << 8 | r.data[6] << 16 | r.data[7] << 24),
              static_cast<UNSIGNED32>(getpid()));
}

INSTANTIATE_TEST_SUITE_P(Commands, ProcessIdAfterReset, ::testing::Values("000#8120", "000#8100", "000#8220"));

}  // namespace
