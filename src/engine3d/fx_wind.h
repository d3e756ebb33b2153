// The wind effector: an invisible node that blows the particles of the effects that name it. Each
// update it sets its vector from a base wind times a speed that changes now and then, plus gusts
// that come after random waits; a particle is pushed by that vector scaled by a smooth turbulence
// of its position, so particles in different places are pushed by different amounts.
#pragma once

#include <vector>

#include "engine3d/fx_base.h"

namespace e3d {

class EffWind : public Effector {
 public:
  static constexpr int kLattice = 64;  // noise cells per axis; the lattice repeats its first plane

  EffWind();
  const char* GetClassName() const override { return "EffWind"; }
  bool IsA(const char* name) const override;
  // Draws speed, the first gust and the noise lattice afresh. Leaves the effector list to whoever
  // made the wind (its scene-file key, the world's walk).
  void Init() override;
  i32 Update(float dt) override;
  // The vector scaled by sin(pi x turbulence at the position).
  Point3 GetForce(const Point3& position) override;
  void Push(Point3* positions, int n, float dt) override;
  // The smooth noise the force is scaled by: seven octaves of the lattice.
  float Turbulence(float x, float y, float z) const;
  // The lattice interpolated trilinearly at a point (lattice units).
  float Noise(float x, float y, float z) const;

  Point3 wind;
  float min_speed = 0, max_speed = 0;
  bool random_wind = false;
  float min_gust = 0, max_gust = 0;
  float min_gust_wait = 0, max_gust_wait = 0;
  float gust_clock = 0;
  float next_gust = -1, gust_length = -1;
  float gust_strength = 0;
  float speed = 0;
  Point3 direction;
  // (kLattice + 1)^3 values, [x][y][z] with z fastest; empty until the first Init.
  std::vector<float> lattice;

 protected:
  ~EffWind() override = default;

 private:
  // The next gust's wait, length and direction.
  void DrawGust();
  void DrawDirection();
};

}  // namespace e3d
