/* The case table: each kernel with the arguments it runs for. */
#include "cases.h"

/* Builds the list of runs for one test program by pairing kernels with the arguments they get.
   Each entry holds a function's name as text, its address and one 32-bit argument, so a runner can
   walk the table, call the function and label its output. A function may appear many times, and
   its runs are told apart by the argument alone. */
u32* k_crc32(u32, u32*);
u32* k_sort(u32, u32*);
u32* k_divide(u32, u32*);
u32* k_bits(u32, u32*);
u32* k_wide(u32, u32*);
u32* k_compress(u32, u32*);
u32* k_control(u32, u32*);
u32* k_matrix(u32, u32*);
u32* k_vector(u32, u32*);
u32* k_double(u32, u32*);
u32* k_convert(u32, u32*);
u32* a_binops(u32, u32*);
u32* a_unops(u32, u32*);
u32* a_div(u32, u32*);
u32* a_mac(u32, u32*);
u32* a_mem(u32, u32*);
u32* a_branch(u32, u32*);
u32* a_fpu(u32, u32*);

#define CASE(fn, arg) {#fn, fn, arg}
#define SIXTEEN(fn) \
  CASE(fn, 0), CASE(fn, 1), CASE(fn, 2), CASE(fn, 3), CASE(fn, 4), CASE(fn, 5), CASE(fn, 6), CASE(fn, 7), \
  CASE(fn, 8), CASE(fn, 9), CASE(fn, 10), CASE(fn, 11), CASE(fn, 12), CASE(fn, 13), CASE(fn, 14), CASE(fn, 15)

/* Some arguments pick out a path: k_control recurses arg & 31 deep, so 0 and 0x13579BDF give
   depths 0 and 31. */
const struct test_case test_cases[] = {
    CASE(k_crc32, 1), CASE(k_crc32, 0xDEADBEEF),
    CASE(k_sort, 7), CASE(k_sort, 0x12345),
    CASE(k_divide, 3), CASE(k_divide, 0xFFFFFFFF),
    CASE(k_bits, 0x80000001), CASE(k_bits, 0x0F0F1234),
    CASE(k_wide, 5), CASE(k_wide, 0x87654321),
    CASE(k_compress, 42),
    CASE(k_control, 0), CASE(k_control, 0x13579BDF),
    CASE(k_matrix, 1), CASE(k_matrix, 99),
    CASE(k_vector, 3), CASE(k_vector, 0xABCDEF),
    CASE(k_double, 0x00012345), CASE(k_double, 0xFFF00000), CASE(k_double, 0),
    CASE(k_convert, 0), CASE(k_convert, 5),
    SIXTEEN(a_binops),
    SIXTEEN(a_unops),
    SIXTEEN(a_div),
    CASE(a_mac, 0), CASE(a_mac, 1), CASE(a_mac, 0x1234), CASE(a_mac, 0x5679),
    CASE(a_mem, 0x12345678), CASE(a_mem, 0x80FF7F01),
    CASE(a_branch, 0), CASE(a_branch, 1), CASE(a_branch, 0x22), CASE(a_branch, 0x1F),
    CASE(a_fpu, 0x00), CASE(a_fpu, 0x21), CASE(a_fpu, 0x32), CASE(a_fpu, 0x43), CASE(a_fpu, 0x54),
    CASE(a_fpu, 0x65), CASE(a_fpu, 0x76), CASE(a_fpu, 0x87), CASE(a_fpu, 0x98), CASE(a_fpu, 0xA9),
    CASE(a_fpu, 0xBA), CASE(a_fpu, 0xCB), CASE(a_fpu, 0xDC), CASE(a_fpu, 0xED), CASE(a_fpu, 0xFE),
    CASE(a_fpu, 0x0F), CASE(a_fpu, 0x4C), CASE(a_fpu, 0x59), CASE(a_fpu, 0x3E), CASE(a_fpu, 0xC4),
};
/* sizeof needs the complete array, so the count is taken here; cases.h declares the array without
   a size. */
const u32 test_case_count = sizeof test_cases / sizeof test_cases[0];
