/*
 * Runs a callback word either as a host function or in the SH-4 interpreter, and returns its
 * result, or 0 when it cannot be started.
 */
#include "engine3d/game_call.h"

#include <bit>

#include "emu/memory_map.h"
#include "emu/native_entry.h"
#include "emu/sh4.h"
#include "emu/warn_log.h"

namespace e3d {

GuestArg GuestArg::F(float v) { return GuestArg{std::bit_cast<u32>(v), true}; }

u32 call_guest_function(const char* name, u32 function, std::initializer_list<GuestArg> args) {
  if (const emu::NativeEntry* entry = emu::native_entry_at(function)) {
    emu::NativeCall call;
    for (const GuestArg& a : args) {
      if (call.count < emu::kNativeMaxArgs) call.word[call.count++] = a.bits;
    }
    return entry->fn(call);
  }
  if (!emu::is_rom_address(nullptr, function)) {
    emu::warn_logf("%s: %08X is neither a native entry nor game code", name, function);
    return 0;
  }
  emu::Sh4Context* ctx = emu::sh4_create_context_at(function, name);
  if (!ctx) return 0;
  emu::Sh4ContextFree guard{ctx};
  int ints = 0, floats = 0;
  for (const GuestArg& a : args) {
    // Integers and floats are counted separately: (1, F(2), 3) fills integer slots 0 and 1 and
    // FR4. Floats beyond the float registers take the next integer slot as raw bits.
    if (a.is_float && floats < emu::kFloatArgRegs) {
      ctx->fr[4 + floats++] = a.bits;
    } else {
      emu::sh4_set_arg(ints++, ctx, a.bits);
    }
  }
  emu::sh4_run(ctx);
  return ctx->r[0];
}

}  // namespace e3d
