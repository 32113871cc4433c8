// SPDX-License-Identifier: Apache-2.0
// The block transfer test device (block.od.eds): the stack with block
// transfers over its small dictionary.
#ifndef BLOCK_OD_H
#define BLOCK_OD_H

#include "co_datatype.h"

// The stack's start-up over the test dictionary, for startStack().
RET_T blockDeviceInit();

#endif
