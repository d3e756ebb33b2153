// The material keys of scene files: materials and sub-materials with their colours and lighting
// values, the slot a map goes into, the maps themselves (bitmaps, "RGB Multiply" pairs, image
// lists), the bitmap of a map, its placement (UV offset, tiling, angle, wrap, mirror, crop) and its
// UV animation; and, after the load, the faces of each mesh resolved against its material.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/attention.h"
#include "base/log.h"
#include "engine3d/anim_tracks.h"
#include "engine3d/ase_loader_state.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/runengine.h"
#include "engine3d/texture.h"
#include "engine3d/world.h"

namespace e3d {

// The maps, map animations and sub-materials that lost their place, or never had one, are freed
// here with the load. The raw pointers and the two stacks own nothing, so they must not be used
// afterwards.
MaterialKeyState::~MaterialKeyState() = default;

namespace {

using scene3d::AseKey;
using scene3d::AseReader;

MaterialKeyState& of(AseReader& r) { return SceneLoader::of(r).materials; }

// For keys that are recognised but change nothing. It reads no value from the file either.
void empty_key(AseReader&) {}

// "*MATERIAL" and the first part of "*SCENE_ENVMAP".
void material_key(AseReader& r) {
  MaterialKeyState& m = of(r);
  // The material before goes on the stack even when it is null, so the end of this block restores
  // exactly what was current. The key is read outside its own block, so the depth now is also the
  // depth left when the block closes.
  m.material_stack.emplace_back(m.material, r.block_depth());
  auto* mat = new Material;
  m.material = mat;
  i32 index = 100000;  // no number (the envmap's block follows at once)
  // The scan's result is ignored on purpose: with no number after the key, index keeps its preset
  // value.
  r.scan<"%d">(&index);
  // File numbers are shifted by the world's base so that materials of successive files do not
  // share ids: with a base of 5, "*MATERIAL 2" becomes 7. The sum is made in 64 bits and clamped,
  // since a number near the end of the 32-bit range would overflow.
  mat->id = static_cast<i32>(std::clamp<i64>(i64{index} + world().material_base, INT32_MIN, INT32_MAX));
  // finish_materials moves the world's base up by this count. Sub-materials are not counted, as
  // their ids are never shifted by the base.
  ++m.count;
  PtrList& list = world().materials;
  // The material goes into the world's list and not into the load's state, so it is still there
  // once the load's state is gone.
  if (list.Find(mat) < 0) list.Push(mat);
}

void envmap_key(AseReader& r) {
  material_key(r);
  // The block has no slot key of its own to rely on, so the slot is set here, and a "*MAP_CLASS"
  // inside it fills the environment slot.
  of(r).slot = map_channel::kEnvironment;
}

void submaterial_key(AseReader& r) {
  MaterialKeyState& m = of(r);
  Material* parent = m.material;
  // The parent is pushed as the material to return to, so when this block closes, the keys that
  // follow act on the parent again.
  m.material_stack.emplace_back(parent, r.block_depth());
  auto* sub = new Material;
  sub->parent = parent;
  i32 index = 0;
  r.scan<"%d">(&index);
  // The number is kept as read, without the world's base, because a sub-material is looked up
  // within its parent and not in the world's list.
  sub->id = index;
  if (parent) {
    parent->AddSubMaterial(sub);
    parent->animated_maps |= sub->animated_maps;
    m.material = sub;
  } else {
    // A sub-material of nothing: read into, then dropped with the load.
    m.material = sub;
    m.dropped_subs.emplace_back(sub);
  }
}

void material_name_key(AseReader& r) {
  const std::string_view name = r.read_string();
  if (Material* mat = of(r).material) {
    // A longer name is cut to leave room for the terminating zero in the fixed array.
    const size_t n = std::min(name.size(), sizeof mat->name - 1);
    std::memcpy(mat->name, name.data(), n);
    mat->name[n] = 0;
  }
}

// One handler for the three colours; the table's rows choose the field. The numbers are read
// before the material is looked at, so they are consumed even when none is current, and a short
// read leaves the old colour whole. The fourth component is always set to 1.
template <float (Material::*Colour)[4]>
void colour_key(AseReader& r) {
  float c[3];
  if (!read_values<"%f %f %f">(r, &c[0], &c[1], &c[2])) return;
  if (Material* mat = of(r).material) {
    float* out = mat->*Colour;
    out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 1.0f;
  }
}

// Scale turns the file's value into the engine's range as it is stored: the shine row uses 128, so
// 0.25 in the file becomes 32, while the other rows use 1 and keep the value.
template <float Material::*Field, int Scale>
void material_float_key(AseReader& r) {
  float v;
  if (!read_values<"%f">(r, &v)) return;
  if (Material* mat = of(r).material) mat->*Field = v * float(Scale);
}

void facemap_key(AseReader& r) {
  if (Material* mat = of(r).material) mat->face_map = true;
}

void material_ref_key(AseReader& r) {
  i32 n;
  if (!read_values<"%d">(r, &n)) return;
  // The same shift and clamp as in material_key, so a reference meets the id its material was
  // given. Both rely on the world's base staying put during the load. With no current mesh the
  // number is read and dropped.
  if (Mesh* mesh = SceneLoader::of(r).mesh_keys.mesh)
    mesh->material_id = static_cast<i32>(std::clamp<i64>(i64{n} + world().material_base, INT32_MIN, INT32_MAX));
}

template <int Slot>
void slot_key(AseReader& r) {
  of(r).slot = Slot;
}

void projection_key(AseReader& r) { of(r).projection = true; }

// The name is held here because the map does not exist yet: map_class_key makes it and gives it
// this name, so "*MAP_NAME" has to come before "*MAP_CLASS".
void map_name_key(AseReader& r) { of(r).map_name = std::string(r.read_string()); }

// Puts `map` where a map goes that is made under `parent`; `replacing` is the map it takes the
// place of, when the place is that map's. False when the map found no place.
bool place_map(SceneLoader& s, TextureMap* parent, TextureMap* map, TextureMap* replacing) {
  MaterialKeyState& m = s.materials;
  // The parent is asked first: a map made inside an "RGB Multiply" belongs to that pair, even when
  // a light is current or the material's slot is free.
  if (parent && parent->GetType() == TextureMap::kRGBMultiply) {
    auto* rgb = static_cast<RGBMultiplyMap*>(parent);
    // In a replacement only the pointer changes hands, so sub_count stays as it is. The caller
    // keeps the old map alive.
    if (replacing) {
      for (TextureMap*& sub : rgb->sub)
        if (sub == replacing) {
          sub = map;
          return true;
        }
      return false;
    }
    // A pair holds two maps. A third is refused, and the caller then keeps it with the load.
    if (rgb->sub_count >= 2) return false;
    rgb->AddSubMap(map);
    return true;
  }
  // A new map goes to the light only after "*MAP_PROJECTION"; a replacement goes there only if the
  // light really holds the map being replaced. Otherwise the material's slot below is tried.
  if (Light* l = s.current_light(); l && (replacing ? l->projector_map == replacing : m.projection)) {
    if (!replacing) {
      if (l->projector_map) m.dropped_maps.emplace_back(l->projector_map);
      // The flag serves one map: cleared here, it does not send the next map to the light as well.
      m.projection = false;
      l->projector = true;
    }
    l->projector_map = map;
    return true;
  }
  if (!m.material || m.slot < 0 || m.slot >= map_channel::kCount) return false;
  TextureMap*& slot = m.material->maps[m.slot];
  // The slot may have changed hands since the old map was placed, for instance when a nested map
  // took it. The replacement must then not push out a map that is not its own.
  if (replacing && slot != replacing) return false;
  // The map pushed out may still be named by m.map or by the map stack, so it is kept until the
  // load ends instead of being deleted. In a replacement the caller does this, and doing it here
  // too would free the map twice.
  if (slot && !replacing) m.dropped_maps.emplace_back(slot);
  slot = map;
  m.material->animated_maps |= map->IsAnimated();
  return true;
}

void map_class_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  MaterialKeyState& m = s.materials;
  TextureMap* before = m.map;
  // Unlike "*MATERIAL", this key is read inside the map's own block, so the block closes one level
  // further out than the depth now. Read at depth 3, it stores 2.
  m.map_stack.emplace_back(before, r.block_depth() - 1);
  const std::string cls(r.read_string());
  // Every class other than "RGB Multiply" starts as a bitmap map; bitmap_key turns it into an
  // image list if its file name asks for one.
  TextureMap* map = cls == "RGB Multiply" ? static_cast<TextureMap*>(new RGBMultiplyMap) : new BitmapMap;
  map->name.Assign(m.map_name.c_str());
  m.map = map;
  // A map with no place is still the current one, so the keys of its block are read into it
  // harmlessly and do not change the map before it. The load owns it and frees it at the end.
  if (!place_map(s, before, map, nullptr)) m.dropped_maps.emplace_back(map);
}

void map_amount_key(AseReader& r) {
  float v;
  if (!read_values<"%f">(r, &v)) return;
  MaterialKeyState& m = of(r);
  // The amount belongs to the material's slot and not to the map, so it holds for whichever map
  // fills the slot.
  if (m.material && m.slot >= 0 && m.slot < map_channel::kCount) m.material->map_amount[m.slot] = v;
}

void map_type_key(AseReader& r) {
  std::string word;
  r.scan<"%s">(&word);
}

bool ends_with_ifl(const std::string& path) {
  if (path.size() < 3) return false;
  const char* e = path.c_str() + path.size() - 3;
  // Setting bit 0x20 makes the letters lower case, so "IFL" matches too. Only the last three
  // characters are tested, not the dot before them.
  return (e[0] | 0x20) == 'i' && (e[1] | 0x20) == 'f' && (e[2] | 0x20) == 'l';
}

void bitmap_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  MaterialKeyState& m = s.materials;
  std::string path(r.read_string());
  // The map was made before its file name was known, so a list has to take over its place now. A
  // map that is already a list is kept.
  if (ends_with_ifl(path) && m.map && m.map->GetType() != TextureMap::kImageList) {
    auto* list = new IFLMap;
    list->name.Assign(m.map->name.Data() ? m.map->name.Data() : "");
    // The top of the map stack holds what was current before this map, which is the parent that
    // map_class_key placed it under.
    TextureMap* parent = m.map_stack.empty() ? nullptr : m.map_stack.back().first;
    TextureMap* old = m.map;
    // Exactly one of the two goes to the load. If the list got the place, the old map has no owner
    // left; if not, the old map stays with its owner and the list has none.
    if (place_map(s, parent, list, old)) m.dropped_maps.emplace_back(old);
    else m.dropped_maps.emplace_back(list);
    m.map = list;
  }
  if (path.size() > 255) path.resize(255);
  // Nothing is loaded yet: whether the picture needs mipmaps is only known at "*BITMAP_FILTER",
  // which loads it.
  m.bitmap = path;
}

