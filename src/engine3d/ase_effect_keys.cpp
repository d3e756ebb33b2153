// The effect keys of scene files: the objects that make particle and light effects (fireworks,
// flames, ball glows, comets, wind effectors, scene callbacks), the parameters of each, and the
// radius and radius track every effect has.
#include <algorithm>
#include <string>

#include "base/attention.h"
#include "base/log.h"
#include "engine3d/ase_loader_state.h"
#include "engine3d/fx_callback.h"
#include "engine3d/fx_comet.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_flame.h"
#include "engine3d/fx_wind.h"
#include "engine3d/fx_glow.h"

namespace e3d {
namespace {

using scene3d::AseKey;
using scene3d::AseReader;

// The steps of every object key: the effect becomes the current object, named by the block's node
// name, under the open group or the root, and held by the load. Past the load's budget there is no
// effect (null): it is left out as any object is, its keys acting on nothing.
template <class Effect>
Effect* new_effect(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  s.object_depth = r.block_depth();
  if (!s.take_object_bytes(sizeof(Effect))) {
    s.leave_out_object();
    return nullptr;
  }
  s.before_object();
  auto* e = new Effect;
  e->scene_id = s.root->scene_id;
  s.current = e;
  if (const std::optional<std::string_view> name = r.read_node_name())
    e->SetName("%.*s", static_cast<int>(name->size()), name->data());
  (s.group_node ? s.group_node : s.root)->AddChild(e);
  s.objects.push_back(e);
  return e;
}

template <class Effect>
void effect_key(AseReader& r) {
  new_effect<Effect>(r);
}

template <class Effect>
Effect* current(AseReader& r) {
  return dynamic_cast<Effect*>(SceneLoader::of(r).current);
}

// "r g b" into the colour with the given alpha; read also when there is no effect to take it.
template <class Effect, auto Field, int AlphaPercent>
void colour_key(AseReader& r) {
  float c[3];
  if (!read_values<"%f %f %f">(r, &c[0], &c[1], &c[2])) return;
  if (Effect* e = current<Effect>(r)) {
    float* out = Field(*e);
    out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = float(AlphaPercent) / 100.0f;
  }
}

template <class Effect, class V, auto Apply>
void value_key(AseReader& r) {
  V v;
  bool ok;
  if constexpr (std::is_same_v<V, float>) ok = read_values<"%f">(r, &v);
  else ok = read_values<"%d">(r, &v);
  if (!ok) return;
  if (Effect* e = current<Effect>(r)) Apply(*e, v);
}

// A count of slots the effect makes, each of `SlotBytes`, held to `Most`: applied only when the
// load's budget has room for them.
template <class Effect, i32 Most, size_t SlotBytes, auto Apply>
void slot_count_key(AseReader& r) {
  i32 n;
  if (!read_values<"%d">(r, &n)) return;
  Effect* e = current<Effect>(r);
  if (e && SceneLoader::of(r).take_object_bytes(size_t(std::clamp(n, 0, Most)) * SlotBytes)) Apply(*e, n);
}

constexpr size_t kEffectorSlotBytes = sizeof(std::string) + sizeof(Effector*);

// "%d" n, then n words (each held to 255 characters): word i handed to `take`. At most `most` words
// are taken: a hostile count must not have the reader scan on for billions of names.
template <class Take>
void word_list(AseReader& r, i32 most, Take&& take) {
  i32 n;
  if (!read_values<"%d">(r, &n)) return;
  n = std::min(n, most);
  for (i32 i = 0; i < n; ++i) {
    // No word past the end of the file (a .bas file's reader would give empty ones).
    std::string word;
    if (r.remaining() == 0 || r.scan<"%s">(&word) != 1) return;
    if (word.size() > 255) word.resize(255);
    take(i, word);
  }
}

// Name i for the effect's effector list.
template <class Effect, EffectorNames Effect::*List>
void effector_names_key(AseReader& r) {
  Effect* e = current<Effect>(r);
  word_list(r, EffectorNames::kMaxEffectors, [&](i32 i, const std::string& word) {
    if (e) (e->*List).SetName(i, word.c_str());
  });
}

// The first name is the comet's path; each further name makes a copy of the comet that follows it,
// placed after the comets before it.
void comet_paths_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  fxComet* first = current<fxComet>(r);
  Node* last = first;
  // Each copy, with its user data in the game's heap, is one more object of the load.
  const size_t host_bytes = first ? first->CopyHostBytes() : 0;
  const size_t user_bytes = first ? first->UserPropertyBytes() : 0;
  word_list(r, fxComet::kMaxPaths, [&](i32 i, const std::string& word) {
    if (!first) return;
    if (i == 0) {
      first->path_name = word;
      return;
    }
    // A stop ends the load between copies as between objects.
    base::poll_attention();
    if (!s.take_object_bytes(host_bytes + word.size(), user_bytes)) {
      ++s.objects_left_out;
      return;
    }
    fxComet* copy = first->Copy();
    copy->path_name = word;
    if (Node* parent = first->Parent(); parent && parent->InsertChildAfter(copy, last) == 0) last = copy;
    copy->Release();  // the parent holds it
  });
}

void nothing_key(AseReader&) {}

void radius_key(AseReader& r) {
  float v;
  if (!read_values<"%f">(r, &v)) return;
  if (CSphereGizmo* g = current<CSphereGizmo>(r)) g->radius = v;
}

void radius_track_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  s.anim.point3_slot = nullptr;
  s.anim.float_slot = nullptr;
  CSphereGizmo* g = current<CSphereGizmo>(r);
  if (!g) return;
  if (!g->radius_track) g->radius_track = std::make_unique<RadiusAnim>();
  s.anim.float_slot = &g->radius_track->track;
}

