// Two special ways of drawing a mesh: cartoon shading (a three-step lighting ramp from the world's
// first light, and a thick black outline), and glow (soft animated fins along the silhouette the
// camera sees). Glow and the flare effects share the edge adjacency and the camera silhouette.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine3d/camera.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/runengine.h"
#include "engine3d/texture.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

// The ramp: 32 grey texels, dark up to a quarter, light up to seven eighths, white above.
constexpr int kRampTexels = 32;
constexpr int kDarkEnd = 8, kLightEnd = 28;

// One ramp per screen, as each screen has its own context. A name that is no texture of the
// current context (the context was made again) is made again.
GLuint cartoon_ramp() {
  static GLuint ramp[2] = {};
  GLuint& name = ramp[runengine_GetCurrentScreen() == 1 ? 1 : 0];
  if (name && glIsTexture(name)) return name;
  float texels[kRampTexels][3];
  for (int i = 0; i < kRampTexels; ++i) {
    const float grey = i < kDarkEnd ? 0.4f : i < kLightEnd ? 0.9f : 1.0f;
    texels[i][0] = texels[i][1] = texels[i][2] = grey;
  }
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_1D, name);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB, kRampTexels, 0, GL_RGB, GL_FLOAT, texels);
  return name;
}

// A point into the node's own space.
Point3 to_node_space(const Node& node, const Point3& world_point) {
  float m[16], inverse[16];
  node.GetWorldMatrix(m);
  if (!Mat4Invert(inverse, m)) return world_point;
  return TransformPoint(inverse, world_point);
}

Point3 translation(const Node& node) {
  float m[16];
  node.GetWorldMatrix(m);
  return Point3{m[12], m[13], m[14]};
}

}  // namespace

void Mesh::RenderCartoon() {
  World3D& w = world();
  Node* node = current_render_node();
  if (!w.lights.Count() || !node) return;
  Point3 l;
  Point3Normalize(&l, to_node_space(*node, translation(*w.lights.Get<Light>(0))));

  glEnable(GL_TEXTURE_1D);
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_1D, cartoon_ramp());
  if (w.lighting) glDisable(GL_LIGHTING);

  Material* material = material_id >= 0 ? find_material(material_id) : nullptr;
  glColor4fv(material ? material->diffuse : node->colour);
  auto corner = [&](const Face& f, int c) {
    const Point3* v = Vertex(f.vertex_index[c]);
    if (!v) return false;
    const float s = Point3Dot(l, f.corner_normal[c]);
    glTexCoord1f(s >= 0 ? s : 0);
    glVertex3f(v->x, v->y, v->z);
    return true;
  };
  auto triangle = [&](const Face& f, auto&& emit) {
    if (Vertex(f.vertex_index[0]) && Vertex(f.vertex_index[1]) && Vertex(f.vertex_index[2]))
      for (int c = 0; c < 3; ++c) emit(f, c);
  };
  glBegin(GL_TRIANGLES);
  i32 previous = -1;
  for (const Face& f : faces) {
    if (material && f.material_id != previous) {
      previous = f.material_id;
      // A sub-material id past the list keeps the colour before.
      if (f.material_id == -1) glColor4fv(material->diffuse);
      else if (f.material_id >= 0 && size_t(f.material_id) < material->sub_materials.size())
        glColor4fv(material->sub_materials[size_t(f.material_id)]->diffuse);
    }
    triangle(f, corner);
  }
  glEnd();

  // The outline: the back faces' edges, thick and black, where they stand out behind the front.
  glDisable(GL_TEXTURE_1D);
  glColor4f(0, 0, 0, 1);
  glLineWidth(5);
  glDepthFunc(GL_LEQUAL);
  glPolygonMode(GL_BACK, GL_LINE);
  glCullFace(GL_FRONT);
  glBegin(GL_TRIANGLES);
  for (const Face& f : faces)
    triangle(f, [&](const Face& face, int c) {
      const Point3& v = vertices[face.vertex_index[c]];
      glVertex3f(v.x, v.y, v.z);
    });
  glEnd();
  glCullFace(GL_BACK);
  glPolygonMode(GL_BACK, GL_FILL);
  glDepthFunc(GL_LESS);
  glLineWidth(1);
  glColor4f(1, 1, 1, 1);
  glEnable(GL_TEXTURE_2D);
  if (w.lighting) glEnable(GL_LIGHTING);
  glDisableClientState(GL_VERTEX_ARRAY);
}

