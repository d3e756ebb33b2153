/*
 * Runs a flame from a fixed set of particle slots that are reused as particles die. Init or
 * Configure sizes the slots and sets size, life and look; Update then ages and raises the live
 * particles, lights at most one free slot, and hands the moved ones to the effectors through Blow;
 * Render turns each live particle's age into a picture and a colour. The running flag gates only
 * the lighting of new particles, so a stopped flame burns out over one lifetime.
 */
#include "engine3d/fx_flame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/guest_memory.h"
#include "engine3d/fx_random.h"
#include "engine3d/mesh.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

constexpr const char* kTexture = "media/fire2.tga";

float box_diagonal(const float* b) {
  // An empty box (min above max, as a scene's bounds are before its nodes add to them) has none.
  if (b[0] > b[3] || b[1] > b[4] || b[2] > b[5]) return 0;
  return std::sqrt((b[3] - b[0]) * (b[3] - b[0]) + (b[4] - b[1]) * (b[4] - b[1]) + (b[5] - b[2]) * (b[5] - b[2]));
}

void put(PolygonRecord& r, int i, const Point3& p) {
  r.position[i][0] = p.x, r.position[i][1] = p.y, r.position[i][2] = p.z;
}

}  // namespace

// The word may stand anywhere in the text, in lower case. "color=255 51 0 255" gives 1, 0.2, 0, 1,
// while "colorf" takes its numbers as they are and leaves rgba's old value where one is missing. A
// null text returns 0 with rgba untouched.
int ParseColourProperty(const char* text, float* rgba) {
  const char* at = text ? std::strstr(text, "color") : nullptr;
  if (!at) return 0;
  at += 5;
  const bool floats = *at == 'f' || *at == 'F';
  while (*at && *at != ' ' && *at != '\t' && *at != '=') ++at;
  while (*at == ' ' || *at == '\t' || *at == '=') ++at;
  if (floats) {
    std::sscanf(at, "%f %f %f %f", &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
  } else {
    int v[4] = {1, 1, 1, 1};
    std::sscanf(at, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
    for (int c = 0; c < 4; ++c) rgba[c] = float(v[c]) / 255.0f;
  }
  return 1;
}

void fxFlame::Particles::Resize(int n) {
  position.assign(size_t(n), Point3{});
  velocity.assign(size_t(n), Point3{});
  colour.assign(size_t(n), std::array<float, 4>{});
  size.assign(size_t(n), 0.0f);
  age.assign(size_t(n), 0.0f);
}

fxFlame::fxFlame() { SetName("Unnamed %s", "fxFlame"); }

bool fxFlame::IsA(const char* name) const {
  return (name && std::strcmp(name, "fxFlame") == 0) || CSphereGizmo::IsA(name);
}

bool fxFlame::Start() {
  if (running) return false;
  running = true;
  return true;
}

bool fxFlame::Stop() {
  if (!running) return false;
  running = false;
  return true;
}

void fxFlame::SetFlameColour(float r, float g, float b, float a) {
  base_colour[0] = r, base_colour[1] = g, base_colour[2] = b, base_colour[3] = a;
}

void fxFlame::SetTipColour(float r, float g, float b, float a) {
  tip_colour[0] = r, tip_colour[1] = g, tip_colour[2] = b, tip_colour[3] = a;
}

int fxFlame::Alive() const {
  return int(std::count_if(particles.age.begin(), particles.age.end(), [](float a) { return a != 0.0f; }));
}

void fxFlame::Init() {
  particles.Resize(0);
  was_visible = GetAlpha() > 0.5f;
  if (was_visible) Start();
  // The flame always burns upward along its own z axis.
  reset_rotation(local);
  count = std::clamp(particle_count, 0, kMaxParticles);
  sphere_radius = radius;
  particles.Resize(count);
  lifetime = age;
  // A size of 0 asks for one from the radius: 50 gives 40. Making the target equal leaves Update
  // nothing to ease towards.
  if (size == 0.0f) size = radius * 0.8f;
  target_size = size;
  if (!texture_.Load(kTexture)) return;
  cells_ = flame_picture_cells();
}

// Each source is tried only if the ones before gave 0. A parent mesh of 10 by 4 gives 3.2, the
// smaller side times 0.8; a scene diagonal of 1000 gives 20. With none of them the result is 0.
float fxFlame::FallbackSize() const {
  float s = box_diagonal(own_box);
  if (s != 0.0f) return s;
  // Every ancestor with a mesh: the topmost decides.
  for (const Node* n = Parent(); n; n = n->Parent())
    if (n->mesh) s = std::min(n->mesh->box[3] - n->mesh->box[0], n->mesh->box[4] - n->mesh->box[1]) * 0.8f;
  if (s != 0.0f) return s;
  if (const Scene3D* scene = world().FindCurrentScene()) {
    const float b[6] = {scene->bounds_min[0], scene->bounds_min[1], scene->bounds_min[2],
                        scene->bounds_max[0], scene->bounds_max[1], scene->bounds_max[2]};
    s = box_diagonal(b) * 0.02f;
  }
  return s;
}

void fxFlame::Configure(int n, float spawn_interval, float life) {
  particles.Resize(0);
  was_visible = GetAlpha() > 0.5f;
  if (was_visible) Start();
  SetFlameColour(0.6f, 0.2f, 0.2f, 0.0f);
  init_pending = false;
  for (i32 i = 0; i < UserPropertyCount(); ++i) {
    // The first property that names a colour wins; with none the dark red above stays. The tip
    // colour is worked out after this loop because it is a quarter of the result.
    const char* text = static_cast<const char*>(guest::host_ptr(UserProperty(i)));
    if (ParseColourProperty(text, base_colour)) break;
  }
  SetTipColour(base_colour[0] * 0.25f, base_colour[1] * 0.25f, base_colour[2] * 0.25f, 1.0f);
  count = std::clamp(n, 0, kMaxParticles);
  interval = spawn_interval;
  particles.Resize(count);
  lifetime = life;
  if (size == 0.0f) size = FallbackSize();
  target_size = size;
  if (!texture_.Load(kTexture)) return;
  cells_ = flame_picture_cells();
}

void fxFlame::ResolveEffectors() {
  const PtrList& list = world().effectors;
  for (int i = 0; i < effector_names.Count(); ++i)
    for (i32 k = 0; k < list.Count(); ++k) {
      // There is no break, so among effectors of the same name the last in the list is taken; a
      // name not found leaves its slot as it was.
      auto* e = list.Get<Effector>(k);
      if (effector_names.names[size_t(i)] == e->Name()) effector_names.effectors[size_t(i)] = e;
    }
}

void fxFlame::Spawn(int i) {
  const size_t k = size_t(i);
  particles.age[k] = 0.0001f;
  particles.position[k] = Point3{};
  const Point3 n = random_direction();
  // Only straight up at first: with size 30 and n.z of -0.5 the speed is 7.5. The particle keeps
  // the size it is born with, so a later change of the flame's size reaches new ones only.
  particles.velocity[k] = size * Point3{0, 0, std::fabs(n.z) * 0.5f};
  particles.size[k] = size;
  for (int c = 0; c < 3; ++c)
    particles.colour[k][size_t(c)] = std::clamp(base_colour[c] + 0.2f * float(RandomUnit()), 0.0f, 1.0f);
  particles.colour[k][3] = base_colour[3];
}

i32 fxFlame::Update(float dt) {
  const float v = GetAlpha();
  if (!was_visible && v > 0.5f) Start();
  else if (was_visible && v <= 0.5f) Stop();
  was_visible = v > 0.5f;
  const i32 visibility = CSphereGizmo::Update(dt);
  if (flags & node_flag::kPaused) return visibility;
  if (radius_track) {
    target_size = radius * 0.8f;
    // Two hundredths of the gap per update, whatever dt is: from 30 towards 40 the step is 0.2,
    // and it shrinks as the gap closes.
    size_step = (radius * 0.8f - size) * 0.02f;
    sphere_radius = radius;
  }
  if (effector_names.Count() && !effector_names.effectors[0]) ResolveEffectors();
  spawn_timer -= dt;
  bool due = false;
  if (spawn_timer <= 0.0f) {
    spawn_timer = interval;  // not carried over: the remainder is dropped
    due = running;
  }
  if (size != target_size) {
    size += size_step;
    if ((size_step > 0 && size > target_size) || (size_step < 0 && size < target_size)) size = target_size;
  }
  blown_.clear();
  for (int i = 0; i < particles.Count(); ++i) {
    const size_t k = size_t(i);
    float& a = particles.age[k];
    if (a != 0.0f) {
      a += dt;
      // A particle that dies here skips the spawn branch, so its slot can be lit from the next
      // update on. The default 20 slots at intervals of 0.1 cover the default life of 2 seconds;
      // with all slots taken, a due particle is dropped.
      if (a >= lifetime) {
        a = 0;
        continue;
      }
      Point3& vel = particles.velocity[k];
      Point3& pos = particles.position[k];
      vel.z += dt * particles.size[k];
      pos = pos + dt * vel;
      blown_.push_back(i);
    } else if (due) {
      Spawn(i);
      due = false;
    }
  }
  Blow(dt);
  return visibility;
}

void fxFlame::Blow(float dt) {
  // A force depends on the particle's place alone and draws no numbers, so each effector may push
  // every moved particle in turn, as each particle taking every effector in turn would.
  if (blown_.empty() || std::none_of(effector_names.effectors.begin(), effector_names.effectors.end(),
                                     [](const Effector* e) { return e != nullptr; }))
    return;
  // When every slot moved, the positions are already side by side and are pushed in place.
  // Otherwise, with slots 0, 1 and 5 of 20 moved, three places are packed, pushed and written back
  // by the indices in blown_.
  const int n = int(blown_.size());
  Point3* at = particles.position.data();
  if (n != particles.Count()) {  // some slots free or just lit: the moved ones side by side
    blown_at_.resize(blown_.size());
    for (int j = 0; j < n; ++j) blown_at_[size_t(j)] = particles.position[size_t(blown_[size_t(j)])];
    at = blown_at_.data();
  }
  for (Effector* e : effector_names.effectors)
    if (e) e->Push(at, n, dt);
  if (at == blown_at_.data())
    for (int j = 0; j < n; ++j) particles.position[size_t(blown_[size_t(j)])] = blown_at_[size_t(j)];
}

void fxFlame::Render() {
  Node::Render();
  if (!texture_.Loaded() || !drawn_this_frame(*this)) return;
  float m[16];
  node_view_matrix(*this, m);
  const Point3 right{m[0], m[4], m[8]}, up{m[1], m[5], m[9]};
  PolygonRecord r;
  r.flags = poly_flag::kUnlit | poly_flag::kAdditive | poly_flag::kTwoSided;
  r.node = this;
  r.vertex_count = 3;
  r.texture0 = texture_.Name();
  for (int i = 0; i < particles.Count(); ++i) {
    const size_t k = size_t(i);
    if (particles.age[k] == 0.0f) continue;
    // A flame whose particles live no time shows them at the end of their life.
    const float t = lifetime > 0.0f ? std::min(particles.age[k], lifetime) / lifetime : 1.0f;
    // The pictures run backwards with age: 11 at birth, 5 at half life, 0 at the end.
    const int cell = t >= 1.0f ? 0 : std::clamp(11 - int(t * 12.0f), 0, 11);
    const float s = particles.size[k];
    const Point3 p = particles.position[k];
    put(r, 0, p + (2 * s) * up);
    put(r, 1, p + s * right - s * up);
    put(r, 2, p - s * right - s * up);
    std::memcpy(r.uv0, cells_.uv[cell], sizeof cells_.uv[cell]);
    // Adding the difference rather than blending keeps each particle's random tint: base 0.8, tip
    // 0.5 and own 0.9 give 0.75 at half life.
    for (int c = 0; c < 4; ++c) r.colour[0][c] = particles.colour[k][size_t(c)] + (tip_colour[c] - base_colour[c]) * t;
    SubmitPolygon(r, view_depth(m, p + (2 * s) * up));
  }
}

}  // namespace e3d
