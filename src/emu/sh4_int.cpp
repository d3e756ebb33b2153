// Integer, branch and control instructions. Where the chip and a simpler reading differ, these
// follow the chip: games were built and tested on it.
#include <atomic>
#include <initializer_list>

#include "emu/sh4_private.h"

namespace emu::sh4 {
namespace {

#define OP(name) u32 name(Sh4Context* c, u32 op, u32 pc)

using A = Access;

inline u32& Rn(Sh4Context* c, u32 op) { return c->r[n_of(op)]; }
inline u32& Rm(Sh4Context* c, u32 op) { return c->r[m_of(op)]; }
inline u32 imm8s(u32 op) { return u32(i32(i8(op & 0xFF))); }
inline u32 imm8u(u32 op) { return op & 0xFF; }
inline u32 disp4(u32 op) { return op & 0xF; }
inline u32 sext8(u32 v) { return u32(i32(i8(v))); }
inline u32 sext16(u32 v) { return u32(i32(i16(v))); }

// ---- Moves --------------------------------------------------------------------------------------
OP(mov_imm) { Rn(c, op) = imm8s(op); return pc + 2; }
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
OP(swapb) {
  u32 v = Rm(c, op);
  Rn(c, op) = (v & 0xFFFF0000u) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
  return pc + 2;
}
OP(swapw) { u32 v = Rm(c, op); Rn(c, op) = (v >> 16) | (v << 16); return pc + 2; }
OP(xtrct) { Rn(c, op) = (Rm(c, op) << 16) | (Rn(c, op) >> 16); return pc + 2; }

// ---- Arithmetic ---------------------------------------------------------------------------------
OP(add) { Rn(c, op) += Rm(c, op); return pc + 2; }
OP(add_imm) { Rn(c, op) += imm8s(op); return pc + 2; }
OP(addc) {
  u64 s = u64(Rn(c, op)) + Rm(c, op) + t_of(c);
  Rn(c, op) = u32(s);
  set_t(c, s >> 32);
  return pc + 2;
}
OP(addv) {
  i64 s = i64(i32(Rn(c, op))) + i32(Rm(c, op));
  Rn(c, op) = u32(s);
  set_t(c, s != i64(i32(s)));
  return pc + 2;
}
OP(sub) { Rn(c, op) -= Rm(c, op); return pc + 2; }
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
OP(negc) {
  u32 tmp = 0 - Rm(c, op), r = tmp - t_of(c);
  Rn(c, op) = r;
  set_t(c, tmp != 0 || tmp < r);
  return pc + 2;
}

OP(cmpeq_imm) { set_t(c, c->r[0] == imm8s(op)); return pc + 2; }
OP(cmpeq) { set_t(c, Rn(c, op) == Rm(c, op)); return pc + 2; }
OP(cmphs) { set_t(c, Rn(c, op) >= Rm(c, op)); return pc + 2; }
OP(cmpge) { set_t(c, i32(Rn(c, op)) >= i32(Rm(c, op))); return pc + 2; }
OP(cmphi) { set_t(c, Rn(c, op) > Rm(c, op)); return pc + 2; }
OP(cmpgt) { set_t(c, i32(Rn(c, op)) > i32(Rm(c, op))); return pc + 2; }
OP(cmppz) { set_t(c, i32(Rn(c, op)) >= 0); return pc + 2; }
OP(cmppl) { set_t(c, i32(Rn(c, op)) > 0); return pc + 2; }
OP(cmpstr) {
  u32 x = Rn(c, op) ^ Rm(c, op);
  set_t(c, (x & 0xFF) == 0 || (x & 0xFF00) == 0 || (x & 0xFF0000) == 0 || (x & 0xFF000000u) == 0);
  return pc + 2;
}

OP(div0s) {
  u32 q = Rn(c, op) >> 31, m = Rm(c, op) >> 31;
  c->sr = (c->sr & ~(SR_Q | SR_M | SR_T)) | (q << 8) | (m << 9) | (q ^ m);
  return pc + 2;
}
OP(div0u) { c->sr &= ~(SR_Q | SR_M | SR_T); return pc + 2; }
// One step of the non-restoring division: subtract when the old Q equals M, else add.
OP(div1) {
  u32 sr = c->sr;
  u32 old_q = (sr >> 8) & 1, m = (sr >> 9) & 1;
  u32 n = Rn(c, op), divisor = Rm(c, op);
  u32 q_shifted = n >> 31;
  u32 shifted = (n << 1) | (sr & SR_T);
  u32 result, carry;
  if (old_q == m) {
    result = shifted - divisor;
    carry = result > shifted;
  } else {
    result = shifted + divisor;
    carry = result < shifted;
  }
  Rn(c, op) = result;
  u32 q = q_shifted ^ carry ^ m;
  c->sr = (sr & ~(SR_Q | SR_T)) | (q << 8) | u32(q == m);
  return pc + 2;
}

OP(dmuls) {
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
OP(muluw) { c->macl = u32(u16(Rn(c, op))) * u32(u16(Rm(c, op))); return pc + 2; }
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
    i64 sum = i64(i32(c->macl)) + product;
    c->macl = sum > INT32_MAX ? 0x7FFFFFFFu : sum < INT32_MIN ? 0x80000000u : u32(sum);
  } else {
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
  uintptr_t base = granule_base(a);
  if (base) {
    u8& byte = *reinterpret_cast<u8*>(base + (a & guest::kGranuleMask));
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
OP(rotl) { u32& n = Rn(c, op); set_t(c, n >> 31); n = (n << 1) | (n >> 31); return pc + 2; }
OP(rotr) { u32& n = Rn(c, op); set_t(c, n & 1); n = (n >> 1) | (n << 31); return pc + 2; }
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
  i32 s = i32(Rm(c, op));
  u32& n = Rn(c, op);
  if (s >= 0) n <<= (s & 31);
  else if ((s & 31) == 0) n = i32(n) < 0 ? 0xFFFFFFFFu : 0;
  else n = u32(i32(n) >> ((~s & 31) + 1));
  return pc + 2;
}
OP(shld) {
  i32 s = i32(Rm(c, op));
  u32& n = Rn(c, op);
  if (s >= 0) n <<= (s & 31);
  else if ((s & 31) == 0) n = 0;
  else n >>= ((~s & 31) + 1);
  return pc + 2;
}

// ---- Branches -----------------------------------------------------------------------------------
inline u32 disp8_target(u32 pc, u32 op) { return pc + 4 + (imm8s(op) << 1); }
inline u32 disp12_target(u32 pc, u32 op) { return pc + 4 + (u32(i32(op << 20) >> 20) << 1); }

OP(bt) { return t_of(c) ? disp8_target(pc, op) : pc + 2; }
OP(bf) { return t_of(c) ? pc + 2 : disp8_target(pc, op); }
OP(bts) { return delay_slot(c, pc, t_of(c) ? disp8_target(pc, op) : pc + 4); }
OP(bfs) { return delay_slot(c, pc, t_of(c) ? pc + 4 : disp8_target(pc, op)); }
OP(bra) { return delay_slot(c, pc, disp12_target(pc, op)); }
OP(bsr) {
  c->pr = pc + 4;
  return delay_slot(c, pc, disp12_target(pc, op));
}
OP(braf) { return delay_slot(c, pc, pc + 4 + Rn(c, op)); }
OP(bsrf) {
  u32 target = pc + 4 + Rn(c, op);
  c->pr = pc + 4;
  return delay_slot(c, pc, target);
}
// The guards see (and may change) PC in the context.
OP(jmp) {
  c->pc = delay_slot(c, pc, Rn(c, op));
  if (c->pc) jmp_guard(c);
  return c->pc;
}
OP(jsr) {
  u32 target = Rn(c, op);
  c->pr = pc + 4;
  c->pc = delay_slot(c, pc, target);
  if (c->pc) jsr_guard(c);
  return c->pc;
}
OP(rts) { return delay_slot(c, pc, c->pr); }
OP(rte) {
  c->sr = c->ssr;
  return delay_slot(c, pc, c->spc);
}

// ---- System control -----------------------------------------------------------------------------
constexpr u32 kSrMask = 0x700083F3;

OP(nop) { return pc + 2; }  // also sleep, trapa, ldtlb and the cache hints: nothing to do here
OP(clrt) { c->sr &= ~SR_T; return pc + 2; }
OP(sett) { c->sr |= SR_T; return pc + 2; }
OP(clrs) { c->sr &= ~SR_S; return pc + 2; }
OP(sets) { c->sr |= SR_S; return pc + 2; }

template <u32 Sh4Context::*Reg>
OP(stc) { Rn(c, op) = c->*Reg; return pc + 2; }
template <u32 Sh4Context::*Reg>
OP(stc_dec) {
  u32 a = Rn(c, op) - 4;
  store<A::Long>(c, a, c->*Reg);
  Rn(c, op) = a;
  return pc + 2;
}
template <u32 Sh4Context::*Reg>
OP(ldc) {
  u32 v = Rn(c, op);
  c->*Reg = Reg == &Sh4Context::sr ? v & kSrMask : v;
  return pc + 2;
}
template <u32 Sh4Context::*Reg>
OP(ldc_inc) {
  u32 v = load<A::Long>(c, Rn(c, op));
  Rn(c, op) += 4;
  c->*Reg = Reg == &Sh4Context::sr ? v & kSrMask : v;
  return pc + 2;
}
OP(stc_bank) { Rn(c, op) = c->r_bank[(op >> 4) & 7]; return pc + 2; }

template <u32 Sh4Context::*Reg>
void add_control_forms(Op* table4, Op* table0, u32 field) {
  // 0n_2 stc, 4n_3 stc.l, 4m_7 ldc.l, 4m_E ldc, with _ the register field.
  table0[(field << 4) | 0x2] = SH4_OP((stc<Reg>));
  table4[(field << 4) | 0x3] = SH4_OP((stc_dec<Reg>));
  table4[(field << 4) | 0x7] = SH4_OP((ldc_inc<Reg>));
  table4[(field << 4) | 0xE] = SH4_OP((ldc<Reg>));
}

struct Tables {
  Op group0[256] = {};  // by bits 0-7 (register fields in 8-11)
  Op group4[256] = {};
  Tables() {
    add_control_forms<&Sh4Context::sr>(group4, group0, 0);
    add_control_forms<&Sh4Context::gbr>(group4, group0, 1);
    add_control_forms<&Sh4Context::vbr>(group4, group0, 2);
    add_control_forms<&Sh4Context::ssr>(group4, group0, 3);
    add_control_forms<&Sh4Context::spc>(group4, group0, 4);
    group0[0x3A] = SH4_OP((stc<&Sh4Context::sgr>));
    group0[0xFA] = SH4_OP((stc<&Sh4Context::dbr>));
    group4[0x32] = SH4_OP((stc_dec<&Sh4Context::sgr>));
    for (u32 m = 0; m < 8; ++m) group0[0x82 | (m << 4)] = SH4_OP(stc_bank);
    // System registers: sts 0n_A, sts.l 4n_2, lds.l 4m_6, lds 4m_A.
    group0[0x0A] = SH4_OP((stc<&Sh4Context::mach>));
    group0[0x1A] = SH4_OP((stc<&Sh4Context::macl>));
    group0[0x2A] = SH4_OP((stc<&Sh4Context::pr>));
    group4[0x02] = SH4_OP((stc_dec<&Sh4Context::mach>));
    group4[0x12] = SH4_OP((stc_dec<&Sh4Context::macl>));
    group4[0x22] = SH4_OP((stc_dec<&Sh4Context::pr>));
    group4[0x06] = SH4_OP((ldc_inc<&Sh4Context::mach>));
    group4[0x16] = SH4_OP((ldc_inc<&Sh4Context::macl>));
    group4[0x26] = SH4_OP((ldc_inc<&Sh4Context::pr>));
    group4[0x0A] = SH4_OP((ldc<&Sh4Context::mach>));
    group4[0x1A] = SH4_OP((ldc<&Sh4Context::macl>));
    group4[0x2A] = SH4_OP((ldc<&Sh4Context::pr>));

    group0[0x03] = SH4_OP(bsrf);
    group0[0x23] = SH4_OP(braf);
    for (u32 lo : {0x83u, 0x93u, 0xA3u, 0xB3u}) group0[lo] = SH4_OP(nop);  // pref, ocbi, ocbp, ocbwb
    group0[0xC3] = SH4_OP(movca);
    group0[0x29] = SH4_OP(movt);
    for (u32 m = 0; m < 16; ++m) {
      group0[(m << 4) | 0x4] = SH4_OP(movb_st_r0);
      group0[(m << 4) | 0x5] = SH4_OP(movw_st_r0);
      group0[(m << 4) | 0x6] = SH4_OP(movl_st_r0);
      group0[(m << 4) | 0x7] = SH4_OP(mull);
      group0[(m << 4) | 0xC] = SH4_OP(movb_ld_r0);
      group0[(m << 4) | 0xD] = SH4_OP(movw_ld_r0);
      group0[(m << 4) | 0xE] = SH4_OP(movl_ld_r0);
      group0[(m << 4) | 0xF] = SH4_OP(macl);
    }

    group4[0x00] = SH4_OP(shll);
    group4[0x01] = SH4_OP(shlr);
    group4[0x04] = SH4_OP(rotl);
    group4[0x05] = SH4_OP(rotr);
    group4[0x08] = SH4_OP(shll2);
    group4[0x09] = SH4_OP(shlr2);
    group4[0x0B] = SH4_OP(jsr);
    group4[0x10] = SH4_OP(dt);
    group4[0x11] = SH4_OP(cmppz);
    group4[0x15] = SH4_OP(cmppl);
    group4[0x18] = SH4_OP(shll8);
    group4[0x19] = SH4_OP(shlr8);
    group4[0x1B] = SH4_OP(tas);
    group4[0x20] = SH4_OP(shll);  // shal
    group4[0x21] = SH4_OP(shar);
    group4[0x24] = SH4_OP(rotcl);
    group4[0x25] = SH4_OP(rotcr);
    group4[0x28] = SH4_OP(shll16);
    group4[0x29] = SH4_OP(shlr16);
    group4[0x2B] = SH4_OP(jmp);
    for (u32 m = 0; m < 16; ++m) {
      group4[(m << 4) | 0xC] = SH4_OP(shad);
      group4[(m << 4) | 0xD] = SH4_OP(shld);
      group4[(m << 4) | 0xF] = SH4_OP(macw);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Group 0 forms that exist only with bits 8-11 clear.
Op decode_group0_fixed(u32 op) {
  switch (op & 0xFFFF) {
    case 0x0008: return SH4_OP(clrt);
    case 0x0018: return SH4_OP(sett);
    case 0x0028: return SH4_OP(clrmac);
    case 0x0038: return SH4_OP(nop);  // ldtlb
    case 0x0048: return SH4_OP(clrs);
    case 0x0058: return SH4_OP(sets);
    case 0x0009: return SH4_OP(nop);
    case 0x0019: return SH4_OP(div0u);
    case 0x000B: return SH4_OP(rts);
    case 0x001B: return SH4_OP(nop);  // sleep
    case 0x002B: return SH4_OP(rte);
  }
  return {};
}

}  // namespace

bool is_branch(Handler h) {
  for (Handler b : {bt, bf, bts, bfs, bra, bsr, braf, bsrf, jmp, jsr, rts, rte}) {
    if (h == b) return true;
  }
  return false;
}

Op decode_integer(u32 op) {
  const Tables& t = tables();
  u32 lo4 = op & 0xF;
  switch (op >> 12) {
    case 0x0:
      if (Op h = decode_group0_fixed(op)) return h;
      if (lo4 == 0x8 || lo4 == 0xB || (lo4 == 0x9 && (op & 0xFF) != 0x29)) return {};
      return t.group0[op & 0xFF];
    case 0x1: return SH4_OP(movl_st_disp);
    case 0x2: {
      const Op g[16] = {SH4_OP(movb_st), SH4_OP(movw_st), SH4_OP(movl_st), Op{}, SH4_OP(movb_dec), SH4_OP(movw_dec), SH4_OP(movl_dec), SH4_OP(div0s), SH4_OP(tst), SH4_OP(and_), SH4_OP(xor_), SH4_OP(or_), SH4_OP(cmpstr), SH4_OP(xtrct), SH4_OP(muluw), SH4_OP(mulsw)};
      return g[lo4];
    }
    case 0x3: {
      const Op g[16] = {SH4_OP(cmpeq), Op{}, SH4_OP(cmphs), SH4_OP(cmpge), SH4_OP(div1), SH4_OP(dmulu), SH4_OP(cmphi), SH4_OP(cmpgt), SH4_OP(sub), Op{}, SH4_OP(subc), SH4_OP(subv), SH4_OP(add), SH4_OP(dmuls), SH4_OP(addc), SH4_OP(addv)};
      return g[lo4];
    }
    case 0x4:
      if (lo4 == 0xC || lo4 == 0xD || lo4 == 0xF) return t.group4[op & 0xFF];
      if (op & 0x80) return {};
      return t.group4[op & 0xFF];
    case 0x5: return SH4_OP(movl_ld_disp);
    case 0x6: {
      const Op g[16] = {SH4_OP(movb_ld), SH4_OP(movw_ld), SH4_OP(movl_ld), SH4_OP(mov_rr), SH4_OP(movb_inc), SH4_OP(movw_inc), SH4_OP(movl_inc), SH4_OP(not_), SH4_OP(swapb), SH4_OP(swapw), SH4_OP(negc), SH4_OP(neg), SH4_OP(extub), SH4_OP(extuw), SH4_OP(extsb), SH4_OP(extsw)};
      return g[lo4];
    }
    case 0x7: return SH4_OP(add_imm);
    case 0x8: {
      const Op g[16] = {SH4_OP(movb_st_disp), SH4_OP(movw_st_disp), Op{}, Op{}, SH4_OP(movb_ld_disp), SH4_OP(movw_ld_disp), Op{}, Op{}, SH4_OP(cmpeq_imm), SH4_OP(bt), Op{}, SH4_OP(bf), Op{}, SH4_OP(bts), Op{}, SH4_OP(bfs)};
      return g[(op >> 8) & 0xF];
    }
    case 0x9: return SH4_OP(movw_pc);
    case 0xA: return SH4_OP(bra);
    case 0xB: return SH4_OP(bsr);
    case 0xC: {
      const Op g[16] = {SH4_OP(movb_st_gbr), SH4_OP(movw_st_gbr), SH4_OP(movl_st_gbr), SH4_OP(nop), SH4_OP(movb_ld_gbr), SH4_OP(movw_ld_gbr), SH4_OP(movl_ld_gbr), SH4_OP(mova), SH4_OP(tst_imm), SH4_OP(and_imm), SH4_OP(xor_imm), SH4_OP(or_imm), SH4_OP(tstb_gbr), SH4_OP(andb_gbr), SH4_OP(xorb_gbr), SH4_OP(orb_gbr)};  // C3 is trapa
      return g[(op >> 8) & 0xF];
    }
    case 0xD: return SH4_OP(movl_pc);
    case 0xE: return SH4_OP(mov_imm);
  }
  return {};
}

}  // namespace emu::sh4
