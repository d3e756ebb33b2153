/*
 * Turns one shared block of 624 words into a stream of random numbers. Random32 hands out the
 * block word by word through temper, and RandomReload rewrites it in place when it runs out.
 */
#include "engine3d/fx_random.h"

namespace e3d {
namespace {

constexpr int kWords = 624, kShift = 397;
constexpr u32 kMatrixA = 0x9908B0DF, kUpper = 0x80000000, kLower = 0x7FFFFFFF;

struct RandomState {
  u32 words[kWords] = {};
  i32 left = -1;  // words left; -1: never seeded
  int next = 0;
};
RandomState g_random;

u32 temper(u32 y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680;
  y ^= (y << 15) & 0xEFC60000;
  return y ^ (y >> 18);
}

u32 twist(u32 u, u32 v, u32 m) { return m ^ (((u & kUpper) | (v & kLower)) >> 1) ^ ((v & 1) ? kMatrixA : 0); }

}  // namespace

void RandomSeed(u32 seed) {
  u32 x = seed | 1;
  g_random.words[0] = x;
  for (int k = 1; k < kWords; ++k) g_random.words[k] = x *= 69069;
  g_random.left = 0;
}

u32 RandomReload() {
  RandomState& s = g_random;
  // Random32 has already decremented left: a fresh state arrives as -2 and gets the default seed,
  // while a seeded or used-up one arrives as -1 and keeps its words. Word 0 is returned here,
  // leaving 623.
  if (s.left < -1) RandomSeed(4357);
  s.left = kWords - 1;
  s.next = 1;
  u32* w = s.words;
  int k = 0;
  for (; k < kWords - kShift; ++k) w[k] = twist(w[k], w[k + 1], w[k + kShift]);
  for (; k < kWords - 1; ++k) w[k] = twist(w[k], w[k + 1], w[k + kShift - kWords]);
  w[kWords - 1] = twist(w[kWords - 1], w[0], w[kShift - 1]);
  return temper(w[0]);
}

u32 Random32() {
  if (--g_random.left < 0) return RandomReload();
  return temper(g_random.words[g_random.next++]);
}

double RandomUnit() { return double(Random32()) * (1.0 / 4294967295.0); }
double RandomSigned() { return RandomUnit() - 0.5; }

void RandomReset() { g_random = RandomState{}; }

}  // namespace e3d
