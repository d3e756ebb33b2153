// Where the meters live in static RAM: meter n is word 392 + n. Bits 24 to 27 of a meter number
// are flags of the caller, not part of the number.
#pragma once

#include "base/types.h"

namespace platform {

constexpr i32 kMeterBaseWord = 392;
constexpr i32 kMeterCount = 120002;
constexpr u32 kMeterNumberMask = 0xf0ffffff;

// The static-RAM word of a meter number; -1 for a number past the meters (or negative once the
// flag bits are dropped).
constexpr i32 meter_word(u32 meter) {
  i32 n = static_cast<i32>(meter & kMeterNumberMask);
  return n >= 0 && n < kMeterCount ? kMeterBaseWord + n : -1;
}

}  // namespace platform
