#include "engine3d/ase_loader.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/log.h"
#include "engine3d/camera.h"
#include "engine3d/light.h"
#include "engine3d/math3d.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"
#include "scene3d/scene_files.h"

namespace e3d {
namespace {

using scene3d::AseKey;
using scene3d::AseReader;

enum class ObjectKind { Geom, Helper, Camera, Light };

// One load's state: the tree being built and what the keys act on.
class SceneLoader final : public AseReader {
 public:
  SceneLoader() : AseReader(ase_scene_handlers()) {}
  ~SceneLoader() override {
    for (Node* n : objects) n->Release();
  }

  Scene3D* scene = nullptr;
  Node* root = nullptr;
  Node* current = nullptr;
  Node* group_node = nullptr;
  std::vector<Node*> objects;  // each holds the reference it was made with until the load ends
  int object_depth = -1, group_depth = -1, animation_depth = -1;
  bool target_flag = false;
  float time_value = 0;
  // Mesh keys
  Mesh* mesh = nullptr;
  std::vector<Mesh*> meshes;
  bool verbose = true;
  i32 normal_face = 0, vertex_normal_count = 0;
  i32 facemap_face = 0, facemap_corner = 0;

  static SceneLoader& of(AseReader& r) { return static_cast<SceneLoader&>(r); }
  Camera* current_camera() const { return dynamic_cast<Camera*>(current); }
  Light* current_light() const { return dynamic_cast<Light*>(current); }
};

// Reads `n` values; false on a short read, whose values are then not used (a hostile file must not
// have half-read numbers applied).
template <typename... T>
bool read_values(AseReader& r, const char* format, T*... out) {
  return r.scan(format, {out...}) == static_cast<int>(sizeof...(T));
}

// An "r g b" line as an opaque colour; `rgba` is untouched on a short read.
bool read_colour(AseReader& r, float* rgba) {
  float c[3];
  if (!read_values(r, "%f %f %f", &c[0], &c[1], &c[2])) return false;
  rgba[0] = c[0], rgba[1] = c[1], rgba[2] = c[2], rgba[3] = 1.0f;
  return true;
}

template <ObjectKind K>
void object_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  s.object_depth = r.block_depth();
  auto make = [&]() -> Node* {
    Node* n = K == ObjectKind::Camera ? new Camera : K == ObjectKind::Light ? static_cast<Node*>(new Light) : new Node;
    n->scene_id = s.root->scene_id;
    s.objects.push_back(n);
    s.current = n;
    return n;
  };
  // A geometry object is made once its name is known; the others are current during the search.
  Node* node = K == ObjectKind::Geom ? nullptr : make();
  const std::optional<std::string_view> name = r.read_node_name();
  if (K == ObjectKind::Geom) node = make();
  if (name) node->SetName("%.*s", static_cast<int>(name->size()), name->data());
  Node* parent = (K != ObjectKind::Helper && s.group_node) ? s.group_node : s.root;
  parent->AddChild(node);
  if (K == ObjectKind::Helper && s.group_depth != -1) s.group_node = node;
}

// ---- Mesh keys ------------------------------------------------------------------------------------

void mesh_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  if (!s.current) return;  // no object to hold it
  Mesh* m = new Mesh;
  m->scene_id = s.root->scene_id;
  m->name.Assign(s.current->Name());
  s.current->mesh = m;
  s.mesh = m;
  s.meshes.push_back(m);
}

// A count that sizes an array: at most one entry per byte left in the file, so a hostile count
// cannot make the loader allocate what the file could never fill.
bool read_count(AseReader& r, i32* n) {
  return read_values(r, "%d", n) && *n > 0 && size_t(*n) <= r.remaining();
}

template <void (Mesh::*Add)(i32)>
void mesh_count_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (read_count(r, &n) && s.mesh) (s.mesh->*Add)(n);
}

void mesh_numcvertex_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (!read_count(r, &n) || !s.mesh) return;
  s.mesh->AddColourVertices(n);
  s.mesh->flags |= mesh_flag::kUnlit;
}

