/*
 * Gives the game a table of C math functions as native entry addresses. Arguments arrive as single
 * floats, the work is done in double, and the result goes back as the bits of a float. Entries are
 * registered once per process; math_table_address gives out the run's copy of them in guest
 * memory, and the run record drops that copy at the end of a run.
 */
#include "emu/math_table.h"

#include <cmath>
#include <mutex>

#include "base/guest_memory.h"
#include "emu/emu_state.h"
#include "emu/native_entry.h"
#include "emu/run_records.h"

namespace emu {
namespace {

// Returns the bit pattern, not the number converted to an integer: 1.0 gives 0x3F800000.
u32 float_bits(double v) { return std::bit_cast<u32>(static_cast<float>(v)); }
double arg(const NativeCall& c, int i) { return static_cast<double>(c.f(i)); }

template <double (*F)(double)>
u32 unary(NativeCall& c) {
  return float_bits(F(arg(c, 0)));
}
template <double (*F)(double, double)>
u32 binary(NativeCall& c) {
  return float_bits(F(arg(c, 0), arg(c, 1)));
}

u32 math_frexp(NativeCall& c) {
  int exponent = 0;
  double m = std::frexp(arg(c, 0), &exponent);
  // Word 1 is a guest address, so the exponent goes through the guest store. For 8.0 the game
  // finds 4 there and gets 0.5 back.
  guest::store<i32>(c.word[1], exponent);
  return float_bits(m);
}

// The exponent word is signed: 0xFFFFFFFF is -1, so 3.0 becomes 1.5.
u32 math_ldexp(NativeCall& c) { return float_bits(std::ldexp(arg(c, 0), static_cast<i32>(c.word[1]))); }

u32 math_modf(NativeCall& c) {
  double whole = 0;
  // Both parts keep the sign: -2.75 stores -2.0 and returns -0.75.
  double frac = std::modf(arg(c, 0), &whole);
  guest::store<float>(c.word[1], static_cast<float>(whole));
  return float_bits(frac);
}

// With 1.0 as the second argument the result is the plain arctangent, between -pi/2 and pi/2.
double atan_as_atan2(double x) { return std::atan2(x, 1.0); }

// Plain function pointers for the templates (the <cmath> names are overloaded).
double f_ceil(double x) { return std::ceil(x); }
double f_floor(double x) { return std::floor(x); }
double f_fmod(double x, double y) { return std::fmod(x, y); }
double f_acos(double x) { return std::acos(x); }
double f_asin(double x) { return std::asin(x); }
double f_atan2(double y, double x) { return std::atan2(y, x); }
double f_cos(double x) { return std::cos(x); }
double f_sin(double x) { return std::sin(x); }
double f_tan(double x) { return std::tan(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_exp(double x) { return std::exp(x); }
double f_log(double x) { return std::log(x); }
double f_log10(double x) { return std::log10(x); }
double f_pow(double x, double y) { return std::pow(x, y); }

using A = NativeArg;
constexpr NativeSignature kOne(NativeResult::Float, {A::Float});
constexpr NativeSignature kTwo(NativeResult::Float, {A::Float, A::Float});

struct MathRow {
  const char* name;
  NativeSignature signature;
  NativeFn fn;
};

// The order is part of the interface: row i becomes word i of the table, so pow, row 19, lies at
// byte 76.
const MathRow kRows[kMathTableSize] = {
    {"frexp", NativeSignature(NativeResult::Float, {A::Float, A::Ptr}), math_frexp},
    {"ldexp", NativeSignature(NativeResult::Float, {A::Float, A::Int}), math_ldexp},
    {"modf", NativeSignature(NativeResult::Float, {A::Float, A::Ptr}), math_modf},
    {"ceil", kOne, unary<f_ceil>},
    {"floor", kOne, unary<f_floor>},
    {"fmod", kTwo, binary<f_fmod>},
    {"acos", kOne, unary<f_acos>},
    {"asin", kOne, unary<f_asin>},
    {"atan", kOne, unary<atan_as_atan2>},
    {"atan2", kTwo, binary<f_atan2>},
    {"cos", kOne, unary<f_cos>},
    {"sin", kOne, unary<f_sin>},
    {"tan", kOne, unary<f_tan>},
    {"cosh", kOne, unary<f_cosh>},
    {"tanh", kOne, unary<f_tanh>},
    {"sinh", kOne, unary<f_sinh>},
    {"exp", kOne, unary<f_exp>},
    {"log", kOne, unary<f_log>},
    {"log10", kOne, unary<f_log10>},
    {"pow", kTwo, binary<f_pow>},
};

constexpr MathTableState& g_state = g_emu.math;

void register_entries() {
  for (int i = 0; i < kMathTableSize; ++i)
    g_state.entries[i] = native_entry_register(kRows[i].name, kRows[i].signature, kRows[i].fn);
}

}  // namespace

u32 math_table_address() {
  // Must come before the copy below, which would otherwise hold zeros.
  std::call_once(g_state.once, register_entries);
  const void* table = g_state.run.get(g_state.entries, sizeof g_state.entries);
  return table ? guest::to_guest(table) : 0;
}

base::RunRecord math_table_run_record() {
  return {"emu: math table",
          [] {
            // Released while the record still knows its copy; renewing first would lose track of
            // it.
            g_state.run.release();
            base::renew(g_state.run);
          },
          [] { return base::is_new(g_state.run); }};
}

// Reads the process's own entries, so nothing the game writes over its table changes the answer.
u32 math_entry(int i) {
  std::call_once(g_state.once, register_entries);
  return i >= 0 && i < kMathTableSize ? g_state.entries[i] : 0;
}

}  // namespace emu
