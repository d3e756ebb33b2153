/* The case table of the FPU program: every pair of table entries for each precision. */
#include "cases.h"

/* Lays out 512 runs at compile time: arguments 0 to 255 for each of two functions. It defines the
   same two symbols as cases.c, so a program links one table or the other. */
u32* f_single(u32, u32*);
u32* f_double(u32, u32*);

#define CASE(fn, arg) {#fn, fn, arg}
/* Row i covers i * 16 to i * 16 + 15: ROW(fn, 3) gives 48 to 63, the row in the high four bits and
   the column in the low four. */
#define ROW(fn, i)                                                                                        \
  CASE(fn, (i) * 16 + 0), CASE(fn, (i) * 16 + 1), CASE(fn, (i) * 16 + 2), CASE(fn, (i) * 16 + 3),         \
  CASE(fn, (i) * 16 + 4), CASE(fn, (i) * 16 + 5), CASE(fn, (i) * 16 + 6), CASE(fn, (i) * 16 + 7),         \
  CASE(fn, (i) * 16 + 8), CASE(fn, (i) * 16 + 9), CASE(fn, (i) * 16 + 10), CASE(fn, (i) * 16 + 11),       \
  CASE(fn, (i) * 16 + 12), CASE(fn, (i) * 16 + 13), CASE(fn, (i) * 16 + 14), CASE(fn, (i) * 16 + 15)
#define ALL(fn)                                                                                            \
  ROW(fn, 0), ROW(fn, 1), ROW(fn, 2), ROW(fn, 3), ROW(fn, 4), ROW(fn, 5), ROW(fn, 6), ROW(fn, 7),          \
  ROW(fn, 8), ROW(fn, 9), ROW(fn, 10), ROW(fn, 11), ROW(fn, 12), ROW(fn, 13), ROW(fn, 14), ROW(fn, 15)

const struct test_case test_cases[] = {ALL(f_single), ALL(f_double)};
const u32 test_case_count = sizeof test_cases / sizeof test_cases[0];
