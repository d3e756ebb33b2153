/*
 * Turns materials and their texture maps into fixed-function OpenGL state. Material::Apply picks
 * one map, and that map's Bind chooses the texture: an image list goes by the world's time, a
 * multiply map fills two texture units. Binding relies on unit 0 being active between calls, and
 * the code that switches units restores it. Texture coordinates take a separate path, through the
 * cached matrix of GetUVMatrix. A material owns its maps and sub-materials, so deleting it deletes
 * its whole tree.
 */
#include "engine3d/material.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>

#include "engine3d/texture.h"
#include "engine3d/world.h"

namespace e3d {

// ---- Texture maps ---------------------------------------------------------------------------------------------

TextureMap::~TextureMap() { release_texture(texture); }

// A plain map takes no sub-maps: the argument is neither stored nor deleted, so it stays the
// caller's.
void TextureMap::AddSubMap(TextureMap*) {}

void TextureMap::BindTexture(Texture* t) {
  glBindTexture(GL_TEXTURE_2D, t ? t->CurrentName() : 0);
  if (!t) return;
  GLint min = GL_LINEAR, mag = GL_LINEAR;
  // A mipmap filter on a texture without its mipmap levels makes OpenGL treat it as incomplete, so
  // filter 2 without the flag bit stays at linear.
  if (filter == 2 && (t->flags & 1)) min = GL_LINEAR_MIPMAP_LINEAR;
  else if (filter == 0) min = mag = GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_u ? GL_REPEAT : GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_v ? GL_REPEAT : GL_CLAMP);
}

const float* TextureMap::GetUVMatrix(i32 time) {
  // A map that is not animated keeps its first matrix: after changing an offset, tiling or angle
  // by hand, clear uv_built.
  if (uv_built && (uv_time == time || !IsAnimated())) return uv_matrix;
  if (anim) {
    // A value without a track keeps what it had.
    auto at = [time](const std::unique_ptr<scene3d::FloatController>& track, float* value) {
      if (track) track->Evaluate(value, time);
    };
    at(anim->u_offset, &u_offset);
    at(anim->v_offset, &v_offset);
    at(anim->u_tiling, &u_tiling);
    at(anim->v_tiling, &v_tiling);
    at(anim->angle, &angle);
  }
  // T(0, 1) · S(1, -1) · T(0.5, 0.5) · S(tiling) · Rz(angle) · T(-0.5 - offset): the picture turns
  // and tiles about its centre, and v runs down the picture.
  const float c = std::cos(angle), s = std::sin(angle);
  // With the default settings a = b = -0.5, so m[12] = 0, m[5] = -1 and m[13] = 1: (0, 0) goes to
  // (0, 1) and (0, 1) to (0, 0). With u_tiling 2, m[12] is -0.5, so u = 0 gives -0.5, u = 1 gives
  // 1.5 and the centre stays at 0.5.
  const float a = -0.5f - u_offset, b = -0.5f - v_offset;
  float* m = uv_matrix;
  std::fill(m, m + 16, 0.0f);
  m[0] = u_tiling * c;
  m[4] = -u_tiling * s;
  m[12] = u_tiling * (c * a - s * b) + 0.5f;
  m[1] = -v_tiling * s;
  m[5] = -v_tiling * c;
  m[13] = 1.0f - (v_tiling * (s * a + c * b) + 0.5f);
  m[10] = 1;
  m[15] = 1;
  uv_time = time;
  uv_built = true;
  return uv_matrix;
}

void TextureMap::TransformUV(float u, float v, i32 time, float* out_u, float* out_v) {
  const float* m = GetUVMatrix(time);
  float pu = m[0] * u + m[4] * v + m[12], pv = m[1] * u + m[5] * v + m[13];
  const float w = m[3] * u + m[7] * v + m[15];
  if (w != 0 && w != 1) pu /= w, pv /= w;
  if (crop) {
    // The coordinate wraps before it is scaled, so tiling repeats the crop rectangle and not the
    // whole picture. With crop_u 0.25 and crop_w 0.5, 1.25 wraps to 0.25 and gives 0.375; -0.25
    // becomes 0.75 and gives 0.625.
    if (pu < 0) pu += 1;
    if (pv < 0) pv += 1;
    pu = std::fmod(pu, 1.0f) * crop_w + crop_u;
    pv = std::fmod(pv, 1.0f) * crop_h + crop_v;
  }
  *out_u = pu;
  *out_v = pv;
}

