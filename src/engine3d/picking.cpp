/*
 * Finds what a ray strikes in the node tree, keeps the nodes' culling boxes current, and turns or
 * drags nodes. A pick carries the ray down the tree, converting it into each child's space, and
 * gathers hits in one shared list whose first entry serves as the limit for nearest-hit searches.
 * Hit points and normals therefore stay in the space of the node that was struck. Culling boxes
 * are kept in world space, so a drag shifts those of the moved subtree and then rebuilds those of
 * its ancestors.
 */
#include "engine3d/picking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

Point3 add(const Point3& a, const Point3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 sub(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 scaled(const Point3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Point3 cross(const Point3& a, const Point3& b) {
  Point3 c;
  Point3Cross(&c, a, b);
  return c;
}
Point3 normalized(const Point3& v) {
  Point3 n;
  Point3Normalize(&n, v);
  return n;
}
// The upper 3x3 part of m applied to a direction.
Point3 turn(const float* m, const Point3& d) {
  // The matrix is column-major, so m[0..2] is the image of the x axis. The translation in
  // m[12..14] is left out because a direction has no position.
  return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z, m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

// In a nearest search the first entry is the distance to beat; `none` stands in while the list is
// empty.
float first_distance_or(const HitList& hits, float none) { return hits.empty() ? none : hits[0].distance; }

// Slab test: the origin inside, or the farthest entering plane (at t >= 0) with the hit point on
// the box's two other axes.
bool ray_hits_box(const PickRay& ray, const float* box) {
  const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
  const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
  bool inside = true;
  // -1 marks an axis without a candidate plane, either because the origin lies between its two
  // sides or because the ray runs parallel to them. With o = -5, a near side at 0 and d = 1, the
  // entry is 5.
  float plane[3] = {-1, -1, -1};
  for (int k = 0; k < 3; ++k) {
    if (o[k] < box[k]) {
      inside = false;
      if (d[k] != 0) plane[k] = (box[k] - o[k]) / d[k];
    } else if (o[k] > box[3 + k]) {
      inside = false;
      if (d[k] != 0) plane[k] = (box[3 + k] - o[k]) / d[k];
    }
  }
  if (inside) return true;
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (plane[k] > plane[axis]) axis = k;
  // A largest entry still below 0 means the box lies behind the origin, or the ray runs parallel
  // to a side it is outside of.
  if (!(plane[axis] >= 0)) return false;
  for (int k = 0; k < 3; ++k) {
    if (k == axis) continue;
    const float p = o[k] + plane[axis] * d[k];
    if (p < box[k] || p > box[3 + k]) return false;
  }
  return true;
}

// The colours of a face's corners for a colour hit.
void corner_colours(const Mesh& mesh, const Face& f, float (*c)[4]) {
  // Vertex colours win over the material. An index beyond the colour array gives white for that
  // corner, and so does a mesh with neither colours nor a material that can be found.
  if (!mesh.colour_vertices.empty()) {
    for (int k = 0; k < 3; ++k) {
      const u16 i = f.colour_index[k];
      if (i < mesh.colour_vertices.size()) std::memcpy(c[k], mesh.colour_vertices[i].data(), 4 * sizeof(float));
      else c[k][0] = c[k][1] = c[k][2] = c[k][3] = 1;
    }
    return;
  }
  float rgba[4] = {1, 1, 1, 1};
  if (const Material* m = mesh.material_id == -1 ? nullptr : find_material(mesh.material_id)) {
    // A material with sub-materials is only a container: the face's id picks the one to use, and
    // white stays if there is none.
    if (!m->sub_materials.empty()) m = m->FindSubMaterial(f.material_id);
    if (m) rgba[0] = m->diffuse[0], rgba[1] = m->diffuse[1], rgba[2] = m->diffuse[2], rgba[3] = 1 - m->transparency;
  }
  for (int k = 0; k < 3; ++k) std::memcpy(c[k], rgba, sizeof rgba);
}

}  // namespace

void HitList::Grow() {
  // Makes room in steps of 16 entries, and only when the list is full: 0 entries reserve 16, and
  // 16 entries reserve 32.
  if (hits_.size() == hits_.capacity()) hits_.reserve((hits_.size() / 16 + 1) * 16);
}

// Keeps a list that is in ascending order so. Equal distances stay in order of arrival: a new 5
// put into 2, 5, 8 lands between the old 5 and the 8.
void HitList::Insert(const RayHit& hit) {
  Grow();
  auto at = std::upper_bound(hits_.begin(), hits_.end(), hit.distance,
                             [](float d, const RayHit& h) { return d < h.distance; });
  hits_.insert(at, hit);
}

// Places a hit by position without looking at its distance, so the order is up to the caller. An
// index past the end appends.
void HitList::InsertAt(size_t index, const RayHit& hit) {
  Grow();
  hits_.insert(hits_.begin() + std::ptrdiff_t(std::min(index, hits_.size())), hit);
}

void HitList::SetFirst(const RayHit& hit) {
  if (hits_.empty()) InsertAt(0, hit);
  else hits_[0] = hit;
}

// Takes the ray in the mesh's own space, and rejects by sphere and box before the per-face work.
// The result counts the hits accepted, not the list's growth: in nearest mode, faces met at
// distances 9, 4 and 6 give 2, while the list holds just the one at 4.
i32 MeshRayIntersect(const Mesh& mesh, const PickRay& ray, u32 mode, HitList& hits, Node* node) {
  const Ray r{ray.origin, ray.direction};
  const float r2 = mesh.sphere_radius * mesh.sphere_radius;
  if (!RaySphereTest(r, mesh.sphere_centre, r2) || !ray_hits_box(ray, mesh.box)) return 0;
  float t1 = 0, t2 = 0;
  RaySphereRoots(r, mesh.sphere_centre, r2, &t1, &t2);
  const bool nearest = mode & ray_mode::kNearest;
  // The mesh can be skipped only when both crossings of its sphere lie beyond the current first
  // hit; with one of them nearer, a face might still win.
  if (nearest && !hits.empty() && t1 > hits[0].distance && t2 > hits[0].distance) return 0;
  // In this mode the sphere itself is the target, so no face is tested and the hit carries no
  // face, material or colour of its own.
  if (mode & ray_mode::kSpheres) {
    RayHit h;
    h.node = node;
    h.distance = t1 >= 0 ? t1 : t2;
    h.point = add(ray.origin, scaled(ray.direction, h.distance));
    nearest ? hits.SetFirst(h) : hits.Insert(h);
    return 1;
  }
  float best = nearest ? first_distance_or(hits, 1e38f) : 1e38f;
  i32 count = 0;
  for (size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    const Point3 *a = mesh.Vertex(f.vertex_index[0]), *b = mesh.Vertex(f.vertex_index[1]),
                 *c = mesh.Vertex(f.vertex_index[2]);
    if (!a || !b || !c) continue;
    // One-sided: back faces and faces seen edge-on are never hit.
    const Point3 e1 = sub(*b, *a), e2 = sub(*c, *a);
    const Point3 p = cross(ray.direction, e2);
    // From here u and v are still multiplied by det, so they are compared with det instead of 1
    // and the division waits until the face is known to be hit. With det = 2, u = 0.5 and v = 1
    // pass, since 1.5 <= 2, and become 0.25 and 0.5.
    const float det = Point3Dot(e1, p);
    if (det < 0.0001f) continue;
    const Point3 s = sub(ray.origin, *a);
    float u = Point3Dot(s, p);
    if (u < 0 || u > det) continue;
    const Point3 q = cross(s, e1);
    float v = Point3Dot(ray.direction, q);
    if (v < 0 || u + v > det) continue;
    const float t = Point3Dot(e2, q) / det;
    u /= det, v /= det;
    // A max_distance of 0 means no limit; otherwise a hit exactly at the limit is already too far.
    if (t < 0 || (ray.max_distance != 0 && t >= ray.max_distance)) continue;
    if (nearest) {
      if (t >= best) continue;
      best = t;
    }
    RayHit h;
    h.node = node;
    h.face = i32(i);
    h.material = f.material_id;
    h.distance = t;
    h.point = add(ray.origin, scaled(ray.direction, t));
    // The weights of the three corners sum to 1: w belongs to the first, u to the second and v to
    // the third. Colour, normal and texture coordinates are all blended with them, and the blended
    // normal is not brought back to unit length.
    const float w = 1 - u - v;
    if (mode & ray_mode::kColour) {
      float cc[3][4];
      corner_colours(mesh, f, cc);
      for (int k = 0; k < 4; ++k) h.colour[k] = w * cc[0][k] + u * cc[1][k] + v * cc[2][k];
    }
    if (mode & ray_mode::kNormal)
      h.normal = add(add(scaled(f.corner_normal[0], w), scaled(f.corner_normal[1], u)), scaled(f.corner_normal[2], v));
    if (mode & ray_mode::kTexture) {
      h.u = w * f.uv0[0][0] + u * f.uv0[1][0] + v * f.uv0[2][0];
      h.v = w * f.uv0[0][1] + u * f.uv0[1][1] + v * f.uv0[2][1];
    }
    nearest ? hits.SetFirst(h) : hits.Insert(h);
    ++count;
  }
  return count;
}

// Expects the ray in the space of `node`, after its own local matrix; only the children's matrices
// are undone here. Children go first, so in nearest mode the node's own geometry has to beat their
// hits. A non-zero result may stem from hits already in the list, not just from this node.
i32 RayIntersect(Node& node, const PickRay& ray, u32 mode, HitList& hits) {
  for (Node* c = node.FirstChild(); c; c = c->NextSibling()) {
    float inverse[16];
    if (!Mat4Invert(inverse, c->local)) continue;  // a flattened child can't be hit
    PickRay local;
    local.origin = TransformPoint(inverse, ray.origin);
    local.direction = normalized(turn(inverse, ray.direction));
    local.max_distance = ray.max_distance;
    RayIntersect(*c, local, mode, hits);
  }
  // Tested after the children on purpose: the flag exempts the node's own geometry, while its
  // descendants can still be hit.
  if (node.flags & node_flag::kNoRayCast) return !hits.empty();
  if (node.mesh) {
    // A node with a mesh is never tried by its node sphere, even when the ray misses the mesh.
    if (const i32 n = MeshRayIntersect(*node.mesh, ray, mode, hits, &node)) return n;
  } else if (RaySphereTest(Ray{ray.origin, ray.direction}, node.sphere_centre, node.sphere_radius * node.sphere_radius)) {
    const bool nearest = mode & ray_mode::kNearest;
    const float best = nearest ? first_distance_or(hits, 1e38f) : 1e38f;
    float t1 = 0, t2 = 0;
    RaySphereRoots(Ray{ray.origin, ray.direction}, node.sphere_centre, node.sphere_radius * node.sphere_radius, &t1, &t2);
    if (!(nearest && t1 > best && t2 > best)) {
      RayHit h;
      h.node = &node;
      h.distance = t1 >= 0 ? t1 : t2;
      h.point = add(ray.origin, scaled(ray.direction, h.distance));
      h.normal = normalized(sub(h.point, node.sphere_centre));
      h.colour[0] = node.colour[0], h.colour[1] = node.colour[1], h.colour[2] = node.colour[2], h.colour[3] = 0;
      // Unlike SetFirst, this pushes earlier hits back instead of replacing the first, so a
      // nearest search can leave more than one entry.
      nearest ? hits.InsertAt(0, h) : hits.Insert(h);
      return 1;
    }
  }
  return !hits.empty();
}

// The box is six floats, minimum corner then maximum corner. It is copied in either case, but a
// diagonal of 0.0001 or less leaves it marked invalid.
void SetBoundingBox(Node& node, const float* box) {
  std::memcpy(node.cull_box, box, sizeof node.cull_box);
  const Point3 diagonal{box[3] - box[0], box[4] - box[1], box[5] - box[2]};
  if (Point3Length(diagonal) > 0.0001f) node.flags |= node_flag::kCullBoxValid;
  else node.flags &= ~node_flag::kCullBoxValid;
}

namespace {

bool has_content(const Node& n) { return !(n.flags & node_flag::kNoRender) && (n.mesh || n.sphere_radius != 0); }

bool descendant_has_content(const Node& n) {
  for (const Node* c = n.FirstChild(); c; c = c->NextSibling())
    if (has_content(*c) || descendant_has_content(*c)) return true;
  return false;
}

// Widens `box`, in world space, by one extent per node: the mesh's box if it is drawn, else the
// node's own box if it has any size, else the cube around its sphere. A node with none of these
// adds nothing itself, but its children are still visited.
void grow_box(const Node& n, float* box) {
  float local[6];
  if (n.mesh && !(n.flags & node_flag::kNoRender)) {
    std::memcpy(local, n.mesh->box, sizeof local);
  } else if (n.own_box[3] != n.own_box[0] || n.own_box[4] != n.own_box[1] || n.own_box[5] != n.own_box[2]) {
    std::memcpy(local, n.own_box, sizeof local);
  } else if (n.sphere_radius != 0) {
    const Point3& c = n.sphere_centre;
    const float r = n.sphere_radius;
    const float b[6] = {c.x - r, c.y - r, c.z - r, c.x + r, c.y + r, c.z + r};
    std::memcpy(local, b, sizeof local);
  } else {
    for (const Node* c = n.FirstChild(); c; c = c->NextSibling()) grow_box(*c, box);
    return;
  }
  float m[16];
  n.GetWorldMatrix(m);
  const Point3 lo = TransformPoint(m, Point3{local[0], local[1], local[2]});
  const Point3 hi = TransformPoint(m, Point3{local[3], local[4], local[5]});
  box[0] = std::min(box[0], lo.x), box[1] = std::min(box[1], lo.y), box[2] = std::min(box[2], lo.z);
  box[3] = std::max(box[3], hi.x), box[4] = std::max(box[4], hi.y), box[5] = std::max(box[5], hi.z);
  for (const Node* c = n.FirstChild(); c; c = c->NextSibling()) grow_box(*c, box);
}

// Culling boxes are in world space, so moving a node moves every valid box below it by the same
// world offset, whatever the local matrices are.
void shift_boxes(Node& n, const Point3& d) {
  if (n.flags & node_flag::kCullBoxValid) {
    n.cull_box[0] += d.x, n.cull_box[1] += d.y, n.cull_box[2] += d.z;
    n.cull_box[3] += d.x, n.cull_box[4] += d.y, n.cull_box[5] += d.z;
  }
  for (Node* c = n.FirstChild(); c; c = c->NextSibling()) shift_boxes(*c, d);
}

}  // namespace

bool UpdateSubtreeBounds(Node& node) {
  // Only descendants count here: a leaf ends up without a valid box even if it has a mesh. Once a
  // descendant qualifies, the node's own extent goes into the box too.
  if (!descendant_has_content(node)) {
    node.flags &= ~node_flag::kCullBoxValid;
    return false;
  }
  // Starts inside out, so that the first extent added replaces all six values.
  float box[6] = {1e38f, 1e38f, 1e38f, -1e38f, -1e38f, -1e38f};
  grow_box(node, box);
  std::memcpy(node.cull_box, box, sizeof box);
  const bool valid = box[3] != box[0] || box[4] != box[1] || box[5] != box[2];
  if (valid) node.flags |= node_flag::kCullBoxValid;
  else node.flags &= ~node_flag::kCullBoxValid;
  return valid;
}

void LookAt(Node& node, const Point3& target, const Point3& up) {
  float w[16];
  node.GetWorldMatrix(w);
  Point3 p{w[12], w[13], w[14]};
  // The node's z axis points away from the target, so it looks along -z as an OpenGL camera does.
  // From the origin toward (0, 0, -5) with up (0, 1, 0), z is (0, 0, 1), x is (1, 0, 0) and y is
  // (0, 1, 0).
  const Point3 z = scaled(normalized(sub(target, p)), -1);
  Point3 x = normalized(cross(up, z));
  Point3 y = cross(z, x);
  Point3 zl = z;
  // The local matrix is relative to the parent, so position and axes are taken out of world space.
  // The axes are not normalised again, which lets them cancel the parent's scale.
  if (Node* parent = node.Parent()) {
    float pw[16], inverse[16];
    parent->GetWorldMatrix(pw);
    if (Mat4Invert(inverse, pw)) {
      p = TransformPoint(inverse, p);
      x = turn(inverse, x);
      y = turn(inverse, y);
      zl = turn(inverse, z);
    }
  }
  const float m[16] = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, zl.x, zl.y, zl.z, 0, p.x, p.y, p.z, 1};
  std::memcpy(node.local, m, sizeof m);
}

bool DragOnScreen(Node& node, float x, float y, bool axis_x, bool axis_y, bool axis_z, const Point3& grab) {
  World3D& w = world();
  const int n = int(axis_x) + int(axis_y) + int(axis_z);
  Point3 offset;
  if (n > 0) {
    float m[16];
    node.GetWorldMatrix(m);
    const Point3 g = TransformPoint(m, grab);
    // Projecting the grabbed point supplies its depth. Replacing just x and y and going back gives
    // the world point under the cursor at that same depth.
    Point3 s = w.Project(g);
    s.x = x, s.y = y;
    offset = sub(w.Unproject(s), g);
    if (n == 1) offset = axis_z ? Point3{0, 0, offset.z} : axis_y ? Point3{0, offset.y, 0} : Point3{offset.x, 0, 0};
    if (n <= 2) {
      const float* c = w.camera_matrix;
      const Point3 eye{c[12], c[13], c[14]};
      const Point3 v = normalized(sub(w.Unproject(Point3{x, y, 0}), eye));
      // The normal of the plane to drag in is the axis left out: x and z give (0, 1, 0). With a
      // single axis the offset has no part along the chosen normal, so the correction below comes
      // to zero.
      const Point3 plane = !axis_x ? Point3{1, 0, 0} : axis_y ? Point3{0, 0, 1} : Point3{0, 1, 0};
      const float mv = Point3Dot(plane, v);
      // Slides the offset along the view ray until it lies in the plane, which keeps the point
      // under the cursor. For normal (0, 1, 0), offset (1, -0.4, 0) and v = (0.6, -0.8, 0), the
      // factor is 0.5 and the offset becomes (0.7, 0, 0). A ray parallel to the plane has no such
      // point.
      if (mv != 0) offset = sub(offset, scaled(v, Point3Dot(plane, offset) / mv));
    }
  }
  float m[16];
  node.GetWorldMatrix(m);
  Point3 position = add(Point3{m[12], m[13], m[14]}, offset);
  if (Node* parent = node.Parent()) {
    float pw[16], inverse[16];
    if (Mat4Invert(inverse, parent->GetWorldMatrix(pw))) position = TransformPoint(inverse, position);
  }
  shift_boxes(node, offset);
  // Has to come before the ancestors' boxes are rebuilt, because those are computed from world
  // matrices that include this translation. Rotation and scale stay as they were.
  node.local[12] = position.x, node.local[13] = position.y, node.local[14] = position.z;
  bool result = false;
  // Works upward through the ancestors whose box is valid. The result is that of the topmost one
  // rebuilt, or false if there was none.
  for (Node* a = node.Parent(); a; a = a->Parent())
    if (a->flags & node_flag::kCullBoxValid) result = UpdateSubtreeBounds(*a);
  return result;
}

}  // namespace e3d
