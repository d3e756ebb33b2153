// Internals shared by the interpreter's translation units: the handler table, the fast memory path
// and the helpers every instruction handler uses.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/guest_memory.h"
#include "emu/sh4.h"

namespace emu::sh4 {

// An opcode with its register fields taken apart: the pre-decoder keeps these in its entries, so
// that a handler reads each field with one load; the plain decoder makes them on the fly.
struct Opcode {
  u16 raw;
  u8 n;  // bits 8-11
  u8 m;  // bits 4-7
};
static_assert(sizeof(Opcode) == 4);
constexpr Opcode opcode_of(u32 op) { return Opcode{u16(op), u8((op >> 8) & 15), u8((op >> 4) & 15)}; }

// Every handler gets the context, its own opcode and its own address, and returns the address of
// the next instruction (the run loop keeps PC in a register; ctx->pc is written back when the loop
// stops and around the jump guards).
using Handler = u32 (*)(Sh4Context* ctx, const Opcode& op, u32 pc);

// The run loop's form of a handler: runs it, then fetches the next instruction and jumps straight
// to that one's handler (a tail call), so every handler ends in a dispatch of its own, which the
// host predicts far better than one shared call site. Only branches count down `left` (every loop
// has one) and only they can produce an odd PC; the result is what is left when the chain stops
// (0: the stretch is done, more: the fetch stopped at ctx->pc). `at` is the host address the
// opcode was fetched from, so that straight-line code fetches its successor without the granule
// table.
using Threaded = u32 (*)(Sh4Context* ctx, u32 op, u32 pc, u32 left, uintptr_t at);

inline uintptr_t granule_base(u32 address) { return guest::g_granule_host[address >> guest::kGranuleShift]; }

// ---- Pre-decoded ROM code ------------------------------------------------------------------------
// Code in the ROM image runs from a table with one entry per halfword, filled the first time the
// instruction runs: the handler's pre-decoded form and the opcode (for a delayed branch also its
// slot's), so that straight-line code walks the table by pointer, a branch finds its target's entry
// by arithmetic, and no opcode goes through the 64K-entry dispatch table or the granule table. The
// forms come from the same rows of the opcode list as the plain tables. Code elsewhere (RAM, the
// heap) and the counting loop use the plain decoder.
struct Decoded;
using PreFn = u32 (*)(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left);
// The slot form of an instruction, run from the entry `d` of its branch with PC = `target`; `to` is
// the target's entry when the branch's target is static (in the instruction, and inside the image).
using SlotFn = u32 (*)(Sh4Context* ctx, const Decoded* d, u32 target, u32 left, const Decoded* to);
struct Decoded {
  // Filled once, under a lock, before `fn` is published (release; readers acquire it).
  std::atomic<PreFn> fn;  // null until decoded
  SlotFn slot;            // the slot instruction of a delayed branch (or of a fused bt/s, bf/s)
  Opcode op;
  Opcode slot_op;         // that slot's opcode; in a pair fused with bt or bf, the branch's; in a
                          // PAIRED pair, the second instruction's
  u32 target;             // in a pair fused with bt/s or bf/s, that branch's target
};

// The interpreter's tables: one entry per opcode value, filled once before the first run (the
// same for every machine a process starts), and the pre-decoded entries of the ROM image.
struct Tables {
  Handler ops[0x10000];
  Threaded threaded[0x10000];
  // The table for delay slots: the same but for the branches, which are illegal in a slot on the
  // chip and skipped here, so that slots can never nest without bound.
  Handler slot_ops[0x10000];
  // The run loop's form of a delayed branch's slot (see slot_then).
  Threaded slot_then[0x10000];
  // Delayed branches, so that the counting loop can count their slots.
  u64 delayed[0x10000 / 64];
  // The pre-decoded forms by opcode (read when an entry is filled), and the delayed branches whose
  // form runs the slot from their own entry.
  PreFn pre[0x10000];
  PreFn pre_static[0x10000];
  SlotFn pre_in_slot[0x10000];
  PreFn pre_then_bt[0x10000];
  PreFn pre_then_bf[0x10000];
  PreFn pre_then_bts[0x10000];
  PreFn pre_then_bfs[0x10000];
  u64 slot_in_entry[0x10000 / 64];
  u8 pair[0x10000];  // Op::pair by opcode
  // Rows claiming each encoding, to catch two rows of the opcode list naming one encoding.
  u8 claims[0x10000];
  std::once_flag built;
  // The entries for the ROM image's reservation (entry i is the halfword at ROM_IMAGE_BASE + 2i),
  // and how many bytes of it they may cover now: 0 when pre-decoding is off or no ROM is loaded.
  Decoded* code;
  std::atomic<u32> code_bytes{0};
};
extern Tables g_tables;
// The form of an empty entry: fills it from the ROM, then runs it (outside the loaded image, goes
// on with the plain decoder). Reached by a tail call, so that no handler needs a stack frame.
u32 pre_decode_and_run(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left);

inline bool in_code(u32 pc) { return pc - ROM_IMAGE_BASE < g_tables.code_bytes.load(std::memory_order_relaxed); }

[[gnu::always_inline]] inline u32 pre_go(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  PreFn f = d->fn.load(std::memory_order_acquire);
  if (__builtin_expect(f == nullptr, 0)) f = pre_decode_and_run;
  return f(ctx, d, pc, left);
}

// Continues the chain after a branch whose target entry `to` is known (a static target checked to
// lie in the image when the branch was decoded): no bounds, no odd PC, no table base to load.
[[gnu::always_inline]] inline u32 pre_dispatch_static(Sh4Context* ctx, const Decoded* to, u32 pc, u32 left) {
  if (__builtin_expect(--left == 0, 0)) {
    ctx->pc = pc;
    return left;
  }
  return pre_go(ctx, to, pc, left);
}
// The entry of `target`, from the entry `d` at `pc`.
inline const Decoded* entry_near(const Decoded* d, u32 pc, u32 target) { return d + (i32(target - pc) >> 1); }

// Every encoding that names no instruction: skipped.
u32 undefined(Sh4Context* ctx, const Opcode& op, u32 pc);

inline u32 n_of(const Opcode& op) { return op.n; }
inline u32 m_of(const Opcode& op) { return op.m; }
inline u32 t_of(const Sh4Context* ctx) { return ctx->t; }
inline void set_t(Sh4Context* ctx, bool t) { ctx->t = t; }

// bt and bf (here because the pre-decoded forms of every instruction may run them, see pre_then).
inline u32 disp8_target(u32 pc, const Opcode& op) { return pc + 4 + (u32(i32(i8(op.raw & 0xFF))) << 1); }
inline u32 bt(Sh4Context* ctx, const Opcode& op, u32 pc) { return t_of(ctx) ? disp8_target(pc, op) : pc + 2; }
inline u32 bf(Sh4Context* ctx, const Opcode& op, u32 pc) { return t_of(ctx) ? pc + 2 : disp8_target(pc, op); }
// bt/s and bf/s as the functions computing their targets (see delayed_threaded).
inline u32 bts_target(Sh4Context* ctx, const Opcode& op, u32 pc) { return t_of(ctx) ? disp8_target(pc, op) : pc + 4; }
inline u32 bfs_target(Sh4Context* ctx, const Opcode& op, u32 pc) { return t_of(ctx) ? pc + 4 : disp8_target(pc, op); }

// Continues the chain at `pc` through the plain decoder. After a branch it also counts down `left`
// and stops on an odd PC.
template <bool kBranch>
[[gnu::always_inline]] inline u32 plain_dispatch(Sh4Context* ctx, u32 pc, u32 left) {
  uintptr_t base = granule_base(pc);
  bool stop;
  if constexpr (kBranch) stop = --left == 0 || base == 0 || (pc & 1) != 0;
  else stop = base == 0;
  if (__builtin_expect(stop, 0)) {
    ctx->pc = pc;
    return left;
  }
  uintptr_t at = base + (pc & guest::kGranuleMask);
  u16 next;
  std::memcpy(&next, reinterpret_cast<const void*>(at), 2);
  return g_tables.threaded[next](ctx, next, pc, left, at);
}

// Continues the chain after a branch to `pc`: through its pre-decoded entry when it lies in the
// ROM image, else through the plain decoder. Inlined into every branch, so that each has an
// indirect jump of its own for the host to predict.
[[gnu::always_inline]] inline u32 pre_dispatch(Sh4Context* ctx, u32 pc, u32 left) {
  u32 offset = pc - ROM_IMAGE_BASE;
  if (__builtin_expect(offset < g_tables.code_bytes.load(std::memory_order_relaxed), 1)) {
    if (__builtin_expect(--left == 0 || (pc & 1) != 0, 0)) {
      ctx->pc = pc;
      return left;
    }
    return pre_go(ctx, &g_tables.code[offset >> 1], pc, left);
  }
  return plain_dispatch<true>(ctx, pc, left);
}

// Continues the chain at `pc` (after a branch: pre-decoded when it lies in the ROM image).
template <bool kBranch>
[[gnu::always_inline]] inline u32 dispatch(Sh4Context* ctx, u32 pc, u32 left) {
  if constexpr (kBranch) return pre_dispatch(ctx, pc, left);
  else return plain_dispatch<false>(ctx, pc, left);
}

// Continues the chain after a branch to `pc`, whose host address is `host` when it lies in a
// granule already fetched from (no granule table then), else 0.
[[gnu::always_inline]] inline u32 dispatch_at(Sh4Context* ctx, u32 pc, u32 left, uintptr_t host) {
  if (__builtin_expect(host == 0, 0)) return dispatch<true>(ctx, pc, left);
  if (__builtin_expect(--left == 0 || (pc & 1) != 0, 0)) {
    ctx->pc = pc;
    return left;
  }
  u16 next;
  std::memcpy(&next, reinterpret_cast<const void*>(host), 2);
  return g_tables.threaded[next](ctx, next, pc, left, host);
}

// Where guest address `to` lies on the host, given that `from` lies at `from_host`: 0 unless both
// are in the same granule.
inline uintptr_t host_near(u32 to, u32 from, uintptr_t from_host) {
  if ((to ^ from) >> guest::kGranuleShift) return 0;
  return from_host + uintptr_t(intptr_t(i32(to - from)));
}

// How an instruction leaves: on to PC + 2; by a branch without a guard (a target in the granule of
// the branch needs no lookup); or by one whose guard may have remapped memory (the next fetch looks
// the target up again).
enum class Flow { Straight, Near, Guarded };

template <Handler H, Flow kFlow>
u32 threaded(Sh4Context* ctx, u32 op, u32 pc, u32 left, uintptr_t at) {
  if constexpr (kFlow == Flow::Guarded) {
    return dispatch<true>(ctx, H(ctx, opcode_of(op), pc), left);
  } else if constexpr (kFlow == Flow::Near) {
    u32 next = H(ctx, opcode_of(op), pc);
    return dispatch_at(ctx, next, left, host_near(next, pc, at));
  } else {
    H(ctx, opcode_of(op), pc);  // anything but a branch goes on at PC + 2
    pc += 2;
    // The successor lies in the same granule unless PC just crossed into the next one.
    if (__builtin_expect((pc & guest::kGranuleMask) == 0, 0)) return dispatch<false>(ctx, pc, left);
    at += 2;
    u16 next;
    std::memcpy(&next, reinterpret_cast<const void*>(at), 2);
    return g_tables.threaded[next](ctx, next, pc, left, at);
  }
}

// An instruction in the delay slot of a branch that has no guard: runs with PC = the target, then
// the chain goes on at the target. Here `at` is the target's host address or 0 (see host_near).
template <Handler H>
u32 slot_then(Sh4Context* ctx, u32 op, u32 target, u32 left, uintptr_t at) {
  H(ctx, opcode_of(op), target);  // whatever the slot does to PC is discarded
  return dispatch_at(ctx, target, left, at);
}

// The pre-decoded forms. Anything but a branch goes on with the next entry; a branch without a
// slot, and jsr/jmp (whose handlers run their slot and guard), go on at the PC they return.
template <Handler H>
u32 pre_straight(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  H(ctx, d->op, pc);
  return pre_go(ctx, d + 1, pc + 2, left);
}
template <Handler H>
u32 pre_branch(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  return pre_dispatch(ctx, H(ctx, d->op, pc), left);
}
template <Handler H>
u32 pre_branch_static(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  u32 next = H(ctx, d->op, pc);
  return pre_dispatch_static(ctx, entry_near(d, pc, next), next, left);
}
// An instruction followed by bt or bf (a compare and its branch, mostly), run as one: the branch's
// opcode is kept in the entry's slot_op, and T does not go through memory between the two. Pairs
// are fused only where both ways on lie in the image.
template <Handler H, Handler B>
u32 pre_then(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  H(ctx, d->op, pc);
  u32 next = B(ctx, d->slot_op, pc + 2);
  return pre_dispatch_static(ctx, entry_near(d, pc, next), next, left);
}

// An instruction followed by bt/s or bf/s (the end of most loops), run as one with the branch; the
// branch's slot (at PC + 4) runs in its slot form, which the entry keeps as for a delayed branch.
template <Handler H, bool kIfT>
u32 pre_then_delayed(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  H(ctx, d->op, pc);
  u32 target = (t_of(ctx) != 0) == kIfT ? d->target : pc + 6;
  return d->slot(ctx, d, target, left, entry_near(d, pc, target));
}

// Two instructions that follow each other, run as one (see the PAIRED rows of the opcode list):
// the second's opcode is kept in the entry's slot_op, and the chain goes on past both.
template <Handler H1, Handler H2>
u32 pre_pair(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  H1(ctx, d->op, pc);
  H2(ctx, d->slot_op, pc + 2);
  return pre_go(ctx, d + 2, pc + 4, left);
}

// A slot instruction, run with PC = the target of the branch whose entry `d` is; the chain goes on
// at the target.
template <Handler H>
u32 pre_slot_then(Sh4Context* ctx, const Decoded* d, u32 target, u32 left, const Decoded* to) {
  H(ctx, d->slot_op, target);  // whatever the slot does to PC is discarded
  if (to) return pre_dispatch_static(ctx, to, target, left);
  return pre_dispatch(ctx, target, left);
}

// A decoded instruction in all its forms; `branch` marks the instructions that may change PC other
// than by 2 (illegal in a delay slot), `delayed` those that have a slot, `slot_in_entry` those
// whose pre-decoded form runs the slot from their own entry.
struct Op {
  Handler step = nullptr;
  Threaded run = nullptr;
  Threaded in_slot = nullptr;
  PreFn pre = nullptr;
  PreFn pre_static = nullptr;  // a branch's form for a static target inside the image
  SlotFn pre_in_slot = nullptr;
  PreFn pre_then_bt = nullptr;  // with the bt, bf, bt/s or bf/s after it (null for branches)
  PreFn pre_then_bf = nullptr;
  PreFn pre_then_bts = nullptr;
  PreFn pre_then_bfs = nullptr;
  bool branch = false;
  bool delayed = false;
  bool slot_in_entry = false;
  u8 pair = 0;  // 1 + the row's place among the PAIRED handlers, 0 when it pairs with nothing
  explicit operator bool() const { return step != nullptr; }
};
template <Handler H>
constexpr Op op_of() {
  return Op{H,
            threaded<H, Flow::Straight>,
            slot_then<H>,
            pre_straight<H>,
            nullptr,
            pre_slot_then<H>,
            pre_then<H, bt>,
            pre_then<H, bf>,
            pre_then_delayed<H, true>,
            pre_then_delayed<H, false>,
            false,
            false,
            false};
}
template <Handler H, bool kDelayed>
constexpr Op branch_of() {
  // A branch in a slot is an illegal slot instruction on the chip; here it is skipped.
  // The delayed ones given this way are jsr and jmp, which have guards.
  return Op{H,       threaded<H, kDelayed ? Flow::Guarded : Flow::Near>, slot_then<undefined>, pre_branch<H>,
            kDelayed ? nullptr : pre_branch_static<H>, pre_slot_then<undefined>, nullptr, nullptr, nullptr, nullptr,
            true,    kDelayed, false};
}
#define SH4_OP(h) ::emu::sh4::op_of<h>()
// PAIRED rows are ordinary ones whose pre-decoded form also fuses with a PAIRED row after it; the
// half of the interpreter holding them defines SH4_PAIRED (see paired_form).
#define SH4_BRANCH(h) ::emu::sh4::branch_of<h, false>()
#define SH4_DELAYED(h) ::emu::sh4::branch_of<h, true>()
// Delayed branches given as the function that computes their target (and links PR); see
// delayed_threaded below.
#define SH4_DELAYED_TARGET(t)                                                                          \
  ::emu::sh4::Op {                                                                                       \
    ::emu::sh4::delayed_step<t>, ::emu::sh4::delayed_threaded<t>, ::emu::sh4::slot_then<::emu::sh4::undefined>, \
        ::emu::sh4::pre_delayed<t>, ::emu::sh4::pre_delayed_static<t>, ::emu::sh4::pre_slot_then<::emu::sh4::undefined>, \
        nullptr, nullptr, nullptr,                                                                                  \
        nullptr, true, true, true                                                                                  \
  }

// A row of the opcode list (sh4_opcodes.inc) as fixed bits: `pattern` is 16 characters, bit 15
// first, 0/1 fixed and letters for the fields.
struct Pattern {
  u16 value = 0, mask = 0;
};
constexpr Pattern parse_pattern(const char* text) {
  Pattern p;
  for (int i = 0; i < 16; ++i) {
    u16 bit = u16(1u << (15 - i));
    if (text[i] == '0' || text[i] == '1') p.mask |= bit;
    if (text[i] == '1') p.value |= bit;
  }
  return p;
}

// Fills the handler tables for every encoding `pattern` matches (before the first run only).
void add_row(const char* pattern, Op op);
// The pre-decoded form of two PAIRED instructions in a row, by their Op::pair values.
PreFn paired_form(u8 first, u8 second);
// The form of "mov Rm,Rn" and an operation on Rn after it (opcodes `first`, `second`), or null.
PreFn three_operand_form(u16 first, u16 second);
// The form of the delayed branch `op` run together with its slot, whose Op::pair is `slot`
// (`static_target` as for Op::pre_static), or null where there is none.
PreFn delayed_with_slot(u16 op, bool static_target, u8 slot);
// The same for the instruction `op` followed by bt/s (`if_t`) or bf/s with that slot.
PreFn then_delayed_with_slot(u16 op, bool if_t, u8 slot);
// The interpreter's two halves add their rows of the opcode list.
void add_integer_rows();
void add_fpu_rows();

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

// The slow halves as the fast paths reach them. A plain call would make the compiler give every
// handler with a load or store a stack frame, spilling around a call that almost never happens;
// on x86-64 the call goes through a thunk (sh4.cpp) that keeps every register but the result, and
// the compiler is told of no call at all. The C entry points behind the thunks are noexcept: no
// exception may unwind through a frame the compiler does not know of.
#if defined(__x86_64__)
#define SH4_SLOW_THUNKS 1
// Steps below the caller's red zone, calls the thunk, steps back.
#define SH4_CALL_SLOW(name) "lea -128(%%rsp), %%rsp\n\tcall " name "\n\tlea 128(%%rsp), %%rsp"
#endif

template <Access K>
[[gnu::always_inline]] inline typename AccessTraits<K>::T load_slow_quiet(Sh4Context* ctx, u32 address) {
#ifdef SH4_SLOW_THUNKS
  u64 v;
  if constexpr (K == Access::Byte) asm volatile(SH4_CALL_SLOW("sh4_load_slow_byte_thunk") : "=a"(v) : "D"(ctx), "S"(address) : "memory", "cc");
  else if constexpr (K == Access::Word) asm volatile(SH4_CALL_SLOW("sh4_load_slow_word_thunk") : "=a"(v) : "D"(ctx), "S"(address) : "memory", "cc");
  else if constexpr (K == Access::Long) asm volatile(SH4_CALL_SLOW("sh4_load_slow_long_thunk") : "=a"(v) : "D"(ctx), "S"(address) : "memory", "cc");
  else if constexpr (K == Access::Float) asm volatile(SH4_CALL_SLOW("sh4_load_slow_float_thunk") : "=a"(v) : "D"(ctx), "S"(address) : "memory", "cc");
  else asm volatile(SH4_CALL_SLOW("sh4_load_slow_double_thunk") : "=a"(v) : "D"(ctx), "S"(address) : "memory", "cc");
  return typename AccessTraits<K>::T(v);
#else
  return load_slow<K>(ctx, address);
#endif
}

template <Access K>
[[gnu::always_inline]] inline void store_slow_quiet(Sh4Context* ctx, u32 address, typename AccessTraits<K>::T value) {
#ifdef SH4_SLOW_THUNKS
  u64 v = value, clobbered;
  if constexpr (K == Access::Byte) asm volatile(SH4_CALL_SLOW("sh4_store_slow_byte_thunk") : "=a"(clobbered) : "D"(ctx), "S"(address), "d"(v) : "memory", "cc");
  else if constexpr (K == Access::Word) asm volatile(SH4_CALL_SLOW("sh4_store_slow_word_thunk") : "=a"(clobbered) : "D"(ctx), "S"(address), "d"(v) : "memory", "cc");
  else if constexpr (K == Access::Long) asm volatile(SH4_CALL_SLOW("sh4_store_slow_long_thunk") : "=a"(clobbered) : "D"(ctx), "S"(address), "d"(v) : "memory", "cc");
  else if constexpr (K == Access::Float) asm volatile(SH4_CALL_SLOW("sh4_store_slow_float_thunk") : "=a"(clobbered) : "D"(ctx), "S"(address), "d"(v) : "memory", "cc");
  else asm volatile(SH4_CALL_SLOW("sh4_store_slow_double_thunk") : "=a"(clobbered) : "D"(ctx), "S"(address), "d"(v) : "memory", "cc");
#else
  store_slow<K>(ctx, address, value);
#endif
}

// The fast path: one table load and an add. Aligned accesses never cross a granule. The game's
// tasks share guest memory as they share the machine's one CPU, and game code may poll a word
// another task writes: the accesses are relaxed atomics (plain moves on x86-64), so that such
// guest-level sharing is defined behaviour here as it is on the machine.
template <Access K>
inline typename AccessTraits<K>::T load(Sh4Context* ctx, u32 address) {
  using T = typename AccessTraits<K>::T;
  uintptr_t base = granule_base(address);
  if (__builtin_expect(base != 0 && (address & (sizeof(T) - 1)) == 0, 1)) {
    return __atomic_load_n(reinterpret_cast<const T*>(base + (address & guest::kGranuleMask)), __ATOMIC_RELAXED);
  }
  return load_slow_quiet<K>(ctx, address);
}

template <Access K>
inline void store(Sh4Context* ctx, u32 address, typename AccessTraits<K>::T value) {
  using T = typename AccessTraits<K>::T;
  uintptr_t base = granule_base(address);
  if (__builtin_expect(base != 0 && (address & (sizeof(T) - 1)) == 0, 1)) {
    __atomic_store_n(reinterpret_cast<T*>(base + (address & guest::kGranuleMask)), value, __ATOMIC_RELAXED);
    return;
  }
  store_slow_quiet<K>(ctx, address, value);
}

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
  g_tables.slot_ops[op](ctx, opcode_of(op), target);
  return target;
}

