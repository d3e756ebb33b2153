// Motion-compensated prediction: whole-sample copies, half-sample averages rounded up
// ((a + b + 1) / 2 and (a + b + c + d + 2) / 4), and the bidirectional average into what the
// forward prediction left in the store.
#include <emmintrin.h>

#include <cstring>

#include "ovx/media/mpeg1_private.h"

namespace ovx::media::mpeg1 {

namespace {

// The 8-sample form reads exactly 8 bytes and clears the upper half of the register, so the last
// row of a block does not read further than its own width.
template <int kSize>
inline __m128i load(const u8* p) {
  if constexpr (kSize == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  else return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int kSize>
inline void store(u8* p, __m128i v) {
  if constexpr (kSize == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// With kAverage the bytes already in dst take part in the result, so the forward prediction has to
// be written before the averaged one. Stored 10 and predicted 13 give (13 + 10 + 1) / 2 = 12.
template <int kSize, bool kAverage>
inline void put(u8* dst, __m128i v) {
  if constexpr (kAverage) v = _mm_avg_epu8(v, load<kSize>(dst));
  store<kSize>(dst, v);
}

// Each half-sample offset widens the source area: hx reads one column to the right, hy one row
// below. A 16x16 block with both set needs 17x17 readable samples, even at the picture's edge.
template <int kSize, bool kAverage>
void predict_block(u8* dst, int dp, const u8* src, int sp, int hx, int hy) {
  if (!hx && !hy) {
    for (int y = 0; y < kSize; ++y) put<kSize, kAverage>(dst + y * dp, load<kSize>(src + y * sp));
  } else if (!hy) {
    for (int y = 0; y < kSize; ++y)
      put<kSize, kAverage>(dst + y * dp, _mm_avg_epu8(load<kSize>(src + y * sp), load<kSize>(src + y * sp + 1)));
  } else if (!hx) {
    __m128i above = load<kSize>(src);
    for (int y = 0; y < kSize; ++y) {
      const __m128i below = load<kSize>(src + (y + 1) * sp);
      put<kSize, kAverage>(dst + y * dp, _mm_avg_epu8(above, below));
      // The lower row is the upper row of the next step, so each source row is loaded once.
      above = below;
    }
  } else {
    // Four-sample average in 16 bits: pavgb twice would round up twice.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    auto pair_sums = [&](const u8* row, __m128i& lo, __m128i& hi) {
      const __m128i a = load<kSize>(row), b = load<kSize>(row + 1);
      lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    };
    __m128i lo0, hi0;
    pair_sums(src, lo0, hi0);
    for (int y = 0; y < kSize; ++y) {
      __m128i lo1, hi1;
      pair_sums(src + (y + 1) * sp, lo1, hi1);
      // Samples 0, 1, 0, 0 give (1 + 2) >> 2 = 0, where averaging the pairs and then the results
      // would give 1. The largest sum, 4 * 255 + 2 = 1022, fits easily in 16 bits.
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
      put<kSize, kAverage>(dst + y * dp, _mm_packus_epi16(lo, hi));
      lo0 = lo1, hi0 = hi1;
    }
  }
}

}  // namespace

void predict(u8* dst, int dst_pitch, const u8* src, int src_pitch, int size, int hx, int hy, bool average) {
  // Any size other than 16 is handled as 8.
  if (size == 16) {
    if (average) predict_block<16, true>(dst, dst_pitch, src, src_pitch, hx, hy);
    else predict_block<16, false>(dst, dst_pitch, src, src_pitch, hx, hy);
  } else {
    if (average) predict_block<8, true>(dst, dst_pitch, src, src_pitch, hx, hy);
    else predict_block<8, false>(dst, dst_pitch, src, src_pitch, hx, hy);
  }
}

}  // namespace ovx::media::mpeg1
