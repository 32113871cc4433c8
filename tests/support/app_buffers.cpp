// SPDX-License-Identifier: Apache-2.0
// The application buffers behind objects 0x2001 and 0x2100, for tests that
// link the device dictionary without the application.
#include "gen_define.h"

char uname[256];
char notification[100];