// The most an image list may hold: a line per frame, so some ten thousand frames. A longer list
// (a sparse file that claims gigabytes, a list of endless names) gives no frames.
constexpr size_t kMaxImageListBytes = 256 * 1024;

// The list's lines as a 256-byte line buffer reads them (a longer line is several), or nullopt
// when it does not open, does not read or is too long.
std::optional<std::vector<std::string>> read_image_list(const std::string& path) {
  FILE* f = Open3DFile(path.c_str(), "rb");
  // A list that does not open is passed over without a message; only a failed read or an overlong
  // list is logged below.
  if (!f) return std::nullopt;
  // One byte more than the limit is asked for, so a file of exactly the limit passes while a
  // longer one shows itself by filling the extra byte, without its size being asked.
  std::string text(kMaxImageListBytes + 1, '\0');
  const size_t n = std::fread(text.data(), 1, text.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || n > kMaxImageListBytes) {
    base::debug_printf("3D engine: the image list %s %s: it has no frames\n", path.c_str(),
                       failed ? "does not read" : "is longer than an image list may be");
    return std::nullopt;
  }
  text.resize(n);
  std::vector<std::string> lines;
  for (size_t at = 0; at < n;) {
    const size_t line_break = text.find('\n', at);
    // A piece ends after its line break, after 255 bytes or at the end of the text, whichever
    // comes first. A line of 600 bytes with its break gives pieces of 255, 255 and 90. Each is at
    // least one byte long, so the loop always moves on.
    const size_t end = std::min({line_break == std::string::npos ? n : line_break + 1, at + 255, n});
    // A NUL ends the line's text, as it ends the line buffer's string.
    const std::string_view piece(text.data() + at, end - at);
    lines.emplace_back(piece.substr(0, piece.find('\0')));
    at = end;
  }
  return lines;
}