// The run loop's form of a delayed branch without a guard: it computes the target, then jumps
// into the slot instruction's entry of g_tables.slot_then (its slot_then), which runs it with PC = the
// target and continues the chain there; no nested call.
using TargetFn = u32 (*)(Sh4Context* ctx, const Opcode& op, u32 pc);

template <TargetFn T>
u32 delayed_threaded(Sh4Context* ctx, u32 op, u32 pc, u32 left, uintptr_t at) {
  u32 target = T(ctx, opcode_of(op), pc);
  u32 address = pc + 2;
  uintptr_t host = host_near(address, pc, at);
  if (__builtin_expect(host == 0, 0)) {
    uintptr_t base = granule_base(address);
    if (__builtin_expect(base == 0, 0)) {
      slot_fetch_fault(ctx, address);
      ctx->pc = 0;
      return left;
    }
    host = base + (address & guest::kGranuleMask);
  }
  u16 slot;
  std::memcpy(&slot, reinterpret_cast<const void*>(host), 2);
  return g_tables.slot_then[slot](ctx, slot, target, left, host_near(target, address, host));
}

// The pre-decoded form of a delayed branch without a guard: the slot is the next entry, decoded
// with the branch (pre_decode leaves a branch whose slot lies outside the image to the plain path).
template <TargetFn T>
u32 pre_delayed(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  u32 target = T(ctx, d->op, pc);
  return d->slot(ctx, d, target, left, nullptr);
}
template <TargetFn T>
u32 pre_delayed_static(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  u32 target = T(ctx, d->op, pc);
  return d->slot(ctx, d, target, left, entry_near(d, pc, target));
}

