/*
 * Keeps a camera's fields of view, its target node and the angles between the two in step with the
 * viewport and the scene. Construction enters the camera in the world's list as its last step;
 * destruction takes it out of that list, the current-camera slot and the scenes' camera slots.
 * Placing the target and measuring the angles both work on world matrices, where the camera looks
 * along the negative of its third axis.
 */
#include "engine3d/camera.h"

#include <cmath>
#include <cstring>

#include "engine3d/camera_anim.h"
#include "engine3d/mesh.h"
#include "engine3d/picking.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace e3d {
namespace {
constexpr float kDegrees = 57.29578f;
constexpr float kRadians = 3.14159265358979323846f / 180.0f;

float vertical_fov(float horizontal, const Viewport& vp) {
  const float w = vp.width ? float(vp.width) : 1.0f, h = vp.height ? float(vp.height) : 1.0f;
  return 2.0f * std::atan(std::tan(horizontal * kRadians / 2.0f) * h / w) * kDegrees;
}
}  // namespace

Camera::Camera() {
  SetFov(45.0f);
  // The camera holds this reference until its destructor releases it. A constructor that throws
  // never gets that destructor run, hence the release in the catch below.
  target = new Node;
  try {
    target->SetName("Camera Target");
    AddChild(target);
    flags |= node_flag::kNoRender | node_flag::kNoRayCast;
    mesh = MakeMarkerMesh();
    // Last: a camera whose making fails part way (out of memory) is in no list of the world.
    World3D& w = world();
    w.cameras.Push(this);
  } catch (...) {
    target->Release();
    throw;
  }
}

Camera::~Camera() {
  delete settings_anim;
  if (target) target->Release();
  World3D& w = world();
  if (w.camera == this) {
    w.NextCamera();
    // Still current after the step to the next one: the slot is emptied, or it would dangle.
    if (w.camera == this) w.camera = nullptr;
  }
  w.cameras.Remove(this);
  for (i32 i = 0; i < w.scenes.Count(); ++i) {
    Scene3D* s = w.scenes.Get<Scene3D>(i);
    for (Camera*& c : s->camera)
      if (c == this) c = nullptr;
  }
}

bool Camera::IsA(const char* name) const { return (name && std::strcmp(name, "Camera") == 0) || Node::IsA(name); }

void Camera::SetFov(float horizontal) {
  const Viewport& vp = world().viewport;
  if (vp.width == 0 || vp.height == 0) return;
  fov_h = horizontal;
  fov_v = vertical_fov(horizontal, vp);
}

void Camera::UpdateVerticalFov() { fov_v = vertical_fov(fov_h, world().viewport); }

i32 Camera::Update(float dt) {
  if (flags & node_flag::kPaused) return i32(flags & node_flag::kVisibilityMask);
  if (updated_this_frame || !world().cameras_animate) return i32(flags & node_flag::kVisibilityMask);
  const i32 v = Node::Update(dt);
  if (settings_anim) settings_anim->Apply(*this, NodeTime());
  return v;
}

void Camera::PlaceTarget() {
  if (!target) return;
  World3D& w = world();
  if (Scene3D* s = w.FindScene(scene_id); s && s->root && target->Parent() != s->root) s->root->AddChild(target);
  float m[16];
  GetWorldMatrix(m);
  // On the first surface along the view axis, or 10 units ahead when nothing is there.
  float at[16];
  std::memcpy(at, m, sizeof m);
  at[12] = m[12] - 10.0f * m[8];
  at[13] = m[13] - 10.0f * m[9];
  at[14] = m[14] - 10.0f * m[10];
  if (Scene3D* s = w.FindScene(scene_id); s && s->root) {
    PickRay ray;
    ray.origin = Point3{m[12], m[13], m[14]};
    ray.direction = Point3{-m[8], -m[9], -m[10]};
    HitList hits;
    if (RayIntersect(*s->root, ray, 0, hits) && hits[0].node) {
      float hm[16];
      const Point3 p = TransformPoint(hits[0].node->GetWorldMatrix(hm), hits[0].point);
      at[12] = p.x, at[13] = p.y, at[14] = p.z;
    }
  }
  // Under its scene's root (or still under the camera when it has no scene): placed in the world.
  float parent[16], inverse[16];
  // The parent's inverse times the wanted world matrix gives a local matrix that the parent
  // carries back to `at`.
  if (target->Parent() && Mat4Invert(inverse, target->Parent()->GetWorldMatrix(parent)))
    Mat4Mul(target->local, inverse, at);
  else std::memcpy(target->local, at, sizeof at);
  target_placed = true;
}

void Camera::UpdateAngles() {
  if (!target) return;
  float m[16], t[16];
  GetWorldMatrix(m);
  target->GetWorldMatrix(t);
  // From the target to the camera: pitch is its height above the xy plane, yaw its turn from +y
  // towards +x, in 0 to 360. An offset of (-10, 0, 0) gives pitch 0 and an arc cosine of 90, which
  // the negative x turns into 270. Straight above or below, yaw has no meaning and stays 0.
  const Point3 d{m[12] - t[12], m[13] - t[13], m[14] - t[14]};
  const float len = Point3Length(d);
  target_distance = len;
  if (len == 0.0f) {
    pitch = yaw = 0;
    return;
  }
  const float p = std::asin(std::fmax(-1.0f, std::fmin(1.0f, d.z / len)));
  float y = 0;
  const float cp = std::cos(p);
  if (std::fabs(cp) > 0.0001f) {
    y = std::acos(std::fmax(-1.0f, std::fmin(1.0f, d.y / len / cp)));
    if (d.x / len / cp < 0.0f) y = 2.0f * 3.14159265358979323846f - y;
  }
  pitch = p * kDegrees;
  yaw = y * kDegrees;
}

}  // namespace e3d
