#include "engine3d/fx_wind.h"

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

// One trilinear lookup: the offset of its cell's first corner in the lattice and the fractions into
// the cell along x, y and z.
struct Cell {
  u32 base;
  float fx, fy, fz;
};

// The cell of a point (lattice units). Each coordinate's cell is its integer part's low six bits
// and its fraction is the coordinate minus that integer part, negative for a negative coordinate.
// The finest octave scales a coordinate by 2^21, beyond a 32-bit integer far from the origin; a
// float of 2^30 or more is a whole multiple of 128, so its cell is 0 and its fraction 0 (the
// conversion gives 0x80000000 past 2^31 or for NaN, whose low bits are 0 too; the fraction is masked).
Cell locate(__m128 c) {
  const __m128i whole = _mm_cvttps_epi32(c);  // toward zero
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), c);
  const __m128 inside = _mm_cmplt_ps(magnitude, _mm_set1_ps(1073741824.0f));  // false for NaN
  alignas(16) float f[4];
  alignas(16) i32 i[4];
  _mm_store_ps(f, _mm_and_ps(_mm_sub_ps(c, _mm_cvtepi32_ps(whole)), inside));
  _mm_store_si128(reinterpret_cast<__m128i*>(i), _mm_and_si128(whole, _mm_set1_epi32(EffWind::kLattice - 1)));
  return Cell{u32((i[0] * kSide + i[1]) * kSide + i[2]), f[0], f[1], f[2]};
}

// Two neighbouring floats (along z) as the low or high half of a vector.
__m128i pair(const float* p) {
  i64 v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi64_si128(v);
}

// The lattice interpolated in a cell: along y at the four (x, z) corners, then along x, then along z,
// one rounding per step in that order.
float interpolate(const float* L, const Cell& c) {
  constexpr int kY = kSide, kX = kSide * kSide;
  const float* p = L + c.base;
  // Lanes (X, Z), (X, Z+1), (X+1, Z), (X+1, Z+1) at Y and at Y+1.
  const __m128 a = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(p), pair(p + kX)));
  const __m128 b = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(p + kY), pair(p + kX + kY)));
  const __m128 y = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(c.fy), _mm_sub_ps(b, a)));
  // Lanes (a0, a1) and (b0, b1): c0 and c1.
  const __m128 x = _mm_add_ps(y, _mm_mul_ps(_mm_set1_ps(c.fx), _mm_sub_ps(_mm_movehl_ps(y, y), y)));
  const float c0 = _mm_cvtss_f32(x), c1 = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
  return c0 + c.fz * (c1 - c0);
}

// The cells of the seven octaves of a point. Each octave divides the already divided coordinates by
// its weight, so they grow by 1, 2, 8, 64 ...; the weights are powers of two, so multiplying by the
// reciprocal gives the same floats as dividing.
void locate_octaves(const Point3& p, Cell* cells) {
  __m128 c = _mm_setr_ps(p.x, p.y, p.z, 0.0f);
  float scale = 1;
  for (int o = 0; o < kOctaves; ++o, scale *= 2) {
    c = _mm_mul_ps(c, _mm_set1_ps(scale));
    cells[o] = locate(c);
  }
}

// The octaves summed, each weighted by half the one before.
float sum_octaves(const float* L, const Cell* cells) {
  float w = 1, sum = 0;
  for (int o = 0; o < kOctaves; ++o, w *= 0.5f) sum += w * interpolate(L, cells[o]);
  return sum;
}

// Brings a cell's four lines of corners toward the core ahead of its interpolation.
void prefetch(const float* L, const Cell& c) {
  const float* p = L + c.base;
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + kSide), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + kSide * kSide), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + kSide * kSide + kSide), _MM_HINT_T0);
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
  return interpolate(lattice.data(), locate(_mm_setr_ps(x, y, z, 0.0f)));
}

float EffWind::Turbulence(float x, float y, float z) const {
  if (lattice.empty()) return 0;
  Cell cells[kOctaves];
  locate_octaves(Point3{x, y, z}, cells);
  return sum_octaves(lattice.data(), cells);
}

Point3 EffWind::GetForce(const Point3& p) {
  const float s = std::sin(Turbulence(p.x, p.y, p.z) * 3.1415927f);
  return s * vector;
}

void EffWind::Push(Point3* positions, int n, float dt) {
  if (lattice.empty()) return Effector::Push(positions, n, dt);
  // Most octaves of neighbouring particles fall in far-apart cells of a lattice larger than the
  // core's cache: the cells of the particles a few places ahead are fetched while this one sums.
  constexpr int kAhead = 4;
  Cell ahead[kAhead][kOctaves];
  const float* L = lattice.data();
  for (int i = 0; i < n + kAhead; ++i) {
    Cell* cells = ahead[i % kAhead];
    if (i >= kAhead) {
      Point3& p = positions[i - kAhead];
      const float s = std::sin(sum_octaves(L, cells) * 3.1415927f);
      p = p + dt * (s * vector);
    }
    if (i < n) {
      locate_octaves(positions[i], cells);
      for (int o = 0; o < kOctaves; ++o) prefetch(L, cells[o]);
    }
  }
}

}  // namespace e3d
