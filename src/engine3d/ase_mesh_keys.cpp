// The mesh keys: each builds or fills the current object's mesh.
#include <GL/gl.h>

#include <array>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "engine3d/ase_loader_state.h"
#include "engine3d/deformer.h"
#include "engine3d/mesh.h"

namespace e3d {
namespace {

using scene3d::AseKey;
using scene3d::AseReader;

void mesh_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  // A frame of a mesh animation written as a "*MESH" block of its own starts at its time value;
  // it must not take the object's mesh, or the object would end with an empty mesh and its
  // animation on a mesh nothing draws.
  if (!s.current || s.deformers.mesh_animation) return;
  Mesh* m = new Mesh;
  m->scene_id = s.root->scene_id;
  m->name.Assign(s.current->Name());
  s.current->mesh = m;
  s.mesh_keys.mesh = m;
  s.mesh_keys.list.push_back(m);
  // Runs when the block around the key closes (normally the object's). One action serves every
  // "*MESH" of a block, so a file of many cannot fill the block-end stack.
  if (r.top_block_end() != &end_of_mesh) r.push_block_end(&end_of_mesh);
}

// A mesh count: positive, and an array count as read_array_count has it.
bool read_count(AseReader& r, i32* n) { return read_array_count(r, n) && *n > 0; }

template <void (Mesh::*Add)(i32)>
void mesh_count_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (read_count(r, &n) && s.mesh_keys.mesh) (s.mesh_keys.mesh->*Add)(n);
}

void mesh_numcvertex_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 n;
  if (!read_count(r, &n) || !s.mesh_keys.mesh) return;
  s.mesh_keys.mesh->AddColourVertices(n);
  s.mesh_keys.mesh->flags |= mesh_flag::kUnlit;
}

// The list keys: verbose, each entry is its own key with its index; compact, the key stands once
// with the entry count and the entries follow. `Store` gets the entry's index and values; `Format`
// is the compact entry. A compact list ends early at an entry that does not read whole.
template <size_t N, typename T, auto Store, scene3d::ScanFormat Verbose, scene3d::ScanFormat Compact>
void mesh_list_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  std::array<T, N> v{};
  auto scan_compact = [&]<size_t... I>(std::index_sequence<I...>) { return r.scan<Compact>(&v[I]...); };
  if (s.verbose) {
    i32 i;
    auto scan_verbose = [&]<size_t... I>(std::index_sequence<I...>) { return r.scan<Verbose>(&i, &v[I]...); };
    if (scan_verbose(std::make_index_sequence<N>()) == int(N + 1) && s.mesh_keys.mesh) Store(s, *s.mesh_keys.mesh, i, v);
    return;
  }
  i32 n;
  if (!read_values<"%d">(r, &n)) return;
  for (i32 i = 0; i < n && !r.at_end(); ++i) {
    if (scan_compact(std::make_index_sequence<N>()) != int(N)) break;
    if (s.mesh_keys.mesh) Store(s, *s.mesh_keys.mesh, i, v);
  }
}

template <typename T>
bool in(const std::vector<T>& array, i32 i) {
  return i >= 0 && size_t(i) < array.size();
}

void store_vertex(SceneLoader& s, Mesh& m, i32 i, const std::array<float, 3>& v) {
  // A vertex past the end grows the list to it: as many entries as a count would take.
  if (i >= 0 && size_t(i) >= m.vertices.size() && !s.take_entries(size_t(i) + 1 - m.vertices.size())) return;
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
    s.mesh_keys.normal_face = i;
    s.mesh_keys.vertex_normal_count = 0;
  }
  if (in(m.faces, i)) m.faces[size_t(i)].normal.Set(v[0], v[1], v[2]);
}

