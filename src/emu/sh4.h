// The SH-4 interpreter: one context per native-to-game call, run on the calling thread until the
// game function returns to address 0.
#pragma once

#include <bit>

#include "base/types.h"
#include "emu/memory_map.h"

namespace emu {

constexpr u32 kSh4StackSize = 0x8000;
constexpr u32 kSh4NameSize = 256;

// SR bits the interpreter uses.
constexpr u32 SR_T = 1u << 0;
constexpr u32 SR_S = 1u << 1;
constexpr u32 SR_Q = 1u << 8;
constexpr u32 SR_M = 1u << 9;
// FPSCR bits.
constexpr u32 FPSCR_PR = 1u << 19;
constexpr u32 FPSCR_SZ = 1u << 20;
constexpr u32 FPSCR_FR = 1u << 21;
constexpr u32 FPSCR_MASK = 0x003FFFFF;

struct Sh4Context {
  u32 pc = 0;
  u32 r[16] = {};
  // Floating-point registers as raw bits (single precision values; a DR pair is two of them, the
  // even register holding the high word as on the chip).
  u32 fr[16] = {};
  u32 xf[16] = {};
  u32 mach = 0, macl = 0;
  u32 fpscr = 0;
  u32 fpul = 0;
  u32 pr = 0;
  u32 r_bank[8] = {};
  u32 gbr = 0, vbr = 0, ssr = 0, sgr = 0, spc = 0, dbr = 0;
  // SR without T, and T apart (0 or 1): nearly every compare writes T and every conditional
  // branch reads it. sh4_get_sr / sh4_set_sr give the whole register.
  u32 sr = 0;
  u32 t = 0;
  MemoryBases bases;
  u16 opcode = 0;  // for sh4_exec_current; the run loop passes opcodes to handlers directly
  char game_function_name[kSh4NameSize] = {};
  char system_call_name[kSh4NameSize] = {};
  u8* stack_block = nullptr;  // private stack in the guest heap
  bool faulted = false;       // the run ended on a fault (fetch outside guest memory, ...)
  u32 stack_args = 0;         // guest address of the outgoing stack arguments, 0 until the first
  u64 instructions = 0;       // instructions run by sh4_run_budget (delay slots included)
  bool started = false;       // the first run has begun
};

inline u32 sh4_get_sr(const Sh4Context* ctx) { return ctx->sr | ctx->t; }
inline void sh4_set_sr(Sh4Context* ctx, u32 value) {
  ctx->sr = value & ~SR_T;
  ctx->t = value & SR_T;
}

inline float fr_float(const Sh4Context* ctx, int n) { return std::bit_cast<float>(ctx->fr[n]); }
inline void set_fr_float(Sh4Context* ctx, int n, float v) { ctx->fr[n] = std::bit_cast<u32>(v); }

// Context for row i of the game-function table (PC from the trampoline's target word).
Sh4Context* sh4_create_context(int i);
// Context that will run code at `address` under `name` (no table lookup, no warning).
Sh4Context* sh4_create_context_at(u32 address, const char* name);
void sh4_free_context(Sh4Context* ctx);
// Frees its context when it goes, also when a killed task unwinds out of the run.
struct Sh4ContextFree {
  Sh4Context* ctx;
  ~Sh4ContextFree() { sh4_free_context(ctx); }
};
void sh4_set_arg(int i, Sh4Context* ctx, u32 value);
void sh4_push(Sh4Context* ctx, u32 value);
u32 call_game_function(const char* name, u32 address, const u32* args, int n);
// Game runs (sh4_run) one thread may have inside each other. Game code that reaches its own
// native entry again (a callback slot, a statistics entry, a `gos` target) would otherwise nest
// until the host stack ends; past the bound the run does not start, so the call answers 0 as a game
// function that cannot run does, with a warning line, and the game goes on. Games nest a few deep.
constexpr int kMaxGameCallNesting = 32;
void sh4_run(Sh4Context* ctx);
// sh4_run with a budget, stepping one instruction at a time and counting them in
// ctx->instructions: stops once `max_instructions` more have run (a delayed branch and its slot
// count as two and are not split) and returns false with PC at the next instruction; true when
// the run ended as sh4_run ends. sh4_run itself does not count.
bool sh4_run_budget(Sh4Context* ctx, u64 max_instructions);
// Runs the instruction in ctx->opcode, then puts back the PC it had before.
void sh4_exec_current(Sh4Context* ctx);
// ROM code runs pre-decoded (see sh4_private.h), filled again after every (re)load of the image
// (set_rom_size). On by default; off, from the next run on, ROM code runs through the plain
// decoder (for tests and benchmarks that compare the two).
void sh4_set_predecode(bool on);
// Gives the pooled context stacks back to the guest heap (leak checks in tests).
void sh4_release_stack_pool();

// The bridge hooks called by jsr and jmp after the delay slot (PC = target, PR = return address
// for jsr). The default treats a target outside guest memory as a fault.
using JumpGuard = void (*)(Sh4Context* ctx);
void sh4_set_jump_guards(JumpGuard jsr_guard, JumpGuard jmp_guard);

// Guarded accessors: never fault the host; a bad address logs the message and yields 0.
u8 sh4_read_byte(Sh4Context* ctx, u32 address);
u16 sh4_read_word(Sh4Context* ctx, u32 address);
u32 sh4_read_long(Sh4Context* ctx, u32 address);
float sh4_read_float(Sh4Context* ctx, u32 address);
double sh4_read_double(Sh4Context* ctx, u32 address);
void sh4_write_byte(Sh4Context* ctx, u32 address, u8 value);
void sh4_write_word(Sh4Context* ctx, u32 address, u16 value);
void sh4_write_long(Sh4Context* ctx, u32 address, u32 value);
void sh4_write_float(Sh4Context* ctx, u32 address, float value);
void sh4_write_double(Sh4Context* ctx, u32 address, double value);

}  // namespace emu
