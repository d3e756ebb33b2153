// The text reader's byte-level primitives: blanks and decimal numbers read from content that is
// followed by zero bytes (see AseReader), so they look ahead without checking the end. Inline here
// because every value of a scene goes through them and the compiled scan formats call them directly.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "base/types.h"

namespace scene3d::ase_text {

inline constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> t{};
  for (u8 c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = true;
  return t;
}();
constexpr bool is_space(u8 c) { return kSpace[c]; }
// Past the blanks at p; the zero byte after the content ends the run.
inline const u8* skip_spaces(const u8* p) {
  while (kSpace[*p]) ++p;
  return p;
}

// The value of the first n (1-8) digits of `v`: the bytes after them are shifted out and zero
// bytes come in front as leading zeros; then pairs, quads and the eight combine.
inline u32 digits_value(u64 v, int n) {
  v <<= 8 * (8 - n);
  v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return static_cast<u32>(((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
}

// The bytes of the result are zero where `v` has a decimal digit. (A byte of 0xFA or more carries
// into the next one, which lies after a non-digit and so past any run read here.)
inline u64 non_digits(u64 v) {
  return ((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ^
         0x3333333333333333ull;
}

inline u64 load_word(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// A decimal integer at p: optional sign and at least one digit; every digit is consumed, and
// numbers beyond the 32-bit range saturate instead of wrapping into some other index. Null when
// there is no digit (what is there stays for the next read).
inline const u8* scan_int(const u8* p, i32* out) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const u64 word = load_word(p);
  const u64 x = non_digits(word);
  const int n = x == 0 ? 8 : __builtin_ctzll(x) / 8;
  if (n == 0) return nullptr;
  u64 magnitude;
  if (n < 8) {
    magnitude = digits_value(word, n);
    p += n;
  } else {
    const u64 limit = negative ? u64{1} << 31 : (u64{1} << 31) - 1;
    magnitude = 0;
    for (; static_cast<u8>(*p - '0') <= 9; ++p) magnitude = std::min(magnitude * 10 + static_cast<u8>(*p - '0'), limit + 1);
    magnitude = std::min(magnitude, limit);
  }
  *out = negative ? static_cast<i32>(-static_cast<i64>(magnitude)) : static_cast<i32>(magnitude);
  return p;
}

inline constexpr float kTens[] = {1, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Plain decimals ("-37.2279"), most numbers of a scene file, whose digits fit a float's mantissa
// and whose decimals are at most ten: the division of two exact floats is the correctly rounded
// value, the same that from_chars gives.
//
// The short ones, sign, digits, point and decimals within eight bytes, are read from one word: the
// point is taken out and the digits on both sides are combined at once. Null when the number is
// not one of those (the caller reads it digit by digit).
inline const u8* short_decimal(const u8* p, float* out) {
  const bool negative = *p == '-';
  p += negative;
  const u64 word = load_word(p);
  const u64 x = non_digits(word);
  if (x == 0) return nullptr;
  const int whole = __builtin_ctzll(x) / 8;
  u64 digits_word = word;
  int decimals = 0;
  const u8* end = p + whole;
  if (*end == '.') {
    const int after = whole + 1;
    if (after == 8) return nullptr;
    // The bytes past the word count as non-digits: the decimals may go on there.
    const u64 rest = (x >> (8 * after)) | (~u64{0} << (8 * (8 - after)));
    decimals = __builtin_ctzll(rest) / 8;
    if (after + decimals == 8) return nullptr;
    const u64 low = (u64{1} << (8 * whole)) - 1;
    digits_word = (word & low) | ((word >> 8) & ~low);
    end += 1 + decimals;
  }
  const int digits = whole + decimals;
  if (digits == 0 || *end == 'e' || *end == 'E') return nullptr;
  // At most seven digits: below 2^24, so the mantissa is exact.
  const float value = static_cast<float>(digits_value(digits_word, digits)) / kTens[decimals];
  *out = negative ? -value : value;
  return end;
}

}  // namespace scene3d::ase_text
