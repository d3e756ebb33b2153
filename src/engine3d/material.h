// Materials and texture maps: a Material holds the surface of the faces that refer to it (the
// fixed-function material colours, shine, transparency, self-illumination, up to 25 texture maps by
// channel, sub-materials by id); a TextureMap binds a texture with its sampling settings and maps
// texture coordinates through an optionally animated UV transform and a crop rectangle. The scene
// reader builds them; mesh drawing applies them.
#pragma once

#include <memory>
#include <vector>

#include "base/types.h"
#include "engine3d/containers.h"
#include "scene3d/controllers.h"

namespace e3d {

class Texture;

// The channels the scene reader fills and the engine uses.
namespace map_channel {
constexpr int kGeneric = 0;
constexpr int kDiffuse = 2;
constexpr int kOpacity = 7;
constexpr int kBump = 9;
constexpr int kReflect = 10;
constexpr int kEnvironment = 24;
constexpr int kCount = 25;
}  // namespace map_channel

// A map's UV animation: offset u and v, tiling u and v, angle.
struct MapAnim {
  std::unique_ptr<scene3d::FloatController> u_offset, v_offset, u_tiling, v_tiling, angle;
};

class TextureMap {
 public:
  enum Type { kBitmap = 0, kRGBMultiply = 1, kImageList = 2 };

  TextureMap() = default;
  TextureMap(const TextureMap&) = delete;
  TextureMap& operator=(const TextureMap&) = delete;
  virtual ~TextureMap();

  virtual Type GetType() const = 0;
  // Binds what the map shows now; false when that is no texture (texture 0 is bound).
  virtual bool Bind() = 0;
  virtual bool IsMulti() const { return false; }
  virtual void AddSubMap(TextureMap* map);
  virtual bool IsAnimated() const { return anim != nullptr; }
  // Binds the texture's name for the current screen with the map's filter and wrap; texture 0 for
  // none.
  void BindTexture(Texture* t);

  // The UV matrix at `time` (ticks): rebuilt when the map is animated and the time changed.
  const float* GetUVMatrix(i32 time);
  // (u, v) through the UV matrix, then into the crop rectangle when cropping is on.
  void TransformUV(float u, float v, i32 time, float* out_u, float* out_v);

  std::unique_ptr<MapAnim> anim;
  DynArray<char> name;
  float u_offset = 0, v_offset = 0, u_tiling = 1, v_tiling = 1, angle = 0;  // angle in radians
  float uv_matrix[16] = {};
  i32 uv_time = -1;
  float crop_u = 0, crop_v = 0, crop_w = 1, crop_h = 1;
  i32 filter = 0;  // 0 nearest, 1 linear, 2 mipmapped (linear without mipmaps)
  Texture* texture = nullptr;  // one reference
  bool crop = false, wrap_u = true, wrap_v = true, mirror_u = false, mirror_v = false;
  bool uv_built = false;
};

class BitmapMap final : public TextureMap {
 public:
  Type GetType() const override { return kBitmap; }
  bool Bind() override;
};

// Two maps multiplied: its sub-maps, never a material slot, hold the pictures.
class RGBMultiplyMap final : public TextureMap {
 public:
  ~RGBMultiplyMap() override;
  Type GetType() const override { return kRGBMultiply; }
  bool Bind() override;
  bool IsMulti() const override { return true; }
  // Fills the next of the two slots; a third map is refused (the caller keeps it).
  void AddSubMap(TextureMap* map) override;
  bool IsAnimated() const override;

  TextureMap* sub[2] = {};
  i32 sub_count = 0;
};

// An image list played as frames: the frame at the world's time.
class IFLMap final : public TextureMap {
 public:
  ~IFLMap() override;
  Type GetType() const override { return kImageList; }
  bool Bind() override;
  void SetFrameCount(i32 n, i32 frame_time);
  // The frame shown at world time `time` (ticks); -1 when there is none.
  i32 FrameAt(i32 time) const;

  std::vector<Texture*> frames;  // one reference each, or null
  i32 frame = 0, total_time = 0, frame_time = 1;
};

class Material {
 public:
  Material();
  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;
  virtual ~Material();

  // The first sub-material of that id; null for -1 or none.
  Material* FindSubMaterial(i32 sub_id) const;
  // The maps a face is textured with: the diffuse map (else the reflection map), split into its
  // two halves when it is an RGB multiply; false when there is none.
  bool FaceMaps(TextureMap** first, TextureMap** second) const;
  // True when its faces take a second picture on texture unit 1 (an RGB multiply's second map),
  // with the coordinates of their second mapping.
  bool UsesSecondUnit() const;
  // True when its faces show the reflection map as a mirror ball: no diffuse map but a reflection
  // map, its coordinates made from the view of each corner.
  bool NeedsSphereMap() const { return !maps[map_channel::kDiffuse] && maps[map_channel::kReflect]; }
  // Programs OpenGL's material, current colour and textures: unit 1 on for an RGB multiply's
  // second picture, off otherwise; unit 0 active afterwards.
  void Apply();
  void ApplyWithBumpMap();
  bool IsOpaque() const;
  bool IsMultiTextured() const { return maps[map_channel::kReflect] != nullptr; }
  bool HasMultiMap() const;
  // True when it or a sub-material has animated maps or a bump map: its meshes get no drawing
  // arrays.
  bool NeedsFaceDrawing() const;
  // The colours Apply gives OpenGL: diffuse (alpha from the transparency), ambient, specular,
  // emission.
  void Colours(float* diffuse, float* ambient, float* specular, float* emission) const;

  i32 scene_id = 0;
  i32 id = -1;
  Material* parent = nullptr;
  std::vector<Material*> sub_materials;  // owned
  float ambient[4] = {0, 0, 0, 1}, diffuse[4] = {0, 0, 0, 1}, specular[4] = {0, 0, 0, 1};
  float shine = 0, shine_strength = 0, transparency = 0, self_illumination = 0;
  bool face_map = false;
  TextureMap* maps[map_channel::kCount] = {};  // owned
  float map_amount[map_channel::kCount] = {};
  char name[256] = {};
  bool animated_maps = false;
};

// Texture unit 1 off with no texture bound, unit 0 active.
void second_unit_off();

// The first material of the world's list with that id, or null.
Material* find_material(i32 id);
// Deletes every material of the world's list.
void free_all_materials();

}  // namespace e3d
