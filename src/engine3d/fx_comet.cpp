/*
 * Moves a node along the vertices of a named shape and trails smoke puffs behind it. Init seeds
 * the puffs and finds the path; each Update then places the node, refreshes world_matrix and ages
 * the puffs, and those past their lifetime are reborn at that matrix's translation. Puffs live in
 * world space, so they stay behind as the node moves on, and Render turns them into quads facing
 * the camera.
 */
#include "engine3d/fx_comet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/guest_memory.h"
#include "engine3d/fx_random.h"
#include "engine3d/picking.h"
#include "engine3d/scene3d.h"
#include "engine3d/shape.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

constexpr const char* kTexture = "media/smoke.tga";

Point3 translation(const float* m) { return Point3{m[12], m[13], m[14]}; }

Point3 lerp(const Point3& a, const Point3& b, float f) { return a + f * (b - a); }

}  // namespace

void fxComet::Particles::Resize(int n) {
  age.assign(size_t(n), 0.0f);
  position.assign(size_t(n), Point3{});
  velocity.assign(size_t(n), Point3{});
  colour.assign(size_t(n), std::array<float, 4>{});
}

fxComet::fxComet() {
  SetName("Unnamed %s", "fxComet");
  for (float* c : {cycle_colour1, cycle_colour2})
    for (int k = 0; k < 3; ++k) c[k] = float(RandomUnit());
}

fxComet::~fxComet() = default;

bool fxComet::IsA(const char* name) const {
  return (name && std::strcmp(name, "fxComet") == 0) || CSphereGizmo::IsA(name);
}

fxComet* fxComet::Copy() const {
  auto* c = new fxComet;
  CopyTo(c);
  // A node's animation has one owner: the copy runs along its own path without it.
  c->anim = nullptr;
  // The constructor gave the copy random colours of its own; these lines replace them with the
  // source's.
  std::memcpy(c->cycle_colour1, cycle_colour1, sizeof cycle_colour1);
  std::memcpy(c->cycle_colour2, cycle_colour2, sizeof cycle_colour2);
  c->particle_type = particle_type;
  c->path_time = path_time;
  c->particle_size = particle_size;
  c->reverse = reverse;
  return c;
}

size_t fxComet::CopyHostBytes() const {
  return sizeof(fxComet) + size_t(kCount) * Particles::kBytesEach + (size_t(UserPropertyCount()) + 1) * sizeof(void*);
}

// The path is held by handle and looked up at each use; PathSegment treats a null result as having
// no path.
const Shape* fxComet::Path() const { return static_cast<const Shape*>(node_from_handle(path_handle_)); }

void fxComet::Reset(int i) {
  const size_t k = size_t(i);
  // A head start of up to half the lifetime, so that the trail is not born all at once.
  const float u = float(RandomUnit());
  // With a lifetime of 1 and u = 0.2 the age starts at 0.5 - 0.1 = 0.4.
  particles.age[k] = lifetime * 0.5f - lifetime * u * 0.5f;
  particles.position[k] = translation(world_matrix);
  // A hundredth of the box's diagonal, travelled per update and not per second; 1.5 stands in
  // while the box is not valid.
  const float speed =
      (flags & node_flag::kCullBoxValid)
          ? Point3Length(Point3{cull_box[3] - cull_box[0], cull_box[4] - cull_box[1], cull_box[5] - cull_box[2]}) * 0.01f
          : 1.5f;
  particles.velocity[k] = speed * random_direction();
  const Point3 n = random_direction();
  const float spread[3] = {n.x, n.y, n.z};
  // The clamp matters near the ends: 0.95 with a spread of -0.8 and colour_spread 0.1 gives 1.03,
  // held to 1.
  for (int c = 0; c < 3; ++c)
    particles.colour[k][size_t(c)] = std::clamp(cycle_colour1[c] - spread[c] * colour_spread, 0.0f, 1.0f);
  particles.colour[k][3] = 1;
}

void fxComet::FindPath() {
  // Cleared first, so a failed search leaves no path and Update then leaves the node's translation
  // alone.
  path_handle_ = 0;
  const Scene3D* scene = world().FindCurrentScene();
  if (!scene || !scene->root || path_name.empty()) return;
  Node* found = scene->root->FindByName(path_name.c_str());
  if (!found || !found->IsA("Shape")) return;
  path_handle_ = found->Handle();
  const Shape* path = static_cast<const Shape*>(found);
  // The trail's size: given by the shape, or a small part of its length.
  float s = 0;
  // A shape with user properties does not fall back to its length: when the first one holds no
  // readable SIZE=, s stays 0.
  if (path->UserPropertyCount() > 0) {
    const char* first = static_cast<const char*>(guest::host_ptr(path->UserProperty(0)));
    if (first && std::strncmp(first, "SIZE=", 5) == 0 && std::sscanf(first, "SIZE=%f", &s) != 1) s = 0;
  } else if (path->VertexCount() > 0) {
    // The straight distance between the end vertices, not the length along the path: ends 50 apart
    // give s = 2 and a box 4 across.
    s = Point3Length(path->vertices.back() - path->vertices.front()) * 0.04f;
  }
  const float box[6] = {-s, -s, -s, s, s, s};
  SetBoundingBox(*this, box);
}

void fxComet::Init() {
  // Reset reads lifetime, colour_spread and world_matrix and writes into the sized arrays, so all
  // of these must be ready before the seeding loop.
  lifetime = 1.0f;
  count = kCount;
  particles.Resize(count);
  colour_spread = 0.1f;
  // The particles start where the comet stands now: no update has placed it yet.
  GetWorldMatrix(world_matrix);
  for (int i = 0; i < count; ++i) Reset(i);
  if (texture_.Load(kTexture)) smoke_picture_cells(texture_, cells_);
  FindPath();
}