// The list keys: verbose, each entry is its own key with its index; compact, the key stands once
// with the entry count and the entries follow. `Store` gets the entry's index and values; `Format`
// is the compact entry. A compact list ends early at an entry that does not read whole.
template <size_t N, typename T, auto Store>
void mesh_list_key(AseReader& r, const char* verbose_format, const char* compact_format) {
  SceneLoader& s = SceneLoader::of(r);
  std::array<T, N> v{};
  auto scan_compact = [&]<size_t... I>(std::index_sequence<I...>) { return r.scan(compact_format, {&v[I]...}); };
  if (s.verbose) {
    i32 i;
    auto scan_verbose = [&]<size_t... I>(std::index_sequence<I...>) { return r.scan(verbose_format, {&i, &v[I]...}); };
    if (scan_verbose(std::make_index_sequence<N>()) == int(N + 1) && s.mesh) Store(s, *s.mesh, i, v);
    return;
  }
  i32 n;
  if (!read_values(r, "%d", &n)) return;
  for (i32 i = 0; i < n && !r.at_end(); ++i) {
    if (scan_compact(std::make_index_sequence<N>()) != int(N)) break;
    if (s.mesh) Store(s, *s.mesh, i, v);
  }
}

template <typename T>
bool in(const std::vector<T>& array, i32 i) {
  return i >= 0 && size_t(i) < array.size();
}

void store_vertex(SceneLoader&, Mesh& m, i32 i, const std::array<float, 3>& v) {
  if (Point3* p = m.VertexAt(i)) p->Set(v[0], v[1], v[2]);
}
void store_tvertex(SceneLoader&, Mesh& m, i32 i, const std::array<float, 3>& v) {
  if (in(m.tvertices, i)) m.tvertices[size_t(i)] = v;
}
void store_vertcol(SceneLoader&, Mesh& m, i32 i, const std::array<float, 4>& v) {
  if (in(m.colour_vertices, i)) m.colour_vertices[size_t(i)] = v;
}
void store_cface(SceneLoader&, Mesh& m, i32 i, const std::array<i32, 3>& v) {
  if (!in(m.faces, i)) return;
  for (int k = 0; k < 3; ++k) m.faces[size_t(i)].colour_index[k] = u16(v[size_t(k)]);
}
void store_tface(SceneLoader&, Mesh& m, i32 i, const std::array<i32, 3>& v) {
  if (!in(m.faces, i)) return;
  Face& f = m.faces[size_t(i)];
  for (int k = 0; k < 3; ++k) {
    f.tvertex_index[k] = u16(v[size_t(k)]);
    if (!in(m.tvertices, f.tvertex_index[k])) continue;
    const auto& t = m.tvertices[f.tvertex_index[k]];
    f.uv0[k][0] = f.uv1[k][0] = t[0];
    f.uv0[k][1] = f.uv1[k][1] = t[1];
  }
}
void store_facenormal(SceneLoader& s, Mesh& m, i32 i, const std::array<float, 3>& v) {
  if (s.verbose) {
    s.normal_face = i;
    s.vertex_normal_count = 0;
  }
  if (in(m.faces, i)) m.faces[size_t(i)].normal.Set(v[0], v[1], v[2]);
}

void mesh_vertex_key(AseReader& r) { mesh_list_key<3, float, &store_vertex>(r, "%d %f %f %f", "%f %f %f"); }
void mesh_tvert_key(AseReader& r) { mesh_list_key<3, float, &store_tvertex>(r, "%d %f %f %f", "%f %f %f"); }
void mesh_vertcol_key(AseReader& r) { mesh_list_key<4, float, &store_vertcol>(r, "%d %f %f %f %f", "%f %f %f %f"); }
void mesh_cface_key(AseReader& r) { mesh_list_key<3, i32, &store_cface>(r, "%d %d %d %d", "%d %d %d"); }
void mesh_tface_key(AseReader& r) { mesh_list_key<3, i32, &store_tface>(r, "%d %d %d %d", "%d %d %d"); }
void mesh_facenormal_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  if (!s.verbose) {
    // The count read here stands in the normal face, as a verbose normal's index does.
    i32 n;
    if (!read_values(r, "%d", &n)) return;
    s.normal_face = n;
    for (i32 i = 0; i < n && !r.at_end(); ++i) {
      float v[3];
      if (!read_values(r, "%f %f %f", &v[0], &v[1], &v[2])) break;
      if (s.mesh) store_facenormal(s, *s.mesh, i, {v[0], v[1], v[2]});
    }
    return;
  }
  mesh_list_key<3, float, &store_facenormal>(r, "%d %f %f %f", "%f %f %f");
}