bool BitmapMap::Bind() {
  BindTexture(texture);
  return texture != nullptr;
}

RGBMultiplyMap::~RGBMultiplyMap() {
  delete sub[0];
  delete sub[1];
}

void second_unit_off() {
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
}

// The first picture on unit 0, the second on unit 1, where the fixed-function pipeline multiplies
// it into what unit 0 gives.
bool RGBMultiplyMap::Bind() {
  glActiveTexture(GL_TEXTURE0);
  bool a = false;
  if (sub[0]) a = sub[0]->Bind();
  else glBindTexture(GL_TEXTURE_2D, 0);
  glEnable(GL_TEXTURE_2D);
  // A sub-map binds to whichever unit is active, so the unit must be switched before its Bind.
  glActiveTexture(GL_TEXTURE1);
  bool b = false;
  if (sub[1]) b = sub[1]->Bind();
  else glBindTexture(GL_TEXTURE_2D, 0);
  // Without a second picture unit 1 is disabled, leaving the first picture as it is.
  b ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
  // The environment mode belongs to the active unit, so it is set before unit 0 comes back.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glActiveTexture(GL_TEXTURE0);
  return a || b;
}

void RGBMultiplyMap::AddSubMap(TextureMap* map) {
  if (sub_count < 2) sub[sub_count++] = map;
}

bool RGBMultiplyMap::IsAnimated() const {
  return anim || (sub[0] && sub[0]->IsAnimated()) || (sub[1] && sub[1]->IsAnimated());
}

IFLMap::~IFLMap() {
  for (Texture* t : frames) release_texture(t);
}

void IFLMap::SetFrameCount(i32 n, i32 time_per_frame) {
  // The old references go before assign overwrites the pointers; the new slots start null for the
  // caller to fill.
  for (Texture* t : frames) release_texture(t);
  frames.assign(size_t(std::max(n, 0)), nullptr);
  frame_time = time_per_frame;
  // The product is taken in 64 bits and clamped: 100000 frames of 30000 ticks would be 3000000000,
  // beyond an i32. A negative frame time gives 0, for which FrameAt returns -1.
  total_time = i32(std::clamp<i64>(i64(std::max(n, 0)) * time_per_frame, 0, INT32_MAX));
}

i32 IFLMap::FrameAt(i32 time) const {
  // A list without frames or with frames of no length shows nothing (the division would fail).
  if (total_time <= 0 || frame_time <= 0) return -1;
  // Playback loops, and times before 0 show the first frame. Four frames of 160 ticks last 640:
  // time 1000 becomes 360, which is frame 2.
  const i32 f = (std::max(time, 0) % total_time) / frame_time;
  return f < i32(frames.size()) ? f : -1;
}

bool IFLMap::Bind() {
  frame = FrameAt(world().time);
  Texture* t = frame >= 0 ? frames[size_t(frame)] : nullptr;
  BindTexture(t);
  return t != nullptr;
}

// ---- Materials ------------------------------------------------------------------------------------------------

Material::Material() : scene_id(world().next_scene_id) {}

Material::~Material() {
  world().materials.Remove(this);
  // Each sub-material runs this same destructor, so it too leaves the world's list and deletes its
  // own maps.
  for (Material* m : sub_materials) delete m;
  for (TextureMap*& map : maps) {
    delete map;
    map = nullptr;
  }
}

Material* Material::FindSubMaterial(i32 sub_id) const {
  // -1 is the id of a material that was given none, so searching for it could match an unnumbered
  // one.
  if (sub_id == -1) return nullptr;
  for (Material* m : sub_materials)
    if (m->id == sub_id) return m;
  return nullptr;
}

