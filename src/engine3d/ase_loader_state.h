// The state of one scene-file load that the engine's key handlers share: the tree being built and
// what the keys act on. The handlers of each kind of key live in their own file and reach it
// through SceneLoader::of.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/attention.h"
#include "engine3d/ase_loader.h"
#include "engine3d/camera.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/node.h"
#include "scene3d/ase_reader.h"
#include "scene3d/controllers.h"

namespace e3d {

class Scene3D;

enum class ObjectKind { Geom, Helper, Camera, Light, Shape, Bone };

// Where the animation keys put what they read.
struct AnimKeyState {
  scene3d::PRSController* prs = nullptr;          // the last "*TM_ANIMATION"'s controller
  scene3d::Controller* key_controller = nullptr;  // the track made last: target of its key lines
  // The slot the next float, point3 or colour track goes to: at most one is set.
  std::unique_ptr<scene3d::FloatController>* float_slot = nullptr;
  std::unique_ptr<scene3d::Point3Controller>* point3_slot = nullptr;
  // Tracks that belong to no owner (an animation block of a node that isn't there, a track of the
  // wrong kind for its slot) and tracks replaced by a later block: read into, then dropped with
  // the load, so that no pointer above outlives what it names.
  std::vector<std::unique_ptr<scene3d::Controller>> dropped;
};

// What the material, map, bitmap and UVW keys act on.
struct MaterialKeyState {
  Material* material = nullptr;                         // the current material
  std::vector<std::pair<Material*, int>> material_stack;  // {material before, depth its block closes at}
  i32 count = 0;                                        // "*MATERIAL" and "*SCENE_ENVMAP" keys read
  TextureMap* map = nullptr;                            // the current map
  std::vector<std::pair<TextureMap*, int>> map_stack;
  int slot = 10;                                        // material slot of the next map
  std::string map_name, bitmap;
  bool projection = false;                              // the next map is a light's projector
  // Maps and map animations that lost their place to a later one: kept until the load ends, as
  // the stacks and slots above may still name them.
  std::vector<std::unique_ptr<TextureMap>> dropped_maps;
  std::vector<std::unique_ptr<MapAnim>> dropped_anims;
  std::vector<std::unique_ptr<Material>> dropped_subs;  // sub-materials of no material
  ~MaterialKeyState();
};

class Mesh;

// What the mesh keys act on.
struct MeshKeyState {
  Mesh* mesh = nullptr;      // the current mesh
  std::vector<Mesh*> list;  // every mesh "*MESH" made, in file order
  i32 normal_face = 0, vertex_normal_count = 0;
  i32 facemap_face = 0, facemap_corner = 0;
};

class Deformer;
class SkinDeformer;
class MorphDeformer;
class MeshAnimDeformer;

// What the skin and morpher keys act on.
struct DeformerKeyState {
  SkinDeformer* skin = nullptr;  // the current skin, until the block around its mesh closes
  // Deformers made with no mesh to hold them, and those a later one replaced: kept until the load
  // ends, as the pointers here may name them.
  std::vector<std::shared_ptr<Deformer>> orphans;
  bool mesh_animation = false;           // inside a "*MESH_ANIMATION" block
  MeshAnimDeformer* mesh_anim = nullptr;  // its deformer
  Mesh* base_mesh = nullptr;              // the mesh it animates, current again when it closes
  MorphDeformer* morpher = nullptr;  // the current morpher, owned by its mesh
};

class SceneLoader final : public scene3d::AseReader {
 public:
  SceneLoader() : AseReader(ase_scene_handlers()) {}
  ~SceneLoader() override {
    for (Node* n : objects) n->Release();
    if (root) root->Release();  // a load that did not end (out of memory): its tree goes
  }