bool fxComet::PathSegment(float seconds, Point3* a, Point3* b, float* fraction) const {
  const Shape* path = Path();
  const i32 n = path ? path->VertexCount() : 0;
  if (n == 0) return false;
  // A run of no length has no place along it but its start; one taken backwards starts at the end.
  float f = path_time > 0.0f ? std::fmod(seconds, path_time) / path_time : 0.0f;
  // Written as a negation so that NaN is caught along with negative times.
  if (!(f >= 0.0f)) f = 0.0f;
  f = std::min(f, 1.0f);
  if (reverse) f = 1.0f - f;
  float w[16];
  path->GetWorldMatrix(w);
  if (n == 1) {
    *a = *b = TransformPoint(w, path->vertices[0]);
    *fraction = 0;
    return true;
  }
  // Each segment takes an equal share of path_time, whatever its length. With 5 vertices,
  // path_time 4 and 5.5 seconds, f = 0.375 and u = 1.5, halfway between vertices 1 and 2; in
  // reverse f = 0.625 and u = 2.5.
  const float u = f * float(n - 1);
  // At f = 1 with 5 vertices u is 4; k is held to 3 and the fraction becomes 1, so k + 1 stays
  // inside the array.
  const i32 k = std::clamp(i32(u), 0, n - 2);
  *a = TransformPoint(w, path->vertices[size_t(k)]);
  *b = TransformPoint(w, path->vertices[size_t(k) + 1]);
  *fraction = u - float(k);
  return true;
}

bool fxComet::PathPoint(float seconds, Point3* at) const {
  Point3 a, b;
  float f;
  if (!PathSegment(seconds, &a, &b, &f)) return false;
  *at = lerp(a, b, f);
  return true;
}

i32 fxComet::Update(float dt) {
  const i32 visibility = CSphereGizmo::Update(dt);
  Point3 a, b;
  float f;
  if (PathSegment(running_time, &a, &b, &f)) {
    float parent_world[16], inverse[16];
    // Path points are in world space while local is relative to the parent, hence the inverse.
    // Without a parent, or when its matrix cannot be inverted, the world coordinates are used
    // directly.
    if (const Node* parent = Parent(); parent && Mat4Invert(inverse, parent->GetWorldMatrix(parent_world))) {
      a = TransformPoint(inverse, a);
      b = TransformPoint(inverse, b);
    }
    const Point3 at = lerp(a, b, f);
    local[12] = at.x, local[13] = at.y, local[14] = at.z;
  }
  // Must follow the new translation and precede the loop, because Reset places reborn puffs by
  // this matrix.
  GetWorldMatrix(world_matrix);
  for (int i = 0; i < particles.Count(); ++i) {
    const size_t k = size_t(i);
    particles.age[k] += dt;
    if (particles.age[k] >= lifetime) {
      Reset(i);
      continue;
    }
    // Moved by a step per update, whatever its length.
    Point3& v = particles.velocity[k];
    particles.position[k] = particles.position[k] + v;
    // Pulls v.z downwards whatever its sign: with dt 0.1, a speed of 1 becomes 0.95 and -1 becomes
    // -1.05.
    v.z -= dt * std::fabs(v.z) * 0.5f;
  }
  return visibility;
}

void fxComet::Render() {
  Node::Render();
  if (!texture_.Loaded()) return;
  const float* mv = world().modelview;
  // The view's right and up axes scaled by the box's width and height, so a quad at full age spans
  // the box and faces the camera.
  const Point3 right = (cull_box[3] - cull_box[0]) * Point3{mv[0], mv[4], mv[8]};
  const Point3 up = (cull_box[4] - cull_box[1]) * Point3{mv[1], mv[5], mv[9]};
  const float alpha = GetAlpha();
  // In world space: no node places the quads.
  PolygonRecord r = effect_quad(nullptr, poly_flag::kUnlit | poly_flag::kAdditive, texture_.Name());
  for (int i = 0; i < particles.Count(); ++i) {
    const size_t k = size_t(i);
    // Born with no size, a puff grows and fades over its life.
    const float t = particles.age[k] / lifetime;
    const Point3 a = t * right, b = t * up, p = particles.position[k];
    const Point3 c0 = p - 0.5f * a + 0.5f * b;
    put_quad(r, c0, p - 0.5f * a - 0.5f * b, p + 0.5f * a - 0.5f * b, p + 0.5f * a + 0.5f * b);
    // The age picks the picture: t = 0.3 gives 4.8, cell 4. The cap at 15 keeps the index inside
    // the sheet when t reaches 1.
    const SmokeCell& c = cells_[t > 0.0f ? int(std::min(t * 16.0f, 15.0f)) : 0];
    const float uv[4][2] = {{c.u0, c.v0}, {c.u0, c.v1}, {c.u1, c.v1}, {c.u1, c.v0}};
    std::memcpy(r.uv0, uv, sizeof uv);
    for (int n = 0; n < 3; ++n) r.colour[0][n] = particles.colour[k][size_t(n)];
    // A quarter through its life, under a node alpha of 0.5, a puff is drawn at 0.75 * 0.5 =
    // 0.375.
    r.colour[0][3] = (1 - t) * particles.colour[k][3] * alpha;
    // One corner's depth stands for the whole quad in the buffer.
    SubmitPolygon(r, view_depth(mv, c0));
  }
}

}  // namespace e3d
