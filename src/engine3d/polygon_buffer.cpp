/*
 * Collects blended polygons into linked lists, one for each depth band, and draws them from the
 * farthest band to the nearest. A pass calls Reset(), fills the records that GetSlot() hands out,
 * then calls Flush(), which walks the lists and sends the records through a FlushState that skips
 * redundant OpenGL changes. Flush() leaves the records in place, so without a Reset() a second
 * call draws them again.
 */
#include "engine3d/polygon_buffer.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>

#include "engine3d/camera.h"
#include "engine3d/material.h"
#include "engine3d/node.h"
#include "engine3d/world.h"

namespace e3d {

PolygonBuffer& polygon_buffer() {
  static PolygonBuffer* buffer = [] {
    auto* b = new PolygonBuffer;
    // The bucket array has no initialiser, so it must be filled with kNoRecord before the first
    // GetSlot() or Walk() reads it as record indices.
    b->Reset(nullptr);
    return b;
  }();
  return *buffer;
}

Camera* PolygonBuffer::Reset(Camera* camera) {
  // The tails need no clearing: GetSlot() reads a tail only where the band already has a first
  // record.
  std::fill(std::begin(buckets_), std::end(buckets_), kNoRecord);
  lowest_ = kNoRecord;
  count_ = 0;
  if (camera) {
    near_ = camera->near_distance;
    far_ = camera->far_distance;
    // A zero here avoids dividing by an empty range; Bucket() then refuses every distance anyway.
    inverse_range_ = far_ > near_ ? 1.0f / (far_ - near_) : 0.0f;
  }
  return camera;
}

int PolygonBuffer::Bucket(float d) const {
  // Also refuses a NaN distance and a camera whose far distance is not beyond its near one.
  if (!(d >= near_ && d < far_)) return -1;
  // With near 4 and far 10000, distance 4 gives 16383 and 5002 gives 8191. Just short of far the
  // value falls slightly below 0, which the cast and the clamp bring to 0.
  const float band = 16383.0f - (d - near_) * 16384.0f * inverse_range_;
  return std::clamp(static_cast<int>(band), 0, kBuckets - 1);
}

PolygonRecord* PolygonBuffer::GetSlot(float z) {
  if (count_ >= kCapacity) return nullptr;
  const int b = Bucket(-z);
  if (b < 0) return nullptr;
  const u16 index = count_++;
  if (buckets_[b] == kNoRecord) {
    buckets_[b] = index;
    if (lowest_ == kNoRecord || b < lowest_) lowest_ = static_cast<u16>(b);
  } else {
    // Appending at the tail keeps submission order within a band.
    records_[tails_[b]].link = index;
  }
  tails_[b] = index;
  PolygonRecord& r = records_[index];
  // Wipes what an earlier pass left in the slot; the default link of kNoRecord also ends the
  // band's list here.
  r = PolygonRecord{};
  return &r;
}

namespace {

// The OpenGL state of a flush, changed only where a record needs another.
class FlushState {
 public:
  void End() {
    if (primitive_ != kNone) glEnd();
    primitive_ = kNone;
  }
  void Begin(GLenum primitive) {
    // Records of the same primitive and state share one glBegin. The setters below call End()
    // before they change anything, as OpenGL refuses such changes inside a glBegin.
    if (primitive_ == primitive) return;
    End();
    glBegin(primitive);
    primitive_ = primitive;
  }
  void Node(const e3d::Node* node, bool first) {
    // node_ starts out null, so without `first` an opening record in world space would pass for
    // already placed and keep the caller's matrix.
    if (!first && node == node_) return;
    End();
    node_ = node;
    const World3D& w = world();
    glLoadMatrixf(w.modelview);
    if (node) {
      float m[16];
      node->GetWorldMatrix(m);
      glMultMatrixf(m);
    }
  }
  void Enable(GLenum cap, bool on, int& cached) {
    // A cached -1 means unknown and equals neither 0 nor 1, so the first request always reaches
    // OpenGL.
    if (cached == int(on)) return;
    End();
    on ? glEnable(cap) : glDisable(cap);
    cached = on;
  }
  void Blend(bool additive) {
    if (additive_ == int(additive)) return;
    End();
    glBlendFunc(GL_SRC_ALPHA, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    additive_ = additive;
  }
  // True when it bound another texture.
  bool Texture(i32 name) {
    if (name == texture0_) return false;
    End();
    glBindTexture(GL_TEXTURE_2D, name == -1 ? 0 : GLuint(name));
    texture0_ = name;
    return true;
  }
  // Unit 1: on with that texture, off for 0. True when it changed.
  bool Texture1(i32 name) {
    if (name == texture1_) return false;
    End();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, GLuint(name));
    name ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Unit 0 must be active again, because Texture() and the texturing switch act on the active
    // unit.
    glActiveTexture(GL_TEXTURE0);
    texture1_ = name;
    return true;
  }
  // A mesh face's material, applied when it is not the one applied last (or a texture it set up
  // has been replaced since).
  void MeshMaterial(const PolygonRecord& r, void (*apply)(const PolygonRecord&)) {
    // Null is a valid material (a face without one), so a separate flag tells whether any was
    // applied.
    if (material_applied_ && r.material == material_) return;
    End();
    apply(r);
    material_ = r.material;
    material_applied_ = true;
    // -2 differs from the 0 and -1 that stand for no texture, so the next plain polygon rebinds
    // both units, and that in turn makes the next mesh face apply its material afresh.
    texture0_ = texture1_ = -2;  // the material set up its own textures, or none
  }
  void ForgetMaterial() { material_applied_ = false; }

