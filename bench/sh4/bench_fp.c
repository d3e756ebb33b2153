/* Floating-point benchmark workload: matrix, vector and double-precision kernels in a loop whose
   count is the argument. */
#include "cases.h"

u32* k_matrix(u32, u32*);
u32* k_vector(u32, u32*);
u32* k_double(u32, u32*);

u32* b_float(u32 arg, u32* out) {
  static u32 scratch[1024];
  u32 h = 0;
  for (u32 i = 0; i < arg; ++i) {
    u32* end = k_matrix(i, scratch);
    end = k_vector(i, end);
    end = k_double(i, end);
    for (u32* p = scratch; p < end; ++p) h = (h ^ *p) * 16777619u;
  }
  *out++ = h;
  return out;
}

const struct test_case test_cases[] = {{"b_float", b_float, 6000}};
const u32 test_case_count = 1;
