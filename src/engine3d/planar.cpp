/*
 * Confines drawing to the pixels of one flat node through the stencil buffer, then alters a matrix
 * so that what is drawn next comes out mirrored or flattened. Both Begin steps mark the pixels
 * first and leave the stencil test on and a matrix pushed until the matching End step, so they
 * must be paired and not nested. On entry the modelview matrix must hold the camera's view alone,
 * because both steps work in world space behind it.
 */
#include "engine3d/planar.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "base/guest_memory.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

// Colour and depth writes off, the stencil cleared and every pixel `node` covers marked 1, then
// only marked pixels pass. The node is drawn under its parent's world matrix; faces it hands to
// the polygon buffer (a surface drawn see-through) mark their pixels too.
void mark_stencil(Node& node) {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glStencilFunc(GL_ALWAYS, 1, 1);
  // REPLACE for all three outcomes writes the 1 even where the depth test fails, so nearer
  // geometry cuts no holes in the marks.
  glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
  float parent[16];
  if (node.Parent()) node.Parent()->GetWorldMatrix(parent);
  else Mat4SetIdentity(parent);
  PolygonBuffer& transparent = polygon_buffer();
  // Drops any records still in the shared buffer, so an earlier pass must have flushed its own by
  // now.
  transparent.Reset(world().camera);
  glPushMatrix();
  glMultMatrixf(parent);
  // The qualified call bypasses overrides: a hidden mirror's own Render() would draw nothing and
  // mark nothing.
  node.Node::Render();
  glPopMatrix();
  transparent.Flush(false);
}

void draw_marked_only() {
  glStencilFunc(GL_EQUAL, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
}

Material* mirror_material(const Node& node) { return node.mesh ? find_material(node.mesh->material_id) : nullptr; }

}  // namespace

void ReflectionMatrix(float* m, const Point3& n) {
  const float a = n.x, b = n.y, c = n.z;
  // Symmetric, so row or column order makes no difference. For n = (0, 0, 1) it is diag(1, 1, -1,
  // 1), taking (2, 3, 4) to (2, 3, -4).
  const float r[16] = {1 - 2 * a * a, -2 * a * b,    -2 * a * c,    0,  //
                       -2 * a * b,    1 - 2 * b * b, -2 * b * c,    0,  //
                       -2 * a * c,    -2 * b * c,    1 - 2 * c * c, 0,  //
                       0,             0,             0,             1};
  std::memcpy(m, r, sizeof r);
}

void PlanarProjectionMatrix(float* m, const float* p, const float* l) {
  const float dot = p[0] * l[0] + p[1] * l[1] + p[2] * l[2] + p[3] * l[3];
  // This is dot * I - l * p^T, stored by columns. Plane y = 0 with a light at (0, 10, 0, 1) gives
  // dot = 10; the point (1, 5, 0, 1) becomes (10, 0, 0, 5), which is (2, 0, 0) after the divide by
  // w.
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) m[4 * col + row] = (row == col ? dot : 0.0f) - l[row] * p[col];
}

// ---- Mirror ---------------------------------------------------------------------------------------------

PlanarReflection::PlanarReflection() {
  SetName("Unnamed %s", GetClassName());
  World3D& w = world();
  if (w.reflections.Find(this) < 0) w.reflections.Push(this);
}

PlanarReflection::~PlanarReflection() { world().reflections.Remove(this); }

bool PlanarReflection::IsA(const char* name) const {
  return (name && std::strcmp(name, "PlanarReflection") == 0) || Node::IsA(name);
}

void PlanarReflection::Render() {
  if (!hidden) Node::Render();
}

void PlanarReflection::RenderReflected() {
  if (!hidden) Node::Render();
}

void PlanarReflection::BeginReflection() {
  // The stencil is written however transparent the mirror is drawn afterwards.
  Material* material = mirror_material(*this);
  saved_transparency = 0.5f;
  if (material) {
    saved_transparency = material->transparency;
    material->transparency = 0.0f;
  }
  mark_stencil(*this);
  // Restored before anything else is drawn, since the material is found by id and other meshes may
  // use it.
  if (material) material->transparency = saved_transparency;
  draw_marked_only();

  float modelview[16], inverse[16], r[16], world_matrix[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  GetWorldMatrix(world_matrix);
  Point3 n{world_matrix[8], world_matrix[9], world_matrix[10]};
  ReflectionMatrix(r, n);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  // The projection becomes P * V * R * V^-1, so a vertex sent through V * M ends as P * V * R * M,
  // reflected in world space. Kept out of the modelview matrix, the reflection survives
  // PolygonBuffer::Flush(), which reloads that matrix.
  glMultMatrixf(modelview);
  glMultMatrixf(r);
  if (Mat4Invert(inverse, modelview)) glMultMatrixf(inverse);
  glCullFace(GL_FRONT);  // mirrored triangles wind the other way
  glMatrixMode(GL_MODELVIEW);
}

void PlanarReflection::EndReflection() {
  glCullFace(GL_BACK);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glDisable(GL_STENCIL_TEST);
}

void PlanarReflection::DrawMirror() { Node::Render(); }

// ---- Shadow surface -----------------------------------------------------------------------------------------

PlanarShadow::PlanarShadow() {
  SetName("Unnamed %s", GetClassName());
  World3D& w = world();
  if (w.shadows.Find(this) < 0) w.shadows.Push(this);
}

PlanarShadow::~PlanarShadow() { world().shadows.Remove(this); }

bool PlanarShadow::IsA(const char* name) const {
  return (name && std::strcmp(name, "PlanarShadow") == 0) || Node::IsA(name);
}

void PlanarShadow::BeginShadow(const Light& light) {
  mark_stencil(*this);
  draw_marked_only();
  glPushMatrix();

  float w[16];
  GetWorldMatrix(w);
  Point3 normal{w[8], w[9], w[10]};
  const Point3 at{w[12], w[13], w[14]};
  if (UserPropertyCount() > 0) {
    const char* first = static_cast<const char*>(guest::host_ptr(UserProperty(0)));
    Point3 given;
    if (first && std::strncmp(first, "SNORMAL=", 8) == 0 &&
        std::sscanf(first, "SNORMAL=(%f,%f,%f)", &given.x, &given.y, &given.z) == 3)
      normal = given;
  }
  // The last term puts the node's position on the plane: normal (0, 1, 0) at height 2 gives d =
  // -2.
  const float plane[4] = {normal.x, normal.y, normal.z, -Point3Dot(normal, at)};
  float l[16];
  light.GetWorldMatrix(l);
  const float from[4] = {light.type == kDirectional ? l[8] : l[12], light.type == kDirectional ? l[9] : l[13],
                         light.type == kDirectional ? l[10] : l[14], light.type == kDirectional ? 0.0f : 1.0f};
  float s[16];
  PlanarProjectionMatrix(s, plane, from);
  glMultMatrixf(s);

  glDisable(GL_LIGHTING);
  // A texture left bound by the surface would tint the shadow with whatever texel lies under the
  // casters' last texture coordinate.
  glDisable(GL_TEXTURE_2D);
  // The flattened casters lie in the surface's own plane; the negative offset pulls them towards
  // the viewer so that they pass the depth test.
  glPolygonOffset(-2.0f, -1.0f);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glDepthMask(GL_FALSE);
  glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void PlanarShadow::EndShadow() {
  glDisable(GL_STENCIL_TEST);
  if (world().lighting) glEnable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glPopMatrix();
}

}  // namespace e3d
