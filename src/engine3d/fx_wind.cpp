#include "engine3d/fx_wind.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "engine3d/fx_random.h"
#include "engine3d/texture.h"

namespace e3d {
namespace {

constexpr int kSide = EffWind::kLattice + 1;
constexpr const char* kLabel = "../models/wind_label.tga";

// a + RandomUnit() x (b - a)
float between(float a, float b) { return a + float(RandomUnit()) * (b - a); }

size_t at(int x, int y, int z) { return (size_t(x) * kSide + size_t(y)) * kSide + size_t(z); }

constexpr int kOctaves = 7;  // weights 1, 1/2 ... 1/64: halving while above 0.01
constexpr int kLanes = 4;

// The cells of four coordinates (lattice units) and the fractions into them. Each cell is the
// integer part's low six bits and each fraction the coordinate minus that integer part, negative for
// a negative coordinate. The finest octave scales a coordinate by 2^21, beyond a 32-bit integer far
// from the origin; a float of 2^30 or more is a whole multiple of 128, so its cell is 0 and its
// fraction 0 (the conversion gives 0x80000000 past 2^31 or for NaN, whose low bits are 0 too; the
// fraction is masked).
__m128 split(__m128 c, __m128i* cell) {
  const __m128i whole = _mm_cvttps_epi32(c);  // toward zero
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), c);
  const __m128 inside = _mm_cmplt_ps(magnitude, _mm_set1_ps(1073741824.0f));  // false for NaN
  *cell = _mm_and_si128(whole, _mm_set1_epi32(EffWind::kLattice - 1));
  return _mm_and_ps(_mm_sub_ps(c, _mm_cvtepi32_ps(whole)), inside);
}

// The offset of the first corner of cells (x, y, z) in the lattice.
__m128i corner(__m128i x, __m128i y, __m128i z) {
  static_assert(kSide == 65, "x 65 is a shift by 6 and an add");
  auto times_side = [](__m128i v) { return _mm_add_epi32(_mm_slli_epi32(v, 6), v); };
  return _mm_add_epi32(times_side(_mm_add_epi32(times_side(x), y)), z);
}

// Two neighbouring floats (along z) as the low half of a vector.
__m128i pair(const float* p) {
  i64 v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi64_si128(v);
}

// The corners (Z and Z+1) at `offset` from each of four cells' first corner: Z in the first
// vector, Z+1 in the second, one lane per cell.
void corners(const float* L, const u32* base, int offset, __m128* z0, __m128* z1) {
  const __m128 lo = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(L + base[0] + offset), pair(L + base[1] + offset)));
  const __m128 hi = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(L + base[2] + offset), pair(L + base[3] + offset)));
  *z0 = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  *z1 = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

// a + t x (b - a), lane by lane.
__m128 lerp(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(t, _mm_sub_ps(b, a))); }

// The lattice interpolated in four cells, one a lane: along y at the four (x, z) corners, then along
// x, then along z, one rounding per step in that order.
__m128 interpolate(const float* L, const u32* base, __m128 fx, __m128 fy, __m128 fz) {
  constexpr int kY = kSide, kX = kSide * kSide;
  __m128 x0z0, x0z1, x1z0, x1z1, x0z0y1, x0z1y1, x1z0y1, x1z1y1;
  corners(L, base, 0, &x0z0, &x0z1);
  corners(L, base, kX, &x1z0, &x1z1);
  corners(L, base, kY, &x0z0y1, &x0z1y1);
  corners(L, base, kX + kY, &x1z0y1, &x1z1y1);
  const __m128 a0 = lerp(x0z0, x0z0y1, fy), a1 = lerp(x0z1, x0z1y1, fy);
  const __m128 b0 = lerp(x1z0, x1z0y1, fy), b1 = lerp(x1z1, x1z1y1, fy);
  return lerp(lerp(a0, b0, fx), lerp(a1, b1, fx), fz);
}

// The seven octaves' cells of four points, lane by lane.
struct Octaves {
  alignas(16) u32 base[kOctaves][kLanes];
  __m128 fx[kOctaves], fy[kOctaves], fz[kOctaves];
};

// Each octave divides the already divided coordinates by its weight, so they grow by 1, 2, 8, 64 ...;
// the weights are powers of two, so multiplying by the reciprocal gives the same floats as dividing.
void locate_octaves(const Point3* p, Octaves* out) {
  __m128 x = _mm_setr_ps(p[0].x, p[1].x, p[2].x, p[3].x);
  __m128 y = _mm_setr_ps(p[0].y, p[1].y, p[2].y, p[3].y);
  __m128 z = _mm_setr_ps(p[0].z, p[1].z, p[2].z, p[3].z);
  float scale = 1;
  for (int o = 0; o < kOctaves; ++o, scale *= 2) {
    const __m128 by = _mm_set1_ps(scale);
    x = _mm_mul_ps(x, by), y = _mm_mul_ps(y, by), z = _mm_mul_ps(z, by);
    __m128i X, Y, Z;
    out->fx[o] = split(x, &X), out->fy[o] = split(y, &Y), out->fz[o] = split(z, &Z);
    _mm_store_si128(reinterpret_cast<__m128i*>(out->base[o]), corner(X, Y, Z));
  }
}

// The octaves summed, each weighted by half the one before, lane by lane.
__m128 sum_octaves(const float* L, const Octaves& c) {
  __m128 sum = _mm_setzero_ps();
  float w = 1;
  for (int o = 0; o < kOctaves; ++o, w *= 0.5f)
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w), interpolate(L, c.base[o], c.fx[o], c.fy[o], c.fz[o])));
  return sum;
}

