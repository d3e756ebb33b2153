// Numbers from outside (files, game calls) summed or multiplied wider and brought back to 32 bits
// saturated at the ends of the range instead of wrapping.
#pragma once

#include <climits>

#include "base/types.h"

inline i32 saturate_i32(i64 v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : i32(v); }

// Truncated toward zero; NaN is 0.
inline i32 saturate_i32(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483648.0) return INT32_MAX;
  return static_cast<i32>(v);
}