// The lines of an image list that name a frame: longer than 4 characters with the line break.
bool frame_line(const std::string& line) { return line.size() > 4; }

// The texture of a map's picture, counted against the pictures the load may still bring (a texture
// the world has already costs nothing more); null when it does not load, or does not fit (`no_room`).
Texture* load_counted_texture(SceneLoader& s, const std::string& path, u32 mipmaps, bool report_missing, bool* no_room) {
  Texture* t = Texture::FindOrLoad(path.c_str(), mipmaps, report_missing);
  // A count above 1 means something else already holds this texture, so its memory was there
  // before and is not charged again.
  if (!t || t->ref_count > 1) return t;
  // The size is known only once the picture is loaded, so it is charged afterwards and given back
  // if it does not fit. Negative sizes count as 0, as a cast to size_t would make them huge. A 256
  // by 256 picture of 4 bytes a pixel takes 262144 bytes and the structure, so fewer than 256 of
  // them fit in the 64 MB bound.
  const size_t bytes = sizeof(Texture) + size_t(std::max(t->width, 0)) * size_t(std::max(t->height, 0)) *
                                             size_t(std::max(t->bytes_per_pixel, 1));
  if (s.take_texture_bytes(bytes)) return t;
  release_texture(t);
  *no_room = true;
  return nullptr;
}