void mesh_vertex_key(AseReader& r) { mesh_list_key<3, float, &store_vertex, "%d %f %f %f", "%f %f %f">(r); }
void mesh_tvert_key(AseReader& r) { mesh_list_key<3, float, &store_tvertex, "%d %f %f %f", "%f %f %f">(r); }
void mesh_vertcol_key(AseReader& r) { mesh_list_key<4, float, &store_vertcol, "%d %f %f %f %f", "%f %f %f %f">(r); }
void mesh_cface_key(AseReader& r) { mesh_list_key<3, i32, &store_cface, "%d %d %d %d", "%d %d %d">(r); }
void mesh_tface_key(AseReader& r) { mesh_list_key<3, i32, &store_tface, "%d %d %d %d", "%d %d %d">(r); }
void mesh_facenormal_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  if (!s.verbose) {
    // The count read here stands in the normal face, as a verbose normal's index does.
    i32 n;
    if (!read_values<"%d">(r, &n)) return;
    s.mesh_keys.normal_face = n;
    for (i32 i = 0; i < n && !r.at_end(); ++i) {
      float v[3];
      if (!read_values<"%f %f %f">(r, &v[0], &v[1], &v[2])) break;
      if (s.mesh_keys.mesh) store_facenormal(s, *s.mesh_keys.mesh, i, {v[0], v[1], v[2]});
    }
    return;
  }
  mesh_list_key<3, float, &store_facenormal, "%d %f %f %f", "%f %f %f">(r);
}

void mesh_vertexnormal_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float v[3];
  if (s.verbose) {
    i32 unused;
    if (!read_values<"%d %f %f %f">(r, &unused, &v[0], &v[1], &v[2]) || !s.mesh_keys.mesh) return;
    if (!in(s.mesh_keys.mesh->faces, s.mesh_keys.normal_face) || s.mesh_keys.vertex_normal_count >= 3) return;
    s.mesh_keys.mesh->faces[size_t(s.mesh_keys.normal_face)].corner_normal[s.mesh_keys.vertex_normal_count++].Set(v[0], v[1], v[2]);
    return;
  }
  i32 n;
  if (!read_values<"%d">(r, &n)) return;
  for (i32 i = 0; i < n && !r.at_end(); ++i) {
    for (int c = 0; c < 3; ++c) {
      if (!read_values<"%f %f %f">(r, &v[0], &v[1], &v[2])) return;
      if (s.mesh_keys.mesh && in(s.mesh_keys.mesh->faces, i)) s.mesh_keys.mesh->faces[size_t(i)].corner_normal[c].Set(v[0], v[1], v[2]);
    }
  }
}

void store_face(SceneLoader& s, i32 i, const i32* v, i32 material, u32 smoothing) {
  if (!s.mesh_keys.mesh || !in(s.mesh_keys.mesh->faces, i)) return;
  Face& f = s.mesh_keys.mesh->faces[size_t(i)];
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
    if (!read_values<"%d">(r, &n)) return;
    for (i32 i = 0; i < n && !r.at_end(); ++i) {
      i32 material;
      if (!read_values<"%d %d %d %d %d %d %d">(r, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &material)) break;
      store_face(s, i, v, material, 0);
    }
    return;
  }
  i32 i;
  const bool whole = read_values<"%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d">(r, &i, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  i32 material = 0;
  u32 smoothing = 0;
  if (r.binary()) {
    if (r.read_code() == AseKey::MESH_MTLID) read_values<"%d">(r, &material);
  } else {
    std::string word;
    for (int k = 0; k < 2; ++k) {
      if (r.scan<"%s">(&word) != 1) break;
      if (word == "*MESH_SMOOTHING") {
        i32 group;
        while (!r.at_end() && r.scan<"%d,">(&group) > 0)
          if (group >= 1 && group <= 32) smoothing |= 1u << (group - 1);
      } else if (word == "*MESH_MTLID") {
        read_values<"%d">(r, &material);
        break;
      }
    }
  }
  if (whole) store_face(s, i, v, material, smoothing);
}

void mesh_facemap_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 i;
  if (!read_values<"%d">(r, &i)) return;
  s.mesh_keys.facemap_face = i;
  s.mesh_keys.facemap_corner = 0;
}

