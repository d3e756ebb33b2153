// The light effects: the lens flare a "Sun" light carries (its parameters; the world's flare pass
// draws it over the screen and sets how much of it shows), the star glow that makes small stars
// twinkle along a mesh's outline as the camera sees it, and the ball glow, a soft flickering sprite.
#pragma once

#include <vector>

#include "engine3d/fx_base.h"

namespace e3d {

class fxLensFlare : public Node {
 public:
  // Hidden from the passes and from rays; listed in the world's lens-flare list while it lives.
  fxLensFlare();
  const char* GetClassName() const override { return "fxLensFlare"; }
  // Eases the intensity towards the target (a full swing in 0.33 s) and turns the flare slowly;
  // the node's own update is not run.
  i32 Update(float dt) override;

  float flare_colour[4] = {1, 1, 1, 1};
  float intensity = 1.0f, target_intensity = 1.0f;
  float flicker = 0;
  float rotation = 0;  // radians
  i32 element_count = 0;
  i32 first_picture = 0;
  float glare = 0;
  bool enabled = true;

 protected:
  ~fxLensFlare() override;
};

class fxStarGlow : public Node {
 public:
  struct Star {
    Point3 position;  // node space
    float age = 0, lifetime = 0, spin = 0;
    float colour[4] = {};
  };
  // The star pictures: cells of the gold-star texture, (umin, vmin, umax, vmax) in 1/256 units.
  static constexpr float kCells[3][4] = {{0, 90, 150, 254}, {122, 0, 250, 114}, {0, 0, 94, 88}};

  fxStarGlow();
  const char* GetClassName() const override { return "fxStarGlow"; }
  // n stars, all due for birth; the star sizes from the mesh's smallest extent.
  void SetUp(i32 n);
  i32 Update(float dt) override;
  void Render() override;

  i32 star_count = 0, active_count = 0;
  i32 minimum_size = 0, size_growth = 0;
  float glow_colour[4] = {1, 1, 1, 1};
  std::vector<Star> stars;
  bool HasTexture() const { return texture_.Loaded(); }

 private:
  void Rebirth(Star& star);
  EffectTexture texture_;
};

class fxBallGlow : public CSphereGizmo {
 public:
  fxBallGlow();
  const char* GetClassName() const override { return "fxBallGlow"; }
  bool IsA(const char* name) const override;
  void Render() override;

  float glow_colour[4] = {1, 1, 1, 1};
  float flicker = 0;
  float intensity = 1.0f;
};

}  // namespace e3d
