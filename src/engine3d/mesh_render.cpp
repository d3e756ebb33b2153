// Drawing a mesh for the node being rendered: through its drawing arrays when it has them and the
// node is opaque, face by face otherwise.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

// The mirror-ball coordinates of a corner at `p` with normal `n` under `modelview`: the view ray
// to the corner reflected about the normal in eye space, as a point of the picture (v runs down).
void sphere_map(const float* modelview, const Point3& p, const Point3& n, float* st) {
  Point3 e = TransformPoint(modelview, p);
  const float length = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
  if (length > 0.0001f) e = Point3{e.x / length, e.y / length, e.z / length};
  const float* m = modelview;
  const Point3 en{m[0] * n.x + m[4] * n.y + m[8] * n.z, m[1] * n.x + m[5] * n.y + m[9] * n.z,
                  m[2] * n.x + m[6] * n.y + m[10] * n.z};
  const float d = 2 * (en.x * e.x + en.y * e.y + en.z * e.z);
  const Point3 r{e.x - d * en.x, e.y - d * en.y, e.z - d * en.z};
  const float k = 2 * std::sqrt(r.x * r.x + r.y * r.y + (r.z + 1) * (r.z + 1));
  // Straight back along the view ray the picture has no point: its centre stands in.
  st[0] = k > 0 ? r.x / k + 0.5f : 0.5f;
  st[1] = k > 0 ? 0.5f - r.y / k : 0.5f;
}

// The face's unit-0 coordinates: its mapping, or for a mirror-ball surface the coordinates its
// corners see now.
void face_uv0(const Mesh& m, const Face& f, const float* modelview, bool sphere, float (*uv)[2]) {
  for (int c = 0; c < 3; ++c) {
    if (sphere) sphere_map(modelview, m.vertices[f.vertex_index[c]], f.corner_normal[c], uv[c]);
    else std::copy_n(f.uv0[c], 2, uv[c]);
  }
}

// A group without material takes the node's colour as its diffuse colour, with no specular,
// ambient or shininess and no texture. True when the colour (in `c`) is opaque.
bool bind_node_colour(const Node* node, float alpha, float* c) {
  std::fill_n(c, 4, 1.0f);
  if (node) std::copy_n(node->colour, 4, c);
  c[3] *= alpha;
  const float zero[4] = {0, 0, 0, 1};
  glColor4fv(c);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, zero);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
  glDisable(GL_TEXTURE_2D);
  return c[3] == 1.0f;
}

// The colour a material's faces are drawn in, its alpha times the node's `alpha`; true when they
// are opaque.
bool surface_colour(const Material& material, float alpha, float* colour) {
  float ambient[4], specular[4], emission[4];
  material.Colours(colour, ambient, specular, emission);
  colour[3] *= alpha;
  return alpha == 1.0f && material.IsOpaque();
}

// A group's surface: its material's colours, shininess and texture, or without a material the
// node's colour. `colour` gets the colour faces are drawn in, its alpha times the node's `alpha`;
// true when the group is opaque.
bool bind_group(const Node* node, Material* material, float alpha, float* colour) {
  if (!material) return bind_node_colour(node, alpha, colour);
  glEnable(GL_TEXTURE_2D);
  material->Apply();
  return surface_colour(*material, alpha, colour);
}

// A transparent face record of the polygon buffer, drawn when the pass flushes it: its material's
// colours and texture (without one, no specular or ambient colour; the buffer switches texturing
// off), set up when the face before had another material...
void apply_face_material(const PolygonRecord& r) {
  const float zero[4] = {0, 0, 0, 1};
  if (r.material) {
    r.material->Apply();
  } else {
    second_unit_off();
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, zero);
  }
}

// ...then its corners as queued, in the record's colour (the buffer has placed the node's matrix,
// set lighting and begun the triangles).
void emit_face(const PolygonRecord& r) {
  glColor4fv(r.colour[0]);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, r.colour[0]);
  const bool second = r.flags & poly_flag::kSecondUnit;
  for (int c = 0; c < 3; ++c) {
    if (r.flags & poly_flag::kVertexColours) glColor4fv(r.colour[c]);
    glTexCoord2fv(r.uv0[c]);
    if (second) glMultiTexCoord2fv(GL_TEXTURE1, r.uv1[c]);
    glNormal3fv(r.normal[c]);
    glVertex3fv(r.position[c]);
  }
}

