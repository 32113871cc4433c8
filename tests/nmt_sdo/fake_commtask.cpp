// SPDX-License-Identifier: Apache-2.0
// The communication task's flag setter, which the timer module calls on every
// tick. The LED tests run the timer check themselves, so the flag is unused.
#include "co_commtask.h"

void coCommTaskSet(CO_COMMTASK_EVENT_T event) { (void)event; }
