// Picking: rays against a mesh's faces checked with GLM's ray-triangle intersection (front faces
// only, sorted by distance, the nearest mode keeping one entry), rays handed to children in their
// own space, the flags and spheres that decide what is hit, the hit list's growth, the bounds and
// the look-at placement; and a click in the game window cast through the camera into the scene.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/intersect.hpp>

#include "engine3d/camera.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/picking.h"
#include "engine3d/world.h"
#include "engine_video.h"

namespace {

using namespace e3d;

class Picking : public ::testing::Test {
 protected:
  void SetUp() override { world().Init(); }
  void TearDown() override {
    for (Node* n : nodes_) n->Release();
    world().Shutdown();
  }
  Node* node() {
    nodes_.push_back(new Node);
    return nodes_.back();
  }
  // A mesh of the triangles given (three corners each, in the order given).
  static Mesh* mesh_of(const std::vector<glm::vec3>& corners) {
    auto* m = new Mesh;
    m->AddVertices(i32(corners.size()));
    m->AddFaces(i32(corners.size() / 3));
    for (size_t i = 0; i < corners.size(); ++i) m->vertices[i] = Point3{corners[i].x, corners[i].y, corners[i].z};
    for (size_t f = 0; f < corners.size() / 3; ++f)
      for (int k = 0; k < 3; ++k) m->faces[f].vertex_index[k] = u16(3 * f + size_t(k));
    m->ComputeBounds();
    return m;
  }
  std::vector<Node*> nodes_;
};

TEST_F(Picking, FacesHitWhereGlmSaysFrontFacesAreHit) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> at(-10, 10);
  std::vector<glm::vec3> corners;
  for (int i = 0; i < 60; ++i) corners.emplace_back(at(random), at(random), at(random));
  Node* n = node();
  n->mesh = mesh_of(corners);
  int hits_seen = 0;
  for (int r = 0; r < 400; ++r) {
    const glm::vec3 origin(at(random) * 3, at(random) * 3, at(random) * 3);
    const glm::vec3 dir = glm::normalize(glm::vec3(at(random), at(random), at(random)) - origin);
    // Expected: every front face (the ray meets its side where the corners turn anticlockwise)
    // that GLM finds hit, by distance.
    std::vector<std::pair<float, int>> expect;
    for (int f = 0; f < 20; ++f) {
      const glm::vec3 &a = corners[3 * f], &b = corners[3 * f + 1], &c = corners[3 * f + 2];
      if (glm::dot(glm::cross(b - a, c - a), dir) >= 0) continue;
      glm::vec2 bary;
      float t;
      if (glm::intersectRayTriangle(origin, dir, a, b, c, bary, t) && t >= 0) expect.emplace_back(t, f);
    }
    std::sort(expect.begin(), expect.end());
    HitList hits;
    RayIntersect(*n, PickRay{{origin.x, origin.y, origin.z}, {dir.x, dir.y, dir.z}, 0}, 0, hits);
    ASSERT_EQ(hits.size(), expect.size()) << "ray " << r;
    for (size_t i = 0; i < expect.size(); ++i) {
      EXPECT_EQ(hits[i].face, expect[i].second) << "ray " << r;
      EXPECT_NEAR(hits[i].distance, expect[i].first, 1e-3f * std::max(1.0f, expect[i].first)) << "ray " << r;
      EXPECT_EQ(hits[i].node, n);
    }
    hits_seen += int(expect.size());
    HitList nearest;
    RayIntersect(*n, PickRay{{origin.x, origin.y, origin.z}, {dir.x, dir.y, dir.z}, 0}, ray_mode::kNearest, nearest);
    ASSERT_EQ(nearest.size(), expect.empty() ? 0u : 1u) << "ray " << r;
    if (!expect.empty()) { EXPECT_EQ(nearest[0].face, expect[0].second) << "the nearest, ray " << r; }
  }
  EXPECT_GT(hits_seen, 20) << "rays that hit";
}

