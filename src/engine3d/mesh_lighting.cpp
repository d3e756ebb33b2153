// Per-vertex lighting: the mesh is lit on the CPU by one directional light and drawn unlit in the
// colours this gives its corners.
#include <algorithm>

#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/world.h"

namespace e3d {

// Lights a mesh's corners on the CPU, leaving the results in the mesh for the drawing code to
// read. VertexLight picks the first directional light of the mesh's scene, or null when this
// lighting does not apply. The light's SetupLighting must then run before the material's, which
// reads the light colour it left in the shared `lighting`; LightFace and LightColour use both.
const Light* Mesh::VertexLight() const {
  const World3D& w = world();
  if (!w.lighting || !w.per_vertex_lighting || (flags & mesh_flag::kUnlit)) return nullptr;
  for (i32 i = 0; i < w.lights.Count(); ++i) {
    const Light* l = w.lights.Get<Light>(i);
    if (l->scene_id == scene_id && l->type == kDirectional) return l;
  }
  return nullptr;
}

void Mesh::SetupLighting(const Light& light) {
  float m[16], to_object[16];
  Mat4SetIdentity(to_object);
  if (const Node* node = current_render_node()) {
    node->GetWorldMatrix(m);
    if (!Mat4Invert(to_object, m)) Mat4SetIdentity(to_object);
  }
  // The light's position stands for its direction, as seen from the object's origin.
  light.GetWorldMatrix(m);
  const Point3 p{m[12], m[13], m[14]};
  // Only the inverse's upper 3x3 is applied: with its translation, moving the node would turn the
  // light.
  const Point3 l{to_object[0] * p.x + to_object[4] * p.y + to_object[8] * p.z,
                 to_object[1] * p.x + to_object[5] * p.y + to_object[9] * p.z,
                 to_object[2] * p.x + to_object[6] * p.y + to_object[10] * p.z};
  Point3Normalize(&lighting.direction, l);
  std::copy_n(light.light_colour, 4, lighting.light_colour);
}

void Mesh::SetupLighting(const Material* f) {
  VertexLighting& t = lighting;
  const float* ambient = world().ambient;
  if (!f) {
    const Node* node = current_render_node();
    std::fill_n(t.base, 3, 0.0f);
    t.base[3] = 1.0f;
    for (int k = 0; k < 3; ++k) t.diffuse[k] = node ? node->colour[k] : 1.0f;
    return;
  }
  const bool mapped = f->maps[map_channel::kDiffuse] != nullptr;
  for (int k = 0; k < 3; ++k) {
    const float glow = f->self_illumination * f->diffuse[k];
    // A mapped surface leaves its own colours out of all but the glow: with world ambient 0.2 and
    // material ambient 0.5, the base is 0.2 mapped, 0.1 unmapped.
    t.base[k] = mapped ? glow + ambient[k] : ambient[k] * f->ambient[k] + glow;
    t.diffuse[k] = mapped ? t.light_colour[k] : t.light_colour[k] * f->diffuse[k];
  }
  t.base[3] = 1.0f - f->transparency;
}

void Mesh::LightColour(const float* n, float* rgba) const {
  const VertexLighting& t = lighting;
  const float d = t.direction.x * n[0] + t.direction.y * n[1] + t.direction.z * n[2];
  // Base 0.2 and diffuse 1 give 0.7 at d = 0.5, and 1 at d = 0.9.
  for (int k = 0; k < 3; ++k) rgba[k] = d > 0.0f ? std::min(t.base[k] + d * t.diffuse[k], 1.0f) : t.base[k];
  rgba[3] = t.base[3];
}

void Mesh::LightFace(Face& f) {
  if (colour_vertices.size() < vertices.size()) colour_vertices.resize(vertices.size(), {0, 0, 0, 1});
  for (int c = 0; c < 3; ++c) {
    const u16 v = f.vertex_index[c];
    if (v >= colour_vertices.size()) continue;
    // Corners sharing a vertex share its slot, so a later face overwrites the colour; callers read
    // it before lighting the next face.
    f.colour_index[c] = v;
    LightColour(&f.corner_normal[c].x, colour_vertices[v].data());
  }
}

}  // namespace e3d
