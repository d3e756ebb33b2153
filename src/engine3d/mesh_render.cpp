// Drawing a mesh for the node being rendered: through its drawing arrays when it has them and the
// node is opaque, face by face otherwise.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "engine3d/mesh.h"
#include "engine3d/node.h"

namespace e3d {
namespace {

// A group without material takes the node's colour as its diffuse colour, with no specular,
// ambient or shininess and no texture. True when the colour is opaque.
bool bind_node_colour(const Node* node, float alpha) {
  float c[4] = {1, 1, 1, 1};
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

// Transparent geometry is blended over what is drawn, without writing depth.
struct Blending {
  explicit Blending(bool on) : on_(on) {
    if (!on_) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
  }
  ~Blending() {
    if (!on_) return;
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
  }
  bool on_;
};

}  // namespace

void Mesh::Render() {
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
  if (lit && unlit) glDisable(GL_LIGHTING);
  const bool opaque = bind_node_colour(node, alpha);
  Blending blend(!opaque);
  const bool colours = unlit && !colour_vertices.empty();
  glBegin(GL_TRIANGLES);
  for (const Face& f : faces) {
    if (!Vertex(f.vertex_index[0]) || !Vertex(f.vertex_index[1]) || !Vertex(f.vertex_index[2])) continue;
    for (int c = 0; c < 3; ++c) {
      glTexCoord2fv(f.uv0[c]);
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
  if (lit && unlit) glEnable(GL_LIGHTING);
}

void Mesh::DrawArrays() {
  if (!arrays) return;
  const MeshArrays& a = *arrays;
  const Node* node = current_render_node();
  const bool lit = glIsEnabled(GL_LIGHTING);
  const bool unlit = flags & mesh_flag::kUnlit;
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, 16, a.positions.data());
  if (lit && !unlit) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, a.normals.data());
  }
  if (!a.colours.empty() && unlit) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, a.colours.data());
  }
  if (unlit) glDisable(GL_LIGHTING);
  const bool texturing = glIsEnabled(GL_TEXTURE_2D);
  std::vector<GLsizei> counts;
  std::vector<const void*> starts;
  for (const ArrayGroup& g : a.groups) {
    if (g.count == 0) continue;
    const bool opaque = bind_node_colour(node, 1.0f);
    Blending blend(!opaque);
    if (!a.has_strips) {
      glDrawElements(GL_TRIANGLES, GLsizei(g.count), GL_UNSIGNED_SHORT, a.indices.data() + g.first);
      continue;
    }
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
  if (texturing) glEnable(GL_TEXTURE_2D);
  if (lit) glEnable(GL_LIGHTING);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
}

void Mesh::DrawFacing(const Point3& direction) {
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
