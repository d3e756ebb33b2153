// The flame: a small emitter of a fixed number of particle slots. While it burns, a particle rises
// out of its origin at each interval, accelerating upward, blown about by the effectors it names;
// each is drawn as a camera-facing triangle cut from the flame picture sheet, its picture and colour
// changing with its age. It burns while it is visible and when a game tells it to.
#pragma once

#include <array>
#include <vector>

#include "engine3d/fx_base.h"

namespace e3d {

// Reads a colour from a node's user property ("color" then integers 0-255, or "colorf" then floats);
// 1 when the text names a colour, else 0.
int ParseColourProperty(const char* text, float* rgba);

class fxFlame : public CSphereGizmo {
 public:
  // At most this many particle slots: a scene file's count beyond it is held to it.
  static constexpr int kMaxParticles = 4096;

  fxFlame();
  const char* GetClassName() const override { return "fxFlame"; }
  bool IsA(const char* name) const override;
  // Sets the flame up from its own parameters.
  void Init() override;
  // Sets up a flame made for a node named "Flame...": colour from the node's properties, size from
  // its box or its ancestors' meshes.
  void Configure(int count, float interval, float lifetime);
  i32 Update(float dt) override;
  void Render() override;
  void RenderReflected() override { Render(); }

  // Each returns whether it changed anything.
  bool Start();
  bool Stop();
  void SetEffectorCount(int n) { effector_names.SetCount(n); }
  void SetEffectorName(int i, const char* name) { effector_names.SetName(i, name); }
  void SetFlameColour(float r, float g, float b, float a);
  void SetTipColour(float r, float g, float b, float a);
  bool HasTexture() const { return texture_.Loaded(); }
  int Alive() const;

  float spawn_timer = 0;
  float interval = 0.1f;
  int count = 0;
  float base_colour[4] = {0.8f, 0, 0, 0.6f};
  float tip_colour[4] = {0.5f, 0.5f, 0.5f, 0.1f};
  float lifetime = 0;
  float size = 30;
  float target_size = 0;
  float size_step = 0;
  int particle_count = 20;
  float age = 2.0f;
  EffectorNames effector_names;
  bool was_visible = false;
  bool running = false;

  // The particles, in parallel arrays; an age of 0 is a free slot.
  struct Particles {
    std::vector<Point3> position, velocity;
    std::vector<std::array<float, 4>> colour;
    std::vector<float> size, age;
    void Resize(int n);
    int Count() const { return int(age.size()); }
  } particles;
  // What one particle slot takes in the arrays above.
  static constexpr size_t kParticleBytes = 2 * sizeof(Point3) + sizeof(std::array<float, 4>) + 2 * sizeof(float);

 protected:
  ~fxFlame() override = default;

 private:
  void Spawn(int i);
  void ResolveEffectors();
  // Pushes the particles this update moved by the effectors the flame names.
  void Blow(float dt);
  // The particles' size when the flame has none: its box, its ancestors' meshes, the world.
  float FallbackSize() const;

  EffectTexture texture_;
  PictureCells cells_{};
  std::vector<int> blown_;  // this update's moved particles, and their places while blown
  std::vector<Point3> blown_at_;
};

}  // namespace e3d
