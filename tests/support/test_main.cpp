// SPDX-License-Identifier: Apache-2.0
// Entry point of the unit test programs (see test_run.h).
#include <gtest/gtest.h>

#include "test_run.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return coTestRun();
}
