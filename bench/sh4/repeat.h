/* Runs a list of reference kernels `rounds` times over and writes one hash of all they produced:
   the shape of every benchmark workload. */
#ifndef REPEAT_H
#define REPEAT_H

#include "cases.h"

static u32* repeat_kernels(case_fn const* kernels, u32 count, u32 rounds, u32* out) {
  static u32 scratch[MAX_CASE_WORDS];
  u32 h = 0;
  for (u32 i = 0; i < rounds; ++i) {
    u32* end = scratch;
    for (u32 k = 0; k < count; ++k) end = kernels[k](i, end);
    for (u32* p = scratch; p < end; ++p) h = (h ^ *p) * 16777619u;
  }
  *out++ = h;
  return out;
}

#endif
