// The skin keys of scene files (per-vertex bone weights, the bones' matrices per frame and the
// skin's base transform), the spline-shape keys, and the user-data key of any object. A key whose target is missing reads its values and changes nothing.
#include <string>

#include "base/log.h"
#include "engine3d/ase_loader_state.h"
#include "engine3d/deformer.h"
#include "engine3d/mesh.h"
#include "engine3d/shape.h"

namespace e3d {
namespace {

using scene3d::AseKey;
using scene3d::AseReader;

// "*MESH_WEIGHT_LIST" and "*MESH_BONE_ANIMATION": the mesh's skin, made by the first of them.
void skin_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  DeformerKeyState& d = s.deformers;
  // Either key may come first, and the second finds the skin already made, so weights and bone
  // frames end up in one deformer. end_of_mesh clears the pointer, which lets the next mesh get a
  // skin of its own.
  if (d.skin) return;
  auto skin = std::make_shared<SkinDeformer>();
  // The raw pointer is taken before the move. It stays valid because attach_deformer stores the
  // owner in the mesh or, without a mesh, in the orphans.
  d.skin = skin.get();
  attach_deformer(s, s.mesh_keys.mesh, std::move(skin));
}

void weight(SceneLoader& s, i32 vertex, const std::string& bone, const Point3& offset, float w) {
  if (Mesh* m = s.mesh_keys.mesh; m && s.deformers.skin)
    m->AddSkinWeight(vertex, s.deformers.skin->FindBone(bone), offset, w);
}

void mesh_weight_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 vertex;
  if (!read_values<"%d">(r, &vertex)) return;
  const std::string bone = r.read_quoted_string();
  float v[4];
  // The first three values are the offset and the fourth is the weight.
  if (read_values<"%f %f %f %f">(r, &v[0], &v[1], &v[2], &v[3])) weight(s, vertex, bone, {v[0], v[1], v[2]}, v[3]);
}

// The offset is the vertex's own position as the file gave it.
void mesh_weight_nooffset_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 vertex;
  if (!read_values<"%d">(r, &vertex)) return;
  const std::string bone = r.read_quoted_string();
  float w;
  if (!read_values<"%f">(r, &w) || !s.mesh_keys.mesh) return;
  // The vertex must already be in the mesh when this key is read. An index outside the list drops
  // the weight: with 8 vertices, 7 is the last that counts.
  if (const Point3* p = vertex >= 0 && vertex < s.mesh_keys.mesh->VertexCount() ? &s.mesh_keys.mesh->vertices[size_t(vertex)] : nullptr)
    weight(s, vertex, bone, *p, w);
}

// Starts a frame at the current time value, so the time key has to come before this one and the
// bones of the frame after it.
void mesh_bone_list_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  if (s.deformers.skin) s.deformers.skin->AddFrame(settings_time(s.time_value));
}

// Twelve values: three axis rows and the translation row of an affine matrix.
bool read_bone_matrix(AseReader& r, Matrix4* m) {
  float v[12];
  if (r.scan<"%f %f %f %f %f %f %f %f %f %f %f %f">(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                                                    &v[10], &v[11]) != 12)
    return false;
  // Only twelve of the sixteen elements are read. The identity supplies the rest, 0 at 3, 7 and 11
  // and 1 at 15, while the translation v[9] to v[11] lands in elements 12 to 14.
  Mat4SetIdentity(m->data());
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 3; ++c) (*m)[size_t(4 * row + c)] = v[3 * row + c];
  return true;
}

void mesh_bone_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  const std::string bone = r.read_quoted_string();
  Matrix4 m;
  if (!read_bone_matrix(r, &m) || !s.deformers.skin) return;
  SkinDeformer& skin = *s.deformers.skin;
  // A bone matrix belongs to a frame, so one that comes before the first frame is dropped. The
  // bone is looked up by name as in weight(), which ties matrices and weights together whichever
  // is read first.
  if (skin.CurrentFrame()) skin.SetBoneMatrix(skin.FindBone(bone), m);
}

void mesh_bone_animation_tf_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  Matrix4 m;
  if (read_bone_matrix(r, &m) && s.deformers.skin) s.deformers.skin->SetBaseMatrix(m);
}