TEST_F(Picking, ChildrenAreHitInTheirOwnSpaceAndFlagsDecideWhatIsHit) {
  // A unit square facing +z at z = 0 in a child scaled by 2 and moved to z = -10.
  Node* root = node();
  Node* child = node();
  child->mesh = mesh_of({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, -10, 1};
  std::memcpy(child->local, scale, sizeof scale);
  root->AddChild(child);
  const PickRay down{{0.5f, 0.2f, 10}, {0, 0, -1}, 0};  // off the square's diagonal
  HitList hits;
  EXPECT_EQ(RayIntersect(*root, down, ray_mode::kTexture | ray_mode::kNormal, hits), 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FLOAT_EQ(hits[0].distance, 10.0f) << "20 world units: half that in the child's space";
  EXPECT_FLOAT_EQ(hits[0].point.x, 0.25f);
  // From behind, a one-sided face isn't hit.
  hits.clear();
  EXPECT_EQ(RayIntersect(*root, PickRay{{0, 0, -30}, {0, 0, 1}, 0}, 0, hits), 0);
  // A maximum distance short of the face.
  EXPECT_EQ(RayIntersect(*root, PickRay{{0, 0, 10}, {0, 0, -1}, 5}, 0, hits), 0);
  // The root as a sphere: hit in front of the child, unless it is marked "noraycast"; its child
  // is hit either way.
  root->sphere_radius = 3;
  EXPECT_EQ(RayIntersect(*root, down, 0, hits), 1);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].node, root);
  EXPECT_NEAR(hits[0].distance, 10 - std::sqrt(9.0f - 0.29f), 1e-4f);
  EXPECT_EQ(hits[0].face, -1);
  hits.clear();
  root->AddUserProperty("noraycast");
  EXPECT_EQ(RayIntersect(*root, down, 0, hits), 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].node, child);
  // A node without mesh and without a sphere is never hit.
  Node* empty = node();
  hits.clear();
  EXPECT_EQ(RayIntersect(*empty, down, 0, hits), 0);
}

TEST_F(Picking, TheHitListGrowsSixteenAtATimeAndKeepsEqualDistancesInOrder) {
  HitList hits;
  for (int i = 0; i < 16; ++i) {
    RayHit h;
    h.distance = float(i % 4);
    h.face = i;
    hits.Insert(h);
  }
  EXPECT_EQ(hits.capacity(), 16u);
  RayHit h;
  h.distance = 3;
  h.face = 99;
  hits.Insert(h);
  EXPECT_EQ(hits.capacity(), 32u);
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i - 1].distance, hits[i].distance);
  EXPECT_EQ(hits[16].face, 99) << "after the hits of equal distance";
  EXPECT_EQ(hits[0].face, 0);
  EXPECT_EQ(hits[1].face, 4);
}

TEST_F(Picking, BoundsAndLookAt) {
  Node* n = node();
  const float flat[6] = {1, 2, 3, 1, 2, 3};
  SetBoundingBox(*n, flat);
  EXPECT_FALSE(n->flags & node_flag::kCullBoxValid);
  const float box[6] = {0, 0, 0, 1, 1, 1};
  SetBoundingBox(*n, box);
  EXPECT_TRUE(n->flags & node_flag::kCullBoxValid);
  // A parent's box covers its child's mesh where the child stands.
  Node* child = node();
  child->mesh = mesh_of({{-1, -1, -1}, {1, 1, 1}, {1, -1, 0}});
  child->local[12] = 10;
  n->AddChild(child);
  EXPECT_TRUE(UpdateSubtreeBounds(*n));
  EXPECT_FLOAT_EQ(n->cull_box[0], 9);
  EXPECT_FLOAT_EQ(n->cull_box[3], 11);
  child->AddUserProperty("norender");
  EXPECT_FALSE(UpdateSubtreeBounds(*n)) << "nothing drawn below it";

  Node* eye = node();
  eye->local[12] = 5;
  LookAt(*eye, Point3{5, 10, 0}, Point3{0, 0, 1});
  EXPECT_NEAR(eye->local[8], 0, 1e-6f);
  EXPECT_NEAR(eye->local[9], -1, 1e-6f) << "-z points at the target";
  EXPECT_NEAR(eye->local[0], 1, 1e-6f) << "x = up x z";
  EXPECT_NEAR(eye->local[6], 1, 1e-6f) << "y = z x x";
  EXPECT_FLOAT_EQ(eye->local[12], 5);
}

