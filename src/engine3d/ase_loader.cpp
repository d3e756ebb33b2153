/*
 * Builds a tree of nodes from a scene file by having the reader call one handler for each key it
 * knows. The handlers share a SceneLoader found through the reader: an object key makes a node and
 * sets it as current, and the keys after it fill that node in. Block depths noted when a block
 * opens are matched at the closing brace, which finishes the object, group or animation block.
 * Once the whole file is read, finish_load makes the passes that need the complete tree. Some
 * scene settings go straight into the global world, so a load changes more than the tree it
 * returns.
 */
#include "engine3d/ase_loader.h"
#include "engine3d/ase_loader_state.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/guest_memory.h"
#include "base/log.h"
#include "engine3d/camera.h"
#include "engine3d/deformer.h"
#include "engine3d/light.h"
#include "engine3d/math3d.h"
#include "engine3d/node.h"
#include "engine3d/picking.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/shape.h"
#include "engine3d/world.h"
#include "scene3d/scene_files.h"

namespace e3d {
namespace {

using scene3d::AseKey;
using scene3d::AseReader;

// An "r g b" line as an opaque colour; `rgba` is untouched on a short read.
bool read_colour(AseReader& r, float* rgba) {
  float c[3];
  if (!read_values<"%f %f %f">(r, &c[0], &c[1], &c[2])) return false;
  rgba[0] = c[0], rgba[1] = c[1], rgba[2] = c[2], rgba[3] = 1.0f;
  return true;
}

// What one object of a kind takes: its node, and for a camera or a light the marker mesh drawn
// for it with its drawing arrays (about 17 KB in all, measured).
template <ObjectKind K>
constexpr size_t object_bytes() {
  constexpr size_t kMarkerBytes = 16 * 1024;
  if constexpr (K == ObjectKind::Camera) return sizeof(Camera) + sizeof(Node) + kMarkerBytes;  // and its target
  else if constexpr (K == ObjectKind::Light) return sizeof(Light) + kMarkerBytes;
  else if constexpr (K == ObjectKind::Shape) return sizeof(Shape);
  else return sizeof(Node);
}

// Makes the node for an object block, names it and hangs it in the tree. Bones, helpers and
// geometry objects are plain nodes; they differ in when they are made and where they are placed.
template <ObjectKind K>
void object_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  // Noted before the budget check, so the closing brace is matched for an object that is left out
  // as well.
  s.object_depth = r.block_depth();
  if (!s.take_object_bytes(object_bytes<K>())) {
    s.leave_out_object();  // past the load's budget
    return;
  }
  // Kept as one step because it runs at one of two moments, before or after the name is read,
  // depending on the kind.
  auto make = [&]() -> Node* {
    s.before_object();
    Node* n = K == ObjectKind::Camera  ? new Camera
              : K == ObjectKind::Light ? static_cast<Node*>(new Light)
              : K == ObjectKind::Shape ? static_cast<Node*>(new Shape)
                                       : new Node;
    // The id comes from the root, which load() has to set before reading starts.
    n->scene_id = s.root->scene_id;
    s.objects.push_back(n);
    s.current = n;
    return n;
  };
  // A geometry object is made once its name is known; the others are current during the search.
  Node* node = K == ObjectKind::Geom ? nullptr : make();
  const std::optional<std::string_view> name = r.read_node_name();
  if (K == ObjectKind::Geom) node = make();
  // The name is a view without a terminator, hence the explicit length. Passing it as an argument
  // also keeps a percent sign in a name from being taken as a format.
  if (name) node->SetName("%.*s", static_cast<int>(name->size()), name->data());
  // A helper goes under the root even while a group is open; other objects go under the group's
  // node once there is one.
  Node* parent = (K != ObjectKind::Helper && s.group_node) ? s.group_node : s.root;
  parent->AddChild(node);
  // A helper read inside a group block becomes that group's node. With helper "G" followed by
  // object "A" in one group, G hangs under the root and A under G.
  if (K == ObjectKind::Helper && s.group_depth != -1) s.group_node = node;
}

// Only the depth is known at this point. The group has no node until its helper is read, and
// objects before that go under the root.
void group_key(AseReader& r) { SceneLoader::of(r).group_depth = r.block_depth(); }

// The deepest tree a file may build (the tree walks recurse).
constexpr int kMaxTreeDepth = 512;

// Counts levels, with a node that has no children as 1. It recurses, which is why the depth of the
// tree has to stay bounded.
int subtree_height(const Node* n) {
  int h = 0;
  for (const Node* c = n->FirstChild(); c; c = c->NextSibling()) h = std::max(h, subtree_height(c));
  return h + 1;
}

// Moves the current object under a named parent. The parent must already be in the tree, so a line
// that names an object further on in the file changes nothing.
void node_parent_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  // The name is read before the check for a current object, so that it is consumed either way.
  const std::string name(r.read_string());
  if (!s.current) return;
  Node* parent = s.root->FindByName(name.c_str());
  if (!parent) return;
  // A parent inside the object's own subtree would make a cycle, and a chain of parents deeper than
  // any scene needs would overflow the stack of every walk over the tree: such a line changes nothing.
  int depth = subtree_height(s.current);
  // The count starts at the height of the moved subtree and grows by one for each step from the
  // parent up to the root. An object of height 2 under a parent on level 3 makes 5 levels. A tree
  // of 512 levels passes and one of 513 is refused.
  for (Node* p = parent; p; p = p->Parent(), ++depth)
    if (p == s.current || depth >= kMaxTreeDepth) return;
  parent->AddChild(s.current);
}

