// SPDX-License-Identifier: Apache-2.0
/* Internal: the choices that shape the stack's source for speed or for size,
 * in one place. A build for size (-Os, CMake's MinSizeRel: the board's
 * build) takes the small variant of each; every other build the fast one.
 * What each buys is measured with scripts/code-size.sh (bytes at -Os) and
 * benchmarks/count_instructions.sh (instructions per operation, -O3); see
 * docs/figures.md. */
#ifndef ICO_TUNING_H
#define ICO_TUNING_H

#if defined(__OPTIMIZE_SIZE__)
#define CO_TUNED_FOR_SPEED 0
#else
/* The fast paths: the COB handler remembers its last look-up, the
 * dictionary indexes its objects by a hash and copies numbers word-wise,
 * the transmit queue takes the common request without its full path. */
#define CO_TUNED_FOR_SPEED 1
#endif

#if CO_TUNED_FOR_SPEED
/* A path kept out of its caller for speed: the caller's common path then
 * saves no registers for it. Built for size, the compiler decides. */
#define CO_OUT_OF_LINE_FOR_SPEED [[gnu::noinline]]
#else
#define CO_OUT_OF_LINE_FOR_SPEED
#endif

/* A path kept out of its caller in every build: for speed (the caller's
 * common path saves no registers for it) and, measured, for size as well
 * (inlined at -Os its copies cost more bytes than the call); or a body that
 * several calls share. */
#define CO_OUT_OF_LINE [[gnu::noinline]]

#endif