// ---- Through the camera ----

class ClickPicking : public e3d_test::EngineVideo {
 protected:
  void SetUp() override {
    EngineVideo::SetUp();
    box_ = load_box_scene();
    ASSERT_NE(box_, nullptr);
    ovx::_scenepass(1);
    video::ogl::ogl_finish();
  }
  Node* box_ = nullptr;
};

TEST_F(ClickPicking, AClickBecomesARayThroughTheCamera) {
  box_->sphere_radius = 50;
  World3D& w = world();
  // A click at the window position of a point off the box's centre: the ray from the near plane
  // there towards the point meets the sphere where the test's own solution says.
  const Point3 target{20, 0, 10};
  HitList hits;
  Point3 window;
  ASSERT_EQ(w.ScreenRayCast(target, 0, &hits, &window), 1);
  const Point3 o = w.Unproject(Point3{window.x, window.y, 0});
  double d[3] = {target.x - o.x, target.y - o.y, target.z - o.z};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double& c : d) c /= len;
  float m[16], inverse[16];
  box_->GetWorldMatrix(m);
  ASSERT_TRUE(Mat4Invert(inverse, m));
  const Point3 lo = TransformPoint(inverse, o);  // the box's space: its centre at the origin
  const double b = lo.x * d[0] + lo.y * d[1] + lo.z * d[2];
  const double c = double(lo.x) * lo.x + double(lo.y) * lo.y + double(lo.z) * lo.z - 2500.0;
  const double t = -b - std::sqrt(b * b - c);
  EXPECT_EQ(hits[0].node, box_);
  EXPECT_NEAR(hits[0].distance, t, 1e-2);
  // A click beside everything finds nothing.
  hits.clear();
  EXPECT_EQ(w.ScreenRayCast(Point3{5000, 0, 5000}, 0, &hits, nullptr), 0);
}

TEST_F(ClickPicking, ACameraPlacesItsTargetOnTheFirstSurfaceAhead) {
  box_->sphere_radius = 50;
  auto* cam = new Camera;
  cam->scene_id = box_->scene_id;
  // At (0, -300, 0) looking along +y: its z axis is -y.
  const float m[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -300, 0, 1};
  std::memcpy(cam->local, m, sizeof m);
  box_->Parent()->AddChild(cam);
  cam->PlaceTarget();
  float t[16];
  cam->target->GetWorldMatrix(t);
  float b[16];
  box_->GetWorldMatrix(b);
  EXPECT_NEAR(t[12], b[12], 1e-3f);
  EXPECT_NEAR(t[13], b[13] - 50, 1e-3f) << "on the sphere's near side";
  EXPECT_NEAR(t[14], b[14], 1e-3f);
  cam->Release();
}

TEST_F(ClickPicking, ADraggedNodeKeepsItsGrabPointUnderThePointer) {
  World3D& w = world();
  const Point3 grab{10, 0, 5};
  auto grab_on_screen = [&] {
    float m[16];
    box_->GetWorldMatrix(m);
    return w.Project(TransformPoint(m, grab));
  };
  const Point3 before = grab_on_screen();
  // Free along all three axes: the grab point goes where the pointer is, at its own depth.
  DragOnScreen(*box_, before.x + 40, before.y - 25, true, true, true, grab);
  Point3 after = grab_on_screen();
  EXPECT_NEAR(after.x, before.x + 40, 0.05f);
  EXPECT_NEAR(after.y, before.y - 25, 0.05f);
  // Along z only: x and y of the node stay.
  const float x = box_->local[12], y = box_->local[13];
  DragOnScreen(*box_, after.x, after.y + 30, false, false, true, grab);
  EXPECT_FLOAT_EQ(box_->local[12], x);
  EXPECT_FLOAT_EQ(box_->local[13], y);
  EXPECT_GT(grab_on_screen().y, after.y) << "dragged up the screen";
}

}  // namespace
