// Separable integer inverse DCT (Loeffler-Ligtenberg-Moschytz flow graph, 13-bit constants): rows
// first, each row rounded to (x + 2048) >> 12, then columns rounded to (x + 65536) >> 17. With
// coefficients in -2048..2047 every row result fits 16 bits, which lets the vector form keep rows as
// eight 16-bit lanes and multiply with pmaddwd, giving exactly the portable form's results.
#include <emmintrin.h>

#include <algorithm>

#include "ovx/media/mpeg1_private.h"

namespace ovx::media::mpeg1 {

namespace {

constexpr int kConstBits = 13;
constexpr int kRowShift = 12;  // kConstBits - 1: row results keep one extra bit
constexpr int kColumnShift = 17;

constexpr int c0298 = 2446, c0390 = 3196, c0541 = 4433, c0765 = 6270, c0899 = 7373, c1175 = 9633,
              c1501 = 12299, c1847 = 15137, c1961 = 16069, c2053 = 16819, c2562 = 20995, c3072 = 25172;

// One 8-point pass over in[0], in[step], ... into out[0], out[step], ...
void idct_1d(const i64* in, i64* out, int shift) {
  const i64 z2 = in[2], z3 = in[6];
  const i64 z1 = (z2 + z3) * c0541;
  const i64 t2 = z1 - z3 * c1847;
  const i64 t3 = z1 + z2 * c0765;
  const i64 t0 = (in[0] + in[4]) << kConstBits;
  const i64 t1 = (in[0] - in[4]) << kConstBits;
  const i64 e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

  i64 o0 = in[7], o1 = in[5], o2 = in[3], o3 = in[1];
  i64 y1 = o0 + o3, y2 = o1 + o2, y3 = o0 + o2, y4 = o1 + o3;
  const i64 y5 = (y3 + y4) * c1175;
  o0 *= c0298, o1 *= c2053, o2 *= c3072, o3 *= c1501;
  y1 *= -c0899, y2 *= -c2562, y3 *= -c1961, y4 *= -c0390;
  y3 += y5, y4 += y5;
  o0 += y1 + y3, o1 += y2 + y4, o2 += y2 + y3, o3 += y1 + y4;

  const i64 round = i64(1) << (shift - 1);
  out[0] = (e10 + o3 + round) >> shift;
  out[7] = (e10 - o3 + round) >> shift;
  out[1] = (e11 + o2 + round) >> shift;
  out[6] = (e11 - o2 + round) >> shift;
  out[2] = (e12 + o1 + round) >> shift;
  out[5] = (e12 - o1 + round) >> shift;
  out[3] = (e13 + o0 + round) >> shift;
  out[4] = (e13 - o0 + round) >> shift;
}

// ---- Vector form ----

// Pairs of constants for pmaddwd: (a, b) applied to interleaved (x, y) gives a*x + b*y.
inline __m128i pair(int a, int b) { return _mm_set1_epi32(int(u32(u16(a)) | u32(u16(b)) << 16)); }

struct Consts {
  __m128i even26_t3, even26_t2, even04_sum, even04_diff;
  __m128i o0_71, o0_35, o1_71, o1_35, o2_71, o2_35, o3_71, o3_35;
};

// The odd part written per output as sums over (in7, in1) and (in3, in5) with combined constants:
// exactly the flow graph's products, distributed.
const Consts& consts() {
  static const Consts k{
      pair(c0541 + c0765, c0541), pair(c0541, c0541 - c1847),
      pair(1 << kConstBits, 1 << kConstBits), pair(1 << kConstBits, -(1 << kConstBits)),
      // o0 (from in7): in7*(c0298-c0899-c1961+c1175) + in1*(c1175-c0899) + in3*(c1175-c1961) + in5*c1175
      pair(c0298 - c0899 - c1961 + c1175, c1175 - c0899), pair(c1175 - c1961, c1175),
      // o1 (from in5): in7*c1175 + in1*(c1175-c0390) + in3*(c1175-c2562) + in5*(c2053-c2562-c0390+c1175)
      pair(c1175, c1175 - c0390), pair(c1175 - c2562, c2053 - c2562 - c0390 + c1175),
      // o2 (from in3): in7*(c1175-c1961) + in1*c1175 + in3*(c3072-c2562-c1961+c1175) + in5*(c1175-c2562)
      pair(c1175 - c1961, c1175), pair(c3072 - c2562 - c1961 + c1175, c1175 - c2562),
      // o3 (from in1): in7*(c1175-c0899) + in1*(c1501-c0899-c0390+c1175) + in3*c1175 + in5*(c1175-c0390)
      pair(c1175 - c0899, c1501 - c0899 - c0390 + c1175), pair(c1175, c1175 - c0390),
  };
  return k;
}

// 8-point pass across eight vectors of eight 16-bit lanes.
template <int kShift>
inline void idct_pass(__m128i v[8]) {
  const Consts& k = consts();
  const __m128i round = _mm_set1_epi32(1 << (kShift - 1));
  __m128i out_lo[8], out_hi[8];
  for (int half = 0; half < 2; ++half) {
    auto il = [&](__m128i a, __m128i b) { return half ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
    const __m128i x26 = il(v[2], v[6]), x04 = il(v[0], v[4]), x71 = il(v[7], v[1]), x35 = il(v[3], v[5]);
    const __m128i t3 = _mm_madd_epi16(x26, k.even26_t3), t2 = _mm_madd_epi16(x26, k.even26_t2);
    const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(x04, k.even04_sum), round);
    const __m128i t1 = _mm_add_epi32(_mm_madd_epi16(x04, k.even04_diff), round);
    const __m128i e10 = _mm_add_epi32(t0, t3), e13 = _mm_sub_epi32(t0, t3);
    const __m128i e11 = _mm_add_epi32(t1, t2), e12 = _mm_sub_epi32(t1, t2);
    const __m128i o0 = _mm_add_epi32(_mm_madd_epi16(x71, k.o0_71), _mm_madd_epi16(x35, k.o0_35));
    const __m128i o1 = _mm_add_epi32(_mm_madd_epi16(x71, k.o1_71), _mm_madd_epi16(x35, k.o1_35));
    const __m128i o2 = _mm_add_epi32(_mm_madd_epi16(x71, k.o2_71), _mm_madd_epi16(x35, k.o2_35));
    const __m128i o3 = _mm_add_epi32(_mm_madd_epi16(x71, k.o3_71), _mm_madd_epi16(x35, k.o3_35));
    __m128i* out = half ? out_hi : out_lo;
    out[0] = _mm_srai_epi32(_mm_add_epi32(e10, o3), kShift);
    out[7] = _mm_srai_epi32(_mm_sub_epi32(e10, o3), kShift);
    out[1] = _mm_srai_epi32(_mm_add_epi32(e11, o2), kShift);
    out[6] = _mm_srai_epi32(_mm_sub_epi32(e11, o2), kShift);
    out[2] = _mm_srai_epi32(_mm_add_epi32(e12, o1), kShift);
    out[5] = _mm_srai_epi32(_mm_sub_epi32(e12, o1), kShift);
    out[3] = _mm_srai_epi32(_mm_add_epi32(e13, o0), kShift);
    out[4] = _mm_srai_epi32(_mm_sub_epi32(e13, o0), kShift);
  }
  for (int i = 0; i < 8; ++i) v[i] = _mm_packs_epi32(out_lo[i], out_hi[i]);
}

inline void transpose(__m128i v[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Spatial rows as eight vectors of eight 16-bit samples.
inline void idct_rows(const i16* block, __m128i v[8]) {
  for (int i = 0; i < 8; ++i) v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  idct_pass<kRowShift>(v);  // vectors are horizontal frequencies, lanes the rows
  transpose(v);             // now vertical frequencies, lanes the columns
  idct_pass<kColumnShift>(v);
}

}  // namespace

void idct_reference(const i16* block, int out[64]) {
  i64 rows[64];
  for (int v = 0; v < 8; ++v) {
    i64 in[8], res[8];
    for (int u = 0; u < 8; ++u) in[u] = block[u * 8 + v];
    idct_1d(in, res, kRowShift);
    for (int x = 0; x < 8; ++x) rows[v * 8 + x] = std::clamp<i64>(res[x], -32768, 32767);
  }
  for (int x = 0; x < 8; ++x) {
    i64 in[8], res[8];
    for (int v = 0; v < 8; ++v) in[v] = rows[v * 8 + x];
    idct_1d(in, res, kColumnShift);
    for (int y = 0; y < 8; ++y) out[y * 8 + x] = int(res[y]);
  }
}

void idct_put(const i16* block, u8* dst, int pitch) {
  __m128i v[8];
  idct_rows(block, v);
  for (int y = 0; y < 8; ++y)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), _mm_packus_epi16(v[y], v[y]));
}

void idct_add(const i16* block, u8* dst, int pitch) {
  __m128i v[8];
  idct_rows(block, v);
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    __m128i* row = reinterpret_cast<__m128i*>(dst + y * pitch);
    const __m128i pred = _mm_unpacklo_epi8(_mm_loadl_epi64(row), zero);
    const __m128i sum = _mm_adds_epi16(pred, v[y]);
    _mm_storel_epi64(row, _mm_packus_epi16(sum, sum));
  }
}

void idct_dc_put(int dc, u8* dst, int pitch) {
  const int value = std::clamp((dc + 4) >> 3, 0, 255);
  const __m128i fill = _mm_set1_epi8(char(value));
  for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), fill);
}

void idct_dc_add(int dc, u8* dst, int pitch) {
  const int value = (dc + 4) >> 3;
  const __m128i zero = _mm_setzero_si128();
  const __m128i add = _mm_set1_epi16(i16(value));
  for (int y = 0; y < 8; ++y) {
    __m128i* row = reinterpret_cast<__m128i*>(dst + y * pitch);
    const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(row), zero), add);
    _mm_storel_epi64(row, _mm_packus_epi16(sum, sum));
  }
}

}  // namespace ovx::media::mpeg1
