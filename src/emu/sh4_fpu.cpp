// Floating-point instructions. As on the chip: FPSCR.PR chooses single or double arithmetic,
// FPSCR.SZ chooses 32- or 64-bit fmov transfers, FPSCR.FR selects the visible bank. A DR pair
// holds the high word in the even register; in memory a double is one little-endian 64-bit word.
#include <cmath>
#include <utility>

#include "emu/sh4_private.h"

namespace emu::sh4 {

void set_fpscr(Sh4Context* ctx, u32 value) {
  value &= FPSCR_MASK;
  if ((value ^ ctx->fpscr) & FPSCR_FR) std::swap(ctx->fr, ctx->xf);
  ctx->fpscr = value;
}

namespace {

#define OP(name) u32 name(Sh4Context* c, const Opcode& op, u32 pc)

using A = Access;

// The chip answers every invalid operation with one quiet NaN of its own (its quiet bit is the
// reverse of the host's).
constexpr u32 kDefaultNanF = 0x7FBFFFFF;
constexpr u64 kDefaultNanD = 0x7FF7FFFFFFFFFFFFull;

inline float get_f(const Sh4Context* c, u32 n) { return std::bit_cast<float>(c->fr[n]); }
inline void put_f(Sh4Context* c, u32 n, float v) { c->fr[n] = v == v ? std::bit_cast<u32>(v) : kDefaultNanF; }
inline u64 pair_bits(const u32* f) { return (u64(f[0]) << 32) | f[1]; }
inline void set_pair_bits(u32* f, u64 v) {
  f[0] = u32(v >> 32);
  f[1] = u32(v);
}
inline double get_d(const Sh4Context* c, u32 n) { return std::bit_cast<double>(pair_bits(&c->fr[n & ~1u])); }
inline void put_d(Sh4Context* c, u32 n, double v) {
  set_pair_bits(&c->fr[n & ~1u], v == v ? std::bit_cast<u64>(v) : kDefaultNanD);
}
inline bool double_mode(const Sh4Context* c) { return c->fpscr & FPSCR_PR; }
inline bool pair_moves(const Sh4Context* c) { return c->fpscr & FPSCR_SZ; }
// In 64-bit fmov forms an odd register number names the XD pair below it.
inline u32* pair_reg(Sh4Context* c, u32 r) { return (r & 1) ? &c->xf[r & ~1u] : &c->fr[r]; }

template <class F>
inline u32 binary(Sh4Context* c, const Opcode& op, u32 pc, F f) {
  u32 n = n_of(op), m = m_of(op);
  if (double_mode(c)) put_d(c, n, f(get_d(c, n), get_d(c, m)));
  else put_f(c, n, f(get_f(c, n), get_f(c, m)));
  return pc + 2;
}

OP(fadd) { return binary(c, op, pc, [](auto a, auto b) { return a + b; }); }
OP(fsub) { return binary(c, op, pc, [](auto a, auto b) { return a - b; }); }
OP(fmul) { return binary(c, op, pc, [](auto a, auto b) { return a * b; }); }
OP(fdiv) { return binary(c, op, pc, [](auto a, auto b) { return a / b; }); }
// An unordered comparison clears T in both.
OP(fcmpeq) {
  u32 n = n_of(op), m = m_of(op);
  set_t(c, double_mode(c) ? get_d(c, n) == get_d(c, m) : get_f(c, n) == get_f(c, m));
  return pc + 2;
}
OP(fcmpgt) {
  u32 n = n_of(op), m = m_of(op);
  set_t(c, double_mode(c) ? get_d(c, n) > get_d(c, m) : get_f(c, n) > get_f(c, m));
  return pc + 2;
}
OP(fmac) {
  put_f(c, n_of(op), std::fma(get_f(c, 0), get_f(c, m_of(op)), get_f(c, n_of(op))));
  return pc + 2;
}

// ---- Transfers ----------------------------------------------------------------------------------
inline void load_reg(Sh4Context* c, u32 n, u32 address) {
  if (pair_moves(c)) set_pair_bits(pair_reg(c, n), load<A::Double>(c, address));
  else c->fr[n] = load<A::Float>(c, address);
}
inline void store_reg(Sh4Context* c, u32 m, u32 address) {
  if (pair_moves(c)) store<A::Double>(c, address, pair_bits(pair_reg(c, m)));
  else store<A::Float>(c, address, c->fr[m]);
}
inline u32 transfer_size(const Sh4Context* c) { return pair_moves(c) ? 8 : 4; }

OP(fmov_ld_r0) { load_reg(c, n_of(op), c->r[0] + c->r[m_of(op)]); return pc + 2; }
OP(fmov_st_r0) { store_reg(c, m_of(op), c->r[0] + c->r[n_of(op)]); return pc + 2; }
OP(fmov_ld) { load_reg(c, n_of(op), c->r[m_of(op)]); return pc + 2; }
OP(fmov_ld_inc) {
  u32 m = m_of(op);
  load_reg(c, n_of(op), c->r[m]);
  c->r[m] += transfer_size(c);
  return pc + 2;
}
OP(fmov_st) { store_reg(c, m_of(op), c->r[n_of(op)]); return pc + 2; }
OP(fmov_st_dec) {
  u32 n = n_of(op);
  u32 a = c->r[n] - transfer_size(c);
  store_reg(c, m_of(op), a);
  c->r[n] = a;
  return pc + 2;
}
OP(fmov) {
  u32 n = n_of(op), m = m_of(op);
  if (pair_moves(c)) set_pair_bits(pair_reg(c, n), pair_bits(pair_reg(c, m)));
  else c->fr[n] = c->fr[m];
  return pc + 2;
}

// ---- The FnmD group -----------------------------------------------------------------------------
OP(fsts) { c->fr[n_of(op)] = c->fpul; return pc + 2; }
OP(flds) { c->fpul = c->fr[n_of(op)]; return pc + 2; }
OP(float_) {
  i32 v = i32(c->fpul);
  if (double_mode(c)) put_d(c, n_of(op), double(v));
  else put_f(c, n_of(op), float(v));
  return pc + 2;
}
// Out-of-range values saturate and NaN gives the most negative integer, as the chip does.
template <class F>
u32 truncate(F v) {
  if (v >= F(2147483648.0)) return 0x7FFFFFFF;
  if (!(v > F(-2147483649.0))) return 0x80000000u;
  return u32(i32(v));
}
OP(ftrc) {
  c->fpul = double_mode(c) ? truncate(get_d(c, n_of(op))) : truncate(get_f(c, n_of(op)));
  return pc + 2;
}
// Only the sign bit of the register named changes, in both precisions: for DRn that is FRn, its
// high word; an odd number (gcc's single-precision negation while PR = 1) names just that FR.
OP(fneg) { c->fr[n_of(op)] ^= 0x80000000u; return pc + 2; }
OP(fabs_) { c->fr[n_of(op)] &= 0x7FFFFFFFu; return pc + 2; }
OP(fsqrt) {
  u32 n = n_of(op);
  if (double_mode(c)) put_d(c, n, std::sqrt(get_d(c, n)));
  else put_f(c, n, std::sqrt(get_f(c, n)));
  return pc + 2;
}
OP(fldi0) { c->fr[n_of(op)] = 0; return pc + 2; }
OP(fldi1) { c->fr[n_of(op)] = 0x3F800000; return pc + 2; }
OP(fcnvsd) { put_d(c, n_of(op), double(std::bit_cast<float>(c->fpul))); return pc + 2; }
OP(fcnvds) {
  float v = float(get_d(c, n_of(op)));
  c->fpul = v == v ? std::bit_cast<u32>(v) : kDefaultNanF;
  return pc + 2;
}
// Products and sums are rounded one by one in single precision.
inline float dot4(const u32* a, const u32* b, u32 stride_a) {
  float r = 0.0f;
  for (u32 i = 0; i < 4; ++i) r += std::bit_cast<float>(a[i * stride_a]) * std::bit_cast<float>(b[i]);
  return r;
}
OP(fipr) {
  u32 n = op.n & 0xC, m = (op.raw >> 6) & 0xC;
  put_f(c, n + 3, dot4(&c->fr[m], &c->fr[n], 1));
  return pc + 2;
}
OP(ftrv) {
  u32 n = op.n & 0xC;
  u32 v[4] = {c->fr[n], c->fr[n + 1], c->fr[n + 2], c->fr[n + 3]};
  for (u32 i = 0; i < 4; ++i) put_f(c, n + i, dot4(&c->xf[i], v, 4));
  return pc + 2;
}
OP(frchg) { set_fpscr(c, c->fpscr ^ FPSCR_FR); return pc + 2; }
OP(fschg) { c->fpscr ^= FPSCR_SZ; return pc + 2; }

// ---- FPUL and FPSCR transfers (integer opcode groups) -------------------------------------------
OP(lds_fpul) { c->fpul = c->r[n_of(op)]; return pc + 2; }
OP(lds_fpscr) { set_fpscr(c, c->r[n_of(op)]); return pc + 2; }
OP(sts_fpul) { c->r[n_of(op)] = c->fpul; return pc + 2; }
OP(sts_fpscr) { c->r[n_of(op)] = c->fpscr & FPSCR_MASK; return pc + 2; }
OP(ldsl_fpul) {
  u32 n = n_of(op);
  c->fpul = load<A::Long>(c, c->r[n]);
  c->r[n] += 4;
  return pc + 2;
}
OP(ldsl_fpscr) {
  u32 n = n_of(op);
  u32 v = load<A::Long>(c, c->r[n]);
  c->r[n] += 4;
  set_fpscr(c, v);
  return pc + 2;
}
OP(stsl_fpul) {
  u32 n = n_of(op);
  u32 a = c->r[n] - 4;
  store<A::Long>(c, a, c->fpul);
  c->r[n] = a;
  return pc + 2;
}
OP(stsl_fpscr) {
  u32 n = n_of(op);
  u32 a = c->r[n] - 4;
  store<A::Long>(c, a, c->fpscr & FPSCR_MASK);
  c->r[n] = a;
  return pc + 2;
}

}  // namespace

void add_fpu_rows() {
#define SH4_INT(kind, pattern, handler, syntax)
#define SH4_FPU(kind, pattern, handler, syntax) add_row(pattern, SH4_##kind(handler));
#include "emu/sh4_opcodes.inc"
#undef SH4_INT
#undef SH4_FPU
}

}  // namespace emu::sh4