// Queues the faces (those of sub-material `material` when `by_id`) under the eye-space depth of
// their centroids; faces the buffer has no room for, or that lie outside the camera's range, are
// not drawn. Faces lit per vertex are coloured first.
void queue_transparent(Mesh& m, Node* node, const float* colour, bool unlit, bool vertex_lit,
                       Material* material = nullptr, bool by_id = false) {
  PolygonBuffer& buffer = polygon_buffer();
  buffer.mesh_face_drawer = mesh_face_drawer();
  float modelview[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  const bool colours = vertex_lit || (unlit && !m.colour_vertices.empty());
  const bool second = material && material->UsesSecondUnit();
  const bool sphere = material && material->NeedsSphereMap();
  for (size_t fi = 0; fi < m.faces.size() && fi < 0x10000; ++fi) {
    Face& f = m.faces[fi];
    if (by_id && f.material_id != material->id) continue;
    if (vertex_lit) m.LightFace(f);
    const Point3* v[3] = {m.Vertex(f.vertex_index[0]), m.Vertex(f.vertex_index[1]), m.Vertex(f.vertex_index[2])};
    if (!v[0] || !v[1] || !v[2]) continue;
    const Point3 centre{(v[0]->x + v[1]->x + v[2]->x) / 3, (v[0]->y + v[1]->y + v[2]->y) / 3, (v[0]->z + v[1]->z + v[2]->z) / 3};
    PolygonRecord* r = buffer.GetSlot(TransformPoint(modelview, centre).z);
    if (!r) continue;
    r->flags = poly_flag::kMeshFace | (unlit || vertex_lit ? poly_flag::kUnlit : 0) |
               (colours ? poly_flag::kVertexColours : 0) | (second ? poly_flag::kSecondUnit : 0);
    r->node = node;
    r->vertex_count = 3;
    r->texture0 = r->texture1 = 0;
    r->face = u16(fi);
    r->material = material;
    face_uv0(m, f, modelview, sphere, r->uv0);
    for (int c = 0; c < 3; ++c) {
      std::copy_n(f.uv1[c], 2, r->uv1[c]);
      std::copy_n(&v[c]->x, 3, r->position[c]);
      std::copy_n(&f.corner_normal[c].x, 3, r->normal[c]);
      std::copy_n(colour, 4, r->colour[c]);
      if (const u16 ci = f.colour_index[c]; colours && ci < m.colour_vertices.size()) {
        std::copy_n(m.colour_vertices[ci].data(), vertex_lit ? 4 : 3, r->colour[c]);
      }
    }
  }
}

// Moving pictures: each face's texture coordinates from its texture vertices through the UV
// transform of its surface's diffuse map (else reflection map) at the time of the material's
// scene; an "RGB Multiply" map stands for its two sub-maps, the first for unit 0, the second for
// unit 1.
void animate_texture_coordinates(Mesh& m, Material* material) {
  const Scene3D* scene = world().FindScene(material->scene_id);
  const i32 time = scene ? scene->current_time : world().time;
  const bool by_id = !material->sub_materials.empty();
  for (Face& f : m.faces) {
    Material* surface = by_id ? material->FindSubMaterial(f.material_id) : material;
    if (!surface) continue;
    TextureMap *first = nullptr, *second = nullptr;
    if (!surface->FaceMaps(&first, &second)) continue;
    for (int c = 0; c < 3; ++c) {
      if (f.tvertex_index[c] >= m.tvertices.size()) continue;
      const auto& t = m.tvertices[f.tvertex_index[c]];
      if (first && first->texture) first->TransformUV(t[0], t[1], time, &f.uv0[c][0], &f.uv0[c][1]);
      if (second && second->texture) second->TransformUV(t[0], t[1], time, &f.uv1[c][0], &f.uv1[c][1]);
    }
  }
}

// The world's first light seen from the node: its world position in the node's own space; none
// when the world has no light.
std::optional<Point3> first_light_in_object_space(const Node& node) {
  const PtrList& lights = world().lights;
  if (lights.Count() == 0) return std::nullopt;
  float m[16], inverse[16];
  lights.Get<Light>(0)->GetWorldMatrix(m);
  const Point3 p{m[12], m[13], m[14]};
  node.GetWorldMatrix(m);
  if (!Mat4Invert(inverse, m)) return p;
  return TransformPoint(inverse, p);
}

}  // namespace

MeshFaceDrawer mesh_face_drawer() { return {apply_face_material, emit_face}; }

