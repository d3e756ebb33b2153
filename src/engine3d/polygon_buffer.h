// The transparent polygon buffer: blended geometry (transparent mesh faces, particles, flares)
// can't be drawn in scene-graph order, so a render pass asks this buffer for a record by the
// polygon's eye-space depth, fills it, and at the end of the pass the buffer draws every record
// from far to near. Depth is sorted by bucketing into 16384 bands between the camera's near and
// far distances (no sort, no allocation per frame); within a band, records keep submission order.
#pragma once

#include "base/types.h"

namespace e3d {

class Camera;
class Material;
class Node;

namespace poly_flag {
constexpr u16 kUnlit = 0x0001;
constexpr u16 kSecondPass = 0x0002;  // drawn after the others, without the depth test
constexpr u16 kAdditive = 0x0100;
constexpr u16 kTwoSided = 0x0200;
constexpr u16 kVertexColours = 0x0400;
constexpr u16 kSecondUnit = 0x0800;
constexpr u16 kMeshFace = 0x8000;
}  // namespace poly_flag

constexpr u16 kNoRecord = 0xFFFF;

// One buffered polygon. The submitter fills everything but the link.
struct PolygonRecord {
  u16 link = kNoRecord;  // next record of the same band
  u16 flags = 0;
  Node* node = nullptr;  // whose world matrix places the polygon; null: world space
  u16 vertex_count = 0;  // 3 a triangle, anything else a quad
  i32 texture0 = 0;      // OpenGL texture name of unit 0; -1 or 0 none
  i32 texture1 = 0;      // of unit 1; 0 none
  float colour[4][4] = {};  // RGBA; one per vertex with kVertexColours, else the first
  float position[4][3] = {};
  float normal[4][3] = {};
  float uv0[4][2] = {};
  float uv1[4][2] = {};
  // A mesh face (kMeshFace): its index in the node's mesh and its material.
  u16 face = 0;
  Material* material = nullptr;
};

// Draws mesh-face records, given by the mesh classes (faces, materials, vertex colours); until
// then such records are left undrawn. `apply` sets up a record's material (or its lack), outside
// glBegin; the buffer calls it only when the material differs from the one applied last. `emit`
// gives the record's colour and corners inside the buffer's glBegin(GL_TRIANGLES).
struct MeshFaceDrawer {
  void (*apply)(const PolygonRecord& record) = nullptr;
  void (*emit)(const PolygonRecord& record) = nullptr;
};

class PolygonBuffer {
 public:
  static constexpr int kCapacity = 4096;
  static constexpr int kBuckets = 16384;

  // Empties the buffer and takes the near and far distances of `camera` (kept when null). Returns
  // the camera.
  Camera* Reset(Camera* camera);
  // The record for a polygon at eye-space z (in front of the camera at negative z), or null when
  // the buffer is full or the polygon lies outside [near, far).
  PolygonRecord* GetSlot(float z);
  // Draws every record from far to near (records with kSecondPass after all others, without the
  // depth test), then empties nothing: the passes reset the buffer.
  void Flush(bool keep_depth_writes);

  // The band of a distance in front of the camera (16383 nearest, 0 farthest); -1 outside.
  int Bucket(float distance) const;
  // The records in drawing order of one pass (flag kSecondPass clear or set): `visit` is called
  // for each; returns the number of records with the other setting of the flag.
  template <class F>
  int Walk(bool second_pass, F&& visit) const;

  int Count() const { return count_; }
  float Near() const { return near_; }
  float Far() const { return far_; }
  PolygonRecord& Record(int i) { return records_[i]; }

  MeshFaceDrawer mesh_face_drawer;

 private:
  PolygonRecord records_[kCapacity];
  u16 buckets_[kBuckets];  // first record of each band
  u16 tails_[kBuckets];    // last record of each band (valid where the band has a first)
  u16 count_ = 0;
  u16 lowest_ = kNoRecord;
  float near_ = 4, far_ = 10000, inverse_range_ = 1.0f / 9996.0f;
};

template <class F>
int PolygonBuffer::Walk(bool second_pass, F&& visit) const {
  if (lowest_ == kNoRecord) return 0;
  int visited = 0, others = 0;
  for (int b = lowest_; b < kBuckets && visited < count_; ++b) {
    for (u16 i = buckets_[b]; i != kNoRecord && visited < count_; i = records_[i].link, ++visited) {
      const PolygonRecord& r = records_[i];
      if (((r.flags & poly_flag::kSecondPass) != 0) == second_pass) visit(r);
      else ++others;
    }
  }
  return others;
}

// The world's buffer.
PolygonBuffer& polygon_buffer();

}  // namespace e3d
