/* Floating-point benchmark workload: matrix, vector and double-precision kernels. */
#include "repeat.h"

u32* k_matrix(u32, u32*);
u32* k_vector(u32, u32*);
u32* k_double(u32, u32*);

u32* b_float(u32 rounds, u32* out) {
  static case_fn const kernels[] = {k_matrix, k_vector, k_double};
  return repeat_kernels(kernels, sizeof kernels / sizeof kernels[0], rounds, out);
}

const struct test_case test_cases[] = {{"b_float", b_float, 6000}};
const u32 test_case_count = 1;
