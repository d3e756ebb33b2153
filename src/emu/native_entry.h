// Native entries: 32-bit addresses in a range that is never mapped, each standing for one host
// function the game may call through a function-pointer table (math table, property interface,
// interface tables). A host function address does not fit in the game's 32-bit pointers, so the
// tables handed to the game hold these addresses and the bridge dispatches on them.
#pragma once

#include <bit>
#include <initializer_list>

#include "base/types.h"
#include "emu/sh4.h"

namespace emu {

// Above the guest heap (which stays below 0x80000000) and every fixed region; never mapped.
constexpr u32 kNativeEntryBase = 0xE0000000;
constexpr u32 kNativeEntryStride = 4;
constexpr u32 kNativeEntryCapacity = 4096;
constexpr int kNativeMaxArgs = 8;
constexpr int kIntArgRegs = 4;    // R4-R7
constexpr int kFloatArgRegs = 8;  // FR4-FR11

enum class NativeArg : u8 { Int, Ptr, Float, Callback };
enum class NativeResult : u8 { None, Int, Ptr, Float };

using GameCallbackThunk = u32 (*)(u32, u32, u32, u32);

// The arguments of one call as the bridge collected them. Integers and guest pointers are the
// game's words; floats are bit patterns; a callback argument keeps the game address in `word` and
// has its native thunk in `callback` (null when no slot was free or the address was 0).
struct NativeCall {
  Sh4Context* ctx = nullptr;
  int count = 0;
  u32 word[kNativeMaxArgs] = {};
  GameCallbackThunk callback[kNativeMaxArgs] = {};
  float f(int i) const { return std::bit_cast<float>(word[i]); }
};

// Result as 32 bits (a float result as its bit pattern).
using NativeFn = u32 (*)(NativeCall& call);

struct NativeSignature {
  NativeResult result = NativeResult::Int;
  int count = 0;
  NativeArg args[kNativeMaxArgs] = {};

  constexpr NativeSignature() = default;
  constexpr NativeSignature(NativeResult r, std::initializer_list<NativeArg> a) : result(r) {
    for (NativeArg k : a) {
      if (count < kNativeMaxArgs) args[count++] = k;
    }
  }
};

struct NativeEntry {
  const char* name = nullptr;
  NativeSignature signature;
  NativeFn fn = nullptr;
  const char* callback_name = nullptr;  // name given to thunks made for callback arguments
  u32 address = 0;
};

// Registers a native function and returns its entry address; 0 when the range is full. `name`
// and `callback_name` must outlive the run (string literals).
u32 native_entry_register(const char* name, const NativeSignature& signature, NativeFn fn,
                          const char* callback_name = nullptr);

// The address of the first entry registered under `name`; 0 when none.
u32 native_entry_find(const char* name);

// The entry at an address, or null for any address that is not a registered entry.
const NativeEntry* native_entry_at(u32 address);
inline bool is_native_entry_range(u32 address) {
  return address >= kNativeEntryBase && address < kNativeEntryBase + kNativeEntryCapacity * kNativeEntryStride;
}

// Collects the arguments of `entry` from the context by the Renesas convention: integer-class
// arguments from R4-R7 then the stack, floats from FR4-FR11 then the stack, stack words in
// argument order. Callback arguments are turned into thunks.
NativeCall native_entry_collect(Sh4Context* ctx, const NativeEntry& entry);
// Stores a result by the entry's result kind: R0, or FR0 for a float.
void native_entry_store_result(Sh4Context* ctx, const NativeEntry& entry, u32 value);

}  // namespace emu
