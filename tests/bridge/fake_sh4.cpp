/*
 * Runs registered host functions in place of SH-4 code, looked up by the context's pc. A call
 * builds a context with its own guest stack, places the arguments, runs and reads R0 before the
 * context is freed. Each run with a nonzero pc is logged first, even when no code is registered
 * for it.
 */
#include "fake_sh4.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/guest_memory.h"

namespace fake {
namespace {
std::mutex g_mutex;
std::map<u32, GameCode> g_code;
std::vector<Call> g_calls;
emu::JumpGuard g_jsr = nullptr, g_jmp = nullptr;
}  // namespace

void set_game_code(u32 address, GameCode code) {
  std::lock_guard lock(g_mutex);
  g_code[address] = std::move(code);
}
// The jump guards stay as last set.
void clear() {
  std::lock_guard lock(g_mutex);
  g_code.clear();
  g_calls.clear();
}
const std::vector<Call>& calls() { return g_calls; }
emu::JumpGuard jsr_guard() { return g_jsr; }
emu::JumpGuard jmp_guard() { return g_jmp; }

}  // namespace fake

namespace emu {

Sh4Context* sh4_create_context_at(u32 address, const char* name) {
  auto* ctx = new Sh4Context();
  ctx->pc = address;
  std::snprintf(ctx->game_function_name, kSh4NameSize, "%s", name ? name : "");
  ctx->stack_block = static_cast<u8*>(guest::heap_calloc(kSh4StackSize));
  // Starts at the block's last word; the push of 0 below then leaves R15 8 bytes under the block's
  // end.
  ctx->r[15] = guest::to_guest(ctx->stack_block) + kSh4StackSize - 4;
  ctx->bases = current_bases();
  sh4_push(ctx, 0);
  return ctx;
}

void sh4_free_context(Sh4Context* ctx) {
  if (!ctx) return;
  guest::heap_free(ctx->stack_block);
  delete ctx;
}

// As the interpreter does: arguments beyond the fourth in ABI order, the fifth at @R15, in an area
// below the initial stack pointer.
void sh4_set_arg(int i, Sh4Context* ctx, u32 value) {
  constexpr u32 kStackArgs = 16;
  if (i < 0 || i >= 4 + int(kStackArgs)) return;
  if (i <= 3) {
    ctx->r[4 + i] = value;
    return;
  }
  // The first stack argument reserves all 16 words (64 bytes) at once, so later ones keep their
  // place whatever the order: i = 5 goes to stack_args + 4. Indexes from 20 up are dropped.
  if (!ctx->stack_args) {
    ctx->r[15] -= 4 * kStackArgs;
    ctx->stack_args = ctx->r[15];
  }
  *guest::host_as<u32>(ctx->stack_args + 4 * u32(i - 4)) = value;
}

void sh4_push(Sh4Context* ctx, u32 value) {
  ctx->r[15] -= 4;
  *guest::host_as<u32>(ctx->r[15]) = value;
}

void sh4_run(Sh4Context* ctx) {
  if (ctx->pc == 0) {
    ctx->r[0] = 0;
    return;
  }
  // Copied out so that it runs after the lock is released: code that calls the game again would
  // otherwise lock g_mutex twice.
  fake::GameCode code;
  {
    std::lock_guard lock(fake::g_mutex);
    fake::Call call{ctx->game_function_name, ctx->pc, {}, {}};
    std::memcpy(call.r, ctx->r, sizeof call.r);
    for (int i = 0; i < 8; ++i) {
      u32 a = ctx->r[15] + 4 * i;
      call.stack[i] = guest::is_mapped(a, 4) ? *guest::host_as<u32>(a) : 0;
    }
    fake::g_calls.push_back(call);
    auto it = fake::g_code.find(ctx->pc);
    if (it != fake::g_code.end()) code = it->second;
  }
  if (code) code(ctx);
}

u32 call_game_function(const char* name, u32 address, const u32* args, int n) {
  Sh4Context* ctx = sh4_create_context_at(address, name);
  for (int i = 0; i < n; ++i) sh4_set_arg(i, ctx, args[i]);
  sh4_run(ctx);
  u32 r0 = ctx->r[0];
  sh4_free_context(ctx);
  return r0;
}

void sh4_set_jump_guards(JumpGuard jsr, JumpGuard jmp) {
  fake::g_jsr = jsr;
  fake::g_jmp = jmp;
}

}  // namespace emu