// Brings the four lines of corners of every cell of `c` toward the core ahead of their sums.
void prefetch(const float* L, const Octaves& c) {
  for (int o = 0; o < kOctaves; ++o)
    for (int lane = 0; lane < kLanes; ++lane) {
      const char* p = reinterpret_cast<const char*>(L + c.base[o][lane]);
      _mm_prefetch(p, _MM_HINT_T0);
      _mm_prefetch(p + kSide * sizeof(float), _MM_HINT_T0);
      _mm_prefetch(p + kSide * kSide * sizeof(float), _MM_HINT_T0);
      _mm_prefetch(p + (kSide * kSide + kSide) * sizeof(float), _MM_HINT_T0);
    }
}

}  // namespace

EffWind::EffWind() { SetName("Unnamed %s", "EffWind"); }

bool EffWind::IsA(const char* name) const {
  return (name && std::strcmp(name, "EffWind") == 0) || Effector::IsA(name);
}

void EffWind::DrawDirection() {
  if (!random_wind) {
    direction = wind;
    return;
  }
  // A horizontal direction: the drawn vector's x and y after normalising, not normalised again.
  direction = random_direction();
  direction.z = 0;
}

void EffWind::DrawGust() {
  next_gust = between(min_gust_wait, max_gust_wait);
  gust_length = float(RandomUnit()) * min_gust_wait;
}

void EffWind::Init() {
  sphere_centre = Point3{0, 0, 0};
  sphere_radius = radius;
  DrawGust();
  speed = between(min_speed, max_speed);
  DrawDirection();
  release_texture(label_texture);  // a second Init looks the label up again
  label_texture = Texture::FindOrLoad(kLabel, 0);
  lattice.assign(size_t(kSide) * kSide * kSide, 0.0f);
  for (int x = 0; x < kLattice; ++x)
    for (int y = 0; y < kLattice; ++y)
      for (int z = 0; z < kLattice; ++z) lattice[at(x, y, z)] = float(RandomUnit());
  // Index 64 of any axis repeats index 0, so interpolating past the last cell wraps.
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y)
      for (int z = 0; z < kSide; ++z)
        if (x == kLattice || y == kLattice || z == kLattice)
          lattice[at(x, y, z)] = lattice[at(x % kLattice, y % kLattice, z % kLattice)];
}

i32 EffWind::Update(float dt) {
  const i32 visibility = CSphereGizmo::Update(dt);
  if (RandomUnit() > 0.8) speed = between(min_speed, max_speed);
  vector = speed * wind;
  gust_clock += dt;
  if (gust_clock <= next_gust) return visibility;
  if (gust_clock <= next_gust + gust_length) {
    gust_strength = between(min_gust, max_gust);
    vector = vector + gust_strength * direction;
    return visibility;
  }
  // The gust is over: the wait for the next one starts now, not at the overshoot.
  gust_clock = 0;
  DrawGust();
  DrawDirection();
  return visibility;
}

float EffWind::Noise(float x, float y, float z) const {
  if (lattice.empty()) return 0;
  __m128i cell;
  alignas(16) float f[kLanes];
  alignas(16) u32 c[kLanes];
  _mm_store_ps(f, split(_mm_setr_ps(x, y, z, 0.0f), &cell));
  _mm_store_si128(reinterpret_cast<__m128i*>(c), cell);
  const u32 base = (c[0] * kSide + c[1]) * kSide + c[2], four[kLanes] = {base, base, base, base};
  return _mm_cvtss_f32(interpolate(lattice.data(), four, _mm_set1_ps(f[0]), _mm_set1_ps(f[1]), _mm_set1_ps(f[2])));
}

float EffWind::Turbulence(float x, float y, float z) const {
  if (lattice.empty()) return 0;
  const Point3 p{x, y, z}, four[kLanes] = {p, p, p, p};
  Octaves cells;
  locate_octaves(four, &cells);
  return _mm_cvtss_f32(sum_octaves(lattice.data(), cells));
}

Point3 EffWind::GetForce(const Point3& p) {
  const float s = std::sin(Turbulence(p.x, p.y, p.z) * 3.1415927f);
  return s * vector;
}

void EffWind::Push(Point3* positions, int n, float dt) {
  if (lattice.empty()) return Effector::Push(positions, n, dt);
  // Most octaves of neighbouring particles fall in far-apart cells of a lattice larger than the
  // core's cache: the cells of the next four particles are fetched while these four sum. The last
  // group repeats its last particle to fill its lanes.
  const float* L = lattice.data();
  Octaves cells[2];
  auto locate = [&](int first, Octaves* out) {
    Point3 four[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) four[lane] = positions[std::min(first + lane, n - 1)];
    locate_octaves(four, out);
    prefetch(L, *out);
  };
  if (n > 0) locate(0, &cells[0]);
  for (int first = 0, g = 0; first < n; first += kLanes, g ^= 1) {
    if (first + kLanes < n) locate(first + kLanes, &cells[g ^ 1]);
    alignas(16) float t[kLanes];
    _mm_store_ps(t, sum_octaves(L, cells[g]));
    for (int lane = 0; lane < kLanes && first + lane < n; ++lane) {
      Point3& p = positions[first + lane];
      const float s = std::sin(t[lane] * 3.1415927f);
      p = p + dt * (s * vector);
    }
  }
}

}  // namespace e3d
