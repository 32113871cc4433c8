// SPDX-License-Identifier: Apache-2.0
// The run of a unit test program (test_run.cpp): every test in a process of
// its own. Called after ::testing::InitGoogleTest, in place of RUN_ALL_TESTS.
#ifndef TEST_RUN_H
#define TEST_RUN_H

// With a filter the chosen tests run in this process; without one, each test
// runs in a child forked for it. 0 when every test passed.
int coTestRun();

#endif
