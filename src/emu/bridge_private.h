// Bridge internals shared by the system-call table, the game functions and the natives.
#pragma once

#include <exception>
#include <string>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"

namespace emu {

// Runs `body` under the bridge's fault guard: our own checks (bad guest pointer, bad handle,
// bounds) throw std::exception-derived errors; anything else (gos::TaskKilled, which a killed
// task unwinds with) passes through.
// Returns false after a fault.
template <class F>
bool guarded(F&& body) {
  try {
    body();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The host address of a game address as a 32-bit value (identity unless the address lies in a
// rebased region, whose blocks live in the low guest heap).
inline u32 host_of(Sh4Context* ctx, u32 address) { return static_cast<u32>(game_to_host(&ctx->bases, address)); }

}  // namespace emu
