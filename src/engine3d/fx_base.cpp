/*
 * Carries the groundwork the effect nodes share. An update climbs to Node first, then runs a
 * pending Init, then reads the radius track, so set-up sees the node already updated but the
 * radius not yet animated. Effectors enter the world's list in Init and leave it in their
 * destructor, which keeps the list free of dead pointers. For drawing, an effect loads its
 * texture, derives picture cells from it and hands finished records to the polygon buffer.
 */
#include "engine3d/fx_base.h"

#include <algorithm>
#include <cstring>

#include "engine3d/fx_random.h"
#include "engine3d/texture.h"
#include "engine3d/world.h"

namespace e3d {

bool BaseEffect::IsA(const char* name) const {
  // A null name fails the test here and is passed on up to Node::IsA.
  return (name && std::strcmp(name, "BaseEffect") == 0) || Node::IsA(name);
}

i32 BaseEffect::Update(float dt) {
  const i32 v = Node::Update(dt);
  if (init_pending) {
    Init();
    init_pending = false;
  }
  return v;
}

bool CSphereGizmo::IsA(const char* name) const {
  return (name && std::strcmp(name, "CSphereGizmo") == 0) || BaseEffect::IsA(name);
}

i32 CSphereGizmo::Update(float dt) {
  const i32 v = BaseEffect::Update(dt);
  if (radius_track && radius_track->track) radius_track->track->Evaluate(&radius, GetSceneTime());
  return v;
}

bool Effector::IsA(const char* name) const {
  return (name && std::strcmp(name, "Effector") == 0) || CSphereGizmo::IsA(name);
}

void register_effector(Node* effector) {
  PtrList& list = world().effectors;
  // Find gives a negative index for an absent node, so a repeated Init does not list the effector
  // twice.
  if (list.Find(effector) < 0) list.Push(effector);
}

void Effector::Init() {
  sphere_centre = Point3{0, 0, 0};
  sphere_radius = radius;
  register_effector(this);
}

Point3 Effector::GetForce(const Point3&) { return vector; }

void Effector::Push(Point3* positions, int n, float dt) {
  // The force is taken at the place before the move: with dt 0.5 and a force of (0, 0, -2) the
  // particle drops by 1 in z.
  for (int i = 0; i < n; ++i) positions[i] = positions[i] + dt * GetForce(positions[i]);
}

Effector::~Effector() {
  release_texture(label_texture);
  label_texture = nullptr;
  world().effectors.Remove(this);
}

void EffectorNames::SetCount(int n) {
  // A file's count beyond any scene's effectors is held to a bound (the names past it are dropped).
  n = std::clamp(n, 0, kMaxEffectors);
  // Both arrays get the same length, since index i pairs a name with its effector.
  names.assign(size_t(n), std::string());
  effectors.assign(size_t(n), nullptr);
}

void EffectorNames::SetName(int i, const char* name) {
  if (i >= 0 && i < Count() && name) names[size_t(i)] = name;
}

void SubmitPolygon(const PolygonRecord& record, float depth) {
  PolygonRecord* slot = polygon_buffer().GetSlot(depth);
  if (!slot) return;
  *slot = record;
  // The copy brought the caller's link along; it is reset so that one record can be filled and
  // submitted repeatedly.
  slot->link = kNoRecord;
}

bool EffectTexture::Load(const char* path, u32 flags) {
  // While a texture is held, a different path or flags have no effect until Release.
  if (!texture_) texture_ = Texture::FindOrLoad(path, flags);
  return texture_ != nullptr;
}

void EffectTexture::Release() {
  release_texture(texture_);
  texture_ = nullptr;
}

i32 EffectTexture::Name() const { return texture_ ? i32(texture_->CurrentName()) : 0; }

PictureCells flame_picture_cells() {
  PictureCells c{};
  float g = 0.125f, v = 0.0f;
  auto put = [&](int cell, float u0, float v0, float u1, float v1, float u2, float v2) {
    const float uv[3][2] = {{u0, v0}, {u1, v1}, {u2, v2}};
    std::memcpy(c.uv[cell], uv, sizeof uv);
  };
  for (int step = 0; step < 6; ++step) {
    put(2 * step, g - 0.25f, v, g, v + 0.33f, g + 0.25f, v);
    g += 0.25f;
    put(2 * step + 1, g - 0.25f, v + 0.33f, g, v, g + 0.25f, v + 0.33f);
    g += 0.25f;
    // Two steps advance g from 0.125 to 1.125, which wraps to 0.125 one row up, giving four
    // triangles a row.
    if (g >= 1.0f) {
      g -= 1.0f;
      v += 0.33f;
    }
  }
  return c;
}

bool smoke_picture_cells(const EffectTexture& texture, SmokeCell (&cells)[16]) {
  const Texture* t = texture.Get();
  if (!t || t->width <= 0 || t->height <= 0) return false;
  // A sheet 128 texels wide gives du = 0.25, so four cells fill a row before u wraps and v moves
  // on.
  const float du = 32.0f / float(t->width), dv = 32.0f / float(t->height);
  float u = 0, v = 0;
  for (SmokeCell& c : cells) {
    c = SmokeCell{u, v, u + du, v + dv};
    u += du;
    if (u >= 1) u -= 1, v += dv;
  }
  return true;
}

Point3 normalised(const Point3& v) {
  Point3 out;
  Point3Normalize(&out, v);
  return out;
}

Point3 random_direction() {
  const float x = float(RandomSigned());
  const float y = float(RandomSigned());
  const float z = float(RandomSigned());
  return normalised(Point3{x, y, z});
}

void node_view_matrix(const Node& node, float* m) {
  float w[16];
  node.GetWorldMatrix(w);
  Mat4Mul(m, world().modelview, w);
}

float view_depth(const float* m, const Point3& p) { return TransformPoint(m, p).z; }

bool drawn_this_frame(const Node& node) {
  // The masked bits must equal kVisible exactly; being merely non-zero is not enough.
  return (node.flags & node_flag::kVisibilityMask) == u32(kVisible) && node.GetAlpha() != 0.0f;
}

void reset_rotation(float* local) {
  const float t[3] = {local[12], local[13], local[14]};
  Mat4SetIdentity(local);
  local[12] = t[0], local[13] = t[1], local[14] = t[2];
}

}  // namespace e3d