void mesh_vertexnormal_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v[3];
  if (s.verbose) {
    i32 unused;
    if (!read_values(r, "%d %f %f %f", &unused, &v[0], &v[1], &v[2]) || !s.mesh) return;
    if (!in(s.mesh->faces, s.normal_face) || s.vertex_normal_count >= 3) return;
    s.mesh->faces[size_t(s.normal_face)].corner_normal[s.vertex_normal_count++].Set(v[0], v[1], v[2]);
    return;
  }
  i32 n;
  if (!read_values(r, "%d", &n)) return;
  for (i32 i = 0; i < n && !r.at_end(); ++i) {
    for (int c = 0; c < 3; ++c) {
      if (!read_values(r, "%f %f %f", &v[0], &v[1], &v[2])) return;
      if (s.mesh && in(s.mesh->faces, i)) s.mesh->faces[size_t(i)].corner_normal[c].Set(v[0], v[1], v[2]);
    }
  }
}

void store_face(SceneLoader& s, i32 i, const i32* v, i32 material, u32 smoothing) {
  if (!s.mesh || !in(s.mesh->faces, i)) return;
  Face& f = s.mesh->faces[size_t(i)];
  for (int k = 0; k < 3; ++k) {
    f.vertex_index[k] = u16(v[k]);
    f.edge_visible[k] = v[3 + k] != 0;
  }
  f.material_id = material;
  f.smoothing = smoothing;
}

// A verbose face is followed by its smoothing groups and its material id as keys of their own,
// which this handler reads itself; other tokens in their place are consumed. (A face without a
// material id keeps 0.)
void mesh_face_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 v[6];
  if (!s.verbose) {
    i32 n;
    if (!read_values(r, "%d", &n)) return;
    for (i32 i = 0; i < n && !r.at_end(); ++i) {
      i32 material;
      if (!read_values(r, "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &material)) break;
      store_face(s, i, v, material, 0);
    }
    return;
  }
  i32 i;
  const bool whole = read_values(r, "%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", &i, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  i32 material = 0;
  u32 smoothing = 0;
  if (r.binary()) {
    if (r.read_code() == AseKey::MESH_MTLID) read_values(r, "%d", &material);
  } else {
    std::string word;
    for (int k = 0; k < 2; ++k) {
      if (r.scan("%s", {&word}) != 1) break;
      if (word == "*MESH_SMOOTHING") {
        i32 group;
        while (!r.at_end() && r.scan("%d,", {&group}) > 0)
          if (group >= 1 && group <= 32) smoothing |= 1u << (group - 1);
      } else if (word == "*MESH_MTLID") {
        read_values(r, "%d", &material);
        break;
      }
    }
  }
  if (whole) store_face(s, i, v, material, smoothing);
}

void mesh_facemap_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 i;
  if (!read_values(r, "%d", &i)) return;
  s.facemap_face = i;
  s.facemap_corner = 0;
}

void mesh_facemapvert_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 u, v, w;
  if (!read_values(r, "%d %d %d", &u, &v, &w) || !s.mesh || !in(s.mesh->faces, s.facemap_face) || s.facemap_corner >= 3)
    return;
  float* uv = s.mesh->faces[size_t(s.facemap_face)].uv0[s.facemap_corner++];
  uv[0] = float(u);
  uv[1] = float(v);
}

void mesh_topology_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 v = 0;
  r.scan("%d", {&v});
  if (s.mesh) s.mesh->topology = v > 0;
}

void verbose_key(AseReader& r) {
  i32 v = 0;
  r.scan("%d", {&v});
  SceneLoader::of(r).verbose = v > 0;
}

void wireframe_colour_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float rgba[4];
  if (read_colour(r, rgba) && s.current) std::memcpy(s.current->colour, rgba, sizeof rgba);
}

// Per-frame mesh animation needs the mesh deformers; until they come its frames are passed over
// and the object keeps its base mesh.
void mesh_animation_key(AseReader& r) { r.skip_block(); }

void group_key(AseReader& r) { SceneLoader::of(r).group_depth = r.block_depth(); }

// The deepest tree a file may build (the tree walks recurse).
constexpr int kMaxTreeDepth = 512;

int subtree_height(const Node* n) {
  int h = 0;
  for (const Node* c = n->FirstChild(); c; c = c->NextSibling()) h = std::max(h, subtree_height(c));
  return h + 1;
}

