// Node picking, bounds and placement: rays cast into a scene tree (each node tests its mesh face
// by face, or its bounding sphere, and hands the ray on to its children in their own space), the
// sorted hit list, the world-space culling boxes of subtrees, and two placements: turning a node
// to look at a point and dragging it after a screen position along chosen world axes.
#pragma once

#include <vector>

#include "base/types.h"
#include "engine3d/math3d.h"

namespace e3d {

class Mesh;
class Node;

// A ray in some node's space; a maximum distance of 0 means none. Distances are in units of the
// direction in that space.
struct PickRay {
  Point3 origin, direction;
  float max_distance = 0;
};

namespace ray_mode {
constexpr u32 kTexture = 1;   // fill the texture coordinates of mesh hits
constexpr u32 kColour = 2;    // fill the colour of mesh hits
constexpr u32 kNormal = 4;    // fill the interpolated normal of mesh hits
constexpr u32 kNearest = 8;   // keep the nearest hit only, in the first entry
constexpr u32 kSpheres = 0x10;  // meshes by their bounding sphere only
}  // namespace ray_mode

struct RayHit {
  Node* node = nullptr;
  i32 face = -1;      // -1 for a sphere hit
  i32 material = -1;  // the face's material id
  float distance = 0;
  Point3 point;       // in the node's space
  Point3 normal;
  float colour[4] = {};
  float u = 0, v = 0;
};

// Hits sorted by distance (equal distances in the order found). Grows 16 entries at a time.
class HitList {
 public:
  const std::vector<RayHit>& hits() const { return hits_; }
  size_t size() const { return hits_.size(); }
  size_t capacity() const { return hits_.capacity(); }
  bool empty() const { return hits_.empty(); }
  const RayHit& operator[](size_t i) const { return hits_[i]; }
  void clear() { hits_.clear(); }
  // Before the first hit of greater distance.
  void Insert(const RayHit& hit);
  void InsertAt(size_t index, const RayHit& hit);
  // The first entry, made when the list is empty.
  void SetFirst(const RayHit& hit);

 private:
  void Grow();
  std::vector<RayHit> hits_;
};

// Picking of the subtree under `node`, the ray in the node's own space; non-zero when the list
// holds hits afterwards (a mesh node: its mesh's hit count when that is not zero).
i32 RayIntersect(Node& node, const PickRay& ray, u32 mode, HitList& hits);
// The mesh's faces (rejected whole by its sphere and box first); the number of hits recorded.
i32 MeshRayIntersect(const Mesh& mesh, const PickRay& ray, u32 mode, HitList& hits, Node* node);

// The culling box (world space) and its validity flag: valid when its diagonal is longer than
// 0.0001.
void SetBoundingBox(Node& node, const float* box);
// The culling box recomputed from the subtree's meshes, own boxes and spheres; false (and the box
// not valid) when nothing in it has content.
bool UpdateSubtreeBounds(Node& node);
// Points the node's -z axis at a world position.
void LookAt(Node& node, const Point3& target, const Point3& up);
// Moves the node after screen position (x, y) along the world axes switched on, keeping the grab
// point (in the node's space) under the pointer. Returns the last bounds update's result.
bool DragOnScreen(Node& node, float x, float y, bool axis_x, bool axis_y, bool axis_z, const Point3& grab);

}  // namespace e3d
