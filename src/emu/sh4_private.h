// Internals shared by the interpreter's translation units: the handler table, the fast memory path
// and the helpers every instruction handler uses.
#pragma once

#include <cstring>

#include "base/guest_memory.h"
#include "emu/sh4.h"

namespace emu::sh4 {

// Every handler gets the context and its own opcode and sets PC itself.
using Handler = void (*)(Sh4Context* ctx, u32 op);

// One entry per opcode value, filled once before the first run.
extern Handler g_ops[0x10000];

// Decoders for the two halves of the instruction set; nullptr for an encoding that is not theirs.
Handler decode_integer(u32 op);
Handler decode_fpu(u32 op);
void undefined(Sh4Context* ctx, u32 op);
// True for the handlers of the branch instructions (delayed or not).
bool is_branch(Handler h);

// Access kinds, named as the fault messages name them.
enum class Access { Byte, Word, Long, Float, Double };

template <Access K>
struct AccessTraits;
template <>
struct AccessTraits<Access::Byte> { using T = u8; };
template <>
struct AccessTraits<Access::Word> { using T = u16; };
template <>
struct AccessTraits<Access::Long> { using T = u32; };
template <>
struct AccessTraits<Access::Float> { using T = u32; };
template <>
struct AccessTraits<Access::Double> { using T = u64; };

// Out-of-line halves of the accessors: misaligned accesses (assembled byte by byte, so they cannot
// run off the end of a mapping) and faults (message, read value 0, write skipped).
template <Access K>
typename AccessTraits<K>::T load_slow(Sh4Context* ctx, u32 address);
template <Access K>
void store_slow(Sh4Context* ctx, u32 address, typename AccessTraits<K>::T value);

inline uintptr_t granule_base(u32 address) { return guest::g_granule_host[address >> guest::kGranuleShift]; }

// The fast path: one table load and an add. Aligned accesses never cross a granule.
template <Access K>
inline typename AccessTraits<K>::T load(Sh4Context* ctx, u32 address) {
  using T = typename AccessTraits<K>::T;
  uintptr_t base = granule_base(address);
  if (__builtin_expect(base != 0 && (address & (sizeof(T) - 1)) == 0, 1)) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(base + (address & guest::kGranuleMask)), sizeof(T));
    return v;
  }
  return load_slow<K>(ctx, address);
}

template <Access K>
inline void store(Sh4Context* ctx, u32 address, typename AccessTraits<K>::T value) {
  using T = typename AccessTraits<K>::T;
  uintptr_t base = granule_base(address);
  if (__builtin_expect(base != 0 && (address & (sizeof(T) - 1)) == 0, 1)) {
    std::memcpy(reinterpret_cast<void*>(base + (address & guest::kGranuleMask)), &value, sizeof(T));
    return;
  }
  store_slow<K>(ctx, address, value);
}

inline u32 n_of(u32 op) { return (op >> 8) & 15; }
inline u32 m_of(u32 op) { return (op >> 4) & 15; }
inline u32 t_of(const Sh4Context* ctx) { return ctx->sr & SR_T; }
inline void set_t(Sh4Context* ctx, bool t) { ctx->sr = (ctx->sr & ~SR_T) | u32(t); }

// Opcodes that may not sit in a delay slot (the branches): skipped there, so a branch in a slot
// can never nest slots without bound.
extern u64 g_slot_illegal[0x10000 / 64];
// A delay slot outside guest memory ends the run as a fetch fault does.
void slot_fetch_fault(Sh4Context* ctx, u32 address);

// Runs the instruction after the delayed branch at `branch_pc`. PC already holds the branch target,
// so PC-relative forms in the slot compute from it; whatever the slot does to PC is discarded.
// False when the slot could not be fetched (the run is then over).
inline bool delay_slot(Sh4Context* ctx, u32 branch_pc) {
  u32 target = ctx->pc;
  u32 address = branch_pc + 2;
  uintptr_t base = granule_base(address);
  if (__builtin_expect(base == 0, 0)) {
    slot_fetch_fault(ctx, address);
    return false;
  }
  u16 op;
  std::memcpy(&op, reinterpret_cast<const void*>(base + (address & guest::kGranuleMask)), 2);
  ctx->opcode = op;
  ++ctx->instructions;
  if (!((g_slot_illegal[op >> 6] >> (op & 63)) & 1)) g_ops[op](ctx, op);
  ctx->pc = target;
  return true;
}

// The bridge hand-over after jsr and jmp.
void jsr_guard(Sh4Context* ctx);
void jmp_guard(Sh4Context* ctx);

// FPSCR writes go through here: a change of FR swaps the visible bank with XF.
void set_fpscr(Sh4Context* ctx, u32 value);

}  // namespace emu::sh4