void Material::Colours(float* d, float* a, float* s, float* e) const {
  // A diffuse map replaces the diffuse and ambient colours with white, so that they do not tint
  // the picture. Emission still comes from the material's own diffuse colour.
  const bool mapped = maps[map_channel::kDiffuse] != nullptr;
  for (int k = 0; k < 4; ++k) {
    d[k] = mapped ? 1.0f : diffuse[k];
    a[k] = mapped ? 1.0f : ambient[k];
    s[k] = specular[k] * shine_strength;
    e[k] = diffuse[k] * self_illumination;
  }
  // Replaces the alpha set in the loop: transparency 0.25 gives 0.75.
  d[3] = transparency != 0 ? 1.0f - transparency : 1.0f;
}

void Material::Apply() {
  float d[4], a[4], s[4], e[4];
  Colours(d, a, s, e);
  TextureMap* map = maps[map_channel::kDiffuse];
  if (!map) map = maps[map_channel::kReflect];
  // Only an RGB multiply map uses unit 1: whatever an earlier material left there goes.
  if (!map || !map->IsMulti()) second_unit_off();
  if (map) map->Bind();
  else glBindTexture(GL_TEXTURE_2D, 0);
  glColor4fv(d);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, d);
  glMaterialfv(GL_FRONT, GL_AMBIENT, a);
  glMaterialfv(GL_FRONT, GL_SPECULAR, s);
  glMaterialfv(GL_FRONT, GL_EMISSION, e);
  // OpenGL refuses a shininess outside 0..128 and would keep the previous material's.
  glMaterialf(GL_FRONT, GL_SHININESS, std::clamp(shine, 0.0f, 128.0f));
}

void Material::ApplyWithBumpMap() {
  Apply();
  if (TextureMap* bump = maps[map_channel::kBump]) {
    bump->Bind();
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
  }
}

bool Material::IsOpaque() const { return transparency == 0 && diffuse[3] == 1 && !maps[map_channel::kOpacity]; }

bool Material::HasMultiMap() const {
  for (const TextureMap* m : maps)
    if (m && m->IsMulti()) return true;
  for (const Material* sub : sub_materials)
    if (sub->HasMultiMap()) return true;
  return false;
}

bool Material::NeedsFaceDrawing() const {
  if (animated_maps || maps[map_channel::kBump]) return true;
  for (const Material* sub : sub_materials)
    if (sub->NeedsFaceDrawing()) return true;
  return false;
}

Material* find_material(i32 id) {
  if (id == -1) return nullptr;
  const PtrList& list = world().materials;
  for (i32 i = 0; i < list.Count(); ++i)
    if (Material* m = list.Get<Material>(i); m->id == id) return m;
  return nullptr;
}

void free_all_materials() {
  // The destructor takes the material, and its sub-materials with it, out of this list. The count
  // is therefore read afresh each turn, and no index is kept across a delete.
  PtrList& list = world().materials;
  while (list.Count()) delete list.Get<Material>(list.Count() - 1);
}

bool Material::UsesSecondUnit() const {
  TextureMap *first = nullptr, *second = nullptr;
  // FaceMaps sets both pointers before it can return false.
  return FaceMaps(&first, &second) && second;
}

// Picks the map in the same order as Apply, so face coordinates match the bound textures. True
// means that a map was chosen: *first can still be null when a multiply map has no first sub-map.
bool Material::FaceMaps(TextureMap** first, TextureMap** second) const {
  TextureMap* map = maps[map_channel::kDiffuse];
  if (!map) map = maps[map_channel::kReflect];
  *first = map;
  *second = nullptr;
  if (!map) return false;
  if (map->GetType() == TextureMap::kRGBMultiply) {
    auto* rgb = static_cast<RGBMultiplyMap*>(map);
    *first = rgb->sub[0];
    *second = rgb->sub[1];
  }
  return true;
}

}  // namespace e3d