// Decides whose matrix the rows that follow belong to. A name found in the tree lets them go on to
// the current object, the name of the current camera's target sends them to that target, and a
// block with another name is skipped.
void node_tm_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::optional<std::string_view> got = r.read_node_name();
  const std::string name = got ? std::string(*got) : std::string();
  if (!s.current || s.root->FindByName(name.c_str())) return;
  if (Camera* cam = s.current_camera(); cam && cam->target && name == std::string(cam->Name()) + ".Target") {
    // tm_row_key now writes to the target until the camera's settings block clears this flag.
    s.target_flag = true;
    cam->target->SetName("%s", name.c_str());
    // The target goes under the top of the tree and not under the camera, so its position doesn't
    // depend on the camera's matrix.
    Node* top = cam;
    while (top->Parent()) top = top->Parent();
    top->AddChild(cam->target);
    return;
  }
  // Left unskipped, the rows of this block would overwrite the current object's matrix.
  r.skip_rest_of_block();
}

// Rows 0 to 2 are the axes and row 3 is the position, which a separate position key writes too, so
// the later of the two lines counts.
template <int Row>
void tm_row_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v[3];
  // The numbers are read before the check for a current object, so they don't stay behind as
  // tokens.
  if (!read_values<"%f %f %f">(r, &v[0], &v[1], &v[2]) || !s.current) return;
  Node* n = s.current;
  if (Camera* cam = s.current_camera(); s.target_flag && cam && cam->target) n = cam->target;
  // Three of the row's four floats are written: row 3 fills elements 12 to 14 and leaves 15 alone.
  std::memcpy(&n->local[4 * Row], v, sizeof v);
}

// The rotation axis and angle aren't stored, as the matrix rows already hold the rotation, but
// their numbers still have to be consumed.
void discard_floats3(AseReader& r) {
  float v[3];
  read_values<"%f %f %f">(r, &v[0], &v[1], &v[2]);
}
void discard_float(AseReader& r) {
  float v;
  read_values<"%f">(r, &v);
}

// Corner 0 fills the first three numbers of the box and corner 1 the last three. The other corner
// is kept from the node, so between the two lines the box pairs a new minimum with the old
// maximum.
template <int Corner>
void bounding_box_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v[3];
  if (!read_values<"%f %f %f">(r, &v[0], &v[1], &v[2]) || !s.current) return;
  float box[6];
  std::memcpy(box, s.current->cull_box, sizeof box);
  std::memcpy(&box[3 * Corner], v, sizeof v);
  SetBoundingBox(*s.current, box);
}

// The words are matched exactly, case included, and an unknown word leaves the type as it was. A
// light with a target is a spot light.
void light_type_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::string_view word = r.read_string();
  Light* l = s.current_light();
  if (!l) return;
  if (word == "Omni") l->type = kOmni;
  else if (word == "Target") l->type = kSpot;
  else if (word == "Directional") l->type = kDirectional;
}