void node_parent_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::string name(r.read_string());
  if (!s.current) return;
  Node* parent = s.root->FindByName(name.c_str());
  if (!parent) return;
  // A parent inside the object's own subtree would make a cycle, and a chain of parents deeper than
  // any scene needs would overflow the stack of every walk over the tree: such a line changes nothing.
  int depth = subtree_height(s.current);
  for (Node* p = parent; p; p = p->Parent(), ++depth)
    if (p == s.current || depth >= kMaxTreeDepth) return;
  parent->AddChild(s.current);
}

void node_tm_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::optional<std::string_view> got = r.read_node_name();
  const std::string name = got ? std::string(*got) : std::string();
  if (!s.current || s.root->FindByName(name.c_str())) return;
  if (Camera* cam = s.current_camera(); cam && cam->target && name == std::string(cam->Name()) + ".Target") {
    s.target_flag = true;
    cam->target->SetName("%s", name.c_str());
    Node* top = cam;
    while (top->Parent()) top = top->Parent();
    top->AddChild(cam->target);
    return;
  }
  r.skip_rest_of_block();
}

template <int Row>
void tm_row_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v[3];
  if (!read_values(r, "%f %f %f", &v[0], &v[1], &v[2]) || !s.current) return;
  Node* n = s.current;
  if (Camera* cam = s.current_camera(); s.target_flag && cam && cam->target) n = cam->target;
  std::memcpy(&n->local[4 * Row], v, sizeof v);
}

void discard_floats3(AseReader& r) {
  float v[3];
  read_values(r, "%f %f %f", &v[0], &v[1], &v[2]);
}
void discard_float(AseReader& r) {
  float v;
  read_values(r, "%f", &v);
}

template <int Corner>
void bounding_box_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v[3];
  if (!read_values(r, "%f %f %f", &v[0], &v[1], &v[2]) || !s.current) return;
  std::memcpy(&s.current->cull_box[3 * Corner], v, sizeof v);
}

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
  if (read_values(r, "%d", &v))
    if (Light* l = SceneLoader::of(r).current_light()) l->enabled = v != 0;
}

// Light and camera settings: inside an animation block the value is a key of the setting's track
// (the tracks come with the key-track controllers; until then such keys are read and dropped).
template <auto Apply>
void float_setting_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v;
  if (!read_values(r, "%f", &v) || s.animation_depth != -1) return;
  Apply(s, v);
}

void light_colour_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float rgba[4];
  if (!read_colour(r, rgba) || s.animation_depth != -1) return;
  if (Light* l = s.current_light()) {
    std::memcpy(l->light_colour, rgba, sizeof rgba);
    std::memcpy(l->colour, rgba, sizeof rgba);
  }
}

constexpr float kDegreesPerRadian = 57.29578f;

void camera_type_key(AseReader& r) {
  std::string word;
  if (r.scan("%s", {&word}) != 1) return;
  // The target flag here is the camera's own: a target camera keeps the target its file places.
  if (Camera* cam = SceneLoader::of(r).current_camera()) {
    if (word == "Free") cam->target_placed = false;
    else if (word == "Target") cam->target_placed = true;
  }
}

void light_shadows_key(AseReader& r) {
  std::string word;
  r.scan("%s", {&word});
}

void animation_key(AseReader& r) { SceneLoader::of(r).animation_depth = r.block_depth(); }
void camera_settings_key(AseReader& r) { SceneLoader::of(r).target_flag = false; }

void timevalue_key(AseReader& r) {
  float t;
  if (read_values(r, "%f", &t)) SceneLoader::of(r).time_value = t;
}

void scene_filename_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::string name(r.read_string());
  s.root->SetName("%s", name.c_str());
}

void scene_local_coords_key(AseReader& r) {
  i32 v;
  if (read_values(r, "%d", &v)) world().local_coordinates = v != 0;
}

template <auto Apply>
void scene_int_key(AseReader& r) {
  i32 v;
  if (read_values(r, "%d", &v)) Apply(SceneLoader::of(r), v);
}

void scene_ambient_key(AseReader& r) {
  World3D& w = world();
  if (!read_colour(r, w.ambient)) return;
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, w.ambient);
}