void Mesh::Render() {
  if (Material* material = find_material(material_id); material && material->animated_maps)
    animate_texture_coordinates(*this, material);
  const Node* node = current_render_node();
  if (!node) return;
  const float alpha = node->GetAlpha();
  if (alpha <= 0.0f) return;
  if (alpha >= 1.0f && arrays && !(flags & mesh_flag::kNoArrays)) {
    DrawArrays();
    return;
  }
  const bool lit = glIsEnabled(GL_LIGHTING);
  const bool unlit = flags & mesh_flag::kUnlit;
  const bool texturing = glIsEnabled(GL_TEXTURE_2D);
  const Light* vertex_light = VertexLight();
  if (vertex_light) SetupLighting(*vertex_light);
  if (lit && (unlit || vertex_light)) glDisable(GL_LIGHTING);
  const bool colours = (unlit && !colour_vertices.empty()) || vertex_light;
  // The groups: the material's sub-materials (faces chosen by their id), or the material (or none)
  // with every face.
  Material* material = find_material(material_id);
  const bool by_id = material && !material->sub_materials.empty();
  const size_t groups = by_id ? material->sub_materials.size() : 1;
  std::optional<Point3> lamp;  // the world's first light in object space, for embossing
  bool lamp_known = false;
  for (size_t g = 0; g < groups; ++g) {
    Material* surface = by_id ? material->sub_materials[g] : material;
    const bool bump = surface && surface->maps[map_channel::kBump];
    if (bump && !lamp_known) {
      lamp = first_light_in_object_space(*node);
      lamp_known = true;
    }
    float colour[4];
    // The emboss passes bind the surface themselves.
    const bool opaque = bump ? surface_colour(*surface, alpha, colour) : bind_group(node, surface, alpha, colour);
    const bool second = surface && surface->UsesSecondUnit();
    if (vertex_light) {
      SetupLighting(surface);
      lighting.base[3] *= surface ? alpha : colour[3];
    }
    if (!opaque) {
      // Queued once, bump map or not: the buffer draws each face in its material, and three
      // queued copies would blend three times.
      queue_transparent(*this, const_cast<Node*>(node), colour, unlit || !lit, vertex_light, surface, by_id);
      if (second) second_unit_off();
      continue;
    }
    if (bump) {
      RenderEmbossed(*surface, by_id, lamp ? &*lamp : nullptr);
      if (second) second_unit_off();
      continue;
    }
    const bool sphere = surface && surface->NeedsSphereMap();
    float modelview[16] = {};
    if (sphere) glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glBegin(GL_TRIANGLES);
    for (Face& f : faces) {
      if (by_id && f.material_id != surface->id) continue;
      if (!Vertex(f.vertex_index[0]) || !Vertex(f.vertex_index[1]) || !Vertex(f.vertex_index[2])) continue;
      if (vertex_light) LightFace(f);
      float uv[3][2];
      face_uv0(*this, f, modelview, sphere, uv);
      for (int c = 0; c < 3; ++c) {
        glTexCoord2fv(uv[c]);
        if (second) glMultiTexCoord2fv(GL_TEXTURE1, f.uv1[c]);
        if (colours) {
          const u16 ci = f.colour_index[c];
          if (ci < colour_vertices.size()) glColor3fv(colour_vertices[ci].data());
        } else {
          glNormal3fv(&f.corner_normal[c].x);
        }
        glVertex3fv(&vertices[f.vertex_index[c]].x);
      }
    }
    glEnd();
    if (second) second_unit_off();
  }
  if (texturing) glEnable(GL_TEXTURE_2D);
  else glDisable(GL_TEXTURE_2D);
  if (lit && (unlit || vertex_light)) glEnable(GL_LIGHTING);
}

