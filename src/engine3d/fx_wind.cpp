#include "engine3d/fx_wind.h"

#include <cmath>
#include <cstring>

#include "engine3d/fx_random.h"
#include "engine3d/texture.h"

namespace e3d {
namespace {

constexpr int kSide = EffWind::kLattice + 1;
constexpr const char* kLabel = "../models/wind_label.tga";

// a + RandomUnit() x (b - a)
float between(float a, float b) { return a + float(RandomUnit()) * (b - a); }

size_t at(int x, int y, int z) { return (size_t(x) * kSide + size_t(y)) * kSide + size_t(z); }

// The lattice cell of a coordinate (its integer part's low six bits) and the fraction into it,
// negative for a negative coordinate. The finest octave scales a coordinate by 2^21, beyond a 32-bit
// integer far from the origin; a float of 2^30 or more is a whole multiple of 128, so its cell is 0.
void cell(float c, int* index, float* fraction) {
  if (!(std::fabs(c) < 1073741824.0f)) {  // also NaN
    *index = 0, *fraction = 0;
    return;
  }
  const i32 whole = i32(c);  // toward zero
  *fraction = c - float(whole);
  *index = whole & (EffWind::kLattice - 1);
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
  int X, Y, Z;
  float fx, fy, fz;
  cell(x, &X, &fx), cell(y, &Y, &fy), cell(z, &Z, &fz);
  const float* L = lattice.data();
  auto along_y = [&](int i, int k) {
    const float a = L[at(i, Y, k)];
    return a + fy * (L[at(i, Y + 1, k)] - a);
  };
  const float a0 = along_y(X, Z), a1 = along_y(X, Z + 1);
  const float b0 = along_y(X + 1, Z), b1 = along_y(X + 1, Z + 1);
  const float c0 = a0 + fx * (b0 - a0), c1 = a1 + fx * (b1 - a1);
  return c0 + fz * (c1 - c0);
}

float EffWind::Turbulence(float x, float y, float z) const {
  // The coordinates are divided by each octave's weight in turn, so they grow by 1, 2, 8, 64 ...
  float w = 1, sum = 0;
  do {
    x /= w, y /= w, z /= w;
    sum += w * Noise(x, y, z);
    w *= 0.5f;
  } while (w > 0.01f);
  return sum;
}

Point3 EffWind::GetForce(const Point3& p) {
  const float s = std::sin(Turbulence(p.x, p.y, p.z) * 3.1415927f);
  return s * vector;
}

}  // namespace e3d