void light_uselight_key(AseReader& r) {
  i32 v;
  if (read_values<"%d">(r, &v))
    if (Light* l = SceneLoader::of(r).current_light()) l->enabled = v != 0;
}

// Light and camera settings: inside an animation block the value is a key of the setting's track.
template <auto Apply>
void float_setting_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v;
  // The number is read first, then offered as a key. token_key() tells animated_setting which of
  // the settings that share this template is being read; when it answers true, Apply isn't called.
  if (!read_values<"%f">(r, &v) || animated_setting(s, *r.token_key(), v)) return;
  Apply(s, v);
}

// Camera settings without an animated form: inside an animation block they read nothing (a number
// after them is then a token of its own).
template <auto Apply>
void static_camera_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v;
  if (s.animation_depth != -1 || !read_values<"%f">(r, &v)) return;
  Apply(s, v);
}

void light_colour_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float rgba[4];
  // As with the other settings, a colour inside an animation block becomes a key and leaves the
  // light's own colour alone.
  if (!read_colour(r, rgba) || animated_light_colour(s, rgba)) return;
  if (Light* l = s.current_light()) {
    std::memcpy(l->light_colour, rgba, sizeof rgba);
    std::memcpy(l->colour, rgba, sizeof rgba);
  }
}

// The file gives the field of view in radians and SetFov takes degrees: 0.785398 times this is 45.
constexpr float kDegreesPerRadian = 57.29578f;

// The word settles what finish_load does: a "Free" camera has its target worked out there, a
// "Target" camera doesn't. Other words leave the camera's flag as it was.
void camera_type_key(AseReader& r) {
  std::string word;
  if (r.scan<"%s">(&word) != 1) return;
  // The target flag here is the camera's own: a target camera keeps the target its file places.
  if (Camera* cam = SceneLoader::of(r).current_camera()) {
    if (word == "Free") cam->target_placed = false;
    else if (word == "Target") cam->target_placed = true;
  }
}

// The shadow type has no use here; the word is read so that it doesn't stay behind as a token.
void light_shadows_key(AseReader& r) {
  std::string word;
  r.scan<"%s">(&word);
}

// A non-zero value sets the object's flag; 0 leaves the flags as they are.
template <u32 Flag>
void object_flag_key(AseReader& r) {
  i32 v;
  if (read_values<"%d">(r, &v) && v != 0)
    if (Node* n = SceneLoader::of(r).current) n->flags |= Flag;
}

// The camera's settings come after its target's matrix, so from here matrix rows go to the current
// object again.
void camera_settings_key(AseReader& r) { SceneLoader::of(r).target_flag = false; }

// With no number after the key, v stays 0 and verbose is turned off. The setting decides how
// animation key lines are laid out, so it has to come before them.
void verbose_key(AseReader& r) {
  i32 v = 0;
  r.scan<"%d">(&v);
  SceneLoader::of(r).verbose = v > 0;
}

void timevalue_key(AseReader& r) {
  float t;
  if (!read_values<"%f">(r, &t)) return;
  SceneLoader& s = SceneLoader::of(r);
  // Stored for the settings keys that follow, and before start_mesh_frame, which is handed nothing
  // but the loader.
  s.time_value = t;
  if (s.deformers.mesh_animation) start_mesh_frame(s);
}

// The root node carries the scene's file name.
void scene_filename_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::string name(r.read_string());
  s.root->SetName("%s", name.c_str());
}

// The flag is looked at when an object's block closes, so it affects the objects that end after
// this line.
void scene_local_coords_key(AseReader& r) {
  i32 v;
  if (read_values<"%d">(r, &v)) world().local_coordinates = v != 0;
}

template <auto Apply>
void scene_int_key(AseReader& r) {
  i32 v;
  if (read_values<"%d">(r, &v)) Apply(SceneLoader::of(r), v);
}

void scene_ambient_key(AseReader& r) {
  World3D& w = world();
  // The world takes the colour even when the engine isn't drawing in 3D; OpenGL is called only
  // when it is. A short line changes neither.
  if (!read_colour(r, w.ambient) || !runengine_Draws3D()) return;
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, w.ambient);
}

// One colour serves as both fog and background, so distant objects fade into what lies behind
// them.
void scene_background_key(AseReader& r) {
  World3D& w = world();
  if (!read_colour(r, w.fog_colour) || !runengine_Draws3D()) return;
  glFogfv(GL_FOG_COLOR, w.fog_colour);
  glClearColor(w.fog_colour[0], w.fog_colour[1], w.fog_colour[2], 1.0f);
}

