#include "emu/bridge.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "emu/bridge_private.h"
#include "emu/callbacks.h"
#include "emu/emu_state.h"
#include "emu/native_entry.h"
#include "emu/run_records.h"
#include "emu/syscall_private.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"
#include "platform/board.h"
#include "platform/gos.h"
#include "platform/gos_start.h"

namespace emu {
namespace {

constexpr BridgeState& g_state = g_emu.bridge;

u32 shape_result(Sh4Context* ctx, int row, u32 value) {
  switch (syscall_result_form(row)) {
    case SyscallResult::Zero: return 0;
    case SyscallResult::Byte: return value & 0xFF;
    case SyscallResult::Half: return value & 0xFFFF;
    case SyscallResult::Pointer: return host_of(ctx, value);
    case SyscallResult::Value: break;
  }
  return value;
}

// Runs a row's handler with the fault guard; R0 = its shaped result, 0 for a row without a
// handler (or past the table), -1 after a fault.
void run_row(Sh4Context* ctx, int row) {
  SyscallHandler handler = syscall_handler(row);
  if (!handler) {
    const SyscallRow* r = syscall_row(row);
    ctx->r[0] = r && r->args != SyscallArgs::none ? not_available(ctx, row) : 0;
    return;
  }
  u32 result = 0;
  if (guarded([&] { result = handler(ctx); })) {
    ctx->r[0] = shape_result(ctx, row, result);
  } else {
    gos::uprintf("%s called %s and caused an exception\n", ctx->game_function_name, syscall_row(row)->name);
    ctx->r[0] = static_cast<u32>(-1);
  }
}

void copy_name(char* dst, const char* src) { std::snprintf(dst, kSh4NameSize, "%s", src ? src : ""); }

// The four entries of a recorded interface that take a game callback, with where the callback
// and the other arguments sit.
struct WrappedEntry {
  int index;
  const char* callback_name;
  NativeArg args[5];
  int count;
};
constexpr NativeArg I = NativeArg::Int, P = NativeArg::Ptr, C = NativeArg::Callback;
const WrappedEntry kWrapped[] = {
    {15, "playntimes callback", {I, I, C, P}, 4},
    {16, "playrange callback", {I, I, I, C, P}, 5},
    {2, "engine callback", {C, P}, 2},
    {28, "object callback", {I, C, P}, 3},
};

// The entries above are the 3D interface's. Another recorded table is not read at those places:
// a shorter one (the reel table has ten entries) ends before them, and where one of its own entries
// stood there it would lose its arguments to the 3D entry's form.
constexpr const char* kWrappedInterface = "3d.api";

// An entry of a recorded interface that takes a game callback. True when it handled the call.
bool call_wrapped_entry(Sh4Context* ctx, const NativeEntry* entry) {
  for (const InterfaceSlot& slot : g_state.interfaces) {
    u32 table = slot.table.load(std::memory_order_acquire);
    if (!table || std::strcmp(slot.name, kWrappedInterface) != 0) continue;
    for (const WrappedEntry& w : kWrapped) {
      u32 at = 0;
      if (!guarded([&] { at = guest::load<u32>(table + 4 * w.index); }) || at != ctx->pc) continue;
      NativeCall call;
      call.ctx = ctx;
      call.count = w.count;
      for (int k = 0; k < w.count; ++k) {
        u32 word = k < 4 ? (w.args[k] == P ? get_ptr_param(ctx, 4 + k) : get_reg_param(ctx, 4 + k))
                         : get_stack_ptr_param(ctx, k - 4);
        call.word[k] = word;
        if (w.args[k] == C) call.callback[k] = register_game_callback(w.callback_name, word);
      }
      ctx->r[0] = entry->fn(call);
      return true;
    }
  }
  return false;
}

// A native entry (math table, interface tables, any other native table), else the fault path.
// Never runs host code for an address that is not a registered entry.
void call_native(Sh4Context* ctx) {
  const NativeEntry* entry = native_entry_at(ctx->pc);
  bool ok = entry && guarded([&] {
    if (call_wrapped_entry(ctx, entry)) return;
    NativeCall call = native_entry_collect(ctx, *entry);
    native_entry_store_result(ctx, *entry, entry->fn(call));
  });
  if (!ok) {
    gos::uprintf("%s called SYSTEM via a jump table and caused an exception\n", ctx->game_function_name);
    ctx->r[0] = static_cast<u32>(-1);
  }
}

void guard(Sh4Context* ctx) {
  u32 h = host_of(ctx, ctx->pc);
  if (is_syscall_stub(h)) {
    int row = syscall_stub_row(ctx->pc);
    if (const SyscallRow* entry = syscall_row(row)) copy_name(ctx->system_call_name, entry->name);
    run_row(ctx, row);
    ctx->pc = ctx->pr;
    return;
  }
  if (is_rom_address(&ctx->bases, ctx->pc)) return;
  call_native(ctx);
  ctx->pc = ctx->pr;
}

// The platform functions that game code reaches through the gos call, each with the arguments
// that call passes on.
void register_gos_targets() {
  using A = NativeArg;
  using R = NativeResult;
  native_entry_register("sys_next_sequence", NativeSignature(R::Int, {}),
                        [](NativeCall&) { return platform::sys_next_sequence(); });
  native_entry_register("pcw_lamp_on", NativeSignature(R::Int, {A::Int, A::Int}), [](NativeCall& c) {
    return static_cast<u32>(platform::pcw_lamp_on(static_cast<int>(c.word[0]), static_cast<int>(c.word[1])));
  });
  native_entry_register("pcw_lamp_off", NativeSignature(R::Int, {A::Int, A::Int}), [](NativeCall& c) {
    return static_cast<u32>(platform::pcw_lamp_off(static_cast<int>(c.word[0]), static_cast<int>(c.word[1])));
  });
}

}  // namespace

void bridge_install() {
  static std::once_flag once;
  std::call_once(once, register_gos_targets);
  sh4_set_jump_guards(jsr_guard, jmp_guard);
}

void bridge_install_console() {
  bridge_install();
  base::set_log_sink([](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  });
}

void jsr_guard(Sh4Context* ctx) { guard(ctx); }

// A compiler turns `return f(x)` into a jmp, so a jmp reaches natives, the math table and the
// wrapped interface entries exactly as a jsr does; PR then holds the caller's own return address.
void jmp_guard(Sh4Context* ctx) { guard(ctx); }

void syscall_by_address(Sh4Context* ctx) {
  if (!is_syscall_stub(host_of(ctx, ctx->pc))) {
    ctx->r[0] = 0;
    return;
  }
  run_row(ctx, syscall_stub_row(ctx->pc));
}

u32 get_reg_param(Sh4Context* ctx, int n) {
  u32 v = ctx->r[n & 15];
  if (v == kFillPattern) {
    warn_logf("system fn %s has bad reg parameter %d = %08X", ctx->system_call_name, n, v);
    return 0;
  }
  return v;
}

// R15 comes from the game and need not be a multiple of 4: the words are read as copies.
u32 get_stack_param(Sh4Context* ctx, int i) { return guest::load<u32>(ctx->r[15] + 4 * u32(i)); }
float get_float_param(Sh4Context* ctx, int i) { return fr_float(ctx, i & 15); }
u32 get_ptr_param(Sh4Context* ctx, int n) { return host_of(ctx, ctx->r[n & 15]); }
u32 get_stack_ptr_param(Sh4Context* ctx, int i) { return host_of(ctx, get_stack_param(ctx, i)); }
u32 get_arg(Sh4Context* ctx, int k) { return k < 4 ? get_reg_param(ctx, 4 + k) : get_stack_param(ctx, k - 4); }
u32 get_ptr_arg(Sh4Context* ctx, int k) { return k < 4 ? get_ptr_param(ctx, 4 + k) : get_stack_ptr_param(ctx, k - 4); }

GameCallbackThunk get_callback_param(Sh4Context* ctx, int n, const char* name) {
  return register_game_callback(name, get_reg_param(ctx, n));
}

u32 host_word(Sh4Context* ctx, u32 word) { return host_of(ctx, word); }

void register_interface(const char* name, i32 version, u32 table) {
  if (!table) return;
  std::lock_guard lock(g_state.interface_mutex);
  for (InterfaceSlot& slot : g_state.interfaces) {
    if (slot.table.load(std::memory_order_relaxed) == table) return;
  }
  for (InterfaceSlot& slot : g_state.interfaces) {
    if (slot.table.load(std::memory_order_relaxed) == 0) {
      slot.version = version;
      std::snprintf(slot.name, sizeof slot.name, "%s", name ? name : "");
      slot.table.store(table, std::memory_order_release);
      return;
    }
  }
}

u32 interface_slot_table(int i) {
  return i >= 0 && i < kInterfaceSlots ? g_state.interfaces[i].table.load(std::memory_order_acquire) : 0;
}

base::RunRecord interfaces_run_record() {
  return {"emu: game interfaces", [] { base::renew(g_state); }, [] { return base::is_new(g_state); }};
}

base::RunRecords emu_run_records() {
  return {warn_log_run_record(), interfaces_run_record(), interface_registry_run_record(), callbacks_run_record(),
          gss_run_record(), math_table_run_record(), stdlib_run_record()};
}

}  // namespace emu
