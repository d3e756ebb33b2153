// Integer, branch and control instructions. Where the chip and a simpler reading differ, these
// follow the chip: games were built and tested on it.
#include <array>
#include <atomic>
#include <iterator>
#include <utility>

#include "emu/sh4_private.h"

namespace emu::sh4 {
namespace {

// Integer handlers carry out one instruction on the context and return the pc that follows it: pc
// + 2 for straight-line code, or a branch target. Registers, T, MAC and PR live in the context, so
// handlers pass results to one another only through it. The `_target` functions compute just the
// destination, and wrappers run the delay slot around them. At startup add_integer_rows registers
// the handlers under their opcode patterns. The form lookups at the end compare entries of that
// table with handlers to pick a fused function for two neighbouring instructions, so the table
// must be filled before they are called.
#define OP(name) u32 name(Sh4Context* c, const Opcode& op, u32 pc)

using A = Access;

// Rn and Rm return references into the register array, so with m = n both name the same element. A
// handler that writes one while still needing the other has to copy the value first.
inline u32& Rn(Sh4Context* c, const Opcode& op) { return c->r[n_of(op)]; }
inline u32& Rm(Sh4Context* c, const Opcode& op) { return c->r[m_of(op)]; }
// Sign-extends the low byte to 32 bits: 0xFE becomes 0xFFFFFFFE, so an unsigned add of it
// subtracts 2.
inline u32 imm8s(const Opcode& op) { return u32(i32(i8(op.raw & 0xFF))); }
inline u32 imm8u(const Opcode& op) { return op.raw & 0xFF; }
inline u32 disp4(const Opcode& op) { return op.raw & 0xF; }
inline u32 sext8(u32 v) { return u32(i32(i8(v))); }
inline u32 sext16(u32 v) { return u32(i32(i16(v))); }

// ---- Moves --------------------------------------------------------------------------------------
OP(mov_imm) { Rn(c, op) = imm8s(op); return pc + 2; }
// The word form uses pc as it is, while movl_pc and mova clear its low two bits first. At pc
// 0x1002 with displacement 1, the word comes from 0x1002 + 4 + 2 = 0x1008 and the long from 0x1000
// + 4 + 4 = 0x1008.
OP(movw_pc) { Rn(c, op) = sext16(load<A::Word>(c, pc + 4 + imm8u(op) * 2)); return pc + 2; }
OP(movl_pc) { Rn(c, op) = load<A::Long>(c, (pc & ~3u) + 4 + imm8u(op) * 4); return pc + 2; }
OP(mova) { c->r[0] = (pc & ~3u) + 4 + imm8u(op) * 4; return pc + 2; }
OP(mov_rr) { Rn(c, op) = Rm(c, op); return pc + 2; }

OP(movb_st) { store<A::Byte>(c, Rn(c, op), u8(Rm(c, op))); return pc + 2; }
OP(movw_st) { store<A::Word>(c, Rn(c, op), u16(Rm(c, op))); return pc + 2; }
OP(movl_st) { store<A::Long>(c, Rn(c, op), Rm(c, op)); return pc + 2; }
OP(movb_ld) { Rn(c, op) = sext8(load<A::Byte>(c, Rm(c, op))); return pc + 2; }
OP(movw_ld) { Rn(c, op) = sext16(load<A::Word>(c, Rm(c, op))); return pc + 2; }
OP(movl_ld) { Rn(c, op) = load<A::Long>(c, Rm(c, op)); return pc + 2; }

// @-Rn: the value stored is Rm before the decrement, also when m = n (as the chip does).
OP(movb_dec) { u32 a = Rn(c, op) - 1; store<A::Byte>(c, a, u8(Rm(c, op))); Rn(c, op) = a; return pc + 2; }
// Rn is written only after the store has read Rm. Writing it first would store the decremented
// address when m = n.
OP(movw_dec) { u32 a = Rn(c, op) - 2; store<A::Word>(c, a, u16(Rm(c, op))); Rn(c, op) = a; return pc + 2; }
OP(movl_dec) { u32 a = Rn(c, op) - 4; store<A::Long>(c, a, Rm(c, op)); Rn(c, op) = a; return pc + 2; }

// @Rm+: with m = n the loaded value wins over the increment.
OP(movb_inc) {
  u32 v = sext8(load<A::Byte>(c, Rm(c, op)));
  Rm(c, op) += 1;
  Rn(c, op) = v;
  return pc + 2;
}
OP(movw_inc) {
  u32 v = sext16(load<A::Word>(c, Rm(c, op)));
  Rm(c, op) += 2;
  Rn(c, op) = v;
  return pc + 2;
}
OP(movl_inc) {
  u32 v = load<A::Long>(c, Rm(c, op));
  Rm(c, op) += 4;
  Rn(c, op) = v;
  return pc + 2;
}

// 80nd / 81nd: n in bits 4-7; 84md / 85md: m in bits 4-7.
OP(movb_st_disp) { store<A::Byte>(c, Rm(c, op) + disp4(op), u8(c->r[0])); return pc + 2; }
// Displacements count operands, not bytes: a field of 3 means 6 bytes here and 12 in the long
// form.
OP(movw_st_disp) { store<A::Word>(c, Rm(c, op) + disp4(op) * 2, u16(c->r[0])); return pc + 2; }
OP(movl_st_disp) { store<A::Long>(c, Rn(c, op) + disp4(op) * 4, Rm(c, op)); return pc + 2; }
OP(movb_ld_disp) { c->r[0] = sext8(load<A::Byte>(c, Rm(c, op) + disp4(op))); return pc + 2; }
OP(movw_ld_disp) { c->r[0] = sext16(load<A::Word>(c, Rm(c, op) + disp4(op) * 2)); return pc + 2; }
OP(movl_ld_disp) { Rn(c, op) = load<A::Long>(c, Rm(c, op) + disp4(op) * 4); return pc + 2; }

OP(movb_st_r0) { store<A::Byte>(c, c->r[0] + Rn(c, op), u8(Rm(c, op))); return pc + 2; }
OP(movw_st_r0) { store<A::Word>(c, c->r[0] + Rn(c, op), u16(Rm(c, op))); return pc + 2; }
OP(movl_st_r0) { store<A::Long>(c, c->r[0] + Rn(c, op), Rm(c, op)); return pc + 2; }
OP(movb_ld_r0) { Rn(c, op) = sext8(load<A::Byte>(c, c->r[0] + Rm(c, op))); return pc + 2; }
OP(movw_ld_r0) { Rn(c, op) = sext16(load<A::Word>(c, c->r[0] + Rm(c, op))); return pc + 2; }
OP(movl_ld_r0) { Rn(c, op) = load<A::Long>(c, c->r[0] + Rm(c, op)); return pc + 2; }

OP(movb_st_gbr) { store<A::Byte>(c, c->gbr + imm8u(op), u8(c->r[0])); return pc + 2; }
OP(movw_st_gbr) { store<A::Word>(c, c->gbr + imm8u(op) * 2, u16(c->r[0])); return pc + 2; }
OP(movl_st_gbr) { store<A::Long>(c, c->gbr + imm8u(op) * 4, c->r[0]); return pc + 2; }
OP(movb_ld_gbr) { c->r[0] = sext8(load<A::Byte>(c, c->gbr + imm8u(op))); return pc + 2; }
OP(movw_ld_gbr) { c->r[0] = sext16(load<A::Word>(c, c->gbr + imm8u(op) * 2)); return pc + 2; }
OP(movl_ld_gbr) { c->r[0] = load<A::Long>(c, c->gbr + imm8u(op) * 4); return pc + 2; }

OP(movt) { Rn(c, op) = t_of(c); return pc + 2; }
OP(movca) { store<A::Long>(c, Rn(c, op), c->r[0]); return pc + 2; }
// Swaps the two low bytes and keeps the upper half: 0x11223344 becomes 0x11224433.
OP(swapb) {
  u32 v = Rm(c, op);
  Rn(c, op) = (v & 0xFFFF0000u) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
  return pc + 2;
}
OP(swapw) { u32 v = Rm(c, op); Rn(c, op) = (v >> 16) | (v << 16); return pc + 2; }
// Takes the middle 32 bits of the 64-bit value Rm:Rn. With Rm = 0x11223344 and Rn = 0x55667788 the
// result is 0x33445566.
OP(xtrct) { Rn(c, op) = (Rm(c, op) << 16) | (Rn(c, op) >> 16); return pc + 2; }

// ---- Arithmetic ---------------------------------------------------------------------------------
OP(add) { Rn(c, op) += Rm(c, op); return pc + 2; }
OP(add_imm) { Rn(c, op) += imm8s(op); return pc + 2; }
// The sum is formed in 64 bits so that bit 32 is the carry. Rn = 0xFFFFFFFF, Rm = 0 and T = 1 give
// Rn = 0 and T = 1, ready for the next higher word of a long addition.
OP(addc) {
  u64 s = u64(Rn(c, op)) + Rm(c, op) + t_of(c);
  Rn(c, op) = u32(s);
  set_t(c, s >> 32);
  return pc + 2;
}
// T reports signed overflow: the exact 64-bit sum is compared with its low half sign-extended.
// 0x7FFFFFFF + 1 is 2147483648 exactly but -2147483648 as an i32, so T becomes 1.
OP(addv) {
  i64 s = i64(i32(Rn(c, op))) + i32(Rm(c, op));
  Rn(c, op) = u32(s);
  set_t(c, s != i64(i32(s)));
  return pc + 2;
}
OP(sub) { Rn(c, op) -= Rm(c, op); return pc + 2; }
// The subtraction has two steps and either can borrow, so both are tested. With n = 0, Rm = 0 and
// T = 1 the first leaves 0 and the second wraps to 0xFFFFFFFF, which sets T.
OP(subc) {
  u32 n = Rn(c, op), tmp = n - Rm(c, op), r = tmp - t_of(c);
  Rn(c, op) = r;
  set_t(c, n < tmp || tmp < r);
  return pc + 2;
}
OP(subv) {
  i64 d = i64(i32(Rn(c, op))) - i32(Rm(c, op));
  Rn(c, op) = u32(d);
  set_t(c, d != i64(i32(d)));
  return pc + 2;
}
OP(neg) { Rn(c, op) = 0 - Rm(c, op); return pc + 2; }
// Computes 0 - Rm - T with the borrow in T, so a 64-bit value is negated low word first. For the
// value 1 with T = 0, the low word gives 0xFFFFFFFF and T = 1, then the high word 0 gives
// 0xFFFFFFFF.
OP(negc) {
  u32 tmp = 0 - Rm(c, op), r = tmp - t_of(c);
  Rn(c, op) = r;
  set_t(c, tmp != 0 || tmp < r);
  return pc + 2;
}

OP(cmpeq_imm) { set_t(c, c->r[0] == imm8s(op)); return pc + 2; }
OP(cmpeq) { set_t(c, Rn(c, op) == Rm(c, op)); return pc + 2; }
// The hs and hi comparisons are unsigned, ge and gt signed. For Rn = 0x80000000 and Rm = 1, cmphs
// sets T and cmpge clears it.
OP(cmphs) { set_t(c, Rn(c, op) >= Rm(c, op)); return pc + 2; }
OP(cmpge) { set_t(c, i32(Rn(c, op)) >= i32(Rm(c, op))); return pc + 2; }
OP(cmphi) { set_t(c, Rn(c, op) > Rm(c, op)); return pc + 2; }
OP(cmpgt) { set_t(c, i32(Rn(c, op)) > i32(Rm(c, op))); return pc + 2; }
OP(cmppz) { set_t(c, i32(Rn(c, op)) >= 0); return pc + 2; }
OP(cmppl) { set_t(c, i32(Rn(c, op)) > 0); return pc + 2; }
// T is set when at least one byte position matches, since equal bytes leave a zero byte in the
// XOR. 0x41424344 and 0x00004300 give 0x41420044, whose second-lowest byte is zero. Comparing with
// a zero register finds a string's terminator.
OP(cmpstr) {
  u32 x = Rn(c, op) ^ Rm(c, op);
  set_t(c, (x & 0xFF) == 0 || (x & 0xFF00) == 0 || (x & 0xFF0000) == 0 || (x & 0xFF000000u) == 0);
  return pc + 2;
}

// Starts a signed division: Q (bit 8) takes the dividend's sign, M (bit 9) the divisor's, and T
// tells whether they differ. The div1 steps that follow depend on these three bits.
OP(div0s) {
  u32 q = Rn(c, op) >> 31, m = Rm(c, op) >> 31;
  c->sr = (c->sr & ~(SR_Q | SR_M)) | (q << 8) | (m << 9);
  set_t(c, q ^ m);
  return pc + 2;
}
OP(div0u) {
  c->sr &= ~(SR_Q | SR_M);
  set_t(c, false);
  return pc + 2;
}
// One step of the non-restoring division: subtract when the old Q equals M, else add.
OP(div1) {
  // Example with Q = M = T = 0, Rn = 1 and divisor 3: shifted is 2, the subtraction wraps to
  // 0xFFFFFFFF, so Q becomes 1 and T 0. The next step adds instead: 0xFFFFFFFE + 3 wraps to 1, Q
  // returns to 0 and T is 1, the quotient bit of 4 / 3 with remainder 1.
  u32 sr = c->sr;
  u32 old_q = (sr >> 8) & 1, m = (sr >> 9) & 1;
  u32 n = Rn(c, op), divisor = Rm(c, op);
  u32 q_shifted = n >> 31;
  // The T left by the previous instruction enters at the bottom. Code that rotates the low
  // dividend word through T between steps feeds in its bits this way.
  u32 shifted = (n << 1) | t_of(c);
  u32 result, carry;
  if (old_q == m) {
    result = shifted - divisor;
    // An unsigned result larger than the minuend means the subtraction borrowed; in the other
    // branch a sum smaller than its operand means a carry out.
    carry = result > shifted;
  } else {
    result = shifted + divisor;
    carry = result < shifted;
  }
  Rn(c, op) = result;
  // The bit shifted out of Rn acts as a 33rd bit of the partial remainder, so it is combined with
  // the carry or borrow before M corrects for the divisor's sign.
  u32 q = q_shifted ^ carry ^ m;
  c->sr = (sr & ~SR_Q) | (q << 8);
  set_t(c, q == m);
  return pc + 2;
}

OP(dmuls) {
  // Both operands are sign-extended before the multiplication, which gives the high half its sign:
  // -1 * 2 leaves MACH = 0xFFFFFFFF and MACL = 0xFFFFFFFE.
  i64 p = i64(i32(Rn(c, op))) * i32(Rm(c, op));
  c->mach = u32(u64(p) >> 32);
  c->macl = u32(p);
  return pc + 2;
}
OP(dmulu) {
  u64 p = u64(Rn(c, op)) * Rm(c, op);
  c->mach = u32(p >> 32);
  c->macl = u32(p);
  return pc + 2;
}
OP(mull) { c->macl = Rn(c, op) * Rm(c, op); return pc + 2; }
OP(mulsw) { c->macl = u32(i32(i16(Rn(c, op))) * i32(i16(Rm(c, op)))); return pc + 2; }
// The casts to u32 matter: two u16 values would be promoted to int, and 0xFFFF * 0xFFFF overflows
// a signed 32-bit int.
OP(muluw) { c->macl = u32(u16(Rn(c, op))) * u32(u16(Rm(c, op))); return pc + 2; }
// T becomes 1 only when the count reaches 0. A count that starts at 0 wraps to 0xFFFFFFFF and
// leaves T at 0.
OP(dt) { set_t(c, --Rn(c, op) == 0); return pc + 2; }
OP(extsb) { Rn(c, op) = sext8(Rm(c, op)); return pc + 2; }
OP(extsw) { Rn(c, op) = sext16(Rm(c, op)); return pc + 2; }
OP(extub) { Rn(c, op) = Rm(c, op) & 0xFF; return pc + 2; }
OP(extuw) { Rn(c, op) = Rm(c, op) & 0xFFFF; return pc + 2; }
OP(clrmac) { c->mach = c->macl = 0; return pc + 2; }

// mac.l @Rm+,@Rn+: Rn's operand is read first; with m = n the two operands are consecutive longs.
// With S set the 64-bit sum saturates to 48 bits.
OP(macl) {
  i32 a = i32(load<A::Long>(c, Rn(c, op)));
  Rn(c, op) += 4;
  i32 b = i32(load<A::Long>(c, Rm(c, op)));
  Rm(c, op) += 4;
  i64 mac = i64((u64(c->mach) << 32) | c->macl);
  // Adding as u64 makes a wrap well defined when S is clear; signed overflow would be undefined in
  // C++.
  i64 sum = i64(u64(mac) + u64(i64(a) * b));
  if (c->sr & SR_S) {
    constexpr i64 kMax = (i64(1) << 47) - 1, kMin = -(i64(1) << 47);
    // The accumulator is 48 bits wide in this mode, so the 64-bit sum cannot wrap.
    sum = sum > kMax ? kMax : sum < kMin ? kMin : sum;
  }
  c->mach = u32(u64(sum) >> 32);
  c->macl = u32(sum);
  return pc + 2;
}
// mac.w @Rm+,@Rn+: with S set only MACL accumulates, as a signed 32-bit value that saturates;
// MACH is left alone.
OP(macw) {
  i32 a = i16(load<A::Word>(c, Rn(c, op)));
  Rn(c, op) += 2;
  i32 b = i16(load<A::Word>(c, Rm(c, op)));
  Rm(c, op) += 2;
  i64 product = i64(a) * b;
  if (c->sr & SR_S) {
    // The sum is kept in 64 bits so the range test sees the overflow: MACL = 0x7FFFFFFF plus a
    // product of 1 stays at 0x7FFFFFFF.
    i64 sum = i64(i32(c->macl)) + product;
    c->macl = sum > INT32_MAX ? 0x7FFFFFFFu : sum < INT32_MIN ? 0x80000000u : u32(sum);
  } else {
    // Converting the signed product to u64 extends its sign, so a negative product borrows from
    // MACH as it should: 0 plus -2 leaves 0xFFFFFFFF in MACH.
    u64 sum = ((u64(c->mach) << 32) | c->macl) + u64(product);
    c->mach = u32(sum >> 32);
    c->macl = u32(sum);
  }
  return pc + 2;
}

// ---- Logic --------------------------------------------------------------------------------------
OP(and_) { Rn(c, op) &= Rm(c, op); return pc + 2; }
OP(or_) { Rn(c, op) |= Rm(c, op); return pc + 2; }
OP(xor_) { Rn(c, op) ^= Rm(c, op); return pc + 2; }
OP(not_) { Rn(c, op) = ~Rm(c, op); return pc + 2; }
OP(tst) { set_t(c, (Rn(c, op) & Rm(c, op)) == 0); return pc + 2; }
// Immediates of the logic group are zero-extended, unlike those of add and cmp/eq. This and
// therefore also clears bits 8 to 31 of R0.
OP(and_imm) { c->r[0] &= imm8u(op); return pc + 2; }
OP(or_imm) { c->r[0] |= imm8u(op); return pc + 2; }
OP(xor_imm) { c->r[0] ^= imm8u(op); return pc + 2; }
OP(tst_imm) { set_t(c, (c->r[0] & imm8u(op)) == 0); return pc + 2; }
OP(andb_gbr) {
  u32 a = c->gbr + c->r[0];
  store<A::Byte>(c, a, u8(load<A::Byte>(c, a) & imm8u(op)));
  return pc + 2;
}
OP(orb_gbr) {
  u32 a = c->gbr + c->r[0];
  store<A::Byte>(c, a, u8(load<A::Byte>(c, a) | imm8u(op)));
  return pc + 2;
}
OP(xorb_gbr) {
  u32 a = c->gbr + c->r[0];
  store<A::Byte>(c, a, u8(load<A::Byte>(c, a) ^ imm8u(op)));
  return pc + 2;
}
OP(tstb_gbr) { set_t(c, (load<A::Byte>(c, c->gbr + c->r[0]) & imm8u(op)) == 0); return pc + 2; }
// The chip locks the bus for tas.b; game tasks run on parallel host threads, so it is one atomic
// read-modify-write here.
OP(tas) {
  u32 a = Rn(c, op);
  // A nonzero base is the host address of the granule holding `a`; the offset inside the granule
  // is added to reach the byte. Zero means there is no direct host memory to operate on, so the
  // access goes through load and store.
  uintptr_t base = granule_base(a);
  if (base) {
    u8& byte = *reinterpret_cast<u8*>(base + (a & guest::kGranuleMask));
    // fetch_or returns the byte as it was before bit 7 was set. When two tasks race for a free
    // lock, just one of them reads 0 and gets T = 1.
    u8 old = std::atomic_ref<u8>(byte).fetch_or(0x80);
    set_t(c, old == 0);
  } else {
    set_t(c, load<A::Byte>(c, a) == 0);  // logs the fault
    store<A::Byte>(c, a, 0x80);
  }
  return pc + 2;
}

// ---- Shifts -------------------------------------------------------------------------------------
OP(shll) { u32& n = Rn(c, op); set_t(c, n >> 31); n <<= 1; return pc + 2; }
OP(shlr) { u32& n = Rn(c, op); set_t(c, n & 1); n >>= 1; return pc + 2; }
OP(shar) { u32& n = Rn(c, op); set_t(c, n & 1); n = u32(i32(n) >> 1); return pc + 2; }
// T is set before n changes, since it needs the old bit 31.
OP(rotl) { u32& n = Rn(c, op); set_t(c, n >> 31); n = (n << 1) | (n >> 31); return pc + 2; }
OP(rotr) { u32& n = Rn(c, op); set_t(c, n & 1); n = (n >> 1) | (n << 31); return pc + 2; }
// The old T is the bit rotated in, so it has to be saved before set_t replaces it.
OP(rotcl) { u32& n = Rn(c, op); u32 t = t_of(c); set_t(c, n >> 31); n = (n << 1) | t; return pc + 2; }
OP(rotcr) { u32& n = Rn(c, op); u32 t = t_of(c); set_t(c, n & 1); n = (n >> 1) | (t << 31); return pc + 2; }
OP(shll2) { Rn(c, op) <<= 2; return pc + 2; }
OP(shlr2) { Rn(c, op) >>= 2; return pc + 2; }
OP(shll8) { Rn(c, op) <<= 8; return pc + 2; }
OP(shlr8) { Rn(c, op) >>= 8; return pc + 2; }
OP(shll16) { Rn(c, op) <<= 16; return pc + 2; }
OP(shlr16) { Rn(c, op) >>= 16; return pc + 2; }
// A negative count whose low five bits are 0 shifts right by 32 on the chip.
OP(shad) {
  // The count is copied before n is written, which keeps m = n correct. For negative counts, (~s &
  // 31) + 1 is the right-shift distance: s = -1 gives 1 and s = -31 gives 31. A host shift by 32
  // would be undefined, hence the separate case.
  i32 s = i32(Rm(c, op));
  u32& n = Rn(c, op);
  if (s >= 0) n <<= (s & 31);
  else if ((s & 31) == 0) n = i32(n) < 0 ? 0xFFFFFFFFu : 0;
  else n = u32(i32(n) >> ((~s & 31) + 1));
  return pc + 2;
}
// The same count rules as shad, but right shifts bring in zeros, so the shift by 32 leaves 0
// whatever the sign.
OP(shld) {
  i32 s = i32(Rm(c, op));
  u32& n = Rn(c, op);
  if (s >= 0) n <<= (s & 31);
  else if ((s & 31) == 0) n = 0;
  else n >>= ((~s & 31) + 1);
  return pc + 2;
}

// ---- Branches -----------------------------------------------------------------------------------
inline u32 disp12_target(u32 pc, const Opcode& op) { return pc + 4 + (u32(i32(u32(op.raw) << 20) >> 20) << 1); }

// The delayed branches without a guard, as their targets (PR linked here).
OP(bra_target) { return disp12_target(pc, op); }
// PR skips the branch and its delay slot, so the return address is pc + 4. The 12-bit displacement
// is signed and counts halfwords: 0xFFE is -2, or -4 bytes, which makes the instruction its own
// target.
OP(bsr_target) {
  c->pr = pc + 4;
  return disp12_target(pc, op);
}
OP(braf_target) { return pc + 4 + Rn(c, op); }
OP(bsrf_target) {
  // Rn is read here, before the delay slot can change it.
  u32 target = pc + 4 + Rn(c, op);
  c->pr = pc + 4;
  return target;
}
OP(rts_target) { return c->pr; }
// SR is restored from SSR before SPC is handed back as the target.
OP(rte_target) {
  sh4_set_sr(c, c->ssr);
  return c->spc;
}
// The guards see (and may change) PC in the context.
OP(jmp) {
  // The target is passed in before the slot runs, so a slot that modifies Rn does not redirect the
  // jump. The return value is read back from the context because the guard may have replaced PC.
  c->pc = delay_slot(c, pc, Rn(c, op));
  jmp_guard(c);
  return c->pc;
}
OP(jsr) {
  // Reading Rn first and setting PR before the slot gives the slot the new return address while
  // the jump keeps the old target.
  u32 target = Rn(c, op);
  c->pr = pc + 4;
  c->pc = delay_slot(c, pc, target);
  jsr_guard(c);
  return c->pc;
}

// ---- System control -----------------------------------------------------------------------------
constexpr u32 kSrMask = 0x700083F3;

OP(nop) { return pc + 2; }  // also sleep, trapa, ldtlb and the cache hints: nothing to do here
OP(clrt) { set_t(c, false); return pc + 2; }
OP(sett) { set_t(c, true); return pc + 2; }
OP(clrs) { c->sr &= ~SR_S; return pc + 2; }
OP(sets) { c->sr |= SR_S; return pc + 2; }

// Control and system registers as stc/ldc see them: SR whole (T lives apart) and masked on load.
template <u32 Sh4Context::*Reg>
u32 get_reg(const Sh4Context* c) {
  // Reg is a template argument, so the choice is made at compile time and the other registers are
  // read directly.
  if constexpr (Reg == &Sh4Context::sr) return sh4_get_sr(c);
  else return c->*Reg;
}
template <u32 Sh4Context::*Reg>
void put_reg(Sh4Context* c, u32 v) {
  // The mask keeps bits 0, 1, 4 to 9, 15 and 28 to 30; the remaining bits of the loaded value are
  // dropped.
  if constexpr (Reg == &Sh4Context::sr) sh4_set_sr(c, v & kSrMask);
  else c->*Reg = v;
}

template <u32 Sh4Context::*Reg>
OP(stc) { Rn(c, op) = get_reg<Reg>(c); return pc + 2; }
template <u32 Sh4Context::*Reg>
OP(stc_dec) {
  u32 a = Rn(c, op) - 4;
  store<A::Long>(c, a, get_reg<Reg>(c));
  Rn(c, op) = a;
  return pc + 2;
}
template <u32 Sh4Context::*Reg>
OP(ldc) {
  put_reg<Reg>(c, Rn(c, op));
  return pc + 2;
}
template <u32 Sh4Context::*Reg>
OP(ldc_inc) {
  u32 v = load<A::Long>(c, Rn(c, op));
  // The increment comes before put_reg because loading SR can switch the bank of R0 to R7 on the
  // SH-4. Done afterwards, it could land in a different register from the one that supplied the
  // address.
  Rn(c, op) += 4;
  put_reg<Reg>(c, v);
  return pc + 2;
}
// Bits 4 to 6 of the opcode name the register of the other bank; bit 7 belongs to the fixed
// pattern and is masked off.
OP(stc_bank) { Rn(c, op) = c->r_bank[(op.raw >> 4) & 7]; return pc + 2; }

OP(stc_bank_dec) {
  u32 a = Rn(c, op) - 4;
  store<A::Long>(c, a, c->r_bank[(op.raw >> 4) & 7]);
  Rn(c, op) = a;
  return pc + 2;
}
OP(ldc_bank) { c->r_bank[(op.raw >> 4) & 7] = Rn(c, op); return pc + 2; }
OP(ldc_bank_inc) {
  u32 v = load<A::Long>(c, Rn(c, op));
  Rn(c, op) += 4;
  c->r_bank[(op.raw >> 4) & 7] = v;
  return pc + 2;
}

// ---- Pairs --------------------------------------------------------------------------------------
// The handlers of the PAIRED rows, in the list's order; every two of them have a fused form.
#define SH4_LIST_OP(h)
// The other kinds expand to nothing, so including the list with these macros leaves only the
// PAIRED handlers as array elements.
#define SH4_LIST_BRANCH(h)
#define SH4_LIST_DELAYED(h)
#define SH4_LIST_DELAYED_TARGET(h)
#define SH4_LIST_PAIRED(h) h,
constexpr Handler kPaired[] = {
#define SH4_INT(kind, pattern, handler, syntax) SH4_LIST_##kind(handler)
#define SH4_FPU(kind, pattern, handler, syntax)
#include "emu/sh4_opcodes.inc"
#undef SH4_INT
#undef SH4_FPU
};
constexpr size_t kPairedCount = std::size(kPaired);
// Pair numbers are index + 1 in a u8, with 0 meaning that the instruction has no paired form.
static_assert(kPairedCount < 255);

template <Handler H>
constexpr Op paired_op() {
  Op op = op_of<H>();
  for (size_t i = 0; i < kPairedCount; ++i) {
    // The comparison is by function address at compile time. A handler listed in several rows gets
    // the number of its last place, which is harmless as those places hold the same function.
    if (kPaired[i] == H) op.pair = u8(i + 1);
  }
  return op;
}

template <size_t... I>
constexpr std::array<PreFn, sizeof...(I)> make_pair_forms(std::index_sequence<I...>) {
  // The table is flattened by rows: I / kPairedCount selects the first instruction and I %
  // kPairedCount the second. Its size is the square of the list, so each new PAIRED handler adds a
  // full row and column of instantiations.
  return {pre_pair<kPaired[I / kPairedCount], kPaired[I % kPairedCount]>...};
}
constexpr auto kPairForms = make_pair_forms(std::make_index_sequence<kPairedCount * kPairedCount>{});

// The loop ends and jumps whose slot is a PAIRED instruction, by that instruction.
template <template <Handler> class Form, size_t... I>
constexpr std::array<PreFn, kPairedCount> make_slot_forms(std::index_sequence<I...>) {
  return {Form<kPaired[I]>::fn...};
}
template <template <Handler> class Form>
constexpr auto kWithSlot = make_slot_forms<Form>(std::make_index_sequence<kPairedCount>{});
// These structs give the fused functions one shape, a template over the slot's handler alone,
// which is what kWithSlot can take as its argument.
template <Handler S>
struct BraWith { static constexpr PreFn fn = pre_delayed_static_with<bra_target, S>; };
template <Handler S>
struct BsrWith { static constexpr PreFn fn = pre_delayed_static_with<bsr_target, S>; };
template <Handler S>
struct RtsWith { static constexpr PreFn fn = pre_delayed_with<rts_target, S>; };
// The bool is the value of T on which the branch after dt is taken: true for bt/s, false for bf/s.
template <Handler S>
struct DtBtsWith { static constexpr PreFn fn = pre_then_delayed_with<dt, true, S>; };
template <Handler S>
struct DtBfsWith { static constexpr PreFn fn = pre_then_delayed_with<dt, false, S>; };

// "mov Rm,Rn" followed by an operation on Rn: SH code's way of writing three-operand arithmetic.
// Run as one with Rm's value at hand, so that the operation does not wait for the mov's store.
template <u32 (*F)(u32, u32)>
u32 pre_mov_then(Sh4Context* c, const Decoded* d, u32 pc, u32 left) {
  // d->op is the mov and d->slot_op the operation after it. For "mov r1,r2; add r3,r2" v is r1 and
  // k is 3, giving r2 = r1 + r3.
  u32 n = n_of(d->op), v = c->r[m_of(d->op)], k = m_of(d->slot_op);
  // With k = n the operation reads the register the mov has just written, so v stands in for it:
  // "mov r1,r2; add r2,r2" gives r1 + r1, not r1 plus the stale r2.
  c->r[n] = F(v, k == n ? v : c->r[k]);
  // Two instructions are done, so both the decoded entry and pc move on by two.
  return pre_go(c, d + 2, pc + 4, left);
}
template <u32 (*F)(u32, u32)>
u32 pre_mov_then_imm(Sh4Context* c, const Decoded* d, u32 pc, u32 left) {
  c->r[n_of(d->op)] = F(c->r[m_of(d->op)], imm8s(d->slot_op));
  return pre_go(c, d + 2, pc + 4, left);
}
constexpr u32 plus(u32 a, u32 b) { return a + b; }
constexpr u32 minus(u32 a, u32 b) { return a - b; }
constexpr u32 bit_and(u32 a, u32 b) { return a & b; }
constexpr u32 bit_or(u32 a, u32 b) { return a | b; }
constexpr u32 bit_xor(u32 a, u32 b) { return a ^ b; }

}  // namespace

PreFn three_operand_form(u16 first, u16 second) {
  Opcode mov = opcode_of(first), op = opcode_of(second);
  // Fusing is valid only if the second instruction writes the register the mov wrote; otherwise
  // the mov's result would be lost.
  if (g_tables.ops[first] != mov_rr || n_of(op) != n_of(mov)) return nullptr;
  Handler h = g_tables.ops[second];
  if (h == add) return pre_mov_then<plus>;
  if (h == sub) return pre_mov_then<minus>;
  if (h == and_) return pre_mov_then<bit_and>;
  if (h == or_) return pre_mov_then<bit_or>;
  if (h == xor_) return pre_mov_then<bit_xor>;
  if (h == add_imm) return pre_mov_then_imm<plus>;
  // Null tells the caller that this sequence has no three-operand form.
  return nullptr;
}

// Both numbers are 1-based and must be nonzero, as 0 would index outside the table. With a list of
// 3, first = 2 and second = 3 give 1 * 3 + 2 = 5, the entry for kPaired[1] then kPaired[2].
PreFn paired_form(u8 first, u8 second) { return kPairForms[size_t(first - 1) * kPairedCount + (second - 1)]; }

PreFn delayed_with_slot(u16 op, bool static_target, u8 slot) {
  if (!slot) return nullptr;
  Handler h = g_tables.ops[op];
  // rts takes its target from PR at run time, so it is matched before the static_target test that
  // bra and bsr must pass.
  if (h == delayed_step<rts_target>) return kWithSlot<RtsWith>[slot - 1];
  if (!static_target) return nullptr;
  if (h == delayed_step<bra_target>) return kWithSlot<BraWith>[slot - 1];
  if (h == delayed_step<bsr_target>) return kWithSlot<BsrWith>[slot - 1];
  return nullptr;
}

PreFn then_delayed_with_slot(u16 op, bool if_t, u8 slot) {
  // `op` is the instruction before the conditional branch. Only dt has these fused forms, the
  // usual end of a counted loop.
  if (!slot || g_tables.ops[op] != dt) return nullptr;
  return if_t ? kWithSlot<DtBtsWith>[slot - 1] : kWithSlot<DtBfsWith>[slot - 1];
}

void add_integer_rows() {
// Defined here because PAIRED rows need their pair number attached through paired_op. The list is
// included a second time, now with each integer row becoming an add_row call and the FPU rows
// expanding to nothing.
#define SH4_PAIRED(h) paired_op<h>()
#define SH4_INT(kind, pattern, handler, syntax) add_row(pattern, SH4_##kind(handler));
#define SH4_FPU(kind, pattern, handler, syntax)
#include "emu/sh4_opcodes.inc"
#undef SH4_INT
#undef SH4_FPU
#undef SH4_PAIRED
}

}  // namespace emu::sh4
