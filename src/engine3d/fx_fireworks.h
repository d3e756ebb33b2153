// Fireworks: a rocket climbs from below to the firework's position and bursts into a ball or a ring
// of sparks that fly out, fall, change colour and fade, each trailing a faint streak; the fountain
// type has no rocket and sprays sparks upward. The node state tells the phase: 0 the rocket, 1 the
// burst, 2 ended.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine3d/fx_base.h"

namespace e3d {

class fxFireworks : public CSphereGizmo {
 public:
  enum Type : i32 { kBall = 1, kBigBall = 2, kRing = 3, kFountain = 4, kRing2 = 5 };

  fxFireworks();
  const char* GetClassName() const override { return "fxFireworks"; }
  bool IsA(const char* name) const override;
  // A new firing: position in the blast zone, rocket, sparks.
  void Init() override;
  i32 Update(float dt) override;
  void Render() override;
  // A mirror shows the sparks as the main pass draws them.
  void RenderReflected() override { Render(); }

  // Each starts only when not playing; returns whether it did.
  bool PlayOnce();
  bool PlayLooping();
  // Lets the current firing finish; returns whether it was playing.
  bool Stop();
  // 0 stopped, 1 playing once, 2 looping.
  i32 Status() const { return playing ? (looping ? 2 : 1) : 0; }
  void SetStartColour(float r, float g, float b, float a);
  void SetEndColour(float r, float g, float b, float a);
  void SetBlastZone(const float* box);
  // The spark picture loaded (without it nothing is drawn).
  bool HasTexture() const { return texture_.Loaded(); }

  bool was_visible = false, playing = false, looping = false, burst_started = false;
  i32 type = kBall;
  std::unique_ptr<std::array<float, 6>> blast_zone;
  Point3 rocket_position, rocket_velocity;
  float rocket_time = 0, rocket_clock = 0;
  bool fountain = false;
  float rocket_time_setting = 0;
  float life = 1.0f;
  float start_colour[4] = {1, 1, 1, 1}, finish_colour[4] = {1, 1, 1, 1};
  float spark_size = 3.0f;
  float colour_spread = 0.1f;
  i32 picture_index = 0;
  float burst_speed = 0;
  float fade_rate = 1.5f;
  float spread = 20.0f;
  float blast_radius = 50.0f;
  float home[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float gravity = 230.0f;
  float colour_rates[4] = {};
  EffectorNames effector_names;

  // The sparks, in parallel arrays.
  struct Sparks {
    std::vector<float> age;  // 0: not flying
    std::vector<Point3> position, velocity, trail;
    std::vector<std::array<float, 4>> colour;
    std::vector<float> size, delay;
    void Resize(int n);
    int Count() const { return int(age.size()); }
  } sparks;

 private:
  void SetUpSpark(int i, const Point3& position, const Point3& velocity);
  // A fountain spark's launch velocity: lateral spread, upward at the burst speed, turned by the
  // home matrix.
  Point3 FountainVelocity();

  EffectTexture texture_;
  PictureCells cells_{};
};

}  // namespace e3d
