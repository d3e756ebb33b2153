/*
 * Grows a mesh's geometry lists, measures its bounds, generates spheres and runs its morphers.
 * Each mesh registers itself in the world's list on construction and leaves it on destruction,
 * which is what lets the final clean-up loop end. Code that moves vertices here finishes with
 * ComputeBounds, but leaves the drawing arrays as they are, so those are built after the last
 * change of shape.
 */
#include "engine3d/mesh.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "engine3d/node.h"
#include "engine3d/world.h"

namespace e3d {

// Face vertex indices are 16 bits wide: no vertex beyond can be named.
constexpr i32 kMaxVertices = 0x10000;
// However often a file repeats its counts, a mesh's faces, texture and colour vertices stop here.
constexpr size_t kMaxListEntries = 0x100000;

Mesh::Mesh() {
  World3D& w = world();
  w.meshes.Push(this);  // a new object is in no list yet: no search, so a file of many stays linear
  scene_id = w.current_scene_id;
}

Mesh::~Mesh() { world().meshes.Remove(this); }

void Mesh::AddVertices(i32 n) {
  if (n > 0) vertices.resize(std::min<size_t>(vertices.size() + size_t(n), kMaxVertices));
}

void Mesh::AddFaces(i32 n) {
  if (n > 0) faces.resize(std::min<size_t>(faces.size() + size_t(n), kMaxListEntries));
}

void Mesh::AddTVertices(i32 n) {
  if (n > 0) tvertices.resize(std::min<size_t>(tvertices.size() + size_t(n), kMaxListEntries));
}

// Returns the index of the first entry added, which is the old count; at the limit fewer than n
// entries may follow it.
i32 Mesh::AddColourVertices(i32 n) {
  const i32 old = i32(colour_vertices.size());
  if (n > 0) colour_vertices.resize(std::min<size_t>(colour_vertices.size() + size_t(n), kMaxListEntries));
  return old;
}

Point3* Mesh::VertexAt(i32 i) {
  if (i < 0 || i >= kMaxVertices) return nullptr;
  // Room grows in steps of 16: index 15 reserves 16 entries, index 16 reserves 32. Growth moves
  // the array, so pointers from earlier calls do not survive it.
  if (size_t(i) >= vertices.capacity()) vertices.reserve(size_t(i + 16) / 16 * 16);
  if (size_t(i) >= vertices.size()) vertices.resize(size_t(i) + 1);
  return &vertices[size_t(i)];
}

void Mesh::ComputeBounds() {
  // An emptied mesh keeps its previous bounds.
  if (vertices.empty()) return;
  Point3 lo = vertices[0], hi = vertices[0], sum;
  for (const Point3& v : vertices) {
    lo.Set(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
    hi.Set(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
    sum.Set(sum.x + v.x, sum.y + v.y, sum.z + v.z);
  }
  const float n = float(vertices.size());
  // The centre is the mean of the vertices, not the middle of the box, so the radius needs a
  // second pass.
  sphere_centre.Set(sum.x / n, sum.y / n, sum.z / n);
  float r2 = 0;
  for (const Point3& v : vertices) {
    Point3 d;
    Point3Sub(&d, v, sphere_centre);
    r2 = std::max(r2, Point3Dot(d, d));
  }
  sphere_radius = std::sqrt(r2);
  const float b[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
  std::copy_n(b, 6, box);
  // A set bit picks the minimum: corner 0 is the maximum on all axes, corner 7 the minimum.
  for (int i = 0; i < 8; ++i)
    box_corners[i].Set((i & 1) ? lo.x : hi.x, (i & 2) ? lo.y : hi.y, (i & 4) ? lo.z : hi.z);
}

void Mesh::MakeSphere(i32 rings, i32 segments) {
  // With 3 and 6 there are two rings of six vertices plus two poles: 14 vertices and 24 faces.
  const i32 a = rings < 4 ? 3 : rings, b = segments < 4 ? 3 : segments;
  vertices.clear();
  faces.clear();
  const float pi = 3.14159265f;
  vertices.push_back({0, 0, -1});
  for (i32 r = 1; r < a; ++r) {
    const float p = -pi / 2 + pi * float(r) / float(a);
    for (i32 s = 0; s < b; ++s) {
      const float q = -pi / 2 + 2 * pi * float(s) / float(b);
      vertices.push_back({std::cos(p) * std::sin(q), std::cos(p) * std::cos(q), std::sin(p)});
    }
  }
  vertices.push_back({0, 0, 1});
  const u16 top = u16(vertices.size() - 1);
  // The modulo closes the seam: with six segments, ring(1, 6) is vertex 1 again.
  auto ring = [&](i32 r, i32 s) { return u16(1 + (r - 1) * b + (s % b)); };
  auto add = [&](u16 i, u16 j, u16 k) {
    Face f;
    f.vertex_index[0] = i, f.vertex_index[1] = j, f.vertex_index[2] = k;
    // On a unit sphere about the origin a vertex's position is also its normal.
    for (int c = 0; c < 3; ++c) Point3Normalize(&f.corner_normal[c], vertices[f.vertex_index[c]]);
    Point3 e1, e2, n;
    Point3Sub(&e1, vertices[j], vertices[i]);
    Point3Sub(&e2, vertices[k], vertices[i]);
    Point3Normalize(&f.normal, *Point3Cross(&n, e1, e2));
    f.edge_visible[0] = f.edge_visible[1] = f.edge_visible[2] = 1;
    faces.push_back(f);
  };
  // Outward winding: counter-clockwise seen from outside.
  for (i32 s = 0; s < b; ++s) add(0, ring(1, s), ring(1, s + 1));
  for (i32 r = 1; r + 1 < a; ++r)
    for (i32 s = 0; s < b; ++s) {
      add(ring(r, s), ring(r + 1, s + 1), ring(r, s + 1));
      add(ring(r, s), ring(r + 1, s), ring(r + 1, s + 1));
    }
  for (i32 s = 0; s < b; ++s) add(top, ring(a - 1, s + 1), ring(a - 1, s));
  ComputeBounds();
}

void Mesh::Scale(float x, float y, float z) {
  for (Point3& v : vertices) v.Set(v.x * x, v.y * y, v.z * z);
  ComputeBounds();
}

void Mesh::ApplyTime(i32 t) {
  if (morphs.empty()) return;
  // Captured only once, so vertices edited after the first call are overwritten by the next.
  if (base_vertices.empty()) base_vertices = vertices;
  vertices = base_vertices;
  for (const auto& m : morphs) m->Apply(*this, t);
  ComputeBounds();
}

Mesh* MakeMarkerMesh() {
  auto* m = new Mesh;
  m->MakeSphere(3, 6);
  m->Scale(3, 3, 3);
  m->flags |= mesh_flag::kUnlit;
  // Arrays copy the positions, so they follow the scaling; strips are cut from the arrays and need
  // them first.
  m->BuildArrays();
  m->BuildStrips();
  return m;
}

void FreeAllMeshes() {
  PtrList& list = world().meshes;
  while (list.Count()) delete list.Get<Mesh>(list.Count() - 1);
  free_kept_deformers();
}

}  // namespace e3d