namespace {

// An edge by the exact positions of its two ends, from start to end. -0 and +0 are one key, as they
// compare equal; an end with a NaN coordinate equals nothing, so such an edge has no key.
struct EdgeKey {
  u32 bits[6];
  bool operator==(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
  size_t operator()(const EdgeKey& k) const {
    u64 h = 1469598103934665603ull;
    for (u32 b : k.bits) h = (h ^ b) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
  }
};

bool edge_key(const Point3* start, const Point3* end, EdgeKey* key) {
  if (!start || !end) return false;
  const float c[6] = {start->x, start->y, start->z, end->x, end->y, end->z};
  for (int i = 0; i < 6; ++i) {
    if (std::isnan(c[i])) return false;
    key->bits[i] = c[i] == 0.0f ? 0u : std::bit_cast<u32>(c[i]);
  }
  return true;
}

}  // namespace

// Once per mesh. Positions compare exactly, so welded and unwelded copies of a vertex both join
// their faces. Each edge takes the first edge in face order (other than its own face's) that runs
// the other way between the same two points; a table of the edges by their ends finds it without
// searching every face, which a mesh of many thousand faces could not afford.
void Mesh::BuildAdjacency() {
  if (flags & mesh_flag::kEdgesBuilt) return;
  flags |= mesh_flag::kEdgesBuilt;
  for (Face& f : faces)
    for (int j = 0; j < 3; ++j) f.neighbour_face[j] = f.neighbour_edge[j] = -1;
  auto position = [&](const Face& f, int c) { return Vertex(f.vertex_index[c % 3]); };

  // The edges (3 x face + corner) from each start to each end, chained in face order.
  constexpr u32 kNone = ~0u;
  const size_t edges = faces.size() * 3;
  std::unordered_map<EdgeKey, u32, EdgeKeyHash> first;
  first.reserve(edges);
  std::vector<u32> next(edges, kNone);
  for (size_t id = edges; id-- > 0;) {
    EdgeKey key;
    const Face& f = faces[id / 3];
    if (!edge_key(position(f, int(id % 3)), position(f, int(id % 3) + 1), &key)) continue;
    auto [at, fresh] = first.try_emplace(key, u32(id));
    if (!fresh) next[id] = std::exchange(at->second, u32(id));
  }

  for (size_t i = 0; i < faces.size(); ++i) {
    Face& f = faces[i];
    for (int j = 0; j < 3; ++j) {
      EdgeKey key;
      if (!edge_key(position(f, j + 1), position(f, j), &key)) continue;
      const auto at = first.find(key);
      if (at == first.end()) continue;
      for (u32 id = at->second; id != kNone; id = next[id]) {
        if (id / 3 == i) continue;
        f.neighbour_face[j] = i32(id / 3);
        f.neighbour_edge[j] = i32(id % 3);
        break;
      }
    }
  }
}

void Mesh::BuildEyeSilhouette(const Node& node) {
  const Camera* camera = world().camera;
  const Point3 eye = to_node_space(node, camera ? translation(*camera) : Point3{});
  BuildAdjacency();
  for (Face& f : faces) {
    f.facing = 1;
    for (int c = 0; c < 3 && f.facing; ++c) {
      const Point3* v = Vertex(f.vertex_index[c]);
      Point3 d;
      if (!v || Point3Dot(*Point3Sub(&d, *v, eye), f.normal) > 0) f.facing = 0;
    }
  }
  silhouette.clear();
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    if (!f.facing) continue;
    for (int j = 0; j < 3; ++j) {
      const i32 n = f.neighbour_face[j];
      if (n < 0 || size_t(n) >= faces.size() || !faces[size_t(n)].facing) silhouette.push_back({i32(i), j});
    }
  }
}

void Mesh::RenderGlow(Node& node, float size) {
  BuildEyeSilhouette(node);
  float modelview[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  Texture* const* clouds = world().GetCloudTextures();
  if (!clouds[0] || !clouds[1] || clouds[0]->width <= 0) return;

  const float t = node.running_time;
  const float n = std::trunc(t);
  const float S = float(clouds[0]->width);
  const float f = 0.5f * t - n, d = 0.5f / S, e = (S - 0.5f) / S;
  const float A = f + d, B = e + f + d + 0.1f, C = 2 * f + d, D = e + 2 * f + d + 0.1f;
  const float Q = std::sin(0.2f * t) + 1, R = std::sin(0.2f * t);
  const float uv0[4][2] = {{Q, B}, {R, B}, {R, A}, {Q, A}};
  const float uv1[4][2] = {{1, D}, {0, D}, {0, C}, {1, C}};

  PolygonBuffer& buffer = polygon_buffer();
  for (const auto& [face, edge] : silhouette) {
    const Face& fc = faces[size_t(face)];
    const Point3* a = Vertex(fc.vertex_index[edge]);
    const Point3* b = Vertex(fc.vertex_index[(edge + 1) % 3]);
    if (!a || !b) continue;
    // Out from the centre, `size` beyond each corner.
    auto outward = [&](const Point3& p) {
      Point3 from_centre, direction, step, out;
      Point3Normalize(&direction, *Point3Sub(&from_centre, p, sphere_centre));
      return *Point3Add(&out, p, *Point3Scale(&step, size, direction));
    };
    const Point3 out_a = outward(*a), out_b = outward(*b);
    const Point3 quad[4] = {*b, *a, out_a, out_b};
    Point3 mean{(quad[0].x + quad[1].x + quad[2].x + quad[3].x) / 4, (quad[0].y + quad[1].y + quad[2].y + quad[3].y) / 4,
                (quad[0].z + quad[1].z + quad[2].z + quad[3].z) / 4};
    PolygonRecord* r = buffer.GetSlot(TransformPoint(modelview, mean).z);
    if (!r) continue;
    r->flags = poly_flag::kUnlit | poly_flag::kVertexColours | poly_flag::kSecondUnit | poly_flag::kAdditive;
    r->node = &node;
    r->vertex_count = 4;
    r->texture0 = i32(clouds[0]->CurrentName());
    r->texture1 = i32(clouds[1]->CurrentName());
    for (int c = 0; c < 4; ++c) {
      r->position[c][0] = quad[c].x, r->position[c][1] = quad[c].y, r->position[c][2] = quad[c].z;
      std::copy_n(node.colour, 4, r->colour[c]);
      if (c >= 2) r->colour[c][3] = 0;
      std::copy_n(uv0[c], 2, r->uv0[c]);
      std::copy_n(uv1[c], 2, r->uv1[c]);
    }
  }
}

}  // namespace e3d