// An image list: one picture per line, named from the list's folder; a line is cut after its
// first dot and three characters. Lines whose picture does not load take no frame; they are told
// in one line. The pictures count against the load, which ends here at a stop.
void load_image_list(SceneLoader& s, IFLMap* list, const std::string& path, u32 mipmaps) {
  const std::optional<std::vector<std::string>> lines = read_image_list(path);
  if (!lines) return;
  // This count is an upper limit: lines whose picture fails to load leave frames at the end
  // unfilled.
  list->SetFrameCount(i32(std::count_if(lines->begin(), lines->end(), frame_line)), world().tpf);
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  i32 n = 0, missing = 0;
  std::string first_missing;
  bool no_room = false;
  for (std::string line : *lines) {
    base::poll_attention();
    // "fire01.tga" followed by a line break has its dot at 6 and is cut to 10 characters, which
    // removes the break and anything else after the extension. A name without a dot is cut at the
    // break instead.
    if (const size_t dot = line.find('.'); dot != std::string::npos) line.resize(std::min(dot + 4, line.size()));
    else line.resize(std::min(line.find_first_of("\r\n"), line.size()));
    Texture* t = load_counted_texture(s, folder + line, mipmaps, false, &no_room);
    // The list ends at the first picture that does not fit; smaller ones further down are not
    // tried.
    if (no_room) break;
    if (!t) {
      if (missing++ == 0) first_missing = folder + line;
      continue;
    }
    // The loop tries every line, also those too short for frame_line to have counted, so more
    // pictures may load than there are frames. The surplus gives its reference back.
    if (n < i32(list->frames.size())) {
      release_texture(list->frames[size_t(n)]);
      list->frames[size_t(n)] = t;
    } else {
      release_texture(t);
    }
    // Only a loaded picture moves n on, so the frames that did load stand next to each other
    // without gaps.
    ++n;
  }
  if (missing)
    base::debug_printf("3D engine: %d pictures of the image list %s did not load (the first: %s)\n", missing,
                       path.c_str(), first_missing.c_str());
  if (no_room)
    base::debug_printf("3D engine: the image list %s stops after %d frames: the load has no room for more pictures\n",
                       path.c_str(), n);
}

void bitmap_filter_key(AseReader& r) {
  MaterialKeyState& m = of(r);
  std::string word;
  r.scan<"%s">(&word);
  if (!m.map) return;
  // Only "Pyramidal" asks for mipmaps below; an unknown word counts as no filter.
  m.map->filter = word == "Pyramidal" ? 2 : word == "SAT" ? 1 : 0;
  if (m.bitmap.empty()) return;
  const u32 mipmaps = m.map->filter == 2 ? 1 : 0;
  SceneLoader& s = SceneLoader::of(r);
  if (m.map->GetType() == TextureMap::kImageList) {
    load_image_list(s, static_cast<IFLMap*>(m.map), m.bitmap, mipmaps);
  } else {
    bool no_room = false;
    if (Texture* t = load_counted_texture(s, m.bitmap, mipmaps, true, &no_room)) {
      // The old texture is released only once the new one is held, so naming the same picture
      // again does not free it in between, and a failed load leaves the map with the texture it
      // had.
      release_texture(m.map->texture);
      m.map->texture = t;
    } else if (no_room) {
      base::debug_printf("3D engine: the picture %s is left out: the load has no room for more pictures\n",
                         m.bitmap.c_str());
    }
  }
  // Cleared so that a second filter key does not load the same picture again; the next load needs
  // a new "*BITMAP".
  m.bitmap.clear();
}

template <float TextureMap::*Field>
void map_float_key(AseReader& r) {
  float v;
  if (!read_values<"%f">(r, &v)) return;
  if (TextureMap* map = of(r).map) map->*Field = v;
}

