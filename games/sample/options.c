/* The sample game's money tables, which the operator's machine options choose from: one list of
   denominations in cents serves as both the token values and the base credit values (the older
   game interface reads both at one index). get_token_credit(kind, what, index): what 0 gives the
   value, what 1 whether it may be chosen; past the end the value is -1. */
#include "sample.h"

static const int kDenominations[] = {1, 2, 5, 10, 20, 50, 100, 200};
enum { DENOMINATIONS = sizeof kDenominations / sizeof kDenominations[0] };

u32 get_token_credit(u32 kind, u32 what, u32 index) {
  (void)kind;
  if (index >= DENOMINATIONS) return (u32)-1;
  return what == 0 ? (u32)kDenominations[index] : 1;
}