void skin_data_key(AseReader& r) { r.skip_block(); }

// ---- Shapes ----

Shape* current_shape(SceneLoader& s) { return dynamic_cast<Shape*>(s.current); }

// The count is only stored and sizes no array, so it is read as a plain integer without
// read_array_count.
void shape_linecount_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (read_values<"%d">(r, &n))
    if (Shape* shape = current_shape(s)) shape->line_count = n;
}

void shape_closed_key(AseReader& r) {
  if (Shape* shape = current_shape(SceneLoader::of(r))) shape->closed = true;
}

void shape_vertexcount_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (!read_array_count(r, &n)) return;
  if (Shape* shape = current_shape(s)) shape->SetVertexCount(n);
}

// One body serves both vertex keys, with Kind recording which of them gave the point. The vertex
// count key must come first, since an index at or past VertexCount() is ignored.
template <u8 Kind>
void shape_vertex_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 i;
  float v[3];
  if (!read_values<"%d %f %f %f">(r, &i, &v[0], &v[1], &v[2])) return;
  Shape* shape = current_shape(s);
  if (!shape || i < 0 || i >= shape->VertexCount()) return;
  shape->vertices[size_t(i)].Set(v[0], v[1], v[2]);
  shape->kinds[size_t(i)] = Kind;
}

// ---- User data of any object (the shadow properties are the object keys') ----

void userdata_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  // The text is read even without a current object, so that the reader moves past it.
  const std::string text(r.read_text());
  if (s.current) s.current->AddUserProperty(text.c_str());
}

}  // namespace

// Takes ownership of the deformer in every case. A replaced one moves to the orphans instead of
// being freed, because the key state may still point to it: a mesh animation that follows a skin
// takes its place on the mesh while d.skin stays set.
void attach_deformer(SceneLoader& s, Mesh* mesh, std::shared_ptr<Deformer> made) {
  std::vector<std::shared_ptr<Deformer>>& kept = s.deformers.orphans;
  if (!mesh) return kept.push_back(std::move(made));
  if (mesh->deformer) kept.push_back(std::move(mesh->deformer));
  mesh->deformer = std::move(made);
}

// Resets what must not carry over to the next mesh. A skin left set would collect that mesh's
// weights, and mesh_animation left true would make mesh_key ignore its block.
void end_of_mesh(AseReader& r) {
  DeformerKeyState& d = SceneLoader::of(r).deformers;
  d.skin = nullptr;
  d.mesh_animation = false;
}

void add_skin_handlers(scene3d::AseHandlerTable& table) {
  const scene3d::AseHandlerRow rows[] = {
      {AseKey::MESH_WEIGHT_LIST, &skin_key},
      {AseKey::MESH_BONE_ANIMATION, &skin_key},
      {AseKey::MESH_WEIGHT, &mesh_weight_key},
      {AseKey::MESH_WEIGHT_NOOFFSET, &mesh_weight_nooffset_key},
      {AseKey::MESH_BONE_COUNT, &discard_int},
      {AseKey::MESH_BONE_LIST, &mesh_bone_list_key},
      {AseKey::MESH_BONE, &mesh_bone_key},
      {AseKey::MESH_BONE_ANIMATION_TF, &mesh_bone_animation_tf_key},
      {AseKey::SKIN_DATA, &skin_data_key},
      {AseKey::SHAPE_LINECOUNT, &shape_linecount_key},
      {AseKey::SHAPE_LINE, &discard_int},
      {AseKey::SHAPE_CLOSED, &shape_closed_key},
      {AseKey::SHAPE_VERTEXCOUNT, &shape_vertexcount_key},
      {AseKey::SHAPE_VERTEX_KNOT, &shape_vertex_key<Shape::kKnot>},
      {AseKey::SHAPE_VERTEX_INTERP, &shape_vertex_key<Shape::kInterpolated>},
      {AseKey::USERDATA, &userdata_key},
  };
  std::string error;
  // A failed registration is only logged, and loading goes on.
  if (!table.add(rows, &error)) base::debug_printf("3d: skin and shape keys: %s\n", error.c_str());
}

}  // namespace e3d