void scene_background_key(AseReader& r) {
  World3D& w = world();
  if (!read_colour(r, w.fog_colour)) return;
  glFogfv(GL_FOG_COLOR, w.fog_colour);
  glClearColor(w.fog_colour[0], w.fog_colour[1], w.fog_colour[2], 1.0f);
}

// Positions go through the inverse of the object's world matrix; normals, which the file gives in
// world space as well, through the transpose of its upper 3x3 (the inverse of the inverse's
// transpose), or lighting would use them turned with the object.
void mesh_to_object_space(Mesh& m, const Node& n) {
  float w[16], inverse[16];
  n.GetWorldMatrix(w);
  if (!Mat4Invert(inverse, w)) return;
  for (Point3& v : m.vertices) v = TransformPoint(inverse, v);
  auto turn = [&](Point3& v) {
    const Point3 t{w[0] * v.x + w[1] * v.y + w[2] * v.z, w[4] * v.x + w[5] * v.y + w[6] * v.z,
                   w[8] * v.x + w[9] * v.y + w[10] * v.z};
    Point3Normalize(&v, t);
  };
  for (Face& f : m.faces) {
    turn(f.normal);
    for (Point3& c : f.corner_normal) turn(c);
  }
}

// The object's block has closed: its matrix, read in world space, becomes relative to its parent.
// (Composed from the parent's whole world matrix: taking the ancestors' inverses one by one, parent
// first, puts them in the wrong order for anything nested two deep.)
// Its mesh, read in world space too, goes into the object's own space.
void end_of_object(SceneLoader& s) {
  Node* n = s.current;
  if (!n || world().local_coordinates) return;
  Node* parent = n->Parent();
  if (parent && parent != s.root) {
    float parent_world[16], inverse[16];
    parent->GetWorldMatrix(parent_world);
    if (Mat4Invert(inverse, parent_world)) Mat4Mul(n->local, inverse, n->local);
  }
  if (n->mesh) mesh_to_object_space(*n->mesh, *n);
}

void close_brace_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const int depth = r.block_depth();
  if (depth == s.object_depth) {
    s.object_depth = -1;
    end_of_object(s);
  }
  if (depth == s.group_depth) {
    s.group_node = nullptr;
    s.group_depth = -1;
  }
  if (depth == s.animation_depth) s.animation_depth = -1;
}

// Lights scaled in the file are used with unit axes.
i32 normalize_light_scale(Node* node, void*) {
  float* m = node->local;
  float len[3];
  for (int k = 0; k < 3; ++k) len[k] = std::sqrt(m[4 * k] * m[4 * k] + m[4 * k + 1] * m[4 * k + 1] + m[4 * k + 2] * m[4 * k + 2]);
  if (len[0] == 1.0f && len[1] == 1.0f && len[2] == 1.0f) return 1;
  if (dynamic_cast<Light*>(node))
    for (int k = 0; k < 3; ++k)
      if (len[k] > 0.0001f)
        for (int j = 0; j < 3; ++j) m[4 * k + j] /= len[k];
  return 1;
}

void finish_load(SceneLoader& s) {
  s.root->Walk(normalize_light_scale, nullptr);
  for (Mesh* m : s.meshes) {
    m->ComputeBounds();
    m->BuildArrays();
    m->BuildStrips();
  }
  if (Scene3D* sc = s.scene) {
    sc->UpdateRange();
    std::memcpy(sc->ambient, world().ambient, sizeof sc->ambient);
  }
  for (Node* n : s.objects) {
    if (Camera* cam = dynamic_cast<Camera*>(n)) {
      if (!cam->target_placed) cam->PlaceTarget();
      cam->UpdateAngles();
    }
  }
}

}  // namespace