  int lighting = -1, cull = -1, texturing = -1;
  i32 texture0_ = 0, texture1_ = 0;

 private:
  static constexpr GLenum kNone = ~GLenum(0);
  GLenum primitive_ = kNone;
  const e3d::Node* node_ = nullptr;
  int additive_ = -1;
  const Material* material_ = nullptr;
  bool material_applied_ = false;
};

void draw_polygon(const PolygonRecord& r, FlushState& s) {
  const bool vertex_colours = r.flags & poly_flag::kVertexColours;
  const bool lit = s.lighting == 1;
  const bool second = r.flags & poly_flag::kSecondUnit;
  s.Enable(GL_TEXTURE_2D, true, s.texturing);
  // Either binding replaces what the last mesh face's material set up.
  const bool unit0 = s.Texture(r.texture0), unit1 = s.Texture1(second ? r.texture1 : 0);
  if (unit0 || unit1) s.ForgetMaterial();
  if (!vertex_colours) {
    // A colour between glBegin and glEnd is fine: it only sets the current colour.
    glColor4fv(r.colour[0]);
  }
  const bool textured = r.texture0 != 0 && r.texture0 != -1;
  const int n = r.vertex_count == 3 ? 3 : 4;
  s.Begin(n == 3 ? GL_TRIANGLES : GL_QUADS);
  for (int i = 0; i < n; ++i) {
    if (vertex_colours) glColor4fv(r.colour[i]);
    if (textured) glTexCoord2fv(r.uv0[i]);
    if (second) glMultiTexCoord2fv(GL_TEXTURE1, r.uv1[i]);
    if (lit) glNormal3fv(r.normal[i]);
    glVertex3fv(r.position[i]);
  }
}

}  // namespace

void PolygonBuffer::Flush(bool keep_depth_writes) {
  if (count_ == 0) return;
  const GLboolean lighting_before = glIsEnabled(GL_LIGHTING);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (!keep_depth_writes) glDepthMask(GL_FALSE);
  second_unit_off();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);

  // The caches must start equal to the state set above: culling and texturing on, no texture on
  // either unit. Lighting stays unknown until the first record.
  FlushState s;
  s.cull = 1;
  s.texturing = 1;
  s.Blend(false);
  bool first = true;
  auto draw = [&](const PolygonRecord& r) {
    s.Node(r.node, first);
    first = false;
    const bool mesh_face = r.flags & poly_flag::kMeshFace;
    s.Enable(GL_LIGHTING, mesh_face && !(r.flags & poly_flag::kUnlit), s.lighting);
    s.Blend(r.flags & poly_flag::kAdditive);
    s.Enable(GL_CULL_FACE, !(r.flags & poly_flag::kTwoSided), s.cull);
    if (mesh_face) {
      if (!mesh_face_drawer.apply || !mesh_face_drawer.emit) return;
      s.Enable(GL_TEXTURE_2D, r.material != nullptr, s.texturing);
      // This has to come before Begin(), since applying a material changes state that is not
      // allowed inside glBegin.
      s.MeshMaterial(r, mesh_face_drawer.apply);
      s.Begin(GL_TRIANGLES);
      mesh_face_drawer.emit(r);
      return;
    }
    draw_polygon(r, s);
  };
  // The walk returns how many kSecondPass records it passed over, so the second walk is made only
  // when there are some.
  const int second = Walk(false, draw);
  s.End();
  if (second > 0) {
    glDisable(GL_DEPTH_TEST);
    Walk(true, draw);
    s.End();
    glEnable(GL_DEPTH_TEST);
  }
  lighting_before ? glEnable(GL_LIGHTING) : glDisable(GL_LIGHTING);
  second_unit_off();
  glEnable(GL_CULL_FACE);
  if (!keep_depth_writes) glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  // The records' nodes have replaced the modelview matrix, so the camera's is put back for what is
  // drawn next.
  glLoadMatrixf(world().modelview);
}

}  // namespace e3d
