// The morpher keys of scene files: a mesh's morph channels, each a weight (constant or a float
// track) and the offsets it pulls some vertices by. Without a current morpher, or for a channel or
// point index out of range, a key reads its values and changes nothing.
#include <string>

#include "base/log.h"
#include "engine3d/ase_loader_state.h"
#include "engine3d/deformer.h"
#include "engine3d/mesh.h"

namespace e3d {
namespace {

using scene3d::AseKey;
using scene3d::AseReader;

MorphChannel* current_channel(SceneLoader& s) {
  MorphDeformer* m = s.deformers.morpher;
  return m ? m->Channel(m->current_channel) : nullptr;
}

void morpher_info_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  Mesh* mesh = s.current ? s.current->mesh : nullptr;
  if (!mesh) {
    s.deformers.morpher = nullptr;
    return;
  }
  auto morpher = std::make_unique<MorphDeformer>();
  s.deformers.morpher = morpher.get();
  mesh->morphs.push_back(std::move(morpher));
}

// A channel's weight track may be where the next float track goes: the slot and the key lines
// must not outlive the channels a new count replaces.
void forget_channel_tracks(SceneLoader& s) {
  AnimKeyState& a = s.anim;
  for (MorphChannel& c : s.deformers.morpher->channels) {
    if (a.float_slot == &c.weight_track) a.float_slot = nullptr;
  }
}

void morpher_channel_count_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (!read_array_count(r, &n) || !s.deformers.morpher) return;
  forget_channel_tracks(s);
  s.deformers.morpher->SetChannelCount(n, &s.anim.dropped);
}

void morpher_channel_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 i;
  if (read_values<"%d">(r, &i) && s.deformers.morpher) s.deformers.morpher->current_channel = i;
}

void morpher_channel_name_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::string_view name = r.read_string();
  if (MorphChannel* c = current_channel(s)) c->SetName(name);
}

void morpher_channel_weight_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float w;
  if (read_values<"%f">(r, &w))
    if (MorphChannel* c = current_channel(s)) c->weight = w;
}

void morpher_channel_weight_track_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  MorphChannel* c = current_channel(s);
  s.anim.float_slot = c ? &c->weight_track : nullptr;
  s.anim.point3_slot = nullptr;
}

void morpher_channel_point_count_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (read_array_count(r, &n))
    if (MorphChannel* c = current_channel(s)) c->SetPointCount(n);
}

void morpher_channel_point_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 i, v;
  float p[3];
  if (!read_values<"%d %d %f %f %f">(r, &i, &v, &p[0], &p[1], &p[2])) return;
  MorphChannel* c = current_channel(s);
  if (!c || i < 0 || size_t(i) >= c->offsets.size()) return;
  c->vertex_indices[size_t(i)] = v;
  c->offsets[size_t(i)].Set(p[0], p[1], p[2]);
}

}  // namespace

void add_morpher_handlers(scene3d::AseHandlerTable& table) {
  const scene3d::AseHandlerRow rows[] = {
      {AseKey::MORPHER_INFO, &morpher_info_key},
      {AseKey::MORPHER_CHANNEL_COUNT, &morpher_channel_count_key},
      {AseKey::MORPHER_CHANNEL, &morpher_channel_key},
      {AseKey::MORPHER_CHANNEL_NAME, &morpher_channel_name_key},
      {AseKey::MORPHER_CHANNEL_WEIGHT, &morpher_channel_weight_key},
      {AseKey::MORPHER_CHANNEL_WEIGHT_TRACK, &morpher_channel_weight_track_key},
      {AseKey::MORPHER_CHANNEL_POINT_COUNT, &morpher_channel_point_count_key},
      {AseKey::MORPHER_CHANNEL_POINT, &morpher_channel_point_key},
  };
  std::string error;
  if (!table.add(rows, &error)) base::debug_printf("3d: morpher keys: %s\n", error.c_str());
}

}  // namespace e3d
