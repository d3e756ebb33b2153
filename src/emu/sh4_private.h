// Internals shared by the interpreter's translation units: the handler table, the fast memory path
// and the helpers every instruction handler uses.
#pragma once

#include <cstring>

#include "base/guest_memory.h"
#include "emu/sh4.h"

namespace emu::sh4 {

// Every handler gets the context, its own opcode and its own address, and returns the address of
// the next instruction (the run loop keeps PC in a register; ctx->pc is written back when the loop
// stops and around the jump guards).
using Handler = u32 (*)(Sh4Context* ctx, u32 op, u32 pc);

// The run loop's form of a handler: runs it, then fetches the next instruction and jumps straight
// to that one's handler (a tail call), so every handler ends in a dispatch of its own, which the
// host predicts far better than one shared call site. `left` counts down the instructions of the
// current stretch; the result is what is left when the chain stops (0: the stretch is done, more:
// the fetch stopped at ctx->pc).
using Threaded = u32 (*)(Sh4Context* ctx, u32 op, u32 pc, u32 left);

// One entry per opcode value, filled once before the first run.
extern Handler g_ops[0x10000];
extern Threaded g_threaded[0x10000];

inline uintptr_t granule_base(u32 address) { return guest::g_granule_host[address >> guest::kGranuleShift]; }

template <Handler H>
u32 threaded(Sh4Context* ctx, u32 op, u32 pc, u32 left) {
  pc = H(ctx, op, pc);
  uintptr_t base = granule_base(pc);
  if (__builtin_expect(--left == 0 || base == 0 || (pc & 1) != 0, 0)) {
    ctx->pc = pc;
    return left;
  }
  u16 next;
  std::memcpy(&next, reinterpret_cast<const void*>(base + (pc & guest::kGranuleMask)), 2);
  return g_threaded[next](ctx, next, pc, left);
}

// A decoded instruction in both forms.
struct Op {
  Handler step = nullptr;
  Threaded run = nullptr;
  explicit operator bool() const { return step != nullptr; }
};
template <Handler H>
constexpr Op op_of() {
  return Op{H, threaded<H>};
}
#define SH4_OP(h) ::emu::sh4::op_of<h>()

// Decoders for the two halves of the instruction set; an empty Op for an encoding that is not theirs.
Op decode_integer(u32 op);
Op decode_fpu(u32 op);
u32 undefined(Sh4Context* ctx, u32 op, u32 pc);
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

// The table for delay slots: the same but for the branches, which are illegal in a slot on the
// chip and skipped here, so that slots can never nest without bound.
extern Handler g_slot_ops[0x10000];
// A delay slot outside guest memory ends the run as a fetch fault does.
void slot_fetch_fault(Sh4Context* ctx, u32 address);

// Runs the instruction after the delayed branch at `branch_pc` and returns `target`, or 0 when the
// slot could not be fetched (the run is then over). The slot runs with PC = the branch target, so
// PC-relative forms in it compute from there; whatever it does to PC is discarded.
inline u32 delay_slot(Sh4Context* ctx, u32 branch_pc, u32 target) {
  u32 address = branch_pc + 2;
  uintptr_t base = granule_base(address);
  if (__builtin_expect(base == 0, 0)) {
    slot_fetch_fault(ctx, address);
    return 0;
  }
  u16 op;
  std::memcpy(&op, reinterpret_cast<const void*>(base + (address & guest::kGranuleMask)), 2);
  ++ctx->instructions;
  g_slot_ops[op](ctx, op, target);
  return target;
}

// The bridge hand-over after jsr and jmp.
void jsr_guard(Sh4Context* ctx);
void jmp_guard(Sh4Context* ctx);

// FPSCR writes go through here: a change of FR swaps the visible bank with XF.
void set_fpscr(Sh4Context* ctx, u32 value);

}  // namespace emu::sh4
