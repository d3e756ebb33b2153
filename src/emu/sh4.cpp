// Contexts, the run loop, the guarded accessors and the jump guards of the SH-4 interpreter.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/attention.h"
#include "base/log.h"
#include "emu/sh4_disasm.h"
#include "emu/sh4_private.h"
#include "emu/warn_log.h"

namespace emu {
namespace sh4 {

Tables g_tables;

namespace {

// Branches between two looks at the attention flag (instructions in the counting loop): enough to
// cost nothing, few enough that a suspend or kill is seen within a millisecond. It also bounds the
// chain of handler tail calls, which an unoptimised build turns into real calls.
#ifdef __OPTIMIZE__
constexpr u32 kPollInterval = 4096;
#else
constexpr u32 kPollInterval = 64;
#endif

void build_tables() {
  Op none = SH4_OP(undefined);
  for (u32 op = 0; op < 0x10000; ++op) {
    g_tables.ops[op] = none.step;
    g_tables.threaded[op] = none.run;
    g_tables.slot_ops[op] = none.step;
    g_tables.slot_then[op] = none.in_slot;
    g_tables.pre[op] = none.pre;
    g_tables.pre_static[op] = none.pre_static;
    g_tables.pre_in_slot[op] = none.pre_in_slot;
  }
  add_integer_rows();
  add_fpu_rows();
  for (u32 op = 0; op < 0x10000; ++op) {
    if (g_tables.claims[op] > 1) {
      base::debug_printf("sh4: opcode %04X is claimed by %u rows of the opcode list\n", op, g_tables.claims[op]);
      std::abort();
    }
  }
}

void ensure_tables() { std::call_once(g_tables.built, build_tables); }

// ---- The pre-decoded ROM code --------------------------------------------------------------------
constexpr size_t kCodeEntries = ROM_IMAGE_RESERVE / 2 + 1;  // one past the end stays empty
constexpr size_t kCodeBytes = kCodeEntries * sizeof(Decoded);

// A jump to 0 is a fault like any other wild jump: functions return to the native caller with rts.
void default_guard(Sh4Context* ctx) {
  if (is_rom_address(&ctx->bases, ctx->pc) || granule_base(ctx->pc)) return;
  base::debug_printf("%s called SYSTEM via a jump table and caused an exception\n", ctx->game_function_name);
  ctx->r[0] = u32(-1);
  ctx->pc = ctx->pr;
}

struct CodeState {
  std::mutex code_mutex;
  std::atomic<bool> predecode{true};
  // What the entries were filled from (written under code_mutex, read without it).
  std::atomic<uintptr_t> code_host{0};
  std::atomic<u32> code_size{0};
  std::atomic<u32> code_seen_generation{~0u};
  bool code_unavailable = false;  // the table could not be reserved: ROM code runs plain
};

// The stack pool: contexts are made and freed for every callback, several times a frame. Nothing
// in it has a destructor: a game task that shut-down had to leave running may still free its
// context while the process's statics are being destroyed.
constexpr size_t kStackPoolLimit = 64;
struct StackPool {
  std::mutex stack_mutex;
  u8* stack_pool[kStackPoolLimit];
  size_t stack_pool_count = 0;
};

struct Guards {
  std::atomic<JumpGuard> jsr_guard{default_guard};
  std::atomic<JumpGuard> jmp_guard{default_guard};
};

// The interpreter's state besides its tables.
struct State {
  CodeState code;
  StackPool stacks;
  Guards guards;
  // Entries are filled under this lock (once each; two tasks reaching an empty entry at once find it
  // filled the second time), so that their plain fields are written by one task only.
  std::mutex decode_mutex;
};
State g_state;

// Makes the entries match the loaded image before a run: after a reload (or a change of the
// switch) they are emptied, and they cover exactly the image. Runs start several times a frame on
// several tasks, so the check that nothing changed takes no lock.
void refresh_code() {
  uintptr_t host = granule_base(ROM_IMAGE_BASE);
  u32 size = host && g_state.code.predecode.load(std::memory_order_relaxed) ? std::min(get_rom_size(), ROM_IMAGE_RESERVE) : 0;
  u32 generation = rom_generation();
  auto unchanged = [&] {
    return host == g_state.code.code_host.load(std::memory_order_acquire) && size == g_state.code.code_size.load(std::memory_order_acquire) &&
           generation == g_state.code.code_seen_generation.load(std::memory_order_acquire);
  };
  if (unchanged()) return;
  std::lock_guard lock(g_state.code.code_mutex);
  if (unchanged()) return;
  g_tables.code_bytes.store(0);
  u32 old_size = g_state.code.code_size.load();
  if (!g_tables.code && size && !g_state.code.code_unavailable) {
    void* p = mmap(nullptr, kCodeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      base::debug_printf("sh4: no memory for pre-decoded code; ROM code runs through the plain decoder\n");
      g_state.code.code_unavailable = true;
    } else {
      g_tables.code = static_cast<Decoded*>(p);
    }
  } else if (g_tables.code && old_size) {
    // Gives the filled pages back; they read as zero (empty entries) again.
    madvise(g_tables.code, std::min(kCodeBytes, (size_t(old_size) / 2 + 2) * sizeof(Decoded)), MADV_DONTNEED);
  }
  g_state.code.code_host.store(host);
  g_state.code.code_size.store(size);
  g_state.code.code_seen_generation.store(generation);
  if (g_tables.code) g_tables.code_bytes.store(size & ~1u);
}

// Goes on with the plain decoder at `pc` (code at the image's end, a slot outside it).
u32 leave_code(Sh4Context* ctx, const Decoded*, u32 pc, u32 left) { return dispatch<false>(ctx, pc, left); }

u8* take_stack() {
  {
    std::lock_guard lock(g_state.stacks.stack_mutex);
    if (g_state.stacks.stack_pool_count > 0) return g_state.stacks.stack_pool[--g_state.stacks.stack_pool_count];
  }
  return static_cast<u8*>(guest::heap_alloc(kSh4StackSize));
}

void give_back_stack(u8* stack) {
  if (!stack) return;
  {
    std::lock_guard lock(g_state.stacks.stack_mutex);
    if (g_state.stacks.stack_pool_count < kStackPoolLimit) {
      g_state.stacks.stack_pool[g_state.stacks.stack_pool_count++] = stack;
      return;
    }
  }
  guest::heap_free(stack);
}

void copy_name(char* dest, const char* name) {
  if (!name) name = "";
  std::strncpy(dest, name, kSh4NameSize - 1);
  dest[kSh4NameSize - 1] = 0;
}

const char* access_name(Access k) {
  switch (k) {
    case Access::Byte: return "BYTE";
    case Access::Word: return "WORD";
    case Access::Long: return "LONG";
    case Access::Float: return "FLOAT";
    case Access::Double: return "DOUBLE";
  }
  return "";
}

// Byte-wise access for misaligned addresses; false when any byte is not backed.
bool copy_guest(u32 address, void* out, u32 size, bool write) {
  for (u32 i = 0; i < size; ++i) {
    if (!granule_base(address + i)) return false;
  }
  for (u32 i = 0; i < size; ++i) {
    u8* p = static_cast<u8*>(guest::host_ptr(address + i));
    if (write) *p = static_cast<const u8*>(out)[i];
    else static_cast<u8*>(out)[i] = *p;
  }
  return true;
}

u32 translated(Sh4Context* ctx, u32 address) { return static_cast<u32>(game_to_host(&ctx->bases, address)); }

void end_with_fault(Sh4Context* ctx) {
  ctx->faulted = true;
  base::debug_printf("Game function %s caused an exception\n", ctx->game_function_name);
}

// The fetch found PC outside guest memory or odd: PC 0 is the normal end of a run.
void fetch_stopped(Sh4Context* ctx) {
  if (ctx->pc == 0) return;
  base::debug_printf("WORD read from %08X caused an exception (Game: %s, System: %s)\n", translated(ctx, ctx->pc),
                     ctx->game_function_name, ctx->system_call_name);
  end_with_fault(ctx);
}

inline bool fetch(u32 pc, u16* op, uintptr_t* at = nullptr) {
  uintptr_t base = granule_base(pc);
  if (__builtin_expect(base == 0 || (pc & 1) != 0, 0)) return false;
  uintptr_t host = base + (pc & guest::kGranuleMask);
  std::memcpy(op, reinterpret_cast<const void*>(host), 2);
  if (at) *at = host;
  return true;
}

// Runs until PC 0, a fetch fault or (kCounted) the instruction count reaches `limit`. True when the
// run ended.
template <bool kCounted>
bool run_loop(Sh4Context* ctx, u64 limit) {
  for (;;) {
    u32 pc = ctx->pc;
    u16 op;
    if constexpr (kCounted) {
      // Step by step, so that the budget is exact.
      for (u32 left = kPollInterval; left; --left) {
        if (ctx->instructions >= limit) {
          ctx->pc = pc;
          return false;
        }
        if (!fetch(pc, &op)) {
          ctx->pc = pc;
          fetch_stopped(ctx);
          return true;
        }
        ctx->instructions += 1 + ((g_tables.delayed[op >> 6] >> (op & 63)) & 1);
        pc = g_tables.ops[op](ctx, opcode_of(op), pc);
      }
      ctx->pc = pc;
    } else {
      u32 stopped;
      uintptr_t at;
      if (in_code(pc) && (pc & 1) == 0) {
        stopped = pre_go(ctx, &g_tables.code[(pc - ROM_IMAGE_BASE) >> 1], pc, kPollInterval);
      } else if (fetch(pc, &op, &at)) {
        stopped = g_tables.threaded[op](ctx, op, pc, kPollInterval, at);
      } else {
        stopped = 1;
      }
      if (stopped) {
        fetch_stopped(ctx);
        return true;
      }
    }
    base::poll_attention();
  }
}

template <bool kCounted>
bool run(Sh4Context* ctx, u64 limit) {
  ensure_tables();
  if constexpr (!kCounted) refresh_code();
  if (!ctx->started) {
    ctx->started = true;
    if (ctx->pc == 0) {
      ctx->r[0] = 0;  // the game function is not implemented
      return true;
    }
  }
  try {
    return run_loop<kCounted>(ctx, limit);
  } catch (const guest::GuestFault&) {
    // A check of our own inside a guard or native call that nobody caught; the attention unwind
    // and everything else go on to the caller.
    end_with_fault(ctx);
    return true;
  }
}

}  // namespace

template <Access K>
typename AccessTraits<K>::T load_slow(Sh4Context* ctx, u32 address) {
  typename AccessTraits<K>::T v{};
  if (copy_guest(address, &v, sizeof v, false)) return v;
  base::debug_printf("%s read from %08X caused an exception (Game: %s, System: %s)\n", access_name(K),
                     translated(ctx, address), ctx->game_function_name, ctx->system_call_name);
  return 0;
}

template <Access K>
void store_slow(Sh4Context* ctx, u32 address, typename AccessTraits<K>::T value) {
  if (copy_guest(address, &value, sizeof value, true)) return;
  const char* g = ctx->game_function_name;
  const char* s = ctx->system_call_name;
  u32 at = translated(ctx, address);
  switch (K) {
    case Access::Byte:
      base::debug_printf("BYTE write (%02X) to %08X caused an exception (Game: %s, System: %s)\n", u32(value), at, g, s);
      break;
    case Access::Word:
      base::debug_printf("WORD write (%04X) to %08X caused an exception (Game: %s, System: %s)\n", u32(value), at, g, s);
      break;
    case Access::Long:
      base::debug_printf("LONG write (%08X) to %08X caused an exception (Game: %s, System: %s)\n", u32(value), at, g, s);
      break;
    case Access::Float:
      base::debug_printf("FLOAT write (%f) to %08X caused an exception (Game: %s, System: %s)\n",
                         double(std::bit_cast<float>(u32(value))), at, g, s);
      break;
    case Access::Double:
      base::debug_printf("DOUBLE write (%f) to %08X caused an exception (Game: %s, System: %s)\n",
                         std::bit_cast<double>(u64(value)), at, g, s);
      break;
  }
}

template u8 load_slow<Access::Byte>(Sh4Context*, u32);
template u16 load_slow<Access::Word>(Sh4Context*, u32);
template u32 load_slow<Access::Long>(Sh4Context*, u32);
template u32 load_slow<Access::Float>(Sh4Context*, u32);
template u64 load_slow<Access::Double>(Sh4Context*, u32);
template void store_slow<Access::Byte>(Sh4Context*, u32, u8);
template void store_slow<Access::Word>(Sh4Context*, u32, u16);
template void store_slow<Access::Long>(Sh4Context*, u32, u32);
template void store_slow<Access::Float>(Sh4Context*, u32, u32);
template void store_slow<Access::Double>(Sh4Context*, u32, u64);

}  // namespace sh4

#ifdef SH4_SLOW_THUNKS
// The C entry points of the slow halves, and the thunks in front of them: the thunk saves every
// register the C ABI lets a call change (but RAX, the result), with XMM0-15, aligns the stack,
// calls, and puts everything back.
extern "C" {
u64 sh4_load_slow_byte(Sh4Context* c, u32 a) noexcept { return sh4::load_slow<sh4::Access::Byte>(c, a); }
u64 sh4_load_slow_word(Sh4Context* c, u32 a) noexcept { return sh4::load_slow<sh4::Access::Word>(c, a); }
u64 sh4_load_slow_long(Sh4Context* c, u32 a) noexcept { return sh4::load_slow<sh4::Access::Long>(c, a); }
u64 sh4_load_slow_float(Sh4Context* c, u32 a) noexcept { return sh4::load_slow<sh4::Access::Float>(c, a); }
u64 sh4_load_slow_double(Sh4Context* c, u32 a) noexcept { return sh4::load_slow<sh4::Access::Double>(c, a); }
void sh4_store_slow_byte(Sh4Context* c, u32 a, u64 v) noexcept { sh4::store_slow<sh4::Access::Byte>(c, a, u8(v)); }
void sh4_store_slow_word(Sh4Context* c, u32 a, u64 v) noexcept { sh4::store_slow<sh4::Access::Word>(c, a, u16(v)); }
void sh4_store_slow_long(Sh4Context* c, u32 a, u64 v) noexcept { sh4::store_slow<sh4::Access::Long>(c, a, u32(v)); }
void sh4_store_slow_float(Sh4Context* c, u32 a, u64 v) noexcept { sh4::store_slow<sh4::Access::Float>(c, a, u32(v)); }
void sh4_store_slow_double(Sh4Context* c, u32 a, u64 v) noexcept { sh4::store_slow<sh4::Access::Double>(c, a, v); }
}

#define SH4_XMM(op, n) op " %xmm" #n ", " #n "*16(%rsp)\n"
#define SH4_XMM_BACK(n) "movdqa " #n "*16(%rsp), %xmm" #n "\n"
#define SH4_THUNK(name)                                                                                   \
  ".text\n.globl " name "_thunk\n.hidden " name "_thunk\n.type " name "_thunk, @function\n.p2align 4\n" \
  name "_thunk:\n"                                                                                        \
  ".cfi_startproc\n"                                                                                     \
  "push %rbp\n.cfi_adjust_cfa_offset 8\n.cfi_rel_offset %rbp, 0\n"                                       \
  "mov %rsp, %rbp\n.cfi_def_cfa_register %rbp\n"                                                         \
  "push %rdi\npush %rsi\npush %rdx\npush %rcx\npush %r8\npush %r9\npush %r10\npush %r11\n"                   \
  "and $-16, %rsp\nsub $256, %rsp\n"                                                                     \
  SH4_XMM("movdqa", 0) SH4_XMM("movdqa", 1) SH4_XMM("movdqa", 2) SH4_XMM("movdqa", 3)                     \
  SH4_XMM("movdqa", 4) SH4_XMM("movdqa", 5) SH4_XMM("movdqa", 6) SH4_XMM("movdqa", 7)                     \
  SH4_XMM("movdqa", 8) SH4_XMM("movdqa", 9) SH4_XMM("movdqa", 10) SH4_XMM("movdqa", 11)                   \
  SH4_XMM("movdqa", 12) SH4_XMM("movdqa", 13) SH4_XMM("movdqa", 14) SH4_XMM("movdqa", 15)                 \
  "call " name "\n"                                                                                      \
  SH4_XMM_BACK(0) SH4_XMM_BACK(1) SH4_XMM_BACK(2) SH4_XMM_BACK(3) SH4_XMM_BACK(4) SH4_XMM_BACK(5)         \
  SH4_XMM_BACK(6) SH4_XMM_BACK(7) SH4_XMM_BACK(8) SH4_XMM_BACK(9) SH4_XMM_BACK(10) SH4_XMM_BACK(11)       \
  SH4_XMM_BACK(12) SH4_XMM_BACK(13) SH4_XMM_BACK(14) SH4_XMM_BACK(15)                                    \
  "lea -64(%rbp), %rsp\n"                                                                                 \
  "pop %r11\npop %r10\npop %r9\npop %r8\npop %rcx\npop %rdx\npop %rsi\npop %rdi\n"                          \
  "pop %rbp\n.cfi_def_cfa %rsp, 8\n"                                                                     \
  "ret\n.cfi_endproc\n.size " name "_thunk, .-" name "_thunk\n"

asm(SH4_THUNK("sh4_load_slow_byte") SH4_THUNK("sh4_load_slow_word") SH4_THUNK("sh4_load_slow_long")
        SH4_THUNK("sh4_load_slow_float") SH4_THUNK("sh4_load_slow_double") SH4_THUNK("sh4_store_slow_byte")
            SH4_THUNK("sh4_store_slow_word") SH4_THUNK("sh4_store_slow_long") SH4_THUNK("sh4_store_slow_float")
                SH4_THUNK("sh4_store_slow_double"));
#endif

namespace sh4 {

void slot_fetch_fault(Sh4Context* ctx, u32 address) {
  base::debug_printf("WORD read from %08X caused an exception (Game: %s, System: %s)\n", translated(ctx, address),
                     ctx->game_function_name, ctx->system_call_name);
  end_with_fault(ctx);
}

void jsr_guard(Sh4Context* ctx) { g_state.guards.jsr_guard.load(std::memory_order_relaxed)(ctx); }
void jmp_guard(Sh4Context* ctx) { g_state.guards.jmp_guard.load(std::memory_order_relaxed)(ctx); }

u32 undefined(Sh4Context*, const Opcode&, u32 pc) { return pc + 2; }

namespace {

PreFn pre_decode(const Decoded* entry) {
  auto* d = const_cast<Decoded*>(entry);
  std::lock_guard lock(g_state.decode_mutex);
  if (PreFn filled = d->fn.load(std::memory_order_acquire)) return filled;
  u32 pc = ROM_IMAGE_BASE + u32(d - g_tables.code) * 2;
  // An instruction (or the slot of a delayed branch) outside the image runs through the plain path.
  auto inside = [](u32 address, u16* op) {
    if (!in_code(address)) return false;
    uintptr_t base = granule_base(address);
    if (!base) return false;
    std::memcpy(op, reinterpret_cast<const void*>(base + (address & guest::kGranuleMask)), 2);
    return true;
  };
  u16 op, next = 0;
  if (!inside(pc, &op)) return leave_code;
  PreFn f = g_tables.pre[op];
  bool has_next = inside(pc + 2, &next);
  // A branch whose target is in the instruction goes there without looking it up, when the
  // target and the way on (past a slot) lie in the image.
  u32 target;
  auto static_ok = [&](u16 branch, u32 at, u32 way_on) {
    return sh4_static_target(branch, at, &target) && in_code(target) && in_code(way_on);
  };
  if ((g_tables.slot_in_entry[op >> 6] >> (op & 63)) & 1) {
    if (!has_next) return leave_code;
    d->slot_op = opcode_of(next);
    d->slot = g_tables.pre_in_slot[next];
    bool is_static = g_tables.pre_static[op] && static_ok(op, pc, pc + 4);
    if (is_static) f = g_tables.pre_static[op];
    if (PreFn with = delayed_with_slot(op, is_static, g_tables.pair[next])) f = with;
  } else if (g_tables.pre_static[op]) {
    if (static_ok(op, pc, pc + 2)) f = g_tables.pre_static[op];
  } else if (has_next && g_tables.pre_then_bt[op]) {
    // Fused with a conditional branch after it (a delayed one needs its slot in the image too).
    Handler branch = g_tables.ops[next];
    u16 slot_op;
    if ((branch == bt || branch == bf) && static_ok(next, pc + 2, pc + 4)) {
      d->slot_op = opcode_of(next);
      f = branch == bt ? g_tables.pre_then_bt[op] : g_tables.pre_then_bf[op];
    } else if ((branch == delayed_step<bts_target> || branch == delayed_step<bfs_target>) &&
               static_ok(next, pc + 2, pc + 6) && inside(pc + 4, &slot_op)) {
      d->target = target;
      d->slot_op = opcode_of(slot_op);
      d->slot = g_tables.pre_in_slot[slot_op];
      bool if_t = branch == delayed_step<bts_target>;
      f = if_t ? g_tables.pre_then_bts[op] : g_tables.pre_then_bfs[op];
      if (PreFn with = then_delayed_with_slot(op, if_t, g_tables.pair[slot_op])) f = with;
    } else if (g_tables.pair[op] && g_tables.pair[next]) {
      d->slot_op = opcode_of(next);
      f = three_operand_form(op, next);
      if (!f) f = paired_form(g_tables.pair[op], g_tables.pair[next]);
    }
  }
  d->op = opcode_of(op);
  d->fn.store(f, std::memory_order_release);
  return f;
}
}  // namespace

u32 pre_decode_and_run(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  return pre_decode(d)(ctx, d, pc, left);
}

void add_row(const char* pattern, Op h) {
  Pattern p = parse_pattern(pattern);
  u16 free = u16(~p.mask);
  // Every value of the free bits, from all clear to all set.
  for (u32 bits = 0;; bits = (bits - free) & free) {
    u32 op = p.value | bits;
    ++g_tables.claims[op];
    g_tables.ops[op] = h.step;
    g_tables.threaded[op] = h.run;
    // A branch in a slot is an illegal slot instruction on the chip; here it is skipped.
    g_tables.slot_ops[op] = h.branch ? undefined : h.step;
    g_tables.slot_then[op] = h.in_slot;
    g_tables.pre[op] = h.pre;
    g_tables.pre_static[op] = h.pre_static;
    g_tables.pre_in_slot[op] = h.pre_in_slot;
    g_tables.pre_then_bt[op] = h.pre_then_bt;
    g_tables.pre_then_bf[op] = h.pre_then_bf;
    g_tables.pre_then_bts[op] = h.pre_then_bts;
    g_tables.pre_then_bfs[op] = h.pre_then_bfs;
    g_tables.pair[op] = h.pair;
    if (h.delayed) g_tables.delayed[op >> 6] |= u64(1) << (op & 63);
    if (h.slot_in_entry) g_tables.slot_in_entry[op >> 6] |= u64(1) << (op & 63);
    if (bits == free) break;
  }
}

}  // namespace sh4

using namespace sh4;

Sh4Context* sh4_create_context_at(u32 address, const char* name) {
  ensure_tables();
  u8* stack = take_stack();
  if (!stack) {
    base::debug_printf("Game function %s: no memory for its stack\n", name ? name : "");
    return nullptr;
  }
  auto* ctx = new Sh4Context();
  ctx->bases = current_bases();
  ctx->pc = address;
  copy_name(ctx->game_function_name, name);
  ctx->stack_block = stack;
  ctx->r[15] = guest::to_guest(stack) + kSh4StackSize - 4;
  sh4_push(ctx, 0);
  return ctx;
}

void sh4_free_context(Sh4Context* ctx) {
  if (!ctx) return;
  give_back_stack(ctx->stack_block);
  delete ctx;
}

// Outgoing stack arguments get a fixed area below the initial stack pointer so that they land in
// ABI order (the fifth argument at @R15) whatever order they are set in.
constexpr u32 kMaxStackArgs = 16;

void sh4_set_arg(int i, Sh4Context* ctx, u32 value) {
  if (i < 0) return;
  if (i <= 3) {
    ctx->r[4 + i] = value;
    return;
  }
  u32 slot = u32(i - 4);
  if (slot >= kMaxStackArgs) {
    base::debug_printf("Game function %s: argument %d not passed (at most %u)\n", ctx->game_function_name, i,
                       kMaxStackArgs + 4);
    return;
  }
  if (!ctx->stack_args) {
    ctx->r[15] -= 4 * kMaxStackArgs;
    ctx->stack_args = ctx->r[15];
  }
  store<Access::Long>(ctx, ctx->stack_args + 4 * slot, value);
}

void sh4_push(Sh4Context* ctx, u32 value) {
  ctx->r[15] -= 4;
  store<Access::Long>(ctx, ctx->r[15], value);
}

u32 call_game_function(const char* name, u32 address, const u32* args, int n) {
  Sh4Context* ctx = sh4_create_context_at(address, name);
  if (!ctx) return 0;
  Sh4ContextFree guard{ctx};
  for (int i = 0; i < n; ++i) sh4_set_arg(i, ctx, args[i]);
  sh4_run(ctx);
  return ctx->r[0];
}

namespace {
thread_local int t_game_call_nesting = 0;
struct Nested {
  Nested() { ++t_game_call_nesting; }
  ~Nested() { --t_game_call_nesting; }  // also when a killed task unwinds out of the run
};
}  // namespace

void sh4_run(Sh4Context* ctx) {
  if (t_game_call_nesting >= kMaxGameCallNesting) {
    warn_logf("game function %s not run: game calls nested %d deep on this thread", ctx->game_function_name,
              kMaxGameCallNesting);
    return;
  }
  Nested nested;
  run<false>(ctx, 0);
}

bool sh4_run_budget(Sh4Context* ctx, u64 max_instructions) {
  return run<true>(ctx, ctx->instructions + max_instructions);
}

void sh4_exec_current(Sh4Context* ctx) {
  ensure_tables();
  u32 pc = ctx->pc;
  g_tables.ops[ctx->opcode](ctx, opcode_of(ctx->opcode), pc);
  ctx->pc = pc;  // jsr and jmp write PC for their guards
}

void sh4_set_predecode(bool on) { g_state.code.predecode.store(on); }

void sh4_release_stack_pool() {
  u8* pool[kStackPoolLimit];
  size_t count;
  {
    std::lock_guard lock(g_state.stacks.stack_mutex);
    count = g_state.stacks.stack_pool_count;
    std::copy_n(g_state.stacks.stack_pool, count, pool);
    g_state.stacks.stack_pool_count = 0;
  }
  for (size_t i = 0; i < count; ++i) guest::heap_free(pool[i]);
}

void sh4_set_jump_guards(JumpGuard jsr, JumpGuard jmp) {
  g_state.guards.jsr_guard.store(jsr ? jsr : default_guard);
  g_state.guards.jmp_guard.store(jmp ? jmp : default_guard);
}

u8 sh4_read_byte(Sh4Context* ctx, u32 address) { return load<Access::Byte>(ctx, address); }
u16 sh4_read_word(Sh4Context* ctx, u32 address) { return load<Access::Word>(ctx, address); }
u32 sh4_read_long(Sh4Context* ctx, u32 address) { return load<Access::Long>(ctx, address); }
float sh4_read_float(Sh4Context* ctx, u32 address) {
  return std::bit_cast<float>(load<Access::Float>(ctx, address));
}
double sh4_read_double(Sh4Context* ctx, u32 address) {
  return std::bit_cast<double>(load<Access::Double>(ctx, address));
}
void sh4_write_byte(Sh4Context* ctx, u32 address, u8 value) { store<Access::Byte>(ctx, address, value); }
void sh4_write_word(Sh4Context* ctx, u32 address, u16 value) { store<Access::Word>(ctx, address, value); }
void sh4_write_long(Sh4Context* ctx, u32 address, u32 value) { store<Access::Long>(ctx, address, value); }
void sh4_write_float(Sh4Context* ctx, u32 address, float value) {
  store<Access::Float>(ctx, address, std::bit_cast<u32>(value));
}
void sh4_write_double(Sh4Context* ctx, u32 address, double value) {
  store<Access::Double>(ctx, address, std::bit_cast<u64>(value));
}

}  // namespace emu
