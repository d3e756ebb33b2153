// The comet: an emitter that runs along the vertices of a shape of its scene and leaves a trail of
// smoke puffs in world space. Each of its particles starts where the comet is, drifts off in a
// random direction, slows in its rise, grows and fades over its life and starts again at the comet.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine3d/fx_base.h"

namespace e3d {

class Shape;

class fxComet : public CSphereGizmo {
 public:
  static constexpr int kCount = 30;
  // One "*COMET_PATHS" line makes at most this many comets: a file's count beyond it is held to it.
  static constexpr int kMaxPaths = 256;

  // Draws the two cycle colours.
  fxComet();
  const char* GetClassName() const override { return "fxComet"; }
  bool IsA(const char* name) const override;
  // Particles started afresh at the comet, the smoke pictures, and the path looked up by name in
  // the world's current scene (with the trail size it gives).
  void Init() override;
  // Along the path at the node's time, then the particles.
  i32 Update(float dt) override;
  // The particles as camera-facing quads in world space.
  void Render() override;
  void RenderReflected() override { Render(); }

  // A comet made for the further names of a path line: this comet's node data and parameters.
  fxComet* Copy() const;
  // The host memory such a copy takes once it runs: the node, its particles and its list of user
  // data (whose texts are in the game's heap).
  size_t CopyHostBytes() const;
  bool HasTexture() const { return texture_.Loaded(); }
  const Shape* Path() const;
  // The point of the path at node time `seconds`, in world space; false without a path of points.
  bool PathPoint(float seconds, Point3* at) const;

  int count = 0;
  float lifetime = 0;
  float cycle_colour1[4] = {0, 0, 0, 1};
  float cycle_colour2[4] = {0, 0, 0, 1};
  float colour_spread = 0;
  int particle_type = 0;
  float particle_size = 0;
  float world_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::string path_name;
  float path_time = 0;
  bool reverse = false;

  // The particles, in parallel arrays.
  struct Particles {
    std::vector<float> age;
    std::vector<Point3> position, velocity;  // world space; velocity per update
    std::vector<std::array<float, 4>> colour;
    static constexpr size_t kBytesEach = sizeof(float) + 2 * sizeof(Point3) + sizeof(std::array<float, 4>);
    void Resize(int n);
    int Count() const { return int(age.size()); }
  } particles;

 protected:
  ~fxComet() override;

 private:
  void Reset(int i);
  void FindPath();
  // The path's segment at node time `seconds`: its ends in world space and the fraction of the way
  // along it; false without a path of points.
  bool PathSegment(float seconds, Point3* a, Point3* b, float* fraction) const;

  EffectTexture texture_;
  SmokeCell cells_[16];
  // The path by its handle, not held: a comet may be a child of its own path, and a reference of
  // each to the other would keep both for ever. A path that went leaves the comet without one.
  u32 path_handle_ = 0;
};

}  // namespace e3d