const scene3d::AseHandlerTable& ase_scene_handlers() {
  static const scene3d::AseHandlerTable table = [] {
    scene3d::AseHandlerTable t;
    using L = SceneLoader;
    const scene3d::AseHandlerRow rows[] = {
        {AseKey::GEOMOBJECT, &object_key<ObjectKind::Geom>},
        {AseKey::HELPEROBJECT, &object_key<ObjectKind::Helper>},
        {AseKey::CAMERAOBJECT, &object_key<ObjectKind::Camera>},
        {AseKey::LIGHTOBJECT, &object_key<ObjectKind::Light>},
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
        {AseKey::LIGHT_ANIMATION, &animation_key},
        {AseKey::CAMERA_ANIMATION, &animation_key},
        {AseKey::CAMERA_SETTINGS, &camera_settings_key},
        {AseKey::CAMERA_NEAR, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->near_range = v; }>},
        {AseKey::CAMERA_FAR, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->far_range = v; }>},
        {AseKey::CAMERA_HITHER, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->near_distance = v; }>},
        {AseKey::CAMERA_YON, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->far_distance = v; }>},
        {AseKey::CAMERA_FOV, &float_setting_key<[](L& s, float v) { if (Camera* c = s.current_camera()) c->SetFov(v * kDegreesPerRadian); }>},
        {AseKey::CAMERA_TDIST, &discard_float},
        {AseKey::CAMERA_TYPE, &camera_type_key},
        {AseKey::TIMEVALUE, &timevalue_key},
        {AseKey::SCENE_FILENAME, &scene_filename_key},
        {AseKey::SCENE_LOCAL_COORDS, &scene_local_coords_key},
        {AseKey::SCENE_FIRSTFRAME, &scene_int_key<[](L& s, i32 v) { if (s.scene) s.scene->first_frame = v; }>},
        {AseKey::SCENE_LASTFRAME, &scene_int_key<[](L& s, i32 v) {
           if (s.scene) s.scene->last_frame = v;
           if (world().end_frame < v) world().end_frame = v;
         }>},
        {AseKey::SCENE_FRAMESPEED, &scene_int_key<[](L&, i32 v) { world().fps = v; }>},
        {AseKey::SCENE_TICKSPERFRAME, &scene_int_key<[](L&, i32 v) { world().tpf = v; }>},
        {AseKey::SCENE_AMBIENT_STATIC, &scene_ambient_key},
        {AseKey::SCENE_BACKGROUND_STATIC, &scene_background_key},
        {AseKey::CLOSE_BRACE, &close_brace_key},
        {AseKey::MESH, &mesh_key},
        {AseKey::MESH_NUMVERTEX, &mesh_count_key<&Mesh::AddVertices>},
        {AseKey::MESH_NUMFACES, &mesh_count_key<&Mesh::AddFaces>},
        {AseKey::MESH_NUMTVERTEX, &mesh_count_key<&Mesh::AddTVertices>},
        {AseKey::MESH_NUMCVERTEX, &mesh_numcvertex_key},
        {AseKey::MESH_NUMCVFACES, &discard_float},
        {AseKey::MESH_VERTEX, &mesh_vertex_key},
        {AseKey::MESH_FACE, &mesh_face_key},
        {AseKey::MESH_TVERT, &mesh_tvert_key},
        {AseKey::MESH_TFACE, &mesh_tface_key},
        {AseKey::MESH_VERTCOL, &mesh_vertcol_key},
        {AseKey::MESH_CFACE, &mesh_cface_key},
        {AseKey::MESH_FACENORMAL, &mesh_facenormal_key},
        {AseKey::MESH_VERTEXNORMAL, &mesh_vertexnormal_key},
        {AseKey::MESH_FACEMAP, &mesh_facemap_key},
        {AseKey::MESH_FACEMAPVERT, &mesh_facemapvert_key},
        {AseKey::MESH_ANIMATION, &mesh_animation_key},
        {AseKey::MESH_TOPOLOGY, &mesh_topology_key},
        {AseKey::VERBOSE, &verbose_key},
        {AseKey::WIREFRAME_COLOR, &wireframe_colour_key},
    };
    std::string error;
    if (!t.add(rows, &error)) base::debug_printf("3d: scene keys: %s\n", error.c_str());
    return t;
  }();
  return table;
}

Node* ase_load_scene(scene3d::SceneFileOpener& files, std::string_view path, Scene3D* scene, std::string* error) {
  SceneLoader s;
  world().local_coordinates = false;
  if (!s.open(files, path, error)) return nullptr;
  s.scene = scene;
  s.root = new Node;
  if (scene) s.root->scene_id = scene->id;
  s.read_all();
  glGetError();
  finish_load(s);
  return s.root;
}

Node* ase_scene_reader(const char* path, Scene3D* scene) {
  scene3d::StdioSceneFiles files(&Open3DFile);
  std::string error;
  Node* root = ase_load_scene(files, path, scene, &error);
  if (!root) base::debug_printf("3d: scene load failed: %s\n", error.c_str());
  return root;
}

}  // namespace e3d