template <bool TextureMap::*Field>
void map_flag_key(AseReader& r) {
  i32 v;
  if (!read_values<"%d">(r, &v)) return;
  if (TextureMap* map = of(r).map) map->*Field = v != 0;
}

void map_animation_key(AseReader& r) {
  MaterialKeyState& m = of(r);
  if (!m.map) return;
  // The animation keys may still point at a track slot or a controller inside the old animation,
  // so it is kept until the load ends.
  if (m.map->anim) m.dropped_anims.push_back(std::move(m.map->anim));
  m.map->anim = std::make_unique<MapAnim>();
}

template <std::unique_ptr<scene3d::FloatController> MapAnim::*Track>
void uvw_track_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  TextureMap* map = s.materials.map;
  // The slot is the address of the track's pointer in the map's animation, which the next float
  // track fills. Without "*MAP_ANIMATION" there is none, and the null slot keeps the track from
  // landing in the one set before.
  s.anim.float_slot = map && map->anim ? &(map->anim.get()->*Track) : nullptr;
  // At most one slot may be set, so the other kind is cleared.
  s.anim.point3_slot = nullptr;
}

}  // namespace

void end_of_material_blocks(SceneLoader& s, int depth) {
  MaterialKeyState& m = s.materials;
  // Each entry waits for the depth stored with it. For a material read at depth 1 with a map block
  // inside it, the map's entry holds 2 and the material's 1: closing the map's block restores only
  // the map, and closing the material's block then restores the material.
  if (!m.map_stack.empty() && m.map_stack.back().second == depth) {
    m.map = m.map_stack.back().first;
    m.map_stack.pop_back();
  }
  if (!m.material_stack.empty() && m.material_stack.back().second == depth) {
    m.material = m.material_stack.back().first;
    m.material_stack.pop_back();
  }
}

// Must run once per load, after the whole file is read: the texture coordinates are transformed in
// place, so a second run would apply the maps' transforms twice.
void finish_materials(SceneLoader& s) {
  const PtrList& list = world().materials;
  for (i32 i = 0; i < list.Count(); ++i) {
    Material* mat = list.Get<Material>(i);
    // place_map looked at the map as soon as it was made, before its animation keys were read, so
    // the maps are asked again here.
    for (const TextureMap* map : mat->maps)
      if (map && map->IsAnimated()) mat->animated_maps = true;
    for (const Material* sub : mat->sub_materials)
      if (sub->animated_maps) mat->animated_maps = true;
  }
  for (Mesh* mesh : s.mesh_keys.list) {
    if (mesh->material_id == -1) continue;
    Material* mat = find_material(mesh->material_id);
    if (!mat) continue;
    const i32 subs = i32(mat->sub_materials.size());
    for (Face& f : mesh->faces) {
      Material* face_material = mat;
      if (subs > 0) {
        // Face ids wrap around the number of sub-materials: with 3 of them, id 7 becomes 1.
        f.material_id %= subs;
        face_material = mat->FindSubMaterial(f.material_id);
      } else {
        f.material_id = mesh->material_id;
      }
      if (!face_material) continue;
      TextureMap *first = nullptr, *second = nullptr;
      if (!face_material->FaceMaps(&first, &second)) continue;
      // A still map's transform is worked into the coordinates once, at time 0. An animated map's
      // changes with time, so its coordinates stay as they were read.
      if (first && !first->IsAnimated())
        for (auto& uv : f.uv0) first->TransformUV(uv[0], uv[1], 0, &uv[0], &uv[1]);
      if (second && !second->IsAnimated())
        for (auto& uv : f.uv1) second->TransformUV(uv[0], uv[1], 0, &uv[0], &uv[1]);
    }
  }
  // Moved only now, because the ids and references of this load were all made with the old base.
  // After a file with 3 materials a base of 5 becomes 8, where the next file's numbers start.
  world().material_base = static_cast<i32>(std::clamp<i64>(i64{world().material_base} + s.materials.count, 0, INT32_MAX));
}