void mesh_facemapvert_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 u, v, w;
  if (!read_values<"%d %d %d">(r, &u, &v, &w) || !s.mesh_keys.mesh || !in(s.mesh_keys.mesh->faces, s.mesh_keys.facemap_face) || s.mesh_keys.facemap_corner >= 3)
    return;
  float* uv = s.mesh_keys.mesh->faces[size_t(s.mesh_keys.facemap_face)].uv0[s.mesh_keys.facemap_corner++];
  uv[0] = float(u);
  uv[1] = float(v);
}

void mesh_topology_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  i32 v = 0;
  r.scan<"%d">(&v);
  if (s.mesh_keys.mesh) s.mesh_keys.mesh->topology = v > 0;
}

void wireframe_colour_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  float c[3];
  if (!read_values<"%f %f %f">(r, &c[0], &c[1], &c[2]) || !s.current) return;
  const float rgba[4] = {c[0], c[1], c[2], 1.0f};
  std::memcpy(s.current->colour, rgba, sizeof rgba);
}

// A "*TIMEVALUE" after the block (a bone animation's) starts no frame.
void end_of_mesh_animation(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  s.mesh_keys.mesh = s.deformers.base_mesh;
  s.deformers.mesh_animation = false;
}

// The frames of a per-frame mesh animation: each "*TIMEVALUE" in the block starts a frame mesh
// (start_mesh_frame) that the mesh keys after it fill. The animation is the current mesh's deformer.
void mesh_animation_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  DeformerKeyState& d = s.deformers;
  auto anim = std::make_shared<MeshAnimDeformer>();
  d.mesh_anim = anim.get();
  attach_deformer(s, s.mesh_keys.mesh, std::move(anim));
  d.base_mesh = s.mesh_keys.mesh;
  // The block's "{" is read here as a word (in a .bas file a string, not a code), so that the end
  // action belongs to this block.
  std::string brace;
  if (r.scan<"%s">(&brace) != 1 || brace != "{") return;
  r.open_brace();
  d.mesh_animation = true;
  r.push_block_end(&end_of_mesh_animation);
}


void discard_float(AseReader& r) {
  float v;
  read_values<"%f">(r, &v);
}

}  // namespace

namespace {

// Positions go through the inverse of the object's world matrix; normals, which the file gives in
// world space as well, through the transpose of its upper 3x3 (the inverse of the inverse's
// transpose), or lighting would use them turned with the object.
void mesh_vertices_to_object_space(Mesh& m, const Node& n) {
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

}  // namespace

void mesh_to_object_space(Mesh& m, const Node& n) {
  mesh_vertices_to_object_space(m, n);
  // The frames of a mesh animation, read in world space as the mesh was, blend into the mesh in
  // its own space.
  if (auto* anim = dynamic_cast<MeshAnimDeformer*>(m.deformer.get()))
    for (Mesh* frame : anim->frames)
      if (frame != &m) mesh_vertices_to_object_space(*frame, n);
}

void start_mesh_frame(SceneLoader& s) {
  DeformerKeyState& d = s.deformers;
  if (!d.mesh_anim) return;
  Mesh* frame = new Mesh;
  frame->scene_id = s.root->scene_id;
  d.mesh_anim->AddFrame(settings_time(s.time_value), frame);
  s.mesh_keys.mesh = frame;
}

void finish_meshes(SceneLoader& s) {
  for (Mesh* m : s.mesh_keys.list) {
    m->ComputeBounds();
    m->BuildArrays();
    m->BuildStrips();
  }
}

void add_mesh_handlers(scene3d::AseHandlerTable& table) {
  const scene3d::AseHandlerRow rows[] = {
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
      {AseKey::WIREFRAME_COLOR, &wireframe_colour_key},
  };
  std::string error;
  if (!table.add(rows, &error)) base::debug_printf("3d: mesh keys: %s\n", error.c_str());
}

}  // namespace e3d
