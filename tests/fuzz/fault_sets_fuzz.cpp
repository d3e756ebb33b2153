// The fault sets as a static-RAM image holds them: any eight words give sets that name only faults
// of the table, and cleared-text bits only for faults that have a cleared text.
#include <algorithm>
#include <cstring>

#include "control/flt_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The active set's meters 194, 195, 494, 495 and the cleared set's 196, 197, 496, 497, in input order.
  u32 words[8] = {};
  std::memcpy(words, data, std::min(size, sizeof words));
  auto read = [&](i32 meter) -> u32 {
    int half = meter >= 494 ? 1 : 0;
    int offset = meter - (half ? 494 : 194);  // 0, 1 active; 2, 3 cleared
    if (offset < 0 || offset > 3) __builtin_trap();  // the reader asks for no other meter
    return words[(offset < 2 ? 0 : 4) + 2 * half + offset % 2];
  };
  control::FaultSets sets = control::flt_read_sets(read);
  for (int n = 0; n < control::kFaultSetBits; ++n) {
    bool active = (sets.active[n / 32] >> (n % 32)) & 1u;
    bool cleared = (sets.cleared[n / 32] >> (n % 32)) & 1u;
    if ((active || cleared) && n >= control::kFaults) __builtin_trap();
    if (cleared && !control::flt_row(n).cleared_text) __builtin_trap();
    // What power-up does with an active fault: its row and text.
    if (active && control::flt_row(n).lockup_text && std::strlen(control::flt_row(n).lockup_text) == 0) __builtin_trap();
  }
  control::FaultSets again = control::flt_validate_sets(sets);
  if (again.active != sets.active || again.cleared != sets.cleared) __builtin_trap();
  return 0;
}
