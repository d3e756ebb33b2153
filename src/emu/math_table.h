// The math table: 20 single-precision functions the game calls through a table of native entries.
#pragma once

#include "base/types.h"

namespace emu {

constexpr int kMathTableSize = 20;

// Guest address of the table (20 native entry addresses), made for the run at its first use (the
// game may write it; the run's record frees it); 0 when the guest heap is full.
u32 math_table_address();
// Entry address of function i.
u32 math_entry(int i);

}  // namespace emu
