// Welded vertex arrays and triangle strips of a mesh.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine3d/material.h"
#include "engine3d/mesh.h"

namespace e3d {
namespace {

// What makes two corners one array vertex. -0 is taken as 0, as == compares them.
struct CornerKey {
  float v[10] = {};  // position, normal, uv0, uv1
  u32 colour = 0;
  bool operator==(const CornerKey& o) const {
    for (int i = 0; i < 10; ++i)
      if (v[i] != o.v[i]) return false;
    return colour == o.colour;
  }
};

struct CornerHash {
  size_t operator()(const CornerKey& k) const {
    // Two coordinates a step: a load's corners run into the tens of thousands.
    auto bits = [&](int i) { return u64(std::bit_cast<u32>(k.v[i] == 0.0f ? 0.0f : k.v[i])); };
    u64 h = 1469598103934665603ull;
    for (int i = 0; i < 10; i += 2) h = (h ^ (bits(i) | bits(i + 1) << 32)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ k.colour) * 1099511628211ull;
    // Whole-number coordinates leave the low bits alike: mix the high ones down.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    return size_t(h ^ (h >> 33));
  }
};

// The array vertices made so far by their keys: open addressing over a power-of-two table that
// holds at most half as many vertices as it has slots.
class WeldTable {
 public:
  explicit WeldTable(size_t corners) {
    size_t size = 16;
    while (size < 2 * std::min(corners, kMaxArrayVertices)) size *= 2;
    slots_.assign(size, 0);
    entries_.reserve(std::min(corners, kMaxArrayVertices));
  }
  // The index of the vertex with this key, or -1 after noting `index` as the vertex for it.
  i32 FindOrAdd(const CornerKey& key, u16 index) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = CornerHash()(key) & mask;; i = (i + 1) & mask) {
      if (!slots_[i]) {
        entries_.emplace_back(key, index);
        slots_[i] = u32(entries_.size());
        return -1;
      }
      const auto& [k, v] = entries_[slots_[i] - 1];
      if (k == key) return v;
    }
  }

 private:
  std::vector<u32> slots_;  // entry + 1; 0: empty
  std::vector<std::pair<CornerKey, u16>> entries_;
};

}  // namespace

u32 pack_colour(const float* c) {
  u8 b[4];
  // A file's colour may be NaN, which no clamp turns into a number.
  for (int i = 0; i < 4; ++i) {
    const float v = c[i];
    b[i] = u8((v >= 0.0f ? std::min(v, 1.0f) : 0.0f) * 255.0f);
  }
  u32 w;
  std::memcpy(&w, b, 4);
  return w;
}