  Scene3D* scene = nullptr;
  Node* root = nullptr;
  Node* current = nullptr;
  Node* group_node = nullptr;
  std::vector<Node*> objects;  // each holds the reference it was made with until the load ends
  int object_depth = -1, group_depth = -1, animation_depth = -1;
  bool target_flag = false;
  bool verbose = true;  // each list entry and key line under a key of its own
  float time_value = 0;
  AnimKeyState anim;
  MeshKeyState mesh_keys;
  MaterialKeyState materials;
  DeformerKeyState deformers;
  // Entries the arrays that counts size may still take in this load: as many as the file has
  // bytes (no list holds more), so that what a file makes the loader allocate grows with the file,
  // however often its counts repeat.
  size_t entries_left = 0;

  // Takes `n` entries from what the load may still allocate; false (nothing taken) when there are
  // not that many left.
  bool take_entries(size_t n) {
    if (n > entries_left) return false;
    entries_left -= n;
    return true;
  }

  // Between objects: a stop of the machine ends the load here (a killed task unwinds), and the
  // list gets room for one more object before it is made, so that a failed push never loses one.
  // The room grows by doubling: a file of many objects appends each in constant time.
  void before_object() {
    base::poll_attention();
    if (objects.size() == objects.capacity()) objects.reserve(std::max<size_t>(16, 2 * objects.capacity()));
  }

  // Bytes that what the file makes besides its arrays may still take in this load, in the host's
  // memory and in the game's heap: nodes of every kind (a camera's or light's marker mesh with
  // it), the effects' particle and effector slots, a comet's copies with their user data. A fixed
  // multiple of the file's size, with a floor for a small file that holds one large effect, so that
  // no file makes more than its size allows however often it repeats its objects; and never more
  // than a fixed amount of host memory, nor more than a share of what the game's heap has free, so
  // that a large file cannot take the memory the host or the game needs next.
  size_t object_bytes_left = 0;
  size_t guest_bytes_left = 0;
  static constexpr size_t kObjectBytesPerFileByte = 256;
  static constexpr size_t kObjectBytesFloor = 256 * 1024;
  static constexpr size_t kObjectBytesMost = size_t(256) << 20;
  static constexpr size_t kGuestHeapShare = 4;  // a quarter of the heap's free bytes at most

  // The pictures the load brings into the world (an image list's or a material's) have a bound of
  // their own: their size is the pictures', not the scene file's, so a small file that shows large
  // pictures loads whole, and a list of thousands of them stops at the bound.
  size_t texture_bytes_left = 0;
  static constexpr size_t kTextureBytesMost = size_t(64) << 20;

  void set_budget(size_t file_bytes, size_t guest_heap_free) {
    const size_t by_size = std::max(kObjectBytesFloor, kObjectBytesPerFileByte * file_bytes);
    object_bytes_left = std::min(by_size, kObjectBytesMost);
    guest_bytes_left = std::min(by_size, guest_heap_free / kGuestHeapShare);
    texture_bytes_left = kTextureBytesMost;
  }

  bool take_texture_bytes(size_t bytes) {
    if (bytes > texture_bytes_left) return false;
    texture_bytes_left -= bytes;
    return true;
  }

  // Takes `host` bytes of host memory and `guest` bytes of the game's heap from what the load's
  // objects may still take; false (nothing taken) when there are not that many left of either.
  bool take_object_bytes(size_t host, size_t guest = 0) {
    if (host > object_bytes_left || guest > guest_bytes_left) return false;
    object_bytes_left -= host;
    guest_bytes_left -= guest;
    return true;
  }

  // Objects (and a comet's copies) the budget left out: the load names their number in one warning.
  size_t objects_left_out = 0;

  // The object whose key was just read is left out, and only it: nothing is current, so that its
  // keys, read as usual (a skip over the tokens would misread a .bas file's values) up to the
  // object's own "}", act on nothing (nor on the mesh, tracks or deformers of the object before
  // it). Its name is read here, as a made object's is.
  void leave_out_object() {
    base::poll_attention();  // a file of millions of them ends at a stop as one of objects does
    ++objects_left_out;
    current = nullptr;
    target_flag = false;
    mesh_keys.mesh = nullptr;
    anim.prs = nullptr;
    anim.key_controller = nullptr;
    anim.float_slot = nullptr;
    anim.point3_slot = nullptr;
    deformers.skin = nullptr;
    deformers.morpher = nullptr;
    read_node_name();
  }

