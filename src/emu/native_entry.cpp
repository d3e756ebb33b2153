/*
 * Keeps a table of host functions that the game reaches through made-up 32-bit addresses.
 * Registration appends an entry and hands out its address, and lookups by name or address turn it
 * back into the entry. For a call, the collector reads the arguments out of the SH-4 context as
 * the entry's signature describes, and the result is stored back by the same signature. Entries
 * are appended and never removed here, so an address stays good once given out.
 */
#include "emu/native_entry.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "emu/bridge.h"
#include "emu/callbacks.h"
#include "emu/emu_state.h"

namespace emu {
namespace {

constexpr NativeEntryState& g_state = g_emu.natives;

}  // namespace

u32 native_entry_register(const char* name, const NativeSignature& signature, NativeFn fn,
                          const char* callback_name) {
  if (!fn || signature.count > kNativeMaxArgs) return 0;
  std::lock_guard lock(g_state.register_mutex);
  // Relaxed is enough here, since the mutex keeps other writers out. The first entry gets
  // 0xE0000000, the fourth 0xE000000C.
  u32 i = g_state.count.load(std::memory_order_relaxed);
  if (i >= kNativeEntryCapacity) return 0;
  NativeEntry& e = g_state.entries[i];
  e.name = name;
  e.signature = signature;
  e.fn = fn;
  e.callback_name = callback_name;
  e.address = kNativeEntryBase + i * kNativeEntryStride;
  // Publishing the count last, with release order, lets readers that load it with acquire go
  // without the mutex: an index below the count is a fully written entry.
  g_state.count.store(i + 1, std::memory_order_release);
  return e.address;
}

u32 native_entry_find(const char* name) {
  u32 count = g_state.count.load(std::memory_order_acquire);
  for (u32 i = 0; name && i < count; ++i) {
    if (g_state.entries[i].name && std::strcmp(g_state.entries[i].name, name) == 0) return g_state.entries[i].address;
  }
  return 0;
}

const NativeEntry* native_entry_at(u32 address) {
  if (!is_native_entry_range(address)) return nullptr;
  u32 offset = address - kNativeEntryBase;
  if (offset % kNativeEntryStride) return nullptr;
  u32 i = offset / kNativeEntryStride;
  if (i >= g_state.count.load(std::memory_order_acquire)) return nullptr;
  return &g_state.entries[i];
}

NativeCall native_entry_collect(Sh4Context* ctx, const NativeEntry& entry) {
  NativeCall call;
  call.ctx = ctx;
  call.count = entry.signature.count;
  int next_int = 0, next_float = 0, next_stack = 0;
  // Integer and float registers are counted apart, but both kinds share one stack counter. Int,
  // Float, Int takes R4, FR4, R5; a fifth integer takes stack word 0, and a ninth float would take
  // the next free word.
  for (int k = 0; k < entry.signature.count; ++k) {
    NativeArg kind = entry.signature.args[k];
    u32 w;
    if (kind == NativeArg::Float) {
      w = next_float < kFloatArgRegs ? ctx->fr[4 + next_float++] : get_stack_param(ctx, next_stack++);
    } else if (next_int < kIntArgRegs) {
      int reg = 4 + next_int++;
      w = kind == NativeArg::Int ? get_reg_param(ctx, reg) : get_ptr_param(ctx, reg);
    } else {
      w = kind == NativeArg::Ptr ? get_stack_ptr_param(ctx, next_stack++) : get_stack_param(ctx, next_stack++);
    }
    call.word[k] = w;
    if (kind == NativeArg::Callback) {
      call.callback[k] = register_game_callback(entry.callback_name ? entry.callback_name : entry.name, w);
    }
  }
  return call;
}

void native_entry_store_result(Sh4Context* ctx, const NativeEntry& entry, u32 value) {
  switch (entry.signature.result) {
    case NativeResult::Float: ctx->fr[0] = value; break;
    case NativeResult::None: ctx->r[0] = 0; break;
    default: ctx->r[0] = value; break;
  }
}

}  // namespace emu