// Corners that agree in position, texture coordinates and normal (or colour, for a mesh drawn in
// its vertex colours) become one array vertex. A face naming a vertex the mesh lacks is left out.
void Mesh::BuildArrays() {
  FreeArrays();
  array_sources_.clear();
  auto a = std::make_unique<MeshArrays>();
  const bool coloured = (flags & mesh_flag::kUnlit) && !colour_vertices.empty();
  const bool textured = !tvertices.empty();
  WeldTable welded(faces.size() * 3);
  a->indices.reserve(faces.size() * 3);
  a->source_face.reserve(faces.size());

  // One group per sub-material, its id selecting the faces; else the one group of the mesh's
  // material (or of none) with every face. A material whose pictures move or that has a bump map
  // is drawn face by face.
  Material* material = find_material(material_id);
  if (material && material->NeedsFaceDrawing()) return;
  if (material && !material->sub_materials.empty()) {
    for (Material* sub : material->sub_materials) a->groups.emplace_back().material = sub;
  } else {
    a->groups.emplace_back().material = material;
  }
  const bool by_id = material && !material->sub_materials.empty();
  for (ArrayGroup& g : a->groups) {
    g.first = u32(a->indices.size());
    for (size_t fi = 0; fi < faces.size(); ++fi) {
      const Face& f = faces[fi];
      if (by_id && f.material_id != g.material->id) continue;
      if (!Vertex(f.vertex_index[0]) || !Vertex(f.vertex_index[1]) || !Vertex(f.vertex_index[2])) continue;
      a->source_face.push_back(u32(fi));
      for (int c = 0; c < 3; ++c) {
        const Point3& p = vertices[f.vertex_index[c]];
        const Point3& n = f.corner_normal[c];
        CornerKey key;
        const float v[10] = {p.x, p.y, p.z, n.x, n.y, n.z, f.uv0[c][0], f.uv0[c][1], f.uv1[c][0], f.uv1[c][1]};
        std::copy_n(v, 10, key.v);
        if (!textured) std::fill_n(key.v + 6, 4, 0.0f);
        if (coloured) {
          std::fill_n(key.v + 3, 3, 0.0f);
          const u16 ci = f.colour_index[c];
          key.colour = ci < colour_vertices.size() ? pack_colour(colour_vertices[ci].data()) : 0xFFFFFFFFu;
        }
        // NaN equals nothing, itself included: such a corner is never welded.
        const bool weldable = std::all_of(v, v + 10, [](float x) { return !std::isnan(x); });
        const i32 found = weldable ? welded.FindOrAdd(key, u16(a->VertexCount())) : -1;
        u16 index;
        if (found >= 0) {
          index = u16(found);
        } else {
          if (a->VertexCount() >= kMaxArrayVertices) return;  // drawn face by face
          index = u16(a->VertexCount());
          a->positions.insert(a->positions.end(), {p.x, p.y, p.z, 1.0f});
          a->normals.insert(a->normals.end(), {n.x, n.y, n.z});
          a->uv0.insert(a->uv0.end(), {f.uv0[c][0], f.uv0[c][1]});
          a->uv1.insert(a->uv1.end(), {f.uv1[c][0], f.uv1[c][1]});
          if (coloured) a->colours.push_back(key.colour);
          array_sources_.emplace_back(u32(fi), u8(c));
        }
        a->indices.push_back(index);
      }
    }
    g.count = u32(a->indices.size()) - g.first;
  }
  arrays = std::move(a);
}

void Mesh::SetMaterial(i32 id) {
  material_id = id;
  Material* material = find_material(id);
  if (material && material->NeedsFaceDrawing()) {
    FreeArrays();
    return;
  }
  if (!arrays) return;
  for (size_t g = 0; g < arrays->groups.size(); ++g) {
    Material*& slot = arrays->groups[g].material;
    if (!material || material->sub_materials.empty()) slot = material;
    else slot = g < material->sub_materials.size() ? material->sub_materials[g] : nullptr;
  }
}

void Mesh::RefreshArrays() {
  if (arrays) {
    MeshArrays& a = *arrays;
    for (size_t k = 0; k < array_sources_.size(); ++k) {
      const Face& f = faces[array_sources_[k].first];
      const int c = array_sources_[k].second;
      if ((flags & mesh_flag::kPositionsChanged) && Vertex(f.vertex_index[c])) {
        const Point3& p = vertices[f.vertex_index[c]];
        const float v[4] = {p.x, p.y, p.z, 1.0f};
        std::copy_n(v, 4, &a.positions[4 * k]);
      }
      if (flags & mesh_flag::kTexCoordsChanged) {
        std::copy_n(f.uv0[c], 2, &a.uv0[2 * k]);
        std::copy_n(f.uv1[c], 2, &a.uv1[2 * k]);
      }
      if (flags & mesh_flag::kNormalsChanged) {
        const Point3& n = f.corner_normal[c];
        const float v[3] = {n.x, n.y, n.z};
        std::copy_n(v, 3, &a.normals[3 * k]);
      }
    }
  }
  flags &= ~mesh_flag::kChangedMask;
}