// A delayed branch and a PAIRED slot instruction run as one: no jump to the slot's own form.
template <TargetFn T, Handler S>
u32 pre_delayed_with(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  u32 target = T(ctx, d->op, pc);
  S(ctx, d->slot_op, target);
  return pre_dispatch(ctx, target, left);
}
template <TargetFn T, Handler S>
u32 pre_delayed_static_with(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  u32 target = T(ctx, d->op, pc);
  S(ctx, d->slot_op, target);
  return pre_dispatch_static(ctx, entry_near(d, pc, target), target, left);
}
// An instruction, the bt/s (kIfT) or bf/s after it, and that branch's PAIRED slot, as one.
template <Handler H, bool kIfT, Handler S>
u32 pre_then_delayed_with(Sh4Context* ctx, const Decoded* d, u32 pc, u32 left) {
  H(ctx, d->op, pc);
  u32 target = (t_of(ctx) != 0) == kIfT ? d->target : pc + 6;
  S(ctx, d->slot_op, target);
  return pre_dispatch_static(ctx, entry_near(d, pc, target), target, left);
}

template <TargetFn T>
u32 delayed_step(Sh4Context* ctx, const Opcode& op, u32 pc) {
  return delay_slot(ctx, pc, T(ctx, op, pc));
}

// The bridge hand-over after jsr and jmp.
void jsr_guard(Sh4Context* ctx);
void jmp_guard(Sh4Context* ctx);

// FPSCR writes go through here: a change of FR swaps the visible bank with XF.
void set_fpscr(Sh4Context* ctx, u32 value);

}  // namespace emu::sh4