// The object's block has closed: its matrix, read in world space, becomes relative to its parent.
// (Composed from the parent's whole world matrix: taking the ancestors' inverses one by one, parent
// first, puts them in the wrong order for anything nested two deep.)
// Its mesh, read in world space too, goes into the object's own space (a camera's or a light's
// marker is made there). A shape's vertices go there whatever the scene's convention.
void end_of_object(SceneLoader& s) {
  Node* n = s.current;
  if (!n) return;
  // With local coordinates the matrices and meshes are already in their own space and need no
  // change here.
  if (!world().local_coordinates) {
    Node* parent = n->Parent();
    // An object directly under the root keeps its matrix as read.
    if (parent && parent != s.root) {
      float parent_world[16], inverse[16];
      parent->GetWorldMatrix(parent_world);
      // With a parent at x = 10, a child read at x = 15 ends up at x = 5. A parent without an
      // inverse, such as one with an axis scaled to zero, leaves the child's matrix as it was. The
      // result is written over one of the inputs, so Mat4Mul has to go on allowing that.
      if (Mat4Invert(inverse, parent_world)) Mat4Mul(n->local, inverse, n->local);
    }
    const std::vector<Mesh*>& read = s.mesh_keys.list;
    // Only a mesh read by this load is moved, and it is moved after the matrix above is final
    // because the step works from the node. The search runs from the back, where the newest mesh
    // is.
    if (n->mesh && std::find(read.rbegin(), read.rend(), n->mesh) != read.rend()) mesh_to_object_space(*n->mesh, *n);
  }
  if (auto* shape = dynamic_cast<Shape*>(n)) {
    // Taken after the matrix has been made relative, so it gives the shape's true place in the
    // world: for a shape at x = 10, a vertex at x = 12 becomes x = 2.
    float w[16], inverse[16];
    n->GetWorldMatrix(w);
    if (Mat4Invert(inverse, w))
      for (Point3& v : shape->vertices) v = TransformPoint(inverse, v);
  }
}

// A brace is told apart by its depth alone, compared with the depths noted when the object, group
// and animation blocks opened.
void close_brace_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const int depth = r.block_depth();
  if (depth == s.object_depth) {
    // Cleared so that a later block closing at the same depth doesn't finish the object again,
    // which would apply the parent's inverse twice. The object itself stays current.
    s.object_depth = -1;
    end_of_object(s);
  }
  // Objects after this brace go under the root again.
  if (depth == s.group_depth) {
    s.group_node = nullptr;
    s.group_depth = -1;
  }
  if (depth == s.animation_depth) s.animation_depth = -1;
  end_of_material_blocks(s, depth);
}

// Lights scaled in the file are used with unit axes.
i32 normalize_light_scale(Node* node, void*) {
  float* m = node->local;
  float len[3];
  // The length of each axis row: an axis of (0, 2, 0) has length 2 and becomes (0, 1, 0) below.
  for (int k = 0; k < 3; ++k) len[k] = std::sqrt(m[4 * k] * m[4 * k] + m[4 * k + 1] * m[4 * k + 1] + m[4 * k + 2] * m[4 * k + 2]);
  if (len[0] == 1.0f && len[1] == 1.0f && len[2] == 1.0f) return 1;
  // Other nodes keep their scale. An axis of length 0.0001 or less is left alone, as dividing by
  // it would give huge or infinite numbers.
  if (dynamic_cast<Light*>(node))
    for (int k = 0; k < 3; ++k)
      if (len[k] > 0.0001f)
        for (int j = 0; j < 3; ++j) m[4 * k + j] /= len[k];
  return 1;
}

// The passes that need the whole file. Their order matters: the light axes are set right and the
// camera targets placed before finish_animations takes its starting values from the matrices.
void finish_load(SceneLoader& s) {
  finish_materials(s);
  s.root->Walk(normalize_light_scale, nullptr);
  finish_meshes(s);
  // An object load has no scene. The world's ambient colour is copied now because the file may
  // have changed it while it was read.
  if (Scene3D* sc = s.scene) {
    sc->UpdateRange();
    std::memcpy(sc->ambient, world().ambient, sizeof sc->ambient);
  }
  for (Node* n : s.objects) {
    if (Camera* cam = dynamic_cast<Camera*>(n)) {
      // The target has to be in place before UpdateAngles runs for the camera.
      if (!cam->target_placed) cam->PlaceTarget();
      cam->UpdateAngles();
    }
  }
  finish_animations(s);
}

}  // namespace