  static SceneLoader& of(scene3d::AseReader& r) { return static_cast<SceneLoader&>(r); }
  Camera* current_camera() const { return dynamic_cast<Camera*>(current); }
  Light* current_light() const { return dynamic_cast<Light*>(current); }
};

// Reads `n` values; false on a short read, whose values are then not used (a hostile file must not
// have half-read numbers applied).
template <scene3d::ScanFormat F, typename... T>
bool read_values(scene3d::AseReader& r, T*... out) {
  return r.scan<F>(out...) == static_cast<int>(sizeof...(T));
}

// The handler of the keys whose one integer nothing uses ("*MESH_BONE_COUNT", "*SHAPE_LINE",
// "*COMET_NUM_PATHS").
inline void discard_int(scene3d::AseReader& r) {
  i32 v;
  read_values<"%d">(r, &v);
}

// A count that sizes an array: at most one entry per byte left in the file and, with the counts
// before it, no more entries than the file has bytes, so hostile counts cannot make the loader
// allocate what the file could never fill.
inline bool read_array_count(scene3d::AseReader& r, i32* n) {
  return read_values<"%d">(r, n) && *n >= 0 && size_t(*n) <= r.remaining() &&
         SceneLoader::of(r).take_entries(size_t(*n));
}

// The load's time value in ticks (truncated; a value out of range is held at the end).
i32 settings_time(float t);

// The animation keys' handlers (tracks, key lines, transform, visibility, camera and light
// settings), added to the engine's table.
void add_animation_handlers(scene3d::AseHandlerTable& table);
// Light and camera settings inside their animation block: a key of the setting's track at the
// load's time value. False outside an animation block (the caller sets the static value).
bool animated_light_colour(SceneLoader& s, const float* rgb);
bool animated_setting(SceneLoader& s, scene3d::AseKey key, float value);
// The mesh keys' handlers, added to the engine's table.
void add_mesh_handlers(scene3d::AseHandlerTable& table);
// An object's mesh, read in world space, into the object's own space.
void mesh_to_object_space(Mesh& m, const Node& n);
// After the load: every mesh gets its bounds and drawing arrays.
void finish_meshes(SceneLoader& s);
// The skin, shape and user-data keys' handlers, and the morpher keys'.
void add_skin_handlers(scene3d::AseHandlerTable& table);
void add_morpher_handlers(scene3d::AseHandlerTable& table);
// The block around a "*MESH" key has closed: no skin is current any more.
void end_of_mesh(scene3d::AseReader& r);
// Gives the mesh (or, without one, the load) a deformer the keys made. A deformer it replaces stays
// with the load until the load ends, as the key state may still name it.
void attach_deformer(SceneLoader& s, Mesh* mesh, std::shared_ptr<Deformer> made);
// A "*TIMEVALUE" in a mesh animation: a new frame mesh, filled by the mesh keys that follow.
void start_mesh_frame(SceneLoader& s);
// The material keys' handlers, added to the engine's table.
void add_material_handlers(scene3d::AseHandlerTable& table);
// A block has closed, leaving the reader at `depth`: the map and material whose blocks end there
// give way to those before them.
void end_of_material_blocks(SceneLoader& s, int depth);
// After the load: the materials' animated-maps flags, and each mesh's faces resolved against its
// material (sub-material ids, texture coordinates through the maps' UV transforms).
void finish_materials(SceneLoader& s);
// The effect keys' handlers (effect objects, their parameters, radius and radius track), added to
// the engine's table.
void add_effect_handlers(scene3d::AseHandlerTable& table);
// After the load: every animated node's transform completes itself from its matrix.
void finish_animations(SceneLoader& s);

}  // namespace e3d