// A wind joins the world's effector list as it is read, with its bounding sphere at the origin;
// the sphere takes the radius of the "*RADIUS" line that follows only when the wind's set-up runs.
void wind_key(AseReader& r) {
  EffWind* w = new_effect<EffWind>(r);
  if (!w) return;
  w->sphere_centre = Point3{0, 0, 0};
  w->sphere_radius = w->radius;
  register_effector(w);
}

void callback_name_key(AseReader& r) {
  const std::string name(r.read_string());
  if (SceneCallback* c = current<SceneCallback>(r)) c->SetCallbackName(name.c_str());
}

using FW = fxFireworks;
using Flame = fxFlame;
using Wind = EffWind;
using BG = fxBallGlow;
using Comet = fxComet;

}  // namespace

void add_effect_handlers(scene3d::AseHandlerTable& table) {
  const scene3d::AseHandlerRow rows[] = {
      {AseKey::RADIUS, &radius_key},
      {AseKey::RADIUS_TRACK, &radius_track_key},
      {AseKey::FIREWORKS, &effect_key<FW>},
      {AseKey::FIREWORKS_START_COLOUR, &colour_key<FW, [](FW& e) { return e.start_colour; }, 99>},
      {AseKey::FIREWORKS_FINISH_COLOUR, &colour_key<FW, [](FW& e) { return e.finish_colour; }, 99>},
      {AseKey::FIREWORKS_FTYPE, &value_key<FW, i32, [](FW& e, i32 v) { e.type = v; }>},
      {AseKey::FIREWORKS_SPREAD, &value_key<FW, float, [](FW& e, float v) { e.spread = v; }>},
      {AseKey::FIREWORKS_PARTICLE_SIZE, &value_key<FW, float, [](FW& e, float v) { e.spark_size = v; }>},
      {AseKey::FIREWORKS_AGE, &nothing_key},
      {AseKey::FIREWORKS_PARTICLES, &nothing_key},
      {AseKey::FIREWORKS_GRAVITY, &nothing_key},
      {AseKey::FIREWORKS_NUM_EFFECTORS, &slot_count_key<FW, EffectorNames::kMaxEffectors, kEffectorSlotBytes,
                                                         [](FW& e, i32 n) { e.effector_names.SetCount(n); }>},
      {AseKey::FIREWORKS_EFFECTORS, &effector_names_key<FW, &FW::effector_names>},
      {AseKey::FLAME, &effect_key<Flame>},
      {AseKey::FLAME_BASE_COLOUR, &colour_key<Flame, [](Flame& e) { return e.base_colour; }, 80>},
      {AseKey::FLAME_TIP_COLOUR, &colour_key<Flame, [](Flame& e) { return e.tip_colour; }, 60>},
      {AseKey::FLAME_PARTICLES, &slot_count_key<Flame, Flame::kMaxParticles, Flame::kParticleBytes,
                                                 [](Flame& e, i32 v) { e.particle_count = v; }>},
      {AseKey::FLAME_AGE, &value_key<Flame, float, [](Flame& e, float v) { e.age = v; }>},
      {AseKey::FLAME_RATE, &value_key<Flame, float, [](Flame& e, float v) { e.interval = v; }>},
      {AseKey::FLAME_PARTICLE_SIZE, &value_key<Flame, float, [](Flame& e, float v) { e.size = v; }>},
      {AseKey::FLAME_NUM_EFFECTORS, &slot_count_key<Flame, EffectorNames::kMaxEffectors, kEffectorSlotBytes,
                                                     [](Flame& e, i32 n) { e.SetEffectorCount(n); }>},
      {AseKey::FLAME_EFFECTORS, &effector_names_key<Flame, &Flame::effector_names>},
      {AseKey::CUSTOMCB, &effect_key<SceneCallback>},
      {AseKey::CUSTOMCB_NAME, &callback_name_key},
      {AseKey::WIND_EFFECTOR, &wind_key},
      {AseKey::WIND_EFFECTOR_WIND_X, &value_key<Wind, float, [](Wind& e, float v) { e.wind.x = v; }>},
      {AseKey::WIND_EFFECTOR_WIND_Y, &value_key<Wind, float, [](Wind& e, float v) { e.wind.y = v; }>},
      {AseKey::WIND_EFFECTOR_WIND_Z, &value_key<Wind, float, [](Wind& e, float v) { e.wind.z = v; }>},
      {AseKey::WIND_EFFECTOR_MIN_SPEED, &value_key<Wind, float, [](Wind& e, float v) { e.min_speed = v; }>},
      {AseKey::WIND_EFFECTOR_MAX_SPEED, &value_key<Wind, float, [](Wind& e, float v) { e.max_speed = v; }>},
      {AseKey::WIND_EFFECTOR_MIN_GWAIT, &value_key<Wind, float, [](Wind& e, float v) { e.min_gust_wait = v; }>},
      {AseKey::WIND_EFFECTOR_MAX_GWAIT, &value_key<Wind, float, [](Wind& e, float v) { e.max_gust_wait = v; }>},
      {AseKey::WIND_EFFECTOR_MIN_GUST, &value_key<Wind, float, [](Wind& e, float v) { e.min_gust = v; }>},
      {AseKey::WIND_EFFECTOR_MAX_GUST, &value_key<Wind, float, [](Wind& e, float v) { e.max_gust = v; }>},
      {AseKey::WIND_EFFECTOR_RANDOM_WIND, &value_key<Wind, i32, [](Wind& e, i32 v) { e.random_wind = v != 0; }>},
      {AseKey::BALLGLOW, &effect_key<BG>},
      {AseKey::BALLGLOW_COLOUR, &colour_key<BG, [](BG& e) { return e.glow_colour; }, 100>},
      {AseKey::BALLGLOW_OPACITY, &value_key<BG, float, [](BG& e, float v) { e.glow_colour[3] = v; }>},
      {AseKey::BALLGLOW_FLICKER, &value_key<BG, float, [](BG& e, float v) { e.flicker = v; }>},
      {AseKey::COMET, &effect_key<Comet>},
      {AseKey::COMET_CYCLE1_COLOUR, &colour_key<Comet, [](Comet& e) { return e.cycle_colour1; }, 80>},
      {AseKey::COMET_CYCLE2_COLOUR, &colour_key<Comet, [](Comet& e) { return e.cycle_colour2; }, 80>},
      {AseKey::COMET_PTYPE, &value_key<Comet, i32, [](Comet& e, i32 v) { e.particle_type = v; }>},
      {AseKey::COMET_PTIME, &value_key<Comet, float, [](Comet& e, float v) { e.path_time = v; }>},
      {AseKey::COMET_PARTICLE_SIZE, &value_key<Comet, float, [](Comet& e, float v) { e.particle_size = v; }>},
      {AseKey::COMET_PREVERSE, &value_key<Comet, i32, [](Comet& e, i32 v) { e.reverse = v != 0; }>},
      {AseKey::COMET_NUM_PATHS, &discard_int},
      {AseKey::COMET_PATHS, &comet_paths_key},
  };
  std::string error;
  if (!table.add(rows, &error)) base::debug_printf("3d: effect keys: %s\n", error.c_str());
}

}  // namespace e3d