// The table is built on the first call and shared by the loads after it. The handlers therefore
// hold no state of their own and reach the load in progress through the reader.
const scene3d::AseHandlerTable& ase_scene_handlers() {
  static const scene3d::AseHandlerTable table = [] {
    scene3d::AseHandlerTable t;
    using L = SceneLoader;
    const scene3d::AseHandlerRow rows[] = {
        {AseKey::GEOMOBJECT, &object_key<ObjectKind::Geom>},
        {AseKey::HELPEROBJECT, &object_key<ObjectKind::Helper>},
        {AseKey::CAMERAOBJECT, &object_key<ObjectKind::Camera>},
        {AseKey::LIGHTOBJECT, &object_key<ObjectKind::Light>},
        {AseKey::SHAPEOBJECT, &object_key<ObjectKind::Shape>},
        {AseKey::BONEOBJECT, &object_key<ObjectKind::Bone>},
        {AseKey::GROUP, &group_key},
        {AseKey::NODE_PARENT, &node_parent_key},
        {AseKey::NODE_TM, &node_tm_key},
        {AseKey::TM_ROW0, &tm_row_key<0>},
        {AseKey::TM_ROW1, &tm_row_key<1>},
        {AseKey::TM_ROW2, &tm_row_key<2>},
        {AseKey::TM_ROW3, &tm_row_key<3>},
        {AseKey::TM_POS, &tm_row_key<3>},
        {AseKey::TM_ROTAXIS, &discard_floats3},
        {AseKey::TM_ROTANGLE, &discard_float},
        {AseKey::BOUNDINGBOX_MIN, &bounding_box_key<0>},
        {AseKey::BOUNDINGBOX_MAX, &bounding_box_key<1>},
        {AseKey::LIGHT_TYPE, &light_type_key},
        {AseKey::LIGHT_USELIGHT, &light_uselight_key},
        {AseKey::LIGHT_COLOR, &light_colour_key},
        {AseKey::LIGHT_ATTNSTART, &float_setting_key<[](L& s, float v) { if (Light* l = s.current_light()) l->attenuation_start = v; }>},
        {AseKey::LIGHT_ATTNEND, &float_setting_key<[](L& s, float v) { if (Light* l = s.current_light()) l->attenuation_end = v; }>},
        {AseKey::LIGHT_HOTSPOT, &float_setting_key<[](L& s, float v) { if (Light* l = s.current_light()) l->hotspot = v; }>},
        {AseKey::LIGHT_FALLOFF, &float_setting_key<[](L& s, float v) { if (Light* l = s.current_light()) l->falloff = v; }>},
        {AseKey::LIGHT_SHADOWS, &light_shadows_key},
        {AseKey::PROP_CASTSHADOW, &object_flag_key<node_flag::kCastsShadows>},
        {AseKey::PROP_RECVSHADOW, &object_flag_key<node_flag::kReceivesShadows>},
        {AseKey::CAMERA_SETTINGS, &camera_settings_key},
        {AseKey::CAMERA_NEAR, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->near_range = v; }>},
        {AseKey::CAMERA_FAR, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->far_range = v; }>},
        {AseKey::CAMERA_HITHER, &static_camera_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->near_distance = v; }>},
        {AseKey::CAMERA_YON, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->far_distance = v; }>},
        {AseKey::CAMERA_FOV, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->SetFov(v * kDegreesPerRadian); }>},
        {AseKey::CAMERA_TDIST, &static_camera_key<[](L&, float) {}>},
        {AseKey::CAMERA_TYPE, &camera_type_key},
        {AseKey::TIMEVALUE, &timevalue_key},
        {AseKey::VERBOSE, &verbose_key},
        {AseKey::SCENE_FILENAME, &scene_filename_key},
        {AseKey::SCENE_LOCAL_COORDS, &scene_local_coords_key},
        {AseKey::SCENE_FIRSTFRAME, &scene_int_key<[](L& s, i32 v) { if (s.scene) s.scene->first_frame = v; }>},
        {AseKey::SCENE_LASTFRAME, &scene_int_key<[](L& s, i32 v) {
           if (s.scene) s.scene->last_frame = v;
           // The world's end frame only grows here: with 100 already set, a file that says 60
           // leaves 100 and one that says 160 makes it 160.
           if (world().end_frame < v) world().end_frame = v;
         }>},
        {AseKey::SCENE_FRAMESPEED, &scene_int_key<[](L&, i32 v) { world().fps = v; }>},
        {AseKey::SCENE_TICKSPERFRAME, &scene_int_key<[](L&, i32 v) { world().tpf = v; }>},
        {AseKey::SCENE_AMBIENT_STATIC, &scene_ambient_key},
        {AseKey::SCENE_BACKGROUND_STATIC, &scene_background_key},
        {AseKey::CLOSE_BRACE, &close_brace_key},
    };
    std::string error;
    if (!t.add(rows, &error)) base::debug_printf("3d: scene keys: %s\n", error.c_str());
    // The other groups of keys join the same table, so a single lookup serves the whole file.
    add_animation_handlers(t);
    add_mesh_handlers(t);
    add_material_handlers(t);
    add_skin_handlers(t);
    add_morpher_handlers(t);
    add_effect_handlers(t);
    return t;
  }();
  return table;
}

