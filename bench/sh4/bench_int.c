/* Integer benchmark workload: the reference kernels (CRC, sort, compression, control flow) in a
   loop whose count is the argument. */
#include "cases.h"

u32* k_crc32(u32, u32*);
u32* k_sort(u32, u32*);
u32* k_compress(u32, u32*);
u32* k_control(u32, u32*);
u32* k_divide(u32, u32*);

u32* b_integer(u32 arg, u32* out) {
  static u32 scratch[1024];
  u32 h = 0;
  for (u32 i = 0; i < arg; ++i) {
    u32* end = k_crc32(i, scratch);
    end = k_sort(i, end);
    end = k_compress(i, end);
    end = k_control(i, end);
    end = k_divide(i, end);
    for (u32* p = scratch; p < end; ++p) h = (h ^ *p) * 16777619u;
  }
  *out++ = h;
  return out;
}

const struct test_case test_cases[] = {{"b_integer", b_integer, 48}};
const u32 test_case_count = 1;
