/* Floating-point workloads in C: single and double precision arithmetic as gcc -m4 emits it.
   Helpers are forced inline: gcc 12 with -mrenesas returns from a float function in single
   precision while its callers assume double, and then runs fmac with PR = 1 (illegal). */
#include "cases.h"

/* Runs floating-point kernels on inputs derived from one integer and records the results as raw
   bit patterns, so a difference in the last bit shows up. The kernels write through out, which the
   caller must make large enough, and return the position after the last word. */
#define INLINE static inline __attribute__((always_inline))

INLINE u32 fbits(float f) {
  union { float f; u32 u; } v;
  v.f = f;
  return v.u;
}

/* Takes the address of the caller's cursor because it moves it on by two words, low half first. */
INLINE void dbits(u32** out, double d) {
  union { double d; u64 u; } v;
  v.d = d;
  *(*out)++ = (u32)v.u;
  *(*out)++ = (u32)(v.u >> 32);
}

INLINE float seed_float(u32* s) {
  *s = *s * 1664525u + 1013904223u;
  /* The shift leaves 23 bits, which a float holds exactly. The quotient runs from 0 to just under
     8, so the result lies in [-2, 6). */
  return (float)(i32)(*s >> 9) / 1048576.0f - 2.0f;
}

u32* k_matrix(u32 arg, u32* out) {
  float a[4][4], b[4][4], c[4][4];
  u32 s = arg;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = seed_float(&s);
      b[i][j] = seed_float(&s);
    }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
        c[i][j] = sum;
      }
    /* a is rewritten only after c is complete, since each element of c needs a whole row of the
       old a. */
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) a[i][j] = c[i][j] * 0.5f - b[j][i];
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) *out++ = fbits(c[i][j]);
  return out;
}

u32* k_vector(u32 arg, u32* out) {
  u32 s = arg;
  for (int i = 0; i < 16; ++i) {
    float x = seed_float(&s), y = seed_float(&s), z = seed_float(&s);
    float len2 = x * x + y * y + z * z;
    /* Newton steps for 1/sqrt, as games do without a library */
    float r = 1.0f;
    for (int k = 0; k < 6; ++k) r = r * (1.5f - 0.5f * len2 * r * r);
    float nx = x * r, ny = y * r;
    *out++ = fbits(len2);
    *out++ = fbits(nx);
    *out++ = fbits(ny);
    *out++ = (u32)(i32)(x * 1000.0f);
    *out++ = (x < y) + 2 * (y <= z) + 4 * (x == x) + 8 * (z > 0.25f);
    *out++ = fbits(x / (y + 3.0f));
    *out++ = fbits(-x + (y > 0 ? y : -y));
  }
  return out;
}

u32* k_double(u32 arg, u32* out) {
  /* arg is read as signed 16.16 fixed point: 0xFFF00000 is -1048576, which gives -16 + 0.125 =
     -15.875. */
  double x = (double)(i32)arg / 65536.0 + 0.125;
  double acc = 1.0;
  for (int i = 0; i < 10; ++i) {
    double g = x > 0 ? x : -x;
    /* Starting from g + 1 keeps root above zero, so g / root is defined even for g = 0. */
    double root = g + 1.0;
    for (int k = 0; k < 8; ++k) root = 0.5 * (root + g / root);
    acc = acc * 0.75 + root - x * x * 0.001;
    dbits(&out, root);
    dbits(&out, acc);
    *out++ = (u32)(i32)acc;
    *out++ = (u32)(i32)(x * 3.5);
    *out++ = fbits((float)acc);
    float f = (float)x;
    dbits(&out, (double)f * 1.5);
    *out++ = (acc > root) + 2 * (x < 0.0) + 4 * (acc == acc);
    /* The negative factor can flip the sign from round to round: -15.875 becomes 22.04875. */
    x = x * -1.37 + 0.3;
  }
  return out;
}

u32* k_convert(u32 arg, u32* out) {
  static const i32 ints[] = {0, 1, -1, 1000000, -1000000, 16777217, 0x7FFFFFFF, (i32)0x80000000, 123456789};
  for (u32 i = 0; i < sizeof ints / sizeof ints[0]; ++i) {
    /* Only the low four bits vary with arg. With arg 0, 16777217 stays as it is and needs 25
       significant bits, one more than a float has, so the conversion must round. */
    i32 v = ints[i] ^ (i32)(arg & 0xF);
    float f = (float)v;
    double d = (double)v;
    *out++ = fbits(f);
    dbits(&out, d);
    *out++ = (u32)(i32)(f * 0.25f);
    *out++ = (u32)(i32)(d / 3.0);
    *out++ = (u32)(u8)(i32)(float)(v & 0xFF);
  }
  return out;
}
