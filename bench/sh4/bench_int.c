/* Integer benchmark workload: CRC, sorting, compression, control flow and division kernels. */
#include "repeat.h"

u32* k_crc32(u32, u32*);
u32* k_sort(u32, u32*);
u32* k_compress(u32, u32*);
u32* k_control(u32, u32*);
u32* k_divide(u32, u32*);

u32* b_integer(u32 rounds, u32* out) {
  static case_fn const kernels[] = {k_crc32, k_sort, k_compress, k_control, k_divide};
  return repeat_kernels(kernels, sizeof kernels / sizeof kernels[0], rounds, out);
}

const struct test_case test_cases[] = {{"b_integer", b_integer, 48}};
const u32 test_case_count = 1;