namespace {

// Reads the file into a new tree of `s`; false (with *error set) when it can't be opened or read.
bool load(SceneLoader& s, scene3d::SceneFileOpener& files, std::string_view path, Scene3D* scene, std::string* error) {
  // The flag lives in the world and would otherwise carry over from the file loaded before.
  world().local_coordinates = false;
  if (!s.open(files, path, error)) return false;
  // Both limits are taken before the first token is read, so they rest on the size of the whole
  // file, and the budget also on the free guest heap.
  s.entries_left = s.remaining();
  s.set_budget(s.remaining(), guest::heap_bytes_free());
  s.scene = scene;
  s.root = new Node;
  // Set before reading, because the handlers copy the root's id into each node they make.
  if (scene) s.root->scene_id = scene->id;
  s.read_all();
  // Reads and so clears an error flag that the load's OpenGL calls may have left, which a later
  // check would otherwise take for its own.
  glGetError();
  finish_load(s);
  // Leaving objects out isn't a failure: the load succeeds with a smaller tree and a line in the
  // log.
  if (s.objects_left_out)
    base::debug_printf("3d: %.*s: %zu objects left out: the scene needs more memory than one load may take\n",
                       static_cast<int>(path.size()), path.data(), s.objects_left_out);
  return true;
}

}  // namespace

Node* ase_load_scene(scene3d::SceneFileOpener& files, std::string_view path, Scene3D* scene, std::string* error) {
  SceneLoader s;
  if (!load(s, files, path, scene, error)) return nullptr;
  // Emptying s.root hands the tree to the caller, so the loader no longer holds it when it goes
  // out of scope.
  return std::exchange(s.root, nullptr);
}

// Reads a whole scene but keeps just its skin; the answer is null when the file can't be loaded or
// has no skin.
Deformer* ase_load_object(scene3d::SceneFileOpener& files, std::string_view path) {
  SceneLoader s;
  if (!load(s, files, path, nullptr, nullptr)) return nullptr;
  // The tree was needed only while reading, so it is released here.
  std::exchange(s.root, nullptr)->Release();
  Deformer* skin = s.deformers.skin;
  // The caller gets a plain pointer, so a shared reference is put aside for the skin to outlive
  // the loader. shared_from_this needs the skin to be held by a shared pointer already, so this
  // has to happen while s is alive.
  if (skin) keep_deformer(skin->shared_from_this());
  return skin;
}

Deformer* ase_object_reader(const char* path) {
  scene3d::StdioSceneFiles files(&Open3DFile);
  return ase_load_object(files, path);
}

// Unlike the object reader above, this one logs the reason when a load fails.
Node* ase_scene_reader(const char* path, Scene3D* scene) {
  scene3d::StdioSceneFiles files(&Open3DFile);
  std::string error;
  Node* root = ase_load_scene(files, path, scene, &error);
  if (!root) base::debug_printf("3d: scene load failed: %s\n", error.c_str());
  return root;
}

}  // namespace e3d