void add_material_handlers(scene3d::AseHandlerTable& table) {
  const scene3d::AseHandlerRow rows[] = {
      {AseKey::MATERIAL_LIST, &empty_key},
      {AseKey::MATERIAL_COUNT, &empty_key},
      {AseKey::NUMSUBMTLS, &empty_key},
      {AseKey::MATERIAL_CLASS, &empty_key},
      {AseKey::MATERIAL_WIRESIZE, &empty_key},
      {AseKey::MATERIAL_XP_FALLOFF, &empty_key},
      {AseKey::MATERIAL_FALLOFF, &empty_key},
      {AseKey::MATERIAL_SOFTEN, &empty_key},
      {AseKey::MATERIAL_XP_TYPE, &empty_key},
      {AseKey::MAP_SUBNO, &empty_key},
      {AseKey::MATERIAL, &material_key},
      {AseKey::SCENE_ENVMAP, &envmap_key},
      {AseKey::SUBMATERIAL, &submaterial_key},
      {AseKey::MATERIAL_NAME, &material_name_key},
      {AseKey::MATERIAL_AMBIENT, &colour_key<&Material::ambient>},
      {AseKey::MATERIAL_DIFFUSE, &colour_key<&Material::diffuse>},
      {AseKey::MATERIAL_SPECULAR, &colour_key<&Material::specular>},
      {AseKey::MATERIAL_SHINE, &material_float_key<&Material::shine, 128>},
      {AseKey::MATERIAL_SHINESTRENGTH, &material_float_key<&Material::shine_strength, 1>},
      {AseKey::MATERIAL_TRANSPARENCY, &material_float_key<&Material::transparency, 1>},
      {AseKey::MATERIAL_SELFILLUM, &material_float_key<&Material::self_illumination, 1>},
      {AseKey::MATERIAL_FACEMAP, &facemap_key},
      {AseKey::MATERIAL_REF, &material_ref_key},
      {AseKey::MAP_GENERIC, &slot_key<map_channel::kGeneric>},
      {AseKey::MAP_DIFFUSE, &slot_key<map_channel::kDiffuse>},
      {AseKey::MAP_OPACITY, &slot_key<map_channel::kOpacity>},
      {AseKey::MAP_BUMP, &slot_key<map_channel::kBump>},
      {AseKey::MAP_REFLECT, &slot_key<map_channel::kReflect>},
      {AseKey::MAP_PROJECTION, &projection_key},
      {AseKey::MAP_NAME, &map_name_key},
      {AseKey::MAP_CLASS, &map_class_key},
      {AseKey::MAP_AMOUNT, &map_amount_key},
      {AseKey::MAP_TYPE, &map_type_key},
      {AseKey::BITMAP, &bitmap_key},
      {AseKey::BITMAP_FILTER, &bitmap_filter_key},
      {AseKey::BITMAP_ENABLE_CROP, &map_flag_key<&TextureMap::crop>},
      {AseKey::BITMAP_CROPU, &map_float_key<&TextureMap::crop_u>},
      {AseKey::BITMAP_CROPV, &map_float_key<&TextureMap::crop_v>},
      {AseKey::BITMAP_CROPW, &map_float_key<&TextureMap::crop_w>},
      {AseKey::BITMAP_CROPH, &map_float_key<&TextureMap::crop_h>},
      {AseKey::UVW_U_OFFSET, &map_float_key<&TextureMap::u_offset>},
      {AseKey::UVW_V_OFFSET, &map_float_key<&TextureMap::v_offset>},
      {AseKey::UVW_U_TILING, &map_float_key<&TextureMap::u_tiling>},
      {AseKey::UVW_V_TILING, &map_float_key<&TextureMap::v_tiling>},
      {AseKey::UVW_ANGLE, &map_float_key<&TextureMap::angle>},
      {AseKey::UVW_U_WRAP, &map_flag_key<&TextureMap::wrap_u>},
      {AseKey::UVW_V_WRAP, &map_flag_key<&TextureMap::wrap_v>},
      {AseKey::UVW_U_MIRROR, &map_flag_key<&TextureMap::mirror_u>},
      {AseKey::UVW_V_MIRROR, &map_flag_key<&TextureMap::mirror_v>},
      {AseKey::MAP_ANIMATION, &map_animation_key},
      {AseKey::UVW_U_OFFSET_TRACK, &uvw_track_key<&MapAnim::u_offset>},
      {AseKey::UVW_V_OFFSET_TRACK, &uvw_track_key<&MapAnim::v_offset>},
      {AseKey::UVW_U_TILING_TRACK, &uvw_track_key<&MapAnim::u_tiling>},
      {AseKey::UVW_V_TILING_TRACK, &uvw_track_key<&MapAnim::v_tiling>},
      {AseKey::UVW_ANGLE_TRACK, &uvw_track_key<&MapAnim::angle>},
  };
  std::string error;
  // A failure to register is logged and not passed on to the caller.
  if (!table.add(rows, &error)) base::debug_printf("3d: material keys: %s\n", error.c_str());
}

}  // namespace e3d