// Emboss bump mapping in three passes over the group's faces: the bump picture at half strength,
// plus half its negative sampled a little toward the light (so the sum is 0.5 where the surface is
// flat, more on slopes facing the light, less on those facing away), then the surface drawn
// normally and multiplied by twice that.
void Mesh::RenderEmbossed(Material& surface, bool by_id, const Point3* lamp) {
  const bool lighting_on = glIsEnabled(GL_LIGHTING);
  const float half_grey[4] = {0.5f, 0.5f, 0.5f, 1.0f}, black[4] = {0, 0, 0, 1};
  const float amount = surface.map_amount[map_channel::kBump];
  glEnable(GL_TEXTURE_2D);
  for (int pass = 0; pass < 3; ++pass) {
    GLint width = 0, height = 0;
    if (pass < 2) {
      glDisable(GL_LIGHTING);
      surface.ApplyWithBumpMap();
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
    }
    if (pass == 0) {
      glDisable(GL_BLEND);
      glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, half_grey);
      glColor4f(0, 0, 0, 1);
    } else if (pass == 1) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, black);
      glColor3f(0.5f, 0.5f, 0.5f);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    } else {
      surface.Apply();
      glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      if (lighting_on) glEnable(GL_LIGHTING);
      glColor4f(1, 1, 1, 1);
    }
    glBegin(GL_TRIANGLES);
    for (const Face& f : faces) {
      if (by_id && f.material_id != surface.id) continue;
      const Point3* v[3] = {Vertex(f.vertex_index[0]), Vertex(f.vertex_index[1]), Vertex(f.vertex_index[2])};
      if (!v[0] || !v[1] || !v[2]) continue;
      // Without a light there is nothing to shift toward, without a bump picture nothing to shift
      // across.
      const bool shift = pass == 1 && lamp && width > 0 && height > 0;
      const Point3 tangent = shift ? FaceTangent(f) : Point3{};
      for (int c = 0; c < 3; ++c) {
        float uv[2] = {f.uv0[c][0], f.uv0[c][1]};
        if (shift) {
          Point3 l, side;
          Point3Normalize(&l, *Point3Sub(&l, *lamp, *v[c]));
          Point3Cross(&side, f.corner_normal[c], tangent);
          uv[0] += Point3Dot(tangent, l) * amount / float(width);
          uv[1] -= Point3Dot(l, side) * amount / float(height);
        }
        glTexCoord2fv(uv);
        if (pass == 2) glNormal3fv(&f.corner_normal[c].x);
        glVertex3fv(&v[c]->x);
      }
    }
    glEnd();
  }
  if (lighting_on) glEnable(GL_LIGHTING);
  else glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
}

Point3 Mesh::FaceTangent(const Face& f) const {
  const Point3 *a = Vertex(f.vertex_index[0]), *b = Vertex(f.vertex_index[1]), *c = Vertex(f.vertex_index[2]);
  if (!a || !b || !c) return Point3{};
  const float ua = f.uv0[0][0], va = f.uv0[0][1], ub = f.uv0[1][0], vb = f.uv0[1][1], uc = f.uv0[2][0], vc = f.uv0[2][1];
  Point3 t;
  if (vc != vb) {
    // The point of edge BC level with A in v: u grows from A toward it, or away from it.
    const float r = (va - vb) / (vc - vb);
    Point3 bc, p;
    Point3Add(&p, *b, *Point3Scale(&bc, r, *Point3Sub(&bc, *c, *b)));
    Point3Sub(&t, p, *a);
    if (ub + r * (uc - ub) - ua < 0) Point3Negate(&t, t);
  } else {
    uc > ub ? Point3Sub(&t, *c, *b) : Point3Sub(&t, *b, *c);
  }
  return *Point3Normalize(&t, t);
}