// Greedy strips per group: triangles with the fewest neighbours start strips first, and a strip
// grows across its last edge into an unused triangle whose winding fits the strip's alternation,
// so every triangle keeps its orientation. What no strip takes is drawn as loose triangles.
void Mesh::BuildStrips() {
  if (!arrays) return;
  MeshArrays& a = *arrays;
  a.strip_indices.clear();
  for (ArrayGroup& g : a.groups) {
    g.strip_counts.clear();
    g.strip_first = u32(a.strip_indices.size());
    const u16* tri = a.indices.data() + g.first;
    const u32 n = g.count / 3;
    // The directed edges p -> q of every triangle (cyclic order), as corner slots 3t + e listed
    // under their first vertex p.
    std::vector<u8> degenerate(n), used(n), neighbours(n);
    std::vector<u32> start(a.VertexCount() + 1), slots;
    for (u32 t = 0; t < n; ++t) {
      const u16* v = tri + 3 * t;
      degenerate[t] = v[0] == v[1] || v[1] == v[2] || v[0] == v[2];
      if (!degenerate[t])
        for (int e = 0; e < 3; ++e) ++start[v[e] + 1u];
    }
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    slots.resize(start.back());
    {
      std::vector<u32> fill(start.begin(), start.end() - 1);
      for (u32 t = 0; t < n; ++t)
        if (!degenerate[t])
          for (u32 e = 0; e < 3; ++e) slots[fill[tri[3 * t + e]]++] = 3 * t + e;
    }
    auto end_of = [&](u32 slot) { return tri[slot / 3 * 3 + (slot % 3 + 1) % 3]; };
    auto for_each_with = [&](u16 p, u16 q, auto&& fn) {
      for (u32 i = start[p]; i < start[p + 1u]; ++i)
        if (end_of(slots[i]) == q && fn(slots[i])) return;
    };
    // An unused triangle holding p -> q, rotated so that its order is (p, q, r); returns r.
    auto take = [&](u16 p, u16 q, u32 skip, bool mark) -> std::optional<u16> {
      std::optional<u16> third;
      for_each_with(p, q, [&](u32 slot) {
        const u32 t = slot / 3;
        if (t == skip || used[t]) return false;
        if (mark) used[t] = 1;
        third = tri[3 * t + (slot % 3 + 2) % 3];
        return true;
      });
      return third;
    };
    for (u32 t = 0; t < n; ++t) {
      if (degenerate[t]) continue;
      const u16* v = tri + 3 * t;
      int count = 0;
      for (int e = 0; e < 3; ++e) {
        const u16 p = v[e], q = v[(e + 1) % 3];
        for (const auto& [from, to] : {std::pair{q, p}, std::pair{p, q}})
          for_each_with(from, to, [&](u32 slot) { return count += slot / 3 != t, false; });
      }
      neighbours[t] = u8(std::min(count, 3));
    }
    std::vector<u16> strips;
    for (int j = 1; j <= 3; ++j) {
      for (u32 t = 0; t < n; ++t) {
        if (used[t] || degenerate[t] || neighbours[t] != j) continue;
        const u16* v = tri + 3 * t;
        for (int r = 0; r < 3; ++r) {
          const u16 p = v[r], q = v[(r + 1) % 3], s = v[(r + 2) % 3];
          // The second triangle of a strip p q s is drawn as (s, q, next): it holds s -> q.
          if (!take(s, q, t, false)) continue;
          used[t] = 1;
          const size_t start = strips.size();
          strips.insert(strips.end(), {p, q, s});
          u16 x = q, y = s;
          for (size_t k = 1;; ++k) {
            const auto next = (k % 2) ? take(y, x, t, true) : take(x, y, t, true);
            if (!next) break;
            strips.push_back(*next);
            x = y, y = *next;
          }
          g.strip_counts.push_back(u32(strips.size() - start));
          break;
        }
      }
    }
    for (u32 t = 0; t < n; ++t)
      if (!used[t]) a.strip_indices.insert(a.strip_indices.end(), tri + 3 * t, tri + 3 * t + 3);
    g.loose = u32(a.strip_indices.size()) - g.strip_first;
    a.strip_indices.insert(a.strip_indices.end(), strips.begin(), strips.end());
  }
  a.has_strips = true;
}

}  // namespace e3d
