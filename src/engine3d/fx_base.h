// What the particle and light effects share: the base classes BaseEffect (set-up deferred to the
// first update), CSphereGizmo (a radius, animated by a radius track) and Effector (a node that
// pushes particles about, listed in the world's effector list), the hand-over of a finished
// transparent polygon to the polygon buffer, the texture an effect draws with, and the small
// vector helpers the effects' equations use. Effects are nodes and live under the 3D lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine3d/node.h"
#include "engine3d/polygon_buffer.h"
#include "scene3d/controllers.h"

namespace e3d {

class Texture;

// The radius track of a gizmo: one float controller, or none.
struct RadiusAnim {
  std::unique_ptr<scene3d::FloatController> track;
};

class BaseEffect : public Node {
 public:
  const char* GetClassName() const override { return "BaseEffect"; }
  bool IsA(const char* name) const override;
  // Runs the node's update, then the deferred Init when it is still pending.
  i32 Update(float dt) override;
  virtual void Init() {}

  bool init_pending = true;
};

class CSphereGizmo : public BaseEffect {
 public:
  const char* GetClassName() const override { return "CSphereGizmo"; }
  bool IsA(const char* name) const override;
  // BaseEffect's update, then the radius from the radius track at the node's scene time.
  i32 Update(float dt) override;

  float radius = 0;
  std::unique_ptr<RadiusAnim> radius_track;
};

class Effector : public CSphereGizmo {
 public:
  const char* GetClassName() const override { return "Effector"; }
  bool IsA(const char* name) const override;
  // Registers the effector: bounding sphere at the origin with the gizmo radius, listed once in
  // the world's effector list.
  void Init() override;
  // The force on a particle at `position` (scene units per second); an effector's own answer is its
  // vector wherever the particle is.
  virtual Point3 GetForce(const Point3& position);
  // Moves each of `n` particles by dt x the force at its place: the same floats as GetForce one by
  // one, which an effector may reach faster over many particles.
  virtual void Push(Point3* positions, int n, float dt);
  virtual Point3 GetVector() { return vector; }
  // An effector is never seen in a mirror.
  void RenderReflected() override {}

  Texture* label_texture = nullptr;
  Point3 vector;

 protected:
  ~Effector() override;
};

// The effectors a particle effect names (from its scene file): names first, resolved to effectors
// of the world's list later.
struct EffectorNames {
  static constexpr int kMaxEffectors = 256;
  // n slots of names and of effectors, all empty; n of 0 or less leaves none.
  void SetCount(int n);
  // A copy of name i; nothing when i is not below the count.
  void SetName(int i, const char* name);
  int Count() const { return int(names.size()); }

  std::vector<std::string> names;
  std::vector<class Effector*> effectors;
};

// The effect classes' part of the world's walk over a loaded tree: the effects a scene file declared
// start afresh, and nodes named for an effect get it. Null when the node is none of these; else
// the node whose children the walk goes on with (the effect that replaced it, or the node).
Node* effect_walk_node(Node* node);

// Lists `effector` in the world's effector list unless it is there.
void register_effector(Node* effector);

// Copies a filled-in polygon into the buffer at `depth` (eye-space z); dropped without a word when
// the buffer has no slot for it.
void SubmitPolygon(const PolygonRecord& record, float depth);

// An effect's texture: loaded on demand, released with the effect.
class EffectTexture {
 public:
  ~EffectTexture() { Release(); }
  // The texture of `path`, loaded when not yet held (with mipmaps when bit 0 of `flags` is set);
  // false when it does not load.
  bool Load(const char* path, u32 flags = 0);
  void Release();
  bool Loaded() const { return texture_ != nullptr; }
  // The OpenGL name for the screen being drawn (0 when not loaded).
  i32 Name() const;
  const Texture* Get() const { return texture_; }

 private:
  Texture* texture_ = nullptr;
};

// The flame's sheet of pictures: 12 triangles, three (u, v) pairs each, in three rows of four from
// the bottom of the sheet, alternately apex up and apex down.
struct PictureCells {
  float uv[12][3][2];
};
PictureCells flame_picture_cells();

// A cell of the smoke sheet: umin, vmin, umax, vmax.
struct SmokeCell {
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};
// The smoke sheet's 16 cells of 32 x 32 texels, row by row; false (cells untouched) when the
// texture is not loaded or has no size.
bool smoke_picture_cells(const EffectTexture& texture, SmokeCell (&cells)[16]);

// v / |v| when |v| > 0.0001, else v.
Point3 normalised(const Point3& v);
// Three RandomSigned() draws (x, y, z in order), normalised.
Point3 random_direction();
inline Point3 operator+(const Point3& a, const Point3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Point3 operator-(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Point3 operator*(float s, const Point3& v) { return {s * v.x, s * v.y, s * v.z}; }
inline Point3 operator-(const Point3& v) { return {-v.x, -v.y, -v.z}; }

// Corner i of a polygon record at p.
inline void put_vertex(PolygonRecord& r, int i, const Point3& p) {
  r.position[i][0] = p.x, r.position[i][1] = p.y, r.position[i][2] = p.z;
}
// A quad record of `node` drawn with `flags` and the texture name `texture`, corners to fill.
inline PolygonRecord effect_quad(Node* node, u16 flags, i32 texture) {
  PolygonRecord r;
  r.flags = flags;
  r.node = node;
  r.vertex_count = 4;
  r.texture0 = texture;
  return r;
}
// The four corners of a quad record, in order.
inline void put_quad(PolygonRecord& r, const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  put_vertex(r, 0, a), put_vertex(r, 1, b), put_vertex(r, 2, c), put_vertex(r, 3, d);
}

// The node's local matrix times the current view (what its Render draws under): its rows hold the
// camera's right (0, 4, 8) and up (1, 5, 9) axes in the node's space.
void node_view_matrix(const Node& node, float* m);
// The eye-space depth of a point of the node's space under that matrix.
float view_depth(const float* m, const Point3& p);
// The node is marked visible by the culling test, and its effective alpha is not 0.
bool drawn_this_frame(const Node& node);
// Resets the rotation and scale part of the local matrix, keeping the translation.
void reset_rotation(float* local);

}  // namespace e3d