void Mesh::DrawArrays() {
  if (!arrays) return;
  const MeshArrays& a = *arrays;
  const Node* node = current_render_node();
  const bool lit = glIsEnabled(GL_LIGHTING);
  const bool unlit = flags & mesh_flag::kUnlit;
  const Light* vertex_light = lit ? VertexLight() : nullptr;
  if (vertex_light) {
    SetupLighting(*vertex_light);
    arrays->colours.resize(a.VertexCount());
    glDisable(GL_LIGHTING);
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, 16, a.positions.data());
  if (lit && !unlit && !vertex_light) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, a.normals.data());
  }
  if (!a.colours.empty() && (unlit || vertex_light)) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, a.colours.data());
  }
  if (unlit) glDisable(GL_LIGHTING);
  const bool texturing = glIsEnabled(GL_TEXTURE_2D);
  float modelview[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, a.uv0.data());
  // Unit 1 reads the second mapping when a group's material puts a picture there.
  const bool second_mapping = std::any_of(a.groups.begin(), a.groups.end(), [](const ArrayGroup& g) {
    return g.material && g.material->UsesSecondUnit();
  });
  if (second_mapping) {
    glClientActiveTexture(GL_TEXTURE1);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, a.uv1.data());
    glClientActiveTexture(GL_TEXTURE0);
  }
  std::vector<GLsizei> counts;
  std::vector<const void*> starts;
  for (const ArrayGroup& g : a.groups) {
    if (g.count == 0) continue;
    float colour[4];
    const bool opaque = bind_group(node, g.material, 1.0f, colour);
    const bool second = g.material && g.material->UsesSecondUnit();
    if (vertex_light) SetupLighting(g.material);
    if (!opaque) {
      // A surface that is not opaque: the group's faces go to the polygon buffer.
      const bool by_id = g.material && g.material->parent;
      queue_transparent(*this, const_cast<Node*>(node), colour, unlit || !lit, vertex_light, g.material, by_id);
      if (second) second_unit_off();
      continue;
    }
    if (vertex_light) {
      for (u32 i = g.first; i < g.first + g.count; ++i) {
        float rgba[4];
        LightColour(&a.normals[3 * size_t(a.indices[i])], rgba);
        arrays->colours[a.indices[i]] = pack_colour(rgba);
      }
    }
    // A mirror-ball surface reads coordinates made for this view, its mapping left as it is.
    const bool sphere = g.material && g.material->NeedsSphereMap();
    if (sphere) {
      std::vector<float>& st = arrays->sphere_uv;
      st.resize(2 * a.VertexCount());
      for (u32 i = g.first; i < g.first + g.count; ++i) {
        const size_t v = a.indices[i];
        const Point3 p{a.positions[4 * v], a.positions[4 * v + 1], a.positions[4 * v + 2]};
        const Point3 n{a.normals[3 * v], a.normals[3 * v + 1], a.normals[3 * v + 2]};
        sphere_map(modelview, p, n, &st[2 * v]);
      }
      glTexCoordPointer(2, GL_FLOAT, 0, st.data());
    }
    if (!a.has_strips) {
      glDrawElements(GL_TRIANGLES, GLsizei(g.count), GL_UNSIGNED_SHORT, a.indices.data() + g.first);
    } else {
      const u16* first = a.strip_indices.data() + g.strip_first;
      if (g.loose) glDrawElements(GL_TRIANGLES, GLsizei(g.loose), GL_UNSIGNED_SHORT, first);
      counts.clear();
      starts.clear();
      const u16* at = first + g.loose;
      for (u32 n : g.strip_counts) {
        counts.push_back(GLsizei(n));
        starts.push_back(at);
        at += n;
      }
      if (!counts.empty())
        glMultiDrawElements(GL_TRIANGLE_STRIP, counts.data(), GL_UNSIGNED_SHORT, starts.data(), GLsizei(counts.size()));
    }
    if (sphere) glTexCoordPointer(2, GL_FLOAT, 0, a.uv0.data());
    if (second) second_unit_off();
  }
  if (second_mapping) {
    glClientActiveTexture(GL_TEXTURE1);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
  }
  if (texturing) glEnable(GL_TEXTURE_2D);
  else glDisable(GL_TEXTURE_2D);
  if (lit) glEnable(GL_LIGHTING);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
}

void Mesh::DrawPositions() {
  glBegin(GL_TRIANGLES);
  for (const Face& f : faces) {
    if (!Vertex(f.vertex_index[0]) || !Vertex(f.vertex_index[1]) || !Vertex(f.vertex_index[2])) continue;
    for (int c = 0; c < 3; ++c) glVertex3fv(&vertices[f.vertex_index[c]].x);
  }
  glEnd();
}

void Mesh::DrawFacing(const Point3& direction) {
  // Every face in the colour the caller set: a shadow caster is drawn in its shadow's colour, which
  // neither the node's colour (for faces without a material) may replace nor the polygon buffer
  // (see-through faces would come out a second time, where they stand, in their own colours).
  if (arrays) {
    const MeshArrays& a = *arrays;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(4, GL_FLOAT, 16, a.positions.data());
    glNormalPointer(GL_FLOAT, 0, a.normals.data());
    glDrawElements(GL_TRIANGLES, GLsizei(a.indices.size()), GL_UNSIGNED_SHORT, a.indices.data());
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    return;
  }
  glBegin(GL_TRIANGLES);
  for (const Face& f : faces) {
    if (Point3Dot(f.normal, direction) < 0.0f) continue;
    if (!Vertex(f.vertex_index[0]) || !Vertex(f.vertex_index[1]) || !Vertex(f.vertex_index[2])) continue;
    for (int c = 0; c < 3; ++c) {
      glNormal3fv(&f.corner_normal[c].x);
      glVertex3fv(&vertices[f.vertex_index[c]].x);
    }
  }
  glEnd();
}

}  // namespace e3d
